// The main thread's loop and the end of its turn: whoever runs the loop says so, so that work
// may wait for the turn's end only where a loop will end it.
#pragma once

namespace platform {

// Held by whoever runs the main thread's loop while it runs it (the Qt loop in the program
// and its pump, ProcessMessagesFor, RunMessageLoop): a call queued meanwhile is sure to run
// once the loop's current turn is over. Leaving a scope ends the turn (EndMainTurn), so what
// waited for it does not outlast the loop. Main thread only; scopes nest.
class MainLoopScope {
public:
    MainLoopScope();
    ~MainLoopScope();
    MainLoopScope(const MainLoopScope&) = delete;
    MainLoopScope& operator=(const MainLoopScope&) = delete;
};

// True on the main thread while a MainLoopScope is open there; false on other threads and
// on a main thread that runs no loop (work held for the turn's end would never leave).
bool MainLoopRunning();

// The one function that ends a turn of the main loop early (the links' held sends); set once
// by whoever holds work for the turn's end. Any thread.
void SetMainTurnEnd(void (*fn)());

// The main loop's turn is over: its scope is left, or the main thread is about to block in a
// wait that runs no queued calls (a thread's join, a wait for another thread's event). Runs
// the turn-end function at once on the main thread; does nothing on other threads.
void EndMainTurn();

} // namespace platform
