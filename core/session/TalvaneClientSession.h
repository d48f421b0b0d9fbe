// The session: connecting and logging in (connect thread, redirect, hello, password modes,
// login result), its upkeep (heartbeat, silence watchdog, automatic states, reconnection,
// the clean-up when the link closes), registration and password change, and what the next
// login takes (presence, away text, whether to keep the password).
//
// Threads: main thread (asserted in debug builds) unless a member says otherwise. The Do...
// methods may be called from any thread: they hand the event to the main thread. The
// session's flags are atomic and read from anywhere; only the session's own flow sets them.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/contacts/TalvaneLists.h"
#include "core/common/TalvaneTypes.h"
#include "core/net/BlockingTCPServer.h"
#include "core/session/TalvaneClientLink.h"
#include "core/session/TalvaneConnectThread.h"
#include "platform/Tick.h"

namespace talvane {

class TTalvaneClient;
class TTalvaneUser;
class TConnectAndCheckTimeExpiredThread;
class TCheckStatesThread;
class TAutoConnectThread;
class TTickPacer;
struct TLoginShared;
struct TFrame;

// The first argument is the client that fires the event.
using TTalvaneLoginResultEvent = std::function<void(TTalvaneClient& Sender, TTalvaneLoginResultType LoginResultType, const std::string& ResultMessage)>;
using TTalvaneLoginFailedEvent = std::function<void(TTalvaneClient& Sender, const std::exception& E)>;
using TTalvaneBeDroppedEvent = std::function<void(TTalvaneClient& Sender, const std::string& Excuse)>;
using TTalvaneReConnectExecuteEvent = std::function<void(TTalvaneClient& Sender, int ASeconds)>;
using TTalvaneRegResultEvent = std::function<void(TTalvaneClient& Sender, const std::string& ALoginName, TTalvaneRegResultType RegResultType, const std::string& ResultMessage)>;
using TTalvaneRegFailedEvent = std::function<void(TTalvaneClient& Sender, const std::exception& E)>;
using TTalvaneChangePasswordResultEvent = std::function<void(TTalvaneClient& Sender, bool APassChanged, const std::string& ANewPassword)>;

class TSessionService {
public:
    // Registers the login, upkeep and registration frames on the server connection.
    explicit TSessionService(TTalvaneClient& client);
    ~TSessionService();
    TSessionService(const TSessionService&) = delete;
    TSessionService& operator=(const TSessionService&) = delete;

    // ---- events: assign on the main thread ----
    TTalvaneLoginResultEvent OnLoginResult;
    TTalvaneLoginFailedEvent OnLoginFailed;
    TNotifyEvent OnLoginStateChanged;
    TNotifyEvent OnDisconnected;
    TTalvaneBeDroppedEvent OnBeDropped;
    TTalvaneReConnectExecuteEvent OnReConnectExecute;
    TTalvaneRegResultEvent OnRegResult;
    TTalvaneRegFailedEvent OnRegFailed;
    TNotifyEvent OnGettedRegisterCodeImage;
    TTalvaneChangePasswordResultEvent OnChangePasswordResult;

    // Any thread (handed to the main thread).
    void DoLoginResult(TTalvaneLoginResultType LoginResultType, const std::string& ResultMessage);
    void DoLoginFailed(const std::exception& E);
    void DoLoginStateChanged();
    void DoDisconnected();
    void DoBeDropped(const std::string& Excuse);
    void DoReConnectExecute(int ASeconds);
    void DoRegResult(const std::string& ALoginName, TTalvaneRegResultType RegResultType, const std::string& ResultMessage);
    void DoRegFailed(const std::exception& E);
    void DoGettedRegisterCodeImage();
    void DoChangePasswordResult(bool APassChanged, const std::string& ANewPassword);

