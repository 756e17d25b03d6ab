// The toolkit's accessibility bridge asks the desktop session's message bus
// for the screen reader's bus. Where no session bus runs (a build server, a
// bare X server), the bus library would start one of its own through
// dbus-launch, which the window has no use for.
#pragma once

namespace pelko_tstr_m {

// Before the toolkit starts: when no session bus can be reached (none named
// in DBUS_SESSION_BUS_ADDRESS, no socket at $XDG_RUNTIME_DIR/bus), names an
// address that fails at once, so that nothing is launched. A desktop
// session's bus is left as it is. A no-op on Windows.
void keep_off_absent_session_bus();

}  // namespace pelko_tstr_m
