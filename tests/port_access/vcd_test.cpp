// The waveform decorator: pin levels with the port's inversions for a known
// register sequence, the decoded controller activity, nominal time, and the
// file's failures (refused names, a write that fails halfway).
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>

#include "scripted_port.h"
#include "vcd.h"
#include "vcd_reader.h"
#include "file_text.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ScriptedPort;
using testing_support::VcdReader;
using zeb_io::VcdBackend;

using testing_support::read_file;

class VcdTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("pelko_vcd_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        path = dir / "port.vcd";
    }
    void TearDown() override { fs::remove_all(dir); }

    VcdBackend& make(std::uint32_t access_ns = 1000, std::uint16_t base = 0x378, bool vectors = true) {
        auto inner = std::make_unique<ScriptedPort>();
        port = inner.get();
        vcd = std::make_unique<VcdBackend>(std::move(inner), path.string(), access_ns, vectors);
        for (std::uint16_t i = 0; i < 5; ++i) vcd->enable(static_cast<std::uint16_t>(base + i));
        return *vcd;
    }
    VcdReader finish() {
        vcd->close();
        return VcdReader(read_file(path));
    }

    fs::path dir, path;
    ScriptedPort* port = nullptr;
    std::unique_ptr<VcdBackend> vcd;
};

// One register access and the levels it leaves (scope.signal -> value).
struct Step {
    char kind;  // 'W' or 'R'
    std::uint16_t port;
    std::uint8_t value;  // written, or what the read answers
    std::map<std::string, std::string> expect;
};

