/*
 * Counts on-time probes in a row and eases the lateness limit while quiet stays away; a quiet run
 * restores the base limit.
 */
#include "ui/conversation/logic/QuietProbes.h"

namespace talvane::conversation {

bool TQuietProbes::Probe(double dueMs, double ranMs)
{
    if (++sinceQuiet_ >= kPatience) {
        sinceQuiet_ = 0;
        // A base of 5 ms can grow to 160 ms.
        if (lateMs_ < baseLateMs_ * kMostGrowth)
            lateMs_ *= 2;
    }
    if (ranMs - dueMs > lateMs_) {
        onTime_ = 0;
        return false;
    }
    if (++onTime_ < needed_)
        return false;
    onTime_ = 0;
    sinceQuiet_ = 0;
    lateMs_ = baseLateMs_;
    return true;
}

} // namespace talvane::conversation
