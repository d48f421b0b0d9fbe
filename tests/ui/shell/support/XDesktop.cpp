// The X calls of the tests under Xvfb, behind headers that carry no X11 type or macro: only
// this file includes X11's headers, so the test files compile in batches. X11's headers come
// after every other: their macros (None, Status, Bool...) clash with names in the core's.
#include "tests/ui/controls/support/UiTestSupport.h"
#include "tests/ui/shell/support/DesktopOnScreen.h"
#include "tests/ui/shell/support/WholeProgram.h"
#include "tests/ui/shell/support/WindowManager.h"
#include "tests/ui/shell/support/XDrop.h"
#include "tests/ui/shell/support/XInput.h"
#include "tests/ui/shell/support/XPointer.h"
#include "tests/ui/shell/support/XWindows.h"

#include <QFile>

#include <algorithm>
#include <cstdint>
#include <type_traits>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

// Lets the tests act on a private X display as a user and other programs would: finding and
// inspecting windows, sending keys and clicks, dropping files, taking screenshots and running a
// window manager. Window searches walk the server's tree or read the manager's client list, and
// the ids they give feed the focus, input and geometry helpers. Input goes in through XTest,
// followed in most helpers by a sync and in some by a spell of Qt event pumping. Xlib's error
// handler is shared by the whole process, so code that swaps it puts the previous one back,
// innermost first.
static_assert(std::is_same_v<XID, unsigned long> && std::is_same_v<Atom, unsigned long>,
    "XTypes.h declares X's identifiers as unsigned long");

namespace programrun {

namespace {

// While it lives, an X error does not end the test: a window the server listed may be gone
// when it is looked at (the program makes and drops short-lived windows of its own).
class TListedWindowsMayGo {
public:
    // Xlib's default handler ends the process, while with this one a failed call just returns its
    // failure value. Requests that wait for a reply get their error before they return, so they
    // are covered without a sync. One-way requests need an XSync before this object goes, or their
    // error lands in the previous handler.
    TListedWindowsMayGo() : previous_(XSetErrorHandler([](Display*, XErrorEvent*) { return 0; })) { }
    ~TListedWindowsMayGo() { XSetErrorHandler(previous_); }
    // A copy would put the previous handler back a second time, possibly over one installed since.
    TListedWindowsMayGo(const TListedWindowsMayGo&) = delete;
    TListedWindowsMayGo& operator=(const TListedWindowsMayGo&) = delete;

private:
    XErrorHandler previous_;
};

// The window's _NET_WM_NAME, when it has one.
bool WindowName(Display* dpy, Window w, std::string& name)
{
    // The length of 1024 counts 32-bit units, so up to 4096 bytes of the name are read. A missing
    // property leaves data null and gives false. An existing but empty one still comes with a
    // buffer, so it gives true and an empty name.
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

// Goes depth first and stops at the first named window of each branch, so windows inside a named
// one are not reported. With depth 2 from the root it looks at children, grandchildren and
// great-grandchildren; an unnamed window at the last level is not entered. The viewable flag turns
// false below an ancestor that is not viewable and stays false from there on down.
template <class Fn>
void ForEachNamedUnder(Display* dpy, Window parent, int depth, bool viewable, Fn& fn)
{
    Window root, up, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(dpy, parent, &root, &up, &children, &count))
        return;
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes attrs;
        // The window may have gone since XQueryTree listed it; the others are still visited.
        if (!XGetWindowAttributes(dpy, children[i], &attrs))
            continue;
        std::string name;
        if (WindowName(dpy, children[i], name)) {
            // A client inside an unmapped frame is not on the screen, whatever its own state.
            if (!viewable)
                attrs.map_state = IsUnmapped;
            fn(children[i], attrs, name);
        } else if (depth > 0) {
            ForEachNamedUnder(dpy, children[i], depth - 1, viewable && attrs.map_state == IsViewable, fn);
        }
    }
    // The list is null when the parent has no children.
    if (children)
        XFree(children);
}

// Calls fn(window, attributes, name) for each top-level window that has a name
// (_NET_WM_NAME), bottom to top. Under a window manager the program's windows sit inside its
// frames, unnamed windows of the root: those are looked into.
template <class Fn>
void ForEachNamedTopLevel(Display* dpy, Fn fn)
{
    // Covers the whole walk, the calls of fn included.
    TListedWindowsMayGo mayGo;
    ForEachNamedUnder(dpy, DefaultRootWindow(dpy), 2, true, fn);
}

// Set by NoteXError and cleared by the code that wants to know. Errors of one-way requests arrive
// later, so the order is: clear it, send the request, XSync, then read it.
bool xErrorSeen = false;
int NoteXError(Display*, XErrorEvent*)
{
    xErrorSeen = true;
    return 0;
}

void Pump(int ms)
{
    // The condition never holds, so only the time limit ends the wait; meanwhile windows of the
    // test's own process can handle their events.
    uitest::PumpUntil([] { return false; }, ms);
}

// A window property of 32-bit items (X hands them over as longs); empty when it has none.
std::vector<unsigned long> Property32(Display* dpy, Window w, Atom property, Atom type, long items)
{
    // The items limit is in 32-bit units and so is the greatest number of values returned. A
    // property of another type comes back with no items, which gives an empty list as a missing
    // one does.
    Atom actual;
    int format = 0;
    unsigned long n = 0, after;
    unsigned char* data = nullptr;
    std::vector<unsigned long> values;
    if (XGetWindowProperty(dpy, w, property, 0, items, False, type, &actual, &format, &n, &after, &data) == Success
        && data && format == 32) {
        // On 64-bit systems each 32-bit item fills an 8-byte long, so the buffer must be read as
        // longs; reading it as 32-bit integers would mix padding into the values.
        const auto* items32 = reinterpret_cast<const unsigned long*>(data);
        values.assign(items32, items32 + n);
    }
    if (data)
        XFree(data);
    return values;
}

} // namespace