TEST_F(VcdTest, PinLevelsAndDecodedWritesForAKnownByteSequence) {
    const std::vector<Step> steps = {
        // Command select: control 0x04. Bits 0, 1, 3 inverted at the pins, bit 2 not.
        {'W', 0x37A, 0x04,
         {{"lpt.nStrobe", "1"}, {"lpt.nAutoFd", "1"}, {"lpt.nInit", "1"}, {"lpt.nSelectIn", "1"},
          {"pelko.sel_command", "1"}, {"pelko.sel_data", "0"}, {"pelko.nibble_read", "0"}, {"pelko.strobe", "0"}}},
        {'W', 0x378, 0xA5,
         {{"lpt.D0", "1"}, {"lpt.D1", "0"}, {"lpt.D2", "1"}, {"lpt.D3", "0"}, {"lpt.D4", "0"}, {"lpt.D5", "1"},
          {"lpt.D6", "0"}, {"lpt.D7", "1"}, {"lpt.D", "10100101"}, {"pelko.command", "x"}}},
        // Strobe: nAutoFd low, the byte lands in the command register.
        {'W', 0x37A, 0x06, {{"lpt.nAutoFd", "0"}, {"pelko.strobe", "1"}, {"pelko.command", "10100101"}}},
        {'W', 0x37A, 0x04, {{"lpt.nAutoFd", "1"}, {"pelko.strobe", "0"}, {"pelko.command", "10100101"}}},
        // Status bit 7 reads the inverse of Busy; bits 6 to 3 are the lines as they are.
        {'R', 0x379, 0x78,
         {{"lpt.Busy", "1"}, {"lpt.nAck", "1"}, {"lpt.PError", "1"}, {"lpt.Select", "1"}, {"lpt.nFault", "1"}}},
        {'R', 0x379, 0x87,
         {{"lpt.Busy", "0"}, {"lpt.nAck", "0"}, {"lpt.PError", "0"}, {"lpt.Select", "0"}, {"lpt.nFault", "0"}}},
        {'R', 0x379, 0x50,
         {{"lpt.Busy", "1"}, {"lpt.nAck", "1"}, {"lpt.PError", "0"}, {"lpt.Select", "1"}, {"lpt.nFault", "0"}}},
        // Data select, then an EPP data write: nWrite and nDataStb low for the access.
        {'W', 0x37A, 0x05, {{"lpt.nStrobe", "0"}, {"pelko.sel_data", "1"}, {"pelko.sel_command", "0"}}},
        {'W', 0x37C, 0x3C,
         {{"lpt.D", "00111100"}, {"lpt.D2", "1"}, {"lpt.D0", "0"}, {"lpt.nStrobe", "0"}, {"lpt.nAutoFd", "0"},
          {"pelko.epp_write", "1"}, {"pelko.strobe", "1"}, {"pelko.data", "00111100"}}},
        // TAP-move select ends the EPP cycle: the lines follow the control register again.
        {'W', 0x37A, 0x01,
         {{"lpt.nAutoFd", "1"}, {"lpt.nStrobe", "0"}, {"lpt.nInit", "0"}, {"pelko.epp_write", "0"},
          {"pelko.strobe", "0"}, {"pelko.sel_tap_move", "1"}, {"pelko.sel_data", "0"}, {"lpt.D", "00111100"}}},
        {'W', 0x378, 0x7F, {{"lpt.D", "01111111"}, {"lpt.D7", "0"}}},
        {'W', 0x37A, 0x03, {{"pelko.tap_move", "01111111"}, {"pelko.data", "00111100"}, {"pelko.strobe", "1"}}},
        // A nibble read selects no write register.
        {'W', 0x37A, 0x0D,
         {{"lpt.nSelectIn", "0"}, {"lpt.nInit", "1"}, {"pelko.nibble_read", "1"}, {"pelko.sel_tap_move", "0"},
          {"pelko.sel_data", "0"}, {"pelko.strobe", "0"}}},
        // Another port's traffic takes its time and draws nothing.
        {'W', 0x27A, 0x0F, {{"lpt.nSelectIn", "0"}, {"pelko.nibble_read", "1"}}},
        // The output register: control 0x00, strobe 0x02.
        {'W', 0x37A, 0x00, {{"pelko.sel_output", "1"}, {"pelko.nibble_read", "0"}, {"lpt.nSelectIn", "1"}}},
        {'W', 0x378, 0x11, {{"lpt.D", "00010001"}}},
        {'W', 0x37A, 0x02, {{"pelko.output", "00010001"}, {"pelko.strobe", "1"}, {"lpt.nAutoFd", "0"}}},
    };

    VcdBackend& backend = make();
    for (const Step& s : steps) {
        if (s.kind == 'W') {
            backend.write(s.port, s.value);
        } else {
            port->queued.push_back(s.value);
            EXPECT_EQ(backend.read(s.port), s.value);
        }
    }
    const VcdReader vcd = finish();
    EXPECT_EQ(vcd.timescale, "1us");
    EXPECT_EQ(vcd.end_time, steps.size() * 1000) << "the dump ends where the last access ends";
    EXPECT_EQ(port->log.size(), steps.size()) << "every access passed through";
    for (std::size_t k = 0; k < steps.size(); ++k)
        for (const auto& [signal, level] : steps[k].expect)
            EXPECT_EQ(vcd.at(signal, k * 1000), level) << "step " << k << ", " << signal;
    // Status lines are unknown until a read samples them.
    EXPECT_EQ(vcd.at("lpt.Busy", 3000), "x");
}

TEST_F(VcdTest, TimeIsTheAccessCountTimesTheNominalAccessTime) {
    VcdBackend& backend = make(250);
    backend.write(0x378, 0x01);
    port->queued.push_back(0x80);
    backend.read(0x379);
    backend.write(0x378, 0x03);
    const VcdReader vcd = finish();
    EXPECT_EQ(vcd.end_time, 750u);
    const auto& d1 = vcd.signal("lpt.D1").changes;  // x, 0 at the first access, 1 at the third
    ASSERT_EQ(d1.size(), 3u);
    EXPECT_EQ(d1[2].time, 500u);
    EXPECT_EQ(d1[2].value, "1");
    EXPECT_EQ(vcd.at("lpt.Busy", 250), "0");
}

