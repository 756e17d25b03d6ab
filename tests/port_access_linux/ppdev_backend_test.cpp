// The ppdev back-end against the fake kernel: register mapping, the claim and
// release lifecycle, every refusal with its advice, and the kernel quirks.
#include <cerrno>
#include <cstring>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <linux/parport.h>

#include "fake_kernel.h"
#include "ppdev_backend.h"
#include "zeb_io.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using zeb_io::PortError;
using zeb_io::linux_port::PpdevBackend;
using zeb_io::linux_port::PpdevConfig;

constexpr unsigned kHardwareEpp = PARPORT_MODE_PCSPP | PARPORT_MODE_TRISTATE | PARPORT_MODE_EPP;

class PpdevFixture : public ::testing::Test {
public:  // the case tables arrange the fake machine through it
    fake::TempDir tmp;
    fake::Kernel kernel;
    std::vector<std::string> warnings;

    std::filesystem::path proc() const { return tmp.path() / "parport"; }

    PpdevConfig config() {
        PpdevConfig c;
        c.proc_root = proc().string();
        c.dev_dir = "/dev";
        c.warn = [this](const std::string& text) { warnings.push_back(text); };
        return c;
    }

    // A port the kernel lists and whose /dev node exists.
    fake::Device& add_port(int number, unsigned base, const std::vector<std::string>& drivers = {}) {
        fake::add_proc_port(proc(), number, base, drivers);
        fake::Device& d = kernel.devices["/dev/parport" + std::to_string(number)];
        d.modes = kHardwareEpp;
        return d;
    }

    static void enable_five(zeb_io::PortBackend& b, std::uint16_t base) {
        for (std::uint16_t p = base; p <= base + 4; ++p) b.enable(p);
    }
};

TEST_F(PpdevFixture, MapsRegistersClaimsOnceAndReleasesInCompatibilityMode) {
    fake::Device& dev = add_port(0, 0x378);
    dev.status = 0x78;
    PpdevBackend b(kernel, config());
    ASSERT_EQ(b.open(), "");
    enable_five(b, 0x378);
    enable_five(b, 0x378);  // every test start asks again

    b.write(0x37A, 0x05);
    b.write(0x378, 0xA5);
    EXPECT_EQ(b.read(0x379), 0x78);
    EXPECT_EQ(b.read(0x378), 0xA5);
    EXPECT_EQ(b.read(0x37A), 0x05);
    b.write(0x37C, 0x3C);
    b.write(0x37C, 0x3D);
    b.close();

    EXPECT_THAT(kernel.calls_on("/dev/parport0"),
                ElementsAre("open", "PPEXCL", "PPCLAIM", "PPGETMODES", "PPWCONTROL 0x05", "PPWDATA 0xA5",
                            "PPRSTATUS", "PPRDATA", "PPRCONTROL", "PPSETMODE EPP", "write 0x3C mode=EPP",
                            "write 0x3D mode=EPP", "PPSETMODE COMPAT", "PPRELEASE", "close"));
    EXPECT_FALSE(dev.init_pulsed);
    EXPECT_TRUE(warnings.empty());
}

TEST_F(PpdevFixture, EachPortClaimedOnceAndReleasedOnceWithoutModeChangeWhenEppUnused) {
    fake::Device& lpt1 = add_port(0, 0x378);
    fake::Device& lpt2 = add_port(1, 0x278);
    PpdevBackend b(kernel, config());
    ASSERT_EQ(b.open(), "");
    enable_five(b, 0x378);
    enable_five(b, 0x278);
    enable_five(b, 0x378);
    b.write(0x27A, 0x04);
    b.close();
    b.close();  // a second close changes nothing

    for (const fake::Device* d : {&lpt1, &lpt2}) {
        EXPECT_EQ(d->opens, 1);
        EXPECT_EQ(d->claims, 1);
        EXPECT_EQ(d->releases, 1);
        EXPECT_EQ(d->closes, 1);
        EXPECT_FALSE(d->init_pulsed);
    }
    EXPECT_EQ(lpt2.control, 0x04);
    EXPECT_THAT(kernel.calls_on("/dev/parport0"),
                ElementsAre("open", "PPEXCL", "PPCLAIM", "PPGETMODES", "PPRELEASE", "close"));
}

