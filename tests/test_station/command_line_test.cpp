// The command line: options, scenarios, the headless run and the program's
// exit statuses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include "error_outlet.h"
#include "headless.h"
#include "interrupt.h"
#include "options.h"
#include "scenarios.h"
#include "startup.h"
#include "station_fixture.h"
#include "temp_dir.h"
#include "file_text.h"

namespace station_test {
namespace {

namespace fs = std::filesystem;
using pelko_tstr::Options;
using pelko_tstr::parse_command_line;
using sim::parse_scenario;
using sim::Scenario;
using pelko_tstr::UsageError;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Optional;
using ::testing::StartsWith;

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

using testing_support::read_file;

// The usage error's message for `args`, or nothing when they are accepted.
std::optional<std::string> refusal(const std::vector<std::string>& args) {
    try {
        parse_command_line(args);
    } catch (const UsageError& e) {
        return std::string(e.what());
    }
    return std::nullopt;
}

// --- Options -------------------------------------------------------------------

TEST(OptionsTest, DefaultsAreTheWindowOnHardwareLpt1Speed0) {
    const Options o = parse_command_line({});
    EXPECT_FALSE(o.simulate);
    EXPECT_FALSE(o.run);
    EXPECT_EQ(o.lpt, 1);
    EXPECT_EQ(o.speed, 0);
    EXPECT_FALSE(o.log);
    EXPECT_TRUE(o.trace.empty());
    EXPECT_EQ(o.port_numbers, (std::array<std::uint16_t, 3>{1, 2, 3}));
}

TEST(OptionsTest, ValuesAreTakenSeparatelyOrAfterAnEqualsSign) {
    const Options a = parse_command_line({"--simulate=fennock", "--run", "--lpt", "3", "--speed=7", "--log",
                                          "--trace", "t.txt"});
    EXPECT_TRUE(a.simulate);
    EXPECT_EQ(a.scenario, "fennock");
    EXPECT_TRUE(a.run);
    EXPECT_EQ(a.lpt, 3);
    EXPECT_EQ(a.speed, 7);
    EXPECT_TRUE(a.log);
    EXPECT_EQ(a.trace, "t.txt");

    const Options b = parse_command_line({"--simulate", "--lpt=2", "--speed", "0", "--trace=x"});
    EXPECT_EQ(b.scenario, "healthy");
    EXPECT_EQ(b.lpt, 2);
    EXPECT_EQ(b.trace, "x");
}

#if defined(__linux__)
TEST(OptionsTest, LptMapMovesAnItemToAnotherBase) {
    const Options o = parse_command_line({"--lpt-map", "2=0xD010"});
    EXPECT_EQ(o.port_numbers, (std::array<std::uint16_t, 3>{1, 0xD010, 3}));
    EXPECT_TRUE(parse_command_line({"--backend", "sim"}).simulate);
}
#endif

#if defined(_WIN32)
// The driver opens any port: an add-in card's base address is an LPT item's
// port number as on Linux; only the ppdev devices and --backend are Linux's.
TEST(OptionsTest, WindowsLptMapMovesAnItemToACardsBase) {
    struct Case {
        std::vector<std::string> args;
        std::array<std::uint16_t, 3> port_numbers;
        const char* error;  // part of the usage error; nullptr: accepted
    };
    const Case cases[] = {
        {{"--lpt-map", "2=0xD010"}, {1, 0xD010, 3}, nullptr},
        {{"--lpt-map=1=53264", "--lpt-map", "3=0XFFFB"}, {0xD010, 2, 0xFFFB}, nullptr},
        {{"--lpt-map", "1=0x100", "--lpt-map", "1=0x3BC"}, {}, "--lpt-map 1= is given twice"},
        {{"--lpt-map", "2=/dev/parport1"}, {}, "is not a base address"},
        {{"--lpt-map", "1=0xFF"}, {}, "from 0x100 to 0xFFFB"},
        {{"--lpt-map", "1=0xFFFC"}, {}, "from 0x100 to 0xFFFB"},
        {{"--lpt-map", "4=0x378"}, {}, "N 1, 2 or 3"},
        {{"--lpt-map", "1"}, {}, "N 1, 2 or 3"},
        {{"--lpt-map"}, {}, "needs a value"},
        {{"--simulate", "--lpt-map", "1=0xD010"}, {}, "not to --simulate"},
        {{"--backend", "direct"}, {}, "not available on this platform"},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        SCOPED_TRACE(joined);
        if (!c.error) {
            EXPECT_EQ(parse_command_line(c.args).port_numbers, c.port_numbers);
            continue;
        }
        EXPECT_THAT(refusal(c.args), Optional(HasSubstr(c.error)));
    }
}
#endif

// The help names what ends a run on this platform: POSIX signals, or the
// Windows console's keys (Windows sends a program no SIGTERM or SIGHUP).
TEST(OptionsTest, HelpNamesTheInterruptionsThisPlatformHas) {
    const std::string help = pelko_tstr::help_text();
#if defined(_WIN32)
    for (const char* said : {"Ctrl+C or Ctrl+Break", "130 when Ctrl+C ended it, 149 when Ctrl+Break did"})
        EXPECT_THAT(help, HasSubstr(said));
    for (const char* unsaid : {"SIGINT", "SIGTERM", "SIGHUP", "128 + N"})
        EXPECT_THAT(help, ::testing::Not(HasSubstr(unsaid)));
    EXPECT_EQ(130, 128 + SIGINT);
    EXPECT_EQ(149, 128 + SIGBREAK);
#else
    for (const char* said : {"SIGINT, SIGTERM, SIGHUP", "128 + N"}) EXPECT_THAT(help, HasSubstr(said));
    EXPECT_THAT(help, ::testing::Not(HasSubstr("Ctrl+Break")));
#endif
}

TEST(OptionsTest, BadOptionsAndValuesAreUsageErrors) {
    const std::vector<std::vector<std::string>> bad = {
        {"--bogus"},
        {"-x"},
        {"stray"},
        {"--lpt", "0"},
        {"--lpt", "4"},
        {"--lpt", "one"},
        {"--lpt"},
        {"--speed", "8"},
        {"--speed=-1"},
        {"--speed", ""},
        {"--speed", "1.5"},
        {"--trace"},
        {"--trace="},
        {"--run=yes"},
        {"--log"},  // without --run
        {"--simulate=nonsense"},
        {"--simulate", "--backend", "ppdev"},
        {"--simulate", "--lpt-map", "1=0xD010"},
        {"--backend", "parallel"},
        {"--lpt-map", "4=0x378"},
        {"--sim-jtag-log", "j.txt"},  // without --simulate
        {"--simulate", "--sim-jtag-log="},
        {"--simulate", "--sim-jtag-log", "j.txt", "--trace", "j.txt"},
    };
    for (const auto& args : bad) {
        std::string joined;
        for (const auto& a : args) joined += a + " ";
        EXPECT_THROW(parse_command_line(args), UsageError) << joined;
    }
}

// --serve's address and the modes it cannot go with, each refused with why.
TEST(OptionsTest, ServeMisuseIsAUsageErrorThatSaysWhy) {
#if defined(_WIN32)
    // The Windows programs have no server: the option is refused as such.
    try {
        parse_command_line({"--serve", "127.0.0.1:3335"});
        ADD_FAILURE() << "--serve taken";
    } catch (const UsageError& e) {
        EXPECT_THAT(e.what(), HasSubstr("not available on this platform"));
    }
    GTEST_SKIP() << "POSIX only: the server's misuse";
#endif
    const std::vector<std::pair<std::vector<std::string>, std::string>> bad = {
        {{"--serve"}, "needs a value"},
        {{"--serve", ""}, "needs an address"},
        {{"--serve", "unix:"}, "socket's path"},
        {{"--serve", "localhost"}, "unix:PATH or HOST:PORT"},
        {{"--serve", ":3335"}, "HOST is missing"},
        {{"--serve", "127.0.0.1:"}, "PORT is a number"},
        {{"--serve", "127.0.0.1:65536"}, "PORT is a number"},
        {{"--serve", "::1:3335"}, "in brackets"},
        {{"--serve", "unix:/" + std::string(120, 'p')}, "at most 107 bytes"},
        {{"--serve", "unix:/a", "--serve", "unix:/b"}, "given twice"},
        {{"--serve", "unix:/a", "--chain"}, "cannot go together"},
        {{"--serve", "unix:/a", "--run"}, "cannot go together"},
        {{"--serve-remote"}, "belongs to --serve"},
        {{"--serve", "unix:/a", "--grab", "w.png"}, "belongs to the window"},
        {{"--serve", "unix:/a", "--bsdl", "x.bsd"}, "belongs to --chain"},
    };
    for (const auto& [args, why] : bad) {
        std::string joined;
        for (const auto& a : args) joined += a + " ";
        try {
            parse_command_line(args);
            ADD_FAILURE() << joined << "accepted";
        } catch (const UsageError& e) {
            EXPECT_THAT(e.what(), HasSubstr(why)) << joined;
        }
    }
    const pelko_tstr::Options six = parse_command_line({"--serve", "[::1]:0"});
    EXPECT_EQ(six.serve, "[::1]:0");
    EXPECT_FALSE(six.serve_remote);
}

TEST(OptionsTest, HelpDescribesEveryOptionAndScenario) {
    const std::string help = pelko_tstr::help_text();
    for (const char* word : {"--simulate[=SCENARIO]", "--run", "--lpt N", "--speed N", "--log", "--trace FILE",
                             "--help", "--version", "healthy", "empty", "fennock", "no-epp",
                             "slow", "timeout-timed:ITER", "timeout-untimed:ITER", "wrong-bytes:ITER:LIST", "Exit status",
                             "--chain", "--expect LIST", "--ignore-version", "chain:DEVICES", "Exit status of --chain"})
        EXPECT_THAT(help, HasSubstr(word));
    EXPECT_THAT(pelko_tstr::version_text(), StartsWith("pelko_tstr "));
}

// The help's option lines name exactly the options this build's parser takes:
// the Linux back-end options appear on Linux only, where they are accepted.
TEST(OptionsTest, HelpListsExactlyTheOptionsThisBuildAccepts) {
    // Every option the parser knows, each with arguments it accepts where the
    // option exists.
    const std::vector<std::pair<std::string, std::vector<std::string>>> known = {
        {"--simulate", {"--simulate"}},
        {"--run", {"--run"}},
        {"--lpt", {"--lpt", "2"}},
        {"--speed", {"--speed", "3"}},
        {"--log", {"--run", "--log"}},
        {"--trace", {"--trace", "t.txt"}},
        {"--backend", {"--backend", "direct"}},
        {"--lpt-map", {"--lpt-map", "2=0xD010"}},
        {"--help", {"--help"}},
        {"--version", {"--version"}},
        {"--probe", {"--probe"}},
        {"--chain", {"--chain"}},
        {"--expect", {"--chain", "--expect", "x"}},
        {"--ignore-version", {"--chain", "--expect", "x", "--ignore-version"}},
        {"--bsdl", {"--chain", "--bsdl", "parts"}},
        {"--sample", {"--sample", "1"}},
        {"--part", {"--chain", "--part", "2=PK_MCU12"}},
        {"--detect", {"--probe", "--detect"}},
        {"--in-documents", {"--in-documents", "--simulate"}},
        {"--documents-folder", {"--documents-folder"}},
        {"--sim-access-ns", {"--simulate", "--sim-access-ns", "1000"}},
        {"--sim-jtag-log", {"--simulate", "--sim-jtag-log", "j.txt"}},
        {"--repeat", {"--run", "--repeat", "3"}},
        {"--until-fail", {"--run", "--until-fail"}},
        {"--report", {"--report", "r.jsonl"}},
        {"--vcd", {"--vcd", "w.vcd"}},
        {"--vcd-access", {"--vcd", "w.vcd", "--vcd-access", "500"}},
        {"--vcd-vectors", {"--vcd", "w.vcd", "--vcd-vectors"}},
        {"--autostart", {"--autostart"}},
        {"--grab", {"--grab", "w.png"}},
        {"--summary", {"--summary", "a.jsonl"}},
        {"--summary-html", {"--summary", "a.jsonl", "--summary-html", "p.html"}},
        {"--unit", {"--run", "--unit", "SN-1"}},
        {"--ask-unit", {"--ask-unit"}},
        {"--station", {"--station", "bench 3"}},
        {"--operator", {"--operator", "kim"}},
        {"--step", {"--run", "--step", "audit"}},
        {"--steps", {"--summary", "a.jsonl", "--steps", "test,burn-in"}},
        {"--from", {"--summary", "a.jsonl", "--from", "2027-01-04"}},
        {"--to", {"--summary", "a.jsonl", "--to", "2027-01-04T18:30"}},
        {"--day-starts", {"--summary", "a.jsonl", "--day-starts", "06:00"}},
        {"--no-simulated", {"--summary", "a.jsonl", "--no-simulated"}},
        {"--svf", {"--svf", "a.svf"}},
        {"--xsvf", {"--xsvf", "a.xsvf"}},
        {"--svf-check", {"--svf", "a.svf", "--svf-check"}},
        {"--serve", {"--serve", "unix:/tmp/p.sock"}},
        {"--serve-remote", {"--serve", "0.0.0.0:3335", "--serve-remote"}},
        {"--database", {"--run", "--report", "r.jsonl", "--database", "host=db1"}},
        {"--upload", {"--upload", "a.jsonl", "--database", "host=db1"}},
    };
    std::set<std::string> accepted;
    for (const auto& [name, args] : known) {
        try {
            parse_command_line(args);
            accepted.insert(name);
        } catch (const UsageError& e) {
            EXPECT_THAT(e.what(), HasSubstr("not available on this platform")) << name;
        }
    }
    std::set<std::string> listed;
    for (const std::string& line : split_lines(pelko_tstr::help_text()))
        if (line.rfind("  --", 0) == 0) listed.insert(line.substr(2, line.find_first_of(" =[", 2) - 2));

    EXPECT_EQ(listed, accepted);
#if defined(__linux__)
    EXPECT_TRUE(accepted.count("--backend") && accepted.count("--lpt-map"));
#endif
}

TEST(OptionsTest, ChainTakesTheOptionsOfAHeadlessRunAndItsOwn) {
    const Options o = parse_command_line({"--chain", "--simulate=chain:bypass/4", "--lpt", "2", "--speed", "7",
                                          "--trace", "t.txt", "--report", "r.jsonl", "--vcd", "w.vcd",
                                          "--sim-access-ns", "10", "--expect=4ba00477 X,BYPASS", "--ignore-version"});
    EXPECT_TRUE(o.chain);
    EXPECT_TRUE(o.expect_given);
    EXPECT_TRUE(o.ignore_version);
    using E = pelko_tstr::ExpectedDevice;
    EXPECT_THAT(o.expect, ElementsAre(E{E::Kind::idcode, 0x4BA00477}, E{E::Kind::any, 0}, E{E::Kind::bypass, 0}));
    EXPECT_NO_THROW(parse_command_line({"--chain", "--trace", "PTEST.LOG"}));  // --chain writes no log

    std::string thirty_three;
    for (int i = 0; i < 33; ++i) thirty_three += "x,";

    const struct {
        std::vector<std::string> args;
        const char* reason;
    } refused[] = {
        {{"--chain", "--run"}, "--chain and --run cannot go together"},
        {{"--chain", "--probe"}, "--chain and --probe cannot go together"},
        {{"--expect", "x"}, "--expect belongs to --chain"},
        {{"--run", "--ignore-version"}, "--ignore-version belongs to --chain"},
        {{"--chain", "--ignore-version"}, "--ignore-version belongs to --expect"},
        {{"--chain", "--repeat", "2"}, "--repeat belongs to --run"},
        {{"--chain", "--log"}, "--log belongs to --run"},
        {{"--chain", "--autostart"}, "--autostart belongs to the window"},
        {{"--chain", "--grab", "w.png"}, "--grab belongs to the window"},
        {{"--chain", "--expect"}, "--expect needs a value"},
        {{"--chain", "--expect", ", ,"}, "at least one device"},
        {{"--chain", "--expect", "0x4BA00476"}, "bit 0 clear"},
        {{"--chain", "--expect", "0x4BA004770"}, "neither an IDCODE"},
        {{"--chain", "--expect", "any"}, "neither an IDCODE"},
        {{"--chain", "--expect", "PK-MCU"}, "nor a BSDL entity name"},
        {{"--bsdl", "parts.bsd"}, "--bsdl belongs to --chain"},
        {{"--chain", "--bsdl", ""}, "--bsdl needs a file or folder name"},
        {{"--sample", "0"}, "--sample"},
        {{"--sample", "33"}, "--sample"},
        {{"--sample", "1", "--run"}, "--chain and --run cannot go together"},
        {{"--part", "2=PK_MCU12"}, "--part belongs to --chain"},
        {{"--run", "--part", "2=PK_MCU12"}, "--part belongs to --chain"},
        {{"--chain", "--part", "PK_MCU12"}, "--part takes POS=ENTITY"},
        {{"--chain", "--part", "2="}, "--part takes POS=ENTITY"},
        {{"--chain", "--part", "2=PK-MCU"}, "--part takes POS=ENTITY"},
        {{"--chain", "--part", "0=PK_MCU12"}, "--part POS takes a number from 1 to 32"},
        {{"--chain", "--part", "33=PK_MCU12"}, "--part POS takes a number from 1 to 32"},
        {{"--chain", "--part", "2=PK_A", "--part=2=PK_B"}, "--part gives position 2 twice"},
        {{"--chain", "--expect", "@"}, "needs a file name"},
        {{"--chain", "--expect", "@/nonexistent/list"}, "cannot read '/nonexistent/list'"},
#ifndef _WIN32  // a device file; Windows has no /dev
        {{"--chain", "--expect", "@/dev/null"}, "'/dev/null' is not a regular file"},
#endif
        {{"--chain", "--expect", "@/"}, "'/' is not a regular file"},
        {{"--chain", "--expect", thirty_three}, "more than 32 devices"},
        {{"--chain", "--simulate=chain:0x4BA00476/4"}, "bit 0 set"},
        {{"--chain", "--simulate=chain:bypass/4,chain-open:2"}, "names device 2"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.args.back());
        EXPECT_THAT(refusal(c.args), Optional(HasSubstr(c.reason)));
    }
}

TEST(OptionsTest, AnSvfPlayIsAModeOfItsOwnAndItsFileAnInput) {
    const Options o = parse_command_line({"--xsvf", "a.xsvf", "--unit", "SN-1", "--report", "r.jsonl"});
    EXPECT_EQ(o.svf_file, "a.xsvf");
    EXPECT_TRUE(o.svf_xsvf);
    EXPECT_EQ(o.unit, "SN-1");
    EXPECT_TRUE(parse_command_line({"--svf", "a.svf", "--svf-check"}).svf_check);
    EXPECT_NO_THROW(parse_command_line({"--svf", "a.svf", "--trace", "PTEST.LOG"}));  // a play writes no log

    const struct {
        std::vector<std::string> args;
        const char* reason;
    } refused[] = {
        {{"--svf", "a.svf", "--run"}, "--svf and --run cannot go together"},
        {{"--xsvf", "a.xsvf", "--chain"}, "--xsvf and --chain cannot go together"},
        {{"--svf", "a.svf", "--probe"}, "--svf and --probe cannot go together"},
        {{"--summary", "r.jsonl", "--svf", "a.svf"}, "it takes no --run, --chain, --probe, --svf"},
        {{"--svf", "a.svf", "--xsvf", "b.xsvf"}, "give one of them"},
        {{"--svf", "a.svf", "--svf", "b.svf"}, "--svf is given twice"},
        {{"--svf", ""}, "--svf needs a file name"},
        {{"--svf-check"}, "--svf-check belongs to --svf or --xsvf"},
        {{"--svf", "a.svf", "--svf-check", "--trace", "t.txt"}, "touches no port"},
        {{"--svf", "a.svf", "--ask-unit"}, "--ask-unit belongs to the window"},
        {{"--svf", "a.svf", "--grab", "w.png"}, "--grab belongs to the window"},
        {{"--svf", "a.svf", "--bsdl", "x.bsd"}, "--bsdl belongs to --chain"},
        {{"--svf", "a.svf", "--trace", "a.svf"}, "is the file that --svf 'a.svf' reads"},
        {{"--xsvf", "a.xsvf", "--report", "./a.xsvf"}, "is the file that --xsvf 'a.xsvf' reads"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.args.back());
        EXPECT_THAT(refusal(c.args), Optional(HasSubstr(c.reason)));
    }
}

TEST(OptionsTest, BsdlFilesSampleAndEntityNamesGoWithTheChain) {
    using E = pelko_tstr::ExpectedDevice;
    const Options o = parse_command_line(
        {"--sample", "3", "--bsdl", "a.bsd", "--bsdl=parts", "--expect", "PK_MCU12,0x4BA00477,FACE_1,x"});
    EXPECT_TRUE(o.chain) << "--sample implies the survey";
    EXPECT_EQ(o.sample, 3);
    EXPECT_THAT(o.bsdl, ElementsAre("a.bsd", "parts"));
    EXPECT_THAT(o.expect, ElementsAre(E{E::Kind::entity, 0, "PK_MCU12"}, E{E::Kind::idcode, 0x4BA00477},
                                      E{E::Kind::entity, 0, "FACE_1"}, E{E::Kind::any, 0}));
    // --part picks a file per position, in the order given; --sample's chain takes it.
    const Options p = parse_command_line({"--sample", "1", "--part", "3=PK_MCU12_SO20", "--part=1=pk_cpld4"});
    EXPECT_THAT(p.part, ElementsAre(std::pair<int, std::string>{3, "PK_MCU12_SO20"},
                                    std::pair<int, std::string>{1, "pk_cpld4"}));
}

#if !defined(_WIN32)
TEST(OptionsTest, DatabaseGoesWithARecordFileAndNeverHoldsAPassword) {
    const Options up = parse_command_line({"--upload", "a.jsonl", "b.jsonl", "--database", "service=line"});
    EXPECT_TRUE(up.upload);
    EXPECT_THAT(up.upload_files, ElementsAre("a.jsonl", "b.jsonl"));
    EXPECT_EQ(up.database, "service=line");
    EXPECT_EQ(parse_command_line({"--chain", "--report", "r.jsonl", "--database", "host=db1"}).database, "host=db1");

    const struct {
        std::vector<std::string> args;
        const char* reason;
    } refused[] = {
        {{"--run", "--report", "r.jsonl", "--database", "host=db1 password=x"}, "--database holds a password"},
        {{"--run", "--report", "r.jsonl", "--database", "postgresql://u:x@db1/line"}, "--database holds a password"},
        {{"--run", "--database", "host=db1"}, "--database sends the records of a record file"},
        {{"--upload", "a.jsonl"}, "--upload sends to the line database that --database CONNINFO names"},
        {{"--upload", "--database", "host=db1"}, "--upload needs at least one record file"},
        {{"--upload", "a.jsonl", "--database", "host=db1", "--run"}, "--upload sends record files and tests nothing"},
        {{"--summary", "a.jsonl", "--database", "host=db1"}, "--database belongs to --run, the window, --chain and --upload"},
        {{"--run", "--report", "r.jsonl", "--database", "host=a", "--database", "host=b"}, "--database"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.args.back());
        EXPECT_THAT(refusal(c.args), Optional(HasSubstr(c.reason)));
        EXPECT_THAT(refusal(c.args), Optional(::testing::Not(HasSubstr("x@db1"))));
    }
}
#endif

TEST(OptionsTest, SummaryTakesFilesAndNothingThatTests) {
    const Options o = parse_command_line({"--summary", "a.jsonl", "b.jsonl", "--summary-html=day.html", "c.jsonl"});
    EXPECT_TRUE(o.summary);
    EXPECT_THAT(o.summary_files, ElementsAre("a.jsonl", "b.jsonl", "c.jsonl"));
    EXPECT_EQ(o.summary_html, "day.html");
    EXPECT_FALSE(o.summary_selection.any());

    // The selection: a bare date is a day, a date and time a moment; with
    // --summary, --station and --step choose records.
    const Options chosen = parse_command_line({"--summary", "a.jsonl", "--from", "2027-01-04", "--to",
                                               "2027-01-08T18:30", "--station", "ST2", "--step", "burn-in",
                                               "--day-starts", "06:15", "--no-simulated"});
    const pelko_summary::Selection& sel = chosen.summary_selection;
    long long day, local;
    ASSERT_TRUE(pelko_summary::parse_bound("2027-01-04", day, local));
    EXPECT_EQ(sel.from_day, day);
    EXPECT_EQ(sel.from, pelko_summary::kNoBound);
    ASSERT_TRUE(pelko_summary::parse_bound("2027-01-08 18:30:00", day, local));
    EXPECT_EQ(sel.to, local);
    EXPECT_EQ(sel.to_day, pelko_summary::kNoBound);
    EXPECT_THAT(sel.stations, ElementsAre("ST2"));
    EXPECT_THAT(sel.steps, ElementsAre("burn-in"));
    EXPECT_EQ(sel.day_starts, 6 * 60 + 15);
    EXPECT_TRUE(sel.no_simulated);
    // A bare date as --from and --to of the same day, whatever the day's start.
    EXPECT_NO_THROW(parse_command_line(
        {"--summary", "a.jsonl", "--from", "2027-01-04", "--to", "2027-01-04", "--day-starts", "23:59"}));

    const struct {
        std::vector<std::string> args;
        const char* reason;
    } refused[] = {
        {{"--summary"}, "--summary needs at least one report or history file"},
        {{"a.jsonl", "--summary"}, "unexpected argument 'a.jsonl'"},
        {{"--summary-html", "x.html"}, "--summary-html belongs to --summary"},
        {{"--summary", "a.jsonl", "--summary-html="}, "--summary-html needs a file name"},
        {{"--summary", "a.jsonl", "--run"}, "--summary reads records and tests nothing"},
        {{"--summary", "a.jsonl", "--simulate"}, "--summary reads records and tests nothing"},
        {{"--summary", "a.jsonl", "--report", "r.jsonl"}, "--summary reads records and tests nothing"},
        {{"--summary", "a.jsonl", "-x"}, "unknown option '-x'"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.args.back());
        EXPECT_THAT(refusal(c.args), Optional(HasSubstr(c.reason)));
    }
}

// An option that chooses one thing, given twice, is refused rather than
// silently letting the second win; lists (--bsdl, the summary's files,
// --lpt-map for different items) stay repeatable.
TEST(OptionsTest, ASingleValuedOptionGivenTwiceIsAUsageError) {
    const std::vector<std::vector<std::string>> twice = {
        {"--simulate", "--simulate=fennock"},
        {"--simulate=fennock", "--simulate=healthy"},
        {"--lpt", "1", "--lpt=2"},
        {"--speed", "1", "--speed", "1"},
        {"--trace", "a", "--trace", "b"},
        {"--simulate", "--sim-access-ns", "10", "--sim-access-ns", "20"},
        {"--run", "--repeat", "2", "--repeat", "3"},
        {"--report", "a", "--report=b"},
        {"--run", "--unit", "U1", "--unit", "U2"},
        {"--station", "A", "--station", "B"},
        {"--operator", "A", "--operator", "B"},
        {"--vcd", "a", "--vcd", "b"},
        {"--vcd", "a", "--vcd-access", "10", "--vcd-access", "100"},
        {"--chain", "--expect", "x", "--expect", "x"},
        {"--sample", "1", "--sample", "2"},
        {"--grab", "a.png", "--grab", "b.png"},
        {"--summary", "a.jsonl", "--summary-html", "a.html", "--summary-html", "b.html"},
#if defined(__linux__)
        {"--backend", "ppdev", "--backend", "ppdev"},
        {"--backend=direct", "--backend", "ppdev"},
        {"--lpt-map", "1=0xD010", "--lpt-map=1=/dev/parport1"},
#endif
    };
    for (const auto& args : twice) {
        std::string joined;
        for (const auto& a : args) joined += a + " ";
        SCOPED_TRACE(joined);
        const std::string last = *std::find_if(args.rbegin(), args.rend(), [](const std::string& a) {
            return a.rfind("--", 0) == 0;
        });
        const std::string option = last.substr(0, last.find('='));
        const std::string key = option == "--lpt-map" ? "--lpt-map 1=" : option;
        EXPECT_THAT(refusal(args), Optional(StartsWith(key + " is given twice; ")));
    }

    EXPECT_EQ(refusal({"--chain", "--bsdl", "a.bsd", "--bsdl", "b.bsd"}), std::nullopt);
    EXPECT_THAT(parse_command_line({"--summary", "a.jsonl", "--summary", "b.jsonl"}).summary_files,
                ElementsAre("a.jsonl", "b.jsonl"));
#if defined(__linux__) || defined(_WIN32)
    EXPECT_EQ(refusal({"--lpt-map", "1=0xD010", "--lpt-map", "2=0xD020"}), std::nullopt);
#endif
}

// Unit, station and operator go into every record as typed: each is checked
// where it enters, and the unit only where it means one START's unit.
TEST(OptionsTest, UnitStationAndOperatorAreCheckedIds) {
    const Options o = parse_command_line({"--run", "--repeat", "3", "--unit=PK-0042/7", "--station", "line 2 bench 3",
                                          "--operator", "j.doe"});
    EXPECT_EQ(o.unit, "PK-0042/7");
    EXPECT_EQ(o.station, "line 2 bench 3");
    EXPECT_EQ(o.operator_name, "j.doe");
    EXPECT_TRUE(parse_command_line({"--ask-unit", "--simulate"}).ask_unit);
    EXPECT_TRUE(parse_command_line({}).unit.empty());

    const std::string longest(64, 'Z');
    const struct {
        std::string value;
        const char* reason;  // nullptr: accepted
    } ids[] = {
        {"A", nullptr},
        {longest, nullptr},
        {"~!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}", nullptr},
        {"a b", nullptr},
        {"", "is empty"},
        {longest + "Z", "65 characters long; at most 64"},
        {"SN\t1", "not printable ASCII (0x09 at position 3)"},
        {"SN\x7F", "not printable ASCII (0x7F at position 3)"},
        {"caf\xC3\xA9", "not printable ASCII (0xC3 at position 4)"},
        {std::string("A\0B", 3), "not printable ASCII (0x00 at position 2)"},
        {"SN1\r", "not printable ASCII (0x0D at position 4)"},
        {" SN1", "begins or ends with a space"},
        {"SN1 ", "begins or ends with a space"},
        {" ", "begins or ends with a space"},
    };
    for (const char* option : {"--unit", "--station", "--operator"}) {
        for (const auto& c : ids) {
            SCOPED_TRACE(std::string(option) + " '" + c.value + "'");
            const std::vector<std::string> args = {"--run", option, c.value};
            if (!c.reason) {
                EXPECT_NO_THROW(parse_command_line(args));
                EXPECT_NO_THROW(parse_command_line({"--run", std::string(option) + "=" + c.value}));
                continue;
            }
            EXPECT_THAT(refusal(args), Optional(AllOf(StartsWith(option), HasSubstr(c.reason))));
        }
    }

    const struct {
        std::vector<std::string> args;
        const char* reason;
    } refused[] = {
        {{"--unit", "SN1"}, "--unit belongs to --run"},
        {{"--chain", "--unit", "SN1"}, "--unit belongs to --run"},
        {{"--run", "--unit"}, "--unit needs a value"},
        {{"--run", "--ask-unit"}, "--ask-unit belongs to the window"},
        {{"--chain", "--ask-unit"}, "--ask-unit belongs to the window"},
        {{"--probe", "--ask-unit"}, "--ask-unit belongs to the window"},
        {{"--ask-unit=yes"}, "--ask-unit takes no value"},
        {{"--probe", "--station", "b3"}, "--station belongs to the runs that write records"},
        {{"--probe", "--operator", "kim"}, "--operator belongs to the runs that write records"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.reason);
        EXPECT_THAT(refusal(c.args), Optional(HasSubstr(c.reason)));
    }
}

TEST(OptionsTest, AnExpectFileListsTheChainWithCommentsAndLineEnds) {
    const fs::path dir = testing_support::make_temp_dir("pelko_expect_");
    const fs::path list = dir / "fixture.chain";
    std::ofstream(list) << "# fixture 12: CPU first (nearest TDO)\n"
                           "0x4BA00477   # the CPU\n"
                           "bypass,x\r\n"
                           "\n06413041\n";
    const Options o = parse_command_line({"--chain", "--expect", "@" + list.string()});
    using E = pelko_tstr::ExpectedDevice;
    EXPECT_THAT(o.expect, ElementsAre(E{E::Kind::idcode, 0x4BA00477}, E{E::Kind::bypass, 0}, E{E::Kind::any, 0},
                                      E{E::Kind::idcode, 0x06413041}));
    fs::remove_all(dir);
}

// --- Scenarios ------------------------------------------------------------------

TEST(ScenarioTest, IterationsMapToTheRunsScanNumbers) {
    EXPECT_EQ(parse_scenario("timeout-timed:1").timeout_scan, 1u);
    EXPECT_EQ(parse_scenario("timeout-timed:3").timeout_scan, 5u);
    EXPECT_EQ(parse_scenario("timeout-untimed:2").timeout_scan, 4u);
    EXPECT_EQ(parse_scenario("timeout-untimed:5").timeout_scan, 10u);

    using W = Scenario::WrongByte;
    EXPECT_THAT(parse_scenario("wrong-bytes:2:7").wrong_bytes, ElementsAre(W{3, 7}));
    EXPECT_THAT(parse_scenario("wrong-bytes:2:7,9-11:untimed").wrong_bytes,
                ElementsAre(W{4, 7}, W{4, 9}, W{4, 10}, W{4, 11}));
    EXPECT_THAT(parse_scenario("wrong-bytes:5:0:both").wrong_bytes, ElementsAre(W{9, 0}, W{10, 0}));
    EXPECT_EQ(parse_scenario("wrong-bytes:1:0-4999").wrong_bytes.size(), 5000u);
}

TEST(ScenarioTest, DevicesPortsAndTiming) {
    EXPECT_EQ(parse_scenario("healthy").attached, Scenario::Attached::pelko);
    EXPECT_EQ(parse_scenario("healthy").lpt, 1);
    EXPECT_EQ(parse_scenario("healthy:3").lpt, 3);
    EXPECT_EQ(parse_scenario("empty").attached, Scenario::Attached::nothing);
    EXPECT_EQ(parse_scenario("fennock:2").attached, Scenario::Attached::fennock);
    EXPECT_EQ(parse_scenario("fennock:2").lpt, 2);
    EXPECT_FALSE(parse_scenario("no-epp").epp_port);
    EXPECT_GT(parse_scenario("slow").ready_reads, 0u);
    EXPECT_EQ(parse_scenario("slow:250").ready_reads, 250u);
    EXPECT_EQ(parse_scenario("stuck:1").stuck, Scenario::Stuck::high);
}

TEST(ScenarioTest, MalformedScenariosAreRejected) {
    for (const char* bad : {"", "healthy:0", "healthy:4", "healthy:1:2", "empty:1", "timeout-timed", "timeout-timed:0",
                            "timeout-timed:6", "timeout-untimed:x", "wrong-bytes:1", "wrong-bytes:1:", "wrong-bytes:0:5",
                            "wrong-bytes:1:5000", "wrong-bytes:1:9-3", "wrong-bytes:1:1,,2", "wrong-bytes:1:5:never",
                            "slow:0", "slow:1800", "stuck:2", "Healthy"}) {
        EXPECT_THROW(parse_scenario(bad), sim::ScenarioError) << bad;
    }
}

// --- Back-end and title --------------------------------------------------------------

TEST(StartupTest, SimulatedPortsAreMarkedInTheTitleAndHardwareIsNot) {
    EXPECT_EQ(pelko_tstr::simulation_note(parse_command_line({"--simulate"})), "healthy");
    EXPECT_EQ(pelko_tstr::simulation_note(parse_command_line({"--simulate=empty"})), "empty");
    EXPECT_EQ(pelko_tstr::simulation_note(parse_command_line({})), "");
    EXPECT_TRUE(pelko_tstr::make_backend(parse_command_line({"--simulate"}))->simulated());
}

// One rule for every output: a file that cannot be opened is a failure with
// its reason (exit status 1), not a usage error (2).
TEST(StartupTest, UnopenableOutputFilesFailWithTheirReason) {
    for (const char* option : {"--trace", "--report", "--vcd", "--sim-jtag-log"}) {
        SCOPED_TRACE(option);
        try {
            pelko_tstr::make_backend(parse_command_line({"--simulate", "--run", option, "/nonexistent/dir/f"}));
            ADD_FAILURE() << "opened";
        } catch (const pelko_tstr::OutputFileError& e) {
            EXPECT_THAT(e.what(), HasSubstr("cannot open /nonexistent/dir/f: No such file or directory"));
        }
    }
}

// --- Start-up errors where nobody reads standard error --------------------------------

// The window program without a console shows a start-up error in a box (the
// outlet's box stands in for it here; the Win32 window's suite shows the
// real one); with standard error, the text goes there as before. Either
// way the text is the same and the exit status is kept.
TEST(StartupErrorTest, WithoutStandardErrorTheTextGoesToTheBox) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        const char* text;  // the start of what is told
    };
    const Case cases[] = {
        {"a bad port", {"--lpt", "5", "--simulate"}, pelko_tstr::kExitUsage,
         "pelko_tstr: --lpt takes a number from 1 to 3, not '5'\nTry 'pelko_tstr --help' for more information."},
        {"a bad scenario", {"--simulate=bogus"}, pelko_tstr::kExitUsage, "pelko_tstr: "},
        {"a trace in no folder", {"--simulate", "--trace", "/nonexistent/dir/t.txt"}, pelko_tstr::kExitFail,
         "pelko_tstr: trace not written: cannot open /nonexistent/dir/t.txt"},
        {"a report in no folder", {"--simulate", "--report", "/nonexistent/dir/r.jsonl"}, pelko_tstr::kExitFail,
         "pelko_tstr: report not written: cannot open /nonexistent/dir/r.jsonl"},
    };
    // As main() meets them: a usage error, or an output file that cannot be opened.
    auto start = [](const std::vector<std::string>& args) {
        try {
            pelko_tstr::make_backend(parse_command_line(args), true);
        } catch (const UsageError& e) {
            return pelko_tstr::tell_usage_error(e);
        } catch (const pelko_tstr::OutputFileError& e) {
            return pelko_tstr::tell_startup_failure(e.what());
        }
        return pelko_tstr::kExitPass;
    };
    for (const bool console : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (console ? ", with standard error" : ", without"));
            std::vector<std::string> boxes;
            int probes = 0;
            const pelko_tstr::ErrorOutlet before = pelko_tstr::set_error_outlet(
                {[&] {
                     ++probes;
                     return console;
                 },
                 [&](const std::string& text) { boxes.push_back(text); }});
            ::testing::internal::CaptureStderr();
            const int status = start(c.args);
            const std::string err = ::testing::internal::GetCapturedStderr();
            pelko_tstr::set_error_outlet(before);

