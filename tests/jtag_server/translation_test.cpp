// The stream decoder and the translation against a bit-banged cable on the
// same simulated board. The cable is this file's own: it clocks the board once
// per rising TCK edge of the stream and answers each read with the TDO the
// board presents at that moment. The translation drives a second board
// through a fake executor. Both boards log what their devices see (shifted
// bits, captures, updates, resets), and the two logs and the two strings of
// answers must be the same, however the stream is cut into batches.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "bitbang_cable.h"
#include "bitbang_stream.h"
#include "file_text.h"
#include "translation.h"

namespace {

using testing_support::bit_bang;
using testing_support::BoardExecutor;
using testing_support::LoggedBoard;
using testing_support::Outcome;
using testing_support::feed;
using jtag_server::StreamDecoder;
using jtag_server::StreamEvent;
using jtag_server::Tap;
using jtag_server::Translation;
using sim::TapState;

// How the server might see the stream arrive: byte by byte (the hardest
// case: every batch ends somewhere), in random chunks, or all at once.
enum class Batches { every_byte, random_chunks, whole };

struct Translated : Outcome {
    jtag_server::TranslationCounts counts;
    Tap client = Tap::reset;
    Tap controller = Tap::reset;
};

Translated translate(const std::string& stream, const std::string& layout, Batches batches, unsigned seed = 1) {
    LoggedBoard board(layout);
    BoardExecutor executor(board);
    Translation t(executor);
    StreamDecoder decoder;
    std::mt19937 random(seed);
    std::size_t chunk_end = 0;
    Translated o;
    for (std::size_t i = 0; i < stream.size(); ++i) {
        if (stream[i] == 'Q') break;
        feed(t, decoder, static_cast<unsigned char>(stream[i]));
        bool batch_ends = batches == Batches::every_byte;
        if (batches == Batches::random_chunks && i + 1 >= chunk_end) {
            chunk_end = i + 1 + random() % 600;
            batch_ends = true;
        }
        if (batch_ends) {
            t.execute();
            t.take_answers(o.answers);
        }
    }
    t.execute();
    t.take_answers(o.answers);
    o.log = board.log;
    o.counts = t.counts();
    o.client = t.client_state();
    o.controller = t.controller_state();
    return o;
}

// --- Streams made by hand: what a bit-banged client sends -----------------

// One clock as OpenOCD gives it: the pins with TCK low, then TCK high.
std::string clk(bool tms, bool tdi = false, bool read = false) {
    const char low = static_cast<char>('0' + (tms ? 2 : 0) + (tdi ? 1 : 0));
    return std::string(1, low) + (read ? "R" : "") + static_cast<char>(low + 4);
}
std::string tms_path(const std::string& bits) {
    std::string s;
    for (char b : bits) s += clk(b == '1');
    return s;
}
// From Run-Test/Idle into Shift-DR (or Shift-IR), `n` bits of `value` with
// the TDO of each read as OpenOCD reads it, the last on the exit clock.
std::string scan(bool ir, unsigned n, std::uint64_t value, bool read = true) {
    std::string s = tms_path(ir ? "1100" : "100");
    for (unsigned i = 0; i < n; ++i) s += clk(i + 1 == n, (value >> i) & 1, read);
    return s;
}
const std::string kReset = tms_path("111110");  // to Run-Test/Idle through Test-Logic-Reset
const std::string kTwo = "0x16413041/4,0x0b73b049/6";

struct Case {
    const char* name;
    std::string stream;
    std::string layout;
};

std::vector<Case> cases() {
    std::vector<Case> c;
    auto recorded = [&](const char* name, const char* layout) {
        const std::string text = testing_support::read_file(std::string(PELKO_STREAMS_DIR) + "/" + name + ".rbb");
        c.push_back({name, text, layout});
    };
    recorded("init_2dev", kTwo.c_str());
    recorded("scans_2dev", kTwo.c_str());
    recorded("svf_1dev", "0x16413041/4");
    recorded("init_4dev", "0x4ba00477/4,0x06413041/5,bypass/8,0x16413041/4");
    // The client stops in Exit1-DR to wait for the last bit, then goes on
    // through Update-DR, or on into Pause-DR, or straight back into a scan.
    c.push_back({"exit1 then update", kReset + scan(false, 64, 0) + tms_path("10") + scan(false, 32, 0), kTwo});
    c.push_back({"exit1 then pause", kReset + scan(false, 40, 0x5A5A5A5A5Aull) + tms_path("00001") +
                                         clk(false, true, true) + clk(true, false, true) + tms_path("10"),
                 kTwo});
    c.push_back({"exit1 back to back", kReset + scan(true, 10, 0x3FF) + tms_path("1") + tms_path("100") +
                                           [] {
                                               std::string s;
                                               for (int i = 0; i < 33; ++i) s += clk(i == 32, true, true);
                                               return s;
                                           }() + tms_path("10"),
                 kTwo});
    // TRST in the middle of a scan, then a fresh scan from the reset.
    c.push_back({"reset mid-scan", kReset + tms_path("100") + clk(false, true, true) + clk(false, false, true) + "t" +
                                       clk(false) + clk(false) + "r" + tms_path("0") + scan(false, 64, 0),
                 kTwo});
    // Reads where no device drives TDO, with TCK low and with TCK high.
    c.push_back({"reads outside shift", "RR" + kReset + "R" + clk(true) + "R" + clk(false) + "R5R" + clk(true) + "R" +
                                            clk(false) + "R" + clk(true) + "R" + clk(true, false, true) + "R" +
                                            tms_path("0"),
                 kTwo});
    // Reads with TCK high: the bit the last clock shifted out.
    c.push_back({"reads with tck high", kReset + tms_path("100") + [] {
                     std::string s;
                     for (int i = 0; i < 40; ++i) s += std::string(1, i == 39 ? '2' : '0') + (i == 39 ? "6R" : "4R");
                     return s;
                 }() + tms_path("10"),
                 kTwo});
    // Scans of one bit, whose exit clock is also their only shifting clock.
    c.push_back({"one-bit scans", kReset + scan(false, 1, 1) + tms_path("10") + tms_path("0000") + scan(false, 1, 0) +
                                      tms_path("10") + scan(false, 1, 1) + tms_path("1100") + clk(true, true, true) +
                                      tms_path("10"),
                 kTwo});
    // Clocks in Run-Test/Idle, Pause-IR and Test-Logic-Reset, and white space.
    c.push_back({"holding clocks", kReset + tms_path(std::string(37, '0')) +
                                       scan(true, 10, 0x2, false) + tms_path("0000000000001") + tms_path("10") +
                                       " \n\r\t" + tms_path("1111111111") + scan(false, 32, 0),
                 kTwo});
    return c;
}

class Translation_ : public ::testing::TestWithParam<Batches> {};

TEST_P(Translation_, answers_and_devices_as_a_bit_banged_cable) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.stream.empty());
        const Outcome want = bit_bang(c.stream, c.layout);
        ASSERT_FALSE(want.log.empty());
        for (unsigned seed = 1; seed <= (GetParam() == Batches::random_chunks ? 3u : 1u); ++seed) {
            const Translated got = translate(c.stream, c.layout, GetParam(), seed);
            EXPECT_EQ(got.answers, want.answers);
            EXPECT_EQ(got.log, want.log);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Batches, Translation_,
                         ::testing::Values(Batches::every_byte, Batches::random_chunks, Batches::whole));