TEST_F(PpdevFixture, NoClaimBeforeTheFirstEnable) {
    add_port(0, 0x378);
    PpdevBackend b(kernel, config());
    ASSERT_EQ(b.open(), "");
    b.close();
    EXPECT_THAT(kernel.calls_on("/dev/parport0"), ElementsAre("open", "close"));
}

// --- Refusals: start-up advice, and the same advice from every access -------

struct RefusalCase {
    const char* label;
    // Sets up the fake machine; proc root and device are the fixture's.
    void (*arrange)(PpdevFixture&);
    std::vector<std::string> startup;  // fragments of the start-up advice; empty: no advice
    std::vector<std::string> access;   // fragments of every PortError
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.label; }


class PpdevRefusalTest : public PpdevFixture, public ::testing::WithParamInterface<RefusalCase> {
protected:
    void SetUp() override { zeb_io::reset(); }
    void TearDown() override { zeb_io::reset(); }
};

TEST_P(PpdevRefusalTest, AdviceAtStartUpAndFromEveryAccess) {
    const RefusalCase& c = GetParam();
    c.arrange(*this);

    // Through the module, as the program runs it: one message before the
    // window, then each access of the port throws instead of crashing.
    std::vector<std::pair<std::string, std::string>> messages;
    zeb_io::select_backend(std::make_unique<PpdevBackend>(kernel, config()));
    zeb_io::set_message_sink([&](const std::string& text, const std::string& caption) {
        messages.emplace_back(text, caption);
    });
    zeb_io::open_driver();
    const std::string advice = zeb_io::state().startup_advice;
    if (c.startup.empty()) {
        EXPECT_EQ(advice, "");
        EXPECT_TRUE(messages.empty());
    } else {
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].first, advice);
        EXPECT_EQ(messages[0].second, zeb_io::kStartupCaption);
        for (const std::string& f : c.startup) EXPECT_THAT(advice, HasSubstr(f));
    }

    for (std::uint16_t p = 0x378; p <= 0x37C; ++p) zeb_io::enable_port(p);
    std::string first_error;
    for (std::uint16_t offset : {0, 1, 2, 4}) {
        const std::uint16_t port = 0x378 + offset;
        for (int is_read = 0; is_read < 2; ++is_read) {
            try {
                if (is_read) {
                    zeb_io::port_read(port);
                } else {
                    zeb_io::port_write(port, 0x05);
                }
                ADD_FAILURE() << "access of port offset " << offset << " did not throw";
            } catch (const PortError& e) {
                const std::string text = e.what();
                EXPECT_THAT(text, HasSubstr(zeb_io::port_name(port) + ": "));
                for (const std::string& f : c.access) EXPECT_THAT(text, HasSubstr(f));
                // The start-up message and the error box tell the same thing.
                if (!advice.empty()) {
                    EXPECT_THAT(text, HasSubstr(advice));
                }
                if (first_error.empty()) first_error = text.substr(text.find(": ") + 2);
                EXPECT_EQ(text.substr(text.find(": ") + 2), first_error);
            }
        }
    }
    zeb_io::close_driver();
    for (const auto& [path, d] : kernel.devices) {
        EXPECT_FALSE(d.claimed) << path;
        EXPECT_EQ(d.opens, d.closes) << path;
    }
}

