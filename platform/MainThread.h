// Main-thread hand-off in place of the window message loop's thread synchronisation.
// The headless binding is a queue that the main thread pumps; a Qt binding replaces the
// pump when the first window exists.
#pragma once
#include <cstdint>
#include <functional>

namespace platform {

// Thread rules: SetMainThread, ProcessMessages and ProcessMessagesFor on the main thread only;
// everything else from any thread.
//
// Marks the calling thread as the main (user-interface) thread. Call once at start-up;
// tests call it on the test's thread. Until it is called no thread is the main thread and
// Synchronize from another thread waits for a pump that never comes: call it first.
void SetMainThread();
bool IsMainThread();

// Runs fn on the main thread and waits until it has run. Called on the main thread it
// runs fn at once. Returns false (fn not run) once ShutdownMainThread has been called.
// An exception thrown by fn is rethrown in the caller. A caller still waiting when the
// program ends stays blocked: the hand-off is never torn down, so the exit does not wait.
bool Synchronize(const std::function<void()>& fn);

// Queues fn for the main thread and returns at once.
void Queue(std::function<void()> fn);

// Runs what other threads handed to the main thread. Main thread only.
// Runs the calls queued when it starts (calls queued meanwhile wait for the next round).
// An exception thrown by a queued call is dropped, as the message loop drops it.
// Returns the number of calls run.
int ProcessMessages();

// Pumps for up to ms milliseconds, returning early once pred() holds (checked after each
// batch). Main thread only. Returns pred()'s last value (true when pred is empty).
// The bound is real time (a steady clock), not the injectable tick: it waits for other
// threads, which a test clock does not move. Between batches it sleeps on a condition
// variable that Queue and WakeMainThread signal; it also looks at pred() every few
// milliseconds so that a flag set by another thread without a wake is still seen.
// With an empty pred it pumps for the whole ms.
bool ProcessMessagesFor(uint32_t ms, const std::function<bool()>& pred = {});

// Wakes a ProcessMessagesFor waiting on the main thread so it re-checks its condition.
void WakeMainThread();

// Wakes every waiting Synchronize with false and refuses further calls. Calls still queued
// are dropped; a Synchronize call already running on the main thread is waited for.
void ShutdownMainThread();
// Undoes ShutdownMainThread (for tests that start several clients in one process).
void RestartMainThread();

// A binding replaces the headless pump: wake() is called (from any thread) whenever work
// was queued; the binding then calls ProcessMessages on its main thread.
void SetMainThreadWakeup(std::function<void()> wake);

} // namespace platform
