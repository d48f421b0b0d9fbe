// The main-thread hand-off pumped by the Qt event loop: work from other threads runs on the
// thread of the windows while that thread runs nothing but the Qt loop. And the recorder of
// that thread's gaps: how long it stood still between the ticks of a 10 ms timer.
#include "platform/MainThread.h"
#include "platform/qt/QtMainThread.h"
#include "platform/qt/UiGapRecorder.h"
#include "platform/UiGaps.h"
#include "ui/controls/AfterDueTimers.h"
#include "tests/ui/controls/support/UiTestSupport.h"

#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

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

// A wait of the core on the main thread runs no Qt event (one loop: nothing nested), and
// still ends as soon as work from another thread makes its condition hold.
TEST_F(QtHandOff, ACoreWaitOnTheMainThreadRunsNoQtEvent)
{
    bool posted = false;
    QTimer::singleShot(0, [&] { posted = true; });
    EXPECT_FALSE(platform::ProcessMessagesFor(100, [] { return false; }));
    EXPECT_FALSE(posted) << "a Qt event ran inside the core's wait";
    EXPECT_TRUE(uitest::PumpUntil([&] { return posted; }));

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

TEST(UiGaps, StatsOfTheGaps)
{
    struct Case {
        std::vector<double> gaps;
        platform::TUiGapStats expected;
    } cases[] = {
        { {}, { 0, 0, 0, 0 } },
        { { 12 }, { 1, 12, 12, 12 } },
        { { 10, 30, 20 }, { 3, 20, 30, 30 } },
        { { 10, 10, 10, 11 }, { 4, 10, 11, 11 } },
    };
    for (const Case& c : cases) {
        const platform::TUiGapStats s = platform::UiGapStatsOf(c.gaps);
        EXPECT_EQ(s.Count, c.expected.Count);
        EXPECT_EQ(s.P50, c.expected.P50);
        EXPECT_EQ(s.P99, c.expected.P99);
        EXPECT_EQ(s.Max, c.expected.Max);
    }
    // A hundred gaps of 10 ms and one of 500: the 99th percentile stays at 10, the longest is 500.
    std::vector<double> gaps(100, 10.0);
    gaps.push_back(500);
    const platform::TUiGapStats s = platform::UiGapStatsOf(gaps);
    EXPECT_EQ(s.P99, 10);
    EXPECT_EQ(s.Max, 500);
    EXPECT_EQ(platform::FormatUiGapStats(s), "101 ticks, p50 10.0 ms, p99 10.0 ms, longest 500.0 ms");
}

// The thread busy for 150 ms shows as one gap of at least that much; the file holds every gap
// with the time it ended, so another process can cut out the gaps of a stretch of time.
TEST_F(QtHandOff, GapRecorderSeesTheThreadStandStill)
{
    uitest::TempFolder folder;
    const std::string file = folder.Path() + "gaps";
    const double before = platform::UiGapClockMs();
    platform::TUiGapRecorder recorder;
    ASSERT_TRUE(recorder.WriteTo(file));
    recorder.Start();
    uitest::PumpUntil([&] { return recorder.Recorded() >= 5; });
    const uint64_t mark = recorder.Recorded();
    QTimer::singleShot(0, [] { std::this_thread::sleep_for(std::chrono::milliseconds(150)); });
    uitest::PumpUntil([&] { return recorder.Recorded() >= mark + 5; });
    const platform::TUiGapStats stalled = recorder.StatsSince(mark);
    EXPECT_GE(stalled.Max, 145.0) << platform::FormatUiGapStats(stalled);
    EXPECT_GE(recorder.Stats().Count, stalled.Count);
    const double during = platform::UiGapClockMs();
    recorder.Stop();

    const std::vector<double> all = platform::ReadUiGapFile(file);
    EXPECT_EQ(all.size(), recorder.Recorded());
    EXPECT_GE(platform::UiGapStatsOf(all).Max, 145.0);
    EXPECT_EQ(platform::ReadUiGapFile(file, before, during).size(), all.size());
    EXPECT_TRUE(platform::ReadUiGapFile(file, during + 1).empty());
    EXPECT_TRUE(platform::ReadUiGapFile(folder.Path() + "none").empty());
    // A line that does not read is skipped.
    std::ofstream(file, std::ios::app) << "garbage\n";
    EXPECT_EQ(platform::ReadUiGapFile(file).size(), all.size());
}

// The next part of work cut into parts waits for the timers that fell due during the part
// before (the gap recorder's tick among them): posted, it ran first, and two long parts held
// the thread as one.
TEST_F(QtHandOff, ALaterPartRunsAfterTheTimersDueMeanwhileAndNotAfterItsContextWent)
{
    std::vector<std::string> order;
    QObject context;
    QTimer due;
    due.setSingleShot(true);
    due.setTimerType(Qt::PreciseTimer);
    QObject::connect(&due, &QTimer::timeout, [&] { order.push_back("timer"); });
    auto* gone = new QObject;
    QTimer::singleShot(0, &context, [&] {
        due.start(1);
        // A long part: the timer falls due while it runs.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
        while (std::chrono::steady_clock::now() < until) {
        }
        talvane::ui::AfterDueTimers(&context, [&] { order.push_back("next part"); });
        talvane::ui::AfterDueTimers(gone, [&] { order.push_back("part of a window that went"); });
        delete gone;
    });
    ASSERT_TRUE(uitest::PumpUntil([&] { return order.size() >= 2; }));
    uitest::PumpUntil([] { return false; }, 50);
    EXPECT_EQ(order, (std::vector<std::string> { "timer", "next part" }));
}

// Handed-over work cut into rounds (a long friend list read in slices) lets the timers that
// fell due during a round run before the next: the gap recorder's tick among them. Posted,
// the next round ran first, and two or three rounds in a row held the thread as one.
TEST_F(QtHandOff, TheNextRoundOfHandedOverWorkWaitsForTheTimersDueMeanwhile)
{
    std::vector<std::string> order;
    QTimer due;
    due.setSingleShot(true);
    due.setTimerType(Qt::PreciseTimer);
    QObject::connect(&due, &QTimer::timeout, [&] { order.push_back("timer"); });
    std::function<void()> round = [&] {
        order.push_back("round " + std::to_string(order.size() + 1));
        if (order.size() == 1)
            due.start(1);
        // A long round: the timer falls due while it runs.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
        while (std::chrono::steady_clock::now() < until) {
        }
        if (order.size() < 3)
            platform::Queue(round);
    };
    std::thread worker([&] { platform::Queue(round); });
    worker.join();
    ASSERT_TRUE(uitest::PumpUntil([&] { return order.size() >= 3; }));
    EXPECT_EQ(order, (std::vector<std::string> { "round 1", "timer", "round 3" }));
}

// A window about to be shown holds the handed-over work back until the timers due after its
// show's turn (and so after its first drawing) have run: a link turn due with the show ran
// beside it, and the show, that turn and the drawing held the thread as one. A hold whose
// release never comes (the window went first) ends by itself, and its release coming late
// (that window shown after all) leaves the hold of the next window alone.
TEST_F(QtHandOff, HeldRoundsWaitForTheReleaseOrTheirBound)
{
    struct Case {
        const char* name;
        bool released;
        bool expiredHoldReleasedLate;
        std::vector<std::string> order;
    };
    const Case cases[] = {
        { "released after the show", true, false, { "show", "release", "handed over" } },
        { "never released", false, false, { "show", "handed over" } },
        { "an earlier hold ran out and is released late", true, true, { "show", "late release", "release", "handed over" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> order;
        platform::TRoundsHold expired = 0;
        if (c.expiredHoldReleasedLate) {
            expired = platform::HoldQtMainThreadRounds(20);
            bool ran = false;
            std::thread worker([&] { platform::Queue([&] { ran = true; }); });
            worker.join();
            ASSERT_TRUE(uitest::PumpUntil([&] { return ran; }));
        }
        // Read before the hold is taken: its bound counts from inside the call, and the worker's
        // start and join may take a while on a busy machine.
        const auto held = std::chrono::steady_clock::now();
        const platform::TRoundsHold hold = platform::HoldQtMainThreadRounds(c.released ? 5000 : 100);
        std::thread worker([&] { platform::Queue([&] { order.push_back("handed over"); }); });
        worker.join();
        QTimer::singleShot(0, qApp, [&] {
            order.push_back("show");
            if (c.expiredHoldReleasedLate) {
                order.push_back("late release");
                platform::ReleaseQtMainThreadRounds(expired);
            }
            if (c.released)
                talvane::ui::AfterDueTimers(qApp, [&] {
                    order.push_back("release");
                    platform::ReleaseQtMainThreadRounds(hold);
                });
        });
        ASSERT_TRUE(uitest::PumpUntil([&] { return order.size() >= c.order.size(); }));
        EXPECT_EQ(order, c.order);
        const auto waited = std::chrono::steady_clock::now() - held;
        if (c.released)
            EXPECT_LT(waited, std::chrono::milliseconds(4000));
        else
            EXPECT_GE(waited, std::chrono::milliseconds(100));
    }
}

} // namespace
