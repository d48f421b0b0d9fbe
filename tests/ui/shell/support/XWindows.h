// The program's top-level windows as an X client sees them, for the tests under Xvfb.
#pragma once
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <string>
#include <vector>

namespace programrun {

// While it lives, an X error does not end the test: a window the server listed may be gone
// when it is looked at (the program makes and drops short-lived windows of its own).
class TListedWindowsMayGo {
public:
    TListedWindowsMayGo() : previous_(XSetErrorHandler([](Display*, XErrorEvent*) { return 0; })) { }
    ~TListedWindowsMayGo() { XSetErrorHandler(previous_); }
    TListedWindowsMayGo(const TListedWindowsMayGo&) = delete;
    TListedWindowsMayGo& operator=(const TListedWindowsMayGo&) = delete;

private:
    XErrorHandler previous_;
};

namespace detail {

// The window's _NET_WM_NAME, when it has one.
inline bool WindowName(Display* dpy, Window w, std::string& name)
{
    Atom netName = XInternAtom(dpy, "_NET_WM_NAME", False), utf8 = XInternAtom(dpy, "UTF8_STRING", False);
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy, w, netName, 0, 1024, False, utf8, &type, &format, &n, &after, &data) != Success || !data)
        return false;
    name.assign(reinterpret_cast<char*>(data), n);
    XFree(data);
    return true;
}

template <class Fn>
inline void ForEachNamedUnder(Display* dpy, Window parent, int depth, bool viewable, Fn& fn)
{
    Window root, up, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(dpy, parent, &root, &up, &children, &count))
        return;
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes attrs;
        if (!XGetWindowAttributes(dpy, children[i], &attrs))
            continue;
        std::string name;
        if (detail::WindowName(dpy, children[i], name)) {
            // A client inside an unmapped frame is not on the screen, whatever its own state.
            if (!viewable)
                attrs.map_state = IsUnmapped;
            fn(children[i], attrs, name);
        } else if (depth > 0) {
            ForEachNamedUnder(dpy, children[i], depth - 1, viewable && attrs.map_state == IsViewable, fn);
        }
    }
    if (children)
        XFree(children);
}

} // namespace detail

// Calls fn(window, attributes, name) for each top-level window that has a name
// (_NET_WM_NAME), bottom to top. Under a window manager the program's windows sit inside its
// frames, unnamed windows of the root: those are looked into.
template <class Fn>
inline void ForEachNamedTopLevel(Display* dpy, Fn fn)
{
    TListedWindowsMayGo mayGo;
    detail::ForEachNamedUnder(dpy, DefaultRootWindow(dpy), 2, true, fn);
}

// Mapped top-level windows whose name holds the text.
inline std::vector<Window> MappedWindowsNamed(Display* dpy, const std::string& text)
{
    std::vector<Window> found;
    ForEachNamedTopLevel(dpy, [&](Window w, const XWindowAttributes& attrs, const std::string& name) {
        if (attrs.map_state == IsViewable && name.find(text) != std::string::npos)
            found.push_back(w);
    });
    return found;
}

// Whether a pop-up list shows (a mapped override-redirect top-level, as a line edit's
// completion list is): a key pressed now goes to it, not to the window under it.
inline bool PopupListShown(Display* dpy)
{
    XSync(dpy, False);
    TListedWindowsMayGo mayGo;
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &count))
        return false;
    bool shown = false;
    for (unsigned i = 0; i < count && !shown; ++i) {
        XWindowAttributes attrs;
        shown = XGetWindowAttributes(dpy, children[i], &attrs) && attrs.override_redirect
            && attrs.map_state == IsViewable && attrs.width > 1 && attrs.height > 1;
    }
    if (children)
        XFree(children);
    return shown;
}

// Every named top-level window with its map state, for a failure's message.
inline std::string TopLevelWindowsText(Display* dpy)
{
    std::string text;
    ForEachNamedTopLevel(dpy, [&](Window, const XWindowAttributes& attrs, const std::string& name) {
        static const char* const states[] = { "unmapped", "unviewable", "viewable" };
        text += "\"" + name + "\" " + states[attrs.map_state % 3] + " " + std::to_string(attrs.width) + "x"
            + std::to_string(attrs.height) + "\n";
    });
    return text;
}

// Gives the keyboard focus to a top-level window (no window manager runs on the test's
// display); true when the server took it.
inline bool FocusWindow(Display* dpy, Window w)
{
    XSetInputFocus(dpy, w, RevertToParent, CurrentTime);
    XSync(dpy, False);
    Window now = 0;
    int revert = 0;
    XGetInputFocus(dpy, &now, &revert);
    return now == w;
}

// A key as the user presses it, with one modifier held, through XTest.
inline void PressKey(Display* dpy, KeySym sym, KeySym modifier = 0)
{
    const KeyCode mod = modifier ? XKeysymToKeycode(dpy, modifier) : 0;
    const KeyCode key = XKeysymToKeycode(dpy, sym);
    if (mod)
        XTestFakeKeyEvent(dpy, mod, True, CurrentTime);
    XTestFakeKeyEvent(dpy, key, True, CurrentTime);
    XTestFakeKeyEvent(dpy, key, False, CurrentTime);
    if (mod)
        XTestFakeKeyEvent(dpy, mod, False, CurrentTime);
    XSync(dpy, False);
}

} // namespace programrun
