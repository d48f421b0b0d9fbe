// Work cut into steps that run one per turn of the main loop: the first at once, each next
// one on a later turn, so that no turn holds the thread for all of it. Starting again drops
// what the earlier run had left (its work is to be done anew), and so does Stop (the session
// it served ended). Main thread only.
//
// The next step goes through a scheduler: by default a queued hand-off call, which waits for
// the next round of the hand-off (a zero-time hand-off timer armed in a frame's handler ran
// in that same round, and both steps held one turn). Under the windows a zero-time Qt timer
// is better: it runs once the loop has nothing else to do, so the timers and drawing due
// between two steps come first, where queued calls chained one after another keep them out.
#pragma once
#include "platform/MainThread.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

namespace talvane::shell {

class TTurnSteps {
public:
    using Step = std::function<void()>;
    // Runs a call on a later turn of the main loop.
    using Scheduler = std::function<void(std::function<void()>)>;
    // name says in the log whose step failed.
    explicit TTurnSteps(std::string name, Scheduler later = {}) : name_(std::move(name)), later_(std::move(later)) {}
    TTurnSteps(const TTurnSteps&) = delete;
    TTurnSteps& operator=(const TTurnSteps&) = delete;

    void Start(std::deque<Step> steps);
    // As Start, but the first step waits for a later turn too (the turn that asks already
    // holds work of its own).
    void StartNextTurn(std::deque<Step> steps);
    void Stop();
    // Steps not yet run.
    size_t Left() const { return steps_.size(); }
    // Runs the next step now (the scheduled call's work; tests call it too). A step that fails is
    // logged and the ones after it still run.
    void RunNext();

private:
    std::string name_;
    std::deque<Step> steps_;
    Scheduler later_;
    uint64_t run_ = 0;
    uint64_t queued_ = 0;
    void RunNextTurn();
    // A call scheduled before this went does nothing.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace talvane::shell
