/*
 * Turns window messages into XTest events on the local X server. Replay first sorts the message
 * into an action, then a key goes from virtual-key code to keysym to the keycode of the local
 * keyboard, while a move is clamped to the root window's size. Impl holds the display connection
 * and two bitsets of what is down. Replay updates the bitsets with each key or button event, and
 * ReleaseAll reads them to lift what is left. Create must succeed first, since the other methods
 * use its open display unchecked.
 */
#include "platform/InputReplay.h"

#include "platform/X11Errors.h"

#include <X11/XF86keysym.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <bitset>

namespace platform {

InputAction InputActionForMessage(uint32_t message)
{
    switch (message) {
    case kWmKeyDown:
        return { InputActionKind::KeyDown, 0 };
    case kWmKeyUp:
        return { InputActionKind::KeyUp, 0 };
    case kWmMouseMove:
        return { InputActionKind::Move, 0 };
    case kWmLButtonDown:
        return { InputActionKind::ButtonDown, 1 };
    case kWmLButtonUp:
        return { InputActionKind::ButtonUp, 1 };
    case kWmLButtonDblClk:
        return { InputActionKind::DoubleClick, 1 };
    case kWmRButtonDown:
        return { InputActionKind::ButtonDown, 3 };
    case kWmRButtonUp:
        return { InputActionKind::ButtonUp, 3 };
    // The defaults of InputAction apply: kind Ignored, button 0. Replay then returns false without
    // sending anything.
    default:
        return {};
    }
}

uint32_t KeysymForVirtualKey(uint8_t vk)
{
    if (vk >= '0' && vk <= '9')
        return XK_0 + (vk - '0');
    // Keysyms of letters and digits run in the same order as the codes, so an offset is enough:
    // 'C' is 2 past 'A' and gives XK_c.
    if (vk >= 'A' && vk <= 'Z')
        return XK_a + (vk - 'A');
    if (vk >= 0x60 && vk <= 0x69)
        return XK_KP_0 + (vk - 0x60);
    // The function keysyms are consecutive too: 0x7B is 11 past 0x70 and gives XK_F12.
    if (vk >= 0x70 && vk <= 0x87) // F1 .. F24
        return XK_F1 + (vk - 0x70);
    switch (vk) {
    case 0x08: return XK_BackSpace;
    case 0x09: return XK_Tab;
    case 0x0C: return XK_Clear;
    case 0x0D: return XK_Return;
    // The codes without a side take the left key, as 0xA0, 0xA2 and 0xA4 do below. A press sent as
    // 0x10 and a release sent as 0xA0 therefore reach the same key.
    case 0x10: return XK_Shift_L;
    case 0x11: return XK_Control_L;
    case 0x12: return XK_Alt_L;
    case 0x13: return XK_Pause;
    case 0x14: return XK_Caps_Lock;
    case 0x1B: return XK_Escape;
    case 0x20: return XK_space;
    case 0x21: return XK_Prior;
    case 0x22: return XK_Next;
    case 0x23: return XK_End;
    case 0x24: return XK_Home;
    case 0x25: return XK_Left;
    case 0x26: return XK_Up;
    case 0x27: return XK_Right;
    case 0x28: return XK_Down;
    case 0x29: return XK_Select;
    case 0x2A: return XK_Print;
    case 0x2B: return XK_Execute;
    case 0x2C: return XK_Print; // snapshot
    case 0x2D: return XK_Insert;
    case 0x2E: return XK_Delete;
    case 0x2F: return XK_Help;
    case 0x5B: return XK_Super_L;
    case 0x5C: return XK_Super_R;
    case 0x5D: return XK_Menu;
    case 0x6A: return XK_KP_Multiply;
    case 0x6B: return XK_KP_Add;
    case 0x6C: return XK_KP_Separator;
    case 0x6D: return XK_KP_Subtract;
    case 0x6E: return XK_KP_Decimal;
    case 0x6F: return XK_KP_Divide;
    case 0x90: return XK_Num_Lock;
    case 0x91: return XK_Scroll_Lock;
    case 0xA0: return XK_Shift_L;
    case 0xA1: return XK_Shift_R;
    case 0xA2: return XK_Control_L;
    case 0xA3: return XK_Control_R;
    case 0xA4: return XK_Alt_L;
    case 0xA5: return XK_Alt_R;
    case 0xA6: return XF86XK_Back;
    case 0xA7: return XF86XK_Forward;
    case 0xA8: return XF86XK_Refresh;
    case 0xA9: return XF86XK_Stop;
    case 0xAA: return XF86XK_Search;
    case 0xAB: return XF86XK_Favorites;
    case 0xAC: return XF86XK_HomePage;
    case 0xAD: return XF86XK_AudioMute;
    case 0xAE: return XF86XK_AudioLowerVolume;
    case 0xAF: return XF86XK_AudioRaiseVolume;
    case 0xB0: return XF86XK_AudioNext;
    case 0xB1: return XF86XK_AudioPrev;
    case 0xB2: return XF86XK_AudioStop;
    case 0xB3: return XF86XK_AudioPlay;
    case 0xBA: return XK_semicolon;
    case 0xBB: return XK_equal;
    case 0xBC: return XK_comma;
    case 0xBD: return XK_minus;
    case 0xBE: return XK_period;
    case 0xBF: return XK_slash;
    case 0xC0: return XK_grave;
    case 0xDB: return XK_bracketleft;
    case 0xDC: return XK_backslash;
    case 0xDD: return XK_bracketright;
    case 0xDE: return XK_apostrophe;
    case 0xE2: return XK_less; // the extra key of 102-key keyboards
    default: return 0;
    }
}

struct InputReplay::Impl {
    Display* dpy = nullptr;
    Window root = 0;
    int screen = 0;
    // Indexed by X keycode, not virtual key, so two codes that share a key share a bit. A KeyCode
    // is 8 bits wide, so 256 bits hold every value.
    std::bitset<256> keysDown;
    // Indexed by X button number; the actions use only 1 and 3.
    std::bitset<8> buttonsDown;

