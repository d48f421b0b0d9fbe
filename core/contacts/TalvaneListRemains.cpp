/*
 * Frees queued jobs in order on a zero-delay timer, which Queue arms and Step arms again while
 * work is left.
 */
#include "core/contacts/TalvaneListRemains.h"

#include <chrono>

namespace talvane {

TListRemains& TListRemains::OfSessions()
{
    static TListRemains* remains = new TListRemains;
    return *remains;
}

void TListRemains::Queue(TJob job)
{
    jobs_.push_back(std::move(job));
    if (!timer_.Pending())
        timer_.Start(0, [this] { Step(); });
}

bool TListRemains::FreeFor(const std::function<bool()>& due)
{
    // Counts across jobs, so many short lists together still reach the clock check at the 256th
    // object.
    size_t freed = 0;
    // The clock is asked every few hundred objects: asking costs more than a free.
    auto over = [&] { return due && (++freed & 255) == 0 && due(); };
    while (!jobs_.empty()) {
        // A job cut short stays at the front and resumes next step, even if it just freed its last
        // object.
        if (!jobs_.front()(over))
            return false;
        jobs_.pop_front();
    }
    return true;
}

void TListRemains::Step()
{
    // Checked only after every 256th free, so a step can run past this end.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(stepMs_);
    if (!FreeFor([&] { return std::chrono::steady_clock::now() >= end; }))
        timer_.Start(0, [this] { Step(); });
}

} // namespace talvane
