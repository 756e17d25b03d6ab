// --probe on made-up Linux machines (the fake kernel and a fake /proc and
// /dev), and end to end on the simulated scenarios with --detect.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <sstream>
#include <linux/parport.h>

#include "fake_kernel.h"
#include "options.h"
#include "probe.h"
#include "station_fixture.h"
#include "win/win_fakes.h"

namespace station_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using pelko_tstr::ProbedItem;

// Fixture that surveys a made-up Linux machine: the strings in machine point at files under tmp,
// and machine.sys points at the fake kernel. A test adds ports or changes files, then calls
// probe(). The members are public because the case lambdas reach them through a LinuxProbe&, which
// protected access would refuse even inside a derived test class.
class LinuxProbe : public ::testing::Test {
public:
    fake::TempDir tmp;
    fake::Kernel kernel;
    pelko_tstr::LinuxMachine machine;

    // Only the dev directory is created. The parport directory, ioports and lockdown stay absent
    // until a test writes them, so the starting point is a machine without the parport modules.
    void SetUp() override {
        machine.proc_root = (tmp.path() / "parport").string();
        machine.ioports = (tmp.path() / "ioports").string();
        machine.dev_dir = (tmp.path() / "dev").string();
        machine.lockdown = (tmp.path() / "lockdown").string();
        machine.sys = &kernel;
        std::filesystem::create_directories(tmp.path() / "dev");
        // By default direct port access is refused, as for an ordinary user; a case that wants
        // privilege sets this to 0.
        kernel.ioperm_errno = EPERM;
    }

    // A port the kernel lists, with its /dev node, modes and IRQ.
    fake::Device& add_port(int number, unsigned base, const std::vector<std::string>& drivers = {},
                           const std::string& modes = "PCSPP,TRISTATE,EPP,ECP") {
        // The port is described twice: as files under proc_root, and as a fake device that answers
        // calls on the node. The modes argument changes only the file, while the device keeps its
        // EPP bit, so the case without EPP rests on the file's text alone.
        fake::add_proc_port(machine.proc_root, number, base, drivers);
        const auto dir = std::filesystem::path(machine.proc_root) / ("parport" + std::to_string(number));
        fake::write_file(dir / "modes", modes + "\n");
        fake::write_file(dir / "irq", "7\n");
        // This exact string is also the key into kernel.devices and the argument tests give to
        // calls_on, so all of them must spell the path the same way.
        const std::string node = machine.dev_dir + "/parport" + std::to_string(number);
        fake::write_file(node, "");
        fake::Device& d = kernel.devices[node];
        d.modes = PARPORT_MODE_PCSPP | PARPORT_MODE_EPP;
        // Returned by reference so that a caller can still set open_errno or claim_errno before
        // probing, or inspect the device afterwards. Replacing the kernel or clearing its devices
        // ends the reference's use.
        return d;
    }

    struct Result {
        std::string text;
        std::vector<ProbedItem> items;
        int status;
    };
    // Takes the real path from arguments to exit status: the parser builds the options, the survey
    // writes its findings, and report_items adds to the same stream. The text therefore holds both
    // parts in that order.
    Result probe(const std::vector<std::string>& args = {"--probe"}) {
        const pelko_tstr::Options options = pelko_tstr::parse_command_line(args);
        std::ostringstream out;
        Result r;
        r.items = pelko_tstr::survey_linux(options, machine, out);
        r.status = pelko_tstr::report_items(r.items, false, out);
        r.text = out.str();
        return r;
    }
};

// One row of the machine table. The arrange step runs on a freshly emptied machine, and every
// phrase in said must occur in the output, in no particular order.
struct MachineCase {
    const char* name;
    std::function<void(LinuxProbe&)> arrange;
    std::vector<std::string> args;
    int usable_lpt;  // 0: none, -1: all
    std::vector<const char*> said;
};

