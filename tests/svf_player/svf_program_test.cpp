// pelko_tstr --svf / --xsvf as the technician runs it: SVF files of our own
// (written here, line by line) and XSVF files from a small writer, played on
// simulated boards through the built program; then the vendor files beside
// the project (../shared/svf-samples, read from there, skipped when absent).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "program_run.h"
#include "svf.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using testing_support::read_file;

const std::string kRam = BSDL_FILES "/pk_ram16.bsd";
const fs::path kSamples = SVF_SAMPLES;

struct Dir : testing_support::ScratchDir {
    Dir() : ScratchDir("pelko_svf_") {}
};

void write(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

testing_support::ProgramRun run(const fs::path& dir, const std::string& args) {
    return testing_support::run_program_in(dir, "'" PELKO_TSTR_PATH "'", args);
}

std::string board(const std::string& devices) { return "'--simulate=chain:" + devices + "'"; }

// The line of the statement marked "! stops here" (0: none).
int marked_line(const std::string& text) {
    int line = 1;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text.compare(at, 13, "! stops here") == 0) return line;
        if (text[at] == '\n') ++line;
    }
    return 0;
}

// The number in "N register accesses" of a text, or -1.
long long accesses_in(const std::string& text) {
    std::smatch m;
    return std::regex_search(text, m, std::regex(R"((\d+) register accesses)")) ? std::stoll(m[1]) : -1;
}

// `digits` hex digits of a pattern that is the same for one seed.
std::string pattern(std::size_t digits, unsigned seed) {
    std::mt19937 random(seed);
    std::string hex;
    for (std::size_t i = 0; i < digits; ++i) hex += "0123456789ABCDEF"[random() % 16];
    return hex;
}

// The same pattern with one bit of the value flipped (bit 0: the last digit's
// lowest).
std::string flip_bit(std::string hex, std::size_t bit) {
    char& c = hex[hex.size() - 1 - bit / 4];
    const int v = std::stoi(std::string(1, c), nullptr, 16) ^ (1 << (bit % 4));
    c = "0123456789ABCDEF"[v];
    return hex;
}

const std::string kChain3 = "0x06413041/5,0x4BA00477/4,bypass/6";
const std::string kIdcode = "SDR 32 TDI (00000000) TDO (4BA00477) MASK (0FFFFFFF);\n";
const std::string kStore = pattern(25000, 7);  // pk_ram16's 100,000-bit STORE

struct PlayCase {
    const char* name;
    std::string devices;
    std::string text;
    int status;
    const char* says;  // in standard output or error, "" for nothing more
};

