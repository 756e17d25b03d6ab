/*
 * Turns the texts the kernel publishes under /proc into structures: file-local helpers do the
 * character work, and the public parsers decide what to accept. list_kernel_ports() makes one pass
 * over the parportN folders, reads each value with read_small_file(), hands the text to the
 * matching parser and fills a KernelPort. parse_ioports() stands apart and works on text its
 * caller has already read. No state outlives a call, so the functions can be called in any order.
 */
#include "kernel_ports.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace zeb_io::linux_port {
namespace fs = std::filesystem;

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Relies on is_hex_digit() having accepted the character, because whatever is not 0-9 or a-f falls
// through to the last line. 'a' gives 10 and 'F' gives 15.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

// Splits at blanks; never more than `max_fields` + 1 fields, so that a
// hostile text cannot make the parser build a long list.
std::vector<std::string_view> fields(std::string_view text, std::size_t max_fields) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    // With `max_fields` 4 the loop can store a fifth field and then stops. That extra field is how
    // parse_base_addr() notices that there were too many.
    while (i < text.size() && out.size() <= max_fields) {
        while (i < text.size() && is_blank(text[i])) ++i;
        const std::size_t start = i;
        while (i < text.size() && !is_blank(text[i])) ++i;
        if (i > start) out.push_back(text.substr(start, i - start));
    }
    return out;
}

// A decimal number of at most 10 digits with an optional minus sign.
std::optional<long long> decimal(std::string_view text) {
    bool negative = false;
    if (!text.empty() && text[0] == '-') {
        negative = true;
        text.remove_prefix(1);
    }
    // Ten digits reach at most 9999999999, which long long holds, so the loop below needs no
    // overflow check. A lone "-" is empty by now and is rejected here.
    if (text.empty() || text.size() > 10) return std::nullopt;
    long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return negative ? -value : value;
}

std::vector<std::string> registered_drivers(const std::string& proc_dir) {
    std::vector<std::string> names;
    std::error_code ec;
    // With the error_code overload a missing devices folder gives an empty loop, and so an empty
    // list, instead of an exception.
    for (const auto& entry : fs::directory_iterator(proc_dir + "/devices", ec)) {
        std::string name = entry.path().filename().string();
        if (name != "active" && entry.is_directory(ec)) names.push_back(std::move(name));
        if (names.size() > 64) break;
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

bool KernelPort::has_mode(std::string_view mode) const {
    return std::find(modes.begin(), modes.end(), mode) != modes.end();
}

int parport_number(std::string_view name) {
    constexpr std::string_view prefix = "parport";
    // The bare prefix carries no number, and at most four digits may follow it, so n cannot pass
    // 9999. "parport12" leaves "12" for the loop, which builds 1 and then 12.
    if (name.size() <= prefix.size() || name.size() > prefix.size() + 4 || name.substr(0, prefix.size()) != prefix)
        return -1;
    int n = 0;
    for (char c : name.substr(prefix.size())) {
        if (c < '0' || c > '9') return -1;
        n = n * 10 + (c - '0');
    }
    return n;
}

std::vector<std::uint16_t> parse_base_addr(std::string_view text) {
    const auto parts = fields(text, 4);
    if (parts.empty() || parts.size() > 4) return {};
    std::vector<std::uint16_t> bases;
    for (std::string_view part : parts) {
        const auto value = decimal(part);
        // One bad number discards the whole list: "888 70000" gives an empty result, not {888}, so
        // a caller cannot mistake a damaged text for a shorter one.
        if (!value || *value < 0 || *value > 0xFFFF) return {};
        bases.push_back(static_cast<std::uint16_t>(*value));
    }
    return bases;
}

std::optional<int> parse_proc_number(std::string_view text) {
    const auto parts = fields(text, 1);
    if (parts.size() != 1) return std::nullopt;
    const auto value = decimal(parts[0]);
    // The range keeps the cast to int exact, since decimal() alone can return values an int may
    // not hold.
    if (!value || *value < -1000000 || *value > 1000000) return std::nullopt;
    return static_cast<int>(*value);
}

std::vector<std::string> parse_modes(std::string_view text) {
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    std::vector<std::string> modes;
    std::size_t start = 0;
    // The test is <= so that the last entry, which has no comma after it, ends the loop by itself.
    // For "PCSPP,EPP" (9 characters) the first comma is at 5, so start becomes 6; then comma is
    // set to 9, start becomes 10 and the loop ends.
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        if (comma == std::string_view::npos) comma = text.size();
        const std::string_view mode = text.substr(start, comma - start);
        for (char c : mode) {
            const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '_';
            if (!ok) return {};
        }
        if (!mode.empty()) {
            if (modes.size() >= 32) return {};
            modes.emplace_back(mode);
        }
        start = comma + 1;
    }
    return modes;
}

std::optional<std::string> read_small_file(const std::string& path, std::size_t limit) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text(limit, '\0');
    in.read(text.data(), static_cast<std::streamsize>(limit));
    // A file shorter than `limit` sets the eof and fail bits, which is the normal case here. Only
    // bad() marks a real read error.
    if (in.bad()) return std::nullopt;
    // gcount() is the number of bytes that arrived; without the resize the text would keep its
    // padding of null characters. A longer file is cut at `limit` without notice.
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

std::vector<KernelPort> list_kernel_ports(const std::string& proc_root) {
    std::vector<KernelPort> ports;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(proc_root, ec)) {
        KernelPort port;
        port.name = entry.path().filename().string();
        port.number = parport_number(port.name);
        if (port.number < 0) continue;
        port.proc_dir = entry.path().string();
        if (const auto text = read_small_file(port.proc_dir + "/base-addr", 256)) port.bases = parse_base_addr(*text);
        // A folder without a readable base address is left out, since the port could not be
        // addressed. A bad irq or dma text only leaves that field at -1.
        if (port.bases.empty()) continue;
        if (const auto text = read_small_file(port.proc_dir + "/irq", 64))
            port.irq = parse_proc_number(*text).value_or(-1);
        if (const auto text = read_small_file(port.proc_dir + "/dma", 64))
            port.dma = parse_proc_number(*text).value_or(-1);
        if (const auto text = read_small_file(port.proc_dir + "/modes", 512)) port.modes = parse_modes(*text);
        port.drivers = registered_drivers(port.proc_dir);
        ports.push_back(std::move(port));
        if (ports.size() >= 256) break;
    }
    // Directory order is unspecified. Sorting by number rather than by name puts parport2 before
    // parport10.
    std::sort(ports.begin(), ports.end(), [](const KernelPort& a, const KernelPort& b) { return a.number < b.number; });
    return ports;
}

