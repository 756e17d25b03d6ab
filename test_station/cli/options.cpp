#include "options.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "file_system.h"
#include "output_file.h"
#include "lpt_map.h"
#include "results_log.h"
#include "same_file.h"
#include "history_file.h"
#include "line_database.h"
#include "scenarios.h"
#include "serve_address.h"
#include "unit_identity.h"

#ifndef PELKO_VERSION
#define PELKO_VERSION "0.0.0"
#endif

namespace pelko_tstr {

namespace {

// An argument quoted back in a message, cut short when it is long, with
// the bytes a terminal would act on escaped.
std::string quote_arg(const std::string& text) {
    constexpr std::size_t kQuotedChars = 60;
    return "'" + file_rules::shown_text(text.size() <= kQuotedChars ? text : text.substr(0, kQuotedChars) + "...") + "'";
}

// A whole decimal number in [low, high], or a UsageError naming the option.
int parse_number(const std::string& option, const std::string& text, int low, int high) {
    bool digits = !text.empty() && text.size() <= 6;
    for (char c : text) digits = digits && c >= '0' && c <= '9';
    const int value = digits ? std::atoi(text.c_str()) : -1;
    if (!digits || value < low || value > high)
        throw UsageError(option + " takes a number from " + std::to_string(low) + " to " +
                         std::to_string(high) + ", not " + quote_arg(text));
    return value;
}

// The longest --expect list read from a file: a list that means anything is
// far shorter.
constexpr std::size_t kMaxExpectFileBytes = 64 * 1024;

std::string expect_file_text(const std::string& path) {
    if (path.empty()) throw UsageError("--expect @FILE needs a file name");
    // Only a regular file: a FIFO, a terminal or a device would keep the
    // command line waiting.
    const auto kind = file_rules::file_system::kind_of(path);
    if (kind != file_rules::file_system::Kind::missing && kind != file_rules::file_system::Kind::unknown &&
        kind != file_rules::file_system::Kind::regular)
        throw UsageError("--expect: " + quote_arg(path) + " is not a regular file");
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) throw UsageError("--expect: cannot read " + quote_arg(path) + ": " + std::strerror(errno ? errno : ENOENT));
    std::string text;
    char buffer[4096];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        text.append(buffer, static_cast<std::size_t>(in.gcount()));
        if (text.size() > kMaxExpectFileBytes)
            throw UsageError("--expect: " + quote_arg(path) + " is longer than " +
                             std::to_string(kMaxExpectFileBytes / 1024) + " KB");
    }
    if (in.bad()) throw UsageError("--expect: cannot read " + quote_arg(path));
    // Comments run from '#' to the end of the line.
    std::string kept;
    bool comment = false;
    for (char c : text) {
        if (c == '\n') comment = false;
        if (c == '#') comment = true;
        kept += comment ? ' ' : c;
    }
    return kept;
}

// The options that choose one thing: given a second time, the later value
// would silently win over the earlier one, so a repeat is a usage error, with
// the hint its message ends in. List-valued options (--bsdl, the files of
// --summary, --lpt-map for distinct LPT items) are not here.
struct SingleOption {
    const char* name;
    const char* hint;
};
constexpr SingleOption kSingleOptions[] = {
    {"--simulate", "choose one scenario"},
    {"--lpt", "choose one port"},
    {"--speed", "choose one speed"},
    {"--trace", "give one file"},
    {"--sim-access-ns", "give one time"},
    {"--repeat", "give one count"},
    {"--report", "give one file"},
    {"--unit", "give one unit per run"},
    {"--station", "give one name"},
    {"--operator", "give one name"},
    {"--step", "give one step"},
    {"--vcd", "give one file"},
    {"--vcd-access", "give one time"},
    {"--backend", "choose one back-end"},
    {"--expect", "give the whole chain in one list"},
    {"--sample", "give one position"},
    {"--grab", "give one file"},
    {"--summary-html", "give one file"},
    {"--steps", "give the steps in one list"},
    {"--database", "give one connection"},
    {"--from", "give one date or time"},
    {"--to", "give one date or time"},
    {"--day-starts", "give one time"},
    {"--svf", "play one file per run"},
    {"--xsvf", "play one file per run"},
};

// The key a single option is remembered by, or "" for an option that may be
// repeated. --lpt-map is single per LPT item: "--lpt-map 1=".
std::string single_option_key(const std::string& name, const std::string& map_value) {
    if (name == "--lpt-map")
        return map_value.size() >= 2 && map_value[0] >= '1' && map_value[0] <= '3' && map_value[1] == '='
                   ? "--lpt-map " + map_value.substr(0, 2)
                   : std::string();
    for (const SingleOption& option : kSingleOptions)
        if (name == option.name) return name;
    return {};
}

const char* single_option_hint(const std::string& key) {
    for (const SingleOption& option : kSingleOptions)
        if (key == option.name) return option.hint;
    return "map each LPT item once";  // --lpt-map N=
}

}  // namespace

