// The keyboard and the focus as the user drives them, for the whole-program tests under Xvfb.
#pragma once
#include "tests/ui/controls/support/UiTestSupport.h"
#include "tests/ui/shell/support/XWindows.h"

#include <X11/XKBlib.h>
#include <X11/keysym.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <string>

namespace programrun {

// The first mapped top-level window whose name holds the text and not `except` (0: none).
// Qt adds the program's name to every window's name ("caption — Ostrelo"), so a box
// of the main window's is told apart by its own caption.
inline Window WindowNamed(Display* dpy, const std::string& text, const std::string& except = {})
{
    const std::vector<Window> others = except.empty() ? std::vector<Window> {} : MappedWindowsNamed(dpy, except);
    for (Window w : MappedWindowsNamed(dpy, text))
        if (std::find(others.begin(), others.end(), w) == others.end())
            return w;
    return 0;
}

// The window that has the keyboard now.
inline Window FocusedWindow(Display* dpy)
{
    Window now = 0;
    int revert = 0;
    XGetInputFocus(dpy, &now, &revert);
    return now;
}

namespace detail {
inline bool xErrorSeen = false;
inline int NoteXError(Display*, XErrorEvent*)
{
    xErrorSeen = true;
    return 0;
}
} // namespace detail

// Gives the named window the keyboard. Qt may replace a top-level's native window (a web view
// needs another kind of surface), so the window is looked up afresh, and one that went away
// between the lookup and the focus is looked up again.
inline bool FocusWindowNamed(Display* dpy, const std::string& text, const std::string& except = {})
{
    XSync(dpy, False);
    auto previous = XSetErrorHandler(detail::NoteXError);
    const bool focused = uitest::PumpUntil([&] {
        const Window w = WindowNamed(dpy, text, except);
        if (!w)
            return false;
        detail::xErrorSeen = false;
        XSetInputFocus(dpy, w, RevertToParent, CurrentTime);
        XSync(dpy, False);
        return !detail::xErrorSeen && FocusedWindow(dpy) == w;
    }, 10000);
    XSetErrorHandler(previous);
    return focused;
}

// Keys as the user presses them, through XTest, each followed by a short pause in which the
// test's own clients run.
class Keyboard {
public:
    explicit Keyboard(Display* dpy) : dpy_(dpy) {}
    void Press(KeySym sym, KeySym modifier = 0)
    {
        KeyCode mod = modifier ? XKeysymToKeycode(dpy_, modifier) : 0;
        KeyCode key = XKeysymToKeycode(dpy_, sym);
        if (mod)
            XTestFakeKeyEvent(dpy_, mod, True, CurrentTime);
        XTestFakeKeyEvent(dpy_, key, True, CurrentTime);
        XTestFakeKeyEvent(dpy_, key, False, CurrentTime);
        if (mod)
            XTestFakeKeyEvent(dpy_, mod, False, CurrentTime);
        XSync(dpy_, False);
        uitest::PumpUntil([] { return false; }, 60);
    }
    // Letters and digits only.
    // Keys as a user types them: a capital or a shifted sign with Shift held.
    void Type(const std::string& text)
    {
        const KeyCode shiftCode = XKeysymToKeycode(dpy_, XK_Shift_L);
        for (char c : text) {
            KeySym sym = 0;
            switch (c) {
            case '/': sym = XK_slash; break;
            case '-': sym = XK_minus; break;
            case '.': sym = XK_period; break;
            case ':': sym = XK_colon; break;
            case '_': sym = XK_underscore; break;
            case ' ': sym = XK_space; break;
            case '#': sym = XK_numbersign; break;
            default: sym = XStringToKeysym(std::string(1, c).c_str());
            }
            const KeyCode code = XKeysymToKeycode(dpy_, sym);
            const bool shift = XkbKeycodeToKeysym(dpy_, code, 0, 0) != sym;
            if (shift)
                XTestFakeKeyEvent(dpy_, shiftCode, True, CurrentTime);
            XTestFakeKeyEvent(dpy_, code, True, CurrentTime);
            XTestFakeKeyEvent(dpy_, code, False, CurrentTime);
            if (shift)
                XTestFakeKeyEvent(dpy_, shiftCode, False, CurrentTime);
            XSync(dpy_, False);
            uitest::PumpUntil([] { return false; }, 15);
        }
    }

    // A path typed into a file chooser's name field. The chooser selects in its list each
    // existing entry the field names as its text changes, and drops an older selection only
    // while the field has the toolkit's focus; that focus wavers on a loaded machine as the
    // completion list comes and goes, and the older selections left then win over the typed
    // path (the chooser may even close choosing nothing). Typed in front of a '#' that goes
    // last, the field names no entry until the path is whole.
    void TypePath(const std::string& path)
    {
        Type("#");
        Press(XK_Home);
        Type(path);
        Press(XK_End);
        Press(XK_BackSpace);
    }

private:
    Display* dpy_;
};

// Presses the key in the box named caption while the box has the keyboard, and waits for the
// box to go. A loaded machine maps a box well before it takes keys, and a key pressed between
// goes to the window below; a window the program rebuilds under a box that is already up (a
// web view needs another kind of surface) takes the keyboard back, and a key pressed then is
// lost. So the box is given the keyboard again, and the key pressed again, whenever another
// window has it while the box stays; every press goes to the box.
inline bool AnswerBox(Display* dpy, const std::string& caption, KeySym key, int ms = 20000)
{
    if (!uitest::PumpUntil([&] { return WindowNamed(dpy, caption) != 0; }, ms))
        return false;
    const Window box = WindowNamed(dpy, caption);
    auto previous = XSetErrorHandler(detail::NoteXError);
    bool pressed = false;
    const bool answered = uitest::PumpUntil([&] {
        XWindowAttributes attrs;
        detail::xErrorSeen = false;
        if (!XGetWindowAttributes(dpy, box, &attrs) || detail::xErrorSeen || attrs.map_state != IsViewable)
            return true;
        if (FocusedWindow(dpy) != box) {
            pressed = false;
            if (!FocusWindow(dpy, box))
                return false;
        }
        if (!pressed) {
            Keyboard(dpy).Press(key);
            pressed = true;
        }
        return false;
    }, ms);
    XSetErrorHandler(previous);
    return answered;
}

} // namespace programrun
