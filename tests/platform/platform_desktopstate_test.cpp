// The desktop facts behind the automatic away and busy states: the X11 backend against a
// private X server (playing the window manager's part by writing its EWMH properties), the
// answers without a display, and the test double.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "platform/DesktopState.h"
#include "tests/support/XvfbServer.h"

using platform::TDesktopState;
using platform::TFact;
using platform::TForeground;
using testsupport::XvfbServer;

TEST(DesktopStateNoDisplay, EveryFactIsUnknown)
{
    // The display is named outright, so DISPLAY plays no part. The case counts on no X server
    // running as number 4986, which makes the connection fail.
    TDesktopState s = platform::x11::ReadX11DesktopState(":4986");
    EXPECT_EQ(s.ScreenSaverRunning, TFact::Unknown);
    EXPECT_EQ(s.Foreground, TForeground::Unknown);
    EXPECT_FALSE(s.PointerKnown);
    EXPECT_EQ(s.ScreenWidth, 0);
}

TEST(DesktopStateDouble, ReplacesTheBackendWhileItLives)
{
    {
        platform::TestDesktop desktop;
        desktop.SetForegroundWindow(true);
        desktop.MovePointer(7, 9);
        desktop.SetScreenSaver(true);
        TDesktopState s = platform::ReadDesktopState();
        EXPECT_EQ(s.Foreground, TForeground::Window);
        EXPECT_TRUE(s.ForegroundFullScreen);
        EXPECT_EQ(s.ScreenSaverRunning, TFact::Yes);
        EXPECT_EQ(s.PointerX, 7);
        EXPECT_EQ(s.PointerY, 9);
        desktop.SetForeground(TForeground::Desktop);
        // The double was told full screen at first. Changing the kind to Desktop has to drop that
        // flag too, since only a window can be full screen.
        EXPECT_FALSE(platform::ReadDesktopState().ForegroundFullScreen);
        // The two reads are the one kept in s and the one inside the expectation just before.
        // Setting facts on the double does not count.
        EXPECT_EQ(desktop.Reads(), 2);
    }
    // Gone: the real backend answers again (here without a display, or with the real one).
    unsetenv("DISPLAY");
    EXPECT_EQ(platform::ReadDesktopState().Foreground, TForeground::Unknown);
}

// Each test gets its own server and a connection, dpy_, through which it plays the window manager.
// The reader under test receives only the display's name, not dpy_, so every change must have
// reached the server before Read() is called. That is why the helpers end with XSync.
class DesktopStateX11Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip or a failed assertion here keeps the test body from running, but TearDown still
        // runs.
        if (!XvfbServer::Available()) GTEST_SKIP() << "Xvfb is not installed";
        std::string error;
        server_ = XvfbServer::Start("640x480x24", {}, &error);
        ASSERT_TRUE(server_) << error;
        dpy_ = XOpenDisplay(server_->Display().c_str());
        ASSERT_TRUE(dpy_);
        root_ = DefaultRootWindow(dpy_);
    }
    void TearDown() override
    {
        // dpy_ is still null when SetUp stopped early. The connection is closed here, before
        // server_ is destroyed along with the fixture.
        if (dpy_) XCloseDisplay(dpy_);
    }

    Atom A(const char* name) { return XInternAtom(dpy_, name, False); }
    void SetAtoms(Window w, const char* property, std::vector<Atom> atoms)
    {
        // For format 32 Xlib expects an array of long, even where long has 64 bits, so the values
        // must not be packed into 32-bit integers.
        std::vector<long> values(atoms.begin(), atoms.end());
        XChangeProperty(dpy_, w, A(property), XA_ATOM, 32, PropModeReplace,
            reinterpret_cast<unsigned char*>(values.data()), static_cast<int>(values.size()));
        XSync(dpy_, False);
    }
    // What an EWMH window manager announces, with w as the active window.
    void Activate(Window w)
    {
        SetAtoms(root_, "_NET_SUPPORTED", { A("_NET_ACTIVE_WINDOW"), A("_NET_WM_STATE"), A("_NET_WM_STATE_FULLSCREEN") });
        long value = static_cast<long>(w);
        XChangeProperty(dpy_, root_, A("_NET_ACTIVE_WINDOW"), XA_WINDOW, 32, PropModeReplace,
            reinterpret_cast<unsigned char*>(&value), 1);
        XSync(dpy_, False);
    }
    Window MakeWindow(int x, int y, int w, int h)
    {
        XSetWindowAttributes attrs{};
        // Override-redirect keeps a window manager from moving or framing the window, so it is
        // mapped with exactly the geometry asked for. With the border width of 0, a 640x480 window
        // at 0,0 covers the screen exactly.
        attrs.override_redirect = True;
        Window win = XCreateWindow(dpy_, root_, x, y, w, h, 0, CopyFromParent, InputOutput, CopyFromParent,
            CWOverrideRedirect, &attrs);
        XMapWindow(dpy_, win);
        XSync(dpy_, False);
        return win;
    }
    TDesktopState Read() { return platform::x11::ReadX11DesktopState(server_->Display().c_str()); }

    std::unique_ptr<XvfbServer> server_;
    Display* dpy_ = nullptr;
    Window root_ = None;
};

