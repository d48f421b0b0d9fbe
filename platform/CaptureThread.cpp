/*
 * Runs a capture body on its own thread, with m_ guarding the stop flag, the thread handle and the
 * reported state. Stop sets the flag and signals cv_, which ends a WaitUntil early and with it a
 * RunPaced loop. The flag stays set until the next Start.
 */
#include "platform/CaptureThread.h"

namespace platform {

void CaptureThread::Start(MediaBackend backend, std::function<void()> body)
{
    std::lock_guard<std::mutex> hold(m_);
    stop_ = false;
    error_.clear();
    delivered_ = 0;
    backend_ = backend;
    thread_ = std::thread(std::move(body));
}

bool CaptureThread::Fail(std::string error)
{
    std::lock_guard<std::mutex> hold(m_);
    backend_ = MediaBackend::Closed;
    error_ = std::move(error);
    delivered_ = 0;
    return false;
}

void CaptureThread::Stop()
{
    std::unique_lock<std::mutex> lk(m_);
    stop_ = true;
    backend_ = MediaBackend::Closed;
    cv_.notify_all();
    if (!thread_.joinable() || thread_.get_id() == std::this_thread::get_id()) return;
    // Moved out so that m_ can be released before the join: a body inside Stopping or WaitUntil
    // needs m_ to finish.
    std::thread t = std::move(thread_);
    lk.unlock();
    t.join();
}

bool CaptureThread::Stopping() const
{
    std::lock_guard<std::mutex> hold(m_);
    return stop_;
}

bool CaptureThread::WaitUntil(Clock::time_point until)
{
    std::unique_lock<std::mutex> lk(m_);
    return !cv_.wait_until(lk, until, [&] { return stop_; });
}

void CaptureThread::RunPaced(std::chrono::milliseconds interval, const std::function<void(uint32_t n)>& produce)
{
    auto next = Clock::now();
    for (uint32_t n = 0;; ++n) {
        // Counted from the last deadline, not from now: at 20 ms with a 5 ms produce, calls still
        // fall at 20, 40 and 60.
        next += interval;
        if (!WaitUntil(next)) return;
        produce(n);
    }
}

MediaBackend CaptureThread::Backend() const
{
    std::lock_guard<std::mutex> hold(m_);
    return backend_;
}

std::string CaptureThread::LastError() const
{
    std::lock_guard<std::mutex> hold(m_);
    return error_;
}

} // namespace platform