std::vector<PlayCase> play_cases() {
    std::vector<PlayCase> cases = {
        {"idcodes_of_three_devices", kChain3,
         "! each device's IDCODE through headers and trailers\n"
         "TIR 10 TDI (3FF);\nTDR 2 TDI (0);\n"
         "SIR 5 TDI (02);\nSDR 32 TDI (0) TDO (06413041);\n"
         "HIR 5 TDI (1F);\nTIR 6 TDI (3F);\nHDR 1 TDI (0) TDO (0);\nTDR 1 TDI (0);\n"
         "SIR 4 TDI (2);\n" + kIdcode +
         "HIR 9 TDI (1FF);\nTIR 0;\nHDR 2 TDI (0);\nTDR 0;\n"
         "SIR 6 TDI (3F);\nSDR 1 TDI (1) TDO (0);\n"
         "HIR 0;\nHDR 0;\nSDR 65 TDI (0) TDO (00000000000000000) MASK (1FFFFFFFFFFFFFFFF);\n",  // all BYPASS
         0, ""},
        {"runtest_forms", "0x4BA00477/4",
         "SIR 4 TDI (F);\n"
         "RUNTEST 100 TCK;\n"
         "RUNTEST IDLE 10 TCK ENDSTATE DRPAUSE;\n"
         "RUNTEST DRPAUSE 20 TCK;\n"
         "RUNTEST 1E-3 SEC;\n"
         "RUNTEST 10 TCK 2E-3 SEC;\n"
         "RUNTEST IRPAUSE 5 TCK 1E-3 SEC MAXIMUM 1 SEC ENDSTATE IDLE;\n"
         "RUNTEST IDLE 3 TCK 1E-3 SEC MAXIMUM 2 SEC;\n"
         "SDR 1 TDI (0) TDO (0);\n"  // still BYPASS: nothing reset the IR
         "RUNTEST RESET 3 TCK ENDSTATE IDLE;\n" +
             kIdcode,  // the reset chose IDCODE again
         0, "note: RUNTEST MAXIMUM cannot be guaranteed"},
        {"state_paths", "0x4BA00477/4",
         "STATE RESET;\nSTATE IDLE;\nSTATE DRPAUSE;\nSTATE IRPAUSE;\n"
         "STATE IREXIT2 IRUPDATE DRSELECT DRCAPTURE DREXIT1 DRPAUSE;\n"
         "STATE DREXIT2 DRUPDATE IDLE;\n"
         "SIR 4 TDI (F);\n"
         "STATE DRSELECT DRCAPTURE DREXIT1 DRPAUSE;\n"
         "SDR 1 TDI (0) TDO (0);\n"
         "STATE DRSELECT IRSELECT RESET;\n" +
             kIdcode,
         0, ""},
        {"frequency_and_trst", "0x4BA00477/4",
         "FREQUENCY 1E6 HZ;\nTRST ABSENT;\nTRST OFF;\nSIR 4 TDI (F);\nTRST ON;\nTRST OFF;\n" + kIdcode, 0,
         "note: the file asks for at most 1000000 Hz; speed item 0 is used"},
        {"carried_over_tdi_mask_smask", "@" + kRam,
         "SIR 6 TDI (20);\n"
         "SDR 16 TDI (A5C3);\n"
         "SDR 16 TDO (A5C3);\n"  // TDI carried over: A5C3 again
         "SDR 16 TDI (00FF) TDO (A500) MASK (FF00);\n"
         "SDR 16 TDO (00F0);\n"  // MASK carried over: only the high byte is compared
         "SDR 16 TDI (1234) SMASK (00FF);\n"
         "SDR 16 TDI (0) TDO (1234) MASK (FFFF);\n",
         0, ""},
        {"ram_registers_in_a_chain", "0x4BA00477/4,@" + kRam + ",bypass/5",
         "HIR 4 TDI (F);\nTIR 5 TDI (1F);\nHDR 1 TDI (0);\nTDR 1 TDI (0);\n"
         "SIR 6 TDI (20);\nSDR 16 TDI (BEEF);\nSDR 16 TDI (0000) TDO (BEEF);\n"
         "SIR 6 TDI (21);\nSDR 100000 TDI (" + kStore + ");\n"
         "SDR 100000 TDI (0) TDO (" + kStore + ");\n",
         0, ""},
        // An FPGA bitstream's size: one SDR of 3,000,000 bits written and read back.
        {"ram_register_of_three_million_bits", "@" + kRam,
         "SIR 6 TDI (22);\nSDR 3000000 TDI (" + pattern(750000, 11) + ");\n"
         "SDR 3000000 TDI (0) TDO (" + pattern(750000, 11) + ");\n",
         0, ""},
        {"mismatch_in_32_bits", "0x4BA00477/4",
         "SIR 4 TDI (2);\nSDR 32 TDI (0) TDO (4BA00476) MASK (0FFFFFFF); ! stops here\nRUNTEST 10 TCK;\n", 1,
         "m.svf:2: SDR 32: read 0x4BA00477, expected 0x4BA00476 under mask 0x0FFFFFFF: bit 0 differs\n"},
        {"mismatch_in_the_header", kChain3,
         "HIR 5 TDI (1F);\nTIR 6 TDI (3F);\nHDR 1 TDI (0) TDO (1);\nTDR 1 TDI (0);\nSIR 4 TDI (2);\n" +
             kIdcode.substr(0, kIdcode.size() - 1) + " ! stops here\n",
         1, "SDR 32 with header and trailer, 34 bits: read 0x"},
        {"mismatch_in_100000_bits", "@" + kRam,
         "SIR 6 TDI (21);\nSDR 100000 TDI (" + kStore + ");\n"
         "SDR 100000 TDI (0) TDO (" + flip_bit(kStore, 77777) + "); ! stops here\n",
         1, "SDR 100000: bits 77648 to 77903 read 0x"},
        {"tdo_stuck_at_0", "0x4BA00477/4,tdo-stuck:0", "SIR 4 TDI (2);\n" + kIdcode.substr(0, kIdcode.size() - 1) +
                                                           " ! stops here\n",
         1, "Every bit read was 0 (TDO stuck at 0). Likely cause: TDO shorted to ground"},
        {"tdo_stuck_at_1", "0x4BA00477/4,tdo-stuck:1", "SIR 4 TDI (2);\n" + kIdcode.substr(0, kIdcode.size() - 1) +
                                                           " ! stops here\n",
         1, "Every bit read was 1 (TDO stuck at 1, or the chain open)"},
        {"chain_open", "@" + kRam + ",chain-open",
         "SDR 32 TDI (0) TDO (361160A7);\n"  // the IDCODE comes from the device, not through TDI
         "SIR 6 TDI (20);\nSDR 16 TDI (BEEF);\nSDR 16 TDI (0) TDO (BEEF); ! stops here\n",
         1, "m.svf:4: SDR 16: read 0x"},
        {"chain_flaky", "0x4BA00477/4,0x06413041/5,chain-flaky",
         "SDR 64 TDI (0) TDO (064130414BA00477);\nSDR 64 TDI (0) TDO (064130414BA00477); ! stops here\n", 1,
         "SDR 64: read 0x"},
    };
    // Each scan captures, from whichever state it starts: the IDCODE comes
    // back, not the ones shifted in before. (Ending a DR scan in Pause-IR
    // updates the IR with its capture on the way out, so a SIR comes first.)
    const std::string read_idcode = "SDR 32 TDI (FFFFFFFF) TDO (4BA00477) MASK (0FFFFFFF);\n";
    for (const char* end : {"IDLE", "DRPAUSE", "IRPAUSE"})
        cases.push_back({"ends_in_each_pause_and_idle", "0x4BA00477/4",
                         std::string("ENDIR ") + end + ";\nENDDR " + end + ";\nSIR 4 TDI (2);\n" + read_idcode +
                             (std::string(end) == "IRPAUSE" ? "SIR 4 TDI (2);\n" : "") + read_idcode +
                             "RUNTEST 7 TCK;\nSIR 4 TDI (2);\n" + read_idcode,
                         0, ""});
    // Ending in Test-Logic-Reset chooses IDCODE again after every SIR.
    cases.push_back({"ends_in_reset", "0x4BA00477/4", "ENDIR RESET;\nENDDR RESET;\nSIR 4 TDI (F);\n" + kIdcode + kIdcode,
                     0, ""});
    return cases;
}

