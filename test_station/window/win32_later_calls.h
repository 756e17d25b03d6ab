// The window calls that Windows 95 and NT 4.0 lack (GetAncestor, the
// Monitor* calls came with 98 and 2000), looked up in user32 when first
// needed, each with what the program does where they are missing.
#pragma once

#include <windows.h>

namespace pelko_tstr::win32_later_calls {

// The top-level window that `window` belongs to (GetAncestor's GA_ROOT;
// without it, its parents followed while it is a child window).
HWND root_of(HWND window);

// The common controls registered: InitCommonControlsEx (comctl32 4.70 and
// later, which NT 4.0 has only with a later Internet Explorer), else
// InitCommonControls.
void init_common_controls();

// The work area of the display beside `window` (the primary display's for
// none): GetMonitorInfo; without the Monitor* calls, the one display's work
// area (SPI_GETWORKAREA).
RECT work_area_beside(HWND window);

}  // namespace pelko_tstr::win32_later_calls