TEST_F(LinuxProbe, TellsWhatEachMachineOffersAndWhatStandsInTheWay) {
    // Some phrases include the padding between table columns, so a change of column width breaks
    // them as surely as a change of wording.
    const MachineCase cases[] = {
        {"no parport modules", [](LinuxProbe&) {}, {"--probe"}, 0,
         {"none: the parport modules are not loaded", "sudo modprobe parport_pc ppdev", "not usable: see [1] above",
          "Result: 0 of 3 LPT items usable."}},
        {"parport loaded, no port", [](LinuxProbe& f) { std::filesystem::create_directories(f.machine.proc_root); },
         {"--probe"}, 0, {"No parallel port found", "enabled in the BIOS"}},
        {"a working port on LPT 1", [](LinuxProbe& f) { f.add_port(0, 0x378); }, {"--probe"}, 1,
         {"parport0  0x378,0x778     7     PCSPP,TRISTATE,EPP,ECP     -",
          "1    0x378   " , "yes   usable", "Result: 1 of 3 LPT items usable."}},
        {"no ppdev node", [](LinuxProbe& f) {
             // The port has to be added first and its node then taken away, both the file and the
             // fake device, so that /proc still lists a port which cannot be opened.
             f.add_port(0, 0x378);
             std::filesystem::remove(f.machine.dev_dir + "/parport0");
             f.kernel.devices.clear();
         },
         {"--probe"}, 0, {"(no ", "sudo modprobe ppdev"}},
        {"no access to the node", [](LinuxProbe& f) { f.add_port(0, 0x378).open_errno = EACCES; }, {"--probe"}, 0,
         {"No permission to open", "sudo usermod -aG lp $USER", "60-parport.rules"}},
        {"the printer driver holds the port", [](LinuxProbe& f) { f.add_port(0, 0x378, {"lp"}).claim_errno = ENXIO; },
         {"--probe"}, 0, {"kernel driver lp holds", "sudo rmmod lp"}},
        {"lp holds LPT 1, LPT 2 is free",
         [](LinuxProbe& f) {
             // Only the first device refuses the claim. LPT 2 at 0x278 must stay usable beside it,
             // and LPT 3 at 0x3BC has no port at all.
             f.add_port(0, 0x378, {"lp"}).claim_errno = ENXIO;
             f.add_port(1, 0x278);
         },
         {"--probe"}, 2,
         {"[1] Cannot claim", "1    0x378   ", "not usable: see [1] above",
          "3    0x3BC   -                ?     not usable: the kernel has no parallel port at this address"}},
        {"a port without EPP", [](LinuxProbe& f) { f.add_port(0, 0x378, {}, "PCSPP,TRISTATE"); }, {"--probe"}, 1,
         {"offers no EPP mode", "no    usable"}},
        {"a PCIe card, unmapped",
         [](LinuxProbe& f) {
             // 0xD010 is none of the standard LPT addresses, so no item is usable without a
             // mapping. The nested ioports lines tie parport1 to its parent range d010-d017, which
             // supplies the PCI device named in the expected hint.
             f.add_port(1, 0xD010);
             fake::write_file(f.machine.ioports,
                              "d000-dfff : PCI Bus 0000:03\n  d010-d017 : 0000:03:00.0\n    d010-d012 : parport1\n");
         },
         {"--probe"}, 0,
         {"parport1 at 0xD010, in 0xD010-0xD017 of PCI device 0000:03:00.0: use it with --lpt-map 1=0xD010",
          "No parallel port at the addresses of LPT 1, 2 and 3"}},
        {"a PCIe card, mapped",
         [](LinuxProbe& f) { f.add_port(1, 0xD010); }, {"--probe", "--lpt-map", "1=0xD010"}, 1,
         {"1    0xD010  ", "usable"}},
        {"addresses hidden from this user",
         [](LinuxProbe& f) {
             // Linux shows zeros in ioports to users without privilege. The hint must still name
             // 0xD010, which here can come only from the port's own entry under proc_root.
             f.add_port(1, 0xD010);
             fake::write_file(f.machine.ioports, "0000-0000 : PCI Bus 0000:03\n  0000-0000 : parport1\n");
         },
         {"--probe"}, 0, {"hides its addresses from this user", "--lpt-map 1=0xD010"}},
        {"kernel lockdown",
         [](LinuxProbe& f) { fake::write_file(f.machine.lockdown, "none [integrity] confidentiality\n"); },
         {"--probe", "--backend", "direct"}, 0,
         {"Kernel lockdown is active (mode integrity", "not allowed: Direct port I/O is forbidden by kernel lockdown"}},
        {"direct I/O without privilege", [](LinuxProbe&) {}, {"--probe", "--backend", "direct"}, 0,
         {"Direct I/O (--backend direct): not allowed: Direct port I/O needs the CAP_SYS_RAWIO", "ioperm "}},
        {"direct I/O with privilege", [](LinuxProbe& f) { f.kernel.ioperm_errno = 0; },
         {"--probe", "--backend", "direct"}, -1,
         {"Direct I/O (--backend direct): allowed", "ioperm           ?     usable", "cannot tell whether a port is there"}},
    };
    for (const MachineCase& c : cases) {
        SCOPED_TRACE(c.name);
        LinuxProbe& f = *this;
        // SetUp runs once per test, not once per row, so the loop empties the directory itself;
        // otherwise ports and files of one machine would leak into the next.
        std::filesystem::remove_all(tmp.path());
        std::filesystem::create_directories(tmp.path() / "dev");
        // Assigning in place keeps machine.sys valid, as it points at this member. The assignment
        // also discards the refused ioperm, which is why that is set again before arrange has its
        // turn.
        kernel = fake::Kernel{};
        kernel.ioperm_errno = EPERM;
        c.arrange(f);
        const Result r = probe(c.args);
        for (const char* s : c.said) EXPECT_THAT(r.text, HasSubstr(s));
        // A wrong count ends the whole test here, rows still to come included, whereas a missing
        // phrase lets the remaining checks run.
        ASSERT_EQ(r.items.size(), 3u);
        // With usable_lpt 2, only the item for LPT 2 may be usable; 0 matches no LPT number, and
        // -1 makes the first condition true for every item.
        for (const ProbedItem& item : r.items) EXPECT_EQ(item.usable, c.usable_lpt < 0 || item.lpt == c.usable_lpt) << "LPT " << item.lpt;
        // Any nonzero value counts as a pass, -1 included: one usable item is enough for the
        // passing exit status.
        EXPECT_EQ(r.status, c.usable_lpt ? pelko_tstr::kExitPass : pelko_tstr::kExitFail);
    }
}

