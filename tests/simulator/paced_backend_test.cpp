// The pacing decorator of the simulated ports, on a hand-driven clock: the
// traffic passes through unchanged, each access lasts its access time, the
// overshoot of one wait is taken back by the next, and after a pause of the
// program's own the port starts a fresh schedule instead of rushing to catch
// up, so that a scan never appears shorter than its accesses.
#include "paced_backend.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using ::testing::ElementsAre;

// A clock that moves on by `step` ns at every reading, as a real one moves on
// while it is read in a loop.
// Reading number `hold_at` comes `hold_ns` late: the thread was held up
// while it read the clock in a wait.
struct FakeClock {
    static inline std::int64_t now = 0;
    static inline std::int64_t step = 1;
    static inline long reads = 0;
    static inline long hold_at = -1;
    static inline std::int64_t hold_ns = 0;
    static std::int64_t read() {
        if (++reads == hold_at) now += hold_ns;
        const std::int64_t value = now;
        now += step;
        return value;
    }
    static void reset(std::int64_t start, std::int64_t tick) {
        now = start;
        step = tick;
        reads = 0;
        hold_at = -1;
    }
    // Holds up the thread in the wait of the next access (its second clock
    // reading; the first sets its deadline).
    static void hold_next_wait(std::int64_t ns) {
        hold_at = reads + 2;
        hold_ns = ns;
    }
};

class RecordingBackend final : public zeb_io::PortBackend {
public:
    std::vector<std::string>* log;
    explicit RecordingBackend(std::vector<std::string>* l) : log(l) {}
    const char* name() const override { return "rec"; }
    bool simulated() const override { return true; }
    std::string open() override { return "advice"; }
    void enable(std::uint16_t port) override { log->push_back("E " + std::to_string(port)); }
    std::uint8_t read(std::uint16_t port) override {
        if (port == 0xDEAD) throw zeb_io::PortError("refused");
        log->push_back("R " + std::to_string(port));
        return static_cast<std::uint8_t>(port & 0xFF);
    }
    void write(std::uint16_t port, std::uint8_t value) override {
        log->push_back("W " + std::to_string(port) + " " + std::to_string(value));
    }
    void close() override { log->push_back("C"); }
};

struct Paced {
    std::vector<std::string> log;
    sim::PacedBackend backend;
    explicit Paced(std::uint32_t ns)
        : backend(std::make_unique<RecordingBackend>(&log), ns, &FakeClock::read) {}
};

TEST(PacedBackend, PassesEveryCallThroughUnchangedAndInOrder) {
    FakeClock::reset(1000, 50);
    Paced p(1000);
    EXPECT_STREQ(p.backend.name(), "rec");
    EXPECT_TRUE(p.backend.simulated());
    EXPECT_EQ(p.backend.open(), "advice");
    p.backend.enable(0x378);
    p.backend.write(0x378, 0xBC);
    EXPECT_EQ(p.backend.read(0x379), 0x79);
    EXPECT_THROW(p.backend.read(0xDEAD), zeb_io::PortError);
    p.backend.close();
    EXPECT_THAT(p.log, ElementsAre("E 888", "W 888 188", "R 889", "C"));
}

TEST(PacedBackend, AccessesKeepTheScheduleWhateverTheClocksGranularity) {
    struct Case {
        std::uint32_t access_ns;
        std::int64_t clock_step;  // ns between two readings of the clock
    };
    for (const Case c :
         {Case{1000, 1}, Case{1000, 23}, Case{1000, 333}, Case{250, 60}, Case{5000, 997}}) {
        SCOPED_TRACE(std::to_string(c.access_ns) + " ns per access, clock step " +
                     std::to_string(c.clock_step));
        FakeClock::reset(5'000'000, c.clock_step);
        Paced p(c.access_ns);
        const std::int64_t start = FakeClock::now;
        for (int i = 1; i <= 10000; ++i) {
            if (i % 2) {
                p.backend.write(0x378, 1);
            } else {
                p.backend.read(0x379);
            }
            // Never early, and late by less than one clock step: the lateness
            // of one access does not add up over the run.
            const std::int64_t due = start + static_cast<std::int64_t>(i) * c.access_ns;
            ASSERT_GE(FakeClock::now, due) << "access " << i;
            ASSERT_LT(FakeClock::now - due, 3 * c.clock_step) << "access " << i;
        }
    }
}