// A program reads its display only once it installed the X11 reader (the media library
// does); before, and after the reader is taken away, every fact is unknown.
TEST_F(DesktopStateX11Test, TheDisplayIsReadOnlyThroughTheInstalledReader)
{
    // DISPLAY names a working server before the first read, so a width of 0 there can only come
    // from the absence of a reader.
    setenv("DISPLAY", server_->Display().c_str(), 1);
    EXPECT_EQ(platform::ReadDesktopState().ScreenWidth, 0) << "no reader installed yet";
    platform::UseX11Desktop();
    TDesktopState s = platform::ReadDesktopState();
    EXPECT_EQ(s.ScreenWidth, 640);
    EXPECT_TRUE(s.PointerKnown);
    {
        platform::TestDesktop desktop;   // a test double still wins over the reader
        // The double's width of 1024 differs from the server's 640, which shows who answered.
        EXPECT_EQ(platform::ReadDesktopState().ScreenWidth, 1024);
    }
    // The reader is global to the process. Taking it away while DISPLAY is still set proves that
    // the reader alone made the difference, and leaves later tests without one.
    platform::SetDesktopReader(nullptr);
    EXPECT_EQ(platform::ReadDesktopState().ScreenWidth, 0);
    unsetenv("DISPLAY");
}

TEST_F(DesktopStateX11Test, WithoutAWindowManagerTheForegroundIsUnknownButThePointerIsRead)
{
    // With no source window and root_ as destination, 123,45 are absolute screen coordinates.
    XWarpPointer(dpy_, None, root_, 0, 0, 0, 0, 123, 45);
    XSync(dpy_, False);
    TDesktopState s = Read();
    EXPECT_EQ(s.ScreenWidth, 640);
    EXPECT_EQ(s.ScreenHeight, 480);
    EXPECT_EQ(s.Foreground, TForeground::Unknown);
    ASSERT_TRUE(s.PointerKnown);
    EXPECT_EQ(s.PointerX, 123);
    EXPECT_EQ(s.PointerY, 45);
}

TEST_F(DesktopStateX11Test, ScreenSaverStateFollowsTheServer)
{
    TDesktopState before = Read();
    if (before.ScreenSaverRunning == TFact::Unknown) GTEST_SKIP() << "no MIT-SCREEN-SAVER extension";
    EXPECT_EQ(before.ScreenSaverRunning, TFact::No);
    XForceScreenSaver(dpy_, ScreenSaverActive);
    XSync(dpy_, False);
    EXPECT_EQ(Read().ScreenSaverRunning, TFact::Yes);
    XForceScreenSaver(dpy_, ScreenSaverReset);
    XSync(dpy_, False);
    EXPECT_EQ(Read().ScreenSaverRunning, TFact::No);
}

TEST_F(DesktopStateX11Test, ActiveWindowKinds)
{
    // The two signs of full screen are kept apart: covering has the size but no state, flagged has
    // the state but measures only 100x100. The desktop window covers the screen as well, yet must
    // not count as full screen.
    Window small = MakeWindow(10, 10, 200, 100);
    Window covering = MakeWindow(0, 0, 640, 480);
    Window flagged = MakeWindow(50, 50, 100, 100);
    SetAtoms(flagged, "_NET_WM_STATE", { A("_NET_WM_STATE_FULLSCREEN") });
    Window desktop = MakeWindow(0, 0, 640, 480);
    SetAtoms(desktop, "_NET_WM_WINDOW_TYPE", { A("_NET_WM_WINDOW_TYPE_DESKTOP") });

    struct Case {
        const char* name;
        Window active;
        TForeground kind;
        bool fullScreen;
    } cases[] = {
        { "ordinary window", small, TForeground::Window, false },
        { "window covering the screen", covering, TForeground::Window, true },
        { "window in full-screen state", flagged, TForeground::Window, true },
        { "desktop window", desktop, TForeground::Desktop, false },
        { "root", root_, TForeground::Desktop, false },
        { "no active window", None, TForeground::NoWindow, false },
        { "window that no longer exists", 0x3fffff0, TForeground::NoWindow, false },
    };
    // All the windows stay mapped throughout; only the property changes. For None it is written
    // with the value 0 rather than removed, so the answer is NoWindow and not the Unknown of a
    // server without a window manager.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Activate(c.active);
        TDesktopState s = Read();
        EXPECT_EQ(s.Foreground, c.kind);
        EXPECT_EQ(s.ForegroundFullScreen, c.fullScreen);
    }
}