// Every --lpt-map value the survey offers is one the parser takes; a port at
// an address it does not take is said to be out of reach instead.
TEST_F(LinuxProbe, OffersOnlyLptMapValuesTheParserTakes) {
    const struct {
        // The index of each base becomes its port number, so 0x0 is parport0 and 0xFFFF is
        // parport1 on both machines, as the checks on the text expect.
        std::vector<unsigned> bases;
        std::size_t offered;
    } machines[] = {{{0x0, 0xFFFF, 0xD010, 0xFFFB}, 3}, {{0x0, 0xFFFF}, 0}};
    for (const auto& m : machines) {
        SCOPED_TRACE(m.bases.size());
        // Drops the ports of the previous machine, or parport2 and parport3 would still be listed
        // on the second one. On the first pass the directory does not exist, which remove_all
        // accepts.
        std::filesystem::remove_all(machine.proc_root);
        for (std::size_t i = 0; i < m.bases.size(); ++i) add_port(static_cast<int>(i), m.bases[i]);
        const Result r = probe();
        std::size_t offered = 0;
        for (std::size_t at = r.text.find("--lpt-map "); at != std::string::npos;
             at = r.text.find("--lpt-map ", at + 1)) {
            // The search string is 10 characters long, so the value starts at offset 10 and runs
            // to the next space, line end or closing bracket: "--lpt-map 1=0xD010)" gives
            // "1=0xD010". If no such character follows, substr stops at the end of the text.
            const std::string value = r.text.substr(at + 10, r.text.find_first_of(" \n)", at + 10) - at - 10);
            // This also passes over sentences such as "--lpt-map takes", where the word cut out is
            // "takes".
            if (value.find('=') == std::string::npos) continue;  // the table's heading
            ++offered;
            EXPECT_NO_THROW(pelko_tstr::parse_command_line({"--lpt-map", value})) << value;
        }
        EXPECT_EQ(offered, m.offered) << r.text;  // the cards at 0xD010 and 0xFFFB, and an example
        EXPECT_THAT(r.text, HasSubstr("parport0 at 0x0: outside the addresses --lpt-map takes (0x100 to 0xFFFB)"));
        EXPECT_THAT(r.text, HasSubstr("parport1 at 0xFFFF: outside the addresses --lpt-map takes"));
    }
    // Probes the second machine again, still in place after the loop, whose two ports both lie
    // outside the accepted range.
    EXPECT_THAT(probe().text, HasSubstr("None of them lies at an address that --lpt-map takes"));
}

TEST_F(LinuxProbe, DrivesNothingOnThePortAndGivesItBack) {
    fake::Device& d = add_port(0, 0x378);
    probe();
    // The fake kernel records calls per node. PPWDATA is the ppdev request that sets the data
    // lines, so neither it nor a plain write may appear.
    const std::vector<std::string> calls = kernel.calls_on(machine.dev_dir + "/parport0");
    for (const std::string& call : calls) {
        EXPECT_THAT(call, Not(HasSubstr("PPWDATA")));
        EXPECT_THAT(call, Not(HasSubstr("write")));
    }
    // A port left claimed would stay blocked for other drivers, and each open must be matched by a
    // close.
    EXPECT_FALSE(d.claimed);
    EXPECT_EQ(d.opens, d.closes);
}