TEST(PacedBackend, HoldupsWhileWaitingAreMadeUpByTheFollowingAccesses) {
    // The thread held up while it waited for an access to end, by a little
    // or by a whole time slice of the scheduler: the run keeps its schedule.
    for (const std::int64_t holdup : {std::int64_t{600}, std::int64_t{20'000'000}}) {
        SCOPED_TRACE(holdup);
        FakeClock::reset(0, 10);
        Paced p(1000);
        p.backend.write(0x378, 0);  // schedule from 0: due at 1000
        FakeClock::hold_next_wait(holdup);
        // Enough accesses to have made up for the holdup, then 100 more.
        const std::int64_t accesses = holdup / 500 + 100;
        for (std::int64_t i = 0; i < accesses; ++i) p.backend.write(0x378, 0);
        const std::int64_t due = (accesses + 1) * 1000;
        EXPECT_GE(FakeClock::now, due);
        EXPECT_LT(FakeClock::now - due, 30);
    }
}

// The accesses of one scan, framed by the clock readings that time it.
std::int64_t timed_scan(Paced& p, int accesses) {
    const std::int64_t t0 = FakeClock::read();
    for (int i = 0; i < accesses; ++i) {
        if (i % 2) {
            p.backend.read(0x379);
        } else {
            p.backend.write(0x378, 1);
        }
    }
    return FakeClock::read() - t0;
}

TEST(PacedBackend, AScanNeverLastsLessThanItsAccessesWhateverCameBeforeIt) {
    constexpr int kScan = 40'000;  // accesses of a 40000-bit scan, in round figures
    constexpr std::int64_t kNominal = std::int64_t{kScan} * 1000;
    // Before the scan: a transfer whose last access was held up (or not),
    // then the procedure's own work (the gap), short or long.
    for (const std::int64_t held : {std::int64_t{0}, std::int64_t{20'000'000}}) {
        for (const std::int64_t gap : {std::int64_t{2'000}, std::int64_t{30'000},
                                       std::int64_t{5'000'000}, std::int64_t{60'000'000}}) {
            SCOPED_TRACE("held " + std::to_string(held) + " ns, gap " + std::to_string(gap) +
                         " ns");
            FakeClock::reset(0, 10);
            Paced p(1000);
            for (int i = 0; i < 999; ++i) p.backend.write(0x378, 0);
            if (held) FakeClock::hold_next_wait(held);
            p.backend.write(0x378, 0);
            FakeClock::now += gap;
            const std::int64_t scan = timed_scan(p, kScan);
            EXPECT_GE(scan, kNominal) << "made up for time before the scan";
            EXPECT_LT(scan, kNominal + 100);
        }
    }
}

TEST(PacedBackend, AScanMakesUpItsOwnHoldupsWhileWaitingButNeverItsPauses) {
    constexpr int kScan = 40'000;
    constexpr std::int64_t kNominal = std::int64_t{kScan} * 1000;
    FakeClock::reset(0, 10);
    Paced p(1000);
    p.backend.write(0x378, 0);
    FakeClock::now += 1'000'000;
    // Held up for 20 ms in a wait of its first half: made up within the scan.
    const std::int64_t t0 = FakeClock::read();
    for (int i = 0; i < 5000; ++i) p.backend.write(0x378, 0);
    FakeClock::hold_next_wait(20'000'000);
    for (int i = 5000; i < kScan; ++i) p.backend.write(0x378, 0);
    const std::int64_t scan = FakeClock::read() - t0;
    EXPECT_GE(scan, kNominal);
    EXPECT_LT(scan, kNominal + 100);

    // A pause between two accesses (the program's own time, longer than back
    // to back) is not made up: slower, never faster.
    FakeClock::now += 1'000'000;
    const std::int64_t t1 = FakeClock::read();
    for (int i = 0; i < 5000; ++i) p.backend.write(0x378, 0);
    FakeClock::now += 3'000'000;
    for (int i = 5000; i < kScan; ++i) p.backend.write(0x378, 0);
    const std::int64_t paused = FakeClock::read() - t1;
    EXPECT_GE(paused, kNominal + 3'000'000);
    EXPECT_LT(paused, kNominal + 3'000'000 + 100);
}

TEST(PacedBackend, AnIdlePortStartsAFreshScheduleAndEveryAccessStillLastsItsTime) {
    FakeClock::reset(0, 10);
    Paced p(1000);
    for (int i = 0; i < 100; ++i) p.backend.read(0x379);
    FakeClock::now += 150'000'000;  // a message box, the gap between two STARTs
    const std::int64_t resumed = FakeClock::now;
    p.backend.read(0x379);
    EXPECT_GE(FakeClock::now - resumed, 1000) << "no rush to catch up with the idle time";
    EXPECT_LT(FakeClock::now - resumed, 1030);
}

TEST(PacedBackend, WaitsByReadingTheClockOnly) {
    // A busy wait: the decorator reads the clock until the deadline, so that
    // the number of readings follows the access time over the clock's step.
    FakeClock::reset(0, 100);
    Paced p(1000);
    p.backend.write(0x378, 0);
    EXPECT_GE(FakeClock::reads, 10);
    EXPECT_LE(FakeClock::reads, 12);
}

}  // namespace
