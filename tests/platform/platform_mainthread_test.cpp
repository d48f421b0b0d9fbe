#include "platform/Log.h"
#include "platform/MainThread.h"
#include "platform/ThreadEnd.h"
#include "tests/support/ChildStatus.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace platform;

namespace {

class MainThreadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        RestartMainThread();
        SetMainThread();
        ProcessMessages();
    }
    void TearDown() override
    {
        SetMainThreadWakeup({});
        RestartMainThread();
    }
};

// Pumps until the future is ready; bounded so a fault fails instead of hanging.
template <typename T>
bool PumpUntilReady(std::future<T>& f)
{
    return ProcessMessagesFor(5000, [&] {
        return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
}

} // namespace

TEST_F(MainThreadTest, SynchronizeOnMainThreadRunsInline)
{
    int ran = 0;
    EXPECT_TRUE(IsMainThread());
    EXPECT_TRUE(Synchronize([&] { ++ran; }));
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(ProcessMessages(), 0);
}

TEST_F(MainThreadTest, SynchronizeFromWorkerRunsOnMainThreadAndWaits)
{
    std::thread::id ranOn;
    std::atomic<bool> returned { false };
    auto done = std::async(std::launch::async, [&] {
        EXPECT_FALSE(IsMainThread());
        bool ok = Synchronize([&] { ranOn = std::this_thread::get_id(); });
        returned = true;
        return ok;
    });
    ASSERT_TRUE(PumpUntilReady(done));
    EXPECT_TRUE(done.get());
    EXPECT_TRUE(returned);
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST_F(MainThreadTest, ExceptionFromSynchronizedCallReachesCaller)
{
    auto done = std::async(std::launch::async, [] {
        try {
            Synchronize([] { throw std::runtime_error("boom"); });
        } catch (const std::runtime_error& e) {
            return std::string(e.what());
        }
        return std::string("no exception");
    });
    ASSERT_TRUE(PumpUntilReady(done));
    EXPECT_EQ(done.get(), "boom");

    EXPECT_THROW(Synchronize([] { throw std::logic_error("inline"); }), std::logic_error);
}

TEST_F(MainThreadTest, QueueRunsInOrderAndDropsExceptions)
{
    std::vector<int> order;
    Queue([&] { order.push_back(1); });
    Queue([] { throw std::runtime_error("dropped"); });
    Queue([&] { order.push_back(2); });
    EXPECT_EQ(ProcessMessages(), 3);
    EXPECT_EQ(order, (std::vector<int> { 1, 2 }));
}

TEST_F(MainThreadTest, CallsQueuedDuringAPumpWaitForTheNextRound)
{
    int second = 0;
    Queue([&] { Queue([&] { ++second; }); });
    EXPECT_EQ(ProcessMessages(), 1);
    EXPECT_EQ(second, 0);
    EXPECT_EQ(ProcessMessages(), 1);
    EXPECT_EQ(second, 1);
}

TEST_F(MainThreadTest, ProcessMessagesForReturnsOnceConditionHolds)
{
    std::atomic<bool> flag { false };
    std::thread worker([&] { Queue([&] { flag = true; }); });
    EXPECT_TRUE(ProcessMessagesFor(5000, [&] { return flag.load(); }));
    worker.join();
}

TEST_F(MainThreadTest, ProcessMessagesForSeesFlagSetWithWake)
{
    std::atomic<bool> flag { false };
    std::thread worker([&] {
        flag = true;
        WakeMainThread();
    });
    EXPECT_TRUE(ProcessMessagesFor(5000, [&] { return flag.load(); }));
    worker.join();
}

TEST_F(MainThreadTest, ProcessMessagesForGivesUpAfterBound)
{
    EXPECT_FALSE(ProcessMessagesFor(20, [] { return false; }));
    EXPECT_TRUE(ProcessMessagesFor(0));
}

TEST_F(MainThreadTest, ShutdownWakesWaitingSynchronizeWithFalse)
{
    std::promise<void> queued;
    bool ran = false;
    auto done = std::async(std::launch::async, [&] {
        SetMainThreadWakeup([&] { queued.set_value(); });
        return Synchronize([&] { ran = true; });
    });
    // Wait for the call to be queued without pumping it.
    ASSERT_EQ(queued.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    SetMainThreadWakeup({});
    ShutdownMainThread();
    ASSERT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_FALSE(done.get());
    EXPECT_FALSE(ran);
    EXPECT_EQ(ProcessMessages(), 0);
}

TEST_F(MainThreadTest, AfterShutdownCallsAreRefusedUntilRestart)
{
    ShutdownMainThread();
    int ran = 0;
    EXPECT_FALSE(Synchronize([&] { ++ran; }));
    auto worker = std::async(std::launch::async, [&] { return Synchronize([&] { ++ran; }); });
    ASSERT_EQ(worker.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_FALSE(worker.get());
    Queue([&] { ++ran; });
    EXPECT_EQ(ProcessMessages(), 0);
    EXPECT_EQ(ran, 0);

    RestartMainThread();
    EXPECT_TRUE(Synchronize([&] { ++ran; }));
    EXPECT_EQ(ran, 1);
}

TEST_F(MainThreadTest, ShutdownDuringARunningCallLetsItFinish)
{
    bool ran = false;
    auto done = std::async(std::launch::async, [&] {
        return Synchronize([&] {
            ShutdownMainThread();
            ran = true;
        });
    });
    ASSERT_TRUE(ProcessMessagesFor(5000, [&] { return ran; }));
    ASSERT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_TRUE(done.get());
}

TEST_F(MainThreadTest, WakeupIsCalledWhenWorkIsQueued)
{
    std::atomic<int> wakes { 0 };
    SetMainThreadWakeup([&] { ++wakes; });
    Queue([] { });
    EXPECT_EQ(wakes.load(), 1);
    EXPECT_EQ(ProcessMessages(), 1);
}

TEST_F(MainThreadTest, ManyWorkersAllGetTheirCallsRun)
{
    constexpr int kWorkers = 8, kCalls = 50;
    int total = 0; // touched only on the main thread
    std::vector<std::future<void>> workers;
    for (int w = 0; w < kWorkers; ++w)
        workers.push_back(std::async(std::launch::async, [&] {
            for (int i = 0; i < kCalls; ++i)
                ASSERT_TRUE(Synchronize([&] { ++total; }));
        }));
    EXPECT_TRUE(ProcessMessagesFor(10000, [&] { return total == kWorkers * kCalls; }));
    for (auto& w : workers)
        w.get();
    EXPECT_EQ(total, kWorkers * kCalls);
}

// A program may end while a detached thread still waits in Synchronize for a main thread
// that no longer pumps: the exit (static destruction included) must not wait for it.
TEST_F(MainThreadTest, TheProgramEndsWhileAThreadWaitsInSynchronize)
{
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::atomic<bool> queued { false };
        SetMainThreadWakeup([&] { queued = true; });
        std::thread([] { Synchronize([] { }); }).detach();
        for (int i = 0; i < 500 && !queued; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The wake-up comes just before the wait itself.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::exit(queued ? 0 : 3);
    }
    const int status = testsupport::ChildStatusWithin(pid, 10000);
    ASSERT_NE(status, -1) << "the child did not end within 10 s";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(MainThreadTest, AClosedChannelDropsItsQueuedCallsAndAnswersAWaitingThreadWithFalse)
{
    HandOffChannel owned, other;
    std::atomic<bool> queued { false };
    SetMainThreadWakeup([&] { queued = true; });
    int ran = 0, otherRan = 0;
    auto waiting = std::async(std::launch::async, [&] { return owned.Synchronize([&] { ++ran; }); });
    while (!queued) std::this_thread::yield();
    SetMainThreadWakeup({});
    owned.Queue([&] { ++ran; });
    other.Queue([&] { ++otherRan; });
    owned.Close();
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_FALSE(waiting.get());
    EXPECT_FALSE(owned.Synchronize([&] { ++ran; }));   // refused on the main thread too
    owned.Queue([&] { ++ran; });
    ProcessMessages();
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(otherRan, 1);
    EXPECT_TRUE(owned.Closed());
}

TEST_F(MainThreadTest, StoppingAnOwnedThreadJoinsItEvenWhileItWaitsForTheMainThread)
{
    std::atomic<int> calls { 0 };
    std::atomic<bool> sawRefusal { false };
    {
        OwnedThread thread;
        thread.Start([&](const HandOffChannel& channel) {
            while (channel.Synchronize([&] { ++calls; })) { }
            sawRefusal = true;
        });
        ASSERT_TRUE(ProcessMessagesFor(5000, [&] { return calls.load() >= 3; }));
        // Not pumping now: the thread waits in Synchronize; the destructor joins it.
    }
    EXPECT_TRUE(sawRefusal);
    EXPECT_EQ(ThreadsAwaitingJoin(), 0);
}

// A thread told to stop may be waiting for the main thread through a plain Synchronize (a
// handler handing something over on its own): stopping answers that wait with false, and the
// main thread runs nothing inside Stop, neither the thread's call nor its own queued work.
TEST_F(MainThreadTest, StoppingAThreadAnswersItsWaitsAndRunsNothing)
{
    std::vector<std::string> order;
    std::atomic<bool> handedOver { false }, refused { false };
    SetMainThreadWakeup([&] {
        if (!IsMainThread())
            handedOver = true;
    });
    Queue([&] { order.push_back("queued by the main thread"); });
    OwnedThread thread;
    thread.Start([&](const HandOffChannel&) { refused = !Synchronize([&] { order.push_back("the thread's call"); }); });
    while (!handedOver)
        std::this_thread::yield();
    thread.Stop();
    order.push_back("stopped");
    ProcessMessages();
    EXPECT_TRUE(refused);
    EXPECT_EQ(order, (std::vector<std::string> { "stopped", "queued by the main thread" }));
    EXPECT_EQ(ThreadsAwaitingJoin(), 0);
}

// A thread held up by another owned thread that waits for the main thread: stopping the holder
// first answers its wait, and then the held one ends; nothing runs on the main thread for it.
TEST_F(MainThreadTest, StoppingAThreadHeldByAnotherStopsTheHolderFirst)
{
    std::vector<std::string> order;
    std::mutex held;
    std::atomic<bool> holding { false };
    Queue([&] { order.push_back("queued by the main thread"); });
    OwnedThread holder;
    holder.Start([&](const HandOffChannel&) {
        std::lock_guard lock(held);
        holding = true;
        Synchronize([&] { order.push_back("the holder's call"); });
    });
    while (!holding)
        std::this_thread::yield();
    OwnedThread thread;
    thread.Start([&](const HandOffChannel&) { std::lock_guard lock(held); });
    holder.Stop();
    thread.Stop();
    order.push_back("stopped");
    ProcessMessages();
    EXPECT_EQ(order, (std::vector<std::string> { "stopped", "queued by the main thread" }));
}

// A body that holds what it uses lets its owner go at once, on the windows' thread too: neither
// Stop nor the owner's destruction waits for the body, which finishes on what it holds; the
// pump joins the thread once the body has returned. Under the sanitizer this also shows that
// nothing of the owner is touched after it went.
TEST_F(MainThreadTest, AThreadHoldingItsOwnStateIsNeverWaitedForAndThePumpJoinsIt)
{
    struct State {
        std::atomic<bool> release { false }, finished { false };
        std::vector<int> written;
    };
    for (const bool destroyOwner : { false, true }) {
        SCOPED_TRACE(destroyOwner ? "the owner destroyed" : "stopped by its owner");
        auto state = std::make_shared<State>();
        auto owner = std::make_unique<OwnedThread>();
        std::atomic<bool> running { false };
        owner->Start([state, &running](const HandOffChannel& channel) {
            running = true;
            while (!state->release)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            state->written.assign(1000, 7);
            EXPECT_FALSE(channel.Synchronize([] { ADD_FAILURE() << "ran for a stopped thread"; }));
            state->finished = true;
        }, TThreadHolds::Itself);
        while (!running)
            std::this_thread::yield();
        if (destroyOwner) {
            owner.reset();
        } else {
            owner->Stop();
            EXPECT_FALSE(owner->Started());
            owner.reset();
        }
        EXPECT_FALSE(state->finished) << "the owner waited for the body";
        EXPECT_EQ(ThreadsAwaitingJoin(), 1);
        std::weak_ptr<State> held = state;
        auto release = [s = state.get()] { s->release = true; };
        state.reset();
        ASSERT_FALSE(held.expired()) << "the thread holds the state";
        release();
        EXPECT_TRUE(ProcessMessagesFor(5000, [] { return ThreadsAwaitingJoin() == 0; }));
        EXPECT_TRUE(held.expired());
    }
}

// The program's exit joins what was left to the pump, for a bounded time: a thread that has
// not ended by then is left running (and named in the log), not waited for.
TEST_F(MainThreadTest, TheExitJoinsEndedThreadsAndLeavesAStuckOneWithinItsBound)
{
    // Shared with the stuck thread, which outlives this test.
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto quick = std::make_unique<OwnedThread>();
    auto stuck = std::make_unique<OwnedThread>();
    quick->Start([](const HandOffChannel&) { std::this_thread::sleep_for(std::chrono::milliseconds(20)); });
    // Named by its starter: a thread not yet scheduled by the exit's log line still has its name.
    stuck->Start(
        [release](const HandOffChannel&) {
            while (!*release)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        },
        TThreadHolds::Owner, "stuck-one");
    quick->StopLater();
    stuck->StopLater();
    EXPECT_EQ(ThreadsAwaitingJoin(), 2);
    LogCapture log;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(JoinThreadsAtExit(200), 1);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(150));
    EXPECT_LT(took, std::chrono::seconds(5));
    EXPECT_EQ(ThreadsAwaitingJoin(), 0);
    EXPECT_TRUE(log.Has("thread", "(stuck-one) did not end by the program's exit")) << log.Dump();
    *release = true;   // the thread left running ends on its own
}

// An owner that goes at the program's exit waits for its thread's end at most its bound, and
// names a thread that did not end.
TEST_F(MainThreadTest, AnOwnerWaitsForItsThreadsEndWithinABoundAndNamesOneThatDidNotEnd)
{
    struct Case {
        const char* name;
        bool ends;
    };
    for (const Case c : { Case { "ends", true }, Case { "stuck", false } }) {
        SCOPED_TRACE(c.name);
        auto release = std::make_shared<std::atomic<bool>>(c.ends);
        auto end = std::make_shared<TThreadEnd>();
        OwnedThread thread;
        thread.Start(
            [release, end](const HandOffChannel&) {
                while (!*release)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                end->Ended();
            },
            TThreadHolds::Itself);
        thread.Stop();
        LogCapture log;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(end->WaitFor(200, "test-owner's"), c.ends);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        EXPECT_EQ(log.Has("thread", "the test-owner's thread did not end within 200 ms"), !c.ends) << log.Dump();
        *release = true;
        EXPECT_TRUE(ProcessMessagesFor(5000, [] { return ThreadsAwaitingJoin() == 0; }));
    }
}

// Freeing the owner from inside one of its thread's own calls cannot join there: the join
// goes to the next pump, and the thread's later hand-offs are refused.
TEST_F(MainThreadTest, AnOwnerFreedInsideItsThreadsCallLeavesTheJoinToThePump)
{
    auto thread = std::make_unique<OwnedThread>();
    std::atomic<bool> secondRefused { false };
    thread->Start([&](const HandOffChannel& channel) {
        channel.Synchronize([&] { thread.reset(); });
        secondRefused = !channel.Synchronize([] { });
    });
    ASSERT_TRUE(ProcessMessagesFor(5000, [&] { return !thread; }));
    EXPECT_TRUE(ProcessMessagesFor(5000, [] { return ThreadsAwaitingJoin() == 0; }));
    EXPECT_TRUE(secondRefused);
}

TEST_F(MainThreadTest, AnOwnedThreadThatStopsItselfIsJoinedByThePump)
{
    OwnedThread* raw = nullptr;
    auto thread = std::make_unique<OwnedThread>();
    raw = thread.get();
    std::atomic<bool> stopped { false };
    thread->Start([&](const HandOffChannel&) {
        raw->Stop();
        stopped = true;
    });
    ASSERT_TRUE(ProcessMessagesFor(5000, [&] { return stopped.load(); }));
    EXPECT_TRUE(ProcessMessagesFor(5000, [] { return ThreadsAwaitingJoin() == 0; }));
    thread.reset();
}

// A body that stops its own thread as its first step may run before Start has returned: it
// still finds the thread it runs on, and hands its join on.
TEST_F(MainThreadTest, ThreadsThatStopThemselvesAtOnceAreJoinedByThePump)
{
    constexpr int kThreads = 200;
    std::vector<std::unique_ptr<OwnedThread>> threads;
    std::atomic<int> stopped { 0 };
    for (int i = 0; i < kThreads; ++i) {
        threads.push_back(std::make_unique<OwnedThread>());
        OwnedThread* raw = threads.back().get();
        raw->Start([raw, &stopped](const HandOffChannel&) {
            raw->Stop();
            ++stopped;
        });
    }
    ASSERT_TRUE(ProcessMessagesFor(10000, [&] { return stopped.load() == kThreads; }));
    EXPECT_TRUE(ProcessMessagesFor(10000, [] { return ThreadsAwaitingJoin() == 0; }));
    for (auto& t : threads)
        EXPECT_FALSE(t->Started()) << "the join was handed on, not left to the owner";
}

// A step kept for a turn's end runs once the queued call, the timer or the Synchronize
// call that kept it returns (before the waiting caller goes on), steps it asks for in the
// same end run too, a failing step is logged and the others still run, and outside a turn
// nothing is kept.
TEST_F(MainThreadTest, StepsKeptForATurnsEndRunWhenItsCallReturns)
{
    std::vector<std::string> order;
    auto keep = [&](const std::string& name) {
        return AtTurnEnd([&order, name] { order.push_back(name + " end"); });
    };
    EXPECT_FALSE(keep("outside")) << "no turn runs outside the loop's calls";
    Queue([&] {
        EXPECT_TRUE(keep("queued"));
        AtTurnEnd([] { throw std::runtime_error("failing step"); });
        AtTurnEnd([&] { order.push_back("asks"); AtTurnEnd([&] { order.push_back("asked end"); }); });
        order.push_back("queued body");
    });
    Queue([&] { order.push_back("next call"); });
    ProcessMessages();
    EXPECT_EQ(order, (std::vector<std::string> { "queued body", "queued end", "asks", "asked end", "next call" }));

    order.clear();
    MainThreadTimer timer;
    timer.Start(0, [&] {
        keep("timer");
        order.push_back("timer body");
    });
    ProcessMessagesFor(2000, [&] { return order.size() == 2; });
    EXPECT_EQ(order, (std::vector<std::string> { "timer body", "timer end" }));

    order.clear();
    auto done = std::async(std::launch::async, [&] {
        Synchronize([&] {
            keep("synchronized");
            order.push_back("synchronized body");
        });
        return order.size();
    });
    ASSERT_TRUE(PumpUntilReady(done));
    EXPECT_EQ(done.get(), 2u) << "the caller went on before the end's steps ran";
    EXPECT_FALSE(keep("after")) << "the turn is over";
}

TEST_F(MainThreadTest, TimersFireInDueOrderAndAStoppedOrDestroyedOneNever)
{
    std::vector<int> fired;
    MainThreadTimer late, early, stopped, restarted;
    auto gone = std::make_unique<MainThreadTimer>();
    late.Start(60, [&] { fired.push_back(60); });
    early.Start(20, [&] { fired.push_back(20); });
    stopped.Start(10, [&] { fired.push_back(-1); });
    gone->Start(10, [&] { fired.push_back(-2); });
    restarted.Start(10, [&] { fired.push_back(-3); });
    restarted.Start(40, [&] { fired.push_back(40); });
    stopped.Stop();
    gone.reset();
    EXPECT_TRUE(early.Pending());
    EXPECT_LE(MsUntilNextTimer(), 20u);
    ProcessMessagesFor(2000, [&] { return fired.size() == 3; });
    EXPECT_EQ(fired, (std::vector<int> { 20, 40, 60 }));
    EXPECT_FALSE(late.Pending());
    EXPECT_EQ(MsUntilNextTimer(), kNoTimer);
}


// A bounded round (the Qt binding's) stops once its budget is spent after one call or timer:
// the rest waits for the next round, in order, and timers a spent round passed over run
// first in the next, so a stream of calls cannot hold them back. A budget that is never
// spent runs a round as ProcessMessages does.
TEST_F(MainThreadTest, ABoundedRoundLeavesTheRestForTheNextAndRunsPassedTimersFirst)
{
    struct Case {
        const char* name;
        uint32_t budgetMs;
        std::vector<std::string> rounds;   // what each round ran, "|" when work was left
    };
    const std::vector<Case> cases = {
        { "one a round", 0, { "c1 |", "t |", "c2 |", "c3 |", "c4 |", "t2" } },
        { "never spent", 600000, { "c1 c2 c3 t |", "c4 t2" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string ran;
        MainThreadTimer timer, later;
        Queue([&] { ran += "c1 "; });
        Queue([&] {
            ran += "c2 ";
            // Queued during a round: the next round's, behind the calls queued before it.
            Queue([&] {
                ran += "c4 ";
                later.Start(0, [&] { ran += "t2 "; });
            });
        });
        Queue([&] { ran += "c3 "; });
        timer.Start(0, [&] { ran += "t "; });
        std::vector<std::string> rounds;
        for (int i = 0; i < 10 && rounds.size() < c.rounds.size(); ++i) {
            ran.clear();
            const bool left = ProcessMessagesWithin(c.budgetMs);
            std::string round = ran + (left ? "|" : "");
            while (!round.empty() && round.back() == ' ')
                round.pop_back();
            rounds.push_back(round);
        }
        EXPECT_EQ(rounds, c.rounds);
        EXPECT_EQ(ProcessMessages(), 0);
    }
}