// XWindows.h

Display* OpenDisplay(const std::string& name) { return XOpenDisplay(name.c_str()); }

void CloseDisplay(Display* dpy) { XCloseDisplay(dpy); }

void SyncDisplay(Display* dpy) { XSync(dpy, False); }

// The match is a case-sensitive substring, so an empty text matches each viewable window that has
// a name. The order is the stacking order, bottom first.
std::vector<Window> MappedWindowsNamed(Display* dpy, const std::string& text)
{
    std::vector<Window> found;
    ForEachNamedTopLevel(dpy, [&](Window w, const XWindowAttributes& attrs, const std::string& name) {
        if (attrs.map_state == IsViewable && name.find(text) != std::string::npos)
            found.push_back(w);
    });
    return found;
}

// Popups are override-redirect windows, which a window manager does not put in a frame, so looking
// at the root's direct children is enough. Windows only one pixel wide or high do not count as a
// shown list.
bool PopupListShown(Display* dpy)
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

// Gives one line a window, such as "Files" viewable 800x600. X numbers the map states 0 unmapped,
// 1 unviewable and 2 viewable, which is the order of the table.
std::string TopLevelWindowsText(Display* dpy)
{
    std::string text;
    ForEachNamedTopLevel(dpy, [&](Window, const XWindowAttributes& attrs, const std::string& name) {
        static const char* const states[] = { "unmapped", "unviewable", "viewable" };
        text += "\"" + name + "\" " + states[attrs.map_state % 3] + " " + std::to_string(attrs.width) + "x"
            + std::to_string(attrs.height) + "\n";
    });
    return text;
}

// The server refuses the focus to a window that is not viewable and reports that as an X error, so
// the caller needs a handler in place that returns. The focus is read back because sending the
// request does not prove that it took effect.
bool FocusWindow(Display* dpy, Window w)
{
    XSetInputFocus(dpy, w, RevertToParent, CurrentTime);
    XSync(dpy, False);
    Window now = 0;
    int revert = 0;
    XGetInputFocus(dpy, &now, &revert);
    return now == w;
}

// A modifier of 0 means none. Only the key that carries sym is pressed, so for a symbol on the
// shifted level the caller has to pass Shift as the modifier. Unlike Keyboard::Press, this does
// not pump Qt events afterwards.
void PressKey(Display* dpy, KeySym sym, KeySym modifier)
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

// The key stays down for the server until KeyUp. Neither of the two flushes, so the event may wait
// in Xlib's buffer until a later call such as SyncDisplay sends it.
void KeyDown(Display* dpy, KeySym sym) { XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, sym), True, CurrentTime); }

void KeyUp(Display* dpy, KeySym sym) { XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, sym), False, CurrentTime); }

// An unknown name gives 0.
KeySym KeysymNamed(const std::string& name) { return XStringToKeysym(name.c_str()); }

std::optional<TWindowAttributes> WindowAttributes(Display* dpy, Window w)
{
    XWindowAttributes attrs {};
    if (!XGetWindowAttributes(dpy, w, &attrs))
        return std::nullopt;
    return TWindowAttributes { attrs.width, attrs.height, attrs.map_state == IsViewable, attrs.override_redirect != 0 };
}

