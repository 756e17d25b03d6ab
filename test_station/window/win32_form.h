// The main window of the test station in plain Win32, for Windows builds
// without Qt: TForm1 and its one instance Form1, built from the description
// of the form (form.h) out of the system's own controls: push buttons, group
// boxes of auto radio buttons, edits, check boxes, a multi-line edit.
//
// The window is no dialog, so the dialog manager's keyboard habits come from
// the message loop (IsDialogMessage: Tab, arrow keys in a radio group, Return)
// and from the window itself (WM_NEXTDLGCTL, Return on a focused button, the
// focus kept across deactivation). The z-order of the controls is the form's
// tab order; each radio group is one dialog group, which the arrow keys step
// through in item order and wrap around.
//
// START runs the test on a worker thread while the window stays alive (busy
// cursor, inputs locked). Every call the procedure makes of the window is
// sent to the window's thread and carried out there (ServedWindow).
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "form.h"
#include "window_services.h"

namespace pelko_tstr {
class BackgroundSending;
}

namespace pelko_tstr_m {

class ServedWindow;
class Win32UnitPrompt;

// A modal message box with the application title as caption, owned by `owner`
// (no owner: the program's start-up messages), centred on the work area of
// the owner's monitor and never above or left of it. `style`: MB_* bits.
int show_message_box(HWND owner, const std::string& text, const std::string& caption, UINT style);

// The resolution the form is described for (form.h), and the screen's:
// LOGPIXELSY of the screen, which a program that declares itself DPI-aware
// sees as the system's setting (120 at 125 %, 144 at 150 %, 192 at 200 %).
inline constexpr int kDesignDpi = 96;
int screen_dpi();
// The form's face at that resolution.
const char* form_face(int dpi);

// Serves the thread's messages until WM_QUIT, with the form's keyboard
// handling; answers WM_QUIT's exit code.
int run_message_loop();

// Serves one message of the thread's queue, waiting for one when none is
// there. False when it was WM_QUIT (put back into the queue for the loop that
// owns it).
bool serve_one_message();

}  // namespace pelko_tstr_m

class TForm1 final : public pelko_tstr_m::WindowServices {
public:
    // `program_window`: closing it ends the thread's message loop. `dpi`:
    // the resolution to lay the form out for; 0 for the screen's. Every
    // rectangle of the form and its font are scaled from 96 dpi to it.
    explicit TForm1(bool program_window = false, int dpi = 0);
    // Waits for a START still running, serving its calls meanwhile.
    ~TForm1() override;
    TForm1(const TForm1&) = delete;
    TForm1& operator=(const TForm1&) = delete;

    HWND handle() const { return hwnd_; }
    int dpi() const { return dpi_; }
    // 96-dpi pixels of the form description at this window's resolution.
    int scaled(int pixels) const { return ::MulDiv(pixels, dpi_, pelko_tstr_m::kDesignDpi); }
    // The control of the form description with that name; for a radio group
    // its group box. Null for a name the form does not have.
    HWND control(std::string_view name) const;
    // Item `index` of the radio group `group`.
    HWND item(std::string_view group, int index) const;
    int item_index(std::string_view group) const;
    void set_item_index(std::string_view group, int index);

    // Centred on the screen's work area when created; shown by this.
    void show();

    // So that nobody takes a simulated pass for a hardware pass, the title of
    // a simulated run starts with kSimulationMark and ends with the note, the
    // scenario; empty for real hardware.
    void setSimulationNote(const std::string& note);

    int beeps() const { return beeps_; }
    // --ask-unit: each START first asks for the unit's serial
    // (Win32UnitPrompt, whose note names `records_file`); the START then runs
    // for that unit, and a cancelled or empty answer starts nothing.
    void askUnitBeforeStart(const std::string& records_file);
    // The prompt while it is open, else null.
    pelko_tstr_m::Win32UnitPrompt* unitPrompt() const;
    // The failure analysis of the last START, shown as the tool tip of the
    // fail field and of the transcript, and marked on the fail field; empty
    // after a clean START.
    const std::string& diagnosis_tip() const { return tip_text_; }
    // The record label's note (window_rules::record_note), whole; what the
    // label shows is this, cut to its width, with the whole as its tool tip.
    const std::string& record_note() const { return record_note_; }

