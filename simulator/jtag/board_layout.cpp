// The text form of a board for the simulator's scenarios.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "board.h"
#include "bsdl_device.h"
#include "text_fields.h"

namespace sim {

namespace {

[[noreturn]] void bad(const std::string& item, const std::string& why) {
    constexpr std::size_t kQuoted = 40;
    const std::string shown = item.size() <= kQuoted ? item : item.substr(0, kQuoted) + "...";
    throw std::invalid_argument("'" + shown + "': " + why);
}

// Hexadecimal, with or without 0x, at most `digits` digits.
std::uint64_t hex(const std::string& item, const std::string& text, unsigned digits, const char* what) {
    const std::string body = text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0 ? text.substr(2) : text;
    bool ok = !body.empty() && body.size() <= digits;
    for (char c : body) ok = ok && std::isxdigit(static_cast<unsigned char>(c));
    if (!ok) bad(item, std::string(what) + " is a hexadecimal number of at most " + std::to_string(digits) +
                           " digits, not '" + text + "'");
    return std::strtoull(body.c_str(), nullptr, 16);
}

unsigned decimal(const std::string& item, const std::string& text, unsigned low, unsigned high, const char* what) {
    bool ok = !text.empty() && text.size() <= 4;
    for (char c : text) ok = ok && c >= '0' && c <= '9';
    const unsigned value = ok ? static_cast<unsigned>(std::atoi(text.c_str())) : 0;
    if (!ok || value < low || value > high)
        bad(item, std::string(what) + " must be " + std::to_string(low) + " to " + std::to_string(high) +
                      ", not '" + text + "'");
    return value;
}

}  // namespace

BoardLayout parse_board_layout(const std::string& text) {
    BoardLayout layout;
    bool open = false, stuck = false, flaky = false;
    unsigned open_device = 0, flaky_device = 0;  // 0: the default device
    for (const std::string& item : split(text, ',')) {
        const std::vector<std::string> fault = split(item, ':');
        if (fault[0] == "chain-open" || fault[0] == "chain-flaky") {
            bool& seen = fault[0] == "chain-open" ? open : flaky;
            if (seen) bad(item, "given twice");
            if (fault.size() > 2) bad(item, "takes at most one device number");
            seen = true;
            const unsigned k = fault.size() == 2 ? decimal(item, fault[1], 1, kMaxBoardDevices, "the device") : 0;
            (fault[0] == "chain-open" ? open_device : flaky_device) = k;
            continue;
        }
        if (fault[0] == "tdo-stuck") {
            if (stuck) bad(item, "given twice");
            if (fault.size() != 2) bad(item, "takes the level: tdo-stuck:0 or tdo-stuck:1");
            stuck = true;
            layout.faults.tdo_stuck = decimal(item, fault[1], 0, 1, "the level") ? BoardFaults::Stuck::high
                                                                             : BoardFaults::Stuck::low;
            continue;
        }
        if (!item.empty() && item[0] == '@') {
            if (layout.devices.size() == kMaxBoardDevices)
                bad(item, "a board has at most " + std::to_string(kMaxBoardDevices) + " devices");
            try {
                layout.devices.push_back(bsdl_device(item));
            } catch (const std::invalid_argument& e) {
                bad(item, e.what());
            }
            continue;
        }
        const std::vector<std::string> parts = split(item, '/');
        if (parts.size() < 2 || parts.size() > 3)
            bad(item, "a device is IDCODE/IRLEN[/CAPTURE] or bypass/IRLEN[/CAPTURE]");
        JtagDevice::Config d;
        if (parts[0] != "bypass") {
            const auto idcode = static_cast<std::uint32_t>(hex(item, parts[0], 8, "an IDCODE"));
            if ((idcode & 1u) == 0) bad(item, "an IDCODE has bit 0 set (write bypass/IRLEN for a device without one)");
            d.idcode = idcode;
        }
        d.ir_length = decimal(item, parts[1], JtagDevice::kMinIrLength, JtagDevice::kMaxIrLength, "IRLEN");
        if (parts.size() == 3) d.ir_capture = hex(item, parts[2], 16, "the IR capture value");
        try {
            JtagDevice check(d);
        } catch (const std::invalid_argument& e) {
            bad(item, e.what());
        }
        if (layout.devices.size() == kMaxBoardDevices)
            bad(item, "a board has at most " + std::to_string(kMaxBoardDevices) + " devices");
        layout.devices.push_back(d);
    }
    if (layout.devices.empty()) throw std::invalid_argument("a board has at least one device, e.g. 0x4BA00477/4");
    const auto n = static_cast<unsigned>(layout.devices.size());
    if (open) layout.faults.open_before = open_device ? open_device : n;
    if (flaky) layout.faults.flaky = flaky_device ? flaky_device : 1;
    for (unsigned k : {open_device, flaky_device})
        if (k > n)
            throw std::invalid_argument("a fault names device " + std::to_string(k) + " of a board of " +
                                        std::to_string(n) + (n == 1 ? " device" : " devices"));
    return layout;
}

std::string board_layout_text(const BoardLayout& layout) {
    std::string text;
    char item[64];
    for (const JtagDevice::Config& d : layout.devices) {
        if (!text.empty()) text += ',';
        if (!d.source.empty()) {
            text += d.source;
            continue;
        }
        if (d.idcode)
            std::snprintf(item, sizeof item, "0x%08X/%u/0x%llX", static_cast<unsigned>(*d.idcode), d.ir_length,
                          static_cast<unsigned long long>(d.ir_capture));
        else
            std::snprintf(item, sizeof item, "bypass/%u/0x%llX", d.ir_length,
                          static_cast<unsigned long long>(d.ir_capture));
        text += item;
    }
    if (layout.faults.open_before) text += ",chain-open:" + std::to_string(layout.faults.open_before);
    if (layout.faults.flaky) text += ",chain-flaky:" + std::to_string(layout.faults.flaky);
    if (layout.faults.tdo_stuck != BoardFaults::Stuck::none)
        text += layout.faults.tdo_stuck == BoardFaults::Stuck::high ? ",tdo-stuck:1" : ",tdo-stuck:0";
    return text;
}

}  // namespace sim
