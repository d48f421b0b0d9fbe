// The thread behind a capture source (the camera of VideoCapture, the microphone of WaveIn):
// starting it, pacing a synthetic source, stopping and joining it, and the state the source
// reports (what stands behind it, why it failed to open, how much it delivered).
//
// Threads: Start, Fail and Stop from any thread but the capture thread (Stop from the capture
// thread only stops; the next Stop elsewhere joins); Stopping, WaitUntil, RunPaced and Deliver
// on the capture thread; the getters anywhere.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/SyntheticMedia.h"

namespace platform {

class CaptureThread {
public:
    using Clock = std::chrono::steady_clock;

    CaptureThread() = default;
    ~CaptureThread() { Stop(); }
    CaptureThread(const CaptureThread&) = delete;
    CaptureThread& operator=(const CaptureThread&) = delete;

    // Runs body on a new thread with the state reset (no error, nothing delivered). The
    // previous thread must have been stopped.
    void Start(MediaBackend backend, std::function<void()> body);
    // An open that failed: nothing runs, error says why. Returns false for the caller to pass on.
    bool Fail(std::string error);
    // Stops the thread and waits for it: once this returns no delivery runs or will run.
    void Stop();

    bool Stopping() const;
    // Sleeps until the time point; false (at once) when stopped.
    bool WaitUntil(Clock::time_point until);
    // A synthetic source: produce(n) every interval, n counting from 0, until stopped.
    void RunPaced(std::chrono::milliseconds interval, const std::function<void(uint32_t n)>& produce);
    // Hands one capture to the handler unless stopped, counting it.
    template <class Handler, class... Args>
    void Deliver(const Handler& handler, Args&&... args)
    {
        if (Stopping()) return;
        ++delivered_;
        if (handler) handler(std::forward<Args>(args)...);
    }

    MediaBackend Backend() const;
    std::string LastError() const;
    uint64_t Delivered() const { return delivered_.load(); }

private:
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::thread thread_;
    bool stop_ = false;
    MediaBackend backend_ = MediaBackend::Closed;
    std::string error_;
    std::atomic<uint64_t> delivered_ { 0 };
};

} // namespace platform