// Gives 0 when the window names no window that it belongs to.
Window TransientFor(Display* dpy, Window w)
{
    Window parent = 0;
    return XGetTransientForHint(dpy, w, &parent) ? parent : 0;
}

std::string WindowTitle(Display* dpy, Window w)
{
    std::string name;
    TListedWindowsMayGo mayGo;
    WindowName(dpy, w, name);
    return name;
}

unsigned long DefaultVisualId(Display* dpy)
{
    return XVisualIDFromVisual(DefaultVisual(dpy, DefaultScreen(dpy)));
}

int ScreenWidth(Display* dpy) { return DisplayWidth(dpy, DefaultScreen(dpy)); }

void RaiseWindow(Display* dpy, Window w)
{
    XRaiseWindow(dpy, w);
    XSync(dpy, False);
}

// Under a window manager this is only a request, which the manager may change or refuse. The sync
// shows that the server has handled it, not that the window has moved; the same holds for
// ResizeWindow.
void MoveWindow(Display* dpy, Window w, int x, int y)
{
    XMoveWindow(dpy, w, x, y);
    XSync(dpy, False);
}

void ResizeWindow(Display* dpy, Window w, int width, int height)
{
    XResizeWindow(dpy, w, unsigned(width), unsigned(height));
    XSync(dpy, False);
}

// Xlib sends the request to the root window for the window manager, so without a manager nothing
// happens. The change comes later and shows in WmState.
void IconifyWindow(Display* dpy, Window w)
{
    XIconifyWindow(dpy, w, DefaultScreen(dpy));
    XFlush(dpy);
}

// Sends what a window manager sends for its close button. The program stays free to ask or refuse,
// so the window may still be there on return. With an empty event mask the message goes to the
// client that made the window.
void AskToClose(Display* dpy, Window w)
{
    XEvent close {};
    close.xclient.type = ClientMessage;
    close.xclient.window = w;
    close.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = long(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
    close.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy, w, False, NoEventMask, &close);
    XSync(dpy, False);
}

// A selection is handed over through a property on the asker's window, so a small unmapped window
// is made for that and destroyed at the end. No owner, a refusal or no answer within 5 seconds
// gives an empty string.
std::string ClipboardText(Display* dpy)
{
    const Atom clipboard = XInternAtom(dpy, "CLIPBOARD", False), utf8 = XInternAtom(dpy, "UTF8_STRING", False),
               into = XInternAtom(dpy, "CONTACTS_TEST_PASTE", False);
    const Window me = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
    XConvertSelection(dpy, clipboard, utf8, into, me, CurrentTime);
    XFlush(dpy);
    XEvent event {};
    bool answered = false;
    // Qt events are pumped while waiting because the clipboard's owner may be a window of this
    // same process, which could not answer if the test simply blocked.
    uitest::PumpUntil([&] { return answered = XCheckTypedWindowEvent(dpy, me, SelectionNotify, &event); }, 5000);
    std::string text;
    if (answered && event.xselection.property != 0) {
        Atom type;
        int format;
        unsigned long n, after;
        unsigned char* data = nullptr;
        // Reads up to 65536 units of 4 bytes, that is 262144 bytes. The True deletes the property
        // once it has been read to its end.
        if (XGetWindowProperty(dpy, me, into, 0, 65536, True, AnyPropertyType, &type, &format, &n, &after, &data) == Success
            && data) {
            text.assign(reinterpret_cast<char*>(data), n);
            XFree(data);
        }
    }
    XDestroyWindow(dpy, me);
    return text;
}

// XInput.h

Window WindowNamed(Display* dpy, const std::string& text, const std::string& except)
{
    // Of windows called "Files" and "Files - Copy", asking for "Files" except "Copy" gives the
    // first. When several are left, the lowest in the stack is taken; 0 means none.
    const std::vector<Window> others = except.empty() ? std::vector<Window> {} : MappedWindowsNamed(dpy, except);
    for (Window w : MappedWindowsNamed(dpy, text))
        if (std::find(others.begin(), others.end(), w) == others.end())
            return w;
    return 0;
}

Window FocusedWindow(Display* dpy)
{
    Window now = 0;
    int revert = 0;
    XGetInputFocus(dpy, &now, &revert);
    return now;
}