    ~Impl()
    {
        if (dpy)
            x11::CloseDisplay(dpy);
    }

    // Returns 0 both when the code has no keysym and when the local keyboard has no key for it;
    // Replay reports either as false.
    KeyCode KeycodeFor(uint8_t vk) const
    {
        KeySym sym = KeysymForVirtualKey(vk);
        if (!sym)
            return 0;
        KeyCode code = XKeysymToKeycode(dpy, sym);
        if (code)
            return code;
        // Keyboards without right-hand modifiers: the left one does the same job.
        switch (sym) {
        case XK_Shift_R: return XKeysymToKeycode(dpy, XK_Shift_L);
        case XK_Control_R: return XKeysymToKeycode(dpy, XK_Control_L);
        case XK_Alt_R: return XKeysymToKeycode(dpy, XK_Alt_L);
        case XK_Super_R: return XKeysymToKeycode(dpy, XK_Super_L);
        default: return 0;
        }
    }

    void Size(int& w, int& h) const
    {
        // Asks the server each time, because DisplayWidth and DisplayHeight give what Xlib
        // recorded for the connection and can lag behind a change of resolution. They serve only
        // when the request fails.
        Window r;
        int x, y;
        unsigned uw = 0, uh = 0, border, depth;
        if (XGetGeometry(dpy, root, &r, &x, &y, &uw, &uh, &border, &depth)) {
            w = int(uw);
            h = int(uh);
        } else {
            w = DisplayWidth(dpy, screen);
            h = DisplayHeight(dpy, screen);
        }
    }

