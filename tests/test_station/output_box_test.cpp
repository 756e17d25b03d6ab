// The printing options without standard output: the box's text (first
// screen, last lines, the outcome with its exit status) and the choice
// between standard output, the output box and the error box.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "error_outlet.h"
#include "options.h"
#include "output_box.h"

namespace {

using pelko_tstr::kBoxLines;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

std::string numbered_lines(int from, int to, const char* line_end = "\n") {
    std::string text;
    for (int i = from; i <= to; ++i) text += "line " + std::to_string(i) + line_end;
    return text;
}

int line_count(const std::string& text) {
    int n = 0;
    for (char c : text) n += c == '\n';
    return n;
}

TEST(OutputBoxText, FirstScreenKeepsAShortTextAndCutsALongOneWithItsNote) {
    const std::string shortest = numbered_lines(1, 3);
    EXPECT_EQ(pelko_tstr::first_screen(shortest, 3, "note"), shortest);

    const std::string cut = pelko_tstr::first_screen(numbered_lines(1, 30), 24, "See README.txt.");
    EXPECT_THAT(cut, StartsWith(numbered_lines(1, 24) + "... (6 more lines)\n\n"));
    EXPECT_THAT(cut, EndsWith("See README.txt."));
    EXPECT_THAT(cut, Not(HasSubstr("line 25")));

    // CR LF lines count as lines, their CR is not shown twice.
    const std::string crlf = pelko_tstr::first_screen(numbered_lines(1, 5, "\r\n"), 2, "");
    EXPECT_THAT(crlf, StartsWith("line 1\nline 2\n... (3 more lines)"));
    // A last line without a line end is a line.
    EXPECT_THAT(pelko_tstr::first_screen("a\nb\nc", 2, ""), StartsWith("a\nb\n... (1 more lines)"));
}

TEST(OutputBoxText, LastLinesKeepTheEndAndSayHowManyCameBefore) {
    EXPECT_EQ(pelko_tstr::last_lines(numbered_lines(1, 4), 4), numbered_lines(1, 4));
    EXPECT_EQ(pelko_tstr::last_lines(numbered_lines(1, 10), 3), "... (7 lines before)\n" + numbered_lines(8, 10));
}

TEST(OutputBoxText, OutcomeNamesTheCommandItsExitStatusAndWhatItPrinted) {
    const std::string passed =
        pelko_tstr::outcome_text({"pelko_tstr --simulate --run", 0, "Loopback test\nLoopback test complete\n\n", ""});
    EXPECT_EQ(passed, "pelko_tstr --simulate --run: exit status 0 (passed)\n\nLoopback test\nLoopback test complete");

    const std::string failed = pelko_tstr::outcome_text(
        {"pelko_tstr --run", 1, "Nothing found on port\n", "PORT ACCESS: NT DRIVER NOT FOUND: ZEB_MOT.SYS\n"});
    EXPECT_THAT(failed, StartsWith("pelko_tstr --run: exit status 1 (failed)\n"));
    EXPECT_THAT(failed, HasSubstr("\nNothing found on port\n"));
    EXPECT_THAT(failed, EndsWith("\nFindings and messages:\nPORT ACCESS: NT DRIVER NOT FOUND: ZEB_MOT.SYS"));
    // Nothing was cut: no pointer to the whole text.
    EXPECT_THAT(failed, Not(HasSubstr(pelko_tstr::kWholeTextNote)));

    EXPECT_THAT(pelko_tstr::outcome_text({"pelko_tstr --chain", 2, "", ""}),
                "pelko_tstr --chain: exit status 2 (a wrong option)");
    EXPECT_THAT(pelko_tstr::outcome_text({"pelko_tstr --run", 130, "", ""}), HasSubstr("exit status 130 (interrupted)"));
    EXPECT_EQ(pelko_tstr::outcome_text({"pelko_tstr --run", 7, "", ""}), "pelko_tstr --run: exit status 7");
}

TEST(OutputBoxText, ALongOutcomeFitsOneScreenAndSaysWhereTheRestIs) {
    const std::string transcript = numbered_lines(1, 200);
    const std::string messages = numbered_lines(1001, 1050);
    const std::string run = pelko_tstr::outcome_text({"pelko_tstr --run", 1, transcript, messages});
    EXPECT_THAT(run, HasSubstr("line 200\n"));       // a run's end is its outcome
    EXPECT_THAT(run, Not(HasSubstr("line 1\n")));
    EXPECT_THAT(run, HasSubstr("line 1050\n"));
    EXPECT_THAT(run, EndsWith(pelko_tstr::kWholeTextNote));
    // The status line, the output, the messages' heading, the pointer and
    // the cut markers around them: one screen.
    EXPECT_LE(line_count(run), static_cast<int>(kBoxLines) + 10);

    const std::string probe = pelko_tstr::outcome_text({"pelko_tstr --probe", 0, transcript, "", true});
    EXPECT_THAT(probe, HasSubstr("\nline 1\n"));     // a survey starts with what matters
    EXPECT_THAT(probe, Not(HasSubstr("line 200")));
    EXPECT_THAT(probe, EndsWith(pelko_tstr::kWholeTextNote));
}

TEST(OutputBoxText, TheCommandIsShownEscapedAndQuotedWhereItHasSpaces) {
    EXPECT_EQ(pelko_tstr::shown_command({"--simulate", "--run", "--log"}), "pelko_tstr --simulate --run --log");
    EXPECT_EQ(pelko_tstr::shown_command({"--report", "C:\\My Documents\\r.jsonl"}),
              "pelko_tstr --report \"C:\\My Documents\\r.jsonl\"");
    EXPECT_EQ(pelko_tstr::shown_command({"--vcd", "a\x1b[2Jb", ""}), "pelko_tstr --vcd a\\x1B[2Jb \"\"");
}

// An outlet as the window program installs it, with recorders for both boxes.
struct Outlets {
    bool standard_output = true;
    bool standard_error = true;
    std::vector<std::pair<std::string, bool>> output_boxes;
    std::vector<std::string> error_boxes;
    pelko_tstr::ErrorOutlet before;