TEST(SvfPlay, OurFilesPlayOnSimulatedBoardsAndStopAtTheirLine) {
    for (const PlayCase& c : play_cases()) {
        SCOPED_TRACE(c.name);
        Dir dir;
        write(dir.path / "m.svf", c.text);
        const auto r = run(dir.path, board(c.devices) + " --svf m.svf");
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_THAT(r.out + r.err, HasSubstr(c.says));
        const int line = marked_line(c.text);
        if (c.status == 0) {
            EXPECT_THAT(r.out, HasSubstr("\nPlayed m.svf: ")) << r.out;
            EXPECT_EQ(r.err, "");
        } else if (line) {
            EXPECT_THAT(r.err, HasSubstr("pelko_tstr: m.svf:" + std::to_string(line) + ": ")) << r.err;
            EXPECT_THAT(r.out, HasSubstr("\nStopped m.svf: "));
        }
        // Every shown vector has at most 64 hex digits.
        EXPECT_FALSE(std::regex_search(r.err, std::regex("0x[0-9A-F]{65}")));
        // The cost model's count, before the play, is what the play costs.
        if (c.status == 0 && r.status == 0) {
            const auto check = run(dir.path, board(c.devices) + " --svf m.svf --svf-check");
            EXPECT_EQ(check.status, 0) << check.err;
            EXPECT_EQ(accesses_in(check.out), accesses_in(r.out)) << check.out << r.out;
        }
    }
}

