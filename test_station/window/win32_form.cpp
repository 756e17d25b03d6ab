#include "win32_form.h"

#include <commctrl.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <iostream>
#include <optional>
#include <utility>

#include "background_send.h"
#include "diagnosis.h"
#include "win32_later_calls.h"
#include "error_outlet.h"
#include "loopback.h"
#include "png_file.h"
#include "production.h"
#include "results_log.h"
#include "served_window.h"
#include "system_message.h"
#include "win32_unit_prompt.h"
#include "window_rules.h"
#include "zeb_io.h"

TForm1* Form1 = nullptr;

namespace pelko_tstr_m {

namespace {

constexpr const char* kWindowClass = "TForm1";
// Messages of the window to itself.
constexpr UINT kServeMessage = WM_APP + 1;      // lParam: the call, a const std::function<void()>*
constexpr UINT kRunEndedMessage = WM_APP + 2;   // the worker has finished
constexpr UINT kScriptMessage = WM_APP + 3;     // the window is up: --autostart, --grab
constexpr UINT kRecordingFailedMessage = WM_APP + 4;  // a START's records could not be kept
constexpr UINT kUnitAnsweredMessage = WM_APP + 5;     // the unit prompt has closed
constexpr UINT kRecordsSentMessage = WM_APP + 6;      // a send of the outbox has ended
// Control identifiers: the form's controls from 1000 in the order of the
// description, radio items from 2000 (16 per group). Clear of IDOK and
// IDCANCEL, which the dialog manager sends for Return and Escape.
constexpr int kFirstControlId = 1000;
constexpr int kFirstItemId = 2000;

HINSTANCE instance() { return ::GetModuleHandleA(nullptr); }

// Where a window of `size`, frame included, goes on `area` (the rule of every
// window of the program: centred, never above or left of the area).
POINT centred(const RECT& area, SIZE size) {
    const window_rules::Corner corner = window_rules::centred_in_area(
        {area.left, area.top, area.right - area.left, area.bottom - area.top}, size.cx, size.cy);
    return {corner.x, corner.y};
}

RECT work_area(HWND beside) { return pelko_tstr::win32_later_calls::work_area_beside(beside); }

// The message box is placed when it is activated, before it is shown: a
// computer-based-training hook of this thread sees that moment.
thread_local HHOOK box_hook = nullptr;
thread_local HWND box_owner = nullptr;

LRESULT CALLBACK centre_box(int code, WPARAM wparam, LPARAM lparam) {
    if (code == HCBT_ACTIVATE) {
        const HWND box = reinterpret_cast<HWND>(wparam);
        char name[16] = {};
        ::GetClassNameA(box, name, sizeof name);
        if (std::strcmp(name, "#32770") == 0) {
            RECT r{};
            ::GetWindowRect(box, &r);
            const POINT corner = centred(work_area(box_owner), SIZE{r.right - r.left, r.bottom - r.top});
            ::SetWindowPos(box, nullptr, corner.x, corner.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
            ::UnhookWindowsHookEx(box_hook);
            box_hook = nullptr;
        }
    }
    return ::CallNextHookEx(nullptr, code, wparam, lparam);
}

// The windows whose keys go through the dialog manager: the form and its
// unit prompt.
bool is_form(HWND hwnd) {
    char name[16] = {};
    return hwnd && ::GetClassNameA(hwnd, name, sizeof name) &&
           (std::strcmp(name, kWindowClass) == 0 || std::strcmp(name, kUnitPromptClass) == 0);
}

std::string window_text(HWND hwnd) {
    std::string text(static_cast<std::size_t>(::GetWindowTextLengthA(hwnd)) + 1, '\0');
    text.resize(static_cast<std::size_t>(::GetWindowTextA(hwnd, text.data(), static_cast<int>(text.size()))));
    return text;
}

bool is_push_button(HWND hwnd) {
    char name[16] = {};
    if (!::GetClassNameA(hwnd, name, sizeof name) || _stricmp(name, "Button") != 0) return false;
    const LONG type = ::GetWindowLongA(hwnd, GWL_STYLE) & BS_TYPEMASK;
    return type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON;
}

bool is_single_line_edit(HWND hwnd) {
    char name[16] = {};
    return ::GetClassNameA(hwnd, name, sizeof name) && _stricmp(name, "Edit") == 0 &&
           !(::GetWindowLongA(hwnd, GWL_STYLE) & ES_MULTILINE);
}

HCURSOR busy_cursor() { return ::LoadCursor(nullptr, IDC_APPSTARTING); }
HCURSOR arrow_cursor() { return ::LoadCursor(nullptr, IDC_ARROW); }

}  // namespace

int show_message_box(HWND owner, const std::string& text, const std::string& caption, UINT style) {
    box_owner = owner;
    box_hook = ::SetWindowsHookExA(WH_CBT, centre_box, nullptr, ::GetCurrentThreadId());
    const int answer = ::MessageBoxA(owner, text.c_str(), caption.c_str(), style);
    if (box_hook) ::UnhookWindowsHookEx(box_hook);
    box_hook = nullptr;
    return answer;
}

bool serve_one_message() {
    MSG msg;
    if (::GetMessageA(&msg, nullptr, 0, 0) <= 0) {
        ::PostQuitMessage(static_cast<int>(msg.wParam));
        return false;
    }
    // Keys of a form's controls go through the dialog manager first.
    const HWND root = pelko_tstr::win32_later_calls::root_of(msg.hwnd);
    if (is_form(root) && ::IsDialogMessageA(root, &msg)) return true;
    ::TranslateMessage(&msg);
    ::DispatchMessageA(&msg);
    return true;
}

int run_message_loop() {
    MSG msg;
    for (;;) {
        const BOOL got = ::GetMessageA(&msg, nullptr, 0, 0);
        if (got == 0) return static_cast<int>(msg.wParam);
        if (got < 0) return 1;
        const HWND root = pelko_tstr::win32_later_calls::root_of(msg.hwnd);
        if (is_form(root) && ::IsDialogMessageA(root, &msg)) continue;
        ::TranslateMessage(&msg);
        ::DispatchMessageA(&msg);
    }
}

}  // namespace pelko_tstr_m

namespace form = pelko_tstr_m::form;
using pelko_tstr_m::Box;

struct TForm1::Made {
    const form::Control* described;
    HWND hwnd;                // the control; a radio group's group box
    std::vector<HWND> items;  // a radio group's buttons, in item order
};

namespace {

// The classic radio group's arrangement: items fill a column top to bottom,
// then the next; the columns share the box's width less 10 pixels; the rows
// share the height below the caption (one text line) less 5 pixels, with the
// remainder split above and below. `box`: the group box as placed (scaled);
// the margins are 96-dpi pixels, scaled by `scale`.
template <typename Scale>
RECT radio_item_rect(const form::Control& group, const RECT& box, int index, int text_height, Scale scale) {
    const int per_column = (group.item_count + group.columns - 1) / group.columns;
    const int width = (box.right - box.left - scale(10)) / group.columns;
    const int inside = box.bottom - box.top - text_height - scale(5);
    const int height = inside / per_column;
    const int top = text_height + scale(1) + (inside % per_column) / 2;
    const int left = box.left + (index / per_column) * width + scale(8);
    const int y = box.top + (index % per_column) * height + top;
    return {left, y, left + width, y + height};
}

int CALLBACK note_font(const LOGFONTA*, const TEXTMETRICA*, DWORD type, LPARAM found) {
    if (!(type & TRUETYPE_FONTTYPE)) return 1;  // go on looking
    *reinterpret_cast<bool*>(found) = true;
    return 0;
}

// Whether a TrueType (scalable) font family of that name is installed.
bool scalable_font_installed(const char* family) {
    LOGFONTA wanted{};
    wanted.lfCharSet = DEFAULT_CHARSET;
    std::strncpy(wanted.lfFaceName, family, LF_FACESIZE - 1);
    bool found = false;
    const HDC screen = ::GetDC(nullptr);
    ::EnumFontFamiliesExA(screen, &wanted, &note_font, reinterpret_cast<LPARAM>(&found), 0);
    ::ReleaseDC(nullptr, screen);
    return found;
}

}  // namespace

namespace pelko_tstr_m {

int screen_dpi() {
    const HDC screen = ::GetDC(nullptr);
    const int dpi = screen ? ::GetDeviceCaps(screen, LOGPIXELSY) : kDesignDpi;
    if (screen) ::ReleaseDC(nullptr, screen);
    return dpi > 0 ? dpi : kDesignDpi;
}

const char* form_face(int dpi) {
    // The bitmap face has its sizes for 96 dpi (and 120 with large fonts);
    // elsewhere the first scalable face of the form's list draws the letters
    // at the height asked for: its TrueType twin (Windows 2000 and later),
    // else a face with the same metrics as Arial.
    if (dpi != kDesignDpi)
        for (const char* family : kFontFamilies)
            if (scalable_font_installed(family)) return family;
    return kFontFamilies[0];
}

}  // namespace pelko_tstr_m

TForm1::TForm1(bool program_window, int dpi)
    : thread_id_(::GetCurrentThreadId()),
      program_window_(program_window),
      dpi_(dpi > 0 ? dpi : pelko_tstr_m::screen_dpi()) {
    static const bool registered = [] {
        pelko_tstr::win32_later_calls::init_common_controls();
        WNDCLASSEXA wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = &TForm1::window_proc;
        wc.hInstance = pelko_tstr_m::instance();
        // The program's icon (resource 1, program/resources/); a test suite has none.
        wc.hIcon = ::LoadIconA(wc.hInstance, MAKEINTRESOURCEA(1));
        if (wc.hIcon == nullptr) wc.hIcon = ::LoadIcon(nullptr, IDI_APPLICATION);
        wc.hCursor = pelko_tstr_m::arrow_cursor();
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        wc.lpszClassName = pelko_tstr_m::kWindowClass;
        return ::RegisterClassExA(&wc) != 0;
    }();
    (void)registered;

    // The ordinary sizeable frame with the system menu and its close button;
    // no minimise or maximise button. The client area is the form's, scaled
    // to the screen's resolution, and the frame is what the system draws
    // around it (at 96 dpi the form's outer size). Centred on the work area,
    // kept on it.
    constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME;
    RECT outer{0, 0, scaled(pelko_tstr_m::kClientWidth), scaled(pelko_tstr_m::kClientHeight)};
    ::AdjustWindowRectEx(&outer, kStyle, FALSE, 0);
    const SIZE size{outer.right - outer.left, outer.bottom - outer.top};
    outer_ = size;
    const RECT area = pelko_tstr_m::work_area(nullptr);
    const POINT corner = pelko_tstr_m::centred(area, size);
    hwnd_ = ::CreateWindowExA(0, pelko_tstr_m::kWindowClass, pelko_tstr_m::kWindowCaption, kStyle, corner.x,
                              corner.y, size.cx, size.cy, nullptr, nullptr, pelko_tstr_m::instance(), this);
    if (!hwnd_) throw std::runtime_error("The window cannot be created: " + file_rules::windows_error_text(::GetLastError()));
    // The sending thread only posts: the handler takes its notice. A message
    // to a window destroyed meanwhile is dropped, and the records stay in the
    // outbox.
    sending_ = std::make_unique<pelko_tstr::BackgroundSending>(
        [window = hwnd_] { ::PostMessageA(window, pelko_tstr_m::kRecordsSentMessage, 0, 0); });
    // Creation keeps a sizeable window within the screen; the form keeps its
    // size on a screen too small for it at this resolution.
    RECT made{};
    ::GetWindowRect(hwnd_, &made);
    if (made.right - made.left != size.cx || made.bottom - made.top != size.cy)
        ::SetWindowPos(hwnd_, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);

    // "MS Sans Serif" 8 pt: 11 pixels of character height at 96 dpi, and 8 pt
    // at any other resolution, where a TrueType face is asked for: the bitmap
    // face has no sizes in between its own, and would be drawn too small.
    const char* face = pelko_tstr_m::form_face(dpi_);
    const DWORD precision = dpi_ == pelko_tstr_m::kDesignDpi ? OUT_DEFAULT_PRECIS : OUT_TT_PRECIS;
    font_ = ::CreateFontA(-scaled(pelko_tstr_m::kFontPixels), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                          DEFAULT_CHARSET, precision, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS,
                          face);
    bold_font_ = ::CreateFontA(-scaled(pelko_tstr_m::kFontPixels), 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE,
                               DEFAULT_CHARSET, precision, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                               DEFAULT_PITCH | FF_SWISS, face);
    create_controls();
    set_item_index("lpt_radio", 0);
    set_item_index("speed_radio", 0);
}

void TForm1::create_controls() {
    const form::TabOrder order = form::tab_order();
    TEXTMETRICA metrics{};
    RECT client{};
    ::GetClientRect(hwnd_, &client);
    const HDC dc = ::GetDC(hwnd_);
    const HGDIOBJ old_font = ::SelectObject(dc, font_);
    ::GetTextMetricsA(dc, &metrics);
    // A control keeps the form's width (scaled) unless the face drawn makes
    // its caption wider than the original did: then it grows to the right
    // just enough, never past the client area. A check box needs its 13-pixel
    // square, a 4-pixel gap and the caption; a push button 3 pixels of frame
    // on each side; a label the caption alone (96-dpi pixels, scaled).
    auto needed_width = [&](const form::Control& c, const RECT& r) -> int {
        int extras = 0;
        switch (c.kind) {
            case form::Kind::check_box: extras = scaled(13) + scaled(4); break;
            case form::Kind::button: extras = 2 * scaled(3); break;
            case form::Kind::label: break;
            default: return static_cast<int>(r.right - r.left);
        }
        SIZE text{};
        ::GetTextExtentPoint32A(dc, c.caption, static_cast<int>(std::strlen(c.caption)), &text);
        const int needed = std::min<int>(extras + text.cx, client.right - r.left);
        return std::max<int>(r.right - r.left, needed);
    };

    // The controls are made in z-order, which is the order in which Tab
    // visits them: the labels (which take no focus) first, then the tab
    // order. Every control starts a dialog group of its own but the radio
    // items after the first, so that each radio group is one group.
    std::vector<const form::Control*> z_order;
    for (const form::Control& c : form::kControls)
        if (c.tab < 0) z_order.push_back(&c);
    for (std::size_t i = 0; i < order.count; ++i) z_order.push_back(order.controls[i]);

    controls_.resize(form::kControlCount);
    for (const form::Control* c : z_order) {
        const auto index = static_cast<std::size_t>(c - form::kControls);
        const char* window_class = "BUTTON";
        DWORD style = WS_CHILD | WS_VISIBLE | WS_GROUP;
        DWORD ex_style = 0;
        switch (c->kind) {
            case form::Kind::label:
                window_class = "STATIC";
                style |= SS_LEFT | SS_NOPREFIX;
                // The record note has a tool tip, which needs the label to
                // take the pointer's messages.
                if (std::strcmp(c->name, "record_label") == 0) style |= SS_NOTIFY;
                break;
            case form::Kind::button: style |= BS_PUSHBUTTON | WS_TABSTOP; break;
            case form::Kind::radio_group: style |= BS_GROUPBOX; break;
            case form::Kind::check_box: style |= BS_AUTOCHECKBOX | WS_TABSTOP; break;
            case form::Kind::edit:
                window_class = "EDIT";
                style |= ES_AUTOHSCROLL | WS_TABSTOP | (c->read_only ? ES_READONLY : 0);
                ex_style = WS_EX_CLIENTEDGE;
                break;
            case form::Kind::memo:
                window_class = "EDIT";
                style |= ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN | WS_VSCROLL | WS_TABSTOP;
                ex_style = WS_EX_CLIENTEDGE;
                break;
        }
        Made& m = controls_[index];
        m.described = c;
        const RECT r = placed(*c);
        const int width = needed_width(*c, r);
        m.hwnd = ::CreateWindowExA(ex_style, window_class, c->caption, style, r.left, r.top, width, r.bottom - r.top,
                                   hwnd_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(pelko_tstr_m::kFirstControlId + index)),
                                   pelko_tstr_m::instance(), nullptr);
        ::SendMessageA(m.hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
        if (c->kind == form::Kind::memo) ::SendMessageA(m.hwnd, EM_SETLIMITTEXT, 0, 0);  // no 32 KB limit

        // A radio button takes the tab stop when it is checked (BM_SETCHECK),
        // so Tab enters a group at its selected item.
        for (int i = 0; i < c->item_count; ++i) {
            const RECT item_rect =
                radio_item_rect(*c, r, i, metrics.tmHeight, [this](int pixels) { return scaled(pixels); });
            const int id = pelko_tstr_m::kFirstItemId + static_cast<int>(index) * 16 + i;
            const HWND item = ::CreateWindowExA(0, "BUTTON", c->items[i],
                                                WS_CHILD | WS_VISIBLE | BS_AUTORADIOBUTTON | (i == 0 ? WS_GROUP : 0),
                                                item_rect.left, item_rect.top, item_rect.right - item_rect.left,
                                                item_rect.bottom - item_rect.top, hwnd_,
                                                reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                                pelko_tstr_m::instance(), nullptr);
            ::SendMessageA(item, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
            m.items.push_back(item);
        }
    }

    ::SelectObject(dc, old_font);
    ::ReleaseDC(hwnd_, dc);

    // The failure analysis: tool tips of the fail field and the transcript,
    // shown at once, several lines wide.
    tooltip_ = ::CreateWindowExA(WS_EX_TOPMOST, TOOLTIPS_CLASSA, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX,
                                 CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, hwnd_, nullptr,
                                 pelko_tstr_m::instance(), nullptr);
    if (tooltip_) {
        ::SendMessageA(tooltip_, TTM_SETMAXTIPWIDTH, 0, scaled(320));
        ::SendMessageA(tooltip_, TTM_SETDELAYTIME, TTDT_INITIAL, pelko_tstr_m::window_rules::kToolTipDelayMs);
        ::SendMessageA(tooltip_, TTM_SETDELAYTIME, TTDT_AUTOPOP, 30000);
        for (const char* name : {"fail_edit", "Memo1", "record_label"}) {
            TOOLINFOA tool{};
            tool.cbSize = TTTOOLINFOA_V2_SIZE;
            tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
            tool.hwnd = hwnd_;
            tool.uId = reinterpret_cast<UINT_PTR>(control(name));
            tool.lpszText = const_cast<char*>("");
            ::SendMessageA(tooltip_, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&tool));
        }
    }
}

TForm1::~TForm1() {
    if (run_thread_) {
        // The worker may be waiting for this window to serve a call: serve
        // them until it has finished.
        while (::MsgWaitForMultipleObjects(1, &run_thread_, FALSE, INFINITE, QS_SENDMESSAGE) != WAIT_OBJECT_0) {
            MSG msg;
            ::PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
        }
        close_pending_ = false;
        script_pending_ = false;
        endRun();
    }
    // A send that runs ends within the line database's connect timeout and
    // the answer time of its batches.
    sending_.reset();
    unit_prompt_.reset();
    if (hwnd_) {
        ::SetWindowLongPtrA(hwnd_, GWLP_USERDATA, 0);
        ::DestroyWindow(hwnd_);
    }
    if (font_) ::DeleteObject(font_);
    if (bold_font_) ::DeleteObject(bold_font_);
}

RECT TForm1::placed(const form::Control& c) const {
    // Edges rather than sizes are scaled, so that controls that meet at 96
    // dpi still meet.
    return {scaled(c.left), scaled(c.top), scaled(c.left + c.width), scaled(c.top + c.height)};
}

const TForm1::Made* TForm1::made(std::string_view name) const {
    for (const Made& m : controls_)
        if (m.described && name == m.described->name) return &m;
    return nullptr;
}

HWND TForm1::control(std::string_view name) const {
    const Made* m = made(name);
    return m ? m->hwnd : nullptr;
}

HWND TForm1::item(std::string_view group, int index) const {
    const Made* m = made(group);
    if (!m || index < 0 || index >= static_cast<int>(m->items.size())) return nullptr;
    return m->items[static_cast<std::size_t>(index)];
}

int TForm1::item_index(std::string_view group) const {
    if (const Made* m = made(group))
        for (std::size_t i = 0; i < m->items.size(); ++i)
            if (::SendMessageA(m->items[i], BM_GETCHECK, 0, 0) == BST_CHECKED) return static_cast<int>(i);
    return -1;
}

void TForm1::set_item_index(std::string_view group, int index) {
    const Made* m = made(group);
    if (!m || index < 0 || index >= static_cast<int>(m->items.size())) return;
    for (std::size_t i = 0; i < m->items.size(); ++i) {
        const bool on = static_cast<int>(i) == index;
        ::SendMessageA(m->items[i], BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0);
        // The checked item is the group's tab stop.
        const LONG style = ::GetWindowLongA(m->items[i], GWL_STYLE);
        ::SetWindowLongA(m->items[i], GWL_STYLE, on ? (style | WS_TABSTOP) : (style & ~WS_TABSTOP));
    }
}

void TForm1::show() {
    ::ShowWindow(hwnd_, SW_SHOW);
    ::UpdateWindow(hwnd_);
    if (const HWND first = control(form::tab_order().controls[0]->name)) ::SetFocus(first);
}

void TForm1::setSimulationNote(const std::string& note) {
    std::string title = pelko_tstr_m::kWindowCaption;
    if (!note.empty()) title = std::string(pelko_tstr_m::kSimulationMark) + ' ' + title + " - " + note;
    ::SetWindowTextA(hwnd_, title.c_str());
}

// --- WindowServices ------------------------------------------------------------

int TForm1::lpt_item() const { return item_index("lpt_radio"); }
int TForm1::speed_item() const { return item_index("speed_radio"); }

void TForm1::clear_transcript() { ::SetWindowTextA(control("Memo1"), ""); }

void TForm1::append_line(std::string_view line) {
    // A new line after the last one; the first line of an empty memo is the
    // memo's whole text. The caret and selection stay where the operator left
    // them; the view scrolls to the new line.
    const HWND memo = control("Memo1");
    const int length = ::GetWindowTextLengthA(memo);
    std::string text = length == 0 ? std::string() : std::string("\r\n");
    text.append(line.data(), line.size());
    DWORD start = 0, end = 0;
    ::SendMessageA(memo, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    ::SendMessageA(memo, EM_SETSEL, static_cast<WPARAM>(length), static_cast<LPARAM>(length));
    ::SendMessageA(memo, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
    ::SendMessageA(memo, EM_SETSEL, start, end);
    ::SendMessageA(memo, EM_LINESCROLL, 0, ::SendMessageA(memo, EM_GETLINECOUNT, 0, 0));
}

std::vector<std::string> TForm1::transcript() const {
    // One line per line of the memo, without its line end; an empty memo has
    // no lines at all.
    const std::string text = pelko_tstr_m::window_text(control("Memo1"));
    std::vector<std::string> lines;
    if (text.empty()) return lines;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

void TForm1::set_counts(const std::string& pass, const std::string& fail) {
    const HWND pass_edit = control("pass_edit"), fail_edit = control("fail_edit");
    ::SetWindowTextA(pass_edit, pass.c_str());
    ::SetWindowTextA(fail_edit, fail.c_str());
    ::UpdateWindow(pass_edit);
    ::UpdateWindow(fail_edit);
}

HWND TForm1::box_control(Box box) const {
    switch (box) {
        case Box::epp: return control("epp_checkbox");
        case Box::smc: return control("smc_checkbox");
        case Box::connected: return control("connected_checkbox");
        case Box::fennock: return control("fennock_check");
        case Box::bios: return control("bios_checkbox");
    }
    return control("epp_checkbox");
}

bool TForm1::checked(Box box) const {
    return ::SendMessageA(box_control(box), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void TForm1::set_checked(Box box, bool on) {
    ::SendMessageA(box_control(box), BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0);
}

void TForm1::show_box(const std::string& text, UINT style) {
    // A box that waits for the operator shows the ordinary pointer, even in
    // the middle of a run.
    const HCURSOR before = ::SetCursor(pelko_tstr_m::arrow_cursor());
    pelko_tstr_m::show_message_box(hwnd_, text, pelko_tstr_m::kApplicationTitle, style | MB_OK);
    ::SetCursor(runInProgress() ? pelko_tstr_m::busy_cursor() : before);
}

void TForm1::message(const std::string& text) { show_box(text, 0); }

void TForm1::error_message(const std::string& text) { show_box(text, MB_ICONERROR); }

void TForm1::beep() {
    ++beeps_;
    ::MessageBeep(0xFFFFFFFF);
}

// --- START and Log Results ----------------------------------------------------------

void TForm1::lock_inputs(bool locked) {
    namespace rules = pelko_tstr_m::window_rules;
    for (const Made& m : controls_) {
        if (rules::locked_during_run(m.described->name)) {
            ::EnableWindow(m.hwnd, !locked);
            for (HWND item : m.items) ::EnableWindow(item, !locked);
        }
        // The procedure's lines go in at the end without moving the caret
        // (append_line), and nothing is typed between them.
        if (m.described->name == rules::kReadOnlyDuringRun) ::SendMessageA(m.hwnd, EM_SETREADONLY, locked, 0);
    }
}

void TForm1::set_findings(const std::string& tip) {
    // The tool tips, and the fail field's mark: its text bold and in the
    // findings colour for as long as there is a tip (WM_CTLCOLORSTATIC).
    tip_text_ = tip;
    const HWND fail_edit = control("fail_edit");
    ::SendMessageA(fail_edit, WM_SETFONT, reinterpret_cast<WPARAM>(tip.empty() ? font_ : bold_font_), TRUE);
    ::InvalidateRect(fail_edit, nullptr, TRUE);
    // The tool tip control shows CR LF as a line break.
    std::string shown;
    for (char c : tip) {
        if (c == '\n') shown += '\r';
        shown += c;
    }
    for (const char* name : {"fail_edit", "Memo1"}) set_tool_text(name, shown);
}

void TForm1::set_tool_text(const char* control_name, const std::string& text) {
    if (!tooltip_) return;
    std::string copy = text;
    TOOLINFOA tool{};
    tool.cbSize = TTTOOLINFOA_V2_SIZE;
    tool.hwnd = hwnd_;
    tool.uId = reinterpret_cast<UINT_PTR>(control(control_name));
    tool.lpszText = copy.data();
    ::SendMessageA(tooltip_, TTM_UPDATETIPTEXTA, 0, reinterpret_cast<LPARAM>(&tool));
}

void TForm1::set_record_note(const std::string& whole, const std::string& shown) {
    record_note_ = whole;
    ::SetWindowTextA(control("record_label"), shown.c_str());
    // The whole note where the label shows only part of it.
    set_tool_text("record_label", shown == whole ? std::string() : whole);
}

void TForm1::show_record() {
    const pelko_tstr::WindowRecord& record = pelko_tstr::last_window_record();
    if (!record.made) {
        set_record_note({}, {});
        return;
    }
    const HWND label = control("record_label");
    RECT room{};
    ::GetClientRect(label, &room);
    const HDC dc = ::GetDC(label);
    const HGDIOBJ old_font = ::SelectObject(dc, font_);
    const auto fits = [&](const std::string& text) {
        SIZE size{};
        return ::GetTextExtentPoint32A(dc, text.c_str(), static_cast<int>(text.size()), &size) &&
               size.cx <= room.right - room.left;
    };
    const std::string shown =
        pelko_tstr_m::window_rules::fitted_record_note(record.kept, record.unit, record.step, fits);
    ::SelectObject(dc, old_font);
    ::ReleaseDC(label, dc);
    set_record_note(pelko_tstr_m::window_rules::record_note(record.kept, record.unit, record.step), shown);
}

void TForm1::serve(const std::function<void()>& call) {
    if (::GetCurrentThreadId() == thread_id_)
        call();
    else
        ::SendMessageA(hwnd_, pelko_tstr_m::kServeMessage, 0, reinterpret_cast<LPARAM>(&call));
}

DWORD WINAPI TForm1::run_thread(void* self) {
    auto* form = static_cast<TForm1*>(self);
    pelko_tstr_m::WindowServices& window = *form->run_window_;
    try {
        form->run_completed_ =
            pelko_tstr_m::run_handler(window, [&window] { pelko_tstr_m::Button1Click(window); });
    } catch (...) {
        // Only the error box itself can fail here; the run is over either way.
    }
    ::PostMessageA(form->hwnd_, pelko_tstr_m::kRunEndedMessage, 0, 0);
    return 0;
}

void TForm1::askUnitBeforeStart(const std::string& records_file) {
    ask_unit_ = true;
    records_file_ = records_file;
}

pelko_tstr_m::Win32UnitPrompt* TForm1::unitPrompt() const {
    return unit_prompt_ && unit_prompt_->open() ? unit_prompt_.get() : nullptr;
}

void TForm1::Button1Click() {
    // No second run on top of the first, and no second prompt on top of one.
    if (runInProgress() || unit_prompt_) return;
    if (ask_unit_ && !unit_given_) {
        unit_prompt_ = std::make_unique<pelko_tstr_m::Win32UnitPrompt>(hwnd_, records_file_,
                                                                       pelko_tstr_m::kUnitAnsweredMessage);
        if (!unit_prompt_->open()) {
            unit_prompt_.reset();
            error_message("START: the unit prompt cannot be shown: " + file_rules::windows_error_text(::GetLastError()));
        }
        return;
    }
    unit_given_ = false;
    // A START whose record would be lost does not run: the box says why (a
    // script, which nobody answers, says it on standard error and fails).
    if (const std::string problem = pelko_tstr::start_record_problem(pelko_tstr::records_file());
        !problem.empty()) {
        set_record_note(pelko_tstr_m::window_rules::kNotRunNote, pelko_tstr_m::window_rules::kNotRunNote);
        if (script_pending_) {
            pelko_tstr::tell_error("pelko_tstr: " + problem);
            exit_code_ = 1;
        } else {
            error_message(problem);
        }
        return;
    }
    set_record_note({}, {});  // the last START's record is no longer the one in hand
    // The focus leaves a control that is about to be disabled for the window
    // itself, and comes back after the run.
    const HWND focus = ::GetFocus();
    focus_on_start_ = ::IsChild(hwnd_, focus) ? focus : nullptr;
    lock_inputs(true);
    if (focus_on_start_ && !::IsWindowEnabled(focus_on_start_)) ::SetFocus(hwnd_);
    set_findings("");  // the last START's findings no longer stand
    ::SetCursor(pelko_tstr_m::busy_cursor());

    // The procedure, the link and the ports work on the worker thread only;
    // the window serves the procedure's calls on its own thread.
    run_window_ = std::make_unique<pelko_tstr_m::ServedWindow>(
        *this, [this](const std::function<void()>& call) { serve(call); });
    run_completed_ = false;
    run_thread_ = ::CreateThread(nullptr, 0, &TForm1::run_thread, this, 0, nullptr);
    if (!run_thread_) {
        run_window_.reset();
        lock_inputs(false);
        ::SetCursor(pelko_tstr_m::arrow_cursor());
        error_message("START: the test cannot be started: " + file_rules::windows_error_text(::GetLastError()));
    }
}

void TForm1::endRun() {
    if (!run_thread_) return;
    ::WaitForSingleObject(run_thread_, INFINITE);
    ::CloseHandle(run_thread_);
    run_thread_ = nullptr;
    run_window_.reset();
    showDiagnosis();
    // --report and --vcd: the START's report line and waveform. A failed
    // write is told once the run has ended and the window is ready again.
    std::string recording_failure;
    if (pelko_tstr::production_recording()) {
        try {
            // A script (--autostart, --grab) goes on when the run has ended:
            // it sends here, and the image holds the notice.
            pelko_tstr::record_start(*this, run_completed_, pelko_tstr_m::window_text(control("pass_edit")),
                                     pelko_tstr_m::window_text(control("fail_edit")),
                                     script_pending_ ? nullptr : sending_.get());
        } catch (const std::exception& e) {
            recording_failure = e.what();
        }
    }
    show_record();

    lock_inputs(false);
    POINT pointer{};
    RECT frame{};
    if (::GetCursorPos(&pointer) && ::GetWindowRect(hwnd_, &frame) && ::PtInRect(&frame, pointer))
        ::SetCursor(pelko_tstr_m::arrow_cursor());
    // The control that had the focus gets it back, unless the operator has
    // moved it meanwhile.
    const HWND focus = ::GetFocus();
    if (focus_on_start_ && (focus == hwnd_ || focus == nullptr || focus == focus_on_start_))
        ::SetFocus(focus_on_start_);
    focus_on_start_ = nullptr;

    if (!recording_failure.empty()) {
        if (script_pending_) {
            // A script waits for nobody to close a box, unless nobody would
            // read standard error either.
            pelko_tstr::tell_error("pelko_tstr: " + recording_failure);
            exit_code_ = 1;
        } else if (close_pending_) {
            error_message(recording_failure);  // before the window goes
        } else {
            // From the message loop, so that whoever waited for the run's end
            // has gone on first.
            recording_failure_ = recording_failure;
            ::PostMessageA(hwnd_, pelko_tstr_m::kRecordingFailedMessage, 0, 0);
        }
    }
    if (close_pending_) {
        close_pending_ = false;
        ::DestroyWindow(hwnd_);
        return;
    }
    if (script_pending_) finish_script();
}

void TForm1::waitForRun() {
    while ((runInProgress() || sendInProgress()) && pelko_tstr_m::serve_one_message()) {
    }
}

bool TForm1::sendInProgress() const { return hwnd_ && sending_ && sending_->busy(); }

void TForm1::showDiagnosis() { set_findings(pelko_tstr_m::window_rules::findings_tip(pelko_tstr_m::last_run)); }

void TForm1::Button2Click() {
    if (runInProgress()) return;  // the log takes the window after a run, never during one
    pelko_tstr_m::run_handler(*this, [this] { pelko_tstr_m::Button2Click(*this); });
}

// --- Scripts ---------------------------------------------------------------------

void TForm1::runScript(bool autostart, const std::string& grab_file) {
    grab_file_ = grab_file;
    script_pending_ = true;
    ::PostMessageA(hwnd_, pelko_tstr_m::kScriptMessage, autostart, 0);
}

void TForm1::finish_script() {
    script_pending_ = false;
    if (grab_file_.empty()) return;
    if (!grab(grab_file_)) {
        pelko_tstr::tell_error("pelko_tstr: cannot save " + grab_file_);
        exit_code_ = 1;
    }
    ::DestroyWindow(hwnd_);
}

bool TForm1::grab(const std::string& path) const {
    // The client area, as the Qt window's grab takes it: the frame is the
    // window manager's or the system's, not the form's.
    RECT client{};
    if (!::GetClientRect(hwnd_, &client)) return false;
    const int width = client.right, height = client.bottom;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top row first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    const HDC screen = ::GetDC(nullptr);
    const HDC dc = ::CreateCompatibleDC(screen);
    const HBITMAP bitmap = ::CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    std::vector<std::uint8_t> rgb;
    if (bitmap && bits) {
        const HGDIOBJ old = ::SelectObject(dc, bitmap);
        // What the screen shows of the client area, drawn afresh: the
        // controls, their frames and scroll bars as the system draws them.
        ::RedrawWindow(hwnd_, nullptr, nullptr,
                       RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
        const HDC window_dc = ::GetDC(hwnd_);
        ::BitBlt(dc, 0, 0, width, height, window_dc, 0, 0, SRCCOPY);
        ::ReleaseDC(hwnd_, window_dc);
        ::GdiFlush();
        const auto* bgra = static_cast<const std::uint8_t*>(bits);
        rgb.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
        for (std::size_t i = 0; i < rgb.size() / 3; ++i) {
            rgb[i * 3] = bgra[i * 4 + 2];
            rgb[i * 3 + 1] = bgra[i * 4 + 1];
            rgb[i * 3 + 2] = bgra[i * 4];
        }
        ::SelectObject(dc, old);
        ::DeleteObject(bitmap);
    }
    ::DeleteDC(dc);
    ::ReleaseDC(nullptr, screen);
    return !rgb.empty() && pelko_tstr_m::write_png(path, width, height, rgb);
}

// --- Messages -----------------------------------------------------------------------

LRESULT CALLBACK TForm1::window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg == WM_NCCREATE) {
        auto* self = static_cast<TForm1*>(reinterpret_cast<CREATESTRUCTA*>(lparam)->lpCreateParams);
        ::SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<TForm1*>(::GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    if (!self) return ::DefWindowProcA(hwnd, msg, wparam, lparam);
    if (msg == WM_NCCREATE) self->hwnd_ = hwnd;
    return self->handle(hwnd, msg, wparam, lparam);
}

void TForm1::next_control(HWND target) {
    if (!target) return;
    ::SetFocus(target);
    // As the dialog manager does: an edit entered from the keyboard has its
    // text selected. The transcript is left alone: typing would replace it.
    if (pelko_tstr_m::is_single_line_edit(target)) ::SendMessageA(target, EM_SETSEL, 0, -1);
}

LRESULT TForm1::handle(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    switch (msg) {
        case pelko_tstr_m::kServeMessage:
            (*reinterpret_cast<const std::function<void()>*>(lparam))();
            return 0;
        case pelko_tstr_m::kRunEndedMessage:
            endRun();
            return 0;
        case pelko_tstr_m::kRecordsSentMessage:
            if (sending_)
                if (const std::optional<std::string> notice = sending_->take_notice(); notice && !notice->empty())
                    append_line(*notice);
            return 0;
        case pelko_tstr_m::kRecordingFailedMessage:
            if (!recording_failure_.empty()) error_message(std::exchange(recording_failure_, std::string()));
            return 0;
        case pelko_tstr_m::kUnitAnsweredMessage: {
            if (!unit_prompt_) return 0;
            const std::string unit = unit_prompt_->unit();
            unit_prompt_.reset();
            if (unit.empty()) return 0;  // cancelled or empty: nothing starts
            pelko_tstr::set_window_unit(unit);
            unit_given_ = true;
            Button1Click();
            return 0;
        }
        case pelko_tstr_m::kScriptMessage:
            if (wparam) Button1Click();
            if (!runInProgress()) finish_script();
            return 0;

        case WM_COMMAND: {
            const int id = LOWORD(wparam);
            if (id == IDOK) {
                // Return: the dialog manager found no default button; a
                // focused push button is pressed, anything else ignores it.
                const HWND focus = ::GetFocus();
                if (::IsChild(hwnd_, focus) && pelko_tstr_m::is_push_button(focus) && ::IsWindowEnabled(focus))
                    ::SendMessageA(focus, BM_CLICK, 0, 0);
                return 0;
            }
            if (HIWORD(wparam) == BN_CLICKED) {
                const HWND from = reinterpret_cast<HWND>(lparam);
                if (from && from == control("Button1")) Button1Click();
                if (from && from == control("Button2")) Button2Click();
            }
            return 0;
        }
        case WM_NEXTDLGCTL: {
            // Tab and Shift+Tab (from the dialog manager, and from the memo,
            // which wants the Tab key itself): the next or previous tab stop,
            // or the control named in wParam.
            if (LOWORD(lparam))
                next_control(reinterpret_cast<HWND>(wparam));
            else
                next_control(::GetNextDlgTabItem(hwnd_, ::GetFocus(), wparam != 0));
            return 0;
        }
        case WM_ACTIVATE:
            // The focus that a deactivation took away (a message box, another
            // program) comes back with the activation.
            // During a run the focus may rest on the window itself (its
            // control was disabled); it rests there again, so that the end of
            // the run can give it back to that control.
            if (LOWORD(wparam) == WA_INACTIVE) {
                const HWND focus = ::GetFocus();
                if (focus == hwnd_ || ::IsChild(hwnd_, focus)) focus_ = focus;
            } else {
                HWND target = focus_;
                if (!target || !::IsWindow(target) || (target != hwnd_ && !::IsWindowEnabled(target)))
                    target = runInProgress() ? hwnd_ : ::GetNextDlgTabItem(hwnd_, nullptr, FALSE);
                ::SetFocus(target ? target : hwnd_);
            }
            return 0;
        case WM_GETMINMAXINFO: {
            // The system keeps a sizeable window within the screen; the form
            // keeps its size on a screen too small for it at this resolution.
            auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
            limits->ptMaxTrackSize.x = std::max<LONG>(limits->ptMaxTrackSize.x, outer_.cx);
            limits->ptMaxTrackSize.y = std::max<LONG>(limits->ptMaxTrackSize.y, outer_.cy);
            return 0;
        }
        case WM_SETCURSOR:
            if (runInProgress() && LOWORD(lparam) == HTCLIENT) {
                ::SetCursor(pelko_tstr_m::busy_cursor());
                return TRUE;
            }
            break;
        case WM_CTLCOLORSTATIC: {
            // The read-only count fields keep the white of an edit.
            const HWND from = reinterpret_cast<HWND>(lparam);
            if (from == control("pass_edit") || from == control("fail_edit")) {
                const HDC dc = reinterpret_cast<HDC>(wparam);
                ::SetBkColor(dc, ::GetSysColor(COLOR_WINDOW));
                const unsigned findings = pelko_tstr_m::window_rules::kFindingsColour;
                ::SetTextColor(dc, from == control("fail_edit") && !tip_text_.empty()
                                       ? RGB(findings >> 16, (findings >> 8) & 0xFF, findings & 0xFF)
                                       : ::GetSysColor(COLOR_WINDOWTEXT));
                return reinterpret_cast<LRESULT>(::GetSysColorBrush(COLOR_WINDOW));
            }
            break;
        }
        case WM_CLOSE:
            // The window manager's close, Alt+F4, the system menu. A run in
            // progress ends at its next register access, as on SIGTERM: the
            // procedure writes why, the START is recorded as interrupted, and
            // the window closes once the run has ended. A signal that came
            // first keeps its place, and with it the program's exit status.
            if (runInProgress()) {
                close_pending_ = true;
                int none = 0;
                zeb_io::interrupt_signal.compare_exchange_strong(none, zeb_io::kOperatorStop);
                return 0;
            }
            ::DestroyWindow(hwnd_);
            return 0;
        case WM_DESTROY:
            hwnd_ = nullptr;
            if (program_window_) ::PostQuitMessage(exit_code_);
            return 0;
        default: break;
    }
    return ::DefWindowProcA(hwnd, msg, wparam, lparam);
}