// The timescale is the access time where VCD can say so (a power of ten), so
// that a reader sampling at the timescale (libsigrok) takes one sample per
// access; otherwise the largest unit that divides it.
TEST_F(VcdTest, TheTimescaleIsTheLargestUnitThatDividesTheAccessTime) {
    const struct {
        std::uint32_t access_ns;
        const char* timescale;
        std::uint64_t ticks;
    } cases[] = {{1000, "1 us", 1},   {1, "1 ns", 1},     {100, "100 ns", 1}, {100000, "100 us", 1},
                 {500, "100 ns", 5},  {250, "10 ns", 25}, {333, "1 ns", 333}, {20000, "10 us", 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.access_ns);
        VcdBackend& backend = make(c.access_ns);
        EXPECT_EQ(backend.timescale(), c.timescale);
        EXPECT_EQ(backend.ticks_per_access(), c.ticks);
        backend.write(0x378, 0x01);
        backend.write(0x378, 0x00);
        const VcdReader vcd = finish();
        EXPECT_EQ(vcd.end_time, 2u * c.access_ns);
        EXPECT_EQ(vcd.at("lpt.D0", c.access_ns), "0");
        EXPECT_EQ(vcd.at("lpt.D0", c.access_ns - 1), "1");
    }
}

// Without vectors every signal is one bit wide: libsigrok (PulseView,
// sigrok-cli) stops reading a dump at its first multi-bit value.
TEST_F(VcdTest, TheDefaultDumpHasOnlySingleBitWires) {
    VcdBackend& backend = make(1000, 0x378, false);
    backend.write(0x37A, 0x04);
    backend.write(0x378, 0xA5);
    backend.write(0x37A, 0x06);
    const std::string text = (finish(), read_file(path));
    EXPECT_EQ(text.find("\nb"), std::string::npos) << "no vector value";
    const VcdReader vcd(text);
    for (const auto& s : vcd.signals) EXPECT_EQ(s.width, 1) << s.scope << "." << s.name;
    EXPECT_FALSE(vcd.has("lpt.D"));
    EXPECT_FALSE(vcd.has("pelko.command"));
    EXPECT_EQ(vcd.at("lpt.D7", 1000), "1");
    EXPECT_EQ(vcd.at("pelko.strobe", 2000), "1");
}

// A repeat keeps one START: start_over() begins the dump again at time 0,
// keep() ends it and nothing after is recorded.
TEST_F(VcdTest, StartOverBeginsAgainAndKeepEndsTheDump) {
    VcdBackend& backend = make();
    for (int k = 0; k < 100; ++k) backend.write(0x378, static_cast<std::uint8_t>(k));
    backend.flush();
    backend.start_over();
    backend.write(0x378, 0xFF);
    backend.write(0x378, 0x0F);
    backend.keep();
    EXPECT_TRUE(backend.kept());
    backend.start_over();  // a kept dump is not begun again
    backend.write(0x378, 0x00);
    EXPECT_NO_THROW(backend.flush());
    const VcdReader vcd = finish();
    EXPECT_EQ(vcd.end_time, 2000u) << "only the two accesses after start_over()";
    EXPECT_EQ(vcd.at("lpt.D", 0), "11111111");
    EXPECT_EQ(vcd.at("lpt.D", 1000), "00001111");
    EXPECT_EQ(port->log.size(), 103u) << "every access passed through";
}

TEST_F(VcdTest, TheDrawnPortIsTheOneEnabledLast) {
    VcdBackend& backend = make(1000, 0x278);
    backend.write(0x378, 0xFF);  // LPT 1: not drawn
    backend.write(0x278, 0x0F);
    for (std::uint16_t i = 0; i < 5; ++i) backend.enable(static_cast<std::uint16_t>(0x3BC + i));
    backend.write(0x3BC, 0xF0);
    const VcdReader vcd = finish();
    EXPECT_EQ(vcd.at("lpt.D", 0), "x");
    EXPECT_EQ(vcd.at("lpt.D", 1000), "00001111");
    EXPECT_EQ(vcd.at("lpt.D", 2000), "11110000");
    EXPECT_EQ(port->enabled.size(), 10u);
}

