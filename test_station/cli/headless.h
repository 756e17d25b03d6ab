// The headless run of --run: one START without a window.
//
// Standard output carries the transcript, one line per line, as the memo would
// hold it; messages and the final findings go to standard error.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "options.h"
#include "os_thread.h"
#include "window_services.h"

namespace pelko_tstr {

// The window's services on two text streams.
class ConsoleWindow : public pelko_tstr_m::WindowServices {
public:
    ConsoleWindow(std::ostream& out, std::ostream& err, int lpt_item, int speed_item);

    int lpt_item() const override { return lpt_item_; }
    int speed_item() const override { return speed_item_; }
    void clear_transcript() override { lines_.clear(); }
    void append_line(std::string_view line) override;
    std::vector<std::string> transcript() const override { return lines_; }
    void set_counts(const std::string& pass, const std::string& fail) override;
    bool checked(pelko_tstr_m::Box box) const override;
    void set_checked(pelko_tstr_m::Box box, bool on) override;
    void message(const std::string& text) override;
    void beep() override {}

    const std::string& pass_text() const { return pass_; }
    const std::string& fail_text() const { return fail_; }
    // The count fields and the check boxes, as the window would show them.
    void print_findings() const;
    // Held by every writer of the error stream while a run is in progress.
    Mutex& err_mutex() { return err_mutex_; }
    // The system's error of the first transcript line that could not be
    // written to `out`, 0 while all went out.
    int output_error() const { return out_error_; }

private:
    std::ostream& out_;
    std::ostream& err_;
    int lpt_item_;
    int speed_item_;
    std::vector<std::string> lines_;
    std::string pass_, fail_;
    bool boxes_[5] = {};
    Mutex err_mutex_;
    int out_error_ = 0;
};

// The headless run: presses START once on the chosen port and speed (or as
// often as --repeat says), prints the findings and, with --log, writes
// PTEST.LOG. Every headless run takes this one path, run_production().
// Answers the exit status: 0 for a completed run of five clean iterations,
// 1 otherwise.
int run_headless(const Options& options, std::ostream& out, std::ostream& err);

}  // namespace pelko_tstr
