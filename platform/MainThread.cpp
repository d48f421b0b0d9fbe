#include "MainThread.h"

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

std::mutex g_mutex;
// The two condition variables are never destroyed: at program exit a detached thread may
// still wait in Synchronize for a pump that never comes, and destroying a condition
// variable that has a waiter blocks the exit for ever.
std::condition_variable& Queued()    // work queued, or a wake for ProcessMessagesFor
{
    static auto* cv = new std::condition_variable;
    return *cv;
}
std::condition_variable& Finished()  // a Synchronize call finished or was cancelled
{
    static auto* cv = new std::condition_variable;
    return *cv;
}
std::deque<Task> g_queue;
bool g_shutdown = false;
uint64_t g_wakes = 0;
std::function<void()> g_wakeup;
std::atomic<std::thread::id> g_mainThread {};

// A pump waiting for a flag set without a wake still sees it this soon.
constexpr auto kPredicateSlice = std::chrono::milliseconds(10);

void CallWakeup()
{
    std::function<void()> wake;
    {
        std::lock_guard lock(g_mutex);
        wake = g_wakeup;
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
            std::lock_guard lock(g_mutex);
            if (g_shutdown)
                return false;
        }
        if (fn)
            fn();
        return true;
    }
    auto call = std::make_shared<SyncCall>();
    call->fn = &fn;
    {
        std::lock_guard lock(g_mutex);
        if (g_shutdown)
            return false;
        g_queue.push_back(Task { {}, call });
        ++g_wakes;
    }
    Queued().notify_all();
    CallWakeup();

    std::unique_lock lock(g_mutex);
    Finished().wait(lock, [&] {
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
        std::lock_guard lock(g_mutex);
        if (g_shutdown)
            return;
        g_queue.push_back(Task { std::move(fn), nullptr });
        ++g_wakes;
    }
    Queued().notify_all();
    CallWakeup();
}

int ProcessMessages()
{
    assert(g_mainThread.load() == std::thread::id() || IsMainThread());
    size_t budget;
    {
        std::lock_guard lock(g_mutex);
        budget = g_queue.size();
    }
    int ran = 0;
    while (budget-- > 0) {
        Task task;
        {
            std::lock_guard lock(g_mutex);
            if (g_shutdown || g_queue.empty())
                break;
            task = std::move(g_queue.front());
            g_queue.pop_front();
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
                std::lock_guard lock(g_mutex);
                task.sync->error = std::move(error);
                task.sync->state = SyncCall::State::Done;
            }
            Finished().notify_all();
        } else {
            try {
                task.fn();
            } catch (...) {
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
            std::lock_guard lock(g_mutex);
            wakesBefore = g_wakes;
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
        std::unique_lock lock(g_mutex);
        Queued().wait_until(lock, until, [&] { return g_wakes != wakesBefore; });
    }
}

void WakeMainThread()
{
    {
        std::lock_guard lock(g_mutex);
        ++g_wakes;
    }
    Queued().notify_all();
}

void ShutdownMainThread()
{
    std::deque<Task> dropped;
    {
        std::lock_guard lock(g_mutex);
        g_shutdown = true;
        for (auto& task : g_queue)
            if (task.sync)
                task.sync->state = SyncCall::State::Cancelled;
        dropped.swap(g_queue);
        ++g_wakes;
    }
    Finished().notify_all();
    Queued().notify_all();
    // The dropped calls' captures are released here, outside the lock.
}

void RestartMainThread()
{
    std::lock_guard lock(g_mutex);
    g_shutdown = false;
}

void SetMainThreadWakeup(std::function<void()> wake)
{
    std::lock_guard lock(g_mutex);
    g_wakeup = std::move(wake);
}

} // namespace platform
