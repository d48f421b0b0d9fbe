// Replay of a peer's input: the message and virtual-key tables, and the events arriving on
// a private Xvfb.
// gtest before Xlib: Xlib's macros (None, Bool) break gtest's headers.
#include <gtest/gtest.h>

#include "platform/InputReplay.h"
#include "tests/support/XvfbServer.h"

#include <X11/XF86keysym.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdlib>
#include <thread>

using namespace platform;
using testsupport::XvfbServer;

namespace {

// Pins which message numbers give an action and which give the default, empty one. 0x10100 guards
// the width of the comparison: cut to 16 bits it would read 0x100 and pass for a key press.
TEST(InputReplayTables, OnlyTheEightMessagesDoAnything)
{
    struct Case {
        uint32_t message;
        InputAction action;
    };
    const Case cases[] = {
        { 0x100, { InputActionKind::KeyDown, 0 } },
        { 0x101, { InputActionKind::KeyUp, 0 } },
        { 0x200, { InputActionKind::Move, 0 } },
        { 0x201, { InputActionKind::ButtonDown, 1 } },
        { 0x202, { InputActionKind::ButtonUp, 1 } },
        { 0x203, { InputActionKind::DoubleClick, 1 } },
        { 0x204, { InputActionKind::ButtonDown, 3 } },
        { 0x205, { InputActionKind::ButtonUp, 3 } },
        // Not replayed: characters, system keys, middle button, wheel, anything else.
        { 0x102, {} },
        { 0x104, {} },
        { 0x105, {} },
        { 0x206, {} },
        { 0x207, {} },
        { 0x208, {} },
        { 0x20A, {} },
        { 0x0, {} },
        { 0x10100, {} },
        { 0xFFFFFFFF, {} },
    };
    for (const auto& c : cases)
        EXPECT_EQ(InputActionForMessage(c.message), c.action) << std::hex << c.message;
}

TEST(InputReplayTables, VirtualKeysMapToKeysyms)
{
    struct Case {
        uint8_t vk;
        uint32_t keysym;
    };
    // Letters give the lower-case keysym, since a capital comes from a shift key replayed on its
    // own. The side-neutral codes 0x10 to 0x12 give the left key. The zero cases sit at the edges
    // of ranges: 0x3A follows '9', 0x40 precedes 'A', and 0x88 follows F24 (0x70 + 23 = 0x87).
    const Case cases[] = {
        { 'A', XK_a }, { 'Z', XK_z }, { 'Q', XK_q }, { '0', XK_0 }, { '9', XK_9 },
        { 0x08, XK_BackSpace }, { 0x09, XK_Tab }, { 0x0D, XK_Return }, { 0x1B, XK_Escape }, { 0x20, XK_space },
        { 0x10, XK_Shift_L }, { 0x11, XK_Control_L }, { 0x12, XK_Alt_L }, { 0x14, XK_Caps_Lock },
        { 0xA0, XK_Shift_L }, { 0xA1, XK_Shift_R }, { 0xA2, XK_Control_L }, { 0xA3, XK_Control_R },
        { 0xA4, XK_Alt_L }, { 0xA5, XK_Alt_R }, { 0x5B, XK_Super_L }, { 0x5C, XK_Super_R }, { 0x5D, XK_Menu },
        { 0x21, XK_Prior }, { 0x22, XK_Next }, { 0x23, XK_End }, { 0x24, XK_Home },
        { 0x25, XK_Left }, { 0x26, XK_Up }, { 0x27, XK_Right }, { 0x28, XK_Down },
        { 0x2C, XK_Print }, { 0x2D, XK_Insert }, { 0x2E, XK_Delete }, { 0x13, XK_Pause },
        { 0x60, XK_KP_0 }, { 0x69, XK_KP_9 }, { 0x6A, XK_KP_Multiply }, { 0x6B, XK_KP_Add },
        { 0x6D, XK_KP_Subtract }, { 0x6E, XK_KP_Decimal }, { 0x6F, XK_KP_Divide },
        { 0x70, XK_F1 }, { 0x7B, XK_F12 }, { 0x87, XK_F24 }, { 0x90, XK_Num_Lock }, { 0x91, XK_Scroll_Lock },
        { 0xBA, XK_semicolon }, { 0xBB, XK_equal }, { 0xBC, XK_comma }, { 0xBD, XK_minus }, { 0xBE, XK_period },
        { 0xBF, XK_slash }, { 0xC0, XK_grave }, { 0xDB, XK_bracketleft }, { 0xDC, XK_backslash },
        { 0xDD, XK_bracketright }, { 0xDE, XK_apostrophe }, { 0xE2, XK_less },
        { 0xAD, XF86XK_AudioMute }, { 0xAF, XF86XK_AudioRaiseVolume },
        // No key: mouse buttons, IME codes, unassigned and reserved codes.
        { 0x00, 0 }, { 0x01, 0 }, { 0x02, 0 }, { 0x04, 0 }, { 0x07, 0 }, { 0x15, 0 }, { 0x19, 0 },
        { 0x3A, 0 }, { 0x40, 0 }, { 0x5E, 0 }, { 0x88, 0 }, { 0xE5, 0 }, { 0xFF, 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(KeysymForVirtualKey(c.vk), c.keysym) << std::hex << int(c.vk);
}

TEST(InputReplayTables, MouseParametersAreSignedWords)
{
    // x goes in the low word and y in the high one, each as 16-bit two's complement: 123 is 0x7B
    // and 45 is 0x2D, while -3 becomes 0xFFFD below 5000, which is 0x1388.
    EXPECT_EQ(MakeMouseLParam(123, 45), 0x002D007Bu);
    EXPECT_EQ(MakeMouseLParam(-3, 5000), 0x1388FFFDu);
}

TEST(InputReplayUnavailable, NoDisplayGivesAReasonNotACrash)
{
    std::string error;
    EXPECT_EQ(InputReplay::Create(":4987", &error), nullptr);
    EXPECT_NE(error.find("unavailable"), std::string::npos) << error;
}

class InputReplayTest : public ::testing::Test {
protected:
    // The test watches through dpy_, while the replay is created from the display name and not
    // from that connection. A failed ASSERT or a skip leaves the later members null; gtest then
    // passes over the test body but still runs TearDown, so TearDown must cope with nulls.
    void SetUp() override
    {
        if (!XvfbServer::Available())
            GTEST_SKIP() << "Xvfb is not installed";
        std::string error;
        server_ = XvfbServer::Start("640x480x24", {}, &error);
        ASSERT_TRUE(server_) << error;
        dpy_ = XOpenDisplay(server_->Display().c_str());
        ASSERT_TRUE(dpy_);
        replay_ = InputReplay::Create(server_->Display(), &error);
        ASSERT_TRUE(replay_) << error;
    }

    void TearDown() override
    {
        // The replay goes first because ending it releases held keys and buttons, which needs a
        // running server. server_ is left to the fixture's destructor, which runs after TearDown.
        replay_.reset();
        if (dpy_)
            XCloseDisplay(dpy_);
    }

    // A focused window at (100, 100), 200 x 150, that hears keys and buttons.
    Window MakeWindow()
    {
        XSetWindowAttributes attrs {};
        // Keeps a window manager, if there were one, from moving or framing the window; the click
        // test counts on the corner being exactly at (100, 100). StructureNotifyMask below is what
        // makes MapNotify arrive.
        attrs.override_redirect = True;
        attrs.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask;
        Window win = XCreateWindow(dpy_, DefaultRootWindow(dpy_), 100, 100, 200, 150, 0, CopyFromParent, InputOutput,
            CopyFromParent, CWOverrideRedirect | CWEventMask, &attrs);
        XMapWindow(dpy_, win);
        XEvent ev;
        // X refuses the focus to a window that is not yet viewable, so the map must be confirmed
        // before XSetInputFocus.
        Wait(win, MapNotify, &ev);
        XSetInputFocus(dpy_, win, RevertToParent, CurrentTime);
        // Requests on two connections have no order between them. The round trip makes sure the
        // focus is set before the replay sends its first key.
        XSync(dpy_, False);
        return win;
    }

    // Next event of the given types for the window, waiting at most 2 s.
    bool Next(Window win, std::initializer_list<int> types, XEvent* out)
    {
        // 400 rounds of 5 ms make the 2 s. Events of other windows or types are taken off the
        // queue and lost, so a test must ask for events in the order they come, naming each type
        // it still wants to see.
        for (int i = 0; i < 400; ++i) {
            while (XPending(dpy_)) {
                XNextEvent(dpy_, out);
                if (out->xany.window != win)
                    continue;
                for (int t : types)
                    if (out->type == t)
                        return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    bool Wait(Window win, int type, XEvent* out) { return Next(win, { type }, out); }

    // Gives the pointer in root coordinates and the mask of held modifiers and buttons as the
    // server knows them now. Callers ask straight after a replay, so they depend on the input
    // having reached the server by the time Replay returns.
    void Pointer(int& x, int& y, unsigned& mask)
    {
        Window r, c;
        int wx, wy;
        XQueryPointer(dpy_, DefaultRootWindow(dpy_), &r, &c, &x, &y, &wx, &wy, &mask);
    }

    bool Send(uint32_t message, uint32_t wParam = 0, uint32_t lParam = 0)
    {
        return replay_->Replay(InputMessage { message, wParam, lParam, 0 });
    }
    // The virtual key travels in wParam; lParam, which would carry repeat count and scan code,
    // stays 0.
    bool Key(uint8_t vk, bool down) { return Send(down ? kWmKeyDown : kWmKeyUp, vk); }
    void Tap(uint8_t vk)
    {
        EXPECT_TRUE(Key(vk, true)) << int(vk);
        EXPECT_TRUE(Key(vk, false)) << int(vk);
    }

    std::unique_ptr<XvfbServer> server_;
    Display* dpy_ = nullptr;
    std::unique_ptr<InputReplay> replay_;
};

TEST_F(InputReplayTest, MovesArePlacedAndClampedToTheScreen)
{
    EXPECT_EQ(replay_->ScreenWidth(), 640);
    EXPECT_EQ(replay_->ScreenHeight(), 480);
    struct Case {
        int x, y, wantX, wantY;
    };
    // Each axis is clamped alone, so (5000, -3) lands on (639, 0). Read as an unsigned word, -3
    // would be 65533 and end at the bottom row, 479, instead. The last two rows are the extremes a
    // signed word can hold.
    const Case cases[] = {
        { 123, 45, 123, 45 },
        { 0, 0, 0, 0 },
        { 639, 479, 639, 479 },
        { 5000, -3, 639, 0 },
        { -100, 700, 0, 479 },
        { 32767, 32767, 639, 479 },
        { -32768, -32768, 0, 0 },
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(Send(kWmMouseMove, 0, MakeMouseLParam(c.x, c.y)));
        int x, y;
        unsigned mask;
        Pointer(x, y, mask);
        EXPECT_EQ(x, c.wantX) << c.x << "," << c.y;
        EXPECT_EQ(y, c.wantY) << c.x << "," << c.y;
    }
}

TEST_F(InputReplayTest, ClicksLandWhereThePointerWasMoved)
{
    Window win = MakeWindow();
    // (150, 160) is inside the window, while the (10, 10) sent with the left button is outside it.
    // Had the button message moved the pointer, the window would not get the press.
    ASSERT_TRUE(Send(kWmMouseMove, 0, MakeMouseLParam(150, 160)));
    // The button messages' own coordinates do not move the pointer.
    ASSERT_TRUE(Send(kWmLButtonDown, 1, MakeMouseLParam(10, 10)));
    ASSERT_TRUE(Send(kWmLButtonUp, 0, MakeMouseLParam(10, 10)));
    ASSERT_TRUE(Send(kWmRButtonDown, 2, MakeMouseLParam(150, 160)));
    ASSERT_TRUE(Send(kWmRButtonUp, 0, MakeMouseLParam(150, 160)));
    ASSERT_TRUE(Send(kWmLButtonDblClk, 1, MakeMouseLParam(150, 160)));
    struct Want {
        int type;
        unsigned button;
    };
    // Five messages make eight events: one each for the four downs and ups, and two full press and
    // release pairs for the single double-click message, which therefore leaves no button held.
    const Want want[] = { { ButtonPress, 1 }, { ButtonRelease, 1 }, { ButtonPress, 3 }, { ButtonRelease, 3 },
        { ButtonPress, 1 }, { ButtonRelease, 1 }, { ButtonPress, 1 }, { ButtonRelease, 1 } };
    for (const auto& w : want) {
        XEvent ev;
        ASSERT_TRUE(Next(win, { ButtonPress, ButtonRelease }, &ev));
        EXPECT_EQ(ev.type, w.type);
        EXPECT_EQ(ev.xbutton.button, w.button);
        // Event coordinates count from the window's corner: 150 - 100 = 50 and 160 - 100 = 60.
        EXPECT_EQ(ev.xbutton.x, 50);
        EXPECT_EQ(ev.xbutton.y, 60);
    }
}

TEST_F(InputReplayTest, TypedKeysArriveAsText)
{
    Window win = MakeWindow();
    // "Hi1 .", shift held for the capital, as a keyboard sends it.
    ASSERT_TRUE(Key(0x10, true));
    Tap('H');
    ASSERT_TRUE(Key(0x10, false));
    Tap('I');
    Tap('1');
    Tap(0x20);
    Tap(0xBE);
    std::string text;
    // Six presses arrive for five characters. Shift yields no text, so its turn is given back by
    // --i; the 2 s limit in Wait still ends the loop if keys are missing.
    for (int i = 0; i < 5; ++i) {
        XEvent ev;
        ASSERT_TRUE(Wait(win, KeyPress, &ev)) << "after " << text;
        char buf[8];
        KeySym sym;
        int n = XLookupString(&ev.xkey, buf, sizeof buf, &sym, nullptr);
        if (n == 0) { // the shift key itself
            --i;
            continue;
        }
        // XLookupString does not end the buffer with a zero, so the returned length has to be
        // used.
        text.append(buf, size_t(n));
    }
    EXPECT_EQ(text, "Hi1 .");
}

TEST_F(InputReplayTest, OtherMessagesAndUnknownKeysAreDropped)
{
    Window win = MakeWindow();
    // Replay reports a dropped message by returning false. The wheel case carries a real turn,
    // 0x78 = 120 in the high word, so it is not refused merely for an empty distance.
    EXPECT_FALSE(Send(0x102, 'A')); // WM_CHAR
    EXPECT_FALSE(Send(0x104, 'A')); // WM_SYSKEYDOWN
    EXPECT_FALSE(Send(0x207, 0, MakeMouseLParam(150, 160))); // middle button
    EXPECT_FALSE(Send(0x20A, 0x00780000, MakeMouseLParam(150, 160))); // wheel
    EXPECT_FALSE(Key(0x07, true));
    EXPECT_FALSE(Key(0x01, true)); // VK_LBUTTON is no key
    // The first key event the window gets is the one replayed after them.
    Tap('B');
    XEvent ev;
    // Events keep their order, so a key wrongly let through would be found here ahead of B. That
    // spares a fixed wait to show that nothing came.
    ASSERT_TRUE(Next(win, { KeyPress, ButtonPress }, &ev));
    ASSERT_EQ(ev.type, KeyPress);
    EXPECT_EQ(XLookupKeysym(&ev.xkey, 0), KeySym(XK_b));
}

TEST_F(InputReplayTest, NothingStaysHeldWhenControlEnds)
{
    ASSERT_TRUE(Send(kWmMouseMove, 0, MakeMouseLParam(20, 20)));
    ASSERT_TRUE(Key(0x10, true));
    ASSERT_TRUE(Key(0xA2, true));
    ASSERT_TRUE(Send(kWmLButtonDown));
    ASSERT_TRUE(Send(kWmRButtonDown));
    int x, y;
    unsigned mask;
    Pointer(x, y, mask);
    // Shows that all four are really held, without which the zero after ReleaseAll would prove
    // nothing. The mask leaves out lock keys and other bits the test does not set.
    EXPECT_EQ(mask & (ShiftMask | ControlMask | Button1Mask | Button3Mask), unsigned(ShiftMask | ControlMask | Button1Mask | Button3Mask));
    replay_->ReleaseAll();
    Pointer(x, y, mask);
    EXPECT_EQ(mask & (ShiftMask | ControlMask | Button1Mask | Button3Mask), 0u);

    // Ending the replay object does the same.
    ASSERT_TRUE(Key(0x11, true));
    ASSERT_TRUE(Send(kWmLButtonDown));
    // Destroying the object must send the releases itself, as ReleaseAll is not called this time.
    // TearDown's own reset then finds a null pointer and does nothing.
    replay_.reset();
    XSync(dpy_, False);
    Pointer(x, y, mask);
    EXPECT_EQ(mask & (ControlMask | Button1Mask), 0u);
}

} // namespace
