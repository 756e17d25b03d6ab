// Fuzz target for pelko_tstr's command line: the input is the arguments after
// the program name, separated by NUL bytes (as they reach main(), an argument
// never holds one). parse_command_line must answer Options or throw
// UsageError, never anything else, and never crash. Options it answers must be
// in range, and come back unchanged when written out as a command line and
// parsed again.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "options.h"
#include "scenarios.h"

namespace {

using pelko_tstr::Options;
using zeb_io::linux_port::BackendKind;

std::string joined(const std::vector<std::string>& args) {
    std::string text;
    for (const std::string& a : args) text += (text.empty() ? "'" : " '") + a + "'";
    return text;
}

void check(bool ok, const char* what, const std::vector<std::string>& args) {
    if (!ok) {
        std::fprintf(stderr, "command-line invariant broken: %s\n  arguments: %s\n", what, joined(args).c_str());
        std::abort();
    }
}

std::string hex(std::uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}

// The options as a command line in the forms of --help.
std::vector<std::string> write_out(const Options& o) {
    std::vector<std::string> args;
    if (o.help) args.push_back("--help");
    if (o.version) args.push_back("--version");
    if (o.simulate) args.push_back("--simulate=" + o.scenario);
    if (o.run) args.push_back("--run");
    args.insert(args.end(), {"--lpt", std::to_string(o.lpt), "--speed", std::to_string(o.speed)});
    if (o.log) args.push_back("--log");
    if (!o.trace.empty()) args.insert(args.end(), {"--trace", o.trace});
    if (o.hardware.kind_given) {
        const char* kind = o.hardware.kind == BackendKind::ppdev    ? "ppdev"
                           : o.hardware.kind == BackendKind::direct ? "direct"
                                                                    : "sim";
        args.insert(args.end(), {"--backend", kind});
    }
    for (int i = 0; i < 3; ++i) {
        const auto& m = o.hardware.lpt[i];
        const std::string n = std::to_string(i + 1) + "=";
        if (m.base) args.insert(args.end(), {"--lpt-map", n + hex(m.base)});
        if (!m.device.empty()) args.insert(args.end(), {"--lpt-map", n + m.device});
    }
    if (o.chain) args.push_back("--chain");
    if (o.expect_given) {
        std::string list;
        using Kind = pelko_tstr::ExpectedDevice::Kind;
        for (const pelko_tstr::ExpectedDevice& d : o.expect) {
            std::string item;
            switch (d.kind) {
            case Kind::idcode: {
                char text[16];
                std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(d.idcode));
                item = text;
                break;
            }
            case Kind::bypass: item = "bypass"; break;
            case Kind::any: item = "x"; break;
            case Kind::entity: item = d.entity; break;  // a BSDL file's entity, as given
            }
            list += (list.empty() ? "" : ",") + item;
        }
        args.insert(args.end(), {"--expect", list});
    }
    if (o.ignore_version) args.push_back("--ignore-version");
    if (o.autostart) args.push_back("--autostart");
    if (!o.grab.empty()) args.insert(args.end(), {"--grab", o.grab});
    return args;
}

bool same(const Options& a, const Options& b) {
    bool maps = true;
    for (int i = 0; i < 3; ++i)
        maps = maps && a.hardware.lpt[i].base == b.hardware.lpt[i].base &&
               a.hardware.lpt[i].device == b.hardware.lpt[i].device;
    return maps && a.help == b.help && a.version == b.version && a.simulate == b.simulate &&
           a.scenario == b.scenario && a.run == b.run && a.lpt == b.lpt && a.speed == b.speed && a.log == b.log &&
           a.trace == b.trace && a.hardware.kind == b.hardware.kind &&
           a.hardware.kind_given == b.hardware.kind_given && a.port_numbers == b.port_numbers &&
           a.autostart == b.autostart && a.grab == b.grab && a.chain == b.chain &&
           a.expect_given == b.expect_given && a.expect == b.expect && a.ignore_version == b.ignore_version;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> args;
    const char* text = reinterpret_cast<const char*>(data);
    for (std::size_t start = 0; start < size;) {
        std::size_t end = start;
        while (end < size && text[end] != '\0') ++end;
        args.emplace_back(text + start, end - start);
        start = end + 1;
    }

    Options o;
    try {
        o = pelko_tstr::parse_command_line(args);
    } catch (const pelko_tstr::UsageError& e) {
        check(*e.what() != '\0', "a usage error without a message", args);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "parse_command_line threw %s, not UsageError\n", e.what());
        check(false, "an exception other than UsageError", args);
    }

    check(o.lpt >= 1 && o.lpt <= 3, "LPT outside 1 to 3", args);
    check(o.speed >= 0 && o.speed <= 7, "speed outside 0 to 7", args);
    check(!o.log || o.run, "--log without --run", args);
    check(!(o.chain && (o.run || o.probe)), "--chain with --run or --probe", args);
    check(!o.expect_given || o.chain, "--expect without --chain", args);
    check(o.expect.size() <= pelko_tstr::kMaxExpectedDevices, "--expect longer than the survey reads", args);
    for (int i = 0; i < 3; ++i) {
        const std::uint16_t p = o.port_numbers[i];
        check(p == i + 1 || (p >= 0x100 && p <= 0xFFFB), "port number neither the item's nor a base 0x100 to 0xFFFB",
              args);
    }
    if (o.simulate) {
        try {
            sim::parse_scenario(o.scenario);
        } catch (const std::exception&) {
            check(false, "a scenario accepted on the command line does not parse", args);
        }
    }

    const std::vector<std::string> again_args = write_out(o);
    Options again;
    try {
        again = pelko_tstr::parse_command_line(again_args);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "written out as %s: %s\n", joined(again_args).c_str(), e.what());
        check(false, "the options written out do not parse", args);
    }
    check(same(o, again), "the options written out parse to other options", args);
    return 0;
}
