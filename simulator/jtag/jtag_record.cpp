#include "jtag_record.h"

#include <stdexcept>

#include "output_file.h"

namespace sim {

namespace {
bool is_stable(TapState s) {
    return s == TapState::TestLogicReset || s == TapState::RunTestIdle || s == TapState::PauseDr ||
           s == TapState::PauseIr;
}
}  // namespace

JtagRecord::JtagRecord(WriteLine write) : write_(std::move(write)) {}

JtagRecord::~JtagRecord() { finish(); }

void JtagRecord::write(const std::string& line) {
    if (write_ && failure_.empty()) failure_ = write_(line);
}

void JtagRecord::end_run() {
    if (run_clocks_ == 0) return;
    if (run_state_ == TapState::TestLogicReset)
        write("reset " + std::to_string(run_clocks_));
    else
        write(std::string("run ") + tap_state_name(run_state_) + " " + std::to_string(run_clocks_));
    run_clocks_ = 0;
}

void JtagRecord::clock(TapState from, TapState) {
    // A run is the clocks taken in one stable state, the one that leaves it
    // included: what a count of clocks in Run-Test/Idle counts.
    if (from != run_state_) end_run();
    run_state_ = from;
    if (is_stable(from)) ++run_clocks_;
}

void JtagRecord::shifted(std::size_t index, bool in, bool out) {
    if (index >= bits_.size()) bits_.resize(index + 1);
    Bits& b = bits_[index];
    const std::uint64_t k = b.count++;
    if (k % 8 == 0) {
        b.in.push_back(0);
        b.out.push_back(0);
    }
    const auto bit = static_cast<std::uint8_t>(1u << (k % 8));
    if (in) b.in.back() |= bit;
    if (out) b.out.back() |= bit;
}

void JtagRecord::scan_ended(bool instruction, std::size_t devices,
                            const std::function<std::string(std::size_t)>& register_of) {
    end_run();
    if (bits_.size() < devices) bits_.resize(devices);
    for (std::size_t i = 0; i < devices; ++i) {
        Bits& b = bits_[i];
        write(std::string("scan ") + (instruction ? "IR" : "DR") + " device " + std::to_string(i + 1) + " " +
              register_of(i) + " in " + hex_bits(b.in, b.count) + " out " + hex_bits(b.out, b.count));
        b.in.clear();
        b.out.clear();
        b.count = 0;
    }
}

void JtagRecord::power_up() {
    end_run();
    for (Bits& b : bits_) b = Bits{};
    run_state_ = TapState::TestLogicReset;
}

void JtagRecord::finish() { end_run(); }

std::string hex_bits(const std::vector<std::uint8_t>& packed, std::uint64_t length) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text = std::to_string(length) + ":";
    if (length == 0) return text + "0";
    const std::uint64_t digits = (length + 3) / 4;
    text.reserve(text.size() + digits);
    for (std::uint64_t d = digits; d-- > 0;) {
        const std::uint8_t byte = packed[d / 2];
        unsigned nibble = (d % 2 ? byte >> 4 : byte) & 0x0F;
        // Bits past the end were never shifted.
        const std::uint64_t past = (d + 1) * 4 > length ? (d + 1) * 4 - length : 0;
        nibble &= 0x0Fu >> past;
        text += kDigits[nibble];
    }
    return text;
}

JtagRecord::WriteLine jtag_record_file(const std::string& path) {
    auto file = std::make_shared<file_rules::OutputFile>();
    if (!file->open(path, file_rules::OutputFile::Mode::emptied)) throw std::runtime_error(file->error());
    auto write = [file](const std::string& line) {
        const std::string whole = line + "\n";
        return file->write_lines(whole.data(), whole.size()) ? std::string() : file->error();
    };
    return write;
}

}  // namespace sim
