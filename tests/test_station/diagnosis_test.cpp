// The failure analysis: hand-made run records that show each class and its
// edges, then whole STARTs on the simulator's faults, headless included.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>

#include "diagnosis.h"
#include "headless.h"
#include "options.h"
#include "start_outcome.h"
#include "station_fixture.h"

namespace station_test {
namespace {

using pelko_tstr_m::Diagnosis;
using pelko_tstr_m::diagnose;
using pelko_tstr_m::RunRecord;
using pelko_tstr_m::RunStage;
using ::testing::HasSubstr;

// What one pass sent and got back: received from sent, iteration (1 to 5),
// timed or not.
using Channel = std::function<void(const std::uint8_t* sent, std::uint8_t* received, int iteration, bool timed)>;

// Perfect wire: the 5000 bytes come back as sent. The iteration and the pass are ignored, so the
// fault channels below call it with placeholder arguments and then damage single bytes of the
// copy.
void loop_through(const std::uint8_t* sent, std::uint8_t* received, int, bool) {
    std::copy(sent, sent + 5000, received);
}

// A completed run of five iterations through `channel`, as the test fills it.
std::unique_ptr<RunRecord> run_through(const Channel& channel) {
    auto run = std::make_unique<RunRecord>();
    run->speed_item = 0;
    run->stage = RunStage::complete;
    run->iterations = 5;
    for (int i = 0; i < 5; ++i) {
        auto& it = run->iteration[i];
        // Marks the timed scan's report as done, so the record stands for a run in which each of
        // the five iterations got through its report.
        it.timed_reported = true;
        // Timed before untimed, the order in which an iteration scans. A diagnosis that names the
        // first failing pass depends on this order.
        for (bool timed : {true, false}) {
            auto& p = timed ? it.timed : it.untimed;
            p.scanned = true;
            // The timed pattern counts up and the untimed one is its complement: byte 300 is sent
            // as 2C timed (300 % 256 = 44) and as D3 untimed. So each bit of an index is sent once
            // as 0 and once as 1 in an iteration, and a stuck bit must show in one of the two
            // passes.
            for (std::size_t b = 0; b < pelko_tstr_m::kBufferBytes; ++b)
                p.sent[b] = static_cast<std::uint8_t>(timed ? b % 256 : 255 - b % 256);
            // The channel sees iterations from 1, as the diagnosis text counts them, while the
            // array index starts at 0.
            channel(p.sent.data(), p.received.data(), i + 1, timed);
            p.mismatches = 0;
            // The count is derived from the bytes after the channel has run, so a test can't set a
            // count that contradicts its data. Bytes from kComparedBytes on are filled and sent
            // through the channel but not counted.
            for (std::size_t b = 0; b < pelko_tstr_m::kComparedBytes; ++b) p.mismatches += p.sent[b] != p.received[b];
        }
    }
    return run;
}

// The stream of a pass, bit 0 of byte 0 first, `k` bits late (k > 0) or early;
// the bits that fall outside read 1.
Channel shifted_by(int k) {
    // k is captured by value because the returned channel outlives this call.
    return [k](const std::uint8_t* sent, std::uint8_t* received, int, bool) {
        for (int j = 0; j < 40000; ++j) {
            // Received bit j takes sent bit j - k. With k = 13, sent bit 0 lands in received bit
            // 13, which is bit 5 of byte 1, and bits 0 to 12 read 1. With k = -1, received bit 0
            // is sent bit 1, and the last bit, 39999, has no source.
            const int from = j - k;
            // The range test covers the whole conditional, so sent is indexed only for from
            // between 0 and 39999, that is bytes 0 to 4999.
            const bool b = from < 0 || from >= 40000 ? true : (sent[from / 8] >> (from % 8)) & 1;
            // Both branches write the bit, so the result doesn't depend on what the received
            // buffer held before.
            if (b) received[j / 8] |= 1u << (j % 8); else received[j / 8] &= ~(1u << (j % 8));
        }
    };
}

// Bits in mask take their value from level and the others pass unchanged. With mask 0x01 and level
// 0xFF a sent 2C returns as 2D; with mask 0xFF the whole byte becomes level. A level of 0xFF
// therefore means high for whichever bits the mask picks.
Channel forcing(std::uint8_t mask, std::uint8_t level) {
    return [=](const std::uint8_t* sent, std::uint8_t* received, int, bool) {
        for (int b = 0; b < 5000; ++b) received[b] = static_cast<std::uint8_t>((sent[b] & ~mask) | (level & mask));
    };
}

// Each line gets its own line end, so evidence may stand in either line of the diagnosis, but a
// fragment without a line end can't match across two of them.
std::string joined(const Diagnosis& d) {
    std::string all;
    for (const auto& line : d.lines) all += line + "\n";
    return all;
}

TEST(Diagnose, CleanRunsAndRunsWithoutScansGetNone) {
    EXPECT_FALSE(diagnose(*run_through(loop_through)));
    EXPECT_FALSE(diagnose(RunRecord{}));
    auto nothing = std::make_unique<RunRecord>();  // "Nothing found on port"
    nothing->stage = RunStage::start_up;
    nothing->stopped_by_report = true;
    // A stop by a report is not enough for a diagnosis: this code says that no device was found,
    // which leaves no data to analyse. The same kind of stop with the time-out code does get one,
    // as the TAP reset case further down shows.
    nothing->stop_code = zuzadize::kStatusNothingFound;
    EXPECT_FALSE(diagnose(*nothing));
    // Wrong bytes beyond the compared 4097 leave the run clean.
    EXPECT_FALSE(diagnose(*run_through([](const std::uint8_t* s, std::uint8_t* r, int, bool) {
        loop_through(s, r, 0, true);
        r[4500] ^= 0x10;
    })));
}

// One fault and its expected answer: kind must match exactly, while each evidence string need only
// occur somewhere in the joined lines.
struct ClassCase {
    const char* name;
    Channel channel;
    const char* kind;
    std::vector<const char*> evidence;
};

TEST(Diagnose, EachClassIsNamedWithItsEvidence) {
    const ClassCase cases[] = {
        {"all zero", forcing(0xFF, 0x00), "stuck-0", {"came back 0", "49990 bytes of 10 scans"}},
        {"all one", forcing(0xFF, 0xFF), "stuck-1", {"came back 1", "open"}},
        {"inverted",
         [](const std::uint8_t* s, std::uint8_t* r, int, bool) {
             for (int b = 0; b < 5000; ++b) r[b] = static_cast<std::uint8_t>(~s[b]);
         },
         "inverted", {"complement"}},
        {"1 bit late", shifted_by(1), "shifted", {"shifted 1 bit late", "clocks lost", "10 scans of 10"}},
        {"13 bits late", shifted_by(13), "shifted", {"shifted 13 bits late"}},
        {"64 bits late", shifted_by(64), "shifted", {"shifted 64 bits late"}},
        {"1 bit early", shifted_by(-1), "shifted", {"shifted 1 bit early", "clocks gained"}},
        {"7 bits early", shifted_by(-7), "shifted", {"shifted 7 bits early"}},
        {"data line 0 low", forcing(0x01, 0x00), "data-line", {"D0 (pin 2) stuck at 0", "Bit 0 reads 0"}},
        {"data line 5 high", forcing(0x20, 0xFF), "data-line", {"D5 (pin 7) stuck at 1"}},
        {"status line 3 high", forcing(0x11, 0xFF), "status-line", {"Bits 0 and 4 read 1", "status line 3 (nFault, pin 15)"}},
        {"status line 4 low", forcing(0x22, 0x00), "status-line", {"status line 4 (Select, pin 13) stuck at 0"}},
        {"status line 5 high", forcing(0x44, 0xFF), "status-line", {"status line 5 (PError, pin 12)"}},
        {"status line 6 low", forcing(0x88, 0x00), "status-line", {"status line 6 (nAck, pin 10)"}},
        {"bit 2 wrong in many bytes",
         [](const std::uint8_t* s, std::uint8_t* r, int, bool) {
             loop_through(s, r, 0, true);
             // Flips bit 2 in 100 of the 5000 bytes. A flip goes both ways: timed byte 0 (00)
             // turns the bit to 1, timed byte 100 (64) turns it to 0. No stuck level fits, so the
             // line must be called intermittent.
             for (int b = 0; b < 5000; b += 50) r[b] ^= 0x04;
         },
         "data-line", {"intermittent data line D2 (pin 4)"}},
        {"bits 1 and 5 wrong in many bytes",
         [](const std::uint8_t* s, std::uint8_t* r, int, bool) {
             loop_through(s, r, 0, true);
             // Bytes at multiples of 100 lose bit 5 and those halfway between, 50, 150 and so on,
             // lose bit 1. The two bits are never wrong in the same byte, yet together they must
             // still lead to one status line.
             for (int b = 0; b < 5000; b += 50) r[b] ^= b % 100 ? 0x02 : 0x20;
         },
         "status-line", {"intermittent status line 4"}},
        {"noise in many bits",
         [](const std::uint8_t* s, std::uint8_t* r, int, bool) {
             loop_through(s, r, 0, true);
             // The step 37 leaves 5 when divided by 8, so the flipped bit runs 0, 5, 2, 7, 4, 1,
             // 6, 3 and then repeats. All eight bits are hit about equally often, and no single
             // line can explain that.
             for (int b = 0; b < 5000; b += 37) r[b] ^= static_cast<std::uint8_t>(1u << (b % 8));
         },
         "unclassified", {"in bits 0,1,2,3,4,5,6,7", "first at byte 0 of the timed scan of iteration 1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto d = diagnose(*run_through(c.channel));
        // Stops the whole test when there is no diagnosis, since the checks below dereference it.
        // The trace above tells which case it was.
        ASSERT_TRUE(d);
        EXPECT_EQ(d->kind, c.kind);
        EXPECT_GE(d->lines.size(), 1u);
        EXPECT_LE(d->lines.size(), 2u);
        for (const char* e : c.evidence) EXPECT_THAT(joined(*d), HasSubstr(e));
    }
}

TEST(Diagnose, ScatteredBytesNameIndexPassAndIterationAndWhetherTheyRepeat) {
    const auto once = diagnose(*run_through([](const std::uint8_t* s, std::uint8_t* r, int it, bool timed) {
        loop_through(s, r, 0, true);
        // Two bytes fail in one scan, so the text must group them under one pass. Untimed byte 7
        // is sent as 255 - 7 = F8 and comes back as B8. Index 4096 is the last one compared and
        // guards the upper edge of the search.
        if (it == 2 && !timed) r[7] ^= 0x40, r[4096] ^= 0x02;
        // The third wrong byte has another index, another iteration and the other pass, so no
        // index repeats: 300 % 256 gives 2C, and the flip of bit 0 makes it 2D.
        if (it == 4 && timed) r[300] ^= 0x01;
    }));
    ASSERT_TRUE(once);
    EXPECT_EQ(once->kind, "scattered");
    EXPECT_THAT(once->lines[0], HasSubstr("3 bytes came back wrong"));
    EXPECT_THAT(once->lines[0], HasSubstr("iteration 2 untimed: byte 7 (sent F8, got B8), 4096"));
    EXPECT_THAT(once->lines[0], HasSubstr("iteration 4 timed: byte 300 (sent 2C, got 2D)"));
    EXPECT_THAT(once->lines[1], HasSubstr("No byte failed twice"));
    EXPECT_THAT(once->lines[1], HasSubstr("speed item 4 or higher"));

    auto repeating = run_through([](const std::uint8_t* s, std::uint8_t* r, int it, bool) {
        loop_through(s, r, 0, true);
        // Iterations 3, 4 and 5 fail in both passes, which makes six wrong bytes but a single
        // index. The count of bytes and the count of repeated indexes must therefore be kept
        // apart.
        if (it >= 3) r[1000] ^= 0x08;
    });
    // Set after run_through, which fills in speed item 0. The advice depends on it: from item 0
    // the text suggests item 4 or higher, from item 5 it suggests 6 or higher.
    repeating->speed_item = 5;
    const auto again = diagnose(*repeating);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->kind, "scattered");
    EXPECT_THAT(again->lines[0], HasSubstr("6 bytes came back wrong"));
    EXPECT_THAT(again->lines[1], HasSubstr("1 byte index failed in more than one scan"));
    EXPECT_THAT(again->lines[1], HasSubstr("try speed item 6 or higher"));
}

TEST(Diagnose, TimeOutNamesTheScanWhereItHappened) {
    struct Case {
        int iteration;
        bool timed;
        const char* where;
    };
    // The three places differ in what follows them. A timed scan is reported in its own iteration,
    // an untimed scan by the report of the next one, and the last untimed scan has no report after
    // it, so that run completes.
    for (const Case c : {Case{3, true, "the timed scan of iteration 3"}, Case{2, false, "the untimed scan of iteration 2"},
                         Case{5, false, "the untimed scan of iteration 5"}}) {
        SCOPED_TRACE(c.where);
        auto run = run_through(loop_through);
        // The code is sticky until the next report takes it: every pass up to
        // the stop shows it; the passes after the stop never ran.
        bool reached = false;
        for (int i = 0; i < 5; ++i) {
            for (bool timed : {true, false}) {
                auto& p = timed ? run->iteration[i].timed : run->iteration[i].untimed;
                // Once true it stays true, so the named pass and all later ones carry the code.
                // The expected answer is the first of them, not the pass at which the run stopped.
                reached = reached || (i + 1 == c.iteration && timed == c.timed);
                if (reached) p.status_after = zuzadize::kStatusTimeout;
            }
        }
        if (c.iteration < 5) {
            // A time-out in the timed scan of iteration 3 stops the run in iteration 3. One in the
            // untimed scan of iteration 2 is noticed after the timed scan of iteration 3, so the
            // stop is 3 there too, although the text must name iteration 2.
            const int stop = c.timed ? c.iteration : c.iteration + 1;
            run->iterations = stop;
            // The stop comes between the two scans of an iteration, so its timed scan has run and
            // its untimed scan has not.
            run->iteration[stop - 1].untimed.scanned = false;
            run->stopped_by_report = true;
            run->stop_code = zuzadize::kStatusTimeout;
        }
        const auto d = diagnose(*run);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->kind, "time-out");
        EXPECT_THAT(d->lines[0], HasSubstr("Time-out in " + std::string(c.where)));
        EXPECT_THAT(d->lines[1], HasSubstr("came back clean"));
    }

    // Before any scan: the report of the TAP reset stopped the run.
    RunRecord early;
    // With no scan on record, the place named in the text has to come from the stage.
    early.stage = RunStage::tap_reset;
    early.stopped_by_report = true;
    early.stop_code = zuzadize::kStatusTimeout;
    const auto d = diagnose(early);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->kind, "time-out");
    EXPECT_THAT(d->lines[0], HasSubstr("the TAP reset, before any scan"));
}

TEST(Diagnose, AllZeroThroughTheEppCycleSuspectsThePortsModeBeforeAShort) {
    // The same bytes, 0 everywhere; only the way they were written differs.
    auto epp = run_through(forcing(0xFF, 0x00));
    epp->epp_path = true;
    const auto d = diagnose(*epp);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->kind, "no-epp");
    const std::string text = joined(*d);
    EXPECT_THAT(
        text,
        HasSubstr("came back 0 (49990 bytes of 10 scans), and the scans used the port's EPP cycle "
                  "(speed item 0)"));
    const auto mode = text.find("not in EPP mode");
    const auto short_circuit = text.find("shorted to ground");
    // Both phrases must be present before their positions are compared. If the second were
    // missing, its position would be npos, the largest value, and the order check would pass
    // without proof.
    ASSERT_NE(mode, std::string::npos);
    ASSERT_NE(short_circuit, std::string::npos);
    EXPECT_LT(mode, short_circuit) << "the port's mode first";
    EXPECT_THAT(text, HasSubstr("BIOS"));
    EXPECT_THAT(text, HasSubstr("speed items 4 to 7"));