            EXPECT_EQ(status, c.status);
            EXPECT_EQ(probes, 1);
            if (console) {
                EXPECT_TRUE(boxes.empty());
                EXPECT_THAT(err, StartsWith(c.text));
                EXPECT_EQ(err.back(), '\n');
            } else {
                EXPECT_EQ(err, "");
                ASSERT_EQ(boxes.size(), 1u);
                EXPECT_THAT(boxes[0], StartsWith(c.text));
                EXPECT_NE(boxes[0].back(), '\n') << "the box's text has no empty last line";
            }
        }
    }
    // Without an outlet (the console programs): standard error, always.
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(pelko_tstr::tell_startup_failure("no luck"), pelko_tstr::kExitFail);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "pelko_tstr: no luck\n");
}

#if defined(_WIN32)
// Windows sends a program no signals: the console's Ctrl+C and Ctrl+Break
// reach it as SIGINT and SIGBREAK, and end a run with their own names and
// exit statuses.
TEST(InterruptTest, CtrlCAndCtrlBreakEndARunUnderTheirOwnNames) {
    struct Case {
        int signal_number;
        const char* said;
        int status;
    };
    for (const Case& c : {Case{SIGINT, "Run interrupted by Ctrl+C", 130}, Case{SIGBREAK, "Run interrupted by Ctrl+Break", 149}}) {
        SCOPED_TRACE(c.said);
        zeb_io::interrupt_signal.store(0);
        pelko_tstr::install_interrupt_handlers();
        std::raise(c.signal_number);
        EXPECT_EQ(zeb_io::interrupt_signal.load(), c.signal_number);
        EXPECT_EQ(pelko_tstr::interrupt_exit_status(), c.status);
        EXPECT_STREQ(zeb_io::Interrupted(c.signal_number).what(), c.said);
    }
    for (int s : {SIGINT, SIGBREAK, SIGTERM}) std::signal(s, SIG_DFL);
    zeb_io::interrupt_signal.store(0);
}
#endif