// --- The Windows survey over the recording fakes ---------------------------

TEST(WindowsProbe, TellsWhetherTheDriverOpensAndWhichPortsItGives) {
    using namespace zeb_io::win;
    // Each row adjusts a new pair of fakes, whose defaults stand for NT with a working driver.
    // Here usable applies to all three LPT items alike.
    struct Case {
        const char* name;
        std::function<void(RecordingWinApi&)> arrange;
        bool usable;
        std::vector<const char*> said;
    };
    const Case cases[] = {
        {"NT, driver installed", [](RecordingWinApi&) {}, true, {"driver device \\\\.\\ZEB_MOT: opens."}},
        {"NT, no driver",
         [](RecordingWinApi& api) {
             // The fake does not derive one result from the other, so a missing driver needs both
             // the failed open and the failed device call.
             api.create_file_result = invalid_handle_value();
             api.device_io_result = 0;  // as Windows answers for the invalid handle
         },
         false,
         {"does not open."}},
        {"NT, the driver refuses the ports", [](RecordingWinApi& api) { api.device_io_result = 0; }, false, {"opens."}},
        {"9x family", [](RecordingWinApi& api) { api.platform_id = kPlatformWin32Windows; }, true,
         {"Windows (9x family)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingWinApi api;
        RecordingPortIo io;
        c.arrange(api);
        std::ostringstream out;
        const std::vector<ProbedItem> items = pelko_tstr::survey_windows_with(api, io, out);
        for (const char* s : c.said) EXPECT_THAT(out.str(), HasSubstr(s));
        ASSERT_EQ(items.size(), 3u);
        for (const ProbedItem& item : items) EXPECT_EQ(item.usable, c.usable) << "LPT " << item.lpt;
        EXPECT_EQ(api.count(WinFn::MessageBoxA), 0u);  // said in the text, not in a box
        // Reading the ports is allowed during the survey; a single write fails the case.
        for (const auto& a : io.accesses) EXPECT_FALSE(a.write);
    }
}

// --- End to end on the simulator -------------------------------------------

class SimulatedProbe : public StationTest {};

TEST_F(SimulatedProbe, DetectsWhatEachScenarioPutsOnThePorts) {
    struct Case {
        const char* scenario;
        std::vector<const char*> said;
    };
    const Case cases[] = {
        {"healthy", {"1    0x378   simulated port   yes   usable; a Pelko controller answers",
                     "2    0x278   simulated port   yes   usable; nothing answers"}},
        {"empty", {"1    0x378   simulated port   yes   usable; nothing answers", "Result: 3 of 3"}},
        {"fennock:2", {"2    0x278   simulated port   yes   usable; a Fennock cable"}},
        {"no-epp:3", {"3    0x3BC   simulated port   no    usable; a Pelko controller answers"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        // Repeats the fixture's setup, which gtest has already run once before the body, so that
        // each scenario begins from it.
        SetUp();
        std::ostringstream out;
        const auto options =
            pelko_tstr::parse_command_line({"--probe", "--detect", std::string("--simulate=") + c.scenario});
        // The status follows from usable ports, not from what answers, so the empty scenario
        // passes too.
        EXPECT_EQ(pelko_tstr::run_probe(options, out), pelko_tstr::kExitPass);
        EXPECT_THAT(out.str(), HasSubstr("Simulated machine (--simulate=" + std::string(c.scenario) + ")"));
        for (const char* s : c.said) EXPECT_THAT(out.str(), HasSubstr(s));
    }
}

TEST_F(SimulatedProbe, WithoutDetectNothingIsAsked) {
    std::ostringstream out;
    EXPECT_EQ(pelko_tstr::run_probe(pelko_tstr::parse_command_line({"--probe", "--simulate"}), out),
              pelko_tstr::kExitPass);
    // With --detect, both "a Pelko controller answers" and "nothing answers" contain this word, so
    // its absence rules out either finding.
    EXPECT_THAT(out.str(), Not(HasSubstr("answers")));
    EXPECT_THAT(out.str(), HasSubstr("--probe --detect also asks"));
}

}  // namespace
}  // namespace station_test
