// The two worker threads of session upkeep: the state checker, which paces the periodic
// steps of a session (heartbeat, silence watchdog, automatic presence, resends, stream
// time-outs, box keep-alive) and runs each of them on the main thread, and the
// reconnection thread, which counts down after a lost connection and logs in again.
//
// Both measure their pauses on platform::GetTickCount64 and wait in short slices on a
// condition variable, so a test clock paces them and Terminate ends a pause at once.
//
// Threads: created, started and stopped on the main thread; Terminate, the flags and the
// pause counters from any thread. Each object owns its thread and keeps itself alive while
// the thread runs; the thread reaches the client only through its hand-offs to the main
// thread, which are refused once it is stopped. So the client stops every one it started
// (Stop) without waiting for it: the pump joins it once it has ended, the exit joins what
// is left.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/DesktopState.h"
#include "platform/MainThread.h"
#include "platform/Tick.h"
#include "core/common/TalvaneTypes.h"

namespace talvane {

class TSessionService;
class TContactService;

// Waits measured on the tick; shared by both threads.
class TTickPacer {
public:
    // Waits until ms ticks have passed; false when terminated first.
    bool Pause(uint32_t ms);
    void Terminate();
    bool Terminated() const { return FTerminated.load(); }
    // Makes a pause look at the tick at once (a test clock was moved). Any thread.
    void Nudge();
    // For tests that move a test clock: pauses begun so far, the length of the latest one,
    // the ticks left in it, and whether the thread is inside a pause now.
    uint64_t PausesBegun() const { return FPausesBegun.load(); }
    uint32_t PauseLength() const { return FPauseLength.load(); }
    uint32_t TicksLeft() const;
    bool Pausing() const { return FPausing.load(); }
    // True once the thread has run its last step.
    bool Ended() const { return FEnded.load(); }
    // Terminates the thread and refuses its later hand-offs; never waits for it (the pump
    // joins it once it has ended). Main thread.
    void Stop();

protected:
    void MarkEnded() { FEnded = true; }
    // Runs body on this object's own thread.
    void StartThread(std::function<void()> body);
    // Runs fn on the main thread and waits; false (fn not run) once stopped or shut down.
    // Rethrows what fn raised. The thread only.
    bool OnMain(const std::function<void()>& fn);

private:
    platform::OwnedThread FThread;
    platform::HandOffChannel FChannel;   // the thread's own, set when it starts
    std::atomic<bool> FEnded{false};
    std::atomic<bool> FTerminated{false};
    std::atomic<bool> FPausing{false};
    std::atomic<uint64_t> FPausesBegun{0};
    std::atomic<platform::Tick> FPauseStart{0};
    std::atomic<uint32_t> FPauseLength{0};
    std::mutex FLock;
    std::condition_variable FWake;
    bool FNudged = false;   // guarded by FLock
};

class TCheckStatesThread : public std::enable_shared_from_this<TCheckStatesThread>, public TTickPacer {
public:
    static constexpr uint32_t kCycleMs = 1000;      // the pause that opens every cycle
    static constexpr uint32_t kStepPauseMs = 100;   // the pause after every step
    static constexpr uint32_t kFollowUpPauseMs = 200;

    // Main thread: clears the client's AutoStateActive and AutoStatePending and sets the ticks
    // (the client's LastReceiveTick and LastHeartbeatTick, and LastActivityTick) to now; the
    // thread takes LastCursorPos from its first look at the desktop. Start() begins the
    // cycles; the first heartbeat follows 15 s after the start, as every later one. The
    // desktop is read on this thread: its round trips to the display never hold the windows.
    explicit TCheckStatesThread(TSessionService& client);
    void Start();
    // Cycles completed (tests).
    uint64_t Cycles() const { return FCycles.load(); }

    // Main thread only.
    platform::TDesktopState Desktop;        // as this thread read it before the current step
    platform::Tick LastActivityTick = 0;    // tick of the last pointer movement seen
    TPoint LastCursorPos;               // the pointer at the previous cycle
    bool LastCursorKnown = false;
    // True while one of this thread's steps runs on the main thread.
    bool InStep = false;

private:
    void Execute();
    // Runs one step on the main thread, then its follow-ups and the step pause. False ends
    // the thread.
    bool RunStep(const std::function<void()>& step, bool pauseAfter = true);
    bool StillWanted();

    TSessionService& Client;
    std::atomic<uint64_t> FCycles{0};
};

// Watches the paged lists of a session (branches, friend list, blacklist) while one of them
// waits for a further page: once none came for TContactService::kListPageWaitMs, the
// contacts close that list with what arrived (TContactService::CheckListPages). It ends by
// itself when no list waits any more.
class TListWatchThread : public std::enable_shared_from_this<TListWatchThread>, public TTickPacer {
public:
    explicit TListWatchThread(TContactService& contacts);
    void Start();

private:
    void Execute();
    TContactService& Contacts;
};

class TAutoConnectThread : public std::enable_shared_from_this<TAutoConnectThread>, public TTickPacer {
public:
    static constexpr uint32_t kSecondMs = 1000;
    static constexpr uint32_t kConnectPollMs = 100;
    // The longest wait for a running connect thread (twice the connect thread's own).
    static constexpr uint32_t kConnectWaitMs = 60000;

    explicit TAutoConnectThread(TSessionService& client);
    void Start();

    std::atomic<int> Seconds{0};    // seconds counted in the current countdown
    std::atomic<int> Attempts{0};   // reconnection attempts made

private:
    void Execute();
    // As OnMain; a step that raised counts as run.
    bool RunOnMain(const std::function<void()>& fn);
    TSessionService& Client;
};

} // namespace talvane
