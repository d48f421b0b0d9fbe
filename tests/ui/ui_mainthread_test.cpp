// The main-thread hand-off pumped by the Qt event loop: work from other threads runs on the
// thread of the windows while that thread runs nothing but the Qt loop.
#include "MainThread.h"
#include "QtMainThread.h"
#include "UiTestSupport.h"

#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

namespace {

class QtHandOff : public ::testing::Test {
protected:
    static void SetUpTestSuite() { uitest::App(); }
};

TEST_F(QtHandOff, QueuedWorkRunsFromTheQtLoopOnTheMainThread)
{
    ASSERT_TRUE(platform::QtMainThreadInstalled());
    std::atomic<int> ran { 0 };
    std::atomic<bool> onMain { true };
    std::thread worker([&] {
        for (int i = 0; i < 100; ++i)
            platform::Queue([&] {
                onMain = onMain && QThread::currentThread() == qApp->thread() && platform::IsMainThread();
                ++ran;
            });
    });
    worker.join();
    EXPECT_TRUE(uitest::PumpUntil([&] { return ran == 100; }));
    EXPECT_TRUE(onMain);
}

TEST_F(QtHandOff, SynchronizeWaitsForTheLoopAndReturnsAfterItRan)
{
    // A QEventLoop, not ProcessMessages, is all the main thread runs here.
    QEventLoop loop;
    int value = 0;
    std::atomic<bool> returned { false };
    std::thread worker([&] {
        const bool ok = platform::Synchronize([&] { value = 42; });
        returned = ok && value == 42;
        QTimer::singleShot(0, &loop, &QEventLoop::quit);
    });
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    worker.join();
    EXPECT_TRUE(returned);
}

TEST_F(QtHandOff, WorkQueuedWhileThePumpRunsIsPumpedAgain)
{
    std::atomic<int> ran { 0 };
    // Each call queues the next one: every one must run without a wake from outside.
    std::function<void()> step = [&] {
        if (++ran < 20)
            platform::Queue(step);
    };
    platform::Queue(step);
    EXPECT_TRUE(uitest::PumpUntil([&] { return ran == 20; }));
}

// A wait of the core on the main thread runs the Qt loop: timers and posted events of the
// windows keep coming, and the wait still ends as soon as its condition holds.
TEST_F(QtHandOff, ACoreWaitOnTheMainThreadKeepsTheQtLoopRunning)
{
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(10);
    bool posted = false;
    QTimer::singleShot(0, [&] { posted = true; });
    EXPECT_FALSE(platform::ProcessMessagesFor(300, [] { return false; }));
    EXPECT_TRUE(posted);
    EXPECT_GE(ticks, 3) << "the Qt timer stood still during the wait";

    // Work from another thread ends the wait; a timer of the core fires within it too.
    std::atomic<bool> done { false };
    bool coreTimerFired = false;
    platform::MainThreadTimer coreTimer;
    coreTimer.Start(20, [&] { coreTimerFired = true; });
    std::thread worker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        platform::Queue([&] { done = true; });
    });
    EXPECT_TRUE(platform::ProcessMessagesFor(10000, [&] { return done.load() && coreTimerFired; }));
    worker.join();
}

// A core timer armed under the Qt binding fires from the Qt loop alone.
TEST_F(QtHandOff, CoreTimersFireFromTheQtLoop)
{
    bool fired = false;
    platform::MainThreadTimer timer;
    timer.Start(30, [&] { fired = true; });
    EXPECT_TRUE(uitest::PumpUntil([&] { return fired; }));
}

} // namespace