TEST(SvfPlay, TheHandshakePathCostsWhatTheCostModelSays) {
    Dir dir;
    write(dir.path / "m.svf", play_cases()[5].text);  // the RAM registers in a chain
    const std::string args = board(play_cases()[5].devices) + " --speed 5 --svf m.svf";
    const auto r = run(dir.path, args);
    const auto check = run(dir.path, args + " --svf-check");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(check.out, HasSubstr("(handshake path)"));
    EXPECT_EQ(accesses_in(check.out), accesses_in(r.out)) << check.out << r.out;
}

TEST(SvfPlay, WhatTheControllerCannotPlayIsRefusedBeforeAnyAccess) {
    const struct {
        const char* construct;
        const char* reason;
    } refused[] = {
        {"PIO (HLUD);", "PIO"},
        {"PIOMAP (IN A);", "PIOMAP"},
        {"RUNTEST 10 SCK;", "SCK"},
        {"TRST Z;", "Z"},
        {"SDR 8 TDI (1FF);", ""},
        {"SDR 16 TDO (0000);", "TDI"},
        {"SDR 8 TDI (G0);", ""},
        {"STATE DRSELECT DRCAPTURE DREXIT1 DRUPDATE DRSELECT DRCAPTURE DREXIT1 DRUPDATE IDLE;",
         "cannot be clocked by the controller"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.construct);
        Dir dir;
        write(dir.path / "r.svf", "SIR 4 TDI (2);\nSDR 8 TDI (FF);\n" + std::string(c.construct) + "\n" + kIdcode);
        const auto r = run(dir.path, board("0x4BA00477/4") + " --svf r.svf --trace t.txt");
        EXPECT_EQ(r.status, 2);
        EXPECT_THAT(r.err, MatchesRegex("pelko_tstr: r\\.svf:3: .*\n"));
        EXPECT_THAT(r.err, HasSubstr(c.reason));
        EXPECT_EQ(read_file(dir.path / "t.txt"), "") << "no register access";
        EXPECT_EQ(run(dir.path, "--svf r.svf --svf-check").status, 2);
    }
}

TEST(SvfPlay, TheReportNamesTheFileByItsDigestAndTheFailingLine) {
    Dir dir;
    write(dir.path / "m.svf", "SIR 4 TDI (2);\n" + kIdcode + "SDR 32 TDI (0) TDO (4BA00476) MASK (0FFFFFFF);\n");
    const auto r = run(dir.path, board("0x4BA00477/4") +
                                     " --svf m.svf --report r.jsonl --unit SN-7 --station bench --operator kim");
    EXPECT_EQ(r.status, 1);
    const auto j = nlohmann::json::parse(read_file(dir.path / "r.jsonl"));
    // The digest by another program's hand.
    const auto sum = testing_support::run_program_in(dir.path, "sha256sum", "m.svf");
    EXPECT_EQ(j["sha256"], sum.out.substr(0, 64));
    EXPECT_EQ(j["file"], "m.svf");
    EXPECT_EQ(j["unit"], "SN-7");
    EXPECT_EQ(j["station"], "bench");
    EXPECT_EQ(j["operator"], "kim");
    EXPECT_EQ(j["statements"], 3);
    EXPECT_EQ(j["statements_played"], 2);
    EXPECT_EQ(j["bits"], 68);
    EXPECT_EQ(j["checks"], 2);
    EXPECT_EQ(j["checks_passed"], 1);
    EXPECT_EQ(j["failed_at"], "m.svf:3");
    EXPECT_EQ(j["passed"], false);
    EXPECT_EQ(j["accesses"].get<long long>(), accesses_in(r.out));
}

