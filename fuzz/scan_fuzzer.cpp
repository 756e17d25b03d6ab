// Fuzz target for the controller link against the simulator: the link drives
// a simulated Pelko controller with a one-device scan chain behind it, and
// every scan is compared bit for bit with what the chain itself saw. The chain
// and its TAP state machine are the simulator's own, independent of the link's
// move table and bit arithmetic.
//
// The input chooses the port, speed, loopback mode, the port's EPP mode, the
// controller's handshake delays, the chain's IDCODE, and for up to four scans
// the bit count, register, end state, start index (also where the scan's
// bytes end at 65535 or wrap past it to index 0), the tx bytes, what rx held
// before, and whether tx and rx are one buffer.
//
// For every scan that reaches the controller it checks:
//   - the chain is clocked 7 + (bit_count - 1) + 7 times: the entry move, the
//     data shifts, the closing move;
//   - the entry move ends in the scan's Shift state, and the next bit_count
//     clocks all shift in that state;
//   - on the k-th of them the chain received bit k of tx as TDI, the last bit
//     included;
//   - bit k of rx is the bit the chain shifted out on that clock (in loopback
//     mode the TDI bit itself); bits above the last byte's width are 0;
//   - the bytes of rx around the scan's bytes are untouched;
//   - the chain's TAP ends in end_state, and no handshake timed out.
// With the port's EPP mode off and an EPP speed the controller never sees the
// bytes; those runs keep only the bookkeeping checks of the hostile-port
// target (status read bounds, tap_state, the top bits, defined codes).
//
// Input layout (missing bytes read as 0):
//   0 LPT (1 + b % 3)       1 speed index (b % 9)
//   2 flags: bit 0 loopback mode, bit 1 port EPP mode off
//   3 busy reads (b % 4)    4 ready reads (b % 4)   5-8 IDCODE (little-endian)
//   9 scans (1 + b % 4), then eight bytes per scan:
//     0-1 bits      2 flags: bits 0-2 size class (bit_count = 1 + bits % 16
//                   for 0-3, % 256 for 4-5, % 4096 for 6 and for 7 without
//                   bit 6, % 65535 for 7 with bit 6: long scans are slow),
//                   bit 3 data register, bit 4 tx is rx, bit 5 the start
//                   index counts back from 65536
//     3 end state (b % 6)   4-5 start index   6 rx fill   7 tx step
//   the rest: tx bytes, repeated as needed (each repetition adds the step).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "link_checks.h"
#include "pelko_controller.h"
#include "scan_chain.h"
#include "simulated_backend.h"
#include "zeb_io.h"
#include "zuzadize.h"

namespace {

using namespace fuzz_link;

struct Clock {
    sim::TapState before;  // the chain's TAP state when the clock came
    bool tms, tdi, tdo;
};

// The simulator's scan chain, with a record of every clock it receives.
class RecordingChain final : public sim::JtagTarget {
public:
    // A scan of 65535 bits takes 65548 clocks; anything beyond is counted only.
    static constexpr std::size_t kMaxClocks = 1 << 17;

    explicit RecordingChain(std::uint32_t idcode) : chain_(idcode) {}

    bool clock(bool tms, bool tdi) override {
        const sim::TapState before = chain_.state();
        const bool tdo = chain_.clock(tms, tdi);
        if (count_ < kMaxClocks) log_[count_] = {before, tms, tdi, tdo};
        ++count_;
        return tdo;
    }
    sim::TapState state() const override { return chain_.state(); }
    void power_up() override { chain_.power_up(); }