    // Through the EPP cycle but not all 0, or all 0 byte by byte: as before.
    auto high = run_through(forcing(0xFF, 0xFF));
    // The EPP path alone changes nothing. It matters only together with bytes that are all 0, so
    // all 1 and a single low bit keep the kinds they have without it.
    high->epp_path = true;
    EXPECT_EQ(diagnose(*high)->kind, "stuck-1");
    auto line = run_through(forcing(0x01, 0x00));
    line->epp_path = true;
    EXPECT_EQ(diagnose(*line)->kind, "data-line");
    EXPECT_EQ(diagnose(*run_through(forcing(0xFF, 0x00)))->kind, "stuck-0");
}

TEST(Diagnose, ATimeOutLeftByThePreviousStartIsThatStartsAndShownNow) {
    // The START stopped at its first report on the code that was pending
    // when it began: the previous START's last scan timed out after its last
    // report point.
    RunRecord shown;
    shown.stage = RunStage::start_up;
    shown.stopped_by_report = true;
    shown.stop_code = zuzadize::kStatusTimeout;
    // This field makes the difference: the stop code equals the code that was already pending, so
    // it belongs to the START before. Stage and stop code alone would read as a time-out in the
    // start-up.
    shown.pending_at_start = zuzadize::kStatusTimeout;
    const auto d = diagnose(shown);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->kind, "previous time-out");
    EXPECT_THAT(d->lines[0], HasSubstr("Time-out of the previous START's last scan, shown now"));
    EXPECT_THAT(joined(*d), ::testing::Not(HasSubstr("in the controller start-up")));
    EXPECT_TRUE(pelko_tstr_m::shows_previous_timeout(shown));

    // Nothing pending at the start: the code is this START's own.
    shown.pending_at_start = 0;
    EXPECT_EQ(diagnose(shown)->kind, "time-out");
    EXPECT_FALSE(pelko_tstr_m::shows_previous_timeout(shown));
    // A failed detection replaced the pending code: the run found nothing.
    shown.pending_at_start = zuzadize::kStatusTimeout;
    // The pending code is a time-out again but the run stopped on another code, so the pending one
    // was not what it showed. Both codes have to be the time-out for the previous START to be
    // named.
    shown.stop_code = zuzadize::kStatusNothingFound;
    EXPECT_FALSE(diagnose(shown));
    EXPECT_FALSE(pelko_tstr_m::shows_previous_timeout(shown));
}

