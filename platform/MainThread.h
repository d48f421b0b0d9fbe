// Main-thread hand-off in place of the window message loop's thread synchronisation.
// The headless binding is a queue that the main thread pumps; a Qt binding runs it from
// the windows' one event loop.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

namespace platform {

// Thread rules: SetMainThread, ProcessMessages, ProcessMessagesFor and the timers on
// the main thread only; everything else from any thread.
//
// Marks the calling thread as the main (user-interface) thread. Call once at start-up;
// tests call it on the test's thread. Until it is called no thread is the main thread and
// Synchronize from another thread waits for a pump that never comes: call it first.
void SetMainThread();
bool IsMainThread();

// In debug builds: stops the program when a main-thread-only member is called on another
// thread (once a main thread is set). Costs nothing in release builds.
#ifdef NDEBUG
inline void AssertMainThread() { }
#else
void AssertMainThread();
#endif

// Runs fn on the main thread and waits until it has run. Called on the main thread it
// runs fn at once. Returns false (fn not run) once ShutdownMainThread has been called.
// An exception thrown by fn is rethrown in the caller. A caller still waiting when the
// program ends stays blocked: the hand-off is never torn down, so the exit does not wait.
bool Synchronize(const std::function<void()>& fn);

// Queues fn for the main thread and returns at once.
void Queue(std::function<void()> fn);

// Runs what other threads handed to the main thread. Main thread only.
// Runs the calls queued when it starts (calls queued meanwhile wait for the next round),
// then the timers that are due, and joins threads whose join was left to it.
// An exception thrown by a queued call is logged and dropped, as the message loop drops it.
// Returns the number of calls and timers run.
int ProcessMessages();
// ProcessMessages in a bounded round, for a binding whose loop has other work between rounds:
// the queued calls, then the due timers, stop once budgetMs have passed after one of them
// ran (0: one call or timer a round). A round that left due timers behind runs them first
// next time, so neither starves the other. True when work is left for another round.
bool ProcessMessagesWithin(uint32_t budgetMs);

// The headless loop (tests, the console program): runs hand-offs for up to ms milliseconds,
// returning early once pred() holds (checked after each batch). Main thread only, and never
// under the windows, whose one loop is Qt's. Returns pred()'s last value (true when pred is
// empty). The bound is real time (a steady clock), not the injectable tick: it waits for
// other threads, which a test clock does not move. Between batches it sleeps on a condition
// variable that Queue and WakeMainThread signal, and looks at pred() every few milliseconds
// so that a flag set by another thread without a wake is still seen. With an empty pred it
// runs for the whole ms.
bool ProcessMessagesFor(uint32_t ms, const std::function<bool()>& pred = {});

// A headless program's one loop (the console): runs hand-offs and timers as they come, until
// done() holds. Everything else reaches it as queued calls; nothing waits inside it.
void RunMessageLoop(const std::function<bool()>& done);

// Keeps fn to run on the main thread as soon as the queued call or timer that runs now
// returns (before a Synchronize caller is let go), so work of one turn can be gathered and
// done once at its end. False, fn dropped, outside such a call (a binding's own event).
// Main thread only.
bool AtTurnEnd(std::function<void()> fn);

// Wakes a ProcessMessagesFor waiting on the main thread so it re-checks its condition.
void WakeMainThread();

// Wakes every waiting Synchronize with false and refuses further calls. Calls still queued
// are dropped; a Synchronize call already running on the main thread is waited for.
void ShutdownMainThread();
// Undoes ShutdownMainThread (for tests that start several clients in one process).
void RestartMainThread();

// A binding replaces the headless pump: wake() is called (from any thread) whenever work
// was queued or a timer was armed; the binding then calls ProcessMessages on its main thread
// and arms its own timer for MsUntilNextTimer().
void SetMainThreadWakeup(std::function<void()> wake);

// Milliseconds until the earliest armed MainThreadTimer is due (0: due now), or
// kNoTimer when none is armed. Any thread.
inline constexpr uint32_t kNoTimer = 0xFFFFFFFFu;
uint32_t MsUntilNextTimer();

// ---- hand-offs and threads that belong to an object ----

// The hand-offs of one owner's worker thread. Close() drops the calls still queued, answers
// a waiting Synchronize with false and refuses later calls, so a stopped owner's thread never
// waits for a main thread that is about to join it. Copies share one channel. Any thread.
class HandOffChannel {
    friend class OwnedThread;

public:
    HandOffChannel();
    // As platform::Synchronize and platform::Queue, within this channel.
    bool Synchronize(const std::function<void()>& fn) const;
    void Queue(std::function<void()> fn) const;
    void Close() const;
    bool Closed() const;
    // True while the main thread runs one of this channel's Synchronize calls.
    bool RunningOnMain() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

// What an owned thread's body reaches while it runs.
enum class TThreadHolds : uint8_t {
    // Its owner's members: Stop waits for the body's end (see OwnedThread).
    Owner,
    // Only what the body holds itself (shared state, copies), so its owner may go while it
    // still runs: Stop never waits, on any thread. The join goes to ProcessMessages, which
    // joins the thread once its body has returned; the program's exit joins what is left
    // (JoinThreadsAtExit).
    Itself,
};

// A worker thread owned by an object, which stops it before it goes: Stop() closes the
// thread's hand-off channel and joins it. The owner first tells the body to end (a flag,
// a socket shut down); the body reaches the main thread through the channel it is given
// (platform::Synchronize on the thread goes through it too) and must return once a hand-off
// returns false. Closing the channel answers every wait the thread has on the main thread,
// so Stop runs nothing meanwhile: no handler runs nested inside it. A thread not ended 2 s
// after it was told is named in the log. When Stop runs on the thread itself, or on the main
// thread inside one of the thread's own Synchronize calls (the thread waits for that call),
// the join is left to ProcessMessages, which joins the thread once its body has returned.
// Threads: Start, Stop and destruction from any thread (on the owned one Stop hands the
// join on).
class OwnedThread {
public:
    OwnedThread() = default;
    ~OwnedThread();
    OwnedThread(const OwnedThread&) = delete;
    OwnedThread& operator=(const OwnedThread&) = delete;

