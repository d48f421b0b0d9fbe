/*
 * Gives a snapshot of the desktop from the installed TestDesktop if there is one, else from the
 * reader, else with every fact unknown. g_testLock guards which TestDesktop is current, and the
 * object's own mutex_ guards its facts and counters. A snapshot takes the two locks in that order,
 * while the setters take only mutex_.
 */
#include "platform/DesktopState.h"
#include "platform/MainThread.h"

#include <atomic>

namespace platform {

namespace {

std::mutex g_testLock;
TestDesktop* g_test = nullptr;  // guarded by g_testLock
// Constant-initialised: no static initialiser of another library can run before it.
std::atomic<TDesktopReader> g_reader{nullptr};

} // namespace

TDesktopState ReadDesktopState()
{
    {
        std::lock_guard<std::mutex> lock(g_testLock);
        if (g_test) {
            // Taken with g_testLock still held, so the destructor, which needs that lock, cannot
            // finish while the state is being copied.
            std::lock_guard<std::mutex> stateLock(g_test->mutex_);
            ++g_test->reads_;
            if (IsMainThread())
                ++g_test->mainThreadReads_;
            return g_test->state_;
        }
    }
    const TDesktopReader reader = g_reader.load();
    return reader ? reader() : TDesktopState {};
}

void SetDesktopReader(TDesktopReader reader) { g_reader = reader; }

TestDesktop::TestDesktop()
{
    // An ordinary desktop: no screen saver, a window in front that is not full screen, the
    // pointer in the middle of a 1024x768 screen.
    state_.ScreenSaverRunning = TFact::No;
    state_.Foreground = TForeground::Window;
    state_.ForegroundFullScreen = false;
    state_.PointerKnown = true;
    state_.PointerX = 512;
    state_.PointerY = 384;
    state_.ScreenWidth = 1024;
    state_.ScreenHeight = 768;
    // Done last, so that a snapshot on another thread finds the facts above already filled in.
    std::lock_guard<std::mutex> lock(g_testLock);
    g_test = this;
}

TestDesktop::~TestDesktop()
{
    std::lock_guard<std::mutex> lock(g_testLock);
    // With A made before B, destroying A leaves B installed; destroying B then leaves none.
    if (g_test == this) g_test = nullptr;
}

void TestDesktop::SetState(const TDesktopState& state)
{
    std::lock_guard<std::mutex> lock(mutex_);
    state_ = state;
}

TDesktopState TestDesktop::State() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return state_;
}

void TestDesktop::SetScreenSaver(bool active)
{
    std::lock_guard<std::mutex> lock(mutex_);
    state_.ScreenSaverRunning = active ? TFact::Yes : TFact::No;
}

void TestDesktop::SetForegroundWindow(bool fullScreen)
{
    std::lock_guard<std::mutex> lock(mutex_);
    state_.Foreground = TForeground::Window;
    state_.ForegroundFullScreen = fullScreen;
}

void TestDesktop::SetForeground(TForeground kind)
{
    std::lock_guard<std::mutex> lock(mutex_);
    state_.Foreground = kind;
    // The full-screen flag has a meaning only with an ordinary window; a change to Window keeps
    // its last value.
    if (kind != TForeground::Window) state_.ForegroundFullScreen = false;
}

void TestDesktop::MovePointer(int x, int y)
{
    std::lock_guard<std::mutex> lock(mutex_);
    state_.PointerKnown = true;
    state_.PointerX = x;
    state_.PointerY = y;
}

int TestDesktop::Reads() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return reads_;
}

int TestDesktop::MainThreadReads() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return mainThreadReads_;
}

} // namespace platform
