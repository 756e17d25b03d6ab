// The direct I/O back-end against the fake kernel: ioperm before every port
// instruction, and the advice for each way ioperm is refused.
#include "direct_io_backend.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "fake_kernel.h"
#include "linux_advice.h"
#include "zeb_io.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using zeb_io::PortError;
using zeb_io::linux_port::active_lockdown_mode;
using zeb_io::linux_port::DirectIoBackend;
using zeb_io::linux_port::DirectIoConfig;

class DirectIoFixture : public ::testing::Test {
protected:
    fake::TempDir tmp;
    fake::Kernel kernel;

    // The kernel lists parport0 at 0x378 and parport1 at 0x278.
    DirectIoConfig config() {
        DirectIoConfig c;
        c.lockdown_path = (tmp.path() / "lockdown").string();
        c.program_path = "/opt/bench/pelko_tstr";
        c.proc_root = (tmp.path() / "parport").string();
        fake::add_proc_port(c.proc_root, 0, 0x378);
        fake::add_proc_port(c.proc_root, 1, 0x278);
        c.ioports_path = (tmp.path() / "ioports").string();
        c.elevated = false;
        return c;
    }
};

TEST_F(DirectIoFixture, GrantsEachEnabledPortOnceAndAccessesOnlyThose) {
    kernel.port_values[0x379] = 0x78;
    DirectIoBackend b(kernel, config());
    ASSERT_EQ(b.open(), "");
    EXPECT_TRUE(kernel.granted.empty()) << "the start-up probe keeps no port";

    for (int round = 0; round < 2; ++round) {
        for (std::uint16_t p = 0x378; p <= 0x37C; ++p) b.enable(p);
    }
    b.write(0x37A, 0x05);
    EXPECT_EQ(b.read(0x379), 0x78);
    b.write(0x37C, 0x3C);
    EXPECT_THROW(b.read(0x37D), PortError);  // one past the enabled five
    b.close();
    EXPECT_THROW(b.write(0x378, 0), PortError);

    EXPECT_THAT(kernel.io_calls(),
                ElementsAre("ioperm 0x378 1 on", "ioperm 0x378 1 off",  // probe
                            "ioperm 0x378 1 on", "ioperm 0x379 1 on", "ioperm 0x37A 1 on", "ioperm 0x37B 1 on",
                            "ioperm 0x37C 1 on", "outb 0x37A 0x05", "inb 0x379", "outb 0x37C 0x3C",
                            "ioperm 0x378 1 off", "ioperm 0x379 1 off", "ioperm 0x37A 1 off",
                            "ioperm 0x37B 1 off", "ioperm 0x37C 1 off"));
    EXPECT_EQ(kernel.ungranted_accesses, 0);
}

struct IopermRefusal {
    const char* label;
    int err;
    const char* lockdown;  // content of the lockdown file, nullptr: no file
    std::vector<std::string> advice;
    std::vector<std::string> not_said;
};
void PrintTo(const IopermRefusal& c, std::ostream* os) { *os << c.label; }


class DirectIoRefusal : public DirectIoFixture, public ::testing::WithParamInterface<IopermRefusal> {
protected:
    void SetUp() override { zeb_io::reset(); }
    void TearDown() override { zeb_io::reset(); }
};

TEST_P(DirectIoRefusal, AdviceAtStartUpAndNoPortInstructionEver) {
    const IopermRefusal& c = GetParam();
    if (c.lockdown) fake::write_file(tmp.path() / "lockdown", c.lockdown);
    kernel.ioperm_errno = c.err;

    std::vector<std::string> messages;
    zeb_io::select_backend(std::make_unique<DirectIoBackend>(kernel, config()));
    zeb_io::set_message_sink([&](const std::string& text, const std::string&) { messages.push_back(text); });
    zeb_io::open_driver();
    ASSERT_EQ(messages.size(), 1u);
    const std::string advice = messages[0];
    for (const std::string& f : c.advice) EXPECT_THAT(advice, HasSubstr(f));
    for (const std::string& f : c.not_said) EXPECT_THAT(advice, ::testing::Not(HasSubstr(f)));

    for (std::uint16_t p = 0x378; p <= 0x37C; ++p) zeb_io::enable_port(p);
    for (std::uint16_t p = 0x378; p <= 0x37C; ++p) {
        try {
            zeb_io::port_write(p, 0x04);
            ADD_FAILURE() << "write did not throw";
        } catch (const PortError& e) {
            EXPECT_EQ(std::string(e.what()), zeb_io::port_name(p) + ": " + advice);
        }
        try {
            zeb_io::port_read(p);
            ADD_FAILURE() << "read did not throw";
        } catch (const PortError& e) {
            EXPECT_EQ(std::string(e.what()), zeb_io::port_name(p) + ": " + advice);
        }
    }
    zeb_io::close_driver();
    for (const std::string& call : kernel.io_calls()) EXPECT_THAT(call, HasSubstr("ioperm"));
    EXPECT_EQ(kernel.ungranted_accesses, 0);
}

