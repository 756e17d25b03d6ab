#include "trace.h"

#include <cerrno>
#include <cstring>

namespace zeb_io {

TracingBackend::TracingBackend(std::unique_ptr<PortBackend> inner, const std::string& path)
    : inner_(std::move(inner)), file_(std::fopen(path.c_str(), "a")) {
    if (!file_) throw PortError("cannot open trace file " + path + ": " + std::strerror(errno));
}

TracingBackend::~TracingBackend() {
    if (file_) std::fclose(file_);
}

std::uint8_t TracingBackend::read(std::uint16_t port) {
    const std::uint8_t value = inner_->read(port);
    std::fprintf(file_, "R %04X %02X\n", static_cast<unsigned>(port), static_cast<unsigned>(value));
    return value;
}

void TracingBackend::write(std::uint16_t port, std::uint8_t value) {
    // Logged before the access, so that a write the back-end refuses still
    // shows as the last line of the trace.
    std::fprintf(file_, "W %04X %02X\n", static_cast<unsigned>(port), static_cast<unsigned>(value));
    inner_->write(port, value);
}

void TracingBackend::close() {
    inner_->close();
    std::fflush(file_);
}

}  // namespace zeb_io