// The window is looked up anew each round, since the program may replace it between tries. A
// refused or lost focus only leads to another try, until 10 seconds have passed.
bool FocusWindowNamed(Display* dpy, const std::string& text, const std::string& except)
{
    XSync(dpy, False);
    auto previous = XSetErrorHandler(NoteXError);
    const bool focused = uitest::PumpUntil([&] {
        const Window w = WindowNamed(dpy, text, except);
        if (!w)
            return false;
        // Cleared after the lookup, so that only an error of the focus request counts. The sync
        // brings that error in before the flag is read.
        xErrorSeen = false;
        XSetInputFocus(dpy, w, RevertToParent, CurrentTime);
        XSync(dpy, False);
        return !xErrorSeen && FocusedWindow(dpy) == w;
    }, 10000);
    XSetErrorHandler(previous);
    return focused;
}

// The modifier goes down first and comes up last, so the key is seen with it held. The pumping
// afterwards gives widgets in this process time to react before the next key.
void Keyboard::Press(KeySym sym, KeySym modifier)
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
    Pump(60);
}

void Keyboard::Type(const std::string& text)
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
        // The keysym names of letters and digits are the characters themselves. Punctuation is
        // named by words, so a further mark needs a case of its own above.
        default: sym = XStringToKeysym(std::string(1, c).c_str());
        }
        const KeyCode code = XKeysymToKeycode(dpy_, sym);
        // Shift is needed when the key's plain level gives another symbol. For "A" the key gives
        // "a" without Shift, so Shift is held; for "a" the two agree and it is not. Only the first
        // layout group is looked at.
        const bool shift = XkbKeycodeToKeysym(dpy_, code, 0, 0) != sym;
        if (shift)
            XTestFakeKeyEvent(dpy_, shiftCode, True, CurrentTime);
        XTestFakeKeyEvent(dpy_, code, True, CurrentTime);
        XTestFakeKeyEvent(dpy_, code, False, CurrentTime);
        if (shift)
            XTestFakeKeyEvent(dpy_, shiftCode, False, CurrentTime);
        XSync(dpy_, False);
        Pump(15);
    }
}

// The path is typed in front of a "#" that is removed last, so the caret is not at the end of the
// text while typing. For /tmp/a the field goes from "#" to "/tmp/a#" to "/tmp/a". The field must
// have the focus and be empty or fully selected, or its old text stays.
void Keyboard::TypePath(const std::string& path)
{
    Type("#");
    Press(XK_Home);
    Type(path);
    Press(XK_End);
    Press(XK_BackSpace);
}

// Counts the box as answered once it is gone or no longer viewable, not when the key is sent. The
// limit applies to the wait for the box and again to the wait for its end, so 5000 ms can take up
// to 10 seconds.
bool AnswerBox(Display* dpy, const std::string& caption, KeySym key, int ms)
{
    if (!uitest::PumpUntil([&] { return WindowNamed(dpy, caption) != 0; }, ms))
        return false;
    // The id is kept, so that a second box with the same caption is not taken for this one still
    // being open.
    const Window box = WindowNamed(dpy, caption);
    auto previous = XSetErrorHandler(NoteXError);
    bool pressed = false;
    const bool answered = uitest::PumpUntil([&] {
        XWindowAttributes attrs;
        xErrorSeen = false;
        if (!XGetWindowAttributes(dpy, box, &attrs) || xErrorSeen || attrs.map_state != IsViewable)
            return true;
        // A key sent while another window has the focus would go there. When the box loses the
        // focus before it closes, the press may have missed it, so it is made again once the focus
        // is back.
        if (FocusedWindow(dpy) != box) {
            pressed = false;
            if (!FocusWindow(dpy, box))
                return false;
        }
        // One press for each time the box holds the focus; repeating it every round could send
        // extra keys to whatever gets the focus next.
        if (!pressed) {
            Keyboard(dpy).Press(key);
            pressed = true;
        }
        return false;
    }, ms);
    XSetErrorHandler(previous);
    return answered;
}

// XPointer.h

QRect WindowRect(Display* dpy, Window w)
{
    // A window of 0 or a failed query gives a null rectangle.
    XWindowAttributes attrs {};
    if (!w || !XGetWindowAttributes(dpy, w, &attrs))
        return {};
    int x = 0, y = 0;
    Window child = 0;
    // The position in the attributes is relative to the parent, which under a window manager is a
    // frame, so the window's own corner is translated to the root's coordinates.
    XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), 0, 0, &x, &y, &child);
    return QRect(x, y, attrs.width, attrs.height);
}

QRect ScreenRect(Display* dpy) { return WindowRect(dpy, DefaultRootWindow(dpy)); }