    // ---- login (TalvaneClientLogin.cpp) ----
    // The refusals come first and change nothing: the StrIsLoging text while a login runs,
    // the StrIsReging text while a registration runs, for LoginWithSavedPassword "No saved
    // password" without one, and a login name or away text over 255 GBK bytes. Later
    // failures arrive as OnLoginFailed; the server's answer as OnLoginResult.
    void Login(const std::string& ALoginName, const std::string& APassword, TTalvaneLoginState ALoginState,
        const std::string& ALeaveMessage, bool ASavePassword);
    // As LastLoginName with the saved password, LoginState and LeaveMessage.
    void LoginWithSavedPassword();
    // Again with the session's LoginName, Password, CurrentLoginState, CurrentLeaveMessage.
    void ReLogin();
    void CancelLogin();         // aborts a running login
    void AbortConnect();        // stops the connect thread, closes the link, reports the state
    // The running connect thread or null; each thread clears its own reference when it ends.
    std::shared_ptr<TConnectAndCheckTimeExpiredThread> ConnectThread;
    // Starts the connect thread for the current ConnectMode (a registration uses it too).
    void StartConnectThread();

    // ---- upkeep (TalvaneClientUpkeep.cpp) ----
    // Type 9 when logged in and connected (else nothing); clears AutoStatePending. The away
    // text goes only with stLeave; one over 255 GBK bytes is refused (ETalvaneError).
    void ChangeLoginState(TTalvaneLoginState State, const std::string& LeaveMessage);
    void SendCapabilities();    // type 28: camera present and shared, microphone present
    void SendHeartBeat();       // type 30; HeartbeatSentTick := now. Any thread.
    void RequestUDPBasePort();  // type 46
    // Ends the session: block streams and talks first, then Logined false, FirstLogin true,
    // a running reconnection stopped and the link closed (the clean-up runs at once).
    void Logout();
    // Stops a reconnection the user gives up: Logined false, OnLoginStateChanged.
    void StopAutoConnect();
    bool IsAutoConnecting() const;   // a reconnection counts down during a session
    // Hooks of the reconnection that the login flow calls.
    bool ReconnectAttemptsLeft() const;
    void RestartReconnectCountdown();
    void StopReconnection();
    void ReportReconnectCountdown();
    // The running state checker and reconnection thread, or null.
    std::shared_ptr<TCheckStatesThread> CheckStatesThread;
    std::shared_ptr<TAutoConnectThread> AutoConnectThread;
    // Marks the per-user lists loaded (so the session's end saves them) and makes sure a
    // state checker runs. The friend list's completion calls it.
    void StartStateChecker();
    // The checker's steps (main thread): a heartbeat every 15 s and the link closed after 90 s
    // without a complete frame; automatic busy and away from the desktop's facts.
    void CheckHeartBeat();
    void CheckAutoStates();
    // Steps and clean-up pieces that other areas own (see TalvaneClientLink.h).
    void AddUpkeepStep(TUpkeepStep kind, std::function<void()> step);
    void RunUpkeepSteps(TUpkeepStep kind);
    void DeferUpkeep(std::function<void()> fn);
    void AddSessionCleanup(TSessionCleanup kind, std::function<void()> step);

    // ---- registration and password change (TalvaneClientRegister.cpp) ----
    // Connects in registration mode; a logged-in session is closed first without
    // OnDisconnected. Throws the StrIsLoging / StrIsReging texts; later failures: OnRegFailed.
    void ConnectForRegistration();
    void CancelRegistration();  // before the code image arrived
    // Type 11 on the open registration link. Throws StrCannotRegInEnt on an enterprise
    // server, and ETalvaneError naming a field that does not fit its length byte.
    void Register(const std::string& UserName, const std::string& DisplayName, const std::string& APassword,
        const std::string& Email, const std::string& PasswordQuestion, const std::string& PasswordAnswer,
        const std::string& Province, const std::string& City, const std::string& RegisterCode, uint8_t Sex,
        int32_t Age);
    // Type 25 with both trimmed passwords' digests. Throws MustLogin, StrModifyPasswordDisabled
    // without the right, ETalvaneError when a digest does not fit its length byte.
    void ChangePassword(const std::string& OldPassword, const std::string& NewPassword);
    // After the hello of a registration connect: asks for the code image (type 149), or
    // reports StrCannotRegInEnt through OnRegFailed on an enterprise server.
    void RequestRegisterCodeImage();
    static std::string PasswordDigest(uint8_t mode, const std::string& password, const std::string& salt);
    static constexpr const char* kRegisterCryptSalt = "$1$Qw7zKp2R$Tn4vXe9bLm3cHs8dYf6gJa";

