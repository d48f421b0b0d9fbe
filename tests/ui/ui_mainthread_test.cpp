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

} // namespace
