// The timers of one view on the user-interface thread: flash steps, hint delays and scroll
// repeats. Time comes from the injectable tick (platform/Tick.h); the view wakes Poll with
// one single-shot timer at MsUntilNext, tests advance a test clock and call Poll. No threads.
// Main thread only.
#pragma once
#include <cstdint>
#include <functional>
#include <queue>
#include <unordered_map>
#include <vector>

#include "platform/Tick.h"

namespace talvane::ui {

class TTalvaneAnimationTicker {
public:
    using TimerId = uint64_t;
    // Runs at its due time with the current tick; returns the milliseconds until it wants to
    // run again (at least 1 is used), or a negative value when it is done.
    using Step = std::function<int(platform::Tick now)>;

    TTalvaneAnimationTicker();
    TTalvaneAnimationTicker(const TTalvaneAnimationTicker&) = delete;
    TTalvaneAnimationTicker& operator=(const TTalvaneAnimationTicker&) = delete;

    // First run after delayMs (0: at the next Poll). Never 0 as an id.
    TimerId Start(uint32_t delayMs, Step step);
    // A one-shot run of fn after delayMs; starting it again replaces the pending one. id holds
    // the pending timer and is 0 once fn has run (it must outlive the timer).
    void StartOnce(TimerId& id, uint32_t delayMs, std::function<void()> fn);
    // Forgets the timer; safe from inside any step, also its own.
    void Stop(TimerId id);
    bool Active(TimerId id) const { return id != 0 && timers_.count(id) != 0; }
    size_t ActiveCount() const { return timers_.size(); }

    // Runs every step that is due now. A step rescheduled while it runs waits for the next Poll.
    void Poll();
    // Milliseconds until the earliest due step (0 when one is due), -1 when none waits.
    int MsUntilNext();

    // Called whenever the earliest due time may have moved (the view re-arms its timer).
    std::function<void()> OnScheduleChanged;

private:
    struct Entry {
        int64_t due;
        uint64_t sequence;
        Step step;
    };
    struct Due {
        int64_t due;
        uint64_t sequence;
        TimerId id;
        bool operator>(const Due& o) const { return due != o.due ? due > o.due : sequence > o.sequence; }
    };
    int64_t Now();
    void Push(TimerId id, int64_t due);
    void Changed();

    std::unordered_map<TimerId, Entry> timers_;
    std::priority_queue<Due, std::vector<Due>, std::greater<Due>> queue_;
    TimerId nextId_ = 1;
    uint64_t nextSequence_ = 1;
    platform::Tick lastTick_ = 0;
    int64_t now_ = 0;
};

} // namespace talvane::ui