TEST(Diagnose, IsDeterministic) {
    const auto run = run_through(shifted_by(3));
    const auto a = diagnose(*run);
    const auto b = diagnose(*run);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->kind, b->kind);
    EXPECT_EQ(a->lines, b->lines);
}

// --- The fault scenarios ----------------------------------------------------

TEST(FaultScenarios, ParseWithinTheirBoundsAndAreDocumented) {
    using sim::parse_scenario;
    EXPECT_EQ(parse_scenario("data-line:7:1").data_line, 7);
    EXPECT_EQ(parse_scenario("data-line:7:1").line_level, 1);
    EXPECT_EQ(parse_scenario("status-line:3:0").status_line, 3);
    EXPECT_EQ(parse_scenario("lost-clocks:64").lost_clocks, 64u);
    EXPECT_TRUE(parse_scenario("inverted").inverted);
    EXPECT_EQ(parse_scenario("scattered").scattered.size(), 5u);
    const auto many = parse_scenario("scattered:32").scattered;
    ASSERT_EQ(many.size(), 32u);
    for (const auto& w : many) {
        // Scans are numbered 1 to 10 across the run, two for each of the five iterations. The
        // index must lie in the compared range, or the scenario would inject a wrong byte that no
        // count shows.
        EXPECT_GE(w.scan, 1u);
        EXPECT_LE(w.scan, 10u);
        EXPECT_LT(w.index, pelko_tstr_m::kComparedBytes);
        EXPECT_LT(w.bit, 8u);
    }
    for (const char* bad : {"data-line:8:1", "data-line:1", "data-line:1:2", "status-line:2:0", "status-line:7:1",
                            "lost-clocks:0", "lost-clocks:65", "lost-clocks", "inverted:1", "scattered:0",
                            "scattered:33", "scattered:1:2", "data-line:-1:0", "lost-clocks:99999999999"})
        EXPECT_THROW(parse_scenario(bad), sim::ScenarioError) << bad;
    const std::string help = pelko_tstr::help_text();
    for (const char* word : {"data-line:K:0|1", "status-line:S:0|1", "lost-clocks:N", "inverted", "scattered[:N]",
                             "--probe", "--detect"})
        EXPECT_THAT(help, HasSubstr(word));
}