TEST(Translation, recorded_init_reads_every_idcode_bit_and_batches_the_clocks) {
    const std::string stream = testing_support::read_file(std::string(PELKO_STREAMS_DIR) + "/init_2dev.rbb");
    const Translated got = translate(stream, kTwo, Batches::whole);
    EXPECT_EQ(got.counts.reads, std::count(stream.begin(), stream.end(), 'R'));
    EXPECT_EQ(got.answers.size(), got.counts.reads);
    // OpenOCD's chain interrogation reads both IDCODEs, LSB first.
    const auto bits = [](std::uint32_t v) {
        std::string s;
        for (int i = 0; i < 32; ++i) s += ((v >> i) & 1) ? '1' : '0';
        return s;
    };
    EXPECT_EQ(got.answers.substr(0, 64), bits(0x16413041) + bits(0x0b73b049));
    // Far fewer operations than clocks: data runs and moves, not clock by clock.
    EXPECT_LT(got.counts.data_runs + got.counts.moves, got.counts.clocks / 4);
}

TEST(Translation, a_read_after_the_exit_clock_commits_to_pause_and_maps_the_next_steps) {
    LoggedBoard board(kTwo);
    BoardExecutor executor(board);
    Translation t(executor);
    StreamDecoder decoder;
    const std::string head = kReset + scan(false, 32, 0);
    for (unsigned char c : head) feed(t, decoder, c);
    t.execute();
    std::string answers;
    t.take_answers(answers);
    EXPECT_EQ(answers.size(), 32u);  // the last bit too, with the client in Exit1-DR
    EXPECT_EQ(t.client_state(), Tap::exit1_dr);
    EXPECT_EQ(t.controller_state(), Tap::pause_dr);
    EXPECT_EQ(t.counts().exit1_commits, 1u);
    // Update-DR, then Run-Test/Idle: the controller goes Pause, Exit2, Update.
    for (unsigned char c : tms_path("10")) feed(t, decoder, c);
    t.execute();
    EXPECT_EQ(t.client_state(), Tap::idle);
    EXPECT_EQ(t.controller_state(), Tap::idle);
    EXPECT_EQ(board.state, TapState::RunTestIdle);
    EXPECT_EQ(t.clocks_waiting(), 0u);
}

