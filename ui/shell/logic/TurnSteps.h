// Work cut into steps that run one per turn of the main loop: the first at once, each next
// one on a later turn, so that no turn holds the thread for all of it. Starting again drops
// what the earlier run had left (its work is to be done anew), and so does Stop (the session
// it served ended). Main thread only.
#pragma once
#include "platform/MainThread.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <string>

namespace talvane::shell {

class TTurnSteps {
public:
    using Step = std::function<void()>;
    // name says in the log whose step failed.
    explicit TTurnSteps(std::string name) : name_(std::move(name)) {}
    TTurnSteps(const TTurnSteps&) = delete;
    TTurnSteps& operator=(const TTurnSteps&) = delete;

    void Start(std::deque<Step> steps);
    void Stop();
    // Steps not yet run.
    size_t Left() const { return steps_.size(); }
    // Runs the next step now (the timer's work; tests call it too). A step that fails is
    // logged and the ones after it still run.
    void RunNext();

private:
    std::string name_;
    std::deque<Step> steps_;
    uint64_t run_ = 0;
    platform::MainThreadTimer timer_;
};

} // namespace talvane::shell