TEST(FaultScenarios, ProbeOptionsGoTogether) {
    using pelko_tstr::parse_command_line;
    EXPECT_TRUE(parse_command_line({"--probe"}).probe);
    EXPECT_TRUE(parse_command_line({"--probe", "--detect", "--simulate=empty"}).detect);
    // Detection needs the probe, the probe excludes a run, and neither option takes a value.
    for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
             {"--detect"}, {"--probe", "--run"}, {"--probe=1"}, {"--probe", "--detect=yes"}})
        EXPECT_THROW(parse_command_line(bad), pelko_tstr::UsageError) << bad[0];
}

// --- Whole STARTs on the simulator ---------------------------------------

class DiagnosedStart : public StationTest {};

TEST_F(DiagnosedStart, EverySimulatedFaultIsNamed) {
    struct Case {
        const char* scenario;
        const char* kind;  // nullptr: no diagnosis
        const char* evidence;
        // Cases that leave it out run at speed item 0, which goes through the EPP cycle. That is
        // why stuck:0 is expected as no-epp there and as stuck-0 only at item 4.
        int speed_item = 0;
    };
    const Case cases[] = {
        {"healthy", nullptr, ""},
        {"slow:20", nullptr, ""},
        // All 0 through the EPP cycle (speed items 0 to 3): the port's mode
        // comes first, whatever the cause; byte by byte it is a short.
        {"no-epp", "no-epp", "not in EPP mode"},
        {"no-epp", "no-epp", "not in EPP mode", 3},
        {"no-epp", nullptr, "", 4},
        {"no-epp", nullptr, "", 7},
        {"stuck:0", "no-epp", "shorted to ground"},
        {"stuck:0", "stuck-0", "came back 0", 4},
        {"stuck:1", "stuck-1", "came back 1"},
        {"inverted", "inverted", "complement"},
        {"lost-clocks:1", "shifted", "1 bit late in 10 scans of 10"},
        {"lost-clocks:9", "shifted", "9 bits late"},
        {"data-line:0:0", "data-line", "D0 (pin 2) stuck at 0"},
        {"data-line:3:1", "data-line", "D3 (pin 5) stuck at 1"},
        {"data-line:7:0", "data-line", "D7 (pin 9) stuck at 0"},
        {"status-line:3:0", "status-line", "status line 3 (nFault, pin 15) stuck at 0"},
        {"status-line:4:1", "status-line", "status line 4 (Select, pin 13) stuck at 1"},
        {"status-line:6:0", "status-line", "status line 6 (nAck, pin 10) stuck at 0"},
        {"scattered", "scattered", "5 bytes came back wrong"},
        {"scattered:1", "scattered", "1 byte came back wrong"},
        {"wrong-bytes:2:4096", "scattered", "iteration 2 timed: byte 4096 (sent 00, got 01)"},
        {"timeout-timed:3", "time-out", "the timed scan of iteration 3"},
        {"timeout-untimed:2", "time-out", "the untimed scan of iteration 2"},
        {"timeout-untimed:5", "time-out", "the untimed scan of iteration 5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.scenario) + ", speed item " + std::to_string(c.speed_item));
        // The framework calls SetUp once per test, so it is called again here to give each case a
        // fresh station. Otherwise a time-out left pending by one case would show up in the next.
        SetUp();
        use_scenario(c.scenario);
        window.speed = c.speed_item;
        ASSERT_TRUE(press_start());
        const auto d = diagnose(pelko_tstr_m::last_run);
        if (!c.kind) {
            // The message is evaluated only when the expectation fails, so an empty diagnosis is
            // not dereferenced here.
            EXPECT_FALSE(d) << d->kind;
            continue;
        }
        ASSERT_TRUE(d);
        EXPECT_EQ(d->kind, c.kind);
        EXPECT_THAT(joined(*d), HasSubstr(c.evidence));
    }
}

TEST_F(DiagnosedStart, TheNextStartShowsThePreviousStartsLastTimeOutAsThat) {
    use_scenario("timeout-untimed:5");
    ASSERT_TRUE(press_start());
    EXPECT_EQ(window.lines.back(), "Loopback test complete");
    EXPECT_EQ(diagnose(pelko_tstr_m::last_run)->kind, "time-out");

    // No SetUp between the STARTs: the test depends on the controller keeping the untaken code
    // from one START to the next.
    ASSERT_TRUE(press_start());
    EXPECT_EQ(window.lines, std::vector<std::string>({"Loopback test", "Pelko TIME OUT"}));
    const auto d = diagnose(pelko_tstr_m::last_run);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->kind, "previous time-out");
    EXPECT_THAT(joined(*d), HasSubstr("previous START's last scan, shown now"));
    // The verdict on the START must give the same kind as the diagnosis, so that the two don't
    // tell the user different things.
    EXPECT_EQ(pelko_tstr::judge_start(pelko_tstr_m::last_run, pelko_tstr_m::pass_count, true,
                                      zuzadize::state.controller_status)
                  .kind,
              "previous time-out");

    // The code taken, the START after is clean again.
    ASSERT_TRUE(press_start());
    EXPECT_FALSE(diagnose(pelko_tstr_m::last_run));
}