TEST(SvfPlay, ASignalEndsTheWaitWithTheTapInReset) {
    Dir dir;
    write(dir.path / "w.svf", "SIR 4 TDI (F);\nRUNTEST 30 SEC;\n");
    const pid_t pid = testing_support::start_program(
        dir.path, PELKO_TSTR_PATH, {"--simulate=chain:0x4BA00477/4", "--svf", "w.svf", "--sim-jtag-log", "j.txt"});
    ASSERT_TRUE(testing_support::wait_for([&] { return read_file(dir.path / "out.txt").find("TAP RESET passed") != std::string::npos; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    kill(pid, SIGINT);
    EXPECT_EQ(testing_support::wait_status(pid), 130);
    EXPECT_THAT(read_file(dir.path / "out.txt"), HasSubstr("\nStopped w.svf: 1 of 2 statements"));
    std::istringstream log(read_file(dir.path / "j.txt"));
    std::string line, last;
    while (std::getline(log, line))
        if (!line.empty()) last = line;
    EXPECT_THAT(last, ::testing::StartsWith("reset ")) << read_file(dir.path / "j.txt");
}

// --- XSVF ---------------------------------------------------------------

// A writer of XSVF commands: numbers and vectors most significant byte
// first, as the format has them.
struct Xsvf {
    std::string bytes;
    std::uint32_t sdr_bits = 0;
    void u8(int v) { bytes += static_cast<char>(v); }
    void u32(std::uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) u8(static_cast<int>((v >> s) & 0xFF));
    }
    void vec(const std::string& hex, std::uint32_t bits) {
        const std::size_t n = (bits + 7) / 8;
        std::string digits = std::string(2 * n > hex.size() ? 2 * n - hex.size() : 0, '0') + hex;
        for (std::size_t i = 0; i < n; ++i) u8(std::stoi(digits.substr(2 * i, 2), nullptr, 16));
    }
    Xsvf& repeat(int n) { u8(0x07); u8(n); return *this; }
    Xsvf& sir(int bits, const std::string& tdi) { u8(0x02); u8(bits); vec(tdi, bits); return *this; }
    Xsvf& size(std::uint32_t bits) { u8(0x08); u32(bits); sdr_bits = bits; return *this; }
    Xsvf& mask(const std::string& m) { u8(0x01); vec(m, sdr_bits); return *this; }
    Xsvf& sdr(const std::string& tdi) { u8(0x03); vec(tdi, sdr_bits); return *this; }
    Xsvf& sdrtdo(const std::string& tdi, const std::string& tdo) { u8(0x09); vec(tdi, sdr_bits); vec(tdo, sdr_bits); return *this; }
    Xsvf& piece(int command, const std::string& tdi) { u8(command); vec(tdi, sdr_bits); return *this; }
    Xsvf& piece_tdo(int command, const std::string& tdi, const std::string& tdo) {
        u8(command); vec(tdi, sdr_bits); vec(tdo, sdr_bits); return *this;
    }
    Xsvf& complete() { u8(0x00); return *this; }
    Xsvf& state(int s) { u8(0x12); u8(s); return *this; }
    Xsvf& runtest(std::uint32_t us) { u8(0x04); u32(us); return *this; }
    Xsvf& enddr(int s) { u8(0x14); u8(s); return *this; }
};

TEST(XsvfPlay, OurFilesPlayOnSimulatedBoards) {
    const std::string id = "4BA00477", all = "FFFFFFFF";
    // STORE in four pieces of 25,000 bits: the last piece is shifted first.
    std::vector<std::string> quarters;
    for (int q = 3; q >= 0; --q) quarters.push_back(kStore.substr(static_cast<std::size_t>(q) * 6250, 6250));
    Xsvf store;
    store.repeat(0).sir(6, "21").size(25000);
    store.piece(0x0C, quarters[0]).piece(0x0D, quarters[1]).piece(0x0D, quarters[2]).piece(0x0E, quarters[3]);
    store.mask(std::string(6250, 'F'));
    store.piece_tdo(0x0F, "0", quarters[0]).piece_tdo(0x10, "0", quarters[1]);
    store.piece_tdo(0x10, "0", quarters[2]).piece_tdo(0x11, "0", quarters[3]).complete();

    const struct {
        const char* name;
        std::string devices;
        std::string bytes;
        int status;
    } cases[] = {
        {"idcode", "0x4BA00477/4", Xsvf().repeat(0).sir(4, "2").size(32).mask("0FFFFFFF").sdrtdo("0", id).complete().bytes, 0},
        {"idcode_mismatch", "0x4BA00477/4",
         Xsvf().repeat(0).sir(4, "2").size(32).mask("0FFFFFFF").sdrtdo("0", "4BA00476").complete().bytes, 1},
        // The second scan starts in Pause-DR and still captures the IDCODE.
        {"states_waits_and_ends", "0x4BA00477/4",
         Xsvf().repeat(0).state(0).state(1).runtest(1000).sir(4, "2").size(32).mask("0FFFFFFF").sdrtdo(all, id)
             .runtest(0).enddr(1).sdrtdo(all, id).enddr(0).sdrtdo(all, id).complete().bytes, 0},
        {"ram16", "@" + kRam,
         Xsvf().repeat(0).sir(6, "20").size(16).sdr("BEEF").mask("FFFF").sdrtdo("0", "BEEF").complete().bytes, 0},
        {"store_in_pieces", "@" + kRam, store.bytes, 0},
        // Device 1 drops out of every other scan: one retry gets the chain whole.
        {"retries_on_a_flaky_chain", "0x4BA00477/4,0x06413041/5,chain-flaky",
         Xsvf().repeat(3).size(64).mask(all + all).sdrtdo("0", "06413041" + id).sdrtdo("0", "06413041" + id).complete().bytes, 0},
        {"no_retries_on_a_flaky_chain", "0x4BA00477/4,0x06413041/5,chain-flaky",
         Xsvf().repeat(0).size(64).mask(all + all).sdrtdo("0", "06413041" + id).sdrtdo("0", "06413041" + id).complete().bytes, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Dir dir;
        write(dir.path / "x.xsvf", c.bytes);
        const auto r = run(dir.path, board(c.devices) + " --xsvf x.xsvf");
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        if (c.status == 1) {
            EXPECT_THAT(r.err, MatchesRegex("pelko_tstr: x\\.xsvf: byte [0-9]+: SDR .*\n")) << r.err;
        }
        const auto check = run(dir.path, "--xsvf x.xsvf --svf-check");
        EXPECT_EQ(check.status, 0) << check.err;
        if (c.status == 0 && std::string(c.name).find("retries") == std::string::npos) {
            EXPECT_EQ(accesses_in(check.out), accesses_in(r.out));
        }
    }
}

// --- The vendor files ------------------------------------------------------

// A BSDL text for one device: IR length, the IDCODE opcode and value, the
// usual IR capture.
std::string bsdl_for(int ir_length, const svf::Bits& opcode, std::uint32_t idcode) {
    std::string op, id;
    for (int k = ir_length - 1; k >= 0; --k) op += opcode.get(static_cast<std::uint64_t>(k)) ? '1' : '0';
    for (int k = 31; k >= 0; --k) id += (idcode >> k) & 1 ? '1' : '0';
    return "entity PK_SAMPLE is\n  port (TCK, TMS, TDI: in bit; TDO: out bit);\n  use STD_1149_1_2001.all;\n"
           "  attribute COMPONENT_CONFORMANCE of PK_SAMPLE : entity is \"STD_1149_1_2001\";\n"
           "  attribute INSTRUCTION_LENGTH of PK_SAMPLE : entity is " + std::to_string(ir_length) + ";\n"
           "  attribute INSTRUCTION_OPCODE of PK_SAMPLE : entity is \"IDCODE (" + op + "), BYPASS (" +
           std::string(static_cast<std::size_t>(ir_length), '1') + ")\";\n"
           "  attribute INSTRUCTION_CAPTURE of PK_SAMPLE : entity is \"" +
           std::string(static_cast<std::size_t>(ir_length - 2), 'X') + "01\";\n"
           "  attribute IDCODE_REGISTER of PK_SAMPLE : entity is \"" + id + "\";\n"
           "  attribute REGISTER_ACCESS of PK_SAMPLE : entity is \"BYPASS (BYPASS), DEVICE_ID (IDCODE)\";\n"
           "end PK_SAMPLE;\n";
}

// The vendor files, one case each (they play side by side).
std::vector<fs::path> vendor_files() {
    std::vector<fs::path> files;
    std::error_code absent;
    for (const auto& entry : fs::directory_iterator(kSamples, absent))
        if (entry.path().extension() == ".svf" || entry.path().extension() == ".xsvf") files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

TEST(SvfPlay, TheVendorFilesAreThere) {
    if (!fs::is_directory(kSamples)) GTEST_SKIP() << "no vendor files at " << kSamples;
    EXPECT_GE(vendor_files().size(), 20u);
}

class VendorFile : public ::testing::TestWithParam<fs::path> {};

TEST_P(VendorFile, IsCheckedAndPlaysPastItsIdcodeCheck) {
    // Devices the file's scans cannot tell apart: the IR length of the
    // bypassed devices nearest TDO, by file.
    const std::map<std::string, int> bypassed_ir = {{"s3blink-x.xsvf", 8}};
    const fs::path& path = GetParam();
    const std::string name = path.filename().string();
    const bool xsvf = path.extension() == ".xsvf";
    const std::string option = std::string(xsvf ? "--xsvf '" : "--svf '") + path.string() + "'";
    const auto check = run(kSamples, option + " --svf-check");
    EXPECT_EQ(check.status, 0) << check.err;
    EXPECT_EQ(check.err, "");

    // The board: from the first scan that checks TDO and the IR scan before it.
    const svf::Program p = svf::read_file(path.string());
    const svf::Scan* ir = nullptr;
    const svf::Scan* first_check = nullptr;
    std::uint64_t where = 0;
    for (const svf::Statement& s : p.statements) {
        const auto* scan = std::get_if<svf::Scan>(&s.what);
        if (!scan) continue;
        if (scan->reg == svf::Register::ir) ir = scan;
        if (scan->reg == svf::Register::dr && scan->tdo) {
            first_check = scan;
            where = s.where;
            break;
        }
    }
    Dir dir;
    std::string devices = "bypass/8";
    if (first_check && ir) {
        const int before = bypassed_ir.count(name) ? bypassed_ir.at(name) : 0;
        const std::uint64_t skip = first_check->tdi.length - 32;  // bypassed devices nearest TDO
        std::uint32_t idcode = 0;
        for (int k = 0; k < 32; ++k) idcode |= static_cast<std::uint32_t>(first_check->tdo->get(skip + k)) << k;
        svf::Bits opcode = svf::Bits::zeros(ir->tdi.length - before);
        for (std::uint64_t k = 0; k < opcode.length; ++k) opcode.set(k, ir->tdi.get(before + k));
        write(dir.path / "part.bsd", bsdl_for(static_cast<int>(opcode.length), opcode, idcode));
        devices = (before ? "bypass/" + std::to_string(before) + "," : std::string()) + "@part.bsd";
    }
    const auto r = run(dir.path, board(devices) + " " + option);
    if (r.status == 0) {
        EXPECT_THAT(r.out, HasSubstr("\nPlayed ")) << r.out;
    } else {
        // A later check needs what the simulator does not model: the play
        // stops there, after the IDCODE check.
        ASSERT_EQ(r.status, 1) << r.out << r.err;
        std::smatch m;
        const std::string pattern = xsvf ? ": byte ([0-9]+): " : "\\.svf:([0-9]+): ";
        ASSERT_TRUE(std::regex_search(r.err, m, std::regex(pattern))) << r.err;
        EXPECT_GT(std::stoull(m[1]), where) << r.err;
        EXPECT_TRUE(first_check) << "a file without checks cannot fail one";
    }
    RecordProperty("outcome", r.status ? r.err.substr(0, r.err.find('\n')) : r.out.substr(r.out.rfind("Played")));
}

std::string case_name(const ::testing::TestParamInfo<fs::path>& info) {
    std::string text = info.param.filename().string();
    for (char& c : text)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return text;
}

INSTANTIATE_TEST_SUITE_P(Samples, VendorFile, ::testing::ValuesIn(vendor_files()), case_name);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(VendorFile);

}  // namespace
