// What the desktop looks like right now, for the automatic away and busy states: whether a
// screen saver runs, what kind of window is in front and whether it covers the whole
// screen, and where the pointer is. The X11 backend answers where there is a display and a
// program installed it (UseX11Desktop); otherwise every fact is unknown. Tests install a
// TestDesktop instead.
//
// Threads: ReadDesktopState from one thread at a time (the client calls it on the main
// thread); TestDesktop's setters from any thread.
#pragma once
#include <memory>
#include <mutex>

namespace platform {

enum class TFact { Unknown, No, Yes };

enum class TForeground {
    Unknown,    // no display, or the window manager does not say
    NoWindow,   // no window is active
    Desktop,    // the desktop itself (the root or a desktop-type window)
    Window,     // an ordinary window
};

struct TDesktopState {
    TFact ScreenSaverRunning = TFact::Unknown;
    TForeground Foreground = TForeground::Unknown;
    // With Foreground == Window: the window covers the whole screen (full-screen state or
    // a rectangle that contains the screen's).
    bool ForegroundFullScreen = false;
    bool PointerKnown = false;
    int PointerX = 0, PointerY = 0;
    // Size of the primary screen; 0 when unknown.
    int ScreenWidth = 0, ScreenHeight = 0;
};

// One snapshot. Never throws; what cannot be learned is Unknown.
TDesktopState ReadDesktopState();

// Where snapshots come from when no TestDesktop lives (any thread; never throws). None is
// installed at first: a program that never installs one (tools, most tests) reads every fact
// as Unknown and so never turns away or busy by itself.
using TDesktopReader = TDesktopState (*)();
void SetDesktopReader(TDesktopReader reader);
// Installs the X11 reader of $DISPLAY (DesktopStateX11.cpp); the media library's
// registration calls it.
void UseX11Desktop();

// A desktop whose facts the test sets; installs itself while it lives (the last one made
// wins) and restores the real backend when destroyed.
class TestDesktop {
public:
    TestDesktop();
    ~TestDesktop();
    TestDesktop(const TestDesktop&) = delete;
    TestDesktop& operator=(const TestDesktop&) = delete;

    void SetState(const TDesktopState& state);
    TDesktopState State() const;
    // Shortcuts for the common changes.
    void SetScreenSaver(bool active);
    void SetForegroundWindow(bool fullScreen);
    void SetForeground(TForeground kind);
    void MovePointer(int x, int y);
    // How many snapshots were taken since creation, and how many of them on the main thread.
    int Reads() const;
    int MainThreadReads() const;

private:
    friend TDesktopState ReadDesktopState();
    mutable std::mutex mutex_;
    TDesktopState state_;
    int reads_ = 0;
    int mainThreadReads_ = 0;
};

namespace x11 {
// The X11 backend on its own (tests point it at a private X server). An empty name means
// $DISPLAY. Never throws.
TDesktopState ReadX11DesktopState(const char* displayName);
} // namespace x11

} // namespace platform
