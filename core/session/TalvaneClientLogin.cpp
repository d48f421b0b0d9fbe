// Connecting and logging in: the login operations, the connect thread, the redirect, the
// hello with its three password modes, the login message and the login result.
#include <algorithm>
#include <chrono>
#include <optional>
#include <random>
#include <thread>
#include <utility>

#include <pthread.h>

#include "platform/Crypt3.h"
#include "platform/Log.h"
#include "platform/Encoding.h"
#include "platform/MainThread.h"
#include "core/session/TalvaneClient.h"
#include "core/session/TalvaneClientSession.h"
#include "core/session/TalvaneClientSettings.h"
#include "core/contacts/TalvaneClientContacts.h"
#include "core/teams/TalvaneClientServices.h"
#include "core/net/TalvaneClientCrypto.h"
#include "core/disk/TalvaneClientDisk.h"
#include "core/session/TalvaneConnectThread.h"
#include "core/streams/TalvaneClientStreams.h"
#include "platform/Tick.h"
#include "core/net/Wmd5.h"

namespace talvane {

namespace {

constexpr uint32_t kWaitPollMs = 10;
constexpr int kListenPortsTried = 100;
constexpr size_t kHelloSize = 14;

std::string Trim(const std::string& text)
{
    const char* blanks = " \t\r\n";
    size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return {};
    size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

// The exception a failure reports, as an object the events can hand on.
ETalvaneError AsError(const std::exception_ptr& error)
{
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return ETalvaneError(e.what());     // the failure event reports and logs it
    } catch (...) {
        platform::LogCaught(platform::LogLevel::Warning, "login", "a failure that is no std::exception");
    }
    return ETalvaneError("Unknown error");
}

} // namespace

// =======================================================================================
// The connect thread
// =======================================================================================

std::string TLoginShared::RedirectAddress() const
{
    std::lock_guard<std::mutex> lock(redirectLock_);
    return redirectAddress_;
}

int TLoginShared::RedirectPort() const
{
    std::lock_guard<std::mutex> lock(redirectLock_);
    return redirectPort_;
}

void TLoginShared::SetRedirect(const std::string& address, int port)
{
    std::lock_guard<std::mutex> lock(redirectLock_);
    redirectAddress_ = address;
    redirectPort_ = port;
}

TConnectAndCheckTimeExpiredThread::TConnectAndCheckTimeExpiredThread(TSessionService& client, TPlan plan)
    : Client(client)
    , FLink(client.FClient.TCPClient)
    , FShared(client.FLoginShared)
    , FPlan(std::move(plan))
{
    Client.SetRedirect({}, 0);
}

void TConnectAndCheckTimeExpiredThread::Start()
{
    auto self = shared_from_this();
    FThread.Start(
        [self](const platform::HandOffChannel& channel) {
            self->FChannel = channel;
            self->Execute();
        },
        platform::TThreadHolds::Itself);
}

void TConnectAndCheckTimeExpiredThread::Terminate()
{
    FTerminated = true;
    FCancel->Cancel();
    Wake();
}

void TConnectAndCheckTimeExpiredThread::Stop()
{
    Terminate();
    FThread.Stop();
}

void TConnectAndCheckTimeExpiredThread::Finish()
{
    FFinished = true;
    Terminate();
}

void TConnectAndCheckTimeExpiredThread::Wake()
{
    {
        std::lock_guard<std::mutex> lock(FWaitLock);
        FWoken = true;
    }
    FWake.notify_all();
}

std::vector<std::string> TConnectAndCheckTimeExpiredThread::SplitHosts(const std::string& list)
{
    std::vector<std::string> hosts;
    size_t start = 0;
    while (start <= list.size()) {
        size_t comma = list.find(',', start);
        if (comma == std::string::npos) comma = list.size();
        std::string host = Trim(list.substr(start, comma - start));
        if (!host.empty()) hosts.push_back(host);
        start = comma + 1;
    }
    return hosts;
}

bool TConnectAndCheckTimeExpiredThread::RunOnMain(const std::function<void()>& fn)
{
    try {
        return FChannel.Synchronize(fn);
    } catch (...) {
        platform::LogCaught(platform::LogLevel::Warning, "login", "step of the connect thread");
        return true;    // fn ran and raised; what it raised is not the thread's concern
    }
}

bool TConnectAndCheckTimeExpiredThread::RedirectKnown() const { return FShared->RedirectKnown(); }

TConnectAndCheckTimeExpiredThread::TWaitEnd TConnectAndCheckTimeExpiredThread::WaitServer(platform::Tick start, bool watchRedirect)
{
    struct Flag {
        std::atomic<bool>& f;
        explicit Flag(std::atomic<bool>& flag) : f(flag) { f = true; }
        ~Flag() { f = false; }
    } waiting(FWaiting);
    for (;;) {
        if (Terminated()) return TWaitEnd::Stopped;
        if (watchRedirect && RedirectKnown()) return TWaitEnd::Redirect;
        if (!FShared->Logging && !FShared->Registering) {
            FSawAttemptOver = true;
            return TWaitEnd::Finished;
        }
        if (!FLink->Connected()) return TWaitEnd::LinkLost;
        if (platform::TickDiff(platform::GetTickCount64(), start) >= FPlan.WaitMs) return TWaitEnd::TimeOut;
        // Woken at once by the changes above; the short bound also lets a test clock's
        // advance be seen.
        std::unique_lock<std::mutex> lock(FWaitLock);
        FWake.wait_for(lock, std::chrono::milliseconds(kWaitPollMs), [this] { return FWoken; });
        FWoken = false;
    }
}

bool TConnectAndCheckTimeExpiredThread::ConnectTo(const std::string& host, int port)
{
    platform::Log(platform::LogLevel::Info, "login", "connecting to " + host + ":" + std::to_string(port));
    // One connect at a time: a stopped thread still finishing its connect must not race the
    // thread of the next login on the same socket.
    std::lock_guard<std::mutex> lock(FShared->ConnectLock);
    if (Terminated()) return false;
    FLink->SetServerAddress(host);
    FLink->SetServerPort(port);
    FLink->Connect(true, FCancel);
    if (Terminated()) {
        // Stopped while connecting: the link belongs to nobody, unless the whole login ran
        // on it meanwhile (its result stops this thread).
        if (!FFinished) CloseLink(true);
        return false;
    }
    return true;
}

void TConnectAndCheckTimeExpiredThread::CloseLink(bool quietly)
{
    auto close = [this, quietly] {
        if (quietly)
            Client.CloseLinkQuietly();
        else if (Client.FClient.TCPClient->Connected())
            Client.CloseServerLink("the login got no answer in time");
    };
    // On the main thread, so that the close falls between two handlers of the link and the
    // disconnect handling runs where it always runs.
    if (!RunOnMain(close)) {
        // Stopped (the client is going) or the main thread is gone (program end): nobody
        // handles anything any more.
        FLink->DisconnectQuietly();
    }
}

void TConnectAndCheckTimeExpiredThread::Report(std::exception_ptr error)
{
    RunOnMain([this, error] {
        ETalvaneError e = AsError(error);
        if (FPlan.ConnectMode == 1) {
            if (!Terminated()) Client.DoRegFailed(e);
        } else {
            // A reconnection with attempts left goes on silently.
            if (Client.ReconnectAttemptsLeft()) return;
            if (!Terminated()) Client.DoLoginFailed(e);
        }
    });
}

void TConnectAndCheckTimeExpiredThread::Execute()
{
    auto failWith = [](const std::string& text) { return std::make_exception_ptr(ETalvaneError(text)); };
    const auto& hosts = FPlan.Hosts;
    const size_t n = hosts.size();
    platform::Tick start = platform::GetTickCount64();
    bool redirect = false;
    bool report = true;

    if (n == 0) {
        FailException = failWith("No login server");
    } else {
        size_t i = FPlan.FirstHost % n;
        bool finished = false;
        for (size_t k = 0; k < n && !finished && !redirect; ++k) {
            if (i >= n) i = 0;
            // The previous host's link is still open (it stayed silent): it is closed with
            // the disconnect handling before the next host is tried.
            if (FLink->Connected()) CloseLink(false);
            try {
                if (!ConnectTo(hosts[i], FPlan.Port)) {
                    finished = true;
                    report = false;
                    break;
                }
            } catch (...) {
                platform::LogCaught(platform::LogLevel::Warning, "login", "connecting to " + hosts[i]);
                if (k + 1 == n) {
                    CloseLink(true);
                    FailException = std::current_exception();
                    finished = true;
                    break;
                }
                ++i;
                continue;
            }
            start = platform::GetTickCount64();
            switch (WaitServer(start, true)) {
            case TWaitEnd::Stopped:
            case TWaitEnd::Finished:
                finished = true;
                report = false;
                break;
            case TWaitEnd::Redirect:
                redirect = true;
                break;
            case TWaitEnd::TimeOut:
            case TWaitEnd::LinkLost:
                if (RedirectKnown())
                    redirect = true;
                else
                    ++i;
                break;
            }
        }

        if (!finished && redirect) {
            // The first link ends without the disconnect handling: the session goes on at
            // the redirect target, with a new hello and a fresh cipher.
            CloseLink(true);
            try {
                if (!ConnectTo(FShared->RedirectAddress(), FShared->RedirectPort())) {
                    finished = true;
                    report = false;
                }
            } catch (...) {
                // Reported (and logged) as the login's failure once the thread ends.
                CloseLink(true);
                FailException = std::current_exception();
                finished = true;
            }
            if (!finished) {
                start = platform::GetTickCount64();
                switch (WaitServer(start, false)) {
                case TWaitEnd::Stopped:
                case TWaitEnd::Finished:
                    finished = true;
                    report = false;
                    break;
                default:
                    break;
                }
            }
        }

        if (!finished) {
            if (FLink->Connected()) CloseLink(false);
            const bool early = platform::TickDiff(platform::GetTickCount64(), start) < FPlan.WaitMs;
            FailException = failWith(early ? ClientTexts().ServerDisconnected : ClientTexts().WaitServerResultTimeOut);
        }
    }

    if (report && FailException) Report(FailException);
    RunOnMain([this] { Client.ConnectThreadTerminated(this); });
    FEnded = true;
}

// =======================================================================================
// Login operations
// =======================================================================================

void TSessionService::RegisterLoginHandlers()
{
    // Boxes offer peers the ports this session listens on.
    TPtoPBoxHost hooks;
    hooks.ListenPorts = [this] {
        std::vector<uint16_t> ports;
        for (const auto& entry : Listeners) ports.push_back(static_cast<uint16_t>(entry.Object->Port()));
        return ports;
    };
    FClient.FStreams->SetBoxHost(std::move(hooks));
    FClient.Dispatcher.Register(mtRedirect, [this](const TFrame& f) { HandleRedirect(f); });
    FClient.Dispatcher.Register(mtHello, [this](const TFrame& f) { HandleHello(f); });
    FClient.Dispatcher.Register(mtLoginResult, [this](const TFrame& f) { HandleLoginResult(f); });
}

void TSessionService::CheckLoginRefusals(bool useSaved) const
{
    if (FIsLogging) throw ETalvaneError(ClientTexts().StrIsLoging);
    if (FIsRegistering) throw ETalvaneError(ClientTexts().StrIsReging);
    if (useSaved && !FClient.Settings().HasSavedPassword) throw ETalvaneError(kNoSavedPassword);
}

void TSessionService::SetLoginName(const std::string& Value)
{
    std::lock_guard lock(FLoginNameLock);
    FLoginName = Value;
}

std::string TSessionService::LoginNameAnyThread() const
{
    std::lock_guard lock(FLoginNameLock);
    return FLoginName;
}

void TSessionService::Login(const std::string& ALoginName, const std::string& APassword, TTalvaneLoginState ALoginState,
    const std::string& ALeaveMessage, bool ASavePassword)
{
    platform::AssertMainThread();
    CheckLoginRefusals(false);
    // Texts that cannot travel whole are refused here, before anything changes.
    CheckShortString("login name", Trim(ALoginName));
    if (ALoginState == stLeave) CheckShortString("away text", Trim(ALeaveMessage));
    FClient.Settings().ClearSavedPassword();
    SetLoginName(Trim(ALoginName));
    FPassword = APassword;
    FPasswordOpenedFrom.clear();
    FClient.Settings().LastLoginName = FLoginName;
    FLoginState = ALoginState;
    FLeaveMessage = ALoginState == stLeave ? Trim(ALeaveMessage) : std::string();
    FClient.Settings().HasSavedPassword = false;
    FSavePassword = ASavePassword;
    FIsReLogin = false;
    FCurrentLoginState = FLoginState;
    FCurrentLeaveMessage = FLeaveMessage;
    StartLogin(false);
}

void TSessionService::LoginWithSavedPassword()
{
    platform::AssertMainThread();
    CheckLoginRefusals(true);
    if (FLoginState == stLeave) CheckShortString("away text", FLeaveMessage);
    SetLoginName(FClient.Settings().LastLoginName);
    FIsReLogin = false;
    FSavePassword = false;
    FCurrentLoginState = FLoginState;
    FCurrentLeaveMessage = FLeaveMessage;
    StartLogin(true);
}

void TSessionService::ReLogin()
{
    platform::AssertMainThread();
    CheckLoginRefusals(false);
    RestartReconnectCountdown();
    FIsReLogin = true;
    FSavePassword = false;
    StartLogin(false);
}

void TSessionService::StartLogin(bool UseSaved)
{
    if (FLogined && FClient.Connected()) Logout();
    DropPasswordWork();
    FUseSavedPassword = UseSaved;
    FIsLogging = true;
    DoLoginStateChanged();
    try {
        // Opened while the link is made, so the hello seldom waits for it.
        if (UseSaved)
            OpenSavedPassword();
        else if (FSavePassword && !FIsReLogin)
            SealPassword();
        if (FClient.Connected()) {
            // The link of a finished registration: log in on it at once.
            platform::Log(platform::LogLevel::Debug, "login", "logging in on the open link");
            RequestPasswordSalt();
        } else {
            FConnectMode = 0;
            StartConnectThread();
        }
    } catch (const std::exception& e) {
        DoLoginFailed(e);   // logs it and tells the windows
    }
}

void TSessionService::OpenSavedPassword()
{
    const TClientSettings& settings = FClient.Settings();
    if (!settings.HasSavedPassword || settings.SavedPassword.empty()) return;
    const uint64_t opening = ++FPasswordWorks;
    FPasswordWork = opening;
    FPasswordWorkOn = settings.SavedPassword;
    FSavedPasswordOpened = false;
    std::function<std::optional<std::string>(const std::string&, const std::string&)> open = FClient.FOptions.OpenSavedPassword;
    if (!open) open = DecipherSavedPassword;
    // The body holds copies only; the session is reached through the channel, whose calls
    // are dropped once this opening is stopped (a newer one, a logout, the client going).
    FPasswordWorker.Start(
        [this, opening, from = FPasswordWorkOn, key = FClient.MachineString, open = std::move(open)](
            const platform::HandOffChannel& channel) {
            pthread_setname_np(pthread_self(), "saved password");
            std::optional<std::string> password;
            try {
                password = open(from, key);
            } catch (...) {
                platform::LogCaught(platform::LogLevel::Warning, "login", "opening the saved password");
            }
            channel.Queue([this, opening, from, password = std::move(password)] { SavedPasswordOpened(opening, from, password); });
        },
        platform::TThreadHolds::Itself);
}

// A typed password to be kept is enciphered while the link is made, so that the login result
// saves it without deriving a key on the windows' thread.
void TSessionService::SealPassword()
{
    const uint64_t work = ++FPasswordWorks;
    FPasswordWork = work;
    FPasswordWorkOn.clear();
    FSavedPasswordOpened = false;
    FPasswordWorker.Start(
        [this, work, password = FPassword, key = FClient.MachineString](const platform::HandOffChannel& channel) {
            pthread_setname_np(pthread_self(), "saved password");
            std::string text;
            try {
                text = EncipherSavedPassword(password, key);
            } catch (...) {
                // The login result tries again and reports it.
                platform::LogCaught(platform::LogLevel::Warning, "login", "enciphering the password to keep");
            }
            channel.Queue([this, work, text = std::move(text)] { PasswordSealed(work, text); });
        },
        platform::TThreadHolds::Itself);
}

void TSessionService::PasswordSealed(uint64_t work, const std::string& text)
{
    if (work != FPasswordWork) return;
    FPasswordWork = 0;
    FPasswordOpenedFrom = text;
    platform::Log(platform::LogLevel::Debug, "login", FLoginWaitsForPassword ? "password sealed; the login goes on" : "password sealed");
    ResumeLogin();
}

void TSessionService::ResumeLogin()
{
    if (!std::exchange(FLoginWaitsForPassword, false)) return;
    // A login on the link a registration opened keeps that link's connect mode.
    if (FIsLogging && FClient.Connected()) SendLogin();
}

bool TSessionService::PasswordReady()
{
    const TClientSettings& settings = FClient.Settings();
    if (FUseSavedPassword && settings.HasSavedPassword && !settings.SavedPassword.empty()) {
        const bool current = FPasswordWorkOn == settings.SavedPassword && (FSavedPasswordOpened || FPasswordWork != 0);
        // Not opened yet, or the saved text changed since the login started.
        if (!current) OpenSavedPassword();
        return FSavedPasswordOpened;
    }
    return FPasswordWork == 0;
}

void TSessionService::SavedPasswordOpened(uint64_t opening, const std::string& from, const std::optional<std::string>& password)
{
    // The login it was opened for was left meanwhile.
    if (opening != FPasswordWork) return;
    FPasswordWork = 0;
    FSavedPasswordOpened = true;
    // A text that no longer opens gives an empty password, which the server refuses.
    FPassword = password ? *password : std::string();
    FPasswordOpenedFrom = password ? from : std::string();
    platform::Log(platform::LogLevel::Debug, "login", FLoginWaitsForPassword ? "saved password opened; the login goes on" : "saved password opened");
    ResumeLogin();
}

void TSessionService::DropPasswordWork()
{
    FPasswordWork = 0;
    FPasswordWorkOn.clear();
    FSavedPasswordOpened = false;
    FLoginWaitsForPassword = false;
    // Never waits: the thread holds only its copies, and its answer is dropped with its channel.
    FPasswordWorker.Stop();
}

void TSessionService::StartConnectThread()
{
    TConnectAndCheckTimeExpiredThread::TPlan plan;
    plan.Hosts = TConnectAndCheckTimeExpiredThread::SplitHosts(FClient.Settings().LoginServerAddress());
    plan.Port = FClient.Settings().LoginServerPort();
    plan.ConnectMode = FConnectMode;
    plan.WaitMs = FClient.FOptions.ConnectWaitMs;
    if (!plan.Hosts.empty()) {
        if (FClient.FOptions.PickFirstServer) {
            plan.FirstHost = FClient.FOptions.PickFirstServer(plan.Hosts.size()) % plan.Hosts.size();
        } else {
            std::random_device seed;
            std::mt19937 random(seed() ^ platform::WireTick(platform::GetTickCount64()));
            plan.FirstHost = random() % plan.Hosts.size();
        }
    }

    auto thread = std::make_shared<TConnectAndCheckTimeExpiredThread>(*this, std::move(plan));
    ConnectThread = thread;
    // Threads that have run their last step are let go (joined at once, having ended).
    std::erase_if(FConnectThreads, [](const auto& t) {
        if (!t->Ended()) return false;
        t->Stop();
        return true;
    });
    FConnectThreads.push_back(thread);
    thread->Start();
}

void TSessionService::ConnectThreadTerminated(TConnectAndCheckTimeExpiredThread* thread)
{
    // A thread that was stopped and replaced by the thread of a newer login leaves that
    // login's flags alone.
    if (ConnectThread && ConnectThread.get() != thread) return;
    ConnectThread.reset();
    // A thread that ended because its attempt was over, or was finished by the answer that
    // ended it, leaves the flags alone: a login or registration begun meanwhile owns them now.
    if (thread->SawAttemptOver() || thread->Finished()) return;
    if (FIsLogging) platform::Log(platform::LogLevel::Debug, "login", "the connect thread ended the login");
    FIsLogging = false;
    FIsRegistering = false;
}

// The server answered the attempt: its connect thread ends now. Left to notice the answer
// by itself, it could still be waiting when the user starts the next attempt at once, take
// the closing of this link for its own failure and report it against the new attempt.
void TSessionService::EndConnectWait()
{
    if (ConnectThread) ConnectThread->Finish();
}

bool TSessionService::ConnectAttemptRunning() const
{
    return ConnectThread && !ConnectThread->Terminated();
}

void TSessionService::StopConnectThread()
{
    // Every connect thread started, also those stopped and replaced: none reaches the client
    // once it is gone (their hand-offs are refused; the pump joins them).
    for (auto& t : FConnectThreads) t->Stop();
    FConnectThreads.clear();
    ConnectThread.reset();
    DropPasswordWork();
}

void TSessionService::CloseServerLink(const std::string& reason) { FClient.CloseServerLink(reason); }

void TSessionService::CloseLinkQuietly()
{
    FQuietDisconnect = true;
    try {
        FClient.CloseServerLink("left without the disconnect handling (a redirect, or an attempt nobody waits for)");
    } catch (...) {
        platform::LogCaught(platform::LogLevel::Warning, "login", "closing the link quietly");
    }
    FQuietDisconnect = false;
}

std::string TSessionService::RedirectAddress() const { return FLoginShared->RedirectAddress(); }

int TSessionService::RedirectPort() const { return FLoginShared->RedirectPort(); }

void TSessionService::SetRedirect(const std::string& address, int port)
{
    FLoginShared->SetRedirect(address, port);
    if (platform::IsMainThread() && ConnectThread) ConnectThread->Wake();
}

void TSessionService::CancelLogin()
{
    platform::AssertMainThread();
    if (FIsLogging) AbortConnect();
}

void TSessionService::AbortConnect()
{
    platform::AssertMainThread();
    DropPasswordWork();
    FIsLogging = false;
    FIsRegistering = false;
    if (ConnectThread) ConnectThread->Terminate();
    if (FClient.Connected()) FClient.CloseServerLink("the login was cancelled");
    if (IsAutoConnecting())
        ReportReconnectCountdown();
    else
        DoLoginStateChanged();
}

// A login that cannot go on (its message cannot be built) fails at once instead of
// waiting for the server's time-out.
void TSessionService::FailLoginNow(const std::exception& E)
{
    ETalvaneError error(E.what());
    if (ConnectThread) ConnectThread->Terminate();
    if (FClient.Connected()) FClient.CloseServerLink(std::string("the login could not be sent: ") + E.what());
    if (FConnectMode == 0 && ReconnectAttemptsLeft()) {
        platform::Log(platform::LogLevel::Warning, "login", std::string("login failed: ") + E.what() + "; reconnecting");
        FIsLogging = false;
        DoLoginStateChanged();
        return;
    }
    DoLoginFailed(error);
}

// =======================================================================================
// Messages
// =======================================================================================

void TSessionService::HandleRedirect(const TFrame& frame)
{
    TFrameReader reader = frame.Reader();
    std::string address = reader.IPv4();
    int port = reader.U16();
    SetRedirect(address, port);
}

void TSessionService::HandleHello(const TFrame& frame)
{
    // A shorter hello carries no usable key: it is ignored and the wait for the server runs
    // out as with a silent server.
    if (frame.Body.size() < kHelloSize) return;
    platform::Log(platform::LogLevel::Debug, "login", FIsLogging ? "hello" : "hello, no login in progress");
    FServerKind = frame.Body[4];
    FClient.SetLinkSessionKey(&frame.Body[5]);
    PasswordMode = frame.Body[13];
    if (FConnectMode == 0) {
        // Credentials go out only for a login in progress.
        if (!FIsLogging) return;
        if (PasswordMode == pmCrypt)
            RequestPasswordSalt();
        else
            SendLogin();
    } else {
        RegistrationHelloArrived();
    }
}

void TSessionService::RequestPasswordSalt()
{
    try {
        FClient.FServices->ExecuteDBProcedure("GetUserPassword", FLoginName);
    } catch (const std::exception& e) {
        FailLoginNow(e);    // logs it
    }
}

void TSessionService::PasswordSaltArrived(const std::string& salt)
{
    // Only a login in progress sends its credentials.
    if (!FIsLogging) {
        platform::Log(platform::LogLevel::Debug, "login", "a password salt with no login in progress");
        return;
    }
    PasswordOnServer = salt;
    SendLogin();
}

void TSessionService::SendLogin()
{
    try {
        if (!PasswordReady()) {
            platform::Log(platform::LogLevel::Debug, "login", "the login waits for the password");
            FLoginWaitsForPassword = true;
            return;
        }
        const std::string password = platform::Utf8ToGbk(FPassword);
        std::string digest;
        switch (PasswordMode) {
        case pmPlain:
            digest = password;
            break;
        case pmMD5:
            digest = MD5Hex(password);
            break;
        case pmCrypt:
            digest = platform::Crypt3(password, platform::Utf8ToGbkLenient(PasswordOnServer));
            break;
        default:
            // A mode this client does not know gets no password at all.
            break;
        }
        PasswordOnServer = PasswordMode == pmPlain ? FPassword : digest;

        TFrameWriter writer(mtLogin);
        writer.U32(FClient.InternalVersion).ShortString(FLoginName).ShortStringRaw(digest).ShortString(FClient.MachineCode);
        writer.Byte(FCurrentLoginState);
        if (FCurrentLoginState == stLeave) writer.ShortString(FCurrentLeaveMessage);
        FClient.SendServerFrame(writer.Finish());
    } catch (const std::exception& e) {
        FailLoginNow(e);    // logs it
    }
}

void TSessionService::HandleLoginResult(const TFrame& frame)
{
    // A result the server sent twice on the link that logged in: its login-time requests
    // have gone already and must not go twice.
    if (FLogined && FLoginResultLink == FClient.FLinkGeneration.load()) {
        platform::Log(platform::LogLevel::Warning, "login", "a second login result on a link already logged in: ignored");
        return;
    }
    // Read the whole body first: a malformed result changes nothing, and the connect thread
    // goes on waiting and reports the time-out.
    TFrameReader reader = frame.Reader();
    auto type = static_cast<TTalvaneLoginResultType>(reader.Byte());
    const bool success = type == rtLoginOK || type == rtCanUpdate;
    std::string headImageURLBase, faceURLBase, netWorkDiskServer, loginName, webApplicationURL,
        webApplicationLogoutURL, homePageURL, sessionString1, sessionString2, versionCaption, rights;
    uint16_t netWorkDiskPort = 0;
    uint8_t serverKind = FServerKind;
    bool friendMode = false;
    std::string message;
    if (success) {
        headImageURLBase = reader.ShortString();
        faceURLBase = reader.ShortString();
        netWorkDiskServer = reader.IPv4();
        netWorkDiskPort = reader.U16();
        loginName = reader.ShortString();
        webApplicationURL = reader.ShortString();
        webApplicationLogoutURL = reader.ShortString();
        homePageURL = reader.ShortString();
        sessionString1 = reader.ShortString();
        sessionString2 = reader.ShortString();
        versionCaption = reader.ShortString();
        serverKind = reader.Byte();
        rights = reader.ShortString();
        friendMode = reader.Byte() == 1;
    }
    if (type == rtCanUpdate || type == rtMustUpdate || type == rtOther) message = reader.RestText();

    StopReconnection();
    EndConnectWait();

    if (success) {
        HeadImageURLBase = headImageURLBase;
        FaceURLBase = faceURLBase;
        FClient.FDisk->SetServer(netWorkDiskServer, netWorkDiskPort);
        if (!loginName.empty()) SetLoginName(loginName);
        WebApplicationURL = webApplicationURL;
        WebApplicationLogoutURL = webApplicationLogoutURL;
        HomePageURL = homePageURL;
        SessionString1 = sessionString1;
        SessionString2 = sessionString2;
        VersionCaption = versionCaption;
        FServerKind = serverKind;
        FRights = rights;
        FriendMode = friendMode;
        if (!CanLogin()) {
            type = rtOther;
            message = ClientTexts().StrLoginDisabled;
        }
    }

    if (type == rtLoginOK || type == rtCanUpdate) {
        FFirstLogin = !FLogined;
        if (FFirstLogin) FSystemMessagesAsked = false;
        FLogined = true;
        FLoginResultLink = FClient.FLinkGeneration.load();
        FClient.Settings().FCurrentLoginName = FLoginName;
        OpenListeners();
        FClient.SendServerFrame(TFrameWriter(mtUDPBasePort).Finish());
        FClient.SendServerFrame(TFrameWriter(mtGetMyTeams).Finish());
        FClient.FContacts->RequestLists();
        FClient.FServices->AskOwnOfflineAutoResponse();
        // Heartbeats and the silence watchdog run from the login on, not only once the
        // lists are in: a server that never sends them must not leave the session unwatched.
        StartChecker();
        try {
            FClient.Settings().SaveLoginHistory();
        } catch (const std::exception&) {
            platform::LogCaught(platform::LogLevel::Warning, "login", "saving the login history");
            // An unwritable settings file does not undo the login.
        }
    } else {
        FLogined = false;
        FSavePassword = false;
        try {
            FClient.Settings().SetAutoLogin(false);
        } catch (const std::exception&) {
            platform::LogCaught(platform::LogLevel::Warning, "login", "turning automatic login off");
        }
        try {
            FClient.Settings().SaveLoginHistory();
        } catch (const std::exception&) {
            platform::LogCaught(platform::LogLevel::Warning, "login", "saving the login history");
        }
        if (FClient.Connected()) FClient.CloseServerLink("the server refused the login (result " + std::to_string(type) + ")");
    }
    FIsLogging = false;
    FIsReLogin = false;
    platform::Log(platform::LogLevel::Info, "login", "login of " + FLoginName + " answered with result " + std::to_string(type));
    DoLoginResult(type, message);
}

void TSessionService::CloseListeners()
{
    for (auto& entry : Listeners) {
        TBlockingTCPServer* listener = entry.Object.get();
        try {
            FClient.FStreams->BoxList().DetachListener(*listener);
        } catch (...) {
            platform::LogCaught(platform::LogLevel::Warning, "login", "detaching a listener from the boxes");
        }
        listener->OnClientRead = nullptr;
        listener->OnClientConnect = nullptr;
        listener->OnClientDisconnect = nullptr;
        try {
            listener->Close();
        } catch (...) {
            platform::LogCaught(platform::LogLevel::Warning, "login", "closing a listener");
        }
    }
    Listeners.Clear();
}

// The peer listeners: the first port from MainListenPort upward that can be had, then
// ports 80 and 443 when asked for. A port that cannot be had is skipped; each try uses a
// fresh socket, so a failed one leaves nothing behind for the next.
void TSessionService::OpenListeners()
{
    for (int k = 0; k < kListenPortsTried; ++k) {
        const int port = FClient.Settings().MainListenPort() + k;
        if (port <= 0 || port > 65535) break;
        const std::string key = std::to_string(port);
        if (Listeners.Contains(key)) break;     // still open from an earlier login
        auto listener = std::make_unique<TBlockingTCPServer>();
        try {
            listener->Listen(port);
        } catch (const std::exception&) {
            platform::LogCaught(platform::LogLevel::Info, "login", "listening on port " + key + "; the next is tried");
            continue;
        }
        FClient.FStreams->AttachBoxListener(*listener);
        Listeners.Add(key, std::move(listener));
        break;
    }
    auto openFixed = [this](int port, bool& wanted) {
        const std::string key = std::to_string(port);
        if (!wanted || Listeners.Contains(key)) return;
        auto listener = std::make_unique<TBlockingTCPServer>();
        try {
            listener->Listen(port);
        } catch (const std::exception&) {
            wanted = false;     // for the rest of the run; the settings keep the choice
            return;
        }
        FClient.FStreams->AttachBoxListener(*listener);
        Listeners.Add(key, std::move(listener));
    };
    openFixed(80, FClient.Settings().FUserPort80);
    openFixed(443, FClient.Settings().FUserPort443);
}

} // namespace talvane
