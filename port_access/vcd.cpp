#include "vcd.h"

#include <cstring>

namespace zeb_io {

namespace {

struct SignalDecl {
    const char* scope;
    const char* kind;
    int width;
    const char* name;
};

// Indexed by VcdBackend::Signal. Identifier codes are '!' + index.
constexpr SignalDecl kSignals[] = {
    {"lpt", "wire", 1, "D0"},          {"lpt", "wire", 1, "D1"},        {"lpt", "wire", 1, "D2"},
    {"lpt", "wire", 1, "D3"},          {"lpt", "wire", 1, "D4"},        {"lpt", "wire", 1, "D5"},
    {"lpt", "wire", 1, "D6"},          {"lpt", "wire", 1, "D7"},        {"lpt", "wire", 1, "nStrobe"},
    {"lpt", "wire", 1, "nAutoFd"},     {"lpt", "wire", 1, "nInit"},     {"lpt", "wire", 1, "nSelectIn"},
    {"lpt", "wire", 1, "nAck"},        {"lpt", "wire", 1, "Busy"},      {"lpt", "wire", 1, "PError"},
    {"lpt", "wire", 1, "Select"},      {"lpt", "wire", 1, "nFault"},    {"lpt", "wire", 8, "D"},
    {"pelko", "wire", 1, "sel_command"}, {"pelko", "wire", 1, "sel_data"}, {"pelko", "wire", 1, "sel_tap_move"},
    {"pelko", "wire", 1, "sel_output"}, {"pelko", "wire", 1, "nibble_read"}, {"pelko", "wire", 1, "strobe"},
    {"pelko", "wire", 1, "epp_write"}, {"pelko", "reg", 8, "command"},  {"pelko", "reg", 8, "data"},
    {"pelko", "reg", 8, "tap_move"},   {"pelko", "reg", 8, "output"},
};
static_assert(sizeof kSignals / sizeof kSignals[0] == VcdBackend::kSignalCount);

constexpr char id_of(int signal) { return static_cast<char>('!' + signal); }

// Control register bits (offset 2) and the write registers they select.
constexpr int kCtlStrobe = 0x02;   // bit 1: nAutoFd low strobes the data lines in
constexpr int kCtlRead = 0x08;     // bit 3: nSelectIn low, a nibble read
constexpr int kCtlSelect = 0x05;   // bits 2 and 0 choose the write register

int register_for(int select) {
    switch (select) {
        case 0x04: return VcdBackend::kCommand;
        case 0x05: return VcdBackend::kData;
        case 0x01: return VcdBackend::kTapMove;
        default: return VcdBackend::kOutput;
    }
}

}  // namespace

VcdBackend::VcdBackend(std::unique_ptr<PortBackend> inner, const std::string& path, std::uint32_t access_ns,
                       bool vectors)
    : ForwardingBackend(std::move(inner)), access_ns_(access_ns ? access_ns : 1), vectors_(vectors), path_(path),
      buffer_(new char[kBufferSize]) {
    // The largest timescale of 1, 10 or 100 ns or us that divides the access
    // time: one tick per access when it is a power of ten.
    static constexpr struct {
        std::uint64_t ns;
        const char* text;
    } kScales[] = {{100000, "100 us"}, {10000, "10 us"}, {1000, "1 us"}, {100, "100 ns"}, {10, "10 ns"}, {1, "1 ns"}};
    for (const auto& scale : kScales) {
        if (access_ns_ % scale.ns == 0) {
            ticks_ = access_ns_ / scale.ns;
            timescale_ = scale.text;
            break;
        }
    }
    if (!file_.open(path, file_rules::OutputFile::Mode::replaced)) throw OutputError("waveform not recorded: " + file_.error());
    write_header();
    if (!error_.empty()) throw OutputError(error_);
}

VcdBackend::~VcdBackend() {
    // close() normally emptied the buffer; this only saves what an aborted
    // program left, and has nobody left to report to.
    if (recording() && used_ > 0 && !file_.write_lines(buffer_.get(), used_)) return;
    if (reached_ && error_.empty()) file_.commit();
}

bool VcdBackend::declared(int signal) const { return vectors_ || kSignals[signal].width == 1; }

void VcdBackend::write_header() {
    level_.fill(-1);
    level_[kStrobe] = level_[kEppWrite] = 0;
    accesses_ = now_ = 0;
    pulse_open_ = false;
    control_ = data_ = -1;

    std::string head;
    head += "$version pelko_tstr parallel-port waveform $end\n";
    head += "$comment time is nominal: " + std::to_string(access_ns_) +
            " ns per register access, not measured $end\n";
    head += "$timescale " + timescale_ + " $end\n";
    const char* open_scope = nullptr;
    for (int s = 0; s < kSignalCount; ++s) {
        if (!declared(s)) continue;
        if (!open_scope || std::strcmp(open_scope, kSignals[s].scope) != 0) {
            if (open_scope) head += "$upscope $end\n";
            open_scope = kSignals[s].scope;
            head += std::string("$scope module ") + open_scope + " $end\n";
        }
        head += std::string("$var ") + kSignals[s].kind + " " + std::to_string(kSignals[s].width) + " " + id_of(s) +
                " " + kSignals[s].name + (kSignals[s].width > 1 ? " [7:0]" : "") + " $end\n";
    }
    head += "$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n";
    for (int s = 0; s < kSignalCount; ++s) {
        if (!declared(s)) continue;
        const char* value = s == kStrobe || s == kEppWrite ? "0" : kSignals[s].width > 1 ? "bx " : "x";
        head += value;
        head += id_of(s);
        head += '\n';
    }
    head += "$end\n";
    written_time_ = 0;  // #0 is in the file
    put(head.data(), head.size());
}

void VcdBackend::enable(std::uint16_t port) {
    inner_->enable(port);
    if (!have_base_ || port < base_ || port > base_ + 4) {
        have_base_ = true;
        base_ = port;
    }
}

std::uint8_t VcdBackend::read(std::uint16_t port) {
    const std::uint8_t value = inner_->read(port);
    reached_ = true;
    if (recording()) {
        begin_access();
        if (have_base_ && port == base_ + 1) on_status(value);
    }
    return value;
}

void VcdBackend::write(std::uint16_t port, std::uint8_t value) {
    inner_->write(port, value);
    reached_ = true;
    if (recording()) {
        begin_access();
        if (have_base_ && port >= base_ && port <= base_ + 4) on_write(static_cast<std::uint8_t>(port - base_), value);
    }
}

void VcdBackend::flush() {
    inner_->flush();
    if (recording()) drain();
    put_in_place();
    if (!error_.empty()) throw OutputError(error_);
}

void VcdBackend::put_in_place() {
    // Only a whole dump of a port that answered replaces an older waveform:
    // one that a write failed to finish (a full disk, a file size limit) is
    // removed at close(), and the older file stays as it was.
    if (!reached_ || !error_.empty() || file_.commit()) return;
    if (error_.empty()) error_ = "waveform not recorded: " + file_.error();
}

void VcdBackend::end_dump() {
    // The last access lasts its time too: end the dump where it ends.
    begin_access();
    put_time();
    drain();
}

void VcdBackend::keep() {
    if (!recording()) return;
    end_dump();
    kept_ = true;
}

void VcdBackend::start_over() {
    if (!recording()) return;
    used_ = 0;
    // A dump already in place stays there until the new one is whole.
    if (!file_.start_over()) {
        error_ = "waveform not recorded: " + file_.error();
        return;
    }
    write_header();
}

void VcdBackend::close() {
    // A failure that flush() has raised before is not raised again.
    const bool told = !error_.empty();
    if (recording()) end_dump();
    put_in_place();
    // Closed also after a failure: an uncommitted dump is removed here.
    if (!file_.close() && error_.empty()) error_ = "waveform not recorded: " + file_.error();
    inner_->close();
    if (!told && !error_.empty()) throw OutputError(error_);
}

void VcdBackend::begin_access() {
    now_ = accesses_ * ticks_;
    ++accesses_;
    if (pulse_open_) {
        pulse_open_ = false;
        set(kStrobe, 0);
        set(kEppWrite, 0);
        set(kNStrobe, control_ < 0 ? -1 : !(control_ & 0x01));
        set(kNAutoFd, control_ < 0 ? -1 : !(control_ & 0x02));
    }
}

void VcdBackend::on_write(std::uint8_t offset, std::uint8_t value) {
    auto data_lines = [this](std::uint8_t v) {
        data_ = v;
        for (int bit = 0; bit < 8; ++bit) set(kD0 + bit, (v >> bit) & 1);
        set(kDataBus, v);
    };
    auto strobed = [this](int select) {
        if (select >= 0) set(register_for(select), data_);
        set(kStrobe, 1);
        pulse_open_ = true;
    };

    switch (offset) {
        case 0:
            data_lines(value);
            break;
        case 2: {
            const int before = control_;
            control_ = value;
            set(kNStrobe, !(value & 0x01));
            set(kNAutoFd, !(value & 0x02));
            set(kNInit, (value & 0x04) ? 1 : 0);
            set(kNSelectIn, !(value & 0x08));
            const bool reading = value & kCtlRead;
            const int select = value & kCtlSelect;
            set(kSelCommand, !reading && select == 0x04);
            set(kSelData, !reading && select == 0x05);
            set(kSelTapMove, !reading && select == 0x01);
            set(kSelOutput, !reading && select == 0x00);
            set(kNibbleRead, reading);
            if (before >= 0 && !(before & kCtlStrobe) && (value & kCtlStrobe) && !reading) strobed(select);
            break;
        }
        case 4:
            // The port's EPP data write cycle: the byte on the data lines,
            // nWrite (nStrobe) and nDataStb (nAutoFd) low for the access.
            data_lines(value);
            set(kNStrobe, 0);
            set(kNAutoFd, 0);
            set(kEppWrite, 1);
            strobed(control_ < 0 ? -1 : control_ & kCtlSelect);
            break;
        default:
            break;  // the status register and the EPP address: nothing on the lines to draw
    }
}

void VcdBackend::on_status(std::uint8_t value) {
    set(kNFault, (value >> 3) & 1);
    set(kSelect, (value >> 4) & 1);
    set(kPError, (value >> 5) & 1);
    set(kNAck, (value >> 6) & 1);
    set(kBusy, !((value >> 7) & 1));  // status bit 7 reads the inverse of the line
}

void VcdBackend::set(int signal, int value) {
    if (level_[signal] == value) return;
    if (!declared(signal)) return;
    level_[signal] = value;
    put_time();
    char line[16];
    std::size_t n = 0;
    if (kSignals[signal].width > 1) {
        line[n++] = 'b';
        if (value < 0) {
            line[n++] = 'x';
        } else {
            for (int bit = kSignals[signal].width - 1; bit >= 0; --bit) line[n++] = (value >> bit) & 1 ? '1' : '0';
        }
        line[n++] = ' ';
    } else {
        line[n++] = value < 0 ? 'x' : value ? '1' : '0';
    }
    line[n++] = id_of(signal);
    line[n++] = '\n';
    put(line, n);
}

void VcdBackend::put_time() {
    if (written_time_ == now_) return;
    written_time_ = now_;
    char text[24];
    char* end = text + sizeof text;
    char* p = end;
    *--p = '\n';
    std::uint64_t t = now_;
    do {
        *--p = static_cast<char>('0' + t % 10);
        t /= 10;
    } while (t);
    *--p = '#';
    put(p, static_cast<std::size_t>(end - p));
}

void VcdBackend::put(const char* text, std::size_t size) {
    if (used_ + size > kBufferSize) drain();
    std::memcpy(buffer_.get() + used_, text, size);
    used_ += size;
}

void VcdBackend::drain() {
    if (used_ == 0 || !error_.empty()) return;
    const std::size_t size = used_;
    used_ = 0;
    // The buffer holds whole lines: a write that fails leaves the file on
    // its last whole line, and the recording stops there.
    if (!file_.write_lines(buffer_.get(), size)) error_ = "waveform not recorded: " + file_.error();
}

}  // namespace zeb_io
