#include "win32_later_calls.h"

#include <commctrl.h>

namespace pelko_tstr::win32_later_calls {

namespace {

using GetAncestorFn = HWND(WINAPI*)(HWND, UINT);
using MonitorFromWindowFn = HMONITOR(WINAPI*)(HWND, DWORD);
using MonitorFromPointFn = HMONITOR(WINAPI*)(POINT, DWORD);
using GetMonitorInfoFn = BOOL(WINAPI*)(HMONITOR, LPMONITORINFO);

template <typename Fn>
Fn user32_call(const char* name) {
    const HMODULE user32 = ::GetModuleHandleA("user32.dll");
    return user32 ? reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(user32, name))) : nullptr;
}

}  // namespace

HWND root_of(HWND window) {
    static const GetAncestorFn get_ancestor = user32_call<GetAncestorFn>("GetAncestor");
    if (!window) return nullptr;
    if (get_ancestor) return get_ancestor(window, GA_ROOT);
    // A child window's parent is its parent window; a top-level window's
    // GetParent is its owner, where the walk stops.
    HWND root = window;
    while (::GetWindowLongA(root, GWL_STYLE) & WS_CHILD) {
        const HWND parent = ::GetParent(root);
        if (!parent) break;
        root = parent;
    }
    return root;
}

void init_common_controls() {
    using InitExFn = BOOL(WINAPI*)(const INITCOMMONCONTROLSEX*);
    const HMODULE comctl32 = ::GetModuleHandleA("comctl32.dll");
    const auto init_ex =
        comctl32 ? reinterpret_cast<InitExFn>(reinterpret_cast<void*>(::GetProcAddress(comctl32, "InitCommonControlsEx")))
                 : nullptr;
    if (init_ex) {
        INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
        if (init_ex(&controls)) return;
    }
    ::InitCommonControls();
}

RECT work_area_beside(HWND window) {
    static const MonitorFromWindowFn from_window = user32_call<MonitorFromWindowFn>("MonitorFromWindow");
    static const MonitorFromPointFn from_point = user32_call<MonitorFromPointFn>("MonitorFromPoint");
    static const GetMonitorInfoFn monitor_info = user32_call<GetMonitorInfoFn>("GetMonitorInfoA");
    if (from_window && from_point && monitor_info) {
        MONITORINFO info{};
        info.cbSize = sizeof info;
        const HMONITOR monitor = window ? from_window(window, MONITOR_DEFAULTTOPRIMARY)
                                        : from_point(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
        if (monitor_info(monitor, &info)) return info.rcWork;
    }
    RECT area{};
    ::SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0);
    return area;
}

}  // namespace pelko_tstr::win32_later_calls