// Lists direct children of the root, named or not, bottom to top. Under a window manager these are
// the frames, not the program's windows inside them.
std::vector<Window> ViewableTopLevels(Display* dpy)
{
    std::vector<Window> found;
    TListedWindowsMayGo mayGo;
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &count))
        return found;
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes attrs;
        if (XGetWindowAttributes(dpy, children[i], &attrs) && attrs.map_state == IsViewable)
            found.push_back(children[i]);
    }
    if (children)
        XFree(children);
    return found;
}

// Compares the exact size without the border. Under a window manager the frame's size is what
// counts.
std::vector<Window> MappedWindowsSized(Display* dpy, int width, int height)
{
    std::vector<Window> found;
    for (Window w : ViewableTopLevels(dpy)) {
        XWindowAttributes attrs;
        if (XGetWindowAttributes(dpy, w, &attrs) && attrs.width == width && attrs.height == height)
            found.push_back(w);
    }
    return found;
}

QImage GrabScreen(Display* dpy)
{
    XWindowAttributes root {};
    XGetWindowAttributes(dpy, DefaultRootWindow(dpy), &root);
    XImage* image = XGetImage(dpy, DefaultRootWindow(dpy), 0, 0, unsigned(root.width), unsigned(root.height), AllPlanes, ZPixmap);
    if (!image)
        return {};
    QImage shot(root.width, root.height, QImage::Format_RGB32);
    for (int y = 0; y < root.height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(shot.scanLine(y));
        // The pixel is taken as red, green and blue from the high byte down, as on the usual
        // 24-bit screen. Format_RGB32 wants the top byte full, so 0x102030 becomes 0xFF102030.
        for (int x = 0; x < root.width; ++x)
            line[x] = QRgb(XGetPixel(image, x, y)) | 0xFF000000u;
    }
    XDestroyImage(image);
    return shot;
}

void Pointer::MoveTo(QPoint at)
{
    XTestFakeMotionEvent(dpy_, -1, at.x(), at.y(), CurrentTime);
    Settle();
}

// The button stays down until Release, so a MoveTo in between makes a drag.
void Pointer::Press(unsigned button)
{
    XTestFakeButtonEvent(dpy_, button, True, CurrentTime);
    Settle();
}

void Pointer::Release(unsigned button)
{
    XTestFakeButtonEvent(dpy_, button, False, CurrentTime);
    Settle();
}

// The sync makes the server handle the event, and the pumping lets windows of this process respond
// to it.
void Pointer::Settle()
{
    XSync(dpy_, False);
    Pump(60);
}

// x and y are counted from the window's corner. The click goes to whatever lies on top at that
// point of the screen, so a covered window has to be raised first. Nothing is pumped afterwards.
void ClickInWindow(Display* dpy, Window w, int x, int y)
{
    int rootX = 0, rootY = 0;
    Window child = 0;
    XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), x, y, &rootX, &rootY, &child);
    XTestFakeMotionEvent(dpy, -1, rootX, rootY, CurrentTime);
    XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
    XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
    XSync(dpy, False);
}

// Override-redirect keeps a window manager from framing or moving the window, so it covers exactly
// the place given. Its presses are reported to this connection, which must stay open until the
// object is gone.
TPressTarget::TPressTarget(Display* on, const QRect& place, unsigned long rgb) : dpy_(on)
{
    XSetWindowAttributes attrs {};
    attrs.override_redirect = True;
    attrs.background_pixel = rgb;
    attrs.event_mask = ButtonPressMask;
    window_ = XCreateWindow(dpy_, DefaultRootWindow(dpy_), place.x(), place.y(), unsigned(place.width()),
        unsigned(place.height()), 0, CopyFromParent, InputOutput, CopyFromParent,
        CWOverrideRedirect | CWBackPixel | CWEventMask, &attrs);
    XMapRaised(dpy_, window_);
    XSync(dpy_, False);
}

TPressTarget::~TPressTarget()
{
    XDestroyWindow(dpy_, window_);
    XSync(dpy_, False);
}

void TPressTarget::Raise()
{
    XRaiseWindow(dpy_, window_);
    XSync(dpy_, False);
}

// Takes the waiting presses off the queue and adds them to a running total: after two clicks it
// gives 2, after one more 3.
int TPressTarget::Presses()
{
    XEvent event;
    while (XCheckWindowEvent(dpy_, window_, ButtonPressMask, &event))
        ++presses_;
    return presses_;
}

// XDrop.h