    void clear() { count_ = 0; }
    std::size_t count() const { return count_; }
    const Clock& operator[](std::size_t i) const { return log_[i]; }

private:
    sim::ScanChain chain_;
    std::size_t count_ = 0;
    static Clock log_[kMaxClocks];
};

Clock RecordingChain::log_[RecordingChain::kMaxClocks];

struct Reader {
    const std::uint8_t* p;
    std::size_t left;
    std::uint8_t byte() {
        if (!left) return 0;
        --left;
        return *p++;
    }
    std::uint16_t word() { return static_cast<std::uint16_t>(byte() | (byte() << 8)); }
};

sim::TapState sim_state(std::uint8_t link_state) {
    static constexpr sim::TapState map[6] = {sim::TapState::TestLogicReset, sim::TapState::RunTestIdle,
                                             sim::TapState::PauseDr,        sim::TapState::PauseIr,
                                             sim::TapState::ShiftDr,        sim::TapState::ShiftIr};
    return map[link_state];
}

// The whole 16-bit index space, so that every start index is in bounds and
// AddressSanitizer catches an index that leaves it.
std::uint8_t tx_buffer[65536];
std::uint8_t rx_buffer[65536];
// Copies of what tx held and of what rx must hold, by byte of the scan.
std::uint8_t sent[8192];
std::uint8_t expected[8192];

constexpr std::uint8_t kGuard = 0x5A;
constexpr int kGuardBytes = 4;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader in{data, size};
    const std::uint16_t lpt = static_cast<std::uint16_t>(1 + in.byte() % 3);
    const std::int32_t speed_index = in.byte() % 9;
    const std::uint8_t flags = in.byte();
    const bool loopback = flags & 1;
    const bool epp_port = !(flags & 2);
    sim::PelkoTiming timing;
    timing.busy_reads = in.byte() % 4;
    timing.ready_reads = in.byte() % 4;
    std::uint32_t idcode = in.word();
    idcode |= static_cast<std::uint32_t>(in.word()) << 16;
    const int scans = 1 + in.byte() % 4;

    Reader descriptors{in.p, in.left < 8u * scans ? in.left : 8u * scans};
    const std::uint8_t* pool = descriptors.p + descriptors.left;
    const std::size_t pool_size = in.left - descriptors.left;

    auto machine = sim::make_empty_machine();
    const std::uint16_t base = z::port_base(lpt);
    sim::ParallelPort& port = machine->port(base);
    port.set_epp_mode(epp_port);
    auto owned_chain = std::make_unique<RecordingChain>(idcode);
    RecordingChain& chain = *owned_chain;
    sim::PelkoController& controller = port.emplace<sim::PelkoController>(std::move(owned_chain), timing);

    zeb_io::reset();
    z::reset();
    zeb_io::select_backend(std::move(machine));
    z::state.loopback_mode = loopback;

    std::uint64_t before = port.reads_at(1);
    z::start_controller(lpt, speed_index);
    check(port.reads_at(1) - before <= Limits().start_up(), "start-up reads");
    check(z::state.controller_detected, "controller not detected on its own port");
    check(z::state.controller_status == z::kStatusOk, "status after start-up");
    check(controller.speed() == z::state.speed, "controller speed differs from the link's");
    check(controller.loopback() == loopback, "controller loopback mode differs from the link's");

    // Without EPP mode on the port, EPP writes are lost: the controller then
    // sees neither the bytes nor the moves of speeds 0 to 2.
    const bool reaches = epp_port || !(z::state.epp_mode && z::state.speed <= 2);

    before = port.reads_at(1);
    z::tap_move(false, z::kRunTestIdle);
    check(port.reads_at(1) - before <= Limits().move(), "TAP reset reads");
    check(z::state.tap_state == z::kRunTestIdle, "tap_state after reset");
    if (reaches) check(chain.state() == sim::TapState::RunTestIdle, "chain not in Run-Test/Idle after the TAP reset");