// --- Headless run -----------------------------------------------------------------

class HeadlessTest : public StationTest {
protected:
    int run(const std::vector<std::string>& args) {
        const Options o = parse_command_line(args);
        zeb_io::reset();
        zeb_io::select_backend(pelko_tstr::make_backend(o));
        pelko_tstr::start_modules(nullptr);
        const int status = pelko_tstr::run_headless(o, out, err);
        pelko_tstr::stop_modules();
        return status;
    }
    std::ostringstream out, err;
};

TEST_F(HeadlessTest, CleanRunPrintsExactlyTheTranscriptAndPasses) {
    EXPECT_EQ(run({"--simulate", "--run"}), 0);
    EXPECT_THAT(split_lines(out.str()),
                ::testing::ElementsAreArray(join({head_lines(), scan_lines(5, 7), {"Loopback test complete"}})));
    EXPECT_THAT(err.str(), HasSubstr("Pass: 5\nFail: 0\n"));
    EXPECT_THAT(err.str(), HasSubstr("[x] Pelko Detected"));
    EXPECT_THAT(err.str(), HasSubstr("[ ] EPP Bios"));
}

TEST_F(HeadlessTest, ExitStatusIsOneUnlessFiveCleanIterationsCompleted) {
    const std::vector<std::pair<std::vector<std::string>, int>> cases = {
        {{"--simulate=empty", "--run"}, 1},
        {{"--simulate=fennock", "--run"}, 1},
        {{"--simulate=timeout-timed:5", "--run"}, 1},
        {{"--simulate=wrong-bytes:5:4096", "--run"}, 1},
        {{"--simulate=wrong-bytes:5:4097", "--run"}, 0},
        {{"--simulate=timeout-untimed:5", "--run"}, 1},  // complete, but the controller timed out
        {{"--simulate=healthy:2", "--run", "--lpt", "2", "--speed", "5"}, 0},
        {{"--simulate=healthy:2", "--run"}, 1},
    };
    for (const auto& [args, status] : cases) {
        SCOPED_TRACE(args.front());
        zuzadize::reset();
        EXPECT_EQ(run(args), status);
    }
}