XFileDrag::XFileDrag(Display* dpy) : dpy_(dpy)
{
    // An invisible window outside the screen is enough: it owns the drag's selection and is the
    // address to which the target sends its answers.
    XSetWindowAttributes attrs {};
    attrs.override_redirect = True;
    source_ = XCreateWindow(dpy_, DefaultRootWindow(dpy_), -10, -10, 1, 1, 0, CopyFromParent, InputOnly,
        CopyFromParent, CWOverrideRedirect, &attrs);
    for (auto [atom, name] : { std::pair { &aware_, "XdndAware" }, { &selection_, "XdndSelection" },
             { &enter_, "XdndEnter" }, { &position_, "XdndPosition" }, { &status_, "XdndStatus" },
             { &drop_, "XdndDrop" }, { &finished_, "XdndFinished" }, { &leave_, "XdndLeave" },
             { &copy_, "XdndActionCopy" }, { &uriList_, "text/uri-list" } })
        *atom = XInternAtom(dpy_, name, False);
}

XFileDrag::~XFileDrag()
{
    XDestroyWindow(dpy_, source_);
    XSync(dpy_, False);
}

// Plays the source's side of the Xdnd protocol: enter, position until accepted, drop, then wait
// for the finish. Returns an empty string on success and otherwise the step that failed.
std::string XFileDrag::Drop(Window topLevel, QPoint at, const std::vector<std::string>& files, int ms)
{
    std::string list;
    for (const std::string& f : files)
        list += "file://" + f + "\r\n";
    XTestFakeMotionEvent(dpy_, -1, at.x(), at.y(), CurrentTime);
    // The selection is owned before the first message, as the target may ask for the list as soon
    // as it hears of the drag.
    XSetSelectionOwner(dpy_, selection_, source_, CurrentTime);
    XSync(dpy_, False);
    const Window target = AwareWindow(topLevel);
    if (!target)
        return "the window takes no drops";
    // The top byte of the second value gives protocol version 5. Its lowest bit stays 0, which
    // says that the types offered fit into the three values that follow; only the first is used.
    Send(target, enter_, { long(source_), 5L << 24, long(uriList_), 0, 0 });
    bool accepted = false, answered = false;
    // The target answers each position; a drop is made only once it accepted one.
    for (int round = 0; round < 5 && !accepted; ++round) {
        // The point goes as root coordinates in one number, x in the upper 16 bits: 300, 200
        // becomes 0x012C00C8.
        Send(target, position_, { long(source_), 0, long(at.x()) << 16 | at.y(), CurrentTime, long(copy_) });
        answered = false;
        // Each of up to five rounds gets a fifth of the time, so 5000 ms allows one second a
        // position. Requests for the list are served meanwhile, since a target may read it before
        // it accepts.
        uitest::PumpUntil([&] {
            Serve(list, [&](AtomId type, const long* data) {
                if (type == status_) {
                    answered = true;
                    // The lowest bit of the status message says whether the target would take the
                    // drop here.
                    accepted = data[1] & 1;
                }
            });
            return answered;
        }, ms / 5);
    }
    if (!accepted) {
        // Tells the target that the drag is over, so that it does not go on waiting for a drop.
        Send(target, leave_, { long(source_), 0, 0, 0, 0 });
        return answered ? "the window refused the files" : "the window never answered";
    }
    Send(target, drop_, { long(source_), 0, CurrentTime, 0, 0 });
    bool finished = false;
    // The target may fetch the list only now, so requests have to be served until it reports the
    // end.
    uitest::PumpUntil([&] {
        Serve(list, [&](AtomId type, const long*) { finished = finished || type == finished_; });
        return finished;
    }, ms);
    return finished ? std::string() : "the window never finished the drop";
}

// Gives the window itself if it has the XdndAware property, otherwise the first such window below
// it, depth first, or 0. Under a window manager this finds the program's window inside a frame.
Window XFileDrag::AwareWindow(Window w)
{
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy_, w, aware_, 0, 1, False, AnyPropertyType, &type, &format, &count, &after, &data)
            == Success
        && data) {
        XFree(data);
        if (count > 0)
            return w;
    }
    Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    Window found = 0;
    if (XQueryTree(dpy_, w, &root, &parent, &children, &n)) {
        for (unsigned i = 0; i < n && !found; ++i)
            found = AwareWindow(children[i]);
        if (children)
            XFree(children);
    }
    return found;
}

// A client message holds five longs, so no more than five values may be passed.
void XFileDrag::Send(Window target, AtomId type, std::initializer_list<long> values)
{
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.display = dpy_;
    event.xclient.window = target;
    event.xclient.message_type = type;
    event.xclient.format = 32;
    int i = 0;
    for (long v : values)
        event.xclient.data.l[i++] = v;
    XSendEvent(dpy_, target, False, NoEventMask, &event);
    XSync(dpy_, False);
}

