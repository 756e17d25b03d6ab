// The main window's form, described once for every window implementation
// (the Qt window and the Win32 window read it; neither keeps a table of its
// own): the controls in their creation order with name, caption, rectangle
// and place in the tab order, the items of the radio groups, the window's
// size, font and texts.
//
// Rectangles are pixels of the client area, designed for an 11-pixel
// sans-serif at 96 dpi. Nothing lays the controls out: resizing the window
// moves nothing. Plain data, no toolkit: the window folder's implementations
// include it, and so may their tests.
#pragma once

#include <cstddef>
#include <string_view>

namespace pelko_tstr_m {

// The application title, also the caption of every message box.
inline constexpr const char* kApplicationTitle = "Pelko_Tester";
inline constexpr const char* kWindowCaption = "PELKO Loopback Test";
inline constexpr const char* kSimulationMark = "[SIM]";
// Outer size of the window, frame included, and the client area inside the
// ordinary sizeable frame (4-pixel borders, 19-pixel caption bar).
inline constexpr int kOuterWidth = 276;
inline constexpr int kOuterHeight = 505;
inline constexpr int kClientWidth = 268;
inline constexpr int kClientHeight = 478;
// The form's face: "MS Sans Serif" 8 pt, 11 pixels at 96 dpi; where it is not
// installed, the first of the others that is (Liberation Sans and Arimo share
// Arial's metrics, the nearest common relative of the original bitmap face;
// DejaVu Sans is a wider last resort).
inline constexpr int kFontPixels = 11;
inline constexpr int kFontPoints = 8;
inline constexpr const char* kFontFamilies[] = {
    "MS Sans Serif", "Microsoft Sans Serif", "Liberation Sans", "Arimo", "Arial",
    "Helvetica",     "DejaVu Sans"};

namespace form {

enum class Kind { label, button, radio_group, edit, check_box, memo };

struct Control {
    const char* name;  // the control's object name, as the procedure and the tests know it
    Kind kind;
    const char* caption;  // "" for the edits and the memo
    int left, top, width, height;
    int tab;  // place in the tab order, 0 first; -1 for a label, which takes no focus
    // Radio groups: the items, top to bottom then column by column.
    const char* const* items = nullptr;
    int item_count = 0;
    int columns = 1;
    // Edits: the operator cannot type into them (the count fields).
    bool read_only = false;
};

inline constexpr const char* kLptItems[] = {"1", "2", "3"};
inline constexpr const char* kSpeedItems[] = {"0", "1", "2", "3", "4", "5", "6", "7"};

// In the creation order of the original form, which is also the order in
// which the controls overlap.
inline constexpr Control kControls[] = {
    {"Label1", Kind::label, "Pass:", 124, 56, 26, 13, -1},
    {"Label2", Kind::label, "Fail:", 128, 88, 19, 13, -1},
    {"Button1", Kind::button, "START", 136, 12, 75, 25, 0},
    {"lpt_radio", Kind::radio_group, "LPT", 44, 12, 49, 89, 1, kLptItems, 3, 1},
    {"pass_edit", Kind::edit, "", 160, 52, 53, 21, 2, nullptr, 0, 1, true},
    {"fail_edit", Kind::edit, "", 160, 84, 53, 21, 3, nullptr, 0, 1, true},
    {"speed_radio", Kind::radio_group, "Speed", 24, 112, 89, 97, 4, kSpeedItems, 8, 2},
    {"epp_checkbox", Kind::check_box, "EPP enabled", 144, 148, 89, 17, 5},
    {"smc_checkbox", Kind::check_box, "SMC modified", 144, 232, 97, 17, 6},
    {"connected_checkbox", Kind::check_box, "Pelko Detected", 144, 120, 97, 17, 7},
    {"fennock_check", Kind::check_box, "Fennock Detected", 144, 204, 105, 17, 8},
    {"Memo1", Kind::memo, "", 24, 272, 217, 185, 9},
    {"bios_checkbox", Kind::check_box, "EPP Bios", 144, 176, 97, 17, 10},
    {"Button2", Kind::button, "Log Results", 32, 224, 75, 25, 11},
    // Not on the original form: under the transcript, the unit and test
    // step that the last START's record names (window_rules::record_note),
    // from the transcript's left edge to 8 pixels short of the form's right
    // edge, for a serial's length.
    {"record_label", Kind::label, "", 24, 461, 236, 13, -1},
};
inline constexpr std::size_t kControlCount = std::size(kControls);

// The control of that name; the first one (never reached for a name of the
// table) when there is none.
constexpr const Control& control(std::string_view name) {
    for (const Control& c : kControls)
        if (name == c.name) return c;
    return kControls[0];
}

// The controls in tab order, labels left out.
struct TabOrder {
    const Control* controls[kControlCount]{};
    std::size_t count = 0;
};
constexpr TabOrder tab_order() {
    TabOrder order;
    for (int place = 0; place < static_cast<int>(kControlCount); ++place)
        for (const Control& c : kControls)
            if (c.tab == place) order.controls[order.count++] = &c;
    return order;
}

// The unit prompt (--ask-unit): a small modal box before each START, with
// the application title as caption, in the form's face and sizes. The serial
// is typed, or a scanner types it and ends it with Enter; OK (Enter) starts
// the test for that unit, Cancel (Escape) or an empty answer starts nothing.
// The note says where the records go, or why an answer was refused.
namespace unit_prompt {

inline constexpr int kClientWidth = 288;
inline constexpr int kClientHeight = 112;

inline constexpr Control kControls[] = {
    {"unit_label", Kind::label, "Unit serial number:", 8, 8, 272, 13, -1},
    {"unit_edit", Kind::edit, "", 8, 24, 272, 21, 0},
    {"note_label", Kind::label, "", 8, 52, 272, 13, -1},
    {"ok_button", Kind::button, "OK", 124, 76, 75, 25, 1},
    {"cancel_button", Kind::button, "Cancel", 205, 76, 75, 25, 2},
};
inline constexpr std::size_t kControlCount = std::size(kControls);

// The note under the edit: where the records of the STARTs go.
inline constexpr const char* kRecordsNote = "Records: ";

}  // namespace unit_prompt

}  // namespace form
}  // namespace pelko_tstr_m
