// The parsers of the kernel's parallel-port texts, and the port list read
// from a proc tree, against the texts a real kernel writes and against
// damaged ones.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_kernel.h"
#include "kernel_ports.h"

namespace zeb_io::linux_port {
namespace {

struct BaseAddrCase {
    const char* name;
    std::string text;
    std::vector<std::uint16_t> bases;
};

class BaseAddrText : public testing::TestWithParam<BaseAddrCase> {};

TEST_P(BaseAddrText, Parses) { EXPECT_EQ(parse_base_addr(GetParam().text), GetParam().bases); }

INSTANTIATE_TEST_SUITE_P(
    KernelTexts, BaseAddrText,
    testing::Values(BaseAddrCase{"OnboardWithEcr", "888\t1912\n", {0x378, 0x778}},
                    BaseAddrCase{"BaseOnly", "632\n", {0x278}},
                    BaseAddrCase{"PcieCard", "53264\t53248\n", {0xD010, 0xD000}},
                    BaseAddrCase{"HighestPort", "65535\n", {0xFFFF}},
                    BaseAddrCase{"AboveSixteenBits", "65536\n", {}},
                    BaseAddrCase{"Hex", "0x378\n", {}},
                    BaseAddrCase{"Negative", "-888\n", {}},
                    BaseAddrCase{"Empty", "", {}},
                    BaseAddrCase{"Blanks", " \t\n", {}},
                    BaseAddrCase{"HugeNumber", "99999999999999999999\n", {}},
                    BaseAddrCase{"TooManyNumbers", "1 2 3 4 5\n", {}},
                    BaseAddrCase{"Garbage", "888\tabc\n", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KernelPortTexts, NumbersOfIrqAndDma) {
    EXPECT_EQ(parse_proc_number("7\n"), 7);
    EXPECT_EQ(parse_proc_number("-1\n"), -1);
    EXPECT_EQ(parse_proc_number(""), std::nullopt);
    EXPECT_EQ(parse_proc_number("7 8\n"), std::nullopt);
    EXPECT_EQ(parse_proc_number("seven\n"), std::nullopt);
    EXPECT_EQ(parse_proc_number("99999999999\n"), std::nullopt);
}

TEST(KernelPortTexts, Modes) {
    EXPECT_EQ(parse_modes("PCSPP,TRISTATE,EPP,ECP\n"),
              (std::vector<std::string>{"PCSPP", "TRISTATE", "EPP", "ECP"}));
    EXPECT_EQ(parse_modes("PCSPP,,TRISTATE,\n"), (std::vector<std::string>{"PCSPP", "TRISTATE"}));
    EXPECT_TRUE(parse_modes("").empty());
    EXPECT_TRUE(parse_modes("PCSPP,EPP;rm -rf\n").empty());
    std::string many;
    for (int i = 0; i < 40; ++i) many += "M,";
    EXPECT_TRUE(parse_modes(many).empty());  // more modes than any port has: not a kernel text
}

TEST(KernelPortTexts, NamesOfPortFolders) {
    EXPECT_EQ(parport_number("parport0"), 0);
    EXPECT_EQ(parport_number("parport12"), 12);
    EXPECT_EQ(parport_number("parport"), -1);
    EXPECT_EQ(parport_number("parport0a"), -1);
    EXPECT_EQ(parport_number("parport99999"), -1);
    EXPECT_EQ(parport_number("default"), -1);
}

TEST(KernelPortTexts, IoportsOfAMachineWithAnOnboardPortAndACard) {
    const std::string text =
        "0000-0cf7 : PCI Bus 0000:00\n"
        "  0000-001f : dma1\n"
        "  0378-037a : parport0\n"
        "  037b-037f : parport0\n"
        "0d00-ffff : PCI Bus 0000:00\n"
        "  d000-dfff : PCI Bus 0000:03\n"
        "    d000-d007 : 0000:03:00.0\n"
        "      d000-d007 : parport_pc\n"
        "    d010-d017 : 0000:03:00.0\n"
        "this line is not a region\n"
        "  zz00-0001 : bad\n"
        "  0400-03ff : backwards\n";
    bool hidden = true;
    const auto regions = parse_ioports(text, &hidden);
    EXPECT_FALSE(hidden);
    ASSERT_EQ(regions.size(), 9u);
    EXPECT_EQ(regions[2].first, 0x378);
    EXPECT_EQ(regions[2].last, 0x37A);
    EXPECT_EQ(regions[2].owner, "parport0");
    EXPECT_EQ(regions[2].depth, 1);
    EXPECT_EQ(regions[7].owner, "parport_pc");
    EXPECT_EQ(regions[7].depth, 3);
    EXPECT_EQ(regions[8].first, 0xD010);
}

TEST(KernelPortTexts, IoportsReadWithoutPrivilegeHideTheAddresses) {
    bool hidden = false;
    const auto regions = parse_ioports("0000-0000 : PCI Bus 0000:00\n  0000-0000 : parport0\n", &hidden);
    EXPECT_EQ(regions.size(), 2u);
    EXPECT_TRUE(hidden);
}

TEST(KernelPortList, ReadsEveryPortInRisingOrderAndSkipsDamagedOnes) {
    fake::TempDir dir;
    const auto root = dir.path() / "parport";
    fake::add_proc_port(root, 1, 0xD010, {"ppdev"});
    fake::add_proc_port(root, 0, 0x378, {"lp", "ppdev"});
    fake::write_file(root / "parport0" / "irq", "7\n");
    fake::write_file(root / "parport0" / "modes", "PCSPP,TRISTATE,EPP\n");
    fake::write_file(root / "parport2" / "base-addr", "not a number\n");  // skipped
    fake::write_file(root / "default" / "timeslice", "200\n");            // not a port

    const auto ports = list_kernel_ports(root.string());
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_EQ(ports[0].name, "parport0");
    EXPECT_EQ(ports[0].bases, (std::vector<std::uint16_t>{0x378, 0x778}));
    EXPECT_EQ(ports[0].irq, 7);
    EXPECT_TRUE(ports[0].has_mode("EPP"));
    EXPECT_FALSE(ports[0].has_mode("ECP"));
    EXPECT_EQ(ports[0].drivers, (std::vector<std::string>{"lp", "ppdev"}));
    EXPECT_EQ(ports[1].number, 1);
    EXPECT_EQ(ports[1].bases.front(), 0xD010);
    EXPECT_EQ(ports[1].irq, -1);  // no irq file: polled, as far as we know
}

TEST(KernelPortList, NoProcTreeMeansNoPorts) {
    fake::TempDir dir;
    EXPECT_TRUE(list_kernel_ports((dir.path() / "absent").string()).empty());
}

}  // namespace
}  // namespace zeb_io::linux_port