TEST_F(VcdTest, RefusesASymbolicLinkAndAFifoWithoutWaiting) {
    const fs::path target = dir / "elsewhere.txt";
    std::ofstream(target) << "keep me";
    fs::create_symlink(target, path);
    EXPECT_THROW(make(), zeb_io::PortError);
    EXPECT_EQ(read_file(target), "keep me");

    fs::remove(path);
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    try {
        make();
        ADD_FAILURE() << "a FIFO was accepted";
    } catch (const zeb_io::PortError& e) {
        EXPECT_NE(std::string(e.what()).find(file_rules::shown_path(path.string())), std::string::npos) << e.what();
    }
}

// A file-size limit for this process while it lives, with SIGXFSZ ignored so
// that a write past it fails instead of killing the suite.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = saved_;
        small.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &small);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }

private:
    struct rlimit saved_ {};
    void (*previous_)(int) = SIG_DFL;
};

// A file that cannot grow: the first failed write stops the recording; the
// accesses go on (the host's disk is not the unit's fault), and every flush
// reports the failure. The cut dump never takes the waveform's name: the
// older waveform stays as it was, and nothing is left beside it.
TEST_F(VcdTest, AFailedWriteIsReportedAtEveryFlushAndLeavesTheOlderWaveform) {
    std::ofstream(path) << "older waveform\n";
    std::optional<FileSizeLimit> limit(20000);

    VcdBackend& backend = make();
    EXPECT_NO_THROW(for (int k = 0; k < 200000; ++k) backend.write(0x378, static_cast<std::uint8_t>(k)))
        << "an access never fails for the waveform";
    EXPECT_EQ(port->log.size(), 200000u);
    std::string error;
    try {
        backend.flush();
    } catch (const zeb_io::OutputError& e) {
        error = e.what();
    }
    EXPECT_NE(error.find(file_rules::shown_path(path.string())), std::string::npos) << error;
    EXPECT_TRUE(error.find("File too large") != std::string::npos || error.find("only ") != std::string::npos)
        << error;
    EXPECT_THROW(backend.flush(), zeb_io::OutputError);

    limit.reset();
    EXPECT_NO_THROW(backend.close()) << "the failure was already told";
    EXPECT_EQ(read_file(path), "older waveform\n");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"port.vcd"}) << "the cut dump is removed";
}

// A dump in place is replaced only by a whole one: after start_over() the new
// dump goes beside it, and a write that fails then leaves the dump in place.
TEST_F(VcdTest, AfterStartOverTheDumpInPlaceStaysUntilTheNewOneIsWhole) {
    VcdBackend& backend = make();
    for (int k = 0; k < 100; ++k) backend.write(0x378, static_cast<std::uint8_t>(k));
    backend.flush();
    const std::string first = read_file(path);
    ASSERT_FALSE(first.empty());

    backend.start_over();
    for (int k = 0; k < 50; ++k) backend.write(0x378, static_cast<std::uint8_t>(k));
    EXPECT_EQ(read_file(path), first) << "not emptied in place";
    backend.flush();
    const std::string second = read_file(path);
    EXPECT_NE(second, first);
    EXPECT_NO_THROW(VcdReader{second});

    std::optional<FileSizeLimit> limit(20000);
    backend.start_over();
    for (int k = 0; k < 200000; ++k) backend.write(0x378, static_cast<std::uint8_t>(k));
    EXPECT_THROW(backend.flush(), zeb_io::OutputError);
    limit.reset();
    EXPECT_NO_THROW(backend.close());
    EXPECT_EQ(read_file(path), second);
}

}  // namespace
