#include "sample_read.h"

#include <algorithm>
#include <cctype>
#include <iomanip>
#include <sstream>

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

// The longest scan the link takes in one call.
constexpr int kMaxScanBits = 65535;

}  // namespace

std::string sample_refusal(const Findings& f, const bsdl::Description* file, int position) {
    const int count = static_cast<int>(f.devices.size());
    if (f.kind == "bsdl-differs") return "a BSDL file disagrees with the chain";
    if (!f.ok()) return "the chain was not read whole and clean";
    if (position < 1 || position > count)
        return "the chain has " + std::to_string(count) + (count == 1 ? " device" : " devices") + ", no position " +
               std::to_string(position);
    if (!file) return "no BSDL file names the device at position " + std::to_string(position) + " (--bsdl)";
    if (!file->opcode("SAMPLE")) return "the BSDL file " + file->file + " gives no SAMPLE instruction";
    if (file->boundary_length == 0) return "the BSDL file " + file->file + " describes no boundary register";
    for (const Device& d : f.devices)
        if (d.ir_length == 0) return "not every IR length is known, so the instructions cannot be placed";
    if (file->boundary_length + count - 1 > kMaxScanBits) return "the boundary register is longer than one scan";
    return {};
}

std::vector<ObservedPin> observed_pins(const bsdl::Description& file) {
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
            int in = -1, out = -1;
            for (const bsdl::Cell& c : file.cells) {
                if (c.port != e) continue;
                if (observes(c.function) && in < 0) in = c.number;
                if ((c.function == "output2" || c.function == "output3") && out < 0) out = c.number;
            }
            const int cell = in >= 0 ? in : out;
            if (cell < 0) continue;
            const std::string pin = file.pin_of(e);
            pins.push_back({e, pin.empty() ? "-" : pin, cell});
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
    out << "SAMPLE read of position " << s.position << ", " << s.entity << " (" << s.file << "): "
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