    // ---- what the next login takes ----
    // Presence and away text: Login sets them, ClientConfig.XML keeps them; a change applies
    // at the next LoginWithSavedPassword. The running presence changes only by ChangeLoginState.
    uint8_t LoginState() const { return FLoginState; }
    void SetLoginState(uint8_t value) { FLoginState = value; }
    const std::string& LeaveMessage() const { return FLeaveMessage; }
    void SetLeaveMessage(const std::string& value) { FLeaveMessage = value; }
    // Whether the next successful login keeps the password. Login sets it from its argument;
    // the other logins, a refusal, a registration and a password change clear it.
    bool SavePassword() const { return FSavePassword; }
    void SetSavePassword(bool value) { FSavePassword = value; }
    // The login under way sends the saved password; each login's start sets it.
    bool UseSavedPassword() const { return FUseSavedPassword; }

    // ---- the session's state ----
    const std::string& LoginName() const { return FLoginName; }
    std::string LoginNameAnyThread() const;     // any thread
    const std::string& Password() const { return FPassword; }
    const std::string& CurrentLeaveMessage() const { return FCurrentLeaveMessage; }
    // Read from any thread, set only by the session's flow.
    uint8_t CurrentLoginState() const { return FCurrentLoginState; }
    bool IsLogging() const { return FIsLogging; }
    bool IsRegistering() const { return FIsRegistering; }
    bool Logined() const { return FLogined; }
    bool IsReLogin() const { return FIsReLogin; }
    bool FirstLogin() const { return FFirstLogin; }
    // True once a session, for the caller that asks the server for the system messages: a
    // first login cut short before its lists came leaves them to the reconnection's. Main thread.
    bool TakeSystemMessagesTurn()
    {
        const bool due = !FSystemMessagesAsked;
        FSystemMessagesAsked = true;
        return due;
    }
    uint8_t ConnectMode() const { return FConnectMode; }   // 0 login, 1 registration
    // 1 = enterprise server (no registration): each hello sets it, the login result keeps it.
    uint8_t ServerKind() const { return FServerKind; }
    std::atomic<uint8_t> PasswordMode{0};   // 0 plain, 1 MD5 hex, 2 crypt(3)
    std::string PasswordOnServer;
    // The target of a redirect (type 0); cleared when a connect thread starts. Any thread.
    std::string RedirectAddress() const;
    int RedirectPort() const;
    void SetRedirect(const std::string& address, int port);
    // Tick of the last complete frame from the server and of each heartbeat reply.
    std::atomic<platform::Tick> LastReceiveTick{0};
    std::atomic<platform::Tick> HeartbeatSentTick{0};
    std::atomic<platform::Tick> LastHeartbeatTick{0};
    std::atomic<uint32_t> HeartbeatRoundTrip{0};
    std::atomic<bool> AutoStatePending{false};
    std::atomic<bool> AutoStateActive{false};
    int UDPBasePort = 0;
    // Looks for cameras and microphones again; sends the capabilities when logged in.
    void DetectDevices();
    std::atomic<bool> CameraPresent{false};
    std::atomic<bool> MicrophonePresent{false};
    TTalvaneUser* MyUser() const;           // Friends entry of LoginName, or nullptr
    TTalvaneUser* CurrentUser() const;      // Contacts().CurrentUser()

    // Session data of the login result.
    std::string HeadImageURLBase, FaceURLBase;
    std::string WebApplicationURL, WebApplicationLogoutURL, HomePageURL, VersionCaption;
    std::string SessionString1, SessionString2;   // stored, unused by the core
    const std::string& Rights() const { return FRights; }
    bool FriendMode = false;
    // Registration data.
    bool RegisterByURL = false;
    std::string RegisterURL;
    bool RegisterNumberAssigned = false;
    bool RegisterCodeReceived = false;
    std::string RegisterCodeImage;          // GIF bytes
    // Peer-link listeners keyed by port as decimal text: opened by a login, closed at its end.
    TOwnedList<TBlockingTCPServer> Listeners;

