#include "sample_read.h"

#include <algorithm>
#include <cctype>
#include <iomanip>
#include <sstream>
#include <unordered_map>

#include "shown_text.h"
#include "zuzadize.h"

namespace chain_survey {

namespace {

bool observes(const std::string& function) {
    return function == "input" || function == "bidir" || function == "clock" || function == "observe_only";
}

void put_bit(std::vector<std::uint8_t>& bytes, int k, bool v) {
    if (v) bytes[static_cast<std::size_t>(k >> 3)] |= static_cast<std::uint8_t>(1u << (k & 7));
}

bool get_bit(const std::vector<std::uint8_t>& bytes, int k) { return (bytes[static_cast<std::size_t>(k >> 3)] >> (k & 7)) & 1; }

std::string plural_bits(int n) { return std::to_string(n) + (n == 1 ? " bit" : " bits"); }

// A number with its thousands grouped, as the messages write them.
std::string grouped(long n) {
    std::string digits = std::to_string(n < 0 ? -n : n), s;
    for (std::size_t k = 0; k < digits.size(); ++k) {
        if (k && (digits.size() - k) % 3 == 0) s += ',';
        s += digits[k];
    }
    return (n < 0 ? "-" : "") + s;
}

// The word shifted through the data path to measure it, bit 0 first. Bits
// that come out before the path's length are what the registers captured
// (pins); after it, the word. No shift d of 1 to 63 makes the word's head
// equal its tail, so the word can only be seen from where it begins or from
// within what the pins show, never straddling the two with part of itself.
constexpr std::uint64_t kMeasureWord = 0xD3A5C4E1B2968F00ull;
constexpr int kMeasureBits = 64;
constexpr bool unbordered(std::uint64_t w) {
    for (int d = 1; d < kMeasureBits; ++d)
        if ((w >> d) == (w & ((std::uint64_t{1} << (kMeasureBits - d)) - 1))) return false;
    return true;
}
static_assert(unbordered(kMeasureWord));

// Bits read in one step after the first, a whole number of bytes.
constexpr int kMeasureStepBits = 4096;

bool word_at(const std::vector<std::uint8_t>& rx, int from) {
    for (int j = 0; j < kMeasureBits; ++j)
        if (get_bit(rx, from + j) != (((kMeasureWord >> j) & 1u) != 0)) return false;
    return true;
}

}  // namespace

int measure_data_path(int expected) {
    const auto whole_bytes = [](int bits) { return (bits + 7) / 8 * 8; };
    const int most = whole_bytes(kMaxSampleScanBits + kMeasureBits);
    std::vector<std::uint8_t> tx(static_cast<std::size_t>(most / 8), 0), rx(tx.size(), 0);
    for (int j = 0; j < kMeasureBits; ++j) put_bit(tx, j, ((kMeasureWord >> j) & 1u) != 0);
    // The first step reads as far as the word comes back after `expected`
    // bits; the rest, only when it has not, in steps that rest in Pause-DR
    // (the registers are captured once).
    int step = whole_bytes(std::clamp(expected + kMeasureBits, kMeasureBits, 32768));
    int shifted = 0, from = 0;
    while (shifted < most) {
        const int n = std::min(step, most - shifted);
        zuzadize::scan_io(true, static_cast<std::uint16_t>(n), tx.data(), rx.data(), zuzadize::kPauseDr,
                          static_cast<std::uint16_t>(shifted / 8));
        if (zuzadize::state.controller_status != zuzadize::kStatusOk) return -2;
        shifted += n;
        for (; from + kMeasureBits <= shifted && from <= kMaxSampleScanBits; ++from)
            if (word_at(rx, from)) return from;
        step = kMeasureStepBits;
    }
    return -1;
}

std::string sample_refusal(const Findings& f, const bsdl::Description* file, int position, const std::string& unnamed) {
    const int count = static_cast<int>(f.devices.size());
    if (f.kind == "bsdl-differs") return "a BSDL file disagrees with the chain";
    if (!f.ok()) return "the chain was not read whole and clean";
    if (position < 1 || position > count)
        return "the chain has " + std::to_string(count) + (count == 1 ? " device" : " devices") + ", no position " +
               std::to_string(position);
    if (!file)
        return !unnamed.empty() ? unnamed
                                : "no BSDL file names the device at position " + std::to_string(position) + " (--bsdl)";
    const std::string name = file_rules::shown_text(file->file);
    if (!file->opcode("SAMPLE")) return "the BSDL file " + name + " gives no SAMPLE instruction";
    if (file->boundary_length == 0) return "the BSDL file " + name + " describes no boundary register";
    for (const Device& d : f.devices)
        if (d.ir_length == 0) return "not every IR length is known, so the instructions cannot be placed";
    if (file->boundary_length > max_sample_cells(count))
        return "the BSDL file " + name + " describes a boundary register of " + grouped(file->boundary_length) +
               " cells; one scan reads at most " + grouped(kMaxSampleScanBits) +
               " bits, the register and one BYPASS bit for each other device, so at most " +
               grouped(max_sample_cells(count)) + " cells on this chain of " + std::to_string(count) +
               (count == 1 ? " device" : " devices");
    return {};
}

std::vector<ObservedPin> observed_pins(const bsdl::Description& file) {
    // Each port element's first observing cell and first output cell, and
    // its pin, looked up once: a part of tens of thousands of cells is read
    // in one pass over them.
    std::unordered_map<std::string, std::pair<int, int>> cells;  // element -> input, output (-1: none)
    for (const bsdl::Cell& c : file.cells) {
        auto& [in, out] = cells.try_emplace(c.port, -1, -1).first->second;
        if (observes(c.function) && in < 0) in = c.number;
        if ((c.function == "output2" || c.function == "output3") && out < 0) out = c.number;
    }
    std::unordered_map<std::string, std::string> pin_of;
    for (const auto& [element, pin] : file.pins) pin_of.try_emplace(element, pin);
    std::vector<ObservedPin> pins;
    for (const bsdl::Port& p : file.ports) {
        if (p.mode == "linkage") continue;
        std::string name = p.name;
        for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        std::vector<std::string> elements;
        if (p.vector)
            for (int k : p.indexes()) elements.push_back(name + "(" + std::to_string(k) + ")");
        else
            elements.push_back(name);
        for (const std::string& e : elements) {
            const auto found = cells.find(e);
            if (found == cells.end()) continue;
            const auto [in, out] = found->second;
            const int cell = in >= 0 ? in : out;
            if (cell < 0) continue;
            const auto pin = pin_of.find(e);
            pins.push_back({e, pin == pin_of.end() || pin->second.empty() ? "-" : pin->second, cell});
        }
    }
    return pins;
}

SampleRead read_sample(const Findings& f, const bsdl::Description& file, int position) {
    SampleRead s;
    s.position = position;
    s.entity = file.entity;
    s.file = file.file;
    s.cells = file.boundary_length;
    const int count = static_cast<int>(f.devices.size());

    // SAMPLE into the device at `position`, ones (BYPASS) into the others;
    // the first bit in ends in the device nearest TDO.
    int ir_bits = 0;
    for (const Device& d : f.devices) ir_bits += d.ir_length;
    std::vector<std::uint8_t> ir(static_cast<std::size_t>(ir_bits / 8 + 1), 0);
    std::vector<std::uint8_t> ignored(ir.size(), 0);
    const std::uint64_t sample = *file.opcode("SAMPLE");
    int at = 0;
    for (int i = 0; i < count; ++i) {
        const int len = f.devices[static_cast<std::size_t>(i)].ir_length;
        for (int k = 0; k < len; ++k) put_bit(ir, at + k, i + 1 == position ? ((sample >> k) & 1u) != 0 : true);
        at += len;
    }
    zuzadize::scan_io(false, static_cast<std::uint16_t>(ir_bits), ir.data(), ignored.data(), zuzadize::kRunTestIdle, 0);
    if (zuzadize::state.controller_status != zuzadize::kStatusOk) return s;

    // The register's length before its cells are read: a file of another
    // part with the same IDCODE would otherwise place every pin wrongly.
    const int bypass_bits = count - 1;
    const int path = measure_data_path(file.boundary_length + bypass_bits);
    if (path == -2) return s;
    if (path >= 0) s.measured = path - bypass_bits;
    if (s.measured != file.boundary_length) {
        zuzadize::goto_tap_state(zuzadize::kTestLogicReset, 0);
        const std::string name = file_rules::shown_text(file.file);
        if (path < 0)
            s.refused = "what was shifted through its boundary register did not come back within " +
                        grouped(kMaxSampleScanBits) + " bits, so its length could not be measured (the BSDL file " +
                        name + " describes " + grouped(file.boundary_length) + " cells)";
        else if (s.measured < 1)
            s.refused = "the data path through SAMPLE is " + plural_bits(path) + ", too short for a boundary register "
                        "after the other devices' BYPASS bits; the BSDL file " + name + " describes " +
                        grouped(file.boundary_length) + " cells";
        else
            s.refused = "its boundary register measures " + grouped(s.measured) + (s.measured == 1 ? " cell" : " cells") +
                        " (through SAMPLE and the other devices' BYPASS), but the BSDL file " + name + " describes " +
                        grouped(file.boundary_length) + ": the file is of another part or package";
        return s;
    }
    zuzadize::goto_tap_state(zuzadize::kRunTestIdle, 0);

    // Each data scan captures the pins; zeros go in (into the update stage
    // of the register, which SAMPLE does not connect to any pin).
    const int dr_bits = file.boundary_length + count - 1;
    const std::vector<std::uint8_t> zeros(static_cast<std::size_t>(dr_bits / 8 + 1), 0);
    std::vector<std::vector<std::uint8_t>> reads;
    for (int n = 0; n < kSampleCaptures; ++n) {
        std::vector<std::uint8_t> rx(zeros.size(), 0);
        zuzadize::scan_io(true, static_cast<std::uint16_t>(dr_bits), zeros.data(), rx.data(), zuzadize::kRunTestIdle, 0);
        if (zuzadize::state.controller_status != zuzadize::kStatusOk) return s;
        reads.push_back(std::move(rx));
    }
    zuzadize::goto_tap_state(zuzadize::kTestLogicReset, 0);

    // The devices nearer TDO add one BYPASS bit each before the register.
    const int offset = position - 1;
    for (const ObservedPin& p : observed_pins(file)) {
        PinReading r{p.port, p.pin, 0};
        r.level = get_bit(reads[0], offset + p.cell);
        for (const auto& rx : reads)
            if (get_bit(rx, offset + p.cell) != (r.level == 1)) r.level = -1;
        s.pins.push_back(r);
    }
    s.captures = kSampleCaptures;
    s.read = true;
    return s;
}

void print_sample(const SampleRead& s, std::ostream& out) {
    if (!s.read) {
        out << "SAMPLE read of position " << s.position << ": not read: " << s.refused << ".\n";
        return;
    }
    out << "SAMPLE read of position " << s.position << ", " << file_rules::shown_text(s.entity) << " ("
        << file_rules::shown_text(s.file) << "): "
        << s.pins.size() << (s.pins.size() == 1 ? " pin" : " pins") << ", " << s.captures << " captures of "
        << s.cells << " cells; nothing driven\n";
    if (s.pins.empty()) {
        out << "  No port of the file has a boundary cell that observes its pin.\n";
        return;
    }
    constexpr std::size_t kColumns = 3;
    const std::size_t rows = (s.pins.size() + kColumns - 1) / kColumns;
    std::size_t port_width = 4, pin_width = 3;
    for (const PinReading& p : s.pins) {
        port_width = std::max(port_width, p.port.size());
        pin_width = std::max(pin_width, p.pin.size());
    }
    std::ostringstream line;
    auto cell = [&](const std::string& port, const std::string& pin, const std::string& level, bool last) {
        line << std::left << std::setw(static_cast<int>(port_width)) << port << ' '
             << std::setw(static_cast<int>(pin_width)) << pin << ' ';
        if (last)
            line << level;
        else
            line << std::setw(8) << level << "   ";
    };
    const std::size_t columns = std::min(kColumns, s.pins.size());
    out << "  ";
    for (std::size_t c = 0; c < columns; ++c) cell("Port", "Pin", "Level", c + 1 == columns);
    out << line.str() << '\n';
    for (std::size_t r = 0; r < rows; ++r) {
        line.str("");
        for (std::size_t c = 0; c < kColumns; ++c) {
            const std::size_t k = c * rows + r;
            if (k >= s.pins.size()) break;
            const PinReading& p = s.pins[k];
            const bool last = c + 1 == kColumns || (c + 1) * rows + r >= s.pins.size();
            cell(p.port, p.pin, p.level < 0 ? "toggling" : std::to_string(p.level), last);
        }
        out << "  " << line.str() << '\n';
    }
}

}  // namespace chain_survey
