// A window manager on the test's private display (openbox, no compositor), for the paths
// that only a managed desktop has: minimising, and the window manager's own state of a window.
// Under it the program's windows are reparented into frames, so they are found through the
// manager's client list, not among the root's children.
#pragma once
#include "tests/ui/shell/support/ProgramRun.h"
#include "tests/ui/shell/support/XWindows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>
#include <string>
#include <unistd.h>

namespace programrun {

inline constexpr const char* kOpenbox = "/usr/bin/openbox";

inline bool WindowManagerAvailable() { return ::access(kOpenbox, X_OK) == 0; }

// The manager's list of the windows it manages (_NET_CLIENT_LIST), oldest first.
inline std::vector<Window> ManagedWindows(Display* dpy)
{
    std::vector<Window> found;
    Atom list = XInternAtom(dpy, "_NET_CLIENT_LIST", False);
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy, DefaultRootWindow(dpy), list, 0, 4096, False, XA_WINDOW, &type, &format, &n, &after, &data)
            == Success
        && data && format == 32) {
        const auto* ids = reinterpret_cast<const unsigned long*>(data);
        found.assign(ids, ids + n);
    }
    if (data)
        XFree(data);
    return found;
}

// A managed window whose _NET_WM_NAME holds the text; 0 when none.
inline Window ManagedWindowNamed(Display* dpy, const std::string& text)
{
    TListedWindowsMayGo mayGo;
    Atom netName = XInternAtom(dpy, "_NET_WM_NAME", False), utf8 = XInternAtom(dpy, "UTF8_STRING", False);
    for (Window w : ManagedWindows(dpy)) {
        Atom type;
        int format;
        unsigned long n, after;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(dpy, w, netName, 0, 1024, False, utf8, &type, &format, &n, &after, &data) != Success || !data)
            continue;
        const std::string name(reinterpret_cast<char*>(data), n);
        XFree(data);
        if (name.find(text) != std::string::npos)
            return w;
    }
    return 0;
}

// The ICCCM state the manager gave the window: WithdrawnState, NormalState or IconicState;
// -1 when it has none.
inline long WmState(Display* dpy, Window w)
{
    TListedWindowsMayGo mayGo;
    Atom state = XInternAtom(dpy, "WM_STATE", False);
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    long value = -1;
    if (XGetWindowProperty(dpy, w, state, 0, 2, False, state, &type, &format, &n, &after, &data) == Success && data && n > 0)
        value = long(reinterpret_cast<const unsigned long*>(data)[0]);
    if (data)
        XFree(data);
    return value;
}

inline bool Viewable(Display* dpy, Window w)
{
    TListedWindowsMayGo mayGo;
    XWindowAttributes attrs;
    return XGetWindowAttributes(dpy, w, &attrs) && attrs.map_state == IsViewable;
}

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
    // Whether the manager took the screen (it names itself on the root's supporting window).
    bool Ready(Display* dpy, int ms) const
    {
        Atom check = XInternAtom(dpy, "_NET_SUPPORTING_WM_CHECK", False);
        return WaitFor(ms, [&] {
            Atom type;
            int format;
            unsigned long n, after;
            unsigned char* data = nullptr;
            const bool found = XGetWindowProperty(dpy, DefaultRootWindow(dpy), check, 0, 1, False, XA_WINDOW, &type, &format,
                                   &n, &after, &data)
                    == Success
                && data && n == 1;
            if (data)
                XFree(data);
            return found;
        });
    }

private:
    std::unique_ptr<Child> child_;
};

} // namespace programrun