    // Rights granted at login ("1" at the right's 1-based position in Rights).
    bool HasRight(size_t position) const;
    bool CanLogin() const { return HasRight(crLogin); }
    bool CanCreateTeam() const { return HasRight(crCreateTeam); }
    bool CanSendMessage() const { return HasRight(crSendMessage); }
    bool CanReceiveMessage() const { return HasRight(crReceiveMessage); }
    bool CanJoinTemporaryTeam() const { return HasRight(crJoinTemporaryTeam); }
    bool CanSendFile() const { return HasRight(crSendFile); }
    bool CanReceiveFile() const { return HasRight(crReceiveFile); }
    bool CanSendVideo() const { return HasRight(crSendVideo); }
    bool CanReceiveVideo() const { return HasRight(crReceiveVideo); }
    bool CanSendAudio() const { return HasRight(crSendAudio); }
    bool CanReceiveAudio() const { return HasRight(crReceiveAudio); }
    bool CanSendSMS() const { return HasRight(crSendSMS); }
    bool CanReceiveSMS() const { return HasRight(crReceiveSMS); }
    bool CanModifyInformation() const { return HasRight(crModifyInformation); }
    bool CanModifyPassword() const { return HasRight(crModifyPassword); }
    bool CanSendScreen() const { return HasRight(crSendScreen); }
    bool CanReceiveScreen() const { return HasRight(crReceiveScreen); }
    // Throws ETalvaneError with the MustLogin text unless logged in and connected.
    void RequireLogin() const;

private:
    friend class TTalvaneClient;
    friend class TClientSettings;
    friend struct TClientStateForTests;
    friend class TUserService;          // the presence handler keeps the own state current
    friend class TConnectAndCheckTimeExpiredThread;
    friend class TCheckStatesThread;
    friend class TAutoConnectThread;
    TTalvaneClient& FClient;

    // Frame handlers: reached only through the dispatcher.
    void HandleRedirect(const TFrame& frame);               // 0
    void HandleHello(const TFrame& frame);
    void HandleLoginResult(const TFrame& frame);
    void HandleHeartbeat(const TFrame& frame);
    void HandleUDPBasePort(const TFrame& frame);
    void HandleBeDropped(const TFrame& frame);
    void HandleRegisterCodeImage(const TFrame& frame);      // 150
    void HandleRegResult(const TFrame& frame);              // 12
    void HandleChangePasswordResult(const TFrame& frame);   // 26
    void RegisterLoginHandlers();
    void RegisterUpkeepHandlers();
    void RegisterRegistrationHandlers();

    // ---- login ----
    void SetLoginName(const std::string& Value);
    void CheckLoginRefusals(bool useSaved) const;
    void StartLogin(bool UseSaved);
    // Asks for the password salt (procedure "GetUserPassword"); its answer sends the login.
    void RequestPasswordSalt();
    void PasswordSaltArrived(const std::string& salt);
    void SendLogin();
    void FailLoginNow(const std::exception& E);
    void ConnectThreadTerminated(TConnectAndCheckTimeExpiredThread* thread);
    // A key derivation takes tens of milliseconds: a worker opens the saved password, or
    // enciphers a typed one to be kept, while the link is made, and a hello that comes first
    // waits for it. Each piece of work carries a number; an answer whose work was dropped
    // since (a logout, a cancel, a newer login, the client going) is thrown away.
    void OpenSavedPassword();
    void SavedPasswordOpened(uint64_t work, const std::string& from, const std::optional<std::string>& password);
    void SealPassword();
    void PasswordSealed(uint64_t work, const std::string& text);
    // False while the login's password is not in hand yet (opens the saved text if needed).
    bool PasswordReady();
    void ResumeLogin();                     // the login waited for its password: sent now
    void DropPasswordWork();
    platform::OwnedThread FPasswordWorker;
    uint64_t FPasswordWorks = 0;
    uint64_t FPasswordWork = 0;             // the work awaited; 0: none
    std::string FPasswordWorkOn;            // the saved text being opened
    bool FSavedPasswordOpened = false;      // FPassword holds what FPasswordWorkOn opened to
    bool FLoginWaitsForPassword = false;    // the hello came first: the answer sends the login
    bool ConnectAttemptRunning() const;     // a connect thread runs an attempt nobody stopped
    void EndConnectWait();                  // the attempt was answered: its connect thread ends
    void StopConnectThread();               // every one, never waiting (the destructor)
    std::vector<std::shared_ptr<TConnectAndCheckTimeExpiredThread>> FConnectThreads;
    // Closes the link without the disconnect handling (redirect, a link nobody waits for).
    void CloseLinkQuietly();
    bool FQuietDisconnect = false;
    void CloseServerLink(const std::string& reason);    // the front's, for the connect thread
    void OpenListeners();
    void CloseListeners();                  // detaches the boxes from each listener first
    // The hello of a registration connect arrived: asks for the code image.
    void RegistrationHelloArrived();