INSTANTIATE_TEST_SUITE_P(
    DirectIo, DirectIoRefusal,
    ::testing::Values(
        IopermRefusal{"NoCapability", EPERM, nullptr,
                      {"CAP_SYS_RAWIO", "sudo setcap cap_sys_rawio+ep /opt/bench/pelko_tstr",
                       "Rather than running the window as root", "--backend ppdev"},
                      {"lockdown"}},
        IopermRefusal{"NoCapabilityLockdownNone", EPERM, "[none] integrity confidentiality\n",
                      {"sudo setcap cap_sys_rawio+ep"},
                      {"lockdown"}},
        IopermRefusal{"LockdownIntegrity", EPERM, "none [integrity] confidentiality\n",
                      {"kernel lockdown", "mode integrity", "Secure Boot", "even for root", "--backend ppdev"},
                      {"setcap"}},
        IopermRefusal{"LockdownConfidentiality", EPERM, "none integrity [confidentiality]\n",
                      {"kernel lockdown", "mode confidentiality"},
                      {"setcap"}},
        IopermRefusal{"NoPortIoInKernel", ENOSYS, "none [integrity] confidentiality\n",
                      {"no port I/O", "--backend ppdev", "--simulate"},
                      {"lockdown", "setcap"}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(DirectIoFixture, RefusedPortsStayRefusedWhileOthersWork) {
    DirectIoConfig c = config();
    c.mapped_bases = {0xFFF8};  // the operator's card, which ioperm refuses
    DirectIoBackend b(kernel, c);
    ASSERT_EQ(b.open(), "");
    kernel.ioperm_errno = EINVAL;
    b.enable(0xFFFF);
    kernel.ioperm_errno = 0;
    b.enable(0xFFFF);  // a refusal is kept, not asked again
    b.enable(0x278);
    EXPECT_THROW(b.read(0xFFFF), PortError);
    b.write(0x278, 0x11);
    EXPECT_THAT(kernel.io_calls(), ElementsAre("ioperm 0x378 1 on", "ioperm 0x378 1 off", "ioperm 0xFFFF 1 on",
                                               "ioperm 0x278 1 on", "outb 0x278 0x11"));
    b.close();
}

// Which addresses the back-end lets ioperm grant: where the kernel lists a
// parallel port (parport folders, /proc/ioports), where the operator mapped
// one, and for an elevated program only the kernel's ports and the standard
// bases.
TEST_F(DirectIoFixture, PortsAreGrantedOnlyWhereAParallelPortIsKnown) {
    fake::write_file(tmp.path() / "ioports",
                     "0000-0cf7 : PCI Bus 0000:00\n  0cf8-0cff : PCI conf1\n"
                     "d000-dfff : PCI Bus 0000:03\n  d010-d017 : parport2\n");
    const struct {
        const char* label;
        bool elevated;
        std::uint16_t port;
        std::uint16_t mapped;  // 0: none
        const char* refusal;   // nullptr: granted
    } cases[] = {
        {"listed port", false, 0x37C, 0, nullptr},
        {"listed port, elevated", true, 0x27A, 0, nullptr},
        {"port listed in ioports, elevated", true, 0xD014, 0, nullptr},
        {"standard base the kernel does not list", false, 0x3BC, 0,
         "lists no parallel port at this address (it lists "
         "parport0 at 0x378, parport1 at 0x278, parport2 at 0xD010)"},
        {"mapped address", false, 0xCF9, 0xCF8, nullptr},
        {"mapped address, elevated", true, 0xCF9, 0xCF8, "more privilege than the user"},
        {"unmapped address, elevated", true, 0xCF9, 0, "more privilege than the user"},
        {"past a listed port", false, 0x380, 0, "lists no parallel port at this address"},
        // 0x3BC has four registers; the VGA's begin at 0x3C0.
        {"VGA above 0x3BC, elevated", true, 0x3C0, 0, "more privilege than the user"},
        {"VGA mapped, elevated", true, 0x3C2, 0x3C0, "more privilege than the user"},
        {"VGA past a base mapped at 0x3BF, elevated", true, 0x3C2, 0x3BF, "more privilege than the user"},
        {"eighth register at 0x278, elevated", true, 0x27F, 0, nullptr},
        {"past 0x278, elevated", true, 0x280, 0, "more privilege than the user"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fake::Kernel k;
        DirectIoConfig cfg = config();
        cfg.elevated = c.elevated;
        if (c.mapped) cfg.mapped_bases = {c.mapped};
        DirectIoBackend b(k, cfg);
        ASSERT_EQ(b.open(), "");
        b.enable(c.port);
        if (!c.refusal) {
            EXPECT_NO_THROW(b.write(c.port, 0x55));
            EXPECT_EQ(
                k.io_calls().back(), "outb 0x" + [&] {
                    char t[8];
                    std::snprintf(t, sizeof t, "%X", c.port);
                    return std::string(t);
                }() + " 0x55");
        } else {
            try {
                b.write(c.port, 0x55);
                ADD_FAILURE() << "write was not refused";
            } catch (const PortError& e) {
                EXPECT_THAT(e.what(), HasSubstr(c.refusal));
            }
            // Never granted, never touched: only the start-up probe reached ioperm.
            EXPECT_THAT(k.io_calls(), ElementsAre("ioperm 0x378 1 on", "ioperm 0x378 1 off"));
        }
        b.close();
    }
}

// An elevated program refuses an address the same way whether it comes as a
// mapped base or not, and never asks ioperm for it, not even in the start-up
// probe that learns whether ioperm works.
TEST_F(DirectIoFixture, AnElevatedProgramNeverAsksForARefusedAddress) {
    for (std::uint16_t mapped : {0xCF8, 0x3C0, 0x3BF}) {
        SCOPED_TRACE(mapped);
        fake::Kernel k;
        DirectIoConfig cfg = config();
        fake::add_proc_port(cfg.proc_root, 2, 0x3BC);  // a port the kernel lists has no more registers
        cfg.elevated = true;
        cfg.mapped_bases = {mapped};
        cfg.probe_port = mapped;  // LPT 1 mapped there, as --lpt-map 1=BASE makes it
        DirectIoBackend b(k, cfg);
        ASSERT_EQ(b.open(), "");
        std::string first_refusal;
        for (std::uint16_t p = mapped; p <= mapped + 4; ++p) {
            b.enable(p);
            const bool in_0x3bc = p >= 0x3BC && p <= 0x3BF;
            try {
                b.read(p);
                EXPECT_TRUE(in_0x3bc) << "read of port " << p << " taken";
            } catch (const PortError& e) {
                EXPECT_FALSE(in_0x3bc) << e.what();
                const std::string why = std::string(e.what()).substr(std::string(e.what()).find(": ") + 2);
                if (first_refusal.empty()) first_refusal = why;
                EXPECT_EQ(why, first_refusal) << "every refused address in the same words";
            }
        }
        EXPECT_THAT(first_refusal, HasSubstr("0x3BC to 0x3BF"));
        for (const std::string& call : k.io_calls()) {
            const unsigned port = std::stoul(call.substr(call.find("0x")), nullptr, 16);
            EXPECT_TRUE(port == 0x378 || (port >= 0x3BC && port <= 0x3BF)) << call;
        }
        b.close();
    }
}

TEST_F(DirectIoFixture, WithoutAnyKernelPortTheAdviceSaysSo) {
    DirectIoConfig c = config();
    c.proc_root = (tmp.path() / "empty").string();  // the driver is loaded and found no port
    std::filesystem::create_directories(c.proc_root);
    DirectIoBackend b(kernel, c);
    ASSERT_EQ(b.open(), "");
    b.enable(0x279);
    try {
        b.read(0x279);
        ADD_FAILURE() << "read was not refused";
    } catch (const PortError& e) {
        EXPECT_THAT(
            e.what(),
            HasSubstr(
                "port 0x279: the kernel lists no parallel port at this address, nor anywhere"));
        EXPECT_THAT(e.what(), HasSubstr("modprobe parport_pc"));
    }
}

TEST_F(DirectIoFixture, WithoutTheKernelsParallelPortDriverTheStandardBasesAreTaken) {
    // Nothing lists the ports then, so nothing can say the port is absent.
    DirectIoConfig c = config();
    c.proc_root = (tmp.path() / "not-loaded").string();
    c.elevated = false;
    DirectIoBackend b(kernel, c);
    ASSERT_EQ(b.open(), "");
    b.enable(0x279);
    EXPECT_NO_THROW(b.read(0x279));
    b.close();
}

TEST(LockdownMode, ActiveModeIsTheBracketedWord) {
    fake::TempDir tmp;
    const struct {
        const char* content;  // nullptr: no file
        const char* mode;
    } cases[] = {
        {"none [integrity] confidentiality\n", "integrity"},
        {"none integrity [confidentiality]\n", "confidentiality"},
        {"[none] integrity confidentiality\n", ""},
        {"", ""},
        {nullptr, ""},
    };
    for (const auto& c : cases) {
        const auto file = tmp.path() / "lockdown";
        std::filesystem::remove(file);
        if (c.content) fake::write_file(file, c.content);
        EXPECT_EQ(active_lockdown_mode(file.string()), c.mode) << (c.content ? c.content : "(no file)");
    }
}

}  // namespace

namespace {

// Every advice text reads as written prose: no doubled blanks or stops, no
// blank before a stop or a line end, no capital after "Or".
TEST(AdviceTexts, EveryTextIsProofread) {
    namespace lp = zeb_io::linux_port;
    std::vector<std::string> texts = {
        lp::advice_no_parport_tree("/proc/sys/dev/parport"),
        lp::advice_no_port_found("/proc/sys/dev/parport"),
        lp::advice_no_port_at_lpt_bases("0x378, 0x278, 0x3BC",
                                        {"parport0 at 0xD010 (/dev/parport0)"}, 0xD010),
        lp::advice_no_port_at(""),
        lp::advice_no_port_at("/dev/parport0 at 0x378"),
        lp::advice_port_held("/dev/parport0", {"lp", "ppdev0"},
                             "/proc/sys/dev/parport/parport0/devices"),
        lp::advice_port_held("/dev/parport0", {}, "/proc/sys/dev/parport/parport0/devices"),
        lp::advice_claim("/dev/parport0", EBUSY),
        lp::advice_direct_no_port(""),
        lp::advice_direct_no_port("parport0 at 0x378"),
        lp::advice_direct_elevated(""),
    };
    for (int err : {EACCES, ENOENT, EIO})
        texts.push_back(lp::advice_open_device("/dev/parport0", err));
    for (int err : {EPERM, ENOSYS, EINVAL, EIO})
        for (const char* mode : {"", "integrity"})
            texts.push_back(
                lp::advice_ioperm(err, mode, "/sys/kernel/security/lockdown", "/opt/pelko_tstr"));
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(text.empty());
        // Indented lines (a command, a udev rule) keep their two leading blanks.
        std::string prose = text;
        for (std::size_t at; (at = prose.find("\n  ")) != std::string::npos;)
            prose.erase(at + 1, 2);
        for (const char* flaw : {"  ", "..", " .", " \n", "Or Use", ". or ", ". and "})
            EXPECT_EQ(prose.find(flaw), std::string::npos) << "'" << flaw << "'";
    }
    EXPECT_THAT(lp::advice_ioperm(EPERM, "", "/sys/kernel/security/lockdown", "/opt/pelko_tstr"),
                HasSubstr("\nOr use the ppdev back-end instead (--backend ppdev, the default)."));
}

}  // namespace