std::vector<IoRegion> parse_ioports(std::string_view text, bool* addresses_hidden) {
    std::vector<IoRegion> regions;
    bool any_address = false;
    std::size_t pos = 0;
    while (pos < text.size() && regions.size() < 4096) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;

        // "<indent>ffff-ffff : owner"
        std::size_t indent = 0;
        while (indent < line.size() && line[indent] == ' ') ++indent;
        line.remove_prefix(indent);
        // After the indent the layout is fixed: four digits, '-' at 4, four digits, " : " at 9 and
        // the owner from 12. Ranges written with more digits fail this test. `pos` has already
        // moved on, so skipping a line cannot stall the loop.
        if (line.size() < 12 || line[4] != '-' || line.substr(9, 3) != " : ") continue;
        bool ok = true;
        for (std::size_t i : {0, 1, 2, 3, 5, 6, 7, 8}) ok = ok && is_hex_digit(line[i]);
        if (!ok) continue;
        IoRegion r;
        // Builds the number digit by digit: "0378" goes 0, 3, 0x37, 0x378. Four digits fit the 16
        // bits exactly.
        for (std::size_t i = 0; i < 4; ++i) r.first = static_cast<std::uint16_t>(r.first * 16 + hex_value(line[i]));
        for (std::size_t i = 5; i < 9; ++i) r.last = static_cast<std::uint16_t>(r.last * 16 + hex_value(line[i]));
        if (r.last < r.first) continue;
        r.owner = std::string(line.substr(12, std::min<std::size_t>(line.size() - 12, 128)));
        while (!r.owner.empty() && is_blank(r.owner.back())) r.owner.pop_back();
        r.depth = static_cast<int>(indent / 2);
        any_address = any_address || r.first != 0 || r.last != 0;
        regions.push_back(std::move(r));
    }
    // False for an empty list, because a text without regions says nothing about privilege. A
    // single non-zero address is enough to clear it.
    if (addresses_hidden) *addresses_hidden = !regions.empty() && !any_address;
    return regions;
}

}  // namespace zeb_io::linux_port