    void Button(unsigned button, bool down)
    {
        // The last argument of the XTest calls is a delay in milliseconds; CurrentTime is 0, so
        // the event happens at once.
        XTestFakeButtonEvent(dpy, button, down ? True : False, CurrentTime);
        buttonsDown.set(button, down);
    }
};

InputReplay::InputReplay(std::unique_ptr<Impl> impl)
    : impl_(std::move(impl))
{
}

// Runs while impl_ still exists, so the releases go out before Impl's destructor closes the
// display.
InputReplay::~InputReplay() { ReleaseAll(); }

// An InputReplay is built only once display, screen and root are set. On an earlier return the
// local impl goes away and closes the display if it was opened.
std::unique_ptr<InputReplay> InputReplay::Create(const std::string& display, std::string* error)
{
    auto fail = [&](const std::string& why) -> std::unique_ptr<InputReplay> {
        if (error)
            *error = why;
        return nullptr;
    };
    auto impl = std::make_unique<Impl>();
    impl->dpy = x11::OpenDisplay(display.c_str());
    // With a null argument XDisplayName gives the default display's name, so the message names a
    // display even when the caller passed none.
    if (!impl->dpy)
        return fail("input replay unavailable: cannot open X display \"" + std::string(XDisplayName(display.empty() ? nullptr : display.c_str())) + "\"");
    int eventBase, errorBase, major, minor;
    if (!XTestQueryExtension(impl->dpy, &eventBase, &errorBase, &major, &minor))
        return fail("input replay unavailable: the X server has no XTEST extension");
    impl->screen = DefaultScreen(impl->dpy);
    impl->root = RootWindow(impl->dpy, impl->screen);
    return std::unique_ptr<InputReplay>(new InputReplay(std::move(impl)));
}

bool InputReplay::Replay(const InputMessage& message)
{
    Impl& d = *impl_;
    InputAction action = InputActionForMessage(message.message);
    switch (action.kind) {
    case InputActionKind::Ignored:
        return false;
    case InputActionKind::KeyDown:
    case InputActionKind::KeyUp: {
        KeyCode code = d.KeycodeFor(uint8_t(message.wParam));
        if (!code)
            return false;
        bool down = action.kind == InputActionKind::KeyDown;
        XTestFakeKeyEvent(d.dpy, code, down ? True : False, CurrentTime);
        // A repeated KeyDown leaves the bit set, so one release is enough however often the key
        // repeated.
        d.keysDown.set(code, down);
        break;
    }
    case InputActionKind::Move: {
        int w, h;
        d.Size(w, h);
        // The cast to int16_t keeps the sign: a low half of 0xFFF6 is -10 and clamps to 0. Read as
        // unsigned it would be 65526 and land on the right edge.
        int x = int16_t(message.lParam & 0xFFFF);
        int y = int16_t(message.lParam >> 16);
        // The last column of a 1920 pixel screen is 1919. The inner max keeps the upper bound from
        // falling below 0, as std::clamp needs its bounds in order.
        x = std::clamp(x, 0, std::max(w - 1, 0));
        y = std::clamp(y, 0, std::max(h - 1, 0));
        XTestFakeMotionEvent(d.dpy, d.screen, x, y, CurrentTime);
        break;
    }
    case InputActionKind::ButtonDown:
        d.Button(action.button, true);
        break;
    case InputActionKind::ButtonUp:
        d.Button(action.button, false);
        break;
    case InputActionKind::DoubleClick:
        // Each press is followed by its release, so the button's bit ends clear.
        for (int i = 0; i < 2; ++i) {
            d.Button(action.button, true);
            d.Button(action.button, false);
        }
        break;
    }
    // Xlib buffers requests, so without this the event could stay unsent until some later call.
    // False keeps events already queued on the connection.
    XSync(d.dpy, False);
    return true;
}

void InputReplay::ReleaseAll()
{
    // With nothing held it returns without a round trip to the server, so a second call, such as
    // the destructor's after an explicit one, costs nothing. The bitsets are cleared only after
    // both loops have read them.
    Impl& d = *impl_;
    if (d.keysDown.none() && d.buttonsDown.none())
        return;
    for (unsigned code = 0; code < d.keysDown.size(); ++code)
        if (d.keysDown.test(code))
            XTestFakeKeyEvent(d.dpy, code, False, CurrentTime);
    for (unsigned button = 0; button < d.buttonsDown.size(); ++button)
        if (d.buttonsDown.test(button))
            XTestFakeButtonEvent(d.dpy, button, False, CurrentTime);
    d.keysDown.reset();
    d.buttonsDown.reset();
    XSync(d.dpy, False);
}

int InputReplay::ScreenWidth() const
{
    int w, h;
    impl_->Size(w, h);
    return w;
}

int InputReplay::ScreenHeight() const
{
    int w, h;
    impl_->Size(w, h);
    return h;
}

} // namespace platform
