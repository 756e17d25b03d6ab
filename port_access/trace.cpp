#include "trace.h"

#include <cerrno>
#include <cstring>

namespace zeb_io {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

}  // namespace

TracingBackend::TracingBackend(std::unique_ptr<PortBackend> inner, const std::string& path)
    : ForwardingBackend(std::move(inner)), path_(path) {
    if (!file_.open(path, file_rules::OutputFile::Mode::appended)) throw OutputError("trace not written: " + file_.error());
}

TracingBackend::~TracingBackend() {
    flush_lines();
    close_file();
}

void TracingBackend::record(char kind, std::uint16_t port, std::uint8_t value) {
    if (!tracing_) return;
    if (used_ + kLineBytes > sizeof buffer_ && !write_out()) {
        failure_reported_ = true;  // by the exception, to whoever ends the run
        throw OutputError(failure_);
    }
    char* p = buffer_ + used_;
    p[0] = kind;
    p[1] = ' ';
    p[2] = kHex[(port >> 12) & 0xF];
    p[3] = kHex[(port >> 8) & 0xF];
    p[4] = kHex[(port >> 4) & 0xF];
    p[5] = kHex[port & 0xF];
    p[6] = ' ';
    p[7] = kHex[value >> 4];
    p[8] = kHex[value & 0xF];
    p[9] = '\n';
    used_ += kLineBytes;
}

std::uint8_t TracingBackend::read(std::uint16_t port) {
    const std::uint8_t value = inner_->read(port);
    record('R', port, value);
    return value;
}

void TracingBackend::write(std::uint16_t port, std::uint8_t value) {
    // Recorded before the access, so that a write the back-end refuses still
    // shows as the last line of the trace; a trace that cannot be written
    // stops the run before the access.
    record('W', port, value);
    inner_->write(port, value);
}

bool TracingBackend::write_out() {
    // Whatever of the block reached the file beyond its last whole line is
    // cut off again, so the file only ever holds whole lines.
    const bool written = file_.write_lines(buffer_, used_);
    used_ = 0;
    if (!written) fail("write");
    return written;
}

bool TracingBackend::flush_lines() {
    if (!tracing_) return failure_.empty();
    return used_ == 0 || write_out();
}

void TracingBackend::flush() {
    inner_->flush();
    if (flush_lines()) return;
    failure_reported_ = true;
    throw OutputError(failure_);
}

void TracingBackend::fail(const char* what) {
    tracing_ = false;
    if (failure_.empty())
        failure_ = std::string("Cannot ") + what + " the trace file " + file_rules::shown_path(path_) + ": " + file_.reason() +
                   "; tracing has stopped";
}

void TracingBackend::close_file() {
    if (!file_.is_open()) return;
    tracing_ = false;
    if (!file_.close()) fail("close");
}

void TracingBackend::close() {
    inner_->close();
    flush_lines();
    close_file();
}

}  // namespace zeb_io