TEST_F(HeadlessTest, MessagesGoToStandardErrorAndNotIntoTheTranscript) {
    EXPECT_EQ(run({"--simulate=empty", "--run"}), 1);
    EXPECT_THAT(split_lines(out.str()),
                ::testing::ElementsAreArray(join({{"Loopback test", "Nothing found on port"}, advice_lines()})));
    EXPECT_THAT(err.str(), HasSubstr("Pelko_Tester: Nothing found on port\n"));
    EXPECT_THAT(err.str(), HasSubstr("Pass: --\nFail: --\n"));
}

TEST_F(HeadlessTest, UnreachablePortIsAMessageAndAFailedRun) {
    const Options o = parse_command_line({"--run"});
    zeb_io::reset();  // no back-end at all
    EXPECT_EQ(pelko_tstr::run_headless(o, out, err), 1);
    EXPECT_THAT(err.str(), HasSubstr("Pelko_Tester: port 0x378"));
    EXPECT_EQ(out.str(), "Loopback test\n");
}

#ifdef _WIN32
// On Windows without the ZEB_MOT driver (as under Wine), a run without a
// window tells the missing driver and what to do through start-up's message
// sink, which is standard error: no box, nothing that waits for a person.
TEST_F(HeadlessTest, WindowsWithoutTheDriverSaysWhatToDoAndFinishesAsAFailedRun) {
    const Options o = parse_command_line({"--run"});
    zeb_io::reset();
    zeb_io::select_backend(pelko_tstr::make_backend(o));
    std::vector<std::string> shown;
    pelko_tstr::start_modules([&shown](const std::string& text, const std::string&) { shown.push_back(text); });
    if (shown.empty()) {
        pelko_tstr::stop_modules();
        GTEST_SKIP() << "the ZEB_MOT driver is installed on this machine";
    }
    const int status = pelko_tstr::run_headless(o, out, err);
    pelko_tstr::stop_modules();

    ASSERT_EQ(shown.size(), 1u);
    EXPECT_THAT(shown[0], StartsWith("NT DRIVER NOT FOUND: ZEB_MOT.SYS\n"));
    EXPECT_THAT(shown[0], HasSubstr("Install the ZEB_MOT driver"));
    EXPECT_EQ(status, 1);
    EXPECT_THAT(err.str(), HasSubstr("Pelko_Tester: port 0x378: not opened"));
}
#endif