TEST_F(DiagnosedStart, HeadlessRunPrintsItAfterTheFindingsAndLeavesTheTranscriptAlone) {
    pelko_tstr::Options options;
    options.run = true;
    std::ostringstream out, err, clean_out, clean_err;
    use_scenario("data-line:2:1");
    EXPECT_EQ(pelko_tstr::run_headless(options, out, err), pelko_tstr::kExitFail);
    // The reference: the same steps on a healthy controller.
    SetUp();
    use_scenario("healthy");
    EXPECT_EQ(pelko_tstr::run_headless(options, clean_out, clean_err), pelko_tstr::kExitPass);

    EXPECT_THAT(clean_err.str(), ::testing::Not(HasSubstr("Diagnosis")));
    // Same transcript lines, whatever the data did.
    EXPECT_EQ(out.str(), clean_out.str());
    const std::string e = err.str();
    const auto findings = e.find("SMC modified");
    const auto diagnosis = e.find("Diagnosis: data-line\n  Bit 2 reads 1");
    // Both positions must be valid before they are compared, as a missing diagnosis would give
    // npos and pass as coming later.
    ASSERT_NE(findings, std::string::npos);
    ASSERT_NE(diagnosis, std::string::npos);
    EXPECT_LT(findings, diagnosis);
    EXPECT_THAT(e, HasSubstr("  Likely cause: data line D2 (pin 4) stuck at 1"));
}

}  // namespace
}  // namespace station_test