// Empties the connection's queue without waiting. Events that are neither messages to the source
// window nor requests for its selection are thrown away, so presses waiting for a TPressTarget on
// the same connection are lost.
void XFileDrag::Serve(const std::string& list, const std::function<void(AtomId, const long*)>& onMessage)
{
    while (XPending(dpy_)) {
        XEvent event;
        XNextEvent(dpy_, &event);
        if (event.type == ClientMessage && event.xclient.window == source_) {
            onMessage(event.xclient.message_type, event.xclient.data.l);
        } else if (event.type == SelectionRequest && event.xselectionrequest.owner == source_) {
            const XSelectionRequestEvent& r = event.xselectionrequest;
            XEvent reply {};
            reply.xselection.type = SelectionNotify;
            reply.xselection.display = dpy_;
            reply.xselection.requestor = r.requestor;
            reply.xselection.selection = r.selection;
            reply.xselection.target = r.target;
            reply.xselection.time = r.time;
            // A reply without a property means refusal, which is what a request for any type but
            // the URI list gets.
            reply.xselection.property = None;
            if (r.target == uriList_) {
                // Old clients may name no property; by convention the target's name then serves as
                // one.
                const Atom property = r.property != None ? r.property : r.target;
                XChangeProperty(dpy_, r.requestor, property, uriList_, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(list.data()), int(list.size()));
                reply.xselection.property = property;
            }
            XSendEvent(dpy_, r.requestor, False, NoEventMask, &reply);
            XSync(dpy_, False);
        }
    }
}

// WindowManager.h

static_assert(kWmWithdrawnState == WithdrawnState && kWmNormalState == NormalState && kWmIconicState == IconicState);

// Empty when no manager has set the list; at most 4096 windows are read.
std::vector<Window> ManagedWindows(Display* dpy)
{
    return Property32(dpy, DefaultRootWindow(dpy), XInternAtom(dpy, "_NET_CLIENT_LIST", False), XA_WINDOW, 4096);
}

Window ManagedWindowNamed(Display* dpy, const std::string& text)
{
    TListedWindowsMayGo mayGo;
    for (Window w : ManagedWindows(dpy)) {
        std::string name;
        if (WindowName(dpy, w, name) && name.find(text) != std::string::npos)
            return w;
    }
    return 0;
}

// The property's type is the WM_STATE atom itself. Its first value is the state and its second the
// icon window, which is not used.
long WmState(Display* dpy, Window w)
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

bool Viewable(Display* dpy, Window w)
{
    TListedWindowsMayGo mayGo;
    XWindowAttributes attrs;
    return XGetWindowAttributes(dpy, w, &attrs) && attrs.map_state == IsViewable;
}

