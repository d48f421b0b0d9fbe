// The program's top-level windows as an X client sees them, for the tests under Xvfb.
#pragma once
#include "tests/ui/shell/support/XTypes.h"

#include <optional>
#include <string>
#include <vector>

namespace programrun {

// The test's own connection to a display (nullptr when it cannot be opened).
Display* OpenDisplay(const std::string& name);
void CloseDisplay(Display* dpy);
// Waits until the server has handled every request sent so far.
void SyncDisplay(Display* dpy);

// Mapped top-level windows whose name holds the text.
std::vector<Window> MappedWindowsNamed(Display* dpy, const std::string& text);

// Whether a pop-up list shows (a mapped override-redirect top-level, as a line edit's
// completion list is): a key pressed now goes to it, not to the window under it.
bool PopupListShown(Display* dpy);

// Every named top-level window with its map state, for a failure's message.
std::string TopLevelWindowsText(Display* dpy);

// Gives the keyboard focus to a top-level window (no window manager runs on the test's
// display); true when the server took it.
bool FocusWindow(Display* dpy, Window w);

// A key as the user presses it, with one modifier held, through XTest.
void PressKey(Display* dpy, KeySym sym, KeySym modifier = 0);
// A key held down and let go, through XTest: what is pressed meanwhile is pressed with it.
// Sent with the next request that waits for the server.
void KeyDown(Display* dpy, KeySym sym);
void KeyUp(Display* dpy, KeySym sym);
// The key named as X names it ("a", "F1"); 0 for none.
KeySym KeysymNamed(const std::string& name);

// A window's size and state as the server has them; nothing for a window that is gone.
struct TWindowAttributes {
    int width = 0, height = 0;
    bool viewable = false;
    bool overrideRedirect = false;
};
std::optional<TWindowAttributes> WindowAttributes(Display* dpy, Window w);

// The window's parent in the ICCCM sense (WM_TRANSIENT_FOR); 0 when it has none.
Window TransientFor(Display* dpy, Window w);
// The window's title (_NET_WM_NAME); empty when it has none.
std::string WindowTitle(Display* dpy, Window w);
// The ID of the screen's default visual.
unsigned long DefaultVisualId(Display* dpy);
// The default screen's width in pixels.
int ScreenWidth(Display* dpy);

// Each waits until the server has done it.
void RaiseWindow(Display* dpy, Window w);
void MoveWindow(Display* dpy, Window w, int x, int y);
void ResizeWindow(Display* dpy, Window w, int width, int height);
// Asks for the window to be minimised, as a taskbar does (ICCCM); needs a window manager.
void IconifyWindow(Display* dpy, Window w);
// Asks the window to close as a window manager's close button does (WM_DELETE_WINDOW).
void AskToClose(Display* dpy, Window w);

// Whether a window manager has taken the screen (it names itself on the root's supporting
// window, _NET_SUPPORTING_WM_CHECK).
bool WindowManagerRunning(Display* dpy);

// What the CLIPBOARD selection holds now, as UTF-8 ("" when nobody owns it).
std::string ClipboardText(Display* dpy);

} // namespace programrun
