// What the test procedure and the results log need of the main window.
//
// The procedure is written against this interface only, so that it runs the
// same behind the Qt window, behind the headless runner of the command line
// and behind the recording fake of the tests.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pelko_tstr_m {

// The window's check boxes.
enum class Box { epp, smc, connected, fennock, bios };

class WindowServices {
public:
    virtual ~WindowServices() = default;

    // Selected item of the LPT group (0, 1 or 2) and of the Speed group (0 to 7).
    virtual int lpt_item() const = 0;
    virtual int speed_item() const = 0;

    // The transcript (the memo's lines, first to last).
    virtual void clear_transcript() = 0;
    // The line is only borrowed for the call, so that the procedure can build
    // it without the heap.
    virtual void append_line(std::string_view line) = 0;
    virtual std::vector<std::string> transcript() const = 0;

    // Sets the texts of the pass and the fail field and repaints both at once,
    // pass field first.
    virtual void set_counts(const std::string& pass, const std::string& fail) = 0;

    virtual bool checked(Box box) const = 0;
    virtual void set_checked(Box box, bool on) = 0;

    // A modal message with one OK button; returns when the operator closed it.
    virtual void message(const std::string& text) = 0;
    // The same for an error that ended a handler (the window's general error
    // handling): a window marks it as an error; by default it is a message.
    virtual void error_message(const std::string& text) { message(text); }
    // The platform's simple beep.
    virtual void beep() = 0;
};

}  // namespace pelko_tstr_m