// A manager following the desktop conventions puts one window id into this property of the root.
// Just its presence is checked, not whether that window still exists.
bool WindowManagerRunning(Display* dpy)
{
    const Atom check = XInternAtom(dpy, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type;
    int format;
    unsigned long n = 0, after;
    unsigned char* data = nullptr;
    const bool named = XGetWindowProperty(dpy, DefaultRootWindow(dpy), check, 0, 1, False, XA_WINDOW, &type, &format,
                           &n, &after, &data) == Success && data && n == 1;
    if (data)
        XFree(data);
    return named;
}

// DesktopOnScreen.h

TDesktopManager::TDesktopManager(Display* dpy, const std::string& display, const std::string& logFile)
    : child_(std::make_unique<Child>(std::vector<std::string> { kWindowManagerProgram, "--sm-disable" },
          std::vector<std::string> { "DISPLAY=" + display }, logFile))
{
    // The constructor returns once the manager has announced itself or 20 seconds have passed; the
    // second case leaves running_ false while the child lives on with the object.
    running_ = uitest::PumpUntil([&] { return WindowManagerRunning(dpy); }, 20000);
}

QImage ScreenAsXwdReadsIt(const std::string& display, const std::string& file)
{
    {
        // The file is read only after xwd has ended with 0, so it is complete by then. A timeout
        // or another status gives a null image, and leaving the block kills a child that still
        // runs.
        Child xwd({ kScreenReaderProgram, "-root", "-silent", "-display", display, "-out", file }, {}, file + ".err");
        if (xwd.Wait(30000) != std::optional<int>(0))
            return {};
    }
    QFile in(QString::fromStdString(file));
    if (!in.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = in.readAll();
    // Field i is a 32-bit number with its high byte first, whatever the order of the pixels. A
    // field beyond the end of a short file reads as 0, which the checks below turn into a null
    // image.
    const auto field = [&](int i) -> uint32_t {
        if (bytes.size() < (i + 1) * 4)
            return 0;
        const auto* b = reinterpret_cast<const unsigned char*>(bytes.constData()) + i * 4;
        return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
    };
    const uint32_t headerSize = field(0), format = field(2), width = field(4), height = field(5);
    const uint32_t byteOrder = field(7), bitsPerPixel = field(11), bytesPerLine = field(12), colours = field(19);
    // The pixels follow the header and a colour table of 12 bytes an entry: a header of 107 bytes
    // and 256 colours put them at 107 + 3072 = 3179.
    const qsizetype pixels = qsizetype(headerSize) + qsizetype(colours) * 12;
    // Packed three bytes a pixel or padded to four, as the server's pixmap format has it.
    const uint32_t step = bitsPerPixel / 8;
    // These checks keep the loops inside the file. A row may be longer than its pixels, as 1366
    // pixels of 3 bytes make 4098 and may be padded to 4100, so rows are stepped by bytesPerLine.
    if (format != ZPixmap || (bitsPerPixel != 32 && bitsPerPixel != 24) || width == 0 || height == 0
        || bytesPerLine < width * step || bytes.size() < pixels + qsizetype(bytesPerLine) * height)
        return {};
    QImage image(int(width), int(height), QImage::Format_RGB32);
    for (uint32_t y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const unsigned char*>(bytes.constData()) + pixels + qsizetype(bytesPerLine) * y;
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(int(y)));
        for (uint32_t x = 0; x < width; ++x) {
            const unsigned char* p = row + x * step;
            const unsigned char* msb = step == 4 ? p + 1 : p;
            // With the low byte first, 30 20 10 is blue, green, red and gives 0x102030. With the
            // high byte first, a 4-byte pixel starts with its padding, which msb has skipped.
            out[x] = byteOrder == LSBFirst ? qRgb(p[2], p[1], p[0]) : qRgb(msb[0], msb[1], msb[2]);
        }
    }
    return image;
}

// WholeProgram.h

void TWholeProgramTest::SetUp()
{
    // A skip or a failed ASSERT returns from here, and the test's body is then not run, but
    // TearDown is, so it has to cope with what was not yet made.
    if (!testsupport::XvfbServer::Available())
        GTEST_SKIP() << "Xvfb is not installed";
    if (!QFile::exists("/usr/bin/dbus-daemon"))
        GTEST_SKIP() << "dbus-daemon is not installed";
    uitest::App();
    std::string error;
    xvfb_ = testsupport::XvfbServer::Start(screen_, {}, &error);
    ASSERT_TRUE(xvfb_) << error;
    bus_ = std::make_unique<PrivateBus>();
    // The address stays empty when the daemon did not start or printed none in time.
    ASSERT_FALSE(bus_->Address().isEmpty());
    dpy = XOpenDisplay(xvfb_->Display().c_str());
    ASSERT_TRUE(dpy);
    // Windows come and go between listing and looking at them.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
}

void TWholeProgramTest::TearDown()
{
    // The manager is ended and the connection closed while the X server still runs; the server and
    // the bus go later, with the fixture's members. A null dpy means that SetUp never got as far
    // as connecting.
    windowManager_.reset();
    if (dpy)
        XCloseDisplay(dpy);
    dpy = nullptr;
}

::testing::AssertionResult TWholeProgramTest::StartWindowManager()
{
    static const char* const kOpenbox = "/usr/bin/openbox";
    if (!QFile::exists(kOpenbox))
        return ::testing::AssertionFailure() << "openbox is not installed";
    // Only DISPLAY is replaced in the inherited environment. The child is a member, so the manager
    // runs until TearDown, even when the wait below fails.
    windowManager_ = std::make_unique<Child>(std::vector<std::string> { kOpenbox, "--sm-disable" },
        std::vector<std::string> { "DISPLAY=" + DisplayName() }, "/dev/null");
    // It has taken the screen once it owns the window manager's selection.
    const Atom selection = XInternAtom(dpy, ("WM_S" + std::to_string(DefaultScreen(dpy))).c_str(), False);
    if (!uitest::PumpUntil([&] { return XGetSelectionOwner(dpy, selection) != 0; }, 10000))
        return ::testing::AssertionFailure() << "openbox did not take the screen";
    return ::testing::AssertionSuccess();
}

} // namespace programrun
