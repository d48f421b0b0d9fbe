// The keyboard and the focus as the user drives them, for the whole-program tests under Xvfb.
#pragma once
#include "tests/ui/shell/support/XTypes.h"
#include "tests/ui/shell/support/XWindows.h"

#include <string>

namespace programrun {

// The first mapped top-level window whose name holds the text and not `except` (0: none).
// Qt adds the program's name to every window's name ("caption — Ostrelo"), so a box
// of the main window's is told apart by its own caption.
Window WindowNamed(Display* dpy, const std::string& text, const std::string& except = {});

// The window that has the keyboard now.
Window FocusedWindow(Display* dpy);

// Gives the named window the keyboard. Qt may replace a top-level's native window (a web view
// needs another kind of surface), so the window is looked up afresh, and one that went away
// between the lookup and the focus is looked up again.
bool FocusWindowNamed(Display* dpy, const std::string& text, const std::string& except = {});

// Keys as the user presses them, through XTest, each followed by a short pause in which the
// test's own clients run.
class Keyboard {
public:
    explicit Keyboard(Display* dpy) : dpy_(dpy) {}
    void Press(KeySym sym, KeySym modifier = 0);
    // Keys as a user types them: a capital or a shifted sign with Shift held.
    void Type(const std::string& text);

    // A path typed into a file chooser's name field. The chooser selects in its list each
    // existing entry the field names as its text changes, and drops an older selection only
    // while the field has the toolkit's focus; that focus wavers on a loaded machine as the
    // completion list comes and goes, and the older selections left then win over the typed
    // path (the chooser may even close choosing nothing). Typed in front of a '#' that goes
    // last, the field names no entry until the path is whole.
    void TypePath(const std::string& path);

private:
    Display* dpy_;
};

// Presses the key in the box named caption while the box has the keyboard, and waits for the
// box to go. A loaded machine maps a box well before it takes keys, and a key pressed between
// goes to the window below; a window the program rebuilds under a box that is already up (a
// web view needs another kind of surface) takes the keyboard back, and a key pressed then is
// lost. So the box is given the keyboard again, and the key pressed again, whenever another
// window has it while the box stays; every press goes to the box.
bool AnswerBox(Display* dpy, const std::string& caption, KeySym key, int ms = 20000);

} // namespace programrun
