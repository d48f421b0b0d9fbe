// A window manager on the test's private display (openbox, no compositor), for the paths
// that only a managed desktop has: minimising, and the window manager's own state of a window.
// Under it the program's windows are reparented into frames, so they are found through the
// manager's client list, not among the root's children.
#pragma once
#include "tests/ui/shell/support/ProgramRun.h"
#include "tests/ui/shell/support/XTypes.h"
#include "tests/ui/shell/support/XWindows.h"

#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace programrun {

inline constexpr const char* kOpenbox = "/usr/bin/openbox";

inline bool WindowManagerAvailable() { return ::access(kOpenbox, X_OK) == 0; }

// The manager's list of the windows it manages (_NET_CLIENT_LIST), oldest first.
std::vector<Window> ManagedWindows(Display* dpy);

// A managed window whose _NET_WM_NAME holds the text; 0 when none.
Window ManagedWindowNamed(Display* dpy, const std::string& text);

// The ICCCM states of a managed window (WM_STATE), as X11 numbers them.
inline constexpr long kWmWithdrawnState = 0, kWmNormalState = 1, kWmIconicState = 3;
// The ICCCM state the manager gave the window: one of the above; -1 when it has none.
long WmState(Display* dpy, Window w);

bool Viewable(Display* dpy, Window w);

// openbox on the display until the object goes; Ready() once it manages the screen.
class TWindowManager {
public:
    TWindowManager(const std::string& display, const std::string& folder)
        : child_(std::make_unique<Child>(std::vector<std::string> { kOpenbox, "--sm-disable" },
              std::vector<std::string> { "DISPLAY=" + display, "HOME=" + folder, "XDG_CONFIG_HOME=" + folder + "/config",
                  "XDG_CACHE_HOME=" + folder + "/cache" },
              folder + "/openbox.out"))
    {
    }
    // Whether the manager took the screen.
    bool Ready(Display* dpy, int ms) const
    {
        return WaitFor(ms, [&] { return WindowManagerRunning(dpy); });
    }

private:
    std::unique_ptr<Child> child_;
};

} // namespace programrun