std::vector<ExpectedDevice> parse_expect(const std::string& text) {
    const std::string list = text.rfind('@', 0) == 0 ? expect_file_text(text.substr(1)) : text;
    std::vector<ExpectedDevice> devices;
    std::string item;
    auto take = [&] {
        if (item.empty()) return;
        ExpectedDevice d;
        std::string lower;
        for (char c : item) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower == "bypass") {
            d.kind = ExpectedDevice::Kind::bypass;
        } else if (lower == "x") {
            d.kind = ExpectedDevice::Kind::any;
        } else {
            const std::string digits = lower.rfind("0x", 0) == 0 ? lower.substr(2) : lower;
            bool ok = !digits.empty() && digits.size() <= 8;
            for (char c : digits) ok = ok && std::isxdigit(static_cast<unsigned char>(c));
            // A name that is not a number: a BSDL file's entity. "any" and
            // "none" read as wildcards and are refused (x and bypass are those).
            bool name = !ok && std::isalpha(static_cast<unsigned char>(item[0])) && item.size() <= 128 &&
                        lower != "any" && lower != "none";
            for (char c : item) name = name && (std::isalnum(static_cast<unsigned char>(c)) || c == '_');
            if (name) {
                d.kind = ExpectedDevice::Kind::entity;
                d.entity = item;
            } else {
                if (!ok)
                    throw UsageError("--expect: " + quote_arg(item) +
                                     " is neither an IDCODE (hex, e.g. 0x4BA00477) nor bypass nor x nor a BSDL "
                                     "entity name");
                d.kind = ExpectedDevice::Kind::idcode;
                d.idcode = static_cast<std::uint32_t>(std::strtoul(digits.c_str(), nullptr, 16));
                if ((d.idcode & 1u) == 0)
                    throw UsageError("--expect: " + quote_arg(item) +
                                     " has bit 0 clear, which no IDCODE has; write bypass for a device without one");
            }
        }
        if (devices.size() == kMaxExpectedDevices)
            throw UsageError("--expect lists more than " + std::to_string(kMaxExpectedDevices) +
                             " devices, the most the chain survey reads");
        devices.push_back(d);
        item.clear();
    };
    // A comma with no device since the one before it (or since the start)
    // leaves a position empty: refused, for a dropped position would shift
    // every device after it. One comma after the last device is allowed.
    bool item_since_comma = false;
    std::size_t empty_position = 0;  // 1-based; 0 while none
    for (char c : list) {
        if (c == ',') {
            take();
            if (!item_since_comma && !empty_position) empty_position = devices.size() + 1;
            item_since_comma = false;
        } else if (std::isspace(static_cast<unsigned char>(c))) {
            take();
        } else {
            item += c;
            item_since_comma = true;
        }
    }
    take();
    if (devices.empty()) throw UsageError("--expect needs at least one device (an IDCODE, bypass or x)");
    if (empty_position)
        throw UsageError("--expect: position " + std::to_string(empty_position) +
                         " is empty (a comma with nothing before it); write x for a position of any device");
    return devices;
}