    // Starts body on a new thread with a fresh channel; a thread started before is stopped
    // first. A name (at most 15 bytes) is the thread's in the system's list before its body
    // runs, so a log line about it names it however late it is scheduled. Throws
    // std::system_error when no thread can be made.
    void Start(std::function<void(const HandOffChannel& channel)> body, TThreadHolds holds = TThreadHolds::Owner,
        const char* name = nullptr);
    void Stop();
    // As Stop, but never waits: the join is left to ProcessMessages unless the body has
    // returned already. For a thread held up by something its owner is about to release
    // (a link it sends on, a file copy under way).
    void StopLater();
    bool Started() const { return thread_.joinable(); }
    std::thread::id Id() const { return thread_.get_id(); }

private:
    void StopOrHandOn(bool later);
    HandOffChannel channel_;
    TThreadHolds holds_ = TThreadHolds::Owner;
    std::thread thread_;
    std::shared_ptr<struct ThreadEnd> end_;
};

// Threads whose join was left to ProcessMessages and that it has not joined yet (tests).
int ThreadsAwaitingJoin();

// The program's exit: joins the threads whose join was left to ProcessMessages, waiting at
// most ms for them all; each one still running then is named in the log and left to the
// process's end. Returns how many were left. Main thread.
int JoinThreadsAtExit(uint32_t ms);

// A one-shot timer on the main thread: fn runs there (from ProcessMessages) once ms
// milliseconds of real time have passed, unless the timer is stopped, started again or
// destroyed first. Start on the main thread; Stop and destruction from any thread.
class MainThreadTimer {
public:
    MainThreadTimer() = default;
    ~MainThreadTimer();
    MainThreadTimer(const MainThreadTimer&) = delete;
    MainThreadTimer& operator=(const MainThreadTimer&) = delete;
    void Start(uint32_t ms, std::function<void()> fn);
    void Stop();
    bool Pending() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace platform
