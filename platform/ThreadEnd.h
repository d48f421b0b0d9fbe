// The end of a thread that holds what it uses, as its owner sees it when it goes: the owner
// tells the thread to stop, never waits in OwnedThread::Stop, and then waits here for a
// bounded time (the program's exit may wait; nothing else does). A thread that did not end
// is named in the log and left running with what it holds; the process's exit ends it.
// Any thread.
#pragma once
#include "platform/Log.h"
#include "platform/MainThread.h"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace platform {

class TThreadEnd {
public:
    // Starts body(state, channel) on thread, named name in the system's list of threads (at
    // most 15 bytes); the thread lets go of state before it reports its end to end.
    template <class State, class Body>
    static void Start(OwnedThread& thread, const std::shared_ptr<TThreadEnd>& end, const char* name,
        std::shared_ptr<State> state, Body body)
    {
        thread.Start(
            [end, state = std::move(state), body = std::move(body)](const HandOffChannel& channel) mutable {
                body(*state, channel);
                state.reset();
                end->Ended();
            },
            TThreadHolds::Itself, name);
    }
    // The owner, once it told the thread to end: stops it (never waiting there), then waits
    // for its end at most ms (WaitFor).
    bool Stop(OwnedThread& thread, uint32_t ms, const std::string& name)
    {
        thread.Stop();
        return WaitFor(ms, name);
    }
    // The thread, last thing, once it has let go of what it holds.
    void Ended()
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
        cv_.notify_all();
    }
    // The owner: true when the thread ended within ms; otherwise a log line names it.
    bool WaitFor(uint32_t ms, const std::string& name)
    {
        std::unique_lock lock(mutex_);
        if (cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return ended_; }))
            return true;
        lock.unlock();
        Log(LogLevel::Warning, "thread",
            "the " + name + " thread did not end within " + std::to_string(ms) + " ms; left running with what it holds");
        return false;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool ended_ = false;
};

} // namespace platform
