// Manufacturer names from JEDEC's list: IDCODEs of several banks get their
// names, codes the list does not hold fall back to bank and code, and every
// line of the data file is found by the lookup the program uses.
#include "jep106.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

namespace {

TEST(Jep106, IdcodesOfSeveralBanksGetTheirNamesAndOthersTheirBankAndCode) {
    const struct {
        std::uint32_t idcode;
        const char* shown;
    } cases[] = {
        {0x06413041, "STMicroelectronics"},                 // bank 1, code 0x20
        {0x0362D093, "Xilinx"},                             // bank 1, code 0x49
        {0x020B10DD, "Altera"},                             // bank 1, code 0x6E
        {0x00000003, "AMD"},                                // bank 1, code 0x01: the first entry
        {0x000000FD, "Numonyx Corporation"},                // bank 1, code 0x7E: the last of a bank
        {0x1000017F, "Broadcom"},                           // bank 2, code 0x3F
        {0x4BA00477, "ARM Ltd"},                            // bank 5, code 0x3B
        {0x20000913, "SiFive Inc"},                         // bank 10, code 0x09
        {0x00000B2F, "Guangzhou Longdao Network Tech Co"},  // bank 12, code 0x17: the list's last
        {0x000007FD, "bank 8, code 0x7E"},                  // a gap in the list
        {0x00000B31, "bank 12, code 0x18"},                 // past the list's end
        {0x10001C03, "bank 13, code 0x01"},                 // a bank the list does not reach
        {0x00000F03, "bank 16, code 0x01"},
        {0x00000001, "bank 1, code 0x00"},  // no manufacturer's code
        {0x000000FF, "bank 1, code 0x7F"},  // the continuation code
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.idcode);
        EXPECT_EQ(jep106::manufacturer(c.idcode), c.shown);
    }
}

// The lookup's order is the file's: a line out of place, or a table not made
// from the file, loses names.
TEST(Jep106, EveryLineOfTheDataFileIsFoundByItsBankAndCode) {
#ifndef PELKO_JEP106_TXT
    GTEST_SKIP() << "the data file is read on the build machine only";
#else
    std::ifstream in(PELKO_JEP106_TXT);
    ASSERT_TRUE(in) << PELKO_JEP106_TXT;
    int entries = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        unsigned bank = 0, byte = 0;
        std::string name;
        fields >> std::dec >> bank >> std::hex >> byte >> std::ws;
        std::getline(fields, name);
        ASSERT_FALSE(fields.bad()) << line;
        const char* found = jep106::name(bank, byte & 0x7F);
        ASSERT_NE(found, nullptr) << line;
        EXPECT_EQ(std::string(found), name) << line;
        ++entries;
    }
    EXPECT_GT(entries, 1000);
    EXPECT_EQ(jep106::name(1, 0x7F), nullptr);
    EXPECT_EQ(jep106::name(0, 0x01), nullptr);
#endif
}

}  // namespace
