#include "ui/conversation/logic/QuietProbes.h"

namespace talvane::conversation {

bool TQuietProbes::Probe(double dueMs, double ranMs)
{
    if (ranMs - dueMs > lateMs_) {
        onTime_ = 0;
        return false;
    }
    if (++onTime_ < needed_)
        return false;
    onTime_ = 0;
    return true;
}

} // namespace talvane::conversation
