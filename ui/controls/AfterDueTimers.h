// The next part of work cut into parts, run on a later turn of the loop. Main thread only.
#pragma once
#include <functional>

class QObject;

namespace talvane::ui {

// Runs fn on a later turn, after the timers that are due by then (nothing once context is
// gone). A call posted from a long turn (QTimer::singleShot(0), a queued call) runs in the
// loop's next round of posted events, ahead of the timers that fell due during that turn, so
// two long turns in a row held the thread as one; a zero-time timer queues behind those
// timers instead.
void AfterDueTimers(QObject* context, std::function<void()> fn);

} // namespace talvane::ui
