// The window's services for a START that runs on a worker thread, for any
// toolkit.
//
// The test procedure talks to the hardware for as long as the controller keeps
// it waiting (seconds, when it stops answering); run on the window's thread it
// would freeze the window for all that time. So the window runs the procedure
// on a worker thread and hands it this stand-in: every service call is carried
// out by the window on its own thread while the worker waits for it, in the
// order the procedure makes them. The procedure, the link and the port traffic
// stay on the one worker thread, untouched.
//
// How a call reaches the window's thread is the toolkit's: `serve` runs the
// call there and returns once it has run (a blocking queued call in Qt, a
// sent message in Win32). The port and speed items are those selected when
// START was pressed. An error raised by the window while it serves a call is
// raised again on the worker, where the window's error handling of the run
// meets it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "window_services.h"

namespace pelko_tstr_m {

class ServedWindow : public WindowServices {
public:
    using Serve = std::function<void(const std::function<void()>& call)>;

    // Reads the selected items at once: construct it on the window's thread.
    ServedWindow(WindowServices& target, Serve serve);

    int lpt_item() const override { return lpt_item_; }
    int speed_item() const override { return speed_item_; }
    void clear_transcript() override;
    void append_line(std::string_view line) override;
    std::vector<std::string> transcript() const override;
    void set_counts(const std::string& pass, const std::string& fail) override;
    bool checked(Box box) const override;
    void set_checked(Box box, bool on) override;
    void message(const std::string& text) override;
    void error_message(const std::string& text) override;
    void beep() override;

private:
    // Runs `call` through serve_ and raises on this thread what it raised there.
    void on_window_thread(const std::function<void()>& call) const;

    WindowServices& target_;
    Serve serve_;
    int lpt_item_;
    int speed_item_;
};

}  // namespace pelko_tstr_m
