/*
 * Runs many timers off one clock that is summed from tick differences. The map holds the live
 * timers and the queue orders their due times; a queue entry counts only while its sequence
 * matches the one in the map. Stopping or rescheduling can therefore leave stale entries behind,
 * which Poll and MsUntilNext drop when they reach the top.
 */
#include "ui/controls/logic/TalvaneAnimationTicker.h"

#include "platform/Tick.h"

namespace talvane::ui {

TTalvaneAnimationTicker::TTalvaneAnimationTicker()
    : lastTick_(platform::GetTickCount64())
{
}

int64_t TTalvaneAnimationTicker::Now()
{
    const platform::Tick tick = platform::GetTickCount64();
    // A test clock set backwards reads as no time passing.
    now_ += static_cast<int64_t>(platform::TickDiff(tick, lastTick_));
    lastTick_ = tick;
    return now_;
}

void TTalvaneAnimationTicker::Push(TimerId id, int64_t due)
{
    // The id must already be in the map, as at() throws otherwise. The fresh sequence makes older
    // queue entries of this timer stale.
    Entry& e = timers_.at(id);
    e.due = due;
    e.sequence = nextSequence_++;
    queue_.push(Due { due, e.sequence, id });
}

void TTalvaneAnimationTicker::Changed()
{
    if (OnScheduleChanged)
        OnScheduleChanged();
}

TTalvaneAnimationTicker::TimerId TTalvaneAnimationTicker::Start(uint32_t delayMs, Step step)
{
    const TimerId id = nextId_++;
    timers_.emplace(id, Entry { 0, 0, std::move(step) });
    Push(id, Now() + delayMs);
    Changed();
    return id;
}

void TTalvaneAnimationTicker::StartOnce(TimerId& id, uint32_t delayMs, std::function<void()> fn)
{
    Stop(id);
    // The id is cleared before fn runs, so fn may call StartOnce with the same id and the new
    // timer's id is kept.
    id = Start(delayMs, [&id, fn = std::move(fn)](uint32_t) {
        id = 0;
        fn();
        return -1;
    });
}

void TTalvaneAnimationTicker::Stop(TimerId id)
{
    // Its queue entries are dropped as they come up.
    if (timers_.erase(id) != 0 && timers_.empty()) {
        queue_ = {};
        Changed();
    }
}

void TTalvaneAnimationTicker::Poll()
{
    const int64_t now = Now();
    std::vector<TimerId> due;
    while (!queue_.empty() && queue_.top().due <= now) {
        const Due d = queue_.top();
        queue_.pop();
        auto it = timers_.find(d.id);
        if (it != timers_.end() && it->second.sequence == d.sequence)
            due.push_back(d.id);
    }
    for (TimerId id : due) {
        auto it = timers_.find(id);
        if (it == timers_.end())
            continue;   // stopped by an earlier step
        // The step may stop itself or start others: it runs outside the map.
        Step step = std::move(it->second.step);
        const int next = step(lastTick_);
        // The step may have erased this entry or started timers, which can rehash the map, so the
        // old iterator must not be used.
        it = timers_.find(id);
        if (it == timers_.end())
            continue;
        if (next < 0) {
            timers_.erase(it);
        } else {
            it->second.step = std::move(step);
            // The wait counts from the time Poll began, and 0 becomes 1 so the timer is not due
            // again at that same time.
            Push(id, now + (next < 1 ? 1 : next));
        }
    }
    if (timers_.empty())
        queue_ = {};
    Changed();
}

int TTalvaneAnimationTicker::MsUntilNext()
{
    while (!queue_.empty()) {
        const Due& d = queue_.top();
        auto it = timers_.find(d.id);
        if (it != timers_.end() && it->second.sequence == d.sequence)
            break;
        queue_.pop();
    }
    if (queue_.empty())
        return -1;
    const int64_t wait = queue_.top().due - Now();
    return wait <= 0 ? 0 : static_cast<int>(wait > 0x7FFFFFFF ? 0x7FFFFFFF : wait);
}

} // namespace talvane::ui