    // ---- upkeep ----
    // The session clean-up after the connection closed (the cipher is already gone).
    void ClientDisconnected();
    void RunSessionCleanup(TSessionCleanup kind);   // errors ignored one at a time
    // Tells the checker to end and waits for it, unless called inside one of its steps.
    void StopStateChecker();
    void StartChecker();    // without marking the per-user lists loaded (the login result)
    void StopAutoConnectThread();
    void GiveUpConnectAttempt();            // the reconnection waited too long for it
    void AutoConnectThreadTerminated(TAutoConnectThread* thread);
    void CheckStatesThreadTerminated(TCheckStatesThread* thread);
    std::vector<std::function<void()>> TakeUpkeepFollowUps();
    std::vector<std::function<void()>> FUpkeepSteps[2];
    std::vector<std::function<void()>> FSessionCleanups[2];
    std::vector<std::function<void()>> FUpkeepFollowUps;
    int FUpkeepStepsRunning = 0;
    bool FSessionListsLoaded = false;       // only then is there anything to save at the end
    bool FEndingSession = false;            // Logout ended a session: still save the strangers
    TCheckStatesThread* FCheckerInStep = nullptr;
    // Every upkeep thread started and not yet let go (the destructor stops them).
    std::vector<std::shared_ptr<TTickPacer>> FUpkeepThreads;
    void RememberUpkeepThread(const std::shared_ptr<TTickPacer>& thread);
    void StopUpkeepThreads();               // never waiting for one (the destructor)

    // Written on the main thread only, through SetLoginName; others read LoginNameAnyThread.
    std::string FLoginName;
    mutable std::mutex FLoginNameLock;
    std::string FPassword;
    // A saved text that opens to FPassword (empty: none known): the one it was opened from, or
    // the one made for it while the login ran. Saving the password keeps it instead of
    // deriving a new key on the windows' thread.
    std::string FPasswordOpenedFrom;
    std::string FCurrentLeaveMessage;
    uint8_t FLoginState = stOnline;
    std::string FLeaveMessage;
    bool FSavePassword = false;
    bool FUseSavedPassword = false;
    std::atomic<uint8_t> FServerKind{0};
    std::string FRights;
    std::atomic<uint8_t> FCurrentLoginState{stOffline};
    const std::shared_ptr<TLoginShared> FLoginShared;
    std::atomic<bool>& FIsLogging;
    std::atomic<bool>& FIsRegistering;
    std::atomic<bool> FLogined{false};
    std::atomic<bool> FIsReLogin{false};
    std::atomic<bool> FFirstLogin{true};
    bool FSystemMessagesAsked = false;
    // The link whose login result made the session (the client's link generation; 0: none).
    uint64_t FLoginResultLink = 0;
    std::atomic<uint8_t> FConnectMode{0};
    // The new password of a change not yet answered (plain text, never written anywhere).
    std::string FPendingNewPassword;
    std::string FPendingNewDigest;
    bool FPasswordChangePending = false;
};

} // namespace talvane