    // --- WindowServices ---
    int lpt_item() const override;
    int speed_item() const override;
    void clear_transcript() override;
    void append_line(std::string_view line) override;
    std::vector<std::string> transcript() const override;
    void set_counts(const std::string& pass, const std::string& fail) override;
    bool checked(pelko_tstr_m::Box box) const override;
    void set_checked(pelko_tstr_m::Box box, bool on) override;
    void message(const std::string& text) override;
    void error_message(const std::string& text) override;
    void beep() override;

    // A START runs on a worker thread while the window stays alive: busy
    // cursor, the controls of window_rules::kLockedDuringRun disabled and the
    // transcript read-only until it ends. Closing the window during a run ends
    // the run at its next register access, then the window.
    bool runInProgress() const { return run_thread_ != nullptr; }
    // With a line database (--database), the START's record is written
    // before the window is ready again, and the outbox is then sent on a
    // thread of its own; when it ends, what still waits is the transcript's
    // last line. True while a send runs or its notice is still to be shown
    // (never once the window is destroyed).
    bool sendInProgress() const;
    // Serves the thread's messages until the START in progress and the
    // sending of its records have ended (at once when there is neither).
    void waitForRun();

    void Button1Click();  // START
    void Button2Click();  // Log Results

    // For scripts and the screenshot: press START once the window is up
    // (`autostart`), then, when `grab_file` is not empty, save the window's
    // image there and close the window; the message loop then answers 0, or 1
    // when the image could not be saved.
    void runScript(bool autostart, const std::string& grab_file);
    // The window's client area as it is on the screen, as a PNG file.
    bool grab(const std::string& path) const;

private:
    struct Made;  // one control of the form and its window(s)

    static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
    LRESULT handle(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
    void create_controls();
    const Made* made(std::string_view name) const;
    RECT placed(const pelko_tstr_m::form::Control& c) const;  // its scaled rectangle
    HWND box_control(pelko_tstr_m::Box box) const;
    void next_control(HWND target);
    void lock_inputs(bool locked);
    void show_box(const std::string& text, UINT style);
    void serve(const std::function<void()>& call);
    static DWORD WINAPI run_thread(void* form);
    void endRun();
    void showDiagnosis();
    void set_findings(const std::string& tip);
    void show_record();
    void set_record_note(const std::string& whole, const std::string& shown);
    void set_tool_text(const char* control_name, const std::string& text);
    void finish_script();

    HWND hwnd_ = nullptr;
    HFONT font_ = nullptr;
    HFONT bold_font_ = nullptr;  // the fail field's while the failure analysis has findings
    HWND tooltip_ = nullptr;
    std::vector<Made> controls_;
    DWORD thread_id_ = 0;
    bool program_window_;
    int dpi_;
    SIZE outer_{};  // the window's size, frame included, at this resolution
    int beeps_ = 0;
    std::string tip_text_;
    std::string record_note_;
    HWND focus_ = nullptr;  // the control that had the focus when the window was deactivated

    HANDLE run_thread_ = nullptr;
    std::unique_ptr<pelko_tstr_m::ServedWindow> run_window_;
    // Joined in the destructor before the window goes; its notice comes as
    // kRecordsSentMessage.
    std::unique_ptr<pelko_tstr::BackgroundSending> sending_;
    bool run_completed_ = false;  // the worker's run ended without an error; read after the join
    HWND focus_on_start_ = nullptr;
    bool close_pending_ = false;
    std::string recording_failure_;  // to be shown from the message loop

    bool ask_unit_ = false;
    std::string records_file_;
    std::unique_ptr<pelko_tstr_m::Win32UnitPrompt> unit_prompt_;
    bool unit_given_ = false;  // the prompt was answered: the next Button1Click runs

    bool script_pending_ = false;
    std::string grab_file_;
    int exit_code_ = 0;
};

// The program's one main window, created by the start-up.
extern TForm1* Form1;