Options parse_command_line(const std::vector<std::string>& args) {
    Options o;
    bool vcd_access_given = false;
    bool day_starts_given = false;
    [[maybe_unused]] bool lpt_mapped = false;  // --lpt-map N=BASE on Windows
    std::vector<std::string> given;  // the single options met so far (single_option_key)
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const std::size_t eq = arg.find('=');
        const bool is_long = arg.rfind("--", 0) == 0;
        const std::string name = is_long && eq != std::string::npos ? arg.substr(0, eq) : arg;
        const bool inline_value = is_long && eq != std::string::npos;
        const std::string inline_text = inline_value ? arg.substr(eq + 1) : std::string();

        // The value of an option that needs one: after '=' or the next argument.
        auto value = [&]() -> std::string {
            if (inline_value) return inline_text;
            if (i + 1 >= args.size()) throw UsageError(name + " needs a value");
            return args[++i];
        };
        auto no_value = [&] {
            if (inline_value) throw UsageError(name + " takes no value");
        };

        {
            const std::string map_value = inline_value ? inline_text : i + 1 < args.size() ? args[i + 1] : std::string();
            if (const std::string key = single_option_key(name, map_value); !key.empty()) {
                if (std::find(given.begin(), given.end(), key) != given.end())
                    throw UsageError(key + " is given twice; " + single_option_hint(key));
                given.push_back(key);
            }
        }

        if (name == "--help" || name == "-h") {
            no_value();
            o.help = true;
        } else if (name == "--version") {
            no_value();
            o.version = true;
        } else if (name == "--simulate") {
            o.simulate = true;
            if (inline_value) o.scenario = inline_text;
        } else if (name == "--run") {
            no_value();
            o.run = true;
        } else if (name == "--lpt") {
            o.lpt = parse_number(name, value(), 1, 3);
        } else if (name == "--speed") {
            o.speed = parse_number(name, value(), 0, 7);
        } else if (name == "--log") {
            no_value();
            o.log = true;
        } else if (name == "--sim-jtag-log") {
            o.sim_jtag_log = value();
            if (o.sim_jtag_log.empty()) throw UsageError("--sim-jtag-log needs a file name");
        } else if (name == "--trace") {
            o.trace = value();
            if (o.trace.empty()) throw UsageError("--trace needs a file name");
        } else if (name == "--sim-access-ns") {
            o.sim_access_ns = static_cast<std::uint32_t>(parse_number(name, value(), 0, 100000));
        } else if (name == "--repeat") {
            o.repeat = parse_number(name, value(), 1, kMaxRepeat);
            o.repeat_given = true;
        } else if (name == "--until-fail") {
            no_value();
            o.until_fail = true;
        } else if (name == "--report") {
            o.report = value();
            if (o.report.empty()) throw UsageError("--report needs a file name");
        } else if (name == "--unit" || name == "--station" || name == "--operator" || name == "--step") {
            std::string& field = name == "--unit"      ? o.unit
                                 : name == "--station" ? o.station
                                 : name == "--step"    ? o.step
                                                       : o.operator_name;
            field = value();
            if (const std::string problem = id_problem(name, field); !problem.empty()) throw UsageError(problem);
        } else if (name == "--ask-unit") {
            no_value();
            o.ask_unit = true;
        } else if (name == "--vcd") {
            o.vcd = value();
            if (o.vcd.empty()) throw UsageError("--vcd needs a file name");
        } else if (name == "--vcd-vectors") {
            no_value();
            o.vcd_vectors = true;
        } else if (name == "--vcd-access") {
            o.vcd_access_ns = static_cast<std::uint32_t>(parse_number(name, value(), 1, kMaxVcdAccessNs));
            vcd_access_given = true;
        } else if (name == "--backend" || name == "--lpt-map") {
#if defined(__linux__)
            const char* next = i + 1 < args.size() ? args[i + 1].c_str() : nullptr;
            const zeb_io::linux_port::ArgResult r = zeb_io::linux_port::parse_backend_arg(o.hardware, arg, next);
            if (!r.error.empty()) throw UsageError(file_rules::shown_text(r.error));
            i += static_cast<std::size_t>(r.consumed) - 1;
#elif defined(_WIN32)
            // The driver opens any port's registers: an add-in card's base
            // address serves as well as a standard one. There is one
            // back-end, hence no --backend.
            if (name == "--backend") throw UsageError(name + " is not available on this platform");
            const zeb_io::LptBaseMap map = zeb_io::parse_lpt_base_map(value());
            if (!map.error.empty()) throw UsageError(map.error);
            o.port_numbers[static_cast<std::size_t>(map.item)] = map.base;
            lpt_mapped = true;
#else
            throw UsageError(name + " is not available on this platform");
#endif
        } else if (name == "--chain") {
            no_value();
            o.chain = true;
        } else if (name == "--serve") {
#if defined(_WIN32)
            throw UsageError(name + " is not available on this platform");
#endif
            if (!o.serve.empty()) throw UsageError("--serve is given twice; the server listens on one address");
            o.serve = value();
            if (o.serve.empty()) throw UsageError("--serve needs an address: unix:PATH or HOST:PORT");
        } else if (name == "--serve-remote") {
            no_value();
            o.serve_remote = true;
        } else if (name == "--expect") {
            const std::string list = value();
            o.expect = parse_expect(list);
            o.expect_given = true;
            if (list.rfind('@', 0) == 0) o.expect_file = list.substr(1);
        } else if (name == "--ignore-version") {
            no_value();
            o.ignore_version = true;
        } else if (name == "--bsdl") {
            o.bsdl.push_back(value());
            if (o.bsdl.back().empty()) throw UsageError("--bsdl needs a file or folder name");
        } else if (name == "--part") {
            const std::string text = value();
            const std::size_t at = text.find('=');
            const std::string position = at == std::string::npos ? std::string() : text.substr(0, at);
            const std::string entity = at == std::string::npos ? std::string() : text.substr(at + 1);
            bool ok = !position.empty() && !entity.empty() && entity.size() <= 128 &&
                      std::isalpha(static_cast<unsigned char>(entity[0]));
            for (char c : entity) ok = ok && (std::isalnum(static_cast<unsigned char>(c)) || c == '_');
            if (!ok)
                throw UsageError("--part takes POS=ENTITY, a position and a BSDL entity name (e.g. --part "
                                 "2=PK_MCU12), not " + quote_arg(text));
            const int pos = parse_number("--part POS", position, 1, static_cast<int>(kMaxExpectedDevices));
            for (const auto& [given, ignored] : o.part)
                if (given == pos)
                    throw UsageError("--part gives position " + std::to_string(pos) +
                                     " twice; one file names each device");
            o.part.emplace_back(pos, entity);
        } else if (name == "--sample") {
            o.sample = parse_number(name, value(), 1, 32);
            o.chain = true;
        } else if (name == "--probe") {
            no_value();
            o.probe = true;
        } else if (name == "--detect") {
            no_value();
            o.detect = true;
        } else if (name == "--in-documents" || name == "--documents-folder") {
            no_value();
#if defined(_WIN32)
            (name == "--in-documents" ? o.in_documents : o.documents_folder) = true;
#else
            throw UsageError(name + " is not available on this platform");
#endif
        } else if (name == "--autostart") {
            no_value();
            o.autostart = true;
        } else if (name == "--grab") {
            o.grab = value();
            if (o.grab.empty()) throw UsageError("--grab needs a file name");
        } else if (name == "--svf" || name == "--xsvf") {
            if (!o.svf_file.empty()) throw UsageError("--svf and --xsvf name the one file a run plays; give one of them");
            o.svf_file = value();
            o.svf_xsvf = name == "--xsvf";
            if (o.svf_file.empty()) throw UsageError(name + " needs a file name");
        } else if (name == "--svf-check") {
            no_value();
            o.svf_check = true;
        } else if (name == "--summary") {
            no_value();
            o.summary = true;
        } else if (name == "--summary-html") {
            o.summary_html = value();
            if (o.summary_html.empty()) throw UsageError("--summary-html needs a file name");
        } else if (name == "--steps") {
            const std::string list = value();
            std::size_t at = 0;
            for (;;) {
                const std::size_t comma = list.find(',', at);
                const std::string step = list.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
                if (const std::string problem = id_problem("a step of --steps", step); !problem.empty())
                    throw UsageError(problem);
                for (const std::string& earlier : o.summary_steps)
                    if (earlier == step) throw UsageError("--steps names " + file_rules::shown_text(step) + " twice");
                o.summary_steps.push_back(step);
                if (comma == std::string::npos) break;
                at = comma + 1;
            }
        } else if (name == "--database") {
            o.database = value();
            if (!line_database::available())
                throw UsageError("--database is not available on this platform: " + std::string(line_database::kNotBuilt));
            if (const std::string problem = line_database::conninfo_problem(o.database); !problem.empty())
                throw UsageError(problem);
        } else if (name == "--upload") {
            no_value();
            if (!line_database::available())
                throw UsageError("--upload is not available on this platform: " + std::string(line_database::kNotBuilt));
            o.upload = true;
        } else if (o.upload && arg.rfind("-", 0) != 0) {
            o.upload_files.push_back(arg);
        } else if (name == "--from" || name == "--to") {
            const std::string text = value();
            long long day, local;
            if (!pelko_summary::parse_bound(text, day, local))
                throw UsageError(name + " takes a date YYYY-MM-DD (the whole day) or a local date and time "
                                 "YYYY-MM-DDTHH:MM[:SS], not " + quote_arg(text));
            pelko_summary::Selection& sel = o.summary_selection;
            (name == "--from" ? sel.from_day : sel.to_day) = day;
            (name == "--from" ? sel.from : sel.to) = local;
        } else if (name == "--day-starts") {
            const std::string text = value();
            const bool shape = text.size() == 5 && text[2] == ':' && std::isdigit(static_cast<unsigned char>(text[0])) &&
                               std::isdigit(static_cast<unsigned char>(text[1])) &&
                               std::isdigit(static_cast<unsigned char>(text[3])) &&
                               std::isdigit(static_cast<unsigned char>(text[4]));
            const int h = shape ? (text[0] - '0') * 10 + (text[1] - '0') : 99;
            const int m = shape ? (text[3] - '0') * 10 + (text[4] - '0') : 99;
            if (h > 23 || m > 59)
                throw UsageError("--day-starts takes the local time a day begins, HH:MM (00:00 to 23:59), not " +
                                 quote_arg(text));
            o.summary_selection.day_starts = h * 60 + m;
            day_starts_given = true;
        } else if (name == "--no-simulated") {
            no_value();
            o.summary_selection.no_simulated = true;
        } else if (o.summary && arg.rfind("-", 0) != 0) {
            o.summary_files.push_back(arg);
        } else if (arg == "-") {
            throw UsageError("unexpected argument '-'");
        } else if (arg.rfind("-", 0) == 0) {
            throw UsageError("unknown option " + quote_arg(arg));
        } else {
            throw UsageError("unexpected argument " + quote_arg(arg));
        }
    }

    if (o.simulate) {  // reports a bad scenario now
        try {
            sim::parse_scenario(o.scenario);
        } catch (const sim::ScenarioError& e) {
            throw UsageError(file_rules::shown_text(e.what()));
        }
    }
    if (o.upload) {
        if (o.upload_files.empty()) throw UsageError("--upload needs at least one record file");
        if (o.database.empty()) throw UsageError("--upload sends to the line database that --database CONNINFO names");
        if (o.summary || o.run || o.chain || o.probe || o.svf() || o.simulate || !o.report.empty() || !o.trace.empty() ||
            !o.vcd.empty() || !o.unit.empty() || o.ask_unit)
            throw UsageError("--upload sends record files and tests nothing: it takes only --database");
    } else if (!o.database.empty() && (o.summary || o.probe || o.svf() || !o.serve.empty())) {
        throw UsageError("--database belongs to --run, the window, --chain and --upload");
    }
    if (!o.summary_html.empty() && !o.summary) throw UsageError("--summary-html belongs to --summary");
    if (!o.summary_steps.empty() && !o.summary) throw UsageError("--steps belongs to --summary");
    {
        const pelko_summary::Selection& sel = o.summary_selection;
        const char* alone = sel.from != pelko_summary::kNoBound || sel.from_day != pelko_summary::kNoBound ? "--from"
                            : sel.to != pelko_summary::kNoBound || sel.to_day != pelko_summary::kNoBound ? "--to"
                            : day_starts_given                                                          ? "--day-starts"
                            : sel.no_simulated                                                          ? "--no-simulated"
                                                                                                        : nullptr;
        if (alone && !o.summary) throw UsageError(std::string(alone) + " belongs to --summary");
        // Both ends as local date-times, a bare date standing for its whole
        // (shifted) day, to tell an empty range.
        const long long day_start = sel.day_starts * 60LL;
        const long long low = sel.from_day != pelko_summary::kNoBound ? sel.from_day * 86400 + day_start : sel.from;
        const long long high =
            sel.to_day != pelko_summary::kNoBound ? (sel.to_day + 1) * 86400 + day_start - 1 : sel.to;
        if (low != pelko_summary::kNoBound && high != pelko_summary::kNoBound && low > high)
            throw UsageError("--from comes after --to: no record can be in between");
    }
    if (o.summary) {
        // With --summary, --station and --step choose the records read.
        if (!o.station.empty()) o.summary_selection.stations = {o.station};
        if (!o.step.empty()) o.summary_selection.steps = {o.step};
        if (!o.operator_name.empty())
            throw UsageError("--operator names the operator of a START's record; --summary shows every operator");
        if (o.summary_files.empty()) throw UsageError("--summary needs at least one report or history file");
        if (o.run || o.chain || o.probe || o.svf() || o.simulate || !o.report.empty() || !o.trace.empty() || !o.vcd.empty())
            throw UsageError("--summary reads records and tests nothing: it takes no --run, --chain, --probe, --svf, "
                             "--simulate, --report, --trace or --vcd");
    }
    if (o.detect && !o.probe) throw UsageError("--detect belongs to --probe");
    if (o.probe && o.run) throw UsageError("--probe and --run cannot go together");
    if (o.chain && (o.run || o.probe))
        throw UsageError(std::string("--chain and ") + (o.run ? "--run" : "--probe") + " cannot go together");
    if (o.svf_check && !o.svf()) throw UsageError("--svf-check belongs to --svf or --xsvf");
    if (o.svf() && (o.run || o.chain || o.probe))
        throw UsageError(std::string(o.svf_xsvf ? "--xsvf" : "--svf") + " and " +
                         (o.run ? "--run" : o.chain ? "--chain" : "--probe") + " cannot go together");
    if (o.svf_check && (!o.trace.empty() || !o.vcd.empty() || !o.report.empty() || !o.sim_jtag_log.empty() ||
                        !o.unit.empty()))
        throw UsageError("--svf-check reads the file and touches no port: it takes no --trace, --vcd, --report, "
                         "--sim-jtag-log or --unit");
    if (o.svf() && (o.autostart || !o.grab.empty()))
        throw UsageError(std::string(o.autostart ? "--autostart" : "--grab") +
                         " belongs to the window; " + (o.svf_xsvf ? "--xsvf" : "--svf") + " runs without one");
    if (o.serve_remote && o.serve.empty()) throw UsageError("--serve-remote belongs to --serve");
    if (!o.serve.empty()) {
        if (o.run || o.chain || o.probe || o.summary || o.svf())
            throw UsageError(std::string("--serve and ") +
                             (o.run ? "--run" : o.chain ? "--chain" : o.probe ? "--probe" : o.svf() ? (o.svf_xsvf ? "--xsvf" : "--svf") : "--summary") +
                             " cannot go together");
        if (o.autostart || !o.grab.empty())
            throw UsageError(std::string(o.autostart ? "--autostart" : "--grab") +
                             " belongs to the window; --serve runs without one");
        const std::string problem = serve_address_problem(o.serve);
        if (!problem.empty()) throw UsageError("--serve " + file_rules::shown_text(o.serve) + ": " + problem);
    }
    if (!o.bsdl.empty() && !o.chain) throw UsageError("--bsdl belongs to --chain");
    if (!o.part.empty() && !o.chain) throw UsageError("--part belongs to --chain (or --sample)");
    if ((o.expect_given || o.ignore_version) && !o.chain)
        throw UsageError(std::string(o.expect_given ? "--expect" : "--ignore-version") + " belongs to --chain");
    if (o.ignore_version && !o.expect_given) throw UsageError("--ignore-version belongs to --expect");
    if (o.chain && (o.autostart || !o.grab.empty()))
        throw UsageError(std::string(o.autostart ? "--autostart" : "--grab") +
                         " belongs to the window; --chain runs without one");
    if (o.log && !o.run) throw UsageError("--log belongs to --run (the window has its own Log Results button)");
    if ((o.repeat_given || o.until_fail) && !o.run)
        throw UsageError(std::string(o.repeat_given ? "--repeat" : "--until-fail") +
                         " belongs to --run (the window repeats with its START button)");
    if (o.until_fail && !o.repeat_given) o.repeat = kMaxRepeat;
    if (!o.unit.empty() && !o.run && !o.svf())
        throw UsageError("--unit belongs to --run or --svf (the window asks for each unit with --ask-unit)");
    if (o.ask_unit && (o.run || o.chain || o.probe || o.svf()))
        throw UsageError("--ask-unit belongs to the window; give --run the unit with --unit");
    if (!o.step.empty() && (o.chain || o.probe))
        throw UsageError(std::string("--step names a START's test step; it belongs to --run and the window, not to ") +
                         (o.chain ? "--chain" : "--probe"));
    if (o.probe && (!o.station.empty() || !o.operator_name.empty()))
        throw UsageError(std::string(o.station.empty() ? "--operator" : "--station") +
                         " belongs to the runs that write records, not to --probe");
    // Records that name their unit are kept even when no file is named: in
    // the station's history.
    if ((o.ask_unit || !o.unit.empty()) && o.report.empty()) {
        const HistoryPlace place = history_place();
        if (!place.problem.empty()) throw UsageError(place.problem + "; give the records a file with --report FILE");
        o.report = place.file;
        o.history = true;
    }
    if (!o.database.empty() && !o.upload && o.report.empty())
        throw UsageError("--database sends the records of a record file, which is written first: give --report FILE "
                         "(or a unit, whose records go to the station's history)");
    if (vcd_access_given && o.vcd.empty()) throw UsageError("--vcd-access belongs to --vcd");
    if (o.vcd_vectors && o.vcd.empty()) throw UsageError("--vcd-vectors belongs to --vcd");
    // Each output needs a file of its own: two writers of one file destroy
    // each other's lines, and the log is replaced as a whole when written
    // (--log, or the window's Log Results), taking anything else with it. No
    // output may be one of the files the run reads either: writing it would
    // destroy what was read. Decided before any file is opened.
    struct Named {
        const char* option;  // nullptr: the results log
        const std::string* path;
    };
    const std::string log_name = pelko_tstr_m::kLogFileName;
    const Named outputs[] = {{"--trace", &o.trace},
                             {"--sim-jtag-log", &o.sim_jtag_log},
                             {"--report", &o.report},
                             {"--vcd", &o.vcd},
                             {"--grab", &o.grab},
                             {"--summary-html", &o.summary_html},
                             {nullptr, o.log || (!o.run && !o.chain && !o.summary && !o.svf()) ? &log_name : nullptr}};
    std::vector<Named> inputs;
    for (const std::string& file : o.summary_files) inputs.push_back({"--summary", &file});
    for (const std::string& file : o.bsdl) inputs.push_back({"--bsdl", &file});
    if (!o.expect_file.empty()) inputs.push_back({"--expect", &o.expect_file});
    if (o.svf()) inputs.push_back({o.svf_xsvf ? "--xsvf" : "--svf", &o.svf_file});
    const auto named = [](const std::string* path) { return path && !path->empty(); };
    const auto shown = [&log_name](const Named& n) {
        return n.option ? std::string(n.option) + " " + quote_arg(*n.path) : "the results log " + log_name;
    };
    for (std::size_t i = 0; i < std::size(outputs); ++i) {
        const Named& a = outputs[i];
        if (!named(a.path)) continue;
        for (std::size_t j = i + 1; j < std::size(outputs); ++j) {
            const Named& b = outputs[j];
            if (!named(b.path) || !file_rules::same_file(*a.path, *b.path)) continue;
            if (!b.option)
                throw UsageError(std::string(a.option) + " " + quote_arg(*a.path) + " is the results log " + log_name +
                                 "; give it another file");
            throw UsageError(shown(a) + " and " + shown(b) + " name the same file; give each its own");
        }
        for (const Named& in : inputs) {
            if (!file_rules::same_file(*a.path, *in.path)) continue;
            throw UsageError((a.option ? shown(a) : "The results log " + log_name) + " is the file that " + in.option +
                             " " + quote_arg(*in.path) + " reads; give the output another file");
        }
    }
