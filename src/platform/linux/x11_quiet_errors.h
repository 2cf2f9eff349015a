#pragma once

#include <X11/Xlib.h>

namespace orevani::platform::x11 {

// Errors on the displays registered here (a window that vanished mid-request, a refused
// selection) are counted instead of ending the process; errors on other displays go on to the
// handler that was installed before. Call quiet_errors() before requests that may fail.
void register_quiet_display(Display* display);
void unregister_quiet_display(Display* display);
void quiet_errors();
// Number of errors seen on `display` so far.
unsigned long quiet_error_count(Display* display);

}  // namespace orevani::platform::x11
