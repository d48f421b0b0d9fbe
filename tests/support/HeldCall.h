// A call held on the thread that makes it until the test lets go, or until a bound runs out
// (so a thread that waits for the held one is reported, not hung): how a test holds a worker
// thread inside its send while the main thread stops it.
#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace testsupport {

class THeldCall {
public:
    explicit THeldCall(std::chrono::milliseconds bound = std::chrono::seconds(20)) : bound_(bound) { }
    // Lets go of a call still held.
    ~THeldCall() { LetGo(); }
    THeldCall(const THeldCall&) = delete;
    THeldCall& operator=(const THeldCall&) = delete;

    // In the held call: the first one waits here; later ones pass.
    void Hold()
    {
        std::unique_lock lock(m_);
        ++calls_;
        if (held_)
            return;
        held_ = true;
        cv_.notify_all();
        if (!cv_.wait_for(lock, bound_, [&] { return letGo_; }))
            outlived_ = true;
    }
    // The test: waits until a call is held (false after the bound).
    bool WaitHeld()
    {
        std::unique_lock lock(m_);
        return cv_.wait_for(lock, bound_, [&] { return held_; });
    }
    void LetGo()
    {
        std::lock_guard lock(m_);
        letGo_ = true;
        cv_.notify_all();
    }
    // The held call was let go by the bound, not by the test: something waited for it.
    bool Outlived() const
    {
        std::lock_guard lock(m_);
        return outlived_;
    }
    int Calls() const
    {
        std::lock_guard lock(m_);
        return calls_;
    }

private:
    const std::chrono::milliseconds bound_;
    mutable std::mutex m_;
    std::condition_variable cv_;
    bool held_ = false, letGo_ = false, outlived_ = false;
    int calls_ = 0;
};

} // namespace testsupport