#if defined(__linux__)
    using zeb_io::linux_port::BackendKind;
    if (o.hardware.kind_given && o.hardware.kind == BackendKind::simulator) o.simulate = true;
    if (o.simulate && o.hardware.kind_given && o.hardware.kind != BackendKind::simulator)
        throw UsageError("--backend chooses hardware ports and cannot go with --simulate");
    if (o.simulate) {
        for (const auto& mapping : o.hardware.lpt)
            if (mapping.base || !mapping.device.empty())
                throw UsageError("--lpt-map applies to hardware ports, not to --simulate");
    }
    if (const std::string error = zeb_io::linux_port::check_backend_options(o.hardware); !error.empty())
        throw UsageError(file_rules::shown_text(error));
    for (int item = 0; item < 3; ++item)
        o.port_numbers[item] = zeb_io::linux_port::port_number_for_item(o.hardware, item);
#elif defined(_WIN32)
    if (o.simulate && lpt_mapped) throw UsageError("--lpt-map applies to hardware ports, not to --simulate");
#endif
    if (o.sim_access_ns && !o.simulate) throw UsageError("--sim-access-ns applies to the simulated ports (--simulate)");
    if (!o.sim_jtag_log.empty() && !o.simulate)
        throw UsageError("--sim-jtag-log records the simulated board and needs --simulate");
    return o;
}

