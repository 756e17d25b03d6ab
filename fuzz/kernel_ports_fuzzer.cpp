// Fuzz target for the parsers of the kernel's parallel-port texts: the input
// is the text of a file under /proc/sys/dev/parport/parportN (base-addr, irq,
// dma, modes), of /proc/ioports, or a folder name, and every parser reads it.
// None may crash or throw; each answer must stay inside the parser's stated
// bounds and come back unchanged when written out in the kernel's format and
// parsed again.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "kernel_ports.h"

namespace {

namespace lp = zeb_io::linux_port;

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "kernel text parser invariant broken: %s\n", what);
        std::abort();
    }
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

void check_parport_number(std::string_view text) {
    const int n = lp::parport_number(text);
    check(n >= -1 && n <= 9999, "parport number outside -1 to 9999");
    if (n >= 0) check(lp::parport_number("parport" + std::to_string(n)) == n, "parport number does not round-trip");
}

void check_base_addr(std::string_view text) {
    const auto bases = lp::parse_base_addr(text);
    check(bases.size() <= 4, "more than four base addresses");
    std::string out;
    for (std::uint16_t b : bases) out += (out.empty() ? "" : "\t") + std::to_string(b);
    out += '\n';
    if (!bases.empty()) check(lp::parse_base_addr(out) == bases, "base addresses do not round-trip");
}

void check_proc_number(std::string_view text) {
    const auto value = lp::parse_proc_number(text);
    if (!value) return;
    check(*value >= -1000000 && *value <= 1000000, "irq or dma number outside -1000000 to 1000000");
    check(lp::parse_proc_number(std::to_string(*value) + "\n") == value, "irq or dma number does not round-trip");
}

void check_modes(std::string_view text) {
    const auto modes = lp::parse_modes(text);
    check(modes.size() <= 32, "more than 32 modes");
    std::size_t total = 0;
    std::string out;
    for (const std::string& m : modes) {
        check(!m.empty(), "an empty mode");
        for (char c : m) {
            const bool ok =
                (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
            check(ok, "a mode with a character outside letters, digits, '-' and '_'");
        }
        total += m.size();
        out += (out.empty() ? "" : ",") + m;
    }
    check(total <= text.size(), "modes longer than the text");
    out += '\n';
    check(lp::parse_modes(out) == modes, "modes do not round-trip");
}

void check_ioports(std::string_view text) {
    bool hidden = false;
    const auto regions = lp::parse_ioports(text, &hidden);
    check(regions.size() <= 4096, "more than 4096 I/O regions");
    bool any_address = false;
    std::string out;
    for (const lp::IoRegion& r : regions) {
        check(r.first <= r.last, "an I/O region that ends before it begins");
        check(r.owner.size() <= 128, "an owner name longer than 128 characters");
        check(r.owner.empty() || !is_blank(r.owner.back()), "an owner name with a trailing blank");
        check(r.depth >= 0 && static_cast<std::size_t>(r.depth) * 2 <= text.size(), "nesting deeper than the text");
        any_address = any_address || r.first != 0 || r.last != 0;
        char range[16];
        std::snprintf(range, sizeof range, "%04x-%04x : ", r.first, r.last);
        out += std::string(static_cast<std::size_t>(r.depth) * 2, ' ') + range + r.owner + '\n';
    }
    check(hidden == (!regions.empty() && !any_address), "addresses_hidden does not match the regions");

    bool hidden_again = false;
    const auto again = lp::parse_ioports(out, &hidden_again);
    bool same = again.size() == regions.size() && hidden_again == hidden;
    for (std::size_t i = 0; same && i < regions.size(); ++i)
        same = again[i].first == regions[i].first && again[i].last == regions[i].last &&
               again[i].owner == regions[i].owner && again[i].depth == regions[i].depth;
    check(same, "I/O regions do not round-trip");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check_parport_number(text);
    check_base_addr(text);
    check_proc_number(text);
    check_modes(text);
    check_ioports(text);
    return 0;
}