const RefusalCase kRefusals[] = {
    {"NoParportTree", [](PpdevFixture&) {},
     {"/parport)", "sudo modprobe parport_pc ppdev", "--simulate", "HARDWARE SET-UP in the manual page"},
     {"modprobe parport_pc ppdev"}},
    {"NoPortListed",
     [](PpdevFixture& f) { std::filesystem::create_directories(f.proc()); },
     {"No parallel port found", "--simulate"},
     {"No parallel port found"}},
    {"PortOnlyAtAnotherBase", [](PpdevFixture& f) { f.add_port(0, 0xD010); },
     {"0x378, 0x278, 0x3BC", "/dev/parport0 at 0xD010", "--lpt-map 1=0xD010"},
     {"--lpt-map 1=0xD010"}},
    {"DeviceNotAccessible",
     [](PpdevFixture& f) { f.add_port(0, 0x378).open_errno = EACCES; },
     {"No permission to open /dev/parport0", "Join group lp", "sudo usermod -aG lp $USER",
      "KERNEL==\"parport[0-9]*\", GROUP=\"lp\", MODE=\"0660\"", "/etc/udev/rules.d/",
      "HARDWARE SET-UP in the manual page"},
     {"/dev/parport0", "group lp"}},
    {"DeviceNodeMissing",
     [](PpdevFixture& f) {
         fake::add_proc_port(f.proc(), 0, 0x378);  // listed, but no /dev node
     },
     {"Cannot open /dev/parport0", "sudo modprobe ppdev"},
     {"modprobe ppdev"}},
    {"PrinterDriverHoldsPort",
     [](PpdevFixture& f) { f.add_port(0, 0x378, {"lp"}).claim_errno = ENXIO; },
     {"Cannot claim /dev/parport0 exclusively", "kernel driver lp holds", "sudo rmmod lp", "blacklist lp"},
     {"kernel driver lp holds", "sudo rmmod lp"}},
    {"OtherProgramHoldsPort",
     [](PpdevFixture& f) { f.add_port(0, 0x378, {"ppdev0"}).claim_errno = ENXIO; },
     {"Another program is using the port"},
     {"Another program is using the port"}},
    // A driver that registers after start-up: only the claim finds out.
    {"UnlistedDriverHoldsPort",
     [](PpdevFixture& f) { f.add_port(0, 0x378).claim_errno = ENXIO; },
     {},
     {"Cannot claim /dev/parport0 exclusively", "another kernel driver holds the port"}},
    {"ExclusiveRegistrationRefused",
     [](PpdevFixture& f) { f.add_port(0, 0x378).excl_errno = EINVAL; },
     {},
     {"Cannot claim /dev/parport0", std::strerror(EINVAL)}},
};

