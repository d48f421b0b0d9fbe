// The main-thread hand-off bound to the Qt event loop: work that other threads hand to the
// main thread runs from the loop the windows already run, never from a second loop.
#pragma once

#include <cstdint>

namespace platform {

// Main thread only (the thread of the QCoreApplication), after the application exists.
// Install marks the calling thread as the main thread, makes every Queue and Synchronize
// post one pump into the Qt event loop, and pumps once for work queued before. The
// hand-off's timers fire from a Qt timer. Uninstall
// (also run when the application object goes) returns the hand-off to the headless pump.
void InstallQtMainThread();
void UninstallQtMainThread();
bool QtMainThreadInstalled();

// A window about to be shown draws for the first time in the round of posted events after its
// show: the hand-off's rounds (a link turn among them) wait from Hold until Release, so that
// none of them shares a turn with the show or that drawing. Each hold ends at its Release or
// after maxMs, whichever comes first; the rounds wait while any hold lasts. Release takes what
// Hold returned and ends that hold only: the late release of a hold that ran out leaves a newer
// one alone. Main thread only; without the Qt pump they do nothing (Hold returns 0).
using TRoundsHold = uint64_t;
TRoundsHold HoldQtMainThreadRounds(int maxMs);
void ReleaseQtMainThreadRounds(TRoundsHold hold);

} // namespace platform
