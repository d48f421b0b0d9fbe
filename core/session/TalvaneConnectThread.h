// The connect thread of a login or a registration: it connects to one of the login servers
// (starting at a random entry of the list, moving on when a host cannot be reached or stays
// silent), follows a redirect, and bounds every wait for the server on the tick. Everything
// that touches the client's state runs on the main thread; the thread itself only connects,
// reads flags and waits.
//
// Threads: created, started and stopped on the main thread; Terminate and Wake from any
// thread. The object owns its thread and keeps itself alive while it runs. The thread holds
// what it uses (the link, the shared login state) and reaches the client only through its
// hand-offs, which a stop refuses: the client stops it (Stop) without waiting for it, and
// the pump joins it once it has ended. Terminate also cancels a connect still waiting for its
// host.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/MainThread.h"
#include "platform/Tick.h"
#include "core/net/TalvaneSocket.h"

namespace talvane {

class TSessionService;
class TBlockingTCPClient;

// What the client shares with its connect threads; each holds it, so the client may go while
// one still runs. Any thread.
struct TLoginShared {
    std::atomic<bool> Logging{false};
    std::atomic<bool> Registering{false};
    std::mutex ConnectLock;     // one Connect at a time
    std::string RedirectAddress() const;
    int RedirectPort() const;
    void SetRedirect(const std::string& address, int port);
    bool RedirectKnown() const { return !RedirectAddress().empty() && RedirectPort() > 0; }

private:
    mutable std::mutex redirectLock_;
    std::string redirectAddress_;
    int redirectPort_ = 0;
};

class TConnectAndCheckTimeExpiredThread : public std::enable_shared_from_this<TConnectAndCheckTimeExpiredThread> {
public:
    // What the thread works with, copied on the main thread when it starts.
    struct TPlan {
        std::vector<std::string> Hosts;
        int Port = 0;
        uint8_t ConnectMode = 0;    // 0 login, 1 registration
        uint32_t WaitMs = 30000;
        size_t FirstHost = 0;
    };

    TConnectAndCheckTimeExpiredThread(TSessionService& client, TPlan plan);
    void Start();

    void Terminate();
    // Terminates the thread and refuses its later hand-offs; never waits for it. Main thread.
    void Stop();
    // The login result arrived: the thread ends and leaves the link to the session.
    void Finish();
    bool Finished() const { return FFinished.load(); }
    bool Terminated() const { return FTerminated.load(); }
    // A flag the thread waits on changed (login finished, redirect known, link lost).
    void Wake();
    // True once the thread has run its last step.
    bool Ended() const { return FEnded.load(); }
    // True while the thread waits for the server after a connect (its clock has started).
    bool Waiting() const { return FWaiting.load(); }
    uint8_t ConnectMode() const { return FPlan.ConnectMode; }
    // True when the thread ended because the attempt was over (neither logging in nor
    // registering any more): what began after that on the open link is not its business.
    bool SawAttemptOver() const { return FSawAttemptOver.load(); }

    // The hosts of a comma-separated server list, blanks trimmed, empty entries left out.
    static std::vector<std::string> SplitHosts(const std::string& list);

private:
    enum class TWaitEnd { TimeOut, LinkLost, Finished, Redirect, Stopped };
    void Execute();
    TWaitEnd WaitServer(platform::Tick start, bool watchRedirect);
    // Connects under the client's connect lock; false when the thread was stopped meanwhile.
    bool ConnectTo(const std::string& host, int port);
    // Closes what is left of the link on the main thread, with or without the disconnect
    // handling.
    void CloseLink(bool quietly);
    bool RedirectKnown() const;
    void Report(std::exception_ptr error);
    bool RunOnMain(const std::function<void()>& fn);

    TSessionService& Client;     // on the main thread only, through RunOnMain
    const std::shared_ptr<TBlockingTCPClient> FLink;
    const std::shared_ptr<TLoginShared> FShared;
    TPlan FPlan;
    platform::OwnedThread FThread;
    platform::HandOffChannel FChannel;   // the thread's own, set when it starts
    TConnectCancellerPtr FCancel = std::make_shared<TConnectCanceller>();
    std::exception_ptr FailException;
    std::atomic<bool> FTerminated{false};
    std::atomic<bool> FEnded{false};
    std::atomic<bool> FWaiting{false};
    std::atomic<bool> FFinished{false};
    std::atomic<bool> FSawAttemptOver{false};
    std::mutex FWaitLock;
    std::condition_variable FWake;
    bool FWoken = false;    // guarded by FWaitLock
};

} // namespace talvane
