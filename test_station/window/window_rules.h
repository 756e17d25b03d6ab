// How the test station's window behaves, whatever draws it: which controls a
// START locks, how the arrow keys move through a radio group, where a window
// goes on the screen and what the window shows of the failure analysis. The
// Qt window follows these, and so does any other window of the program, so
// that the two behave alike. Plain data and functions, no toolkit.
#pragma once

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "diagnosis.h"

namespace pelko_tstr_m::window_rules {

// Controls, by their names on the form, that are disabled from the press of
// START until the run has ended: the two buttons, every input that the run
// reads (the port and speed groups) and everything that Log Results records
// or the run sets (the check boxes). A change there during a run would show
// choices beside results that did not come from them.
inline constexpr std::array<std::string_view, 9> kLockedDuringRun = {
    "Button1",       "lpt_radio",     "speed_radio",
    "epp_checkbox",  "smc_checkbox",  "connected_checkbox",
    "fennock_check", "bios_checkbox", "Button2"};

// The transcript takes no input during a run (the procedure's lines go in
// whole, with nothing typed between them) and keeps its caret where it was:
// the procedure's lines are added at the end without moving it. It is
// editable again once the run has ended.
inline constexpr std::string_view kReadOnlyDuringRun = "Memo1";

inline bool locked_during_run(std::string_view control) {
    return std::find(kLockedDuringRun.begin(), kLockedDuringRun.end(), control) !=
           kLockedDuringRun.end();
}

// The arrow keys in a radio group step through the items in item order and
// wrap around at both ends, whatever the columns: Down and Right to the next
// item, Up and Left to the previous one. The item they reach is selected.
enum class Arrow { up, down, left, right };

constexpr int radio_item_after(int item, int count, Arrow arrow) {
    if (count <= 0) return item;
    const int step = arrow == Arrow::down || arrow == Arrow::right ? 1 : count - 1;
    return ((item % count + count) % count + step) % count;
}

// Screen rectangles in the window system's own units.
struct Area {
    int left = 0, top = 0, width = 0, height = 0;
};
struct Corner {
    int x = 0, y = 0;
    friend constexpr bool operator==(const Corner&, const Corner&) = default;
};

// Where the top-left corner of a window's frame goes, the frame `outer_width`
// × `outer_height`: centred on the screen's available area (the screen less
// task bars and panels), but never above or left of that area, so that a
// window larger than the screen keeps its title bar and its left edge on the
// screen where the operator can take hold of it. Used for the main window and
// for every message box.
constexpr Corner centred_in_area(const Area& area, int outer_width, int outer_height) {
    // Integer halves of the differences: no rounding twice.
    return {area.left + std::max(0, (area.width - outer_width) / 2),
            area.top + std::max(0, (area.height - outer_height) / 2)};
}

// What the window shows of the failure analysis after a START: the analysis
// as the tool tip of the fail field and of the transcript, shown as soon as
// the pointer rests there (no delay), and a mark on the fail field (its text
// in kFindingsColour, bold) for as long as the tip is there, so that a START
// whose count fields look clean but whose analysis found a fault cannot be
// taken for clean. Empty (no tip, no mark) when the analysis found nothing;
// both are cleared when the next START begins.
inline constexpr int kToolTipDelayMs = 0;
inline constexpr unsigned kFindingsColour = 0xC00000;  // RGB: dark red

inline std::string findings_tip(const RunRecord& run) {
    std::string text = diagnosis_text(diagnose(run));
    if (!text.empty()) text.pop_back();  // no newline after the last line
    return text;
}

// What the window shows under the transcript (the form's record_label)
// after each START with a record file: the unit and the test step that the
// START's record names, so that the operator sees which serial went into
// the records (with the unit prompt: the serial as entered). Empty before
// the first START and without a record file; a record that could not be
// written says so, and its reason comes in a box. A START refused because
// its record could not be kept shows kNotRunNote.
inline constexpr const char* kRecordedPrefix = "Recorded: ";
inline constexpr const char* kNotRecordedPrefix = "Not recorded: ";
inline constexpr const char* kNotRunNote = "Not run: its record cannot be kept";
// Put in place of the middle of a name too long for the label.
inline constexpr const char* kCut = "...";

// "Recorded: PK-0001 (test)", "Recorded: no unit (self-check)",
// "Not recorded: PK-0001 (test)".
inline std::string record_note(bool kept, std::string_view unit, std::string_view step) {
    std::string note = kept ? kRecordedPrefix : kNotRecordedPrefix;
    if (unit.empty())
        note += "no unit";
    else
        note.append(unit);
    note.append(" (").append(step).append(")");
    return note;
}

// The note cut to what `fits` (the label's width in its face) takes: whole
// when it fits; else the unit loses characters from its middle (the ends of
// a serial tell units apart) until it fits, then the step the same way;
// where not even that fits, the whole note loses its end. A serial and a step are 1 to 64 characters,
// far more than the label holds in full; the whole note is its tool tip.
template <typename Fits>
std::string fitted_record_note(bool kept, std::string_view unit, std::string_view step, Fits fits) {
    const std::string whole = record_note(kept, unit, step);
    if (fits(whole)) return whole;
    auto cut_middle = [](std::string_view text, std::size_t keep) {
        const std::size_t head = (keep + 1) / 2;
        return std::string(text.substr(0, head)) + kCut + std::string(text.substr(text.size() - (keep - head)));
    };
    std::string shown_unit(unit);
    for (std::size_t keep = unit.size(); keep-- > 0;) {
        shown_unit = cut_middle(unit, keep);
        const std::string note = record_note(kept, shown_unit, step);
        if (fits(note)) return note;
    }
    for (std::size_t keep = step.size(); keep-- > 0;) {
        const std::string note = record_note(kept, shown_unit, cut_middle(step, keep));
        if (fits(note)) return note;
    }
    std::string note = whole;
    while (!note.empty() && !fits(note + kCut)) note.pop_back();
    return note.empty() && !fits(kCut) ? std::string() : note + kCut;
}

// A failure to keep the START's records (--report, --vcd) is shown only once
// the run has ended and the window is ready for the next click, never while
// the run is still in progress.

// Closing the window during a run (the window manager's close, Alt+F4, the
// system menu) ends the run at its next register access, as SIGTERM does;
// the START is recorded as interrupted and the window closes once the run
// has ended and the port is left in order.

}  // namespace pelko_tstr_m::window_rules
