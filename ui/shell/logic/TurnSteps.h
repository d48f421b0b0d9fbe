// Work cut into steps that run one per turn of the main loop: the first at once, each next
// one on a later turn, so that no turn holds the thread for all of it. Starting again drops
// what the earlier run had left (its work is to be done anew), and so does Stop (the session
// it served ended). Main thread only.
//
// The next step is a queued hand-off call, not a zero-time timer: the hand-off's round runs
// the timers that fall due during it, so a step started from a frame's handler ran its next
// step in the same round, and the windows' thread saw both as one turn.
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

    ~TTurnSteps();

    void Start(std::deque<Step> steps);
    // As Start, but the first step waits for a later turn too (the turn that asks already
    // holds work of its own).
    void StartNextTurn(std::deque<Step> steps);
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
    uint64_t queued_ = 0;
    void RunNextTurn();
    // Closed when this goes: a call still queued then is dropped.
    platform::HandOffChannel channel_;
};

} // namespace talvane::shell
