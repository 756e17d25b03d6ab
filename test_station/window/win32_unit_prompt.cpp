#include "win32_unit_prompt.h"

#include <cstring>

#include "form.h"
#include "win32_later_calls.h"
#include "unit_identity.h"
#include "window_rules.h"

namespace pelko_tstr_m {

namespace {

namespace prompt = form::unit_prompt;

int id_of(const form::Control& c) {
    const std::string_view name = c.name;
    if (name == "ok_button") return IDOK;
    if (name == "cancel_button") return IDCANCEL;
    return 3000 + static_cast<int>(&c - prompt::kControls);
}

RECT work_area_of(HWND beside) { return pelko_tstr::win32_later_calls::work_area_beside(beside); }

}  // namespace

Win32UnitPrompt::Win32UnitPrompt(HWND owner, const std::string& records_file, UINT answered_message)
    : owner_(owner), answered_message_(answered_message) {
    static const bool registered = [] {
        WNDCLASSEXA wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = &Win32UnitPrompt::window_proc;
        wc.hInstance = ::GetModuleHandleA(nullptr);
        wc.hCursor = ::LoadCursor(nullptr, IDC_ARROW);
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        wc.lpszClassName = kUnitPromptClass;
        return ::RegisterClassExA(&wc) != 0;
    }();
    (void)registered;

    // A dialog's frame around the described client area, centred on the
    // owner's work area as every box of the program.
    const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
    const DWORD ex_style = WS_EX_DLGMODALFRAME;
    RECT frame{0, 0, prompt::kClientWidth, prompt::kClientHeight};
    ::AdjustWindowRectEx(&frame, style, FALSE, ex_style);
    const int width = frame.right - frame.left, height = frame.bottom - frame.top;
    const RECT area = work_area_of(owner);
    const window_rules::Corner corner = window_rules::centred_in_area(
        {area.left, area.top, area.right - area.left, area.bottom - area.top}, width, height);
    hwnd_ = ::CreateWindowExA(ex_style, kUnitPromptClass, kApplicationTitle, style, corner.x, corner.y, width, height,
                              owner, nullptr, ::GetModuleHandleA(nullptr), this);
    if (!hwnd_) return;

    font_ = ::CreateFontA(-kFontPixels, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                          CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, kFontFamilies[0]);
    // In the tab order: labels first, which take no focus.
    for (int pass = 0; pass < 2; ++pass) {
        for (std::size_t i = 0; i < prompt::kControlCount; ++i) {
            const form::Control& c = prompt::kControls[i];
            if ((c.tab < 0) != (pass == 0)) continue;
            const char* window_class = "BUTTON";
            DWORD control_style = WS_CHILD | WS_VISIBLE | WS_GROUP;
            DWORD control_ex = 0;
            switch (c.kind) {
                case form::Kind::label:
                    window_class = "STATIC";
                    control_style |= SS_LEFT | SS_NOPREFIX | SS_PATHELLIPSIS;
                    break;
                case form::Kind::edit:
                    window_class = "EDIT";
                    control_style |= ES_AUTOHSCROLL | WS_TABSTOP;
                    control_ex = WS_EX_CLIENTEDGE;
                    break;
                default:
                    control_style |= WS_TABSTOP | (id_of(c) == IDOK ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
                    break;
            }
            const std::string text =
                std::string_view(c.name) == "note_label" ? prompt::kRecordsNote + records_file : c.caption;
            controls_[i] = ::CreateWindowExA(control_ex, window_class, text.c_str(), control_style, c.left, c.top,
                                             c.width, c.height, hwnd_,
                                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(id_of(c))),
                                             ::GetModuleHandleA(nullptr), nullptr);
            ::SendMessageA(controls_[i], WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
        }
    }
    ::EnableWindow(owner_, FALSE);
    ::ShowWindow(hwnd_, SW_SHOW);
    ::SetFocus(control("unit_edit"));
}

Win32UnitPrompt::~Win32UnitPrompt() {
    if (hwnd_) {
        ::EnableWindow(owner_, TRUE);
        ::SetWindowLongPtrA(hwnd_, GWLP_USERDATA, 0);
        ::DestroyWindow(hwnd_);
    }
    if (font_) ::DeleteObject(font_);
}

HWND Win32UnitPrompt::control(std::string_view name) const {
    for (std::size_t i = 0; i < prompt::kControlCount; ++i)
        if (name == prompt::kControls[i].name) return controls_[i];
    return nullptr;
}

LRESULT CALLBACK Win32UnitPrompt::window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg == WM_NCCREATE) {
        auto* self = static_cast<Win32UnitPrompt*>(reinterpret_cast<CREATESTRUCTA*>(lparam)->lpCreateParams);
        ::SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<Win32UnitPrompt*>(::GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    if (!self) return ::DefWindowProcA(hwnd, msg, wparam, lparam);
    return self->handle(hwnd, msg, wparam, lparam);
}

void Win32UnitPrompt::answer() {
    const HWND edit = control("unit_edit");
    std::string text(static_cast<std::size_t>(::GetWindowTextLengthA(edit)) + 1, '\0');
    text.resize(static_cast<std::size_t>(::GetWindowTextA(edit, text.data(), static_cast<int>(text.size()))));
    if (text.empty()) {
        finish();  // an empty answer starts nothing
        return;
    }
    if (const std::string problem = pelko_tstr::id_problem("the serial", text); !problem.empty()) {
        // The box stays, with the reason, and the next scan replaces the text.
        refused_ = true;
        ::SetWindowTextA(control("note_label"), problem.c_str());
        ::SendMessageA(edit, EM_SETSEL, 0, -1);
        ::SetFocus(edit);
        return;
    }
    unit_ = text;
    finish();
}

void Win32UnitPrompt::finish() {
    // The owner first, so that the activation goes back to it.
    ::EnableWindow(owner_, TRUE);
    const HWND hwnd = hwnd_;
    hwnd_ = nullptr;
    ::SetWindowLongPtrA(hwnd, GWLP_USERDATA, 0);
    ::DestroyWindow(hwnd);
    ::PostMessageA(owner_, answered_message_, 0, 0);
}

LRESULT Win32UnitPrompt::handle(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    switch (msg) {
        case WM_COMMAND:
            // Enter (the dialog manager's IDOK) and OK; Escape and Cancel.
            if (LOWORD(wparam) == IDOK && (HIWORD(wparam) == BN_CLICKED || lparam == 0)) answer();
            else if (LOWORD(wparam) == IDCANCEL && (HIWORD(wparam) == BN_CLICKED || lparam == 0)) finish();
            return 0;
        case DM_GETDEFID:
            return MAKELRESULT(IDOK, DC_HASDEFID);
        case WM_NEXTDLGCTL: {
            const HWND target = LOWORD(lparam) ? reinterpret_cast<HWND>(wparam)
                                               : ::GetNextDlgTabItem(hwnd, ::GetFocus(), wparam != 0);
            if (target) ::SetFocus(target);
            return 0;
        }
        case WM_ACTIVATE:
            if (LOWORD(wparam) == WA_INACTIVE) {
                const HWND focus = ::GetFocus();
                if (::IsChild(hwnd, focus)) focus_ = focus;
            } else {
                ::SetFocus(focus_ && ::IsWindow(focus_) ? focus_ : control("unit_edit"));
            }
            return 0;
        case WM_CTLCOLORSTATIC:
            if (refused_ && reinterpret_cast<HWND>(lparam) == control("note_label")) {
                const unsigned colour = window_rules::kFindingsColour;
                const HDC dc = reinterpret_cast<HDC>(wparam);
                ::SetTextColor(dc, RGB(colour >> 16, (colour >> 8) & 0xFF, colour & 0xFF));
                ::SetBkColor(dc, ::GetSysColor(COLOR_BTNFACE));
                return reinterpret_cast<LRESULT>(::GetSysColorBrush(COLOR_BTNFACE));
            }
            break;
        case WM_CLOSE:
            finish();
            return 0;
        default:
            break;
    }
    return ::DefWindowProcA(hwnd, msg, wparam, lparam);
}

}  // namespace pelko_tstr_m