    for (int scan = 0; scan < scans; ++scan) {
        const std::uint16_t word = descriptors.word();
        const std::uint8_t scan_flags = descriptors.byte();
        static constexpr std::uint32_t kSizeClass[8] = {16, 16, 16, 16, 256, 256, 4096, 4096};
        const std::uint32_t size_class = (scan_flags & 0x47) == 0x47 ? 65535 : kSizeClass[scan_flags & 7];
        const std::uint16_t bits = static_cast<std::uint16_t>(1 + word % size_class);
        const bool dr = scan_flags & 8;
        const bool same_buffer = scan_flags & 16;
        const std::uint8_t end_state = descriptors.byte() % 6;
        std::uint16_t start = descriptors.word();
        const std::uint8_t rx_fill = descriptors.byte();
        const std::uint8_t step = descriptors.byte();

        const std::uint16_t n = z::scan_byte_count(bits);
        // Counting back from 65536: the last byte lands on 65535, or up to 15
        // bytes past it, wrapped to the start of the buffers.
        if (scan_flags & 32) start = static_cast<std::uint16_t>(0x10000 - n + start % 16);
        auto at = [start](std::uint32_t k) { return static_cast<std::uint16_t>(start + k); };

        std::uint8_t* rx = rx_buffer;
        std::uint8_t* tx = same_buffer ? rx_buffer : tx_buffer;
        for (std::uint32_t k = 0; k < n; ++k) {
            sent[k] = pool_size ? static_cast<std::uint8_t>(pool[k % pool_size] + step * (k / pool_size))
                                : static_cast<std::uint8_t>(step * k + (k >> 8));
            rx[at(k)] = rx_fill;
            tx[at(k)] = sent[k];
        }
        for (int k = 1; k <= kGuardBytes; ++k) {
            rx[at(0u - k)] = kGuard;
            rx[at(n - 1u + k)] = kGuard;
        }

        const std::uint64_t bound = Limits().scan(bits);
        chain.clear();
        before = port.reads_at(1);
        z::scan_io(dr, bits, tx, rx, end_state, start);

        check(port.reads_at(1) - before <= bound, "scan reads");
        check(z::state.tap_state == end_state, "tap_state after scan");
        check(defined_code(z::state.controller_status), "status after scan");
        const unsigned g = bits % 8 ? bits % 8 : 8;
        check(g == 8 || (rx[at(n - 1u)] >> g) == 0, "bits above the last byte's width");
        for (int k = 1; k <= kGuardBytes; ++k) {
            check(rx[at(0u - k)] == kGuard, "rx written before the scan's first byte");
            check(rx[at(n - 1u + k)] == kGuard, "rx written after the scan's last byte");
        }
        if (!reaches) continue;

        // The independent model: the chain's own record of the scan.
        check(z::state.controller_status == z::kStatusOk, "time-out with a controller that answers in time");
        const sim::TapState shift = dr ? sim::TapState::ShiftDr : sim::TapState::ShiftIr;
        check(chain.count() == bits + 13u, "chain clocks of the scan: not 7 + (bit_count - 1) + 7");
        std::memset(expected, 0, n);
        for (std::uint32_t k = 0; k < bits; ++k) {
            const Clock& c = chain[7 + k];
            check(c.before == shift, "a scan bit was not shifted in the scan's Shift state");
            const bool tx_bit = (sent[k / 8] >> (k % 8)) & 1;
            if (k + 1 == bits) {
                check(c.tdi == tx_bit, "the last bit the chain received differs from tx");
            } else {
                check(c.tdi == tx_bit, "a bit the chain received differs from tx");
            }
            if (loopback ? c.tdi : c.tdo) expected[k / 8] |= static_cast<std::uint8_t>(1u << (k % 8));
        }
        for (std::uint32_t k = 0; k + 1 < n; ++k) {
            check(rx[at(k)] == expected[k], "an rx byte differs from what the chain shifted out");
        }
        check(rx[at(n - 1u)] == expected[n - 1], "the last rx byte differs from what the chain shifted out");
        check(chain.state() == sim_state(end_state), "chain's TAP not in end_state after the scan");
    }
    zeb_io::reset();
    return 0;
}
