// Main-thread hand-off in place of the window message loop's thread synchronisation.
// The headless binding is a queue that the main thread pumps; a Qt binding replaces the
// pump when the first window exists.
#pragma once
#include <cstdint>
#include <functional>

namespace platform {

// Marks the calling thread as the main (user-interface) thread. Call once at start-up;
// tests call it on the test's thread.
void SetMainThread();
bool IsMainThread();

// Runs fn on the main thread and waits until it has run. Called on the main thread it
// runs fn at once. Returns false (fn not run) once ShutdownMainThread has been called.
// An exception thrown by fn is rethrown in the caller.
bool Synchronize(const std::function<void()>& fn);

// Queues fn for the main thread and returns at once.
void Queue(std::function<void()> fn);

// Runs what other threads handed to the main thread. Main thread only.
// Returns the number of calls run.
int ProcessMessages();

// Pumps for up to ms milliseconds, returning early once pred() holds (checked after each
// batch). Main thread only. Returns pred()'s last value (true when pred is empty).
bool ProcessMessagesFor(uint32_t ms, const std::function<bool()>& pred = {});

// Wakes every waiting Synchronize with false and refuses further calls.
void ShutdownMainThread();
// Undoes ShutdownMainThread (for tests that start several clients in one process).
void RestartMainThread();

// A binding replaces the headless pump: wake() is called (from any thread) whenever work
// was queued; the binding then calls ProcessMessages on its main thread.
void SetMainThreadWakeup(std::function<void()> wake);

} // namespace platform