// --- The program itself ---------------------------------------------------------------

// Runs pelko_tstr in a fresh directory with `args`; answers the exit status.
struct ProgramRun {
    int status = -1;
    std::string out, err;
    fs::path dir;
};

ProgramRun run_program(const std::string& args, const std::string& env = "") {
    ProgramRun r;
    r.dir = testing_support::make_temp_dir("pelko_cli_");
    const std::string command = "cd '" + r.dir.string() + "' && " + env + " '" PELKO_TSTR_PATH "' " + args +
                                " >out.txt 2>err.txt";
    const int raw = std::system(command.c_str());
#ifdef _WIN32
    r.status = raw;
#else
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
#endif
    r.out = read_file(r.dir / "out.txt");
    r.err = read_file(r.dir / "err.txt");
    return r;
}

// The program is started through a POSIX shell here. On Windows the program
// itself is run, and compared with the Linux build's, by scripts/windows_check.sh.
class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
#ifdef _WIN32
        GTEST_SKIP() << "POSIX shell only; on Windows scripts/windows_check.sh runs the program";
#endif
    }
};

TEST_F(ProgramTest, ExitStatusesOfTheProgram) {
    const std::vector<std::pair<std::string, int>> cases = {
        {"--simulate --run", 0},        {"--simulate=empty --run", 1}, {"--bogus", 2},
        {"--simulate --run --speed 8", 2}, {"--help", 0},                {"--version", 0},
    };
    for (const auto& [args, status] : cases) {
        const ProgramRun r = run_program(args);
        EXPECT_EQ(r.status, status) << args << "\n" << r.err;
        if (status == 2) {
            EXPECT_THAT(r.err, HasSubstr("--help")) << args;
        }
        fs::remove_all(r.dir);
    }
}

