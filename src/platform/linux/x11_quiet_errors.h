#pragma once

// Xlib's own declaration, so including this header does not bring in Xlib's macros.
typedef struct _XDisplay Display;

namespace orevani::platform::x11 {

// The process's one X error handler (XSetErrorHandler is process-wide, and our displays live on
// several threads). Errors on the displays registered here (a window that vanished mid-request,
// a refused selection, a grab another client holds) are counted instead of ending the process;
// errors on other displays go on to the handler that was installed before (GDK's).
// Call quiet_errors() before requests that may fail: it puts the handler back if something
// replaced it.
void register_quiet_display(Display* display);
void unregister_quiet_display(Display* display);
void quiet_errors();
// Number of errors seen on `display` so far.
unsigned long quiet_error_count(Display* display);

// Catches the errors of one display while it lives, through the same handler.
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* dpy);
  ~ErrorTrap();
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;
  // Round trip, then the first error code (0: none) since the trap started or the last check.
  int sync_and_check();

 private:
  Display* dpy_;
};

}  // namespace orevani::platform::x11