std::string help_text() {
    return "Usage: pelko_tstr [OPTIONS]\n"
           "\n"
           "Bench test of the Pelko JTAG controller on a parallel port. Without\n"
           "options the test window opens on the real parallel ports.\n"
           "\n"
           "Options:\n"
           "  --simulate[=SCENARIO]  use the built-in simulated ports instead of the\n"
           "                         hardware (default scenario: healthy); the window\n"
           "                         title then starts with [SIM]\n"
           "  --run                  no window: press START once and exit; the\n"
           "                         transcript goes to standard output, messages and\n"
           "                         the findings to standard error\n"
           "  --lpt N                port for --run, or preselected in the window:\n"
           "                         1, 2 or 3 (default 1)\n"
           "  --speed N              speed item for --run, or preselected in the\n"
           "                         window: 0 to 7 (default 0)\n"
           "  --log                  with --run: then write PTEST.LOG in the current\n"
           "                         directory, as the Log Results button does\n"
           "  --trace FILE           append every register access to FILE, one line\n"
           "                         each: 'W 0378 BC' (write), 'R 0379 7F' (read)\n"
           "  --sim-access-ns N      with --simulate: each register access lasts N ns\n"
           "                         (0 to 100000, default 0: as fast as possible;\n"
           "                         1000 is the pace of an ISA/LPC port)\n"
           "  --sim-jtag-log FILE    with --simulate: write what the simulated board\n"
           "                         sees at the JTAG level to FILE, one line each:\n"
           "                         every scan per device (register, bits in and\n"
           "                         out in hex), resets and runs of clocks\n"
           "  --repeat N             with --run: press START N times (1 to 100000),\n"
           "                         one progress line each on standard error, then\n"
           "                         a summary; exit status 0 only if every START was\n"
           "                         clean; --log then logs the last START\n"
           "  --until-fail           with --run: stop at the first START that is not\n"
           "                         clean (at most N with --repeat, else 100000)\n"
#if defined(_WIN32)  // the console's keys; Windows sends a program no signals
           "                         Ctrl+C or Ctrl+Break ends either at once,\n"
           "                         with the summary (exit status 130 or 149)\n"
#else
           "                         Ctrl-C (SIGINT, SIGTERM, SIGHUP) ends either at\n"
           "                         once, with the summary (exit status 128 + N)\n"
#endif
           "  --report FILE          append one JSON object per START to FILE (JSON\n"
           "                         Lines): time, host, back-end, simulated or not,\n"
           "                         port, speed, transcript, findings, scan times and\n"
           "                         mismatches; with --run or in the window\n"
           "  --unit ID              with --run: the serial of the unit tested, in\n"
           "                         each record (with --repeat the same unit every\n"
           "                         START: a burn-in)\n"
           "  --ask-unit             window: ask for the unit's serial (typed or\n"
           "                         scanned, ending in Enter) before each START;\n"
           "                         Escape or an empty answer starts nothing\n"
           "  --station NAME         the station named in each record (default: the\n"
           "                         host name)\n"
           "  --operator NAME        the operator named in each record\n"
           "  --step NAME            the test step named in each record: test (the\n"
           "                         default with a unit), burn-in (the default with\n"
           "                         --repeat or --until-fail and a unit), self-check\n"
           "                         (the default without a unit), audit, or a\n"
           "                         site's own name\n"
           "                         IDs and names: 1 to 64 printable ASCII\n"
           "                         characters, no space at either end. The\n"
           "                         records of --unit and --ask-unit go to the\n"
           "                         station's history when no --report is given:\n"
#if defined(_WIN32)
           "                         pelko_tstr\\history.jsonl in the local\n"
           "                         application data folder\n"
#else
           "                         $XDG_DATA_HOME/pelko_tstr/history.jsonl\n"
           "                         (~/.local/share/pelko_tstr/history.jsonl)\n"
#endif
           "                         Before each START the records' file must open\n"
           "                         for append and have room for a record and 64 KB\n"
           "                         more, else the START does not run: --run ends\n"
           "                         with 1, the window says why in a box. After\n"
           "                         each START the window shows the unit and step\n"
           "                         its record names, under the transcript\n"
           "  --vcd FILE             write the port's pins over time to FILE as a\n"
           "                         Value Change Dump of single-bit wires (GTKWave,\n"
           "                         PulseView, sigrok-cli), with the controller's\n"
           "                         selected register and strobes; with --repeat\n"
           "                         FILE keeps one START: the first that is not\n"
           "                         clean, else the last\n"
           "  --vcd-access NS        nominal time of one register access in the VCD,\n"
           "                         1 to 100000 ns (default 1000); a power of ten\n"
           "                         makes one VCD time step per access\n"
           "  --vcd-vectors          also draw the data bus and the controller's\n"
           "                         strobed bytes as 8-bit vectors, for GTKWave\n"
           "                         (PulseView and sigrok-cli cannot read them)\n"
#if defined(__linux__)  // the options of the Linux back-ends, which only that build accepts
           "  --backend ppdev|direct hardware access on Linux: the kernel's ppdev\n"
           "                         driver, /dev/parportN (default; needs group lp),\n"
           "                         or port instructions after ioperm (needs\n"
           "                         CAP_SYS_RAWIO); --backend sim is --simulate\n"
           "  --lpt-map N=BASE       LPT N (1 to 3) is the port at I/O address BASE\n"
           "                         (hex 0xD010 or decimal) instead of 0x378, 0x278,\n"
           "                         0x3BC, e.g. for an add-in card\n"
           "  --lpt-map N=DEVICE     LPT N is served by ppdev device DEVICE,\n"
           "                         e.g. --lpt-map 2=/dev/parport1\n"
#elif defined(_WIN32)  // the driver opens any port: add-in cards are mapped by address
           "  --lpt-map N=BASE       LPT N (1 to 3) is the port at I/O address BASE\n"
           "                         (hex 0xD010 or decimal) instead of 0x378, 0x278,\n"
           "                         0x3BC, e.g. for an add-in card (its address is in\n"
           "                         the Device Manager: the port's Resources, I/O\n"
           "                         Range); the driver ZEB_MOT opens it like a\n"
           "                         standard port\n"
#endif
           "  --chain                no window: start the controller as START does,\n"
           "                         turn the loopback off and survey the target's\n"
           "                         JTAG chain: device count, IDCODEs, lengths of the\n"
           "                         instruction registers and integrity checks,\n"
           "                         printed as a table (position 1 is the device\n"
           "                         nearest TDO); with --lpt, --speed, --simulate,\n"
           "                         --trace, --vcd, --report (one JSON object for the\n"
           "                         survey) and --sim-access-ns; exit status 0 when a\n"
           "                         whole chain was read and passed every check, 1\n"
           "                         otherwise\n"
#if !defined(_WIN32)  // the server's socket and poll loop are POSIX
           "  --serve ADDRESS        no window: start the controller as START does,\n"
           "                         turn the loopback off and serve OpenOCD's\n"
           "                         remote_bitbang protocol on it, one client at a\n"
           "                         time, until Ctrl-C or SIGTERM; ADDRESS is\n"
           "                         unix:PATH (a socket of mode 0600; a file there\n"
           "                         that is not a socket is never replaced) or\n"
           "                         HOST:PORT (a loopback address, e.g.\n"
           "                         127.0.0.1:3335; port 0 picks a free one); with\n"
           "                         --lpt, --speed, --simulate, --trace, --vcd,\n"
           "                         --report (one JSON object per client session)\n"
           "                         and --sim-access-ns\n"
           "  --serve-remote         with --serve: HOST may be any address. The\n"
           "                         protocol has no authentication: whoever reaches\n"
           "                         the port drives the JTAG chain\n"
#endif
           "  --expect LIST          with --chain: the chain the fixture should have,\n"
           "                         from position 1 (nearest TDO): IDCODEs in hex,\n"
           "                         bypass (a device without IDCODE), x (any) and\n"
           "                         BSDL entity names (with --bsdl),\n"
           "                         e.g. 0x4BA00477,x,bypass; or @FILE, a file of\n"
           "                         them of at most 64 KB ('#' starts a comment);\n"
           "                         given once; an empty position (two commas with\n"
           "                         nothing between) is an error; a chain that\n"
           "                         differs exits with 1\n"
           "  --ignore-version       with --expect: compare IDCODEs without their\n"
           "                         version (bits 31..28)\n"
           "  --bsdl PATH            with --chain: a BSDL file, or a folder of them\n"
           "                         (*.bsd, *.bsdl, *.bsm); repeatable; the per-user\n"
           "                         folder is read too (see the manual). A device\n"
           "                         whose IDCODE a file matches is named by its\n"
           "                         entity, its IR length and capture are checked\n"
           "                         against the file, and --expect may name it; a\n"
           "                         malformed file is skipped with FILE:LINE: reason.\n"
           "                         Where several files match, the one --part or\n"
           "                         --expect names at that position names it; else\n"
           "                         files that agree on lengths and pins name it as\n"
           "                         a family; files that disagree name it not\n"
           "  --part POS=ENTITY      with --chain: the file of ENTITY names the device\n"
           "                         at POS (1 nearest TDO) where several files match\n"
           "                         it; repeatable, one per position; an entity no\n"
           "                         file read has is an error\n"
           "  --sample POS           the chain survey, then the pins of the device at\n"
           "                         POS (1 nearest TDO), which needs a BSDL file:\n"
           "                         SAMPLE into it, BYPASS into the others, its\n"
           "                         boundary register measured (a file of another\n"
           "                         length is refused), four captures of it, each\n"
           "                         pin printed as 0, 1 or toggling; at most 65,535\n"
           "                         cells less one for each other device. Nothing is\n"
           "                         driven: no EXTEST, no INTEST, no pin written\n"
           "  --svf FILE             no window: read and check the SVF file whole (a\n"
           "                         refusal is FILE:LINE: reason, exit status 2,\n"
           "                         before any register access), start the\n"
           "                         controller as START does with the loopback off,\n"
           "                         reset the TAPs and play every statement; the\n"
           "                         first TDO mismatch ends the play (exit status 1)\n"
           "                         with its line, the bits read and expected, and\n"
           "                         the likely cause when TDO read one level. A\n"
           "                         final line tells statements, bits shifted,\n"
           "                         checks passed, register accesses and time; on a\n"
           "                         terminal a progress line shows the share of the\n"
           "                         bits done and the time left. With --report, one\n"
           "                         record per play names the file and its SHA-256\n"
           "  --xsvf FILE            the same for an XSVF file\n"
           "  --svf-check            with --svf or --xsvf: only read and check the\n"
           "                         file and print its statements, bits, checks and\n"
           "                         the register accesses a play costs at --speed;\n"
           "                         no port is touched\n"
           "  --probe                survey the machine's parallel ports and what\n"
           "                         stands in the way, then exit: 0 when at least\n"
           "                         one LPT item can be used, 1 otherwise\n"
           "  --detect               with --probe: also ask what is at the far end of\n"
           "                         each usable port (this writes to the port)\n"
           "  --autostart            window: press START once the window is up\n"
           "  --grab FILE            window: once it is up (and after the START of\n"
           "                         --autostart), save its image to FILE (PNG) and\n"
           "                         quit; FILE is replaced only by a whole image;\n"
           "                         exit status 1 when the image cannot be saved\n"
           "  --summary FILE...      read the records of reports and histories (JSON\n"
           "                         Lines, of one or many stations) and print STARTs,\n"
           "                         units, first-pass and final yield and retests per\n"
           "                         test step and its stations, the rolled throughput\n"
           "                         yield, per operator, per station, day and speed,\n"
           "                         the failure kinds and their causes (station faults\n"
           "                         apart), scan times per speed, per station and\n"
           "                         day (median, p90; a day whose median leaves its\n"
           "                         station's earlier days' mean +/- 3 sigma is\n"
           "                         flagged DRIFT, from five earlier days on) and\n"
           "                         the units that never passed; duplicate records\n"
           "                         (by id) count once, and missing ones (gaps in a\n"
           "                         station's seq) are told; bad lines are told\n"
           "                         (FILE:LINE: reason) and\n"
           "                         skipped; exit status 1 when a file cannot be read\n"
           "  --summary-html OUT     with --summary: also write the summary with its\n"
           "                         charts to OUT, one self-contained HTML page\n"
           "  --steps A,B,...        with --summary: the rolled throughput yield over\n"
           "                         these test steps, in this order (default: every\n"
           "                         step that tests units, in order of appearance)\n"
           "                         A unit's first-pass result at a step is its\n"
           "                         first START at the step, its final result its\n"
           "                         last, wherever they ran; a retest is a START at\n"
           "                         a step after one of that unit at that step that\n"
           "                         was not clean; per station, day and speed a unit\n"
           "                         counts where its first START at the step ran\n"
           "  --from WHEN            with --summary: only STARTs from WHEN on, and\n"
           "  --to WHEN              up to WHEN (both included); WHEN is a date\n"
           "                         YYYY-MM-DD, the whole day, or a date and time\n"
           "                         YYYY-MM-DDTHH:MM[:SS], in each station's local\n"
           "                         time as its records give it\n"
           "  --station NAME         with --summary: only this station's STARTs\n"
           "  --step NAME            with --summary: only this test step's STARTs\n"
           "  --day-starts HH:MM     with --summary: a day begins at this local time\n"
           "                         (default 00:00): a START before it counts for\n"
           "                         the day before, for --from, --to and per day\n"
           "  --no-simulated         with --summary: leave out the records of\n"
           "                         --simulate (they are counted apart otherwise)\n"
#if !defined(_WIN32)  // the Windows builds have no PostgreSQL client
           "  --database CONNINFO    with --run, the window and --chain: send each\n"
           "                         record to the line database (PostgreSQL; a libpq\n"
           "                         connection string or URI, no password in it: use\n"
           "                         ~/.pgpass, PGPASSFILE or a service file) after\n"
           "                         writing it to the record file; what cannot be\n"
           "                         sent waits in FILE.outbox and goes at the next\n"
           "                         START or program start\n"
           "  --upload FILE...       with --database: send the records of these files\n"
           "                         (each record is stored once, by its id)\n"
#endif
#if defined(_WIN32)  // the setup's Start-menu entries: each user's own Documents
           "  --in-documents         first change to the user's own documents folder\n"
           "                         (My Documents), where PTEST.LOG and relative\n"
           "                         file names then go; the setup's Start-menu\n"
           "                         entries pass it. Where Windows names no such\n"
           "                         folder the program stays where it was started\n"
           "  --documents-folder     print the user's documents folder and exit (1\n"
           "                         when Windows names none)\n"
#endif
           "  --help                 show this help and exit\n"
           "  --version              show the version and exit\n"
           "\n" +
           sim::scenario_help() +
           "\n"
           "An option that takes one value (and --simulate) is given once; a\n"
           "second one is a usage error. --bsdl, the files of --summary and\n"
           "--lpt-map for different LPT items may be repeated.\n"
           "\n"
           "Exit status of --run: 0 when the run completed with five clean\n"
           "iterations and no controller fault left pending, 1 otherwise (also\n"
           "when an output file or standard output cannot be written), 2 for\n"
#if defined(_WIN32)
           "a usage error, 130 when Ctrl+C ended it, 149 when Ctrl+Break did.\n"
           "Exit status of --chain: 0 when a whole chain was read, passed every\n"
           "check and matched --expect, 1 otherwise (no controller, no chain, a\n"
           "broken chain, a mismatch), 2 for a usage error, 130 or 149 after\n"
           "Ctrl+C or Ctrl+Break. Exit status of --svf and --xsvf: 0 when\n"
           "every statement was played and every check passed, 1 otherwise, 2\n"
           "for a usage error or a refused file, 130 or 149 after Ctrl+C or\n"
           "Ctrl+Break (the TAPs are left in Test-Logic-Reset). Closing the\n"
           "console window ends the program\n"
           "at once, without a summary. Two outputs (--trace, --report, --vcd,\n"
           "--grab, PTEST.LOG) naming one file are a usage error. Standard\n"
           "output and error are outputs too: a closed pipe or stream there\n"
           "makes the exit status 1.\n";
#else
           "a usage error, 128 + N when signal N (SIGINT, SIGTERM, SIGHUP) ended\n"
           "it. Exit status of --chain: 0 when a whole chain was read, passed\n"
           "every check and matched --expect, 1 otherwise (no controller, no\n"
           "chain, a broken chain, a mismatch), 2 for a usage error, 128 + N\n"
           "after signal N. Exit status of --svf and --xsvf: 0 when every\n"
           "statement was played and every check passed, 1 otherwise (a TDO\n"
           "mismatch, no controller), 2 for a usage error or a refused file,\n"
           "128 + N after signal N (the TAPs are left in Test-Logic-Reset).\n"
           "Two outputs (--trace, --report, --vcd, --grab,\n"
           "PTEST.LOG) naming one file are a usage error. Standard output and\n"
           "error are outputs too: a closed pipe or stream there makes the exit\n"
           "status 1.\n";
#endif
}

std::string version_text() { return std::string("pelko_tstr ") + PELKO_VERSION + "\n"; }

}  // namespace pelko_tstr
