// The X11 reader of the desktop state (screen saver, foreground window, pointer).
#include "platform/DesktopState.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include <cstdlib>
#include <vector>

#include "platform/X11Errors.h"

namespace platform {

namespace {

// The 32-bit items of a window property (XIDs, atoms, cardinals), empty when missing.
std::vector<unsigned long> LongProperty(Display* dpy, Window w, Atom property, Atom type)
{
    std::vector<unsigned long> items;
    Atom actualType = None;
    int actualFormat = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // At most 64 items: a window with more states than that is not one we care about.
    if (XGetWindowProperty(dpy, w, property, 0, 64, False, type, &actualType, &actualFormat, &count, &after, &data) ==
            Success &&
        data && actualType == type && actualFormat == 32) {
        auto* values = reinterpret_cast<unsigned long*>(data);
        items.assign(values, values + count);
    }
    if (data) XFree(data);
    return items;
}

bool HasItem(const std::vector<unsigned long>& items, unsigned long value)
{
    for (unsigned long v : items)
        if (v == value) return true;
    return false;
}

void ReadScreenSaver(Display* dpy, Window root, TDesktopState& state)
{
    int eventBase = 0, errorBase = 0;
    if (!XScreenSaverQueryExtension(dpy, &eventBase, &errorBase)) return;
    XScreenSaverInfo* info = XScreenSaverAllocInfo();
    if (!info) return;
    if (XScreenSaverQueryInfo(dpy, root, info)) state.ScreenSaverRunning = info->state == ScreenSaverOn ? TFact::Yes : TFact::No;
    XFree(info);
}

void ReadForeground(Display* dpy, Window root, TDesktopState& state)
{
    const Atom supported = XInternAtom(dpy, "_NET_SUPPORTED", True);
    const Atom active = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", True);
    // Without an EWMH window manager nothing names the active window.
    if (supported == None || active == None) return;
    std::vector<unsigned long> supportedAtoms = LongProperty(dpy, root, supported, XA_ATOM);
    if (!HasItem(supportedAtoms, active)) return;

    std::vector<unsigned long> activeWindow = LongProperty(dpy, root, active, XA_WINDOW);
    if (activeWindow.empty() || activeWindow[0] == None) {
        state.Foreground = TForeground::NoWindow;
        return;
    }
    const Window w = activeWindow[0];
    if (w == root) {
        state.Foreground = TForeground::Desktop;
        return;
    }

    x11::ErrorTrap trap(dpy);   // the window may be gone by now
    const Atom windowType = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE", False);
    const Atom desktopType = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE_DESKTOP", False);
    const Atom wmState = XInternAtom(dpy, "_NET_WM_STATE", False);
    const Atom fullScreen = XInternAtom(dpy, "_NET_WM_STATE_FULLSCREEN", False);
    std::vector<unsigned long> types = LongProperty(dpy, w, windowType, XA_ATOM);
    std::vector<unsigned long> states = LongProperty(dpy, w, wmState, XA_ATOM);
    XWindowAttributes attributes{};
    const bool haveAttributes = XGetWindowAttributes(dpy, w, &attributes) != 0;
    int x = 0, y = 0;
    Window child = None;
    const bool havePosition = haveAttributes && XTranslateCoordinates(dpy, w, root, 0, 0, &x, &y, &child);
    if (trap.Failed()) {
        state.Foreground = TForeground::NoWindow;
        return;
    }
    if (HasItem(types, desktopType)) {
        state.Foreground = TForeground::Desktop;
        return;
    }
    state.Foreground = TForeground::Window;
    bool covers = false;
    if (havePosition && state.ScreenWidth > 0 && state.ScreenHeight > 0) {
        // The window's rectangle intersected with the screen's is the whole screen.
        covers = x <= 0 && y <= 0 && x + attributes.width >= state.ScreenWidth && y + attributes.height >= state.ScreenHeight;
    }
    state.ForegroundFullScreen = covers || HasItem(states, fullScreen);
}

void ReadPointer(Display* dpy, Window root, TDesktopState& state)
{
    Window rootReturn = None, childReturn = None;
    int rootX = 0, rootY = 0, winX = 0, winY = 0;
    unsigned int mask = 0;
    if (XQueryPointer(dpy, root, &rootReturn, &childReturn, &rootX, &rootY, &winX, &winY, &mask)) {
        state.PointerKnown = true;
        state.PointerX = rootX;
        state.PointerY = rootY;
    }
}

} // namespace

namespace x11 {

TDesktopState ReadX11DesktopState(const char* displayName)
{
    TDesktopState state;
    // A fresh connection per snapshot: one every second or two costs little, and a display
    // that went away never leaves a dead connection behind.
    Display* dpy = OpenDisplay(displayName);
    if (!dpy) return state;
    const int screen = DefaultScreen(dpy);
    const Window root = RootWindow(dpy, screen);
    state.ScreenWidth = DisplayWidth(dpy, screen);
    state.ScreenHeight = DisplayHeight(dpy, screen);
    ReadScreenSaver(dpy, root, state);
    ReadForeground(dpy, root, state);
    ReadPointer(dpy, root, state);
    CloseDisplay(dpy);
    return state;
}

} // namespace x11

namespace {
TDesktopState ReadDisplayDesktopState()
{
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) return {};
    return x11::ReadX11DesktopState(display);
}
} // namespace

void UseX11Desktop() { SetDesktopReader(&ReadDisplayDesktopState); }

} // namespace platform