    explicit Outlets(bool with_output_box = true) {
        pelko_tstr::ErrorOutlet outlet{[this] { return standard_error; },
                                       [this](const std::string& text) { error_boxes.push_back(text); },
                                       [this] { return standard_output; }, nullptr};
        if (with_output_box)
            outlet.output_box = [this](const std::string& text, bool failed) { output_boxes.emplace_back(text, failed); };
        before = pelko_tstr::set_error_outlet(std::move(outlet));
    }
    ~Outlets() { pelko_tstr::set_error_outlet(before); }
};

TEST(OutputBoxChoice, WithoutStandardOutputTheTextGoesIntoTheBoxAndNowhereElse) {
    Outlets outlets;
    outlets.standard_output = false;
    outlets.standard_error = false;
    std::ostringstream out;
    EXPECT_TRUE(pelko_tstr::output_goes_to_box());
    EXPECT_EQ(pelko_tstr::print_text(out, "the whole help\n", "its first screen\n"), pelko_tstr::kExitPass);
    EXPECT_EQ(out.str(), "");
    ASSERT_EQ(outlets.output_boxes.size(), 1u);
    EXPECT_EQ(outlets.output_boxes[0].first, "its first screen");
    EXPECT_FALSE(outlets.output_boxes[0].second);
    EXPECT_TRUE(outlets.error_boxes.empty());

    pelko_tstr::print_text(out, "survey\n", "pelko_tstr --probe: exit status 1 (failed)", true);
    ASSERT_EQ(outlets.output_boxes.size(), 2u);
    EXPECT_TRUE(outlets.output_boxes[1].second);
}

TEST(OutputBoxChoice, StandardOutputThatReachesSomeoneIsWrittenAsAlways) {
    Outlets outlets;  // a console, a redirection or a pipe
    outlets.standard_error = false;
    std::ostringstream out;
    EXPECT_FALSE(pelko_tstr::output_goes_to_box());
    EXPECT_EQ(pelko_tstr::print_text(out, "pelko_tstr 0.1.0\n", "boxed"), pelko_tstr::kExitPass);
    EXPECT_EQ(out.str(), "pelko_tstr 0.1.0\n");
    EXPECT_TRUE(outlets.output_boxes.empty());
}

TEST(OutputBoxChoice, ConsoleProgramsHaveNoOutputBoxAndWriteStandardOutput) {
    {
        Outlets outlets(false);  // the console twin and Linux install no output box
        outlets.standard_output = false;
        std::ostringstream out;
        EXPECT_FALSE(pelko_tstr::output_goes_to_box());
        pelko_tstr::print_text(out, "text\n", "boxed");
        EXPECT_EQ(out.str(), "text\n");
    }
    // And with no outlet at all, as on Linux.
    const pelko_tstr::ErrorOutlet before = pelko_tstr::set_error_outlet({});
    EXPECT_FALSE(pelko_tstr::output_goes_to_box());
    pelko_tstr::set_error_outlet(before);
}

TEST(OutputBoxChoice, AStandardOutputThatFailsIsAnErrorInTheErrorBoxWhenNobodyReadsStandardError) {
    Outlets outlets;  // standard output is there, but writing to it fails
    outlets.standard_error = false;
    std::ostringstream out;
    out.setstate(std::ios::badbit);
    ::testing::internal::CaptureStderr();
    const int status = pelko_tstr::print_text(out, "pelko_tstr 0.1.0\n", "boxed");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, pelko_tstr::kExitFail);
    ASSERT_EQ(outlets.error_boxes.size(), 1u);
    EXPECT_THAT(outlets.error_boxes[0], StartsWith("pelko_tstr: cannot write to standard output: "));
    EXPECT_EQ(err, "");
    EXPECT_TRUE(outlets.output_boxes.empty());

    // With a standard error that someone reads, the message goes there.
    outlets.standard_error = true;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(pelko_tstr::print_text(out, "text\n", "boxed"), pelko_tstr::kExitFail);
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), StartsWith("pelko_tstr: cannot write to standard output: "));
    EXPECT_EQ(outlets.error_boxes.size(), 1u);
}

}  // namespace