INSTANTIATE_TEST_SUITE_P(Ppdev, PpdevRefusalTest, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(PpdevFixture, ClaimRefusalIsNotRetriedAndLeavesOtherPortsWorking) {
    add_port(0, 0x378, {"lp"}).claim_errno = ENXIO;
    fake::Device& lpt2 = add_port(1, 0x278);
    PpdevBackend b(kernel, config());
    EXPECT_THAT(b.open(), HasSubstr("kernel driver lp holds"));
    enable_five(b, 0x378);
    enable_five(b, 0x378);
    enable_five(b, 0x278);
    EXPECT_THROW(b.write(0x37A, 0x04), PortError);
    b.write(0x27A, 0x04);
    EXPECT_EQ(lpt2.control, 0x04);
    EXPECT_THAT(kernel.calls_on("/dev/parport0"), ElementsAre("open", "PPEXCL", "PPCLAIM"));
    b.close();
}

// --- Accesses that no kernel call can serve ----------------------------------

TEST_F(PpdevFixture, AccessesOutsideTheProtocolThrowWithoutReachingTheKernel) {
    add_port(0, 0x378);
    PpdevBackend b(kernel, config());
    ASSERT_EQ(b.open(), "");
    enable_five(b, 0x378);
    b.enable(0x2BC);  // no port there
    const std::size_t calls_before = kernel.calls.size();

    struct Access {
        std::uint16_t port;
        bool is_read;
        const char* says;
    };
    const Access cases[] = {
        {0x380, true, "not enabled"},
        {0x380, false, "not enabled"},
        {0x2BC, true, "no parallel port at this address (it has /dev/parport0 at 0x378)"},
        {0x37B, false, "EPP address register"},
        {0x37B, true, "EPP registers cannot be read"},
        {0x37C, true, "EPP registers cannot be read"},
        {0x379, false, "status register cannot be written"},
    };
    for (const Access& a : cases) {
        SCOPED_TRACE(zeb_io::port_name(a.port) + (a.is_read ? " read" : " write"));
        try {
            if (a.is_read) {
                b.read(a.port);
            } else {
                b.write(a.port, 0);
            }
            ADD_FAILURE() << "no PortError";
        } catch (const PortError& e) {
            EXPECT_THAT(e.what(), HasSubstr(zeb_io::port_name(a.port)));
            EXPECT_THAT(e.what(), HasSubstr(a.says));
        }
    }
    EXPECT_EQ(kernel.calls.size(), calls_before);

    b.close();
    EXPECT_THROW(b.read(0x379), PortError);
    EXPECT_THROW(b.write(0x378, 0), PortError);
}

TEST_F(PpdevFixture, KernelRefusalOfAnAccessBecomesPortError) {
    fake::Device& dev = add_port(0, 0x378);
    PpdevBackend b(kernel, config());
    ASSERT_EQ(b.open(), "");
    enable_five(b, 0x378);
    dev.write_errno = EIO;
    try {
        b.write(0x37C, 0x11);
        ADD_FAILURE() << "no PortError";
    } catch (const PortError& e) {
        EXPECT_THAT(e.what(), HasSubstr("port 0x37C"));
        EXPECT_THAT(e.what(), HasSubstr(std::strerror(EIO)));
    }
    b.close();
}

// --- Kernel quirks of EPP writes ---------------------------------------------

struct EppQuirkCase {
    const char* label;
    unsigned modes;
    bool control_written_back;
    const char* warning;  // fragment of the one warning, or nullptr for none
};
void PrintTo(const EppQuirkCase& c, std::ostream* os) { *os << c.label; }


class PpdevEppQuirk : public PpdevFixture, public ::testing::WithParamInterface<EppQuirkCase> {};

TEST_P(PpdevEppQuirk, ControlSelectionHoldsAfterEppWrites) {
    const EppQuirkCase& c = GetParam();
    fake::Device& dev = add_port(0, 0x378);
    dev.modes = c.modes;
    PpdevBackend b(kernel, config());
    ASSERT_EQ(b.open(), "");
    enable_five(b, 0x378);

    // TAP-move byte then data byte, each after its selection.
    b.write(0x37A, 0x01);
    b.write(0x37C, 0x55);
    EXPECT_EQ(dev.control, 0x01);
    b.write(0x37A, 0x05);
    b.write(0x37C, 0x66);
    EXPECT_EQ(dev.control, 0x05);

    std::vector<std::string> expected = {"PPWCONTROL 0x01", "PPSETMODE EPP", "write 0x55 mode=EPP"};
    if (c.control_written_back) expected.push_back("PPWCONTROL 0x01");
    expected.insert(expected.end(), {"PPWCONTROL 0x05", "write 0x66 mode=EPP"});
    if (c.control_written_back) expected.push_back("PPWCONTROL 0x05");
    std::vector<std::string> calls = kernel.calls_on("/dev/parport0");
    calls.erase(calls.begin(), calls.begin() + 4);  // open, PPEXCL, PPCLAIM, PPGETMODES
    EXPECT_EQ(calls, expected);

    if (c.warning) {
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_THAT(warnings[0], HasSubstr(c.warning));
    } else {
        EXPECT_TRUE(warnings.empty());
    }
    b.close();
    EXPECT_FALSE(dev.init_pulsed);
}

INSTANTIATE_TEST_SUITE_P(
    Ppdev, PpdevEppQuirk,
    ::testing::Values(EppQuirkCase{"HardwareEpp", kHardwareEpp, false, nullptr},
                      EppQuirkCase{"CombinedEcpEpp", kHardwareEpp | PARPORT_MODE_ECP, true, nullptr},
                      EppQuirkCase{"SoftwareEpp", PARPORT_MODE_PCSPP | PARPORT_MODE_TRISTATE, true,
                                   "no hardware EPP, so the kernel emulates EPP writes in software"},
                      EppQuirkCase{"SoftwareEppOnEcpChip",
                                   PARPORT_MODE_PCSPP | PARPORT_MODE_TRISTATE | PARPORT_MODE_ECP, true,
                                   "emulates EPP writes in software"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(PpdevFixture, ZeroByteEppWriteIsATimeOutWarnedOnceAndCounted) {
    fake::Device& dev = add_port(0, 0x378);
    dev.write_result = 0;
    PpdevBackend b(kernel, config());
    ASSERT_EQ(b.open(), "");
    enable_five(b, 0x378);
    EXPECT_NO_THROW(b.write(0x37C, 0x12));
    EXPECT_NO_THROW(b.write(0x37C, 0x34));
    EXPECT_EQ(b.epp_timeouts(), 2u);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_THAT(warnings[0], HasSubstr("EPP write on /dev/parport0 timed out"));
    EXPECT_THAT(warnings[0], HasSubstr("not delivered"));

    dev.write_result = 1;
    b.write(0x37C, 0x56);
    EXPECT_EQ(b.epp_timeouts(), 2u);
    b.close();
}

// The kernel's software EPP leaves control at x6 when the device never
// answers and x4 when it does; the combined chip's EPP mode leaves x4. Either
// way the link's selection must hold after the byte, delivered or not.
struct EppTimeoutCase {
    const char* label;
    unsigned modes;
    long write_result;
};
void PrintTo(const EppTimeoutCase& c, std::ostream* os) { *os << c.label; }

class PpdevEppSelection : public PpdevFixture, public ::testing::WithParamInterface<EppTimeoutCase> {};

TEST_P(PpdevEppSelection, HoldsAfterTheByteWhetherDeliveredOrTimedOut) {
    const EppTimeoutCase& c = GetParam();
    fake::Device& dev = add_port(0, 0x378);
    dev.modes = c.modes;
    dev.write_result = c.write_result;
    PpdevBackend b(kernel, config());
    ASSERT_EQ(b.open(), "");
    enable_five(b, 0x378);
    for (std::uint8_t selection : {0x01, 0x05}) {
        b.write(0x37A, selection);
        b.write(0x37C, 0x5A);
        EXPECT_EQ(dev.control, selection);
        EXPECT_EQ(b.read(0x37A), selection);
    }
    EXPECT_EQ(b.epp_timeouts(), c.write_result == 0 ? 2u : 0u);
    b.close();
    EXPECT_FALSE(dev.init_pulsed);
}

INSTANTIATE_TEST_SUITE_P(
    Ppdev, PpdevEppSelection,
    ::testing::Values(EppTimeoutCase{"SoftwareEppDelivered", PARPORT_MODE_PCSPP | PARPORT_MODE_TRISTATE, 1},
                      EppTimeoutCase{"SoftwareEppTimedOut", PARPORT_MODE_PCSPP | PARPORT_MODE_TRISTATE, 0},
                      EppTimeoutCase{"CombinedEcpEppTimedOut", kHardwareEpp | PARPORT_MODE_ECP, 0},
                      EppTimeoutCase{"HardwareEppTimedOut", kHardwareEpp, 0}),
    [](const auto& info) { return std::string(info.param.label); });

// --- The interrupt enable the kernel keeps -----------------------------------

// On a port with an IRQ the kernel's claim writes control 1C and keeps bit 4
// set through every PPWCONTROL: the port holds 10, 16, 14 where the link asked
// for 00, 06, 04. The link reads back what it asked for, so its checks of the
// control register hold; nothing in ppdev lets a program clear the bit.
TEST_F(PpdevFixture, InterruptEnableStaysWithTheKernelAndOutOfTheLinksView) {
    fake::Device& dev = add_port(0, 0x378);
    dev.irq = true;
    dev.modes = PARPORT_MODE_PCSPP | PARPORT_MODE_TRISTATE;  // software EPP rewrites control too
    PpdevBackend b(kernel, config());
    ASSERT_EQ(b.open(), "");
    enable_five(b, 0x378);
    EXPECT_EQ(dev.control, 0x1C);
    for (std::uint8_t asked : {0x00, 0x06, 0x04}) {
        b.write(0x37A, asked);
        EXPECT_EQ(dev.control, asked | 0x10);
        EXPECT_EQ(b.read(0x37A), asked);
    }
    b.write(0x37C, 0x3C);
    EXPECT_EQ(dev.control, 0x14);
    b.close();
}

// --- Which device serves which port ------------------------------------------

TEST_F(PpdevFixture, LptBasesAndNamedDevicesChooseTheDevice) {
    fake::Device& card = add_port(0, 0xD010);   // add-in card, mapped as LPT 1
    fake::Device& other = add_port(1, 0xE000);  // named for LPT 2's base
    fake::Device& onboard = add_port(2, 0x278); // LPT 2's base, but not its device now
    PpdevConfig c = config();
    c.lpt_bases = {0xD010, 0x278, 0x3BC};
    c.device_for_base[0x278] = "/dev/parport1";
    PpdevBackend b(kernel, c);
    ASSERT_EQ(b.open(), "");

    enable_five(b, 0xD010);
    enable_five(b, 0x278);
    b.write(0xD012, 0x04);
    b.write(0x27A, 0x05);
    EXPECT_EQ(card.control, 0x04);
    EXPECT_EQ(other.control, 0x05);
    EXPECT_EQ(onboard.opens, 0);
    EXPECT_THROW(b.read(0xE001), PortError);  // parport1 now answers at 0x278 only
    b.close();
}

TEST_F(PpdevFixture, PortHandedOverAsABaseOpensAtItsFirstEnable) {
    add_port(0, 0x378);
    fake::Device& card = add_port(1, 0xD010);
    PpdevBackend b(kernel, config());
    ASSERT_EQ(b.open(), "");
    EXPECT_EQ(card.opens, 0);
    enable_five(b, 0xD010);
    b.write(0xD010, 0x99);
    EXPECT_EQ(card.data, 0x99);
    EXPECT_EQ(card.claims, 1);
    b.close();
    EXPECT_EQ(card.closes, 1);
}

// A device named with --lpt-map is opened read-write only when it is a ppdev
// node: any other path is refused with advice and never opened.
TEST_F(PpdevFixture, ANamedDeviceIsOpenedOnlyWhenItIsAPpdevNode) {
    const struct {
        const char* label;
        mode_t type;
        unsigned major;
        const char* said;  // nullptr: opened and claimed
    } cases[] = {
        {"ppdev node", S_IFCHR, 99, nullptr},
        {"terminal", S_IFCHR, 4, "is not a parallel-port device of the ppdev driver"},
        {"regular file", S_IFREG, 0, "is not a parallel-port device of the ppdev driver"},
        {"FIFO", S_IFIFO, 0, "is not a parallel-port device of the ppdev driver"},
        {"block device", S_IFBLK, 99, "is not a parallel-port device of the ppdev driver"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fake::Kernel k;
        fake::Device& named = k.devices["/srv/" + std::string(60, 'n') + "/port"];
        named.type = c.type;
        named.major = c.major;
        PpdevConfig cfg = config();
        fake::add_proc_port(proc(), 0, 0x378);
        k.devices["/dev/parport0"];
        cfg.device_for_base[0x378] = "/srv/" + std::string(60, 'n') + "/port";
        PpdevBackend b(k, cfg);
        const std::string advice = b.open();
        enable_five(b, 0x378);
        if (!c.said) {
            EXPECT_EQ(advice, "");
            EXPECT_NO_THROW(b.write(0x378, 0x01));
        } else {
            EXPECT_THAT(advice, HasSubstr(c.said));
            EXPECT_THAT(advice, HasSubstr("/srv/nnnnnnnnnnnnnnnnnnnnnnnnn...nnnnnnnnnnnnnnnnnnnnnnnnn/port"))
                << "a long path is shown by its two ends";
            EXPECT_THROW(b.write(0x378, 0x01), PortError);
            EXPECT_THAT(k.calls_on(cfg.device_for_base[0x378]), ::testing::IsEmpty()) << "never opened";
        }
        b.close();
    }
}

}  // namespace
