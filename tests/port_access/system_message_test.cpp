// Windows error codes in messages: the system's own words with the code
// after them (file_rules/system_message.*). In the port-access suite, which
// runs on Windows (under Wine in CI) as well as here.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "system_message.h"

namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

TEST(SystemMessage, AKnownCodeIsTheSystemsWordsFollowedByTheCode) {
    const std::string text = file_rules::windows_error_text(2);  // ERROR_FILE_NOT_FOUND
#if defined(_WIN32)
    const std::string message = file_rules::system_message(2);
    ASSERT_FALSE(message.empty());
    EXPECT_EQ(text, message + " (error 2)");
    // One line, without the message's own line end and full stop.
    EXPECT_THAT(message, Not(HasSubstr("\n")));
    EXPECT_THAT(message, Not(HasSubstr("\r")));
    EXPECT_NE(message.back(), '.');
    // Another code, another message.
    EXPECT_NE(file_rules::system_message(5), message);  // ERROR_ACCESS_DENIED
#else
    EXPECT_EQ(text, "error 2");  // no system messages for Windows codes here
#endif
}

TEST(SystemMessage, ACodeWithoutAMessageIsTheCodeAlone) {
    // Bit 29 marks a code of an application's own: the system has no text for it.
    EXPECT_EQ(file_rules::system_message(0x20001234UL), "");
    EXPECT_EQ(file_rules::windows_error_text(0x20001234UL), "error 536875572");
}

}  // namespace