TEST(Translation, a_read_with_tck_low_in_shift_waits_for_its_clock) {
    LoggedBoard board("0x16413041/4");
    BoardExecutor executor(board);
    Translation t(executor);
    StreamDecoder decoder;
    for (unsigned char c : kReset + tms_path("100") + "1R") feed(t, decoder, c);
    t.execute();
    std::string answers;
    t.take_answers(answers);
    EXPECT_EQ(answers, "");
    EXPECT_EQ(t.reads_unanswered(), 1u);
    for (unsigned char c : std::string("5")) feed(t, decoder, c);
    t.execute();
    t.take_answers(answers);
    EXPECT_EQ(answers, "1");  // bit 0 of the IDCODE
}

TEST(Translation, finish_drops_an_unfinished_path_and_leaves_the_tap_in_reset) {
    LoggedBoard board(kTwo);
    BoardExecutor executor(board);
    Translation t(executor);
    StreamDecoder decoder;
    // Into Shift-DR, eight bits, then half a path away (Exit1, Update, Select-DR).
    for (unsigned char c : kReset + tms_path("100") + tms_path("00000000") + tms_path("111")) feed(t, decoder, c);
    t.finish();
    EXPECT_EQ(board.state, TapState::TestLogicReset);
    EXPECT_EQ(t.client_state(), Tap::reset);
    EXPECT_EQ(t.controller_state(), Tap::reset);
    EXPECT_EQ(t.clocks_waiting(), 0u);
}

TEST(StreamDecoder, every_byte_is_one_event) {
    struct Row {
        char byte;
        StreamEvent::Kind kind;
    };
    const Row rows[] = {
        {'0', StreamEvent::Kind::pins},    {'4', StreamEvent::Kind::clock}, {'B', StreamEvent::Kind::blink},
        {'b', StreamEvent::Kind::blink},   {'R', StreamEvent::Kind::read},  {'Q', StreamEvent::Kind::quit},
        {'r', StreamEvent::Kind::reset},   {'u', StreamEvent::Kind::reset}, {'\n', StreamEvent::Kind::ignored},
        {' ', StreamEvent::Kind::ignored}, {'O', StreamEvent::Kind::swd},   {'d', StreamEvent::Kind::swd},
        {'8', StreamEvent::Kind::malformed}, {'x', StreamEvent::Kind::malformed}, {'\0', StreamEvent::Kind::malformed},
        {'\xff', StreamEvent::Kind::malformed},
    };
    for (const Row& r : rows) {
        StreamDecoder d;
        EXPECT_EQ(d.feed(static_cast<unsigned char>(r.byte)).kind, r.kind) << "byte " << int(r.byte);
    }
}

TEST(StreamDecoder, only_a_rising_tck_clocks_and_a_read_knows_the_level) {
    StreamDecoder d;
    EXPECT_EQ(d.feed('7').kind, StreamEvent::Kind::clock);  // TCK up with TMS and TDI high
    EXPECT_EQ(d.feed('6').kind, StreamEvent::Kind::pins);   // TCK stays up: no clock
    EXPECT_TRUE(d.feed('R').tck_high);
    EXPECT_EQ(d.feed('2').kind, StreamEvent::Kind::pins);
    EXPECT_FALSE(d.feed('R').tck_high);
    const StreamEvent e = d.feed('5');
    EXPECT_EQ(e.kind, StreamEvent::Kind::clock);
    EXPECT_FALSE(e.tms);
    EXPECT_TRUE(e.tdi);
    const StreamEvent s = d.feed('s');
    EXPECT_FALSE(s.trst);
    EXPECT_TRUE(s.srst);
    const StreamEvent t = d.feed('t');
    EXPECT_TRUE(t.trst);
    EXPECT_FALSE(t.srst);
}

}  // namespace
