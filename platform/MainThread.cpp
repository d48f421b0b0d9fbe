#include "MainThread.h"
#include "Log.h"

#include <atomic>
#include <cassert>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

namespace platform {

namespace {

// State of one Synchronize call, shared between the waiting thread and the pump.
struct SyncCall {
    enum class State { Pending, Running, Done, Cancelled };
    const std::function<void()>* fn = nullptr;
    State state = State::Pending;
    std::exception_ptr error;
};

struct Task {
    std::function<void()> fn;        // a Queue call
    std::shared_ptr<SyncCall> sync;  // or a Synchronize call
};

struct HandOff {
    std::mutex mutex;
    std::condition_variable queued;    // work queued, or a wake for ProcessMessagesFor
    std::condition_variable finished;  // a Synchronize call finished or was cancelled
    std::deque<Task> queue;
    bool shutdown = false;
    uint64_t wakes = 0;
    std::function<void()> wakeup;
};

// Never destroyed: a detached thread may still wait in Synchronize when the program ends,
// and destroying a condition variable that a thread waits on blocks the exit for ever.
// Such a thread stays blocked until the process is gone.
HandOff& H()
{
    static HandOff* handOff = new HandOff;
    return *handOff;
}

std::atomic<std::thread::id> g_mainThread {};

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

} // namespace

void SetMainThread() { g_mainThread.store(std::this_thread::get_id()); }

bool IsMainThread() { return g_mainThread.load() == std::this_thread::get_id(); }

bool Synchronize(const std::function<void()>& fn)
{
    if (IsMainThread()) {
        {
            std::lock_guard lock(H().mutex);
            if (H().shutdown)
                return false;
        }
        if (fn)
            fn();
        return true;
    }
    auto call = std::make_shared<SyncCall>();
    call->fn = &fn;
    {
        std::lock_guard lock(H().mutex);
        if (H().shutdown)
            return false;
        H().queue.push_back(Task { {}, call });
        ++H().wakes;
    }
    H().queued.notify_all();
    CallWakeup();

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

void Queue(std::function<void()> fn)
{
    if (!fn)
        return;
    {
        std::lock_guard lock(H().mutex);
        if (H().shutdown)
            return;
        H().queue.push_back(Task { std::move(fn), nullptr });
        ++H().wakes;
    }
    H().queued.notify_all();
    CallWakeup();
}

int ProcessMessages()
{
    assert(g_mainThread.load() == std::thread::id() || IsMainThread());
    size_t budget;
    {
        std::lock_guard lock(H().mutex);
        budget = H().queue.size();
    }
    int ran = 0;
    while (budget-- > 0) {
        Task task;
        {
            std::lock_guard lock(H().mutex);
            if (H().shutdown || H().queue.empty())
                break;
            task = std::move(H().queue.front());
            H().queue.pop_front();
            if (task.sync)
                task.sync->state = SyncCall::State::Running;
        }
        ++ran;
        if (task.sync) {
            std::exception_ptr error;
            try {
                if (*task.sync->fn)
                    (*task.sync->fn)();
            } catch (...) {
                error = std::current_exception();
            }
            {
                std::lock_guard lock(H().mutex);
                task.sync->error = std::move(error);
                task.sync->state = SyncCall::State::Done;
            }
            H().finished.notify_all();
        } else {
            try {
                task.fn();
            } catch (...) {
                platform::LogCaught(platform::LogLevel::Warning, "main", "call queued for the main thread");
                // Dropped without a message, as the message loop drops it.
            }
        }
    }
    return ran;
}

bool ProcessMessagesFor(uint32_t ms, const std::function<bool()>& pred)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        uint64_t wakesBefore;
        {
            std::lock_guard lock(H().mutex);
            wakesBefore = H().wakes;
        }
        ProcessMessages();
        if (pred && pred())
            return true;
        const auto now = Clock::now();
        if (now >= deadline)
            return pred ? pred() : true;
        auto until = deadline;
        if (pred && deadline - now > kPredicateSlice)
            until = now + kPredicateSlice;
        std::unique_lock lock(H().mutex);
        H().queued.wait_until(lock, until, [&] { return H().wakes != wakesBefore; });
    }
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

} // namespace platform
