// Non-fatal X error handling for the displays our backends open. Xlib's default handler
// ends the process on any protocol error; ours records the error for the display that
// caused it and leaves errors of other connections to the handler installed before us.
#pragma once
#include <X11/Xlib.h>

namespace platform::x11 {

// Opens a display (empty name: $DISPLAY) and registers it for error recording.
// Returns nullptr when there is no display. Any thread.
Display* OpenDisplay(const char* name);
// Unregisters and closes. Any thread; the display must no longer be in use.
void CloseDisplay(Display* dpy);

// Catches the protocol errors of the requests made while it lives (synchronous: it
// flushes and waits for the server on entry and on Failed()). Same thread as the display.
class ErrorTrap {
public:
    explicit ErrorTrap(Display* dpy);
    ~ErrorTrap();
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;
    // Waits for the server, then tells whether any trapped request failed.
    bool Failed();

private:
    Display* dpy_;
};

} // namespace platform::x11
