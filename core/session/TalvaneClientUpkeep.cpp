// Session upkeep: the state checker and its steps, presence changes and capabilities, the
// heartbeat, a drop by the server, the user's logout, the session clean-up that every
// closed link runs, and the reconnection after a lost connection.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/DesktopState.h"
#include "platform/Log.h"
#include "platform/Encoding.h"
#include "platform/MainThread.h"
#include "core/files/PtoPFileTransmitter.h"
#include "core/session/TalvaneClient.h"
#include "core/session/TalvaneClientSession.h"
#include "core/session/TalvaneClientSettings.h"
#include "core/contacts/TalvaneClientContacts.h"
#include "core/streams/ResponsionStreamTransmitter.h"
#include "core/streams/TalvaneClientStreams.h"
#include "core/teams/TalvaneClientTeams.h"
#include "core/talks/TalvaneClientTalks.h"
#include "core/files/TalvaneFolderTransmitter.h"
#include "core/session/TalvaneConnectThread.h"
#include "core/session/TalvaneUpkeepThreads.h"
#include "platform/Tick.h"

namespace talvane {

namespace {

constexpr uint32_t kHeartbeatIntervalMs = 15000;
constexpr uint32_t kSilenceLimitMs = 90000;
// A pointer movement larger than this (in x or in y) counts as activity.
constexpr int kPointerSlackPixels = 3;
// Real-time slice of a paced wait on a test or sped-up clock: short enough that its advance is
// seen soon. On the steady clock a pause sleeps its whole remainder (an idle session would
// otherwise wake a hundred times a second).
constexpr uint32_t kPaceSliceMs = 10;

template <typename F>
void IgnoringErrors(F&& f)
{
    try {
        f();
    } catch (...) {
        platform::LogCaught(platform::LogLevel::Warning, "upkeep", "session clean-up step");
    }
}

} // namespace

// =======================================================================================
// Paced waits
// =======================================================================================

bool TTickPacer::Pause(uint32_t ms)
{
    FPauseStart = platform::GetTickCount64();
    FPauseLength = ms;
    FPausing = true;
    FPausesBegun.fetch_add(1);
    // Whoever pumps the main thread while waiting for this pause looks again.
    platform::WakeMainThread();
    bool finished = false;
    for (;;) {
        if (Terminated()) break;
        if (platform::TickElapsed(platform::GetTickCount64(), FPauseStart, ms)) {
            finished = true;
            break;
        }
        uint64_t slice = kPaceSliceMs;
        if (platform::TickSourceIsSteady()) {
            const uint64_t passed = platform::TickDiff(platform::GetTickCount64(), FPauseStart);
            slice = passed >= ms ? 0 : ms - passed;
        }
        std::unique_lock<std::mutex> lock(FLock);
        FWake.wait_for(lock, std::chrono::milliseconds(slice), [this] { return Terminated() || FNudged; });
        FNudged = false;
    }
    FPausing = false;
    return finished;
}

void TTickPacer::StartThread(std::function<void()> body)
{
    // The body holds its object and reaches the client only through its hand-offs, which a
    // stop refuses: the client goes without waiting for it, and the pump joins it.
    FThread.Start(
        [this, body = std::move(body)](const platform::HandOffChannel& channel) {
            FChannel = channel;
            body();
        },
        platform::TThreadHolds::Itself);
}

bool TTickPacer::OnMain(const std::function<void()>& fn) { return FChannel.Synchronize(fn); }

void TTickPacer::Stop()
{
    Terminate();
    FThread.Stop();
}

uint32_t TTickPacer::TicksLeft() const
{
    if (!FPausing) return 0;
    const uint64_t passed = platform::TickDiff(platform::GetTickCount64(), FPauseStart);
    return passed >= FPauseLength ? 0 : static_cast<uint32_t>(FPauseLength - passed);
}

void TTickPacer::Nudge()
{
    {
        std::lock_guard<std::mutex> lock(FLock);
        FNudged = true;
    }
    FWake.notify_all();
}

void TTickPacer::Terminate()
{
    {
        std::lock_guard<std::mutex> lock(FLock);
        FTerminated = true;
    }
    FWake.notify_all();
}

// =======================================================================================
// The state checker
// =======================================================================================

TCheckStatesThread::TCheckStatesThread(TSessionService& client)
    : Client(client)
{
    Client.AutoStateActive = false;
    Client.AutoStatePending = false;
    const platform::Tick now = platform::GetTickCount64();
    Client.LastReceiveTick = now;
    // A session that has just begun has had its traffic: the heartbeat is due 15 s later.
    Client.LastHeartbeatTick = now;
    LastActivityTick = now;
}

void TCheckStatesThread::Start()
{
    auto self = shared_from_this();
    StartThread([self] { self->Execute(); });
}

bool TCheckStatesThread::StillWanted()
{
    bool wanted = false;
    const bool ran = OnMain([&] {
        wanted = !Terminated() && Client.CheckStatesThread.get() == this && Client.FClient.Connected() && Client.FLogined;
    });
    return ran && wanted;
}

bool TCheckStatesThread::RunStep(const std::function<void()>& step, bool pauseAfter)
{
    std::vector<std::function<void()>> followUps;
    bool ran = false;
    bool raised = false;
    auto inStep = [&](const std::function<void()>& fn) {
        Client.FCheckerInStep = this;
        struct Leave {
            TSessionService& c;
            std::vector<std::function<void()>>& out;
            ~Leave()
            {
                c.FCheckerInStep = nullptr;
                for (auto& f : c.TakeUpkeepFollowUps()) out.push_back(std::move(f));
            }
        } leave{Client, followUps};
        fn();
    };
    try {
        ran = OnMain([&] { inStep(step); });
    } catch (...) {
        platform::LogCaught(platform::LogLevel::Warning, "upkeep", "an upkeep step");
        ran = true;
        raised = true;
    }
    if (!ran || Terminated()) return false;

    // Follow-ups wait here, on this thread: the main thread goes on meanwhile.
    if (!followUps.empty()) {
        if (!Pause(kFollowUpPauseMs) || !StillWanted()) return false;
        for (auto& f : followUps) {
            try {
                if (!OnMain([&] { inStep(f); })) return false;
            } catch (...) {
                platform::LogCaught(platform::LogLevel::Warning, "upkeep", "follow-up of an upkeep step");
            }
            if (Terminated()) return false;
        }
    }
    // A step that raised is skipped together with its pause.
    if (raised || !pauseAfter) return true;
    return Pause(kStepPauseMs);
}

void TCheckStatesThread::Execute()
{
    // The pointer where the session began: no movement is counted before it.
    const platform::TDesktopState first = platform::ReadDesktopState();
    const bool started = OnMain([this, &first] {
        LastCursorKnown = first.PointerKnown;
        LastCursorPos = {first.PointerX, first.PointerY};
    });
    unsigned r = 0;
    while (started && Pause(kCycleMs)) {
        if (!StillWanted()) break;
        if (!RunStep([this] { Client.CheckHeartBeat(); })) break;
        // The desktop's facts are gathered here, off the windows' thread.
        const platform::TDesktopState desktop = platform::ReadDesktopState();
        if (!RunStep([this, &desktop] {
                Desktop = desktop;
                Client.CheckAutoStates();
            }))
            break;
        if (!RunStep([this] { Client.FClient.Streams().PurgeResponsionTransmitters(); })) break;
        if (!RunStep([this] { Client.FClient.Streams().KeepBoxesAlive(); })) break;
        r = (r + 1) % 60;
        if (r % 10 == 0 && !RunStep([this] { Client.RunUpkeepSteps(TUpkeepStep::PendingMessages); }))
            break;
        if (r % 5 == 0 && !RunStep([this] {
                try {
                    Client.RunUpkeepSteps(TUpkeepStep::FastStreams);
                } catch (...) {
                    platform::LogCaught(platform::LogLevel::Warning, "upkeep", "block-stream upkeep step");
                }
            }))
            break;
        FCycles.fetch_add(1);
    }
    IgnoringErrors([this] { OnMain([this] { Client.CheckStatesThreadTerminated(this); }); });
    MarkEnded();
}

// =======================================================================================
// The list watcher
// =======================================================================================

TListWatchThread::TListWatchThread(TContactService& contacts)
    : Contacts(contacts)
{
}

void TListWatchThread::Start()
{
    auto self = shared_from_this();
    StartThread([self] { self->Execute(); });
}

void TListWatchThread::Execute()
{
    for (;;) {
        uint32_t wait = 0;
        bool ran = false;
        try {
            ran = OnMain([&] {
                if (!Terminated()) wait = Contacts.CheckListPages(this);
            });
        } catch (...) {
            // The client's step keeps its own errors; nothing is left to watch.
            ran = true;
        }
        if (!ran || wait == 0 || Terminated()) break;
        if (!Pause(wait)) break;
    }
    MarkEnded();
}

// =======================================================================================
// The reconnection thread
// =======================================================================================

TAutoConnectThread::TAutoConnectThread(TSessionService& client)
    : Client(client)
{
}

void TAutoConnectThread::Start()
{
    auto self = shared_from_this();
    StartThread([self] { self->Execute(); });
}

bool TAutoConnectThread::RunOnMain(const std::function<void()>& fn)
{
    try {
        return OnMain(fn);
    } catch (...) {
        platform::LogCaught(platform::LogLevel::Warning, "upkeep", "step of the reconnection");
        return true;
    }
}

void TAutoConnectThread::Execute()
{
    Seconds = 0;
    Attempts = 0;
    bool failed = false;
    try {
        for (;;) {
            bool go = false;
            int countdown = 0;
            if (!RunOnMain([&] {
                    countdown = Client.FClient.Settings().AutoConnectInterval() * 60;
                    go = Attempts < Client.FClient.Settings().AutoConnectTimes() && !Terminated() && Client.AutoConnectThread.get() == this &&
                        !(Client.FClient.Connected() && Client.FLogined);
                }))
                break;
            if (!go) break;

            // 1. A login attempt still runs: wait for it, bounded.
            uint32_t waited = 0;
            for (;;) {
                bool connecting = false;
                if (!RunOnMain([&] { connecting = Client.ConnectThread != nullptr; })) return MarkEnded();
                if (!connecting || Terminated()) break;
                Seconds = 0;
                if (!Pause(kConnectPollMs)) break;
                waited += kConnectPollMs;
                if (waited > kConnectWaitMs) {
                    RunOnMain([&] {
                        if (!Terminated() && Client.AutoConnectThread.get() == this) Client.GiveUpConnectAttempt();
                    });
                    break;
                }
            }
            if (Terminated()) break;

            // 2. The countdown ran out: one more attempt.
            if (Seconds == countdown) {
                Seconds = 0;
                ++Attempts;
                // Raises when a login cannot start (one already runs): that ends the loop.
                if (!OnMain([&] {
                        if (!Terminated() && !Client.ConnectThread) Client.ReLogin();
                    }))
                    break;
            }
            // 3. The seconds left.
            if (!OnMain([&] {
                    if (!Terminated() && !Client.ConnectThread) Client.DoReConnectExecute(countdown - Seconds);
                }))
                break;
            // 4.
            ++Seconds;
            if (!Pause(kSecondMs)) break;
        }
    } catch (...) {
        platform::LogCaught(platform::LogLevel::Warning, "upkeep", "reconnection");
        failed = true;
    }
    if (failed) {
        RunOnMain([this] {
            if (Client.FClient.Connected()) return;
            if (Client.FLogined) {
                Client.FLogined = false;
                Client.DoLoginStateChanged();
            }
        });
    }
    RunOnMain([this] { Client.AutoConnectThreadTerminated(this); });
    MarkEnded();
}

// =======================================================================================
// Client: registration of steps and handlers
// =======================================================================================

void TSessionService::RegisterUpkeepHandlers()
{
    FClient.Dispatcher.Register(mtHeartbeat, [this](const TFrame& f) { HandleHeartbeat(f); });
    FClient.Dispatcher.Register(mtUDPBasePort, [this](const TFrame& f) { HandleUDPBasePort(f); });
    FClient.Dispatcher.Register(mtBeDropped, [this](const TFrame& f) { HandleBeDropped(f); });
    // Team messages fail after 60 s without their echo (never sent again), and at the end
    // of a session (logout, lost link) they are reported failed: nothing is lost in silence.
    AddUpkeepStep(TUpkeepStep::PendingMessages, [this] { FClient.FTeamService->CheckPendingTeamMessages(); });
    AddSessionCleanup(TSessionCleanup::PendingMessages, [this] {
        TTeamService& teams = *FClient.FTeamService;
        while (std::unique_ptr<TTalvaneTeamMessage> message = teams.PendingTeamMessages.ExtractOldest())
            IgnoringErrors([&] { teams.DoSendTeamMessageFailed(std::move(message)); });
        teams.PendingTeamMessages.Clear();
    });
    // Block streams: their time-outs every fifth cycle; logout and clean-up free them all,
    // after the file and folder transfers (see TFileService).
    FClient.FStreams->AddSessionSteps();
}

void TSessionService::AddUpkeepStep(TUpkeepStep kind, std::function<void()> step)
{
    if (step) FUpkeepSteps[static_cast<size_t>(kind)].push_back(std::move(step));
}

void TSessionService::AddSessionCleanup(TSessionCleanup kind, std::function<void()> step)
{
    if (step) FSessionCleanups[static_cast<size_t>(kind)].push_back(std::move(step));
}

void TSessionService::RunUpkeepSteps(TUpkeepStep kind)
{
    ++FUpkeepStepsRunning;
    for (auto& step : FUpkeepSteps[static_cast<size_t>(kind)]) IgnoringErrors(step);
    --FUpkeepStepsRunning;
    if (FCheckerInStep) return;     // the checker runs the follow-ups after its pause
    for (auto& f : TakeUpkeepFollowUps()) IgnoringErrors(f);
}

void TSessionService::DeferUpkeep(std::function<void()> fn)
{
    if (!fn) return;
    // A step called on its own (not by the checker nor RunUpkeepSteps): nothing to wait for.
    if (!FCheckerInStep && FUpkeepStepsRunning == 0) {
        fn();
        return;
    }
    FUpkeepFollowUps.push_back(std::move(fn));
}

std::vector<std::function<void()>> TSessionService::TakeUpkeepFollowUps()
{
    std::vector<std::function<void()>> out;
    out.swap(FUpkeepFollowUps);
    return out;
}

void TSessionService::RunSessionCleanup(TSessionCleanup kind)
{
    for (auto& step : FSessionCleanups[static_cast<size_t>(kind)]) IgnoringErrors(step);
}

// =======================================================================================
// Client: messages
// =======================================================================================

void TSessionService::SendCapabilities()
{
    if (!FClient.Connected()) return;
    FClient.SendServerFrame(TFrameWriter(mtCapabilities)
                        .Byte(CameraPresent && FClient.Settings().ShareCamera() ? 1 : 0)
                        .Byte(MicrophonePresent ? 1 : 0)
                        .Finish());
}

namespace {

std::vector<uint8_t> ChangeStateFrame(TTalvaneLoginState state, const std::string& leaveMessage)
{
    TFrameWriter writer(mtChangeState);
    writer.Byte(state);
    if (state == stLeave) writer.ShortString(leaveMessage);
    return writer.Finish();
}

} // namespace

void TSessionService::ChangeLoginState(TTalvaneLoginState State, const std::string& LeaveMessage)
{
    platform::AssertMainThread();
    if (!FLogined || !FClient.Connected()) return;
    if (State == stLeave) CheckShortString("away text", LeaveMessage);
    AutoStatePending = false;
    FClient.SendServerFrame(ChangeStateFrame(State, LeaveMessage));
}

void TSessionService::SendHeartBeat()
{
    FClient.SendServerFrame(TFrameWriter(mtHeartbeat).Finish());
    HeartbeatSentTick = platform::GetTickCount64();
}

void TSessionService::RequestUDPBasePort()
{
    FClient.SendServerFrame(TFrameWriter(mtUDPBasePort).Finish());
}

void TSessionService::HandleHeartbeat(const TFrame&)
{
    const platform::Tick now = platform::GetTickCount64();
    HeartbeatRoundTrip = static_cast<uint32_t>(platform::TickDiff(now, HeartbeatSentTick));
    LastReceiveTick = now;
}

void TSessionService::HandleUDPBasePort(const TFrame& frame)
{
    UDPBasePort = frame.Reader().U16();
}

void TSessionService::HandleBeDropped(const TFrame& frame)
{
    const std::string excuse = frame.Reader().RestText();
    IgnoringErrors([this] { Logout(); });
    DoBeDropped(excuse);
}

// =======================================================================================
// Client: the checker's steps
// =======================================================================================

void TSessionService::StartStateChecker()
{
    FSessionListsLoaded = true;
    // The checker the login started goes on: its heartbeat schedule and silence count
    // carry on across the lists' arrival.
    if (CheckStatesThread && !CheckStatesThread->Terminated() && !CheckStatesThread->Ended()) return;
    StartChecker();
}

void TSessionService::StartChecker()
{
    if (CheckStatesThread) CheckStatesThread->Terminate();
    auto checker = std::make_shared<TCheckStatesThread>(*this);
    CheckStatesThread = checker;
    RememberUpkeepThread(checker);
    checker->Start();
}

void TSessionService::CheckHeartBeat()
{
    if (!FLogined || !FClient.Connected()) return;
    // Read before now: the receive thread stores the tick of each complete frame at any
    // moment, and one stored after now was read must count as no silence.
    const platform::Tick last = LastReceiveTick;
    const platform::Tick now = platform::GetTickCount64();
    if (platform::TickDiff(now, LastHeartbeatTick) > kHeartbeatIntervalMs) {
        SendHeartBeat();
        LastHeartbeatTick = now;
    }
    if (platform::TickElapsed(now, last, kSilenceLimitMs)) {
        FClient.CloseServerLink("no complete frame from the server for " + std::to_string(platform::TickDiff(now, last) / 1000) + " s");
        throw ETalvaneError("CheckHeartBeatResult Timeout" + std::to_string(now) + "/" + std::to_string(last));
    }
}

void TSessionService::CheckAutoStates()
{
    std::shared_ptr<TCheckStatesThread> checker = CheckStatesThread;
    if (!checker || !FLogined || !FClient.Connected()) return;
    TTalvaneUser* me = MyUser();
    if (!me) return;

    const platform::TDesktopState& desktop = checker->Desktop;
    const bool saver = desktop.ScreenSaverRunning == platform::TFact::Yes;
    const std::string& busyText = ClientTexts().StrBusy;
    const std::string& leaveText = ClientTexts().StrLeave;
    const platform::Tick now = platform::GetTickCount64();
    auto send = [this](TTalvaneLoginState state, const std::string& text, bool pending) {
        AutoStatePending = pending;
        FClient.SendServerFrame(ChangeStateFrame(state, text));
    };

    // Busy while a full-screen window is in front.
    if (FClient.Settings().AutoBusy() && (me->LeaveMessage == busyText || me->LoginState == stOnline) && !saver) {
        // No window, the desktop, or nothing known: no busy and no away check this cycle.
        if (desktop.Foreground != platform::TForeground::Window) return;
        if (!desktop.ForegroundFullScreen) {
            if (me->LoginState == stLeave && me->LeaveMessage == busyText && AutoStateActive) send(stOnline, {}, false);
        } else if (me->LoginState == stOnline) {
            send(stLeave, busyText, true);
        }
    }

    // Away after AutoLeaveInterval minutes without pointer movement.
    if (FClient.Settings().AutoLeave() && (me->LeaveMessage == leaveText || me->LoginState == stOnline)) {
        if (!desktop.PointerKnown) return;
        const TPoint pos{desktop.PointerX, desktop.PointerY};
        struct Remember {
            TCheckStatesThread& c;
            TPoint p;
            ~Remember()
            {
                c.LastCursorPos = p;
                c.LastCursorKnown = true;
            }
        } remember{*checker, pos};
        if (pos.X < 0 || pos.X >= desktop.ScreenWidth || pos.Y < 0 || pos.Y >= desktop.ScreenHeight) return;
        const bool moved = checker->LastCursorKnown && (std::abs(pos.X - checker->LastCursorPos.X) > kPointerSlackPixels ||
                                                           std::abs(pos.Y - checker->LastCursorPos.Y) > kPointerSlackPixels);
        if (moved) {
            checker->LastActivityTick = now;
            if (me->LoginState == stLeave && me->LeaveMessage == leaveText && AutoStateActive && !saver) {
                send(stOnline, {}, false);
                return;
            }
        }
        const uint64_t limit = static_cast<uint64_t>(std::max(FClient.Settings().AutoLeaveInterval(), 0)) * 60000u;
        if (me->LoginState == stOnline && platform::TickDiff(now, checker->LastActivityTick) > limit && !AutoStateActive)
            send(stLeave, leaveText, true);
    }
}

// =======================================================================================
// Client: logout, clean-up, reconnection
// =======================================================================================

void TSessionService::Logout()
{
    platform::AssertMainThread();
    IgnoringErrors([this] { RunSessionCleanup(TSessionCleanup::BlockStreams); });
    IgnoringErrors([this] { FClient.FTalkService->EndAudioTalksExcept({}); });
    IgnoringErrors([this] { FClient.FTalkService->EndVideoTalksExcept({}); });
    FEndingSession = FLogined;
    const bool reconnecting = AutoConnectThread != nullptr;
    FLogined = false;
    FFirstLogin = true;
    // A countdown must not log in again after the user left.
    StopAutoConnectThread();
    const bool loginWaits = FIsLogging && (FUseSavedPassword || FPasswordWork != 0 || FLoginWaitsForPassword);
    DropPasswordWork();
    if (loginWaits) {
        // Left before its answer: it must not send the password once the worker has it.
        AbortConnect();
    } else if (FClient.TCPClient && FClient.Connected())
        FClient.CloseServerLink("the user logged out");
    else if (reconnecting)
        DoLoginStateChanged();
    FEndingSession = false;
}

void TSessionService::StopAutoConnect()
{
    platform::AssertMainThread();
    StopAutoConnectThread();
    FLogined = false;
    DoLoginStateChanged();
}

bool TSessionService::IsAutoConnecting() const { return AutoConnectThread && FLogined; }

bool TSessionService::ReconnectAttemptsLeft() const
{
    return AutoConnectThread && AutoConnectThread->Attempts < FClient.Settings().AutoConnectTimes();
}

void TSessionService::RestartReconnectCountdown()
{
    if (AutoConnectThread) AutoConnectThread->Seconds = 0;
}

void TSessionService::StopReconnection() { StopAutoConnectThread(); }

void TSessionService::ReportReconnectCountdown()
{
    if (!AutoConnectThread || ConnectThread) return;
    DoReConnectExecute(FClient.Settings().AutoConnectInterval() * 60 - AutoConnectThread->Seconds);
}

// The reconnection gives up an attempt that outran its bound. The attempt's link goes with
// it: left open, it would count as the session being back (the session is still Logined)
// and end the reconnection with no login result ever coming, and a late hello or result on
// it would meet a client that no longer waits for one. The next attempt starts on a fresh
// link.
void TSessionService::GiveUpConnectAttempt()
{
    std::shared_ptr<TConnectAndCheckTimeExpiredThread> attempt = ConnectThread;
    if (!attempt) return;
    attempt->Terminate();
    FIsLogging = false;
    // While the attempt is still the client's, the clean-up of its link keeps the session's
    // Logined and starts no second reconnection, as when the attempt fails by itself.
    if (FClient.Connected()) FClient.CloseServerLink("the reconnection gave up an attempt that outran its bound");
    if (ConnectThread == attempt) ConnectThread.reset();
}

void TSessionService::StopAutoConnectThread()
{
    if (!AutoConnectThread) return;
    AutoConnectThread->Terminate();
    AutoConnectThread.reset();
}

void TSessionService::AutoConnectThreadTerminated(TAutoConnectThread* thread)
{
    if (AutoConnectThread.get() == thread) AutoConnectThread.reset();
}

void TSessionService::CheckStatesThreadTerminated(TCheckStatesThread* thread)
{
    if (CheckStatesThread.get() == thread) CheckStatesThread.reset();
}

void TSessionService::StopStateChecker()
{
    std::shared_ptr<TCheckStatesThread> checker = CheckStatesThread;
    if (!checker) return;
    // Never waited for: the checker ends at its next look at the flag (inside one of its own
    // steps, right after the step), and the pump joins it.
    checker->Stop();
    CheckStatesThread.reset();
}

void TSessionService::RememberUpkeepThread(const std::shared_ptr<TTickPacer>& thread)
{
    // Threads that have run their last step are let go (joined at once, having ended).
    std::erase_if(FUpkeepThreads, [](const auto& t) {
        if (!t->Ended()) return false;
        t->Stop();
        return true;
    });
    FUpkeepThreads.push_back(thread);
}

void TSessionService::StopUpkeepThreads()
{
    StopAutoConnectThread();
    if (CheckStatesThread) CheckStatesThread->Terminate();
    CheckStatesThread.reset();
    for (auto& t : FUpkeepThreads) t->Stop();
    FUpkeepThreads.clear();
}

// The session clean-up: the socket's disconnect event. It runs on the main thread; a
// disconnect seen elsewhere is handed there first. Each step ignores errors of single
// objects, so it always reaches its end.
void TSessionService::ClientDisconnected()
{
    if (FQuietDisconnect) return;
    if (!platform::IsMainThread()) {
        platform::Synchronize([this] { ClientDisconnected(); });
        return;
    }

    // The session cipher is already gone (ConnectionClosed).
    FClient.FContacts->FCurrentUser = nullptr;
    // A link lost while the connect thread still tries the listed hosts ends that attempt
    // only: the thread moves on and reports the outcome of the whole login.
    if (!ConnectAttemptRunning()) {
        if (FIsLogging) platform::Log(platform::LogLevel::Debug, "login", "the lost link ended the login");
        FIsLogging = false;
        FIsRegistering = false;
    }
    RegisterCodeReceived = false;
    RegisterByURL = false;
    RegisterURL.clear();
    RegisterCodeImage.clear();
    IgnoringErrors([this] { DoDisconnected(); });

    StopStateChecker();
    IgnoringErrors([this] {
        FClient.FStreams->ResponsionStreams().FreeAll();
    });
    RunSessionCleanup(TSessionCleanup::PendingMessages);
    IgnoringErrors([this] {
        FClient.FStreams->BoxList().FreeAll();
    });
    CloseListeners();

    // The strangers of a session are saved at its end, also when the user logged out or the
    // server dropped the session; never before the session's own list was loaded.
    const bool saveStrangers = (FLogined || FEndingSession) && FSessionListsLoaded;
    FSessionListsLoaded = false;
    if (saveStrangers) IgnoringErrors([this] { FClient.Settings().SaveStrangers(); });
    FClient.FTeamService->ClearTeams();
    FClient.FContacts->ClearContactSession();
    RunSessionCleanup(TSessionCleanup::BlockStreams);

    // A connect thread whose login was answered may not have reported its end yet: the
    // session it opened is the one lost, and the reconnection starts all the same.
    if ((!ConnectThread || ConnectThread->Finished()) && FLogined && FClient.Settings().AutoConnect()) {
        if (AutoConnectThread) {
            FLogined = false;
        } else {
            auto thread = std::make_shared<TAutoConnectThread>(*this);
            AutoConnectThread = thread;
            RememberUpkeepThread(thread);
            thread->Start();
        }
    }
    if (ConnectThread) ConnectThread->Wake();
    DoLoginStateChanged();
}

} // namespace talvane
