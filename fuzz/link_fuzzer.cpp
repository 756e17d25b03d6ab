// Fuzz target for the controller link against a hostile port: the input
// decides every status value the link reads, and the port, speed, bit counts,
// end states and start indexes of one start-up, one TAP reset and a few scans.
// For every input it checks that the link stays inside its own limits:
//   - no primitive reads the status more often than its loops allow;
//   - tap_state is the target of the last move;
//   - bits above the last byte's width come back 0;
//   - the status code is one the link defines.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "link_checks.h"
#include "zeb_io.h"
#include "zuzadize.h"

namespace {

using namespace fuzz_link;

// Answers status reads from the fuzz input; once the input is used up the
// controller is ready and free, so that long scans finish quickly.
class InputPort : public zeb_io::PortBackend {
public:
    const char* name() const override { return "fuzz"; }
    std::string open() override { return {}; }
    void enable(std::uint16_t) override {}
    void close() override {}
    std::uint8_t read(std::uint16_t) override {
        ++reads;
        return pos < size ? data[pos++] : 0x80;
    }
    void write(std::uint16_t, std::uint8_t) override {}

    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::size_t pos = 0;
    std::uint64_t reads = 0;
};

// Parameters come from the front of the input, status values from the rest.
struct Params {
    const std::uint8_t* p;
    std::size_t left;
    std::uint8_t byte() {
        if (!left) return 0;
        --left;
        return *p++;
    }
    std::uint16_t word() { return static_cast<std::uint16_t>(byte() | (byte() << 8)); }
    // Little-endian word at a fixed header offset, 0 beyond the header.
    static std::uint16_t word_at(const std::uint8_t* header, std::size_t size, std::size_t at) {
        return static_cast<std::uint16_t>((at < size ? header[at] : 0) | ((at + 1 < size ? header[at + 1] : 0) << 8));
    }
};

// Whole 16-bit index space: scans at any start_index stay inside, also when
// their bytes wrap past 65535 to index 0.
std::uint8_t tx[65536];
std::uint8_t rx[65536];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::size_t header = size < 24 ? size : 24;
    Params params{data, header};
    auto owned = std::make_unique<InputPort>();
    InputPort& port = *owned;
    zeb_io::reset();
    z::reset();
    zeb_io::select_backend(std::move(owned));
    port.data = data + header;
    port.size = size - header;

    const std::uint16_t port_number = static_cast<std::uint16_t>(1 + params.byte() % 3);
    const std::int32_t speed_index = params.byte() % 8;
    z::state.loopback_mode = params.byte() & 1;

    std::uint64_t before = port.reads;
    z::start_controller(port_number, speed_index);
    check(port.reads - before <= Limits().start_up(), "start-up reads");
    check(defined_code(z::state.controller_status), "status after start-up");
    z::take_status();

    // TAP reset: the first move of the program run.
    before = port.reads;
    z::tap_move(false, z::kRunTestIdle);
    check(port.reads - before <= Limits().move(), "TAP reset reads");
    check(z::state.tap_state == z::kRunTestIdle, "tap_state after reset");
    check(z::state.outputs == 0, "output bit 7 left high");

    for (int scan = 0; scan < 3 && params.left >= 4; ++scan) {
        std::uint16_t bits = params.word();
        if (bits == 0) bits = 1;
        const bool dr = params.byte() & 1;
        const std::uint8_t end_state = params.byte() % 6;
        // Header bytes 16 to 21: the start index of each scan (0 when absent).
        const std::uint16_t start = Params::word_at(data, header, 16 + 2 * static_cast<std::size_t>(scan));
        const std::uint16_t n = z::scan_byte_count(bits);
        for (std::uint16_t k = 0; k < n; ++k) {
            const std::uint16_t i = static_cast<std::uint16_t>(start + k);
            tx[i] = static_cast<std::uint8_t>(k * 37 + scan);
            rx[i] = 0xFF;  // the top bits must be cleared by the scan itself
        }
        const std::uint64_t bound = Limits().scan(bits);
        const unsigned g = bits % 8 ? bits % 8 : 8;
        before = port.reads;
        z::scan_io(dr, bits, tx, rx, end_state, start);
        check(port.reads - before <= bound, "scan reads");
        check(z::state.tap_state == end_state, "tap_state after scan");
        check(g == 8 || (rx[static_cast<std::uint16_t>(start + n - 1)] >> g) == 0,
              "bits above the last byte's width");
        check(defined_code(z::state.controller_status), "status after scan");
    }
    zeb_io::reset();
    return 0;
}
