#include "platform/MainThread.h"

#include "platform/Log.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <sstream>
#include <utility>
#include <vector>

namespace platform {

using Clock = std::chrono::steady_clock;

// State of one Synchronize call, shared between the waiting thread and the pump.
struct SyncCall {
    enum class State { Pending, Running, Done, Cancelled };
    const std::function<void()>* fn = nullptr;
    State state = State::Pending;
    std::exception_ptr error;
};

// Guarded by the hand-off's mutex.
struct HandOffChannel::State {
    bool closed = false;
    int runningOnMain = 0;
};

struct MainThreadTimer::State {
    bool armed = false;          // guarded by the hand-off's mutex
    Clock::time_point due;
    std::function<void()> fn;
};

struct ThreadEnd {
    std::mutex started;   // held by Start until the owner knows the thread (its body may stop it at once)
    std::atomic<bool> ended { false };
    std::atomic<bool> handedOn { false };  // the join was left to ProcessMessages
};

namespace {

struct Task {
    std::function<void()> fn;                            // a Queue call
    std::shared_ptr<SyncCall> sync;                      // or a Synchronize call
    std::shared_ptr<HandOffChannel::State> channel;      // the owner's channel, or none
    std::thread::id from {};                             // the thread that handed it over
};

struct Deferred {
    std::thread thread;
    std::shared_ptr<ThreadEnd> end;
};

struct HandOff {
    std::mutex mutex;
    std::condition_variable queued;    // work queued, a wake for ProcessMessagesFor, or a thread's end
    std::condition_variable finished;  // a Synchronize call finished or was cancelled
    std::deque<Task> queue;
    bool shutdown = false;
    uint64_t wakes = 0;
    std::function<void()> wakeup;
    // Armed timers (a timer appears once; its state says when it is due).
    std::vector<std::shared_ptr<MainThreadTimer::State>> timers;
    std::vector<Deferred> deferred;
    // A bounded round left due timers behind (main thread only).
    bool timersPassed = false;
};

// Never destroyed: a thread may still wait in Synchronize when the program ends, and
// destroying a condition variable that a thread waits on blocks the exit for ever. Such a
// thread stays blocked until the process is gone.
HandOff& H()
{
    static HandOff* handOff = new HandOff;
    return *handOff;
}

std::atomic<std::thread::id> g_mainThread {};

// The channel of the owned thread running here: its plain Synchronize calls go through it, so
// that stopping the thread answers every wait it has on the main thread, whichever call
// made it.
thread_local std::shared_ptr<HandOffChannel::State> t_ownChannel;

// A pump waiting for a flag set without a wake still sees it this soon.
constexpr auto kPredicateSlice = std::chrono::milliseconds(10);

void CallWakeup()
{
    std::function<void()> wake;
    {
        std::lock_guard lock(H().mutex);
        wake = H().wakeup;
    }
    if (wake)
        wake();
}

// With the mutex held: the earliest due time of an armed timer, or max().
Clock::time_point NextDueLocked()
{
    auto next = Clock::time_point::max();
    for (const auto& t : H().timers)
        if (t->armed && t->due < next)
            next = t->due;
    return next;
}

bool Enqueue(Task task)
{
    task.from = std::this_thread::get_id();
    {
        std::lock_guard lock(H().mutex);
        if (H().shutdown || (task.channel && task.channel->closed))
            return false;
        H().queue.push_back(std::move(task));
        ++H().wakes;
    }
    H().queued.notify_all();
    CallWakeup();
    return true;
}

bool SynchronizeIn(const std::shared_ptr<HandOffChannel::State>& channel, const std::function<void()>& fn)
{
    if (IsMainThread()) {
        {
            std::lock_guard lock(H().mutex);
            if (H().shutdown || (channel && channel->closed))
                return false;
        }
        if (fn)
            fn();
        return true;
    }
    auto call = std::make_shared<SyncCall>();
    call->fn = &fn;
    if (!Enqueue(Task { {}, call, channel }))
        return false;

    std::unique_lock lock(H().mutex);
    H().finished.wait(lock, [&] {
        return call->state == SyncCall::State::Done || call->state == SyncCall::State::Cancelled;
    });
    if (call->state == SyncCall::State::Cancelled)
        return false;
    // Taken under the lock so the exception is released on this thread only.
    std::exception_ptr error = std::move(call->error);
    lock.unlock();
    if (error)
        std::rethrow_exception(error);
    return true;
}

// Joins the threads handed on to this pump whose bodies have returned.
void JoinEndedThreads()
{
    std::vector<Deferred> ready;
    {
        std::lock_guard lock(H().mutex);
        auto& list = H().deferred;
        for (auto it = list.begin(); it != list.end();) {
            if (it->end->ended.load()) {
                ready.push_back(std::move(*it));
                it = list.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& d : ready)
        d.thread.join();
}

// The turn the main thread runs now (a queued call or a timer) and what waits for its end.
// A test's pump run inside a turn nests one; the steps wait for the outermost end.
struct Turn {
    int depth = 0;
    std::vector<std::function<void()>> atEnd;
};
Turn g_turn;   // main thread only

void BeginTurn() { ++g_turn.depth; }

void EndTurn()
{
    if (g_turn.depth > 1) {
        --g_turn.depth;
        return;
    }
    // A step may ask for another; it runs in this same end.
    while (!g_turn.atEnd.empty()) {
        auto steps = std::move(g_turn.atEnd);
        g_turn.atEnd.clear();
        for (auto& step : steps) {
            try {
                step();
            } catch (...) {
                LogCaught(LogLevel::Error, "main", "step at the end of a turn");
            }
        }
    }
    g_turn.depth = 0;
}

// Runs the timers due now in the order they fell due. Once stop() holds after one of them
// the rest go back armed for the next round; *left says whether any did.
int RunDueTimers(const std::function<bool()>& stop = {}, bool* left = nullptr)
{
    std::vector<std::shared_ptr<MainThreadTimer::State>> due;
    {
        std::lock_guard lock(H().mutex);
        const auto now = Clock::now();
        auto& timers = H().timers;
        for (auto it = timers.begin(); it != timers.end();) {
            if (!(*it)->armed) {
                it = timers.erase(it);
            } else if ((*it)->due <= now) {
                due.push_back(*it);
                it = timers.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Several due in one round (a pump that came late) fire in the order they fell due.
    std::stable_sort(due.begin(), due.end(), [](const auto& a, const auto& b) { return a->due < b->due; });
    int ran = 0;
    for (size_t i = 0; i < due.size(); ++i) {
        auto& t = due[i];
        if (ran > 0 && stop && stop()) {
            std::lock_guard lock(H().mutex);
            for (size_t j = i; j < due.size(); ++j)
                if (due[j]->armed) {
                    H().timers.push_back(due[j]);
                    if (left)
                        *left = true;
                }
            break;
        }
        std::function<void()> fn;
        {
            // A timer stopped by an earlier one in this round (or by its owner going on
            // another thread) is skipped.
            std::lock_guard lock(H().mutex);
            if (!t->armed)
                continue;
            t->armed = false;
            fn = std::move(t->fn);
        }
        ++ran;
        BeginTurn();
        try {
            if (fn)
                fn();
        } catch (...) {
            LogCaught(LogLevel::Error, "main", "timer on the main thread");
        }
        EndTurn();
    }
    return ran;
}

} // namespace

void SetMainThread() { g_mainThread.store(std::this_thread::get_id()); }

bool IsMainThread() { return g_mainThread.load() == std::this_thread::get_id(); }

#ifndef NDEBUG
void AssertMainThread()
{
    if (g_mainThread.load() == std::thread::id() || IsMainThread())
        return;
    std::fputs("main-thread-only member called on another thread\n", stderr);
    std::abort();
}
#endif

bool Synchronize(const std::function<void()>& fn) { return SynchronizeIn(t_ownChannel, fn); }

bool AtTurnEnd(std::function<void()> fn)
{
    assert(IsMainThread());
    if (g_turn.depth == 0 || !fn)
        return false;
    g_turn.atEnd.push_back(std::move(fn));
    return true;
}

void Queue(std::function<void()> fn)
{
    if (fn)
        Enqueue(Task { std::move(fn), nullptr, nullptr });
}

namespace {

// With the mutex held: takes task out for running. False when its owner closed meanwhile
// (Close() takes its calls out; one may still slip in between).
bool TakeLocked(Task& task)
{
    if (task.channel && task.channel->closed) {
        if (task.sync)
            task.sync->state = SyncCall::State::Cancelled;
        H().finished.notify_all();
        return false;
    }
    if (task.sync) {
        task.sync->state = SyncCall::State::Running;
        if (task.channel)
            ++task.channel->runningOnMain;
    }
    return true;
}

void RunTask(Task& task)
{
    BeginTurn();
    if (task.sync) {
        std::exception_ptr error;
        try {
            if (*task.sync->fn)
                (*task.sync->fn)();
        } catch (...) {
            error = std::current_exception();   // raised again in the waiting caller
        }
        EndTurn();
        {
            std::lock_guard lock(H().mutex);
            task.sync->error = std::move(error);
            task.sync->state = SyncCall::State::Done;
            if (task.channel)
                --task.channel->runningOnMain;
        }
        H().finished.notify_all();
    } else {
        try {
            task.fn();
        } catch (...) {
            // Dropped, as the message loop drops it; the log keeps the reason.
            LogCaught(LogLevel::Error, "main", "call queued for the main thread");
        }
        EndTurn();
    }
}

} // namespace

namespace {

// Runs the calls queued when it starts, in order, counting them in ran; stops early once
// stop() holds after something ran, and then says so.
bool RunQueuedCalls(int& ran, const std::function<bool()>& stop = {})
{
    size_t calls;
    {
        std::lock_guard lock(H().mutex);
        calls = H().queue.size();
    }
    while (calls-- > 0) {
        if (ran > 0 && stop && stop())
            return true;
        Task task;
        {
            std::lock_guard lock(H().mutex);
            if (H().shutdown || H().queue.empty())
                break;
            task = std::move(H().queue.front());
            H().queue.pop_front();
            if (!TakeLocked(task))
                continue;
        }
        ++ran;
        RunTask(task);
    }
    return false;
}

} // namespace

int ProcessMessages()
{
    assert(g_mainThread.load() == std::thread::id() || IsMainThread());
    JoinEndedThreads();
    int ran = 0;
    RunQueuedCalls(ran);
    return ran + RunDueTimers();
}

bool ProcessMessagesWithin(uint32_t budgetMs)
{
    assert(g_mainThread.load() == std::thread::id() || IsMainThread());
    JoinEndedThreads();
    const auto start = Clock::now();
    const auto budget = std::chrono::milliseconds(budgetMs);
    auto spent = [&] { return Clock::now() - start >= budget; };
    bool left = false;
    // Timers that a spent round passed over go first in this one: a steady stream of calls
    // (a long list read in slices) would otherwise hold them back for good.
    const bool timersFirst = std::exchange(H().timersPassed, false);
    int ran = timersFirst ? RunDueTimers(spent, &left) : 0;
    if (RunQueuedCalls(ran, spent))
        left = true;
    if (!timersFirst) {
        if (ran == 0 || !spent()) {
            RunDueTimers(spent, &left);
        } else {
            std::lock_guard lock(H().mutex);
            if (NextDueLocked() <= Clock::now())
                left = H().timersPassed = true;
        }
    }
    std::lock_guard lock(H().mutex);
    return left || !H().queue.empty();
}

namespace {

// Sleeps until work is queued, a timer falls due or `until`, whichever comes first.
void WaitForWork(Clock::time_point until, uint64_t wakesBefore)
{
    std::unique_lock lock(H().mutex);
    until = std::min(until, std::max(Clock::now(), NextDueLocked()));
    H().queued.wait_until(lock, until, [&] { return H().wakes != wakesBefore; });
}

uint64_t Wakes()
{
    std::lock_guard lock(H().mutex);
    return H().wakes;
}

} // namespace

bool ProcessMessagesFor(uint32_t ms, const std::function<bool()>& pred)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const uint64_t wakesBefore = Wakes();
        ProcessMessages();
        if (pred && pred())
            return true;
        const auto now = Clock::now();
        if (now >= deadline)
            return pred ? pred() : true;
        WaitForWork(pred && deadline - now > kPredicateSlice ? now + kPredicateSlice : deadline, wakesBefore);
    }
}

void RunMessageLoop(const std::function<bool()>& done)
{
    // The program's one loop: started again from a handler it runs, it would run handlers
    // under others still on the stack.
    static bool running = false;
    if (running) {
        Log(LogLevel::Error, "platform", "the message loop was entered again from inside itself: refused");
        assert(!running);
        return;
    }
    running = true;
    while (!done()) {
        const uint64_t wakesBefore = Wakes();
        ProcessMessages();
        if (done())
            break;
        // A done that turns true on another thread is seen within a slice.
        WaitForWork(Clock::now() + kPredicateSlice, wakesBefore);
    }
    running = false;
}

void WakeMainThread()
{
    {
        std::lock_guard lock(H().mutex);
        ++H().wakes;
    }
    H().queued.notify_all();
}

void ShutdownMainThread()
{
    std::deque<Task> dropped;
    {
        std::lock_guard lock(H().mutex);
        H().shutdown = true;
        for (auto& task : H().queue)
            if (task.sync)
                task.sync->state = SyncCall::State::Cancelled;
        dropped.swap(H().queue);
        ++H().wakes;
    }
    H().finished.notify_all();
    H().queued.notify_all();
    // The dropped calls' captures are released here, outside the lock.
}

void RestartMainThread()
{
    std::lock_guard lock(H().mutex);
    H().shutdown = false;
}

void SetMainThreadWakeup(std::function<void()> wake)
{
    std::lock_guard lock(H().mutex);
    H().wakeup = std::move(wake);
}

uint32_t MsUntilNextTimer()
{
    std::lock_guard lock(H().mutex);
    const auto next = NextDueLocked();
    if (next == Clock::time_point::max())
        return kNoTimer;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<uint32_t>(std::min<long long>(left, kNoTimer - 1));
}

// ---- HandOffChannel ----------------------------------------------------------------

HandOffChannel::HandOffChannel() : state_(std::make_shared<State>()) { }

bool HandOffChannel::Synchronize(const std::function<void()>& fn) const { return SynchronizeIn(state_, fn); }

void HandOffChannel::Queue(std::function<void()> fn) const
{
    if (fn)
        Enqueue(Task { std::move(fn), nullptr, state_ });
}

void HandOffChannel::Close() const
{
    std::vector<Task> dropped;
    {
        std::lock_guard lock(H().mutex);
        if (state_->closed)
            return;
        state_->closed = true;
        auto& queue = H().queue;
        for (auto it = queue.begin(); it != queue.end();) {
            if (it->channel == state_) {
                if (it->sync)
                    it->sync->state = SyncCall::State::Cancelled;
                dropped.push_back(std::move(*it));
                it = queue.erase(it);
            } else {
                ++it;
            }
        }
    }
    H().finished.notify_all();
}

bool HandOffChannel::Closed() const
{
    std::lock_guard lock(H().mutex);
    return state_->closed;
}

bool HandOffChannel::RunningOnMain() const
{
    std::lock_guard lock(H().mutex);
    return state_->runningOnMain > 0;
}

// ---- OwnedThread -------------------------------------------------------------------

OwnedThread::~OwnedThread() { Stop(); }

void OwnedThread::Start(std::function<void(const HandOffChannel& channel)> body, TThreadHolds holds, const char* name)
{
    Stop();
    holds_ = holds;
    channel_ = HandOffChannel();
    auto end = std::make_shared<ThreadEnd>();
    std::unique_lock started(end->started);
    thread_ = std::thread([body = std::move(body), end, channel = channel_] {
        {
            std::lock_guard wait(end->started);
        }
        t_ownChannel = channel.state_;
        try {
            body(channel);
        } catch (...) {
            LogCaught(LogLevel::Error, "thread", "owned thread");
        }
        {
            // Under the lock, so an owner between its look at the flag and its wait still wakes.
            std::lock_guard lock(H().mutex);
            end->ended.store(true);
        }
        H().queued.notify_all();   // an owner waiting for the end in Stop
        // A join handed on to the main thread happens at its next pump.
        if (end->handedOn.load())
            platform::Queue([] { });
    });
    // Named while the body still waits on started.
    if (name)
        pthread_setname_np(thread_.native_handle(), name);
    end_ = end;
}

void OwnedThread::Stop() { StopOrHandOn(holds_ == TThreadHolds::Itself); }

void OwnedThread::StopLater() { StopOrHandOn(true); }

namespace {

// A stopped thread's waits on the main thread are answered at once (its channel is closed),
// so it ends within moments; one that does not is named in the log, since its owner cannot
// go before it has.
// "thread <id>", with the name the thread gave itself when it has one.
std::string Named(std::thread& thread)
{
    std::ostringstream name;
    name << "thread " << thread.get_id();
    char own[16] = {};
    if (thread.joinable() && pthread_getname_np(thread.native_handle(), own, sizeof own) == 0 && own[0])
        name << " (" << own << ")";
    return name.str();
}

void AwaitEnd(const ThreadEnd& end, std::thread& thread)
{
    constexpr auto kReportAfter = std::chrono::seconds(2);
    std::unique_lock lock(H().mutex);
    if (H().queued.wait_for(lock, kReportAfter, [&] { return end.ended.load(); }))
        return;
    lock.unlock();
    Log(LogLevel::Warning, "thread", Named(thread) + " has not ended 2 s after it was told to stop; still waiting");
    lock.lock();
    H().queued.wait(lock, [&] { return end.ended.load(); });
}

} // namespace

void OwnedThread::StopOrHandOn(bool later)
{
    channel_.Close();
    if (!thread_.joinable())
        return;
    const bool self = thread_.get_id() == std::this_thread::get_id();
    if (self || (later && !end_->ended.load()) || (IsMainThread() && channel_.RunningOnMain())) {
        // The thread cannot end before this call returns: the main thread joins it later.
        end_->handedOn.store(true);
        {
            std::lock_guard lock(H().mutex);
            H().deferred.push_back(Deferred { std::move(thread_), end_ });
        }
        if (end_->ended.load())
            platform::Queue([] { });
    } else {
        AwaitEnd(*end_, thread_);
        thread_.join();
    }
    end_.reset();
}

int JoinThreadsAtExit(uint32_t ms)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    std::vector<Deferred> left;
    {
        std::unique_lock lock(H().mutex);
        H().queued.wait_until(lock, deadline, [] {
            return std::all_of(H().deferred.begin(), H().deferred.end(), [](const Deferred& d) { return d.end->ended.load(); });
        });
        left.swap(H().deferred);
    }
    int stuck = 0;
    for (auto& d : left) {
        if (d.end->ended.load()) {
            d.thread.join();
            continue;
        }
        Log(LogLevel::Warning, "thread", Named(d.thread) + " did not end by the program's exit; left running");
        d.thread.detach();
        ++stuck;
    }
    return stuck;
}

int ThreadsAwaitingJoin()
{
    std::lock_guard lock(H().mutex);
    return static_cast<int>(H().deferred.size());
}

// ---- MainThreadTimer ---------------------------------------------------------------

MainThreadTimer::~MainThreadTimer() { Stop(); }

void MainThreadTimer::Start(uint32_t ms, std::function<void()> fn)
{
    AssertMainThread();
    // A fresh state, so a round of ProcessMessages that already took the old one skips it.
    Stop();
    state_ = std::make_shared<State>();
    state_->armed = true;
    state_->due = Clock::now() + std::chrono::milliseconds(ms);
    state_->fn = std::move(fn);
    {
        std::lock_guard lock(H().mutex);
        H().timers.push_back(state_);
        ++H().wakes;
    }
    H().queued.notify_all();
    CallWakeup();
}

void MainThreadTimer::Stop()
{
    if (!state_)
        return;
    std::function<void()> fn;
    {
        std::lock_guard lock(H().mutex);
        state_->armed = false;
        fn = std::move(state_->fn);
    }
    state_.reset();
}

bool MainThreadTimer::Pending() const
{
    if (!state_)
        return false;
    std::lock_guard lock(H().mutex);
    return state_->armed;
}

} // namespace platform
