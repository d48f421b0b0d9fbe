// The main-thread hand-off bound to the Qt event loop: work that other threads hand to the
// main thread runs from the loop the windows already run, never from a second loop.
#pragma once

namespace platform {

// Main thread only (the thread of the QCoreApplication), after the application exists.
// Install marks the calling thread as the main thread, makes every Queue and Synchronize
// post one pump into the Qt event loop, and pumps once for work queued before. The
// hand-off's timers fire from a Qt timer. Uninstall
// (also run when the application object goes) returns the hand-off to the headless pump.
void InstallQtMainThread();
void UninstallQtMainThread();
bool QtMainThreadInstalled();

} // namespace platform
