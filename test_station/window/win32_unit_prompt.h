// The unit prompt of the Win32 window (--ask-unit): the box the form's
// description lays out (form::unit_prompt), made of the system's own
// controls. It is modal the way a dialog box is (its owner is disabled while
// it is up) but served by the program's one message loop, which gives it the
// dialog manager's keys: Enter is OK, Escape is Cancel, Tab moves on. A
// scanner's keystrokes queue up for the edit, which has the focus from the
// moment the box opens, so none is lost.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>
#include <string_view>

namespace pelko_tstr_m {

// The box's window class; the message loop serves its keys as a form's.
inline constexpr const char* kUnitPromptClass = "TUnitPrompt";

class Win32UnitPrompt {
public:
    // Opens the box over `owner`, which it disables until it closes; then
    // posts `answered_message` to the owner. `records_file`: where the
    // records go, shown in the note.
    Win32UnitPrompt(HWND owner, const std::string& records_file, UINT answered_message);
    ~Win32UnitPrompt();
    Win32UnitPrompt(const Win32UnitPrompt&) = delete;
    Win32UnitPrompt& operator=(const Win32UnitPrompt&) = delete;

    HWND handle() const { return hwnd_; }
    // The control of the description with that name; null for another.
    HWND control(std::string_view name) const;
    // The accepted serial once the box has closed; empty when it was
    // cancelled or the answer was empty.
    const std::string& unit() const { return unit_; }
    bool open() const { return hwnd_ != nullptr; }

private:
    static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
    LRESULT handle(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
    void answer();
    void finish();

    HWND owner_;
    UINT answered_message_;
    HWND hwnd_ = nullptr;
    HFONT font_ = nullptr;
    HWND controls_[8] = {};
    HWND focus_ = nullptr;
    bool refused_ = false;  // the note shows why the last answer was refused
    std::string unit_;
};

}  // namespace pelko_tstr_m