TEST_F(ProgramTest, RunWithLogWritesTheResultsFileInTheCurrentDirectory) {
    const ProgramRun r = run_program("--simulate=empty --run --log");
    EXPECT_EQ(r.status, 1);
    const std::string log = read_file(r.dir / "PTEST.LOG");
    EXPECT_THAT(log, StartsWith("EPP NOT Checked\r\nPELKO NOT detected\r\nEPP Bios NOT detected\r\n\r\n"
                                "Loopback test\r\nNothing found on port\r\n"));
    EXPECT_THAT(r.err, HasSubstr("File PTEST.LOG has been created"));
    fs::remove_all(r.dir);
}

TEST_F(ProgramTest, TraceRecordsEveryRegisterAccess) {
    const ProgramRun r = run_program("--simulate --run --trace trace.txt");
    EXPECT_EQ(r.status, 0);
    const std::vector<std::string> trace = split_lines(read_file(r.dir / "trace.txt"));
    // Detection first: the pattern 0xBC on the data register of LPT 1.
    ASSERT_GE(trace.size(), 3u);
    EXPECT_EQ(trace[0], "W 0378 BC");
    EXPECT_EQ(trace[1], "W 037A 00");
    EXPECT_THAT(trace[2], StartsWith("R 0379 "));
    for (const std::string& line : trace) {
        ASSERT_EQ(line.size(), 9u) << line;
        ASSERT_TRUE(line[0] == 'W' || line[0] == 'R') << line;
    }
    fs::remove_all(r.dir);
}

TEST_F(ProgramTest, WithoutADisplayTheProgramSaysSoAndRunsHeadless) {
    const ProgramRun r = run_program("--simulate", "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, StartsWith("Loopback test\n"));
    EXPECT_THAT(r.err, HasSubstr("without the window"));
    fs::remove_all(r.dir);
}

#ifdef PELKO_TSTR_HAS_WINDOW
TEST_F(ProgramTest, WindowProgramStartsRunsStartWithTraceAndEndsCleanly) {
    const ProgramRun r =
        run_program("--simulate --autostart --grab window.png --trace trace.txt", "QT_QPA_PLATFORM=offscreen");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_GT(fs::file_size(r.dir / "window.png"), 0u);
    const std::vector<std::string> trace = split_lines(read_file(r.dir / "trace.txt"));
    ASSERT_FALSE(trace.empty());
    EXPECT_EQ(trace.front(), "W 0378 BC");
    fs::remove_all(r.dir);
}
#endif

}  // namespace
}  // namespace station_test
