/*
 * Moves a call from any other thread to the main thread and waits.
 */
#include "core/session/TalvaneClientLink.h"

#include "platform/MainThread.h"

namespace talvane {

bool HandOffToMainThread(const std::function<void()>& fn)
{
    if (platform::IsMainThread()) return false;
    platform::Synchronize(fn);
    return true;
}

} // namespace talvane
