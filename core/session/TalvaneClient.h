// The client front: the one object through which every window reaches the messaging
// network. It owns the server connection and hands out one service per area (Disk(),
// Talks(), ...), each with its own events, operations and header in its area's folder under
// core/; the areas not yet split out still live here with their On... events. A service
// reaches the front only through TClientLink (TalvaneClientLink.h).
//
// Threads: unless a member says otherwise it belongs to the main (user-interface) thread.
// The Do... methods may be called from any thread: they hand the event to the main thread
// (platform::Synchronize) and fire it there. Flags that worker threads read are atomic.
// The operations a window calls (login, logout, state, contacts, teams, messages, services,
// files) assert the main thread in debug builds, as do the box list's and the block
// streams' changes.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/net/BlockingTCPClient.h"
#include "core/net/BlockingTCPServer.h"
#include "core/net/BotEncrypty.h"
#include "core/talks/ClientMedia.h"
#include "core/files/DownloadFileFromWeb.h"
#include "platform/MainThread.h"
#include "core/net/ServerDispatcher.h"
#include "core/contacts/TalvaneLists.h"
#include "platform/Tick.h"
#include "core/net/TalvaneProxy.h"
#include "core/common/TalvaneRecords.h"
#include "core/teams/TalvaneTeams.h"
#include "core/common/TalvaneTypes.h"
#include "core/users/TalvaneUser.h"
#include "core/chat/TalvaneChat.h"
#include "core/session/TalvaneClientLink.h"
#include "core/session/TalvaneConnectThread.h"

namespace talvane {

class TTalkService;
class TChatService;
class TFileService;
class TConnectAndCheckTimeExpiredThread;
class TCheckStatesThread;
class TTickPacer;
class TAutoConnectThread;
class TDiskService;
class TTeamService;
class TServerService;
class TContactService;
class TStreamService;
class TUserService;

// ---- event types: the first argument is the client that fires the event ----
// Ownership: users, teams and transmitters are passed by reference and stay owned by their
// lists; a message passed as std::unique_ptr belongs to the handler (freed at once when no
// handler is assigned); vectors of search results are valid during the event only.
using TTalvaneLoginResultEvent = std::function<void(TTalvaneClient& Sender, TTalvaneLoginResultType LoginResultType, const std::string& ResultMessage)>;
using TTalvaneLoginFailedEvent = std::function<void(TTalvaneClient& Sender, const std::exception& E)>;
using TTalvaneBeDroppedEvent = std::function<void(TTalvaneClient& Sender, const std::string& Excuse)>;
using TTalvaneReConnectExecuteEvent = std::function<void(TTalvaneClient& Sender, int ASeconds)>;
using TTalvaneRegResultEvent = std::function<void(TTalvaneClient& Sender, const std::string& ALoginName, TTalvaneRegResultType RegResultType, const std::string& ResultMessage)>;
using TTalvaneRegFailedEvent = std::function<void(TTalvaneClient& Sender, const std::exception& E)>;
using TTalvaneChangePasswordResultEvent = std::function<void(TTalvaneClient& Sender, bool APassChanged, const std::string& ANewPassword)>;

// ---- language texts of the client core (section "TalvaneClient") ----
// Unit-wide, read by the chat windows too. Main thread.
struct TTalvaneClientTexts {
    std::string StateNames[4] = {"离线", "在线", "离开", "隐身"};   // TTalvaneLoginState order
    std::string SexNames[3] = {"男", "女", "保密"};
    std::string StrBusy, StrLeave, WaitServerResultTimeOut, ServerDisconnected, MustLogin,
        StrIsLoging, StrIsReging, StrCannotRegInEnt, StrInTeam, StrLeaveTeam, StrNotTeamManager,
        StrIsTeamMember, StrTeamIsFull, StrCannotAddSelf, StrUserIsInList, StrCannotSendFile,
        StrLoginDisabled, StrCreateTeamDisabled, StrSendMessageDisabled, StrAddUserDisabled,
        StrSendFileDisabled, StrRecvFileDisabled, StrSendVideoDisabled, StrRecvVideoDisabled,
        StrSendAudioDisabled, StrRecvAudioDisabled, StrSendScreenDisabled, StrRecvScreenDisabled,
        StrSendSMSDisabled, StrModifyInformationDisabled, StrModifyPasswordDisabled;
};
TTalvaneClientTexts& ClientTexts();

// Reads section "TalvaneClient" of a language file into ClientTexts(). All or nothing:
// when "StateValues" has fewer than four items or "SexValues" fewer than three it throws
// ETalvaneError and leaves every text as it was.
void LoadClientLanguage(const std::string& fileName);

// ---- unit-wide state ----
// The program folder (ends with "/"): the folder of the program file unless set (tests,
// the console driver's --home). Any thread may read it once set at start-up.
std::string GetProgramFolder();
void SetProgramFolder(const std::string& folder);


// A login name as a single folder name: separators, control characters, "%" and the names
// "." and ".." are written as %XX, so the name never leaves the Users folder.
std::string UserFolderName(const std::string& loginName);

// The build number the program sends at login and registration (the main window sets
// InternalVersion to it).
inline constexpr uint32_t kProgramInternalVersion = 14548993;

// How the constructor pauses between attempts to read the settings (tests pass a
// function that does not sleep).
struct TTalvaneClientOptions {
    std::function<void(uint32_t ms)> ConfigRetryPause;   // empty: sleep
    int ConfigAttempts = 31;
    bool DetectDevicesOnCreate = true;
    // How long the connect thread waits for the server after each connect, on the tick.
    uint32_t ConnectWaitMs = 30000;
    // Picks the host the connect thread tries first, 0 <= result < count (empty: random,
    // so that many clients spread over the listed servers). Main thread.
    std::function<size_t(size_t count)> PickFirstServer;
    // This client's talks and device detection (unset: the parts installed for the program,
    // see ClientMedia.h).
    std::optional<TClientMediaParts> Media;
};

class TTalvaneClient {
public:
    // Reads ClientConfig.XML and ServerConfig.XML with retries; throws ETalvaneError
    // "Load config error" when every attempt failed. Main thread, after
    // platform::SetMainThread(): events handed over from workers wait for that thread.
    explicit TTalvaneClient(TTalvaneClientOptions options = {});
    // Does not log out (the owner logs out first), but stops and joins every thread the
    // client owns, dropping what they still had for the main thread.
    ~TTalvaneClient();
    TTalvaneClient(const TTalvaneClient&) = delete;
    TTalvaneClient& operator=(const TTalvaneClient&) = delete;

    static const char* CopyRight();
    uint32_t InternalVersion = 0;

    // =====================================================================================
    // Services: one per area, each with its own events and operations and its header in
    // the area's folder. Made with the client, gone with it. Main thread.
    // =====================================================================================
    TDiskService& Disk() { return *FDisk; }                 // TalvaneClientDisk.h
    TTalkService& Talks() { return *FTalkService; }         // TalvaneClientTalks.h
    TChatService& Chat() { return *FChat; }                 // TalvaneClientChat.h
    TFileService& Files() { return *FFiles; }               // TalvaneClientFiles.h
    TTeamService& Teams() { return *FTeamService; }         // TalvaneClientTeams.h
    TServerService& Services() { return *FServices; }       // TalvaneClientServices.h
    TContactService& Contacts() { return *FContacts; }      // TalvaneClientContacts.h
    TStreamService& Streams() { return *FStreams; }         // TalvaneClientStreams.h
    TUserService& Users() { return *FUsers; }               // TalvaneClientUsers.h

    // =====================================================================================
    // Events. Assign on the main thread. See the Do... methods for when each fires.
    // =====================================================================================
    // Session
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

    // Firing methods: any thread (handed to the main thread).
    // Session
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

    // =====================================================================================
    // Connection and identity
    // =====================================================================================
    // The server connection, created and owned by the client. Its proxy is Proxy(); the
    // proxy's change notice saves the client settings.
    // Shared with a login's connect thread, which may outlive the client.
    std::shared_ptr<TBlockingTCPClient> TCPClient;
    TProxy& Proxy() { return TCPClient->Proxy(); }
    const TProxy& Proxy() const { return TCPClient->Proxy(); }
    // The proxy's change notice: saves the client settings.
    void ProxyChanged();

    // The session cipher: a fresh one (zero keys) for every connection, its keys set by the
    // hello, dropped when the connection closes. Any thread may take a reference.
    std::shared_ptr<TBotEncrypty> LinkCipher() const;
    // Sets both keys of the current cipher (the hello). Main thread.
    void SetLinkSessionKey(const uint8_t key[8]);

    // The server connection's dispatcher. Each area registers the handlers of its own
    // types in its Register...Handlers member below. Main thread.
    TServerDispatcher Dispatcher{TCipherRule::FromServer};

    // Sends one complete frame on the server connection (enciphered under the socket's send
    // lock). A failed send closes the link, which is then reported as a disconnect. Any thread.
    void SendServerFrame(std::vector<uint8_t> frame);
    // Sends it ms later from the main thread (nothing once the client is gone). Main thread.
    void SendServerFrameAfter(uint32_t ms, std::vector<uint8_t> frame);

    bool Connected() const;                 // any thread
    std::string MachineString;              // built once; also the key of the saved password
    std::string MachineCode;                // upper-case MD5 hex of MachineString + MAC text
    // 1 = enterprise server (no registration). Each connection's hello sets it, the login
    // result keeps it; nothing else changes it. Any thread.
    uint8_t ServerKind() const { return FServerKind; }
    std::atomic<uint8_t> PasswordMode{0};   // 0 plain, 1 MD5 hex, 2 crypt(3)
    std::string PasswordOnServer;

    // =====================================================================================
    // Settings (ClientConfig.XML, ServerConfig.XML, PersonalConfig.XML). A setter stores
    // the value and saves only when it changed. Setters: main thread (asserted in debug
    // builds).
    // =====================================================================================
    const std::string& LoginServerAddress() const { return FLoginServerAddress; }
    void SetLoginServerAddress(const std::string& value);
    int LoginServerPort() const { return FLoginServerPort; }
    void SetLoginServerPort(int value);
    bool AutoConnect() const { return FAutoConnect; }
    void SetAutoConnect(bool value);
    int AutoConnectInterval() const { return FAutoConnectInterval; }
    void SetAutoConnectInterval(int value);
    int AutoConnectTimes() const { return FAutoConnectTimes; }
    void SetAutoConnectTimes(int value);
    bool AutoLogin() const { return FAutoLogin; }
    void SetAutoLogin(bool value);
    bool AutoStart() const { return FAutoStart; }
    void SetAutoStart(bool value);          // updates the autostart entry first
    int MainListenPort() const { return FMainListenPort; }
    void SetMainListenPort(int value);
    bool UserPort80() const { return FUserPort80; }
    void SetUserPort80(bool value);
    bool UserPort443() const { return FUserPort443; }
    void SetUserPort443(bool value);
    bool AutoLeave() const { return FAutoLeave; }
    void SetAutoLeave(bool value);
    int AutoLeaveInterval() const { return FAutoLeaveInterval; }
    void SetAutoLeaveInterval(int value);
    bool AutoBusy() const { return FAutoBusy; }
    void SetAutoBusy(bool value);
    bool ShareCamera() const { return FShareCamera; }
    void SetShareCamera(bool value);        // resends the capabilities when logged in
    bool ShowRemark() const { return FShowRemark; }
    void SetShowRemark(bool value);

    // The saved login: read by the loaders, written by the login flow.
    std::string LastLoginName;
    std::string SavedPassword;              // enciphered
    bool HasSavedPassword = false;
    std::string SavedPasswordLoginName;
    // The presence and away text to log in with: Login sets them, ClientConfig.XML keeps
    // them. A change applies at the next LoginWithSavedPassword and is written with the next
    // login history; the running session's presence changes only through ChangeLoginState.
    uint8_t LoginState() const { return FLoginState; }
    void SetLoginState(uint8_t value) { FLoginState = value; }
    const std::string& LeaveMessage() const { return FLeaveMessage; }
    void SetLeaveMessage(const std::string& value) { FLeaveMessage = value; }
    TNameList LoginedUsers;                 // oldest first
    int VideoDeviceIndex = 0, MicDeviceIndex = 0, SpeakerDeviceIndex = 0;
    // Key of the DES cipher of stored values (the proxy password). A setting of
    // ClientConfig.XML rather than a constant in the program.
    std::string StoredValueKey = "LinkCipherKy7";

    // ---- settings files (TalvaneClientConfig.cpp) ----
    void LoadClientConfig();                // throws when a file, element or attribute is missing
    void SaveClientConfig();
    void LoadServerConfig();
    void SaveServerConfig();
    void SaveAutoLogin();
    void SaveAutoStart();
    void SaveLoginHistory();
    void ClearSavedPassword();
    void ClearLoginHistory();
    void LoadDeviceSettings();              // never throws; problems give index 0
    void LoadPersonalConfig();
    void SavePersonalConfig();
    void LoadStrangers();
    void SaveStrangers();
    void LoadUserInformation(TTalvaneUser& user);
    void SaveUserInformation(TTalvaneUser& user);
    void LoadUserExInformation(TTalvaneUser& user);
    void SaveUserExInformation(TTalvaneUser& user);   // errors swallowed
    void UpdateAutorun(bool enable);
    // Cache file names of a user (MD5 hex of the login name + ".XML" / "Ex.XML").
    std::string UserInformationFile(const std::string& loginName) const;
    std::string UserExInformationFile(const std::string& loginName) const;

    // The login whose folder this client uses: set when a login succeeds, kept after the
    // session ends (the windows still show its files). Each client has its own, so two
    // clients live side by side in one process. Main thread.
    const std::string& CurrentLoginName() const { return FCurrentLoginName; }
    // The logged-in user's record (Contacts().CurrentUser()). Main thread.
    TTalvaneUser* CurrentUser() const;
    // Per-user folders of the current login (each ends with "/", created when missing);
    // Users/ itself before any login. Main thread.
    std::string GetUserFolder() const;
    std::string GetDownloadFilesFolder() const;
    std::string GetFileExtImagesFolder() const;
    std::string GetReceivedFacesFolder() const;
    std::string GetMyFacesFolder() const;
    std::string GetHeadImagesFolder() const;
    std::string GetUserInformationsFolder() const;

    // =====================================================================================
    // Session state
    // =====================================================================================
    // The session's login name, password and away text, set by Login and the session's own
    // flow. The password is read only where a web address or page of the session carries it.
    // Main thread.
    const std::string& LoginName() const { return FLoginName; }
    const std::string& Password() const { return FPassword; }
    // Whether the next successful login keeps the password in ClientConfig.XML. Login sets
    // it from its argument; the other logins, a refusal, a registration and a password change
    // clear it. A change applies when the next login result writes the login history.
    bool SavePassword() const { return FSavePassword; }
    void SetSavePassword(bool value) { FSavePassword = value; }
    // The login under way sends the saved password (LoginWithSavedPassword); each login's
    // start sets it.
    bool UseSavedPassword() const { return FUseSavedPassword; }
    const std::string& CurrentLeaveMessage() const { return FCurrentLeaveMessage; }
    // The session's flags, read from anywhere (any thread) and changed only by the client's
    // own flow: a window that set Logined would fake a session the server never granted.
    uint8_t CurrentLoginState() const { return FCurrentLoginState; }
    bool IsLogging() const { return FIsLogging; }
    bool IsRegistering() const { return FIsRegistering; }
    bool Logined() const { return FLogined; }
    bool IsReLogin() const { return FIsReLogin; }
    bool FirstLogin() const { return FFirstLogin; }
    uint8_t ConnectMode() const { return FConnectMode; }   // 0 login, 1 registration
    // The target of a redirect (type 0); cleared when a connect thread starts. Any thread.
    std::string RedirectAddress() const;
    int RedirectPort() const;
    void SetRedirect(const std::string& address, int port);
    std::atomic<platform::Tick> HeartbeatSentTick{0};
    std::atomic<platform::Tick> LastHeartbeatTick{0};
    std::atomic<uint32_t> HeartbeatRoundTrip{0};
    std::atomic<bool> AutoStatePending{false};
    std::atomic<bool> AutoStateActive{false};
    int UDPBasePort = 0;
    std::atomic<bool> CameraPresent{false};
    std::atomic<bool> MicrophonePresent{false};
    TTalvaneUser* MyUser() const;           // Friends entry of LoginName, or nullptr

    // Session data of the login result.
    std::string HeadImageURLBase, FaceURLBase;
    std::string WebApplicationURL, WebApplicationLogoutURL, HomePageURL, VersionCaption;
    std::string SessionString1, SessionString2;   // stored, unused by the core
    // The rights the login result granted (see HasRight). Main thread.
    const std::string& Rights() const { return FRights; }
    bool FriendMode = false;

    // Registration data.
    bool RegisterByURL = false;
    std::string RegisterURL;
    bool RegisterNumberAssigned = false;
    bool RegisterCodeReceived = false;
    std::string RegisterCodeImage;          // GIF bytes

    // Listening sockets for peer links, keyed by the port as decimal text; opened by a
    // successful login, closed by the session clean-up.
    TOwnedList<TBlockingTCPServer> Listeners;

    // =====================================================================================
    // Rights granted at login ("1" at the right's 1-based position in Rights).
    // =====================================================================================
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

    // =====================================================================================
    // Devices and language
    // =====================================================================================
    // Looks for cameras and microphones again (through the media parts: none without them);
    // sends the capabilities when logged in.
    void DetectDevices();
    void LoadLanguage(const std::string& fileName) { LoadClientLanguage(fileName); }

    // =====================================================================================
    // Login (TalvaneClientLogin.cpp). Main thread unless marked.
    // =====================================================================================
    void RegisterLoginHandlers();
    // The refusals come first and change nothing: the StrIsLoging text while a login runs,
    // the StrIsReging text while a registration runs, for LoginWithSavedPassword "No saved
    // password" without one, and a login name or away text over 255 GBK bytes. Failures later on arrive as OnLoginFailed; the
    // server's answer as OnLoginResult.
    void Login(const std::string& ALoginName, const std::string& APassword, TTalvaneLoginState ALoginState,
        const std::string& ALeaveMessage, bool ASavePassword);
    // As LastLoginName with the saved password, LoginState and LeaveMessage.
    void LoginWithSavedPassword();
    // Again with the session's LoginName, Password, CurrentLoginState, CurrentLeaveMessage.
    void ReLogin();
    // Aborts a running login.
    void CancelLogin();
    // Stops the connect thread, closes the link and reports the state change.
    void AbortConnect();
    // The running connect thread or null. Each thread clears its own reference when it ends.
    std::shared_ptr<TConnectAndCheckTimeExpiredThread> ConnectThread;
    // Starts the connect thread for the current ConnectMode (a registration uses it too).
    void StartConnectThread();
    // Asks the server for the password salt of LoginName (database procedure
    // "GetUserPassword"); its answer sends the login message.
    void RequestPasswordSalt();
    // The answer of "GetUserPassword" arrived: keeps the salt and sends the login message.
    void PasswordSaltArrived(const std::string& salt);

    // =====================================================================================
    // Session upkeep (TalvaneClientUpkeep.cpp). Main thread unless marked.
    // =====================================================================================
    void RegisterUpkeepHandlers();
    // Type 28: camera present and shared, microphone present. Nothing without a link.
    void SendCapabilities();
    // Type 9 when logged in and connected (else nothing); clears AutoStatePending, so the
    // server's confirmation of a choice of the user ends any automatic state. The away text
    // goes only with stLeave; one over 255 GBK bytes is refused (ETalvaneError), not cut.
    void ChangeLoginState(TTalvaneLoginState State, const std::string& LeaveMessage);
    // Type 30; HeartbeatSentTick := now. Any thread.
    void SendHeartBeat();
    // Type 46, empty: asks for the UDP base port.
    void RequestUDPBasePort();
    // The session clean-up after the connection closed (the cipher is already gone).
    void ClientDisconnected();
    // Ends the session: block streams and talks first, then Logined false, FirstLogin true,
    // a running reconnection stopped and the link closed (the session clean-up runs at once
    // and still saves the strangers of the session).
    void Logout();
    // Stops a reconnection the user gives up: Logined false, OnLoginStateChanged.
    void StopAutoConnect();
    // True while a reconnection counts down during a session.
    bool IsAutoConnecting() const;
    // Hooks of the reconnection that the login flow calls: a reconnection with attempts
    // left reports no failed attempt; ReLogin restarts its countdown; a login result ends it;
    // AbortConnect lets it report its countdown.
    bool ReconnectAttemptsLeft() const;
    void RestartReconnectCountdown();
    void StopReconnection();
    void ReportReconnectCountdown();

    // The running state checker and reconnection thread, or null. Each clears its own
    // reference when it ends.
    std::shared_ptr<TCheckStatesThread> CheckStatesThread;
    std::shared_ptr<TAutoConnectThread> AutoConnectThread;
    // Marks the per-user lists loaded (so the session's end saves them) and makes sure a
    // state checker runs: the one the login result started goes on. The friend list's
    // completion calls it.
    void StartStateChecker();
    // Tick of the last complete frame from the server (a read that only adds to a partial
    // frame does not count) and of each heartbeat reply.
    // Written by the connection's receive thread and the main thread, read by the checker's
    // steps on the main thread.
    std::atomic<platform::Tick> LastReceiveTick{0};

    // The checker's own steps (each runs on the main thread).
    // Heartbeat every 15 s; after 90 s without data from the server the link is closed (and
    // logged) and the step raises "CheckHeartBeatResult Timeout<now>/<last>".
    void CheckHeartBeat();
    // Automatic busy (a full-screen window in front) and away (no pointer movement for
    // AutoLeaveInterval minutes), from the desktop facts of platform/DesktopState.h.
    void CheckAutoStates();

    // Steps that other areas own (see TalvaneClientLink.h).
    using TUpkeepStep = talvane::TUpkeepStep;
    void AddUpkeepStep(TUpkeepStep kind, std::function<void()> step);
    // Runs the registered steps of one kind, each on its own (one that raises does not stop
    // the others); then, outside a checker, their follow-ups at once.
    void RunUpkeepSteps(TUpkeepStep kind);
    // Inside a step: fn runs on the main thread after the checker's 200 ms pause, which it
    // spends on its own thread, so the main thread goes on meanwhile (a resend after a box
    // reset). Outside a checker fn runs right after the steps (in RunUpkeepSteps) or at once.
    void DeferUpkeep(std::function<void()> fn);

    // Pieces of the session clean-up that other areas own (see TalvaneClientLink.h).
    using TSessionCleanup = talvane::TSessionCleanup;
    void AddSessionCleanup(TSessionCleanup kind, std::function<void()> step);

    // =====================================================================================
    // Registration and password change (TalvaneClientRegister.cpp). Main thread.
    // =====================================================================================
    void RegisterRegistrationHandlers();
    // Starts a connect in registration mode (ConnectMode 1); a logged-in session is closed
    // first without OnDisconnected. Throws the StrIsLoging text while a login runs and the
    // StrIsReging text while a registration runs; later failures arrive as OnRegFailed.
    void ConnectForRegistration();
    // Ends a registration connect that has not had its code image yet.
    void CancelRegistration();
    // Sends the filled-in form (type 11) on the open registration link. Throws the
    // StrCannotRegInEnt text on an enterprise server, and ETalvaneError naming the field
    // when a text does not fit its length byte (nothing is sent then).
    void Register(const std::string& UserName, const std::string& DisplayName, const std::string& APassword,
        const std::string& Email, const std::string& PasswordQuestion, const std::string& PasswordAnswer,
        const std::string& Province, const std::string& City, const std::string& RegisterCode, uint8_t Sex,
        int32_t Age);
    // Type 25 with the digests of both trimmed passwords in the link's password mode. Throws
    // the MustLogin text, the StrModifyPasswordDisabled text without the right, and
    // ETalvaneError when a digest does not fit its length byte.
    void ChangePassword(const std::string& OldPassword, const std::string& NewPassword);
    // After the hello of a registration connect: asks for the code image (type 149), or
    // reports the StrCannotRegInEnt text through OnRegFailed on an enterprise server.
    void RequestRegisterCodeImage();
    // The digest of a password (UTF-8) in a password mode with a salt for crypt(3).
    static std::string PasswordDigest(uint8_t mode, const std::string& password, const std::string& salt);
    // The fixed MD5-crypt salt of registrations in password mode 2.
    static constexpr const char* kRegisterCryptSalt = "$1$Qw7zKp2R$Tn4vXe9bLm3cHs8dYf6gJa";
    // Frame handlers: reached only through the dispatcher and the boxes' links.
private:
    void HandleRegisterCodeImage(const TFrame& frame);      // 150
    void HandleRegResult(const TFrame& frame);              // 12
    void HandleChangePasswordResult(const TFrame& frame);   // 26
public:
    // The hello of a registration connect arrived (ConnectMode 1): asks for the code image.
    void RegistrationHelloArrived();

private:
    // Tests and fuzz targets put a client into a session state without a server.
    friend struct TClientStateForTests;
    // The presence handler keeps the own state current.
    friend class TUserService;
    std::string FCurrentLoginName;
    // Written on the main thread only, through SetLoginName; box connect threads and folder
    // transfers read it through LoginNameAnyThread.
    std::string FLoginName;
    mutable std::mutex FLoginNameLock;
    void SetLoginName(const std::string& Value);
    std::string LoginNameAnyThread() const;
    std::string FPassword;
    std::string FCurrentLeaveMessage;
    uint8_t FLoginState = stOnline;
    std::string FLeaveMessage;
    bool FSavePassword = false;
    bool FUseSavedPassword = false;
    std::atomic<uint8_t> FServerKind{0};
    std::string FRights;
    std::atomic<uint8_t> FCurrentLoginState{stOffline};
    const std::shared_ptr<TLoginShared> FLoginShared = std::make_shared<TLoginShared>();
    std::atomic<bool>& FIsLogging = FLoginShared->Logging;
    std::atomic<bool>& FIsRegistering = FLoginShared->Registering;
    std::atomic<bool> FLogined{false};
    std::atomic<bool> FIsReLogin{false};
    std::atomic<bool> FFirstLogin{true};
    std::atomic<uint8_t> FConnectMode{0};

    // True when called off the main thread: fn then ran on the main thread.
    bool HandOff(const std::function<void()>& fn);
    void LoadConfigWithRetries();
    void BuildMachineIdentity();
    // Hooks on TCPClient (TalvaneClientDispatch.cpp).
    void RegisterMessageHandlers();
    void ClientConnected();
    void ConnectionClosed();
    // Closes the server link for reason, which the close's log line gives (every close of
    // the link is logged, with the socket's own reason when nobody here gave one).
    void CloseServerLink(const std::string& reason);
    void EncipherOutgoing(uint8_t* data, int len);
    void DispatchServerData(TBlockingTCPClientRecvThread* thread);
    mutable std::mutex FCipherLock;             // guards FLinkCipher and its SendKey
    std::shared_ptr<TBotEncrypty> FLinkCipher;
    std::string FLinkCloseReason;               // guarded by FCipherLock
    std::vector<std::unique_ptr<platform::MainThreadTimer>> FDeferredSends;

    // ---- login (TalvaneClientLogin.cpp) ----
    friend class TConnectAndCheckTimeExpiredThread;
    void CheckLoginRefusals(bool useSaved) const;
    void StartLogin(bool UseSaved);
    void ConnectThreadTerminated(TConnectAndCheckTimeExpiredThread* thread);
    // True while a connect thread runs an attempt that nobody stopped.
    bool ConnectAttemptRunning() const;
    // Stops every connect thread, never waiting for one (the destructor). Main thread.
    void StopConnectThread();
    // Every connect thread not yet let go, so the destructor stops each one.
    std::vector<std::shared_ptr<TConnectAndCheckTimeExpiredThread>> FConnectThreads;
    // Closes the link without the disconnect handling (redirect, moving on from a link that
    // belongs to nobody). Main thread.
    void CloseLinkQuietly();
    void HandleRedirect(const TFrame& frame);
    void HandleHello(const TFrame& frame);
    void HandleLoginResult(const TFrame& frame);
    void SendLogin();
    void FailLoginNow(const std::exception& E);
    void OpenListeners();
    // Detaches the boxes from every listener and closes it. Main thread.
    void CloseListeners();
    bool FQuietDisconnect = false;              // main thread

    // ---- session upkeep (TalvaneClientUpkeep.cpp) ----
    friend class TCheckStatesThread;
    friend class TAutoConnectThread;
    void HandleHeartbeat(const TFrame& frame);
    void HandleUDPBasePort(const TFrame& frame);
    void HandleBeDropped(const TFrame& frame);
    // Runs the registered clean-up steps of one kind, errors ignored one at a time.
    void RunSessionCleanup(TSessionCleanup kind);
    // Tells the checker to end and waits for it, unless this call runs inside one of its
    // steps (the checker can end only after the step returns).
    void StopStateChecker();
    // Starts a checker without marking the per-user lists loaded (the login result).
    void StartChecker();
    void StopAutoConnectThread();
    // Ends the running connect thread's attempt and closes its link (the reconnection waited
    // too long for it). Main thread.
    void GiveUpConnectAttempt();
    void AutoConnectThreadTerminated(TAutoConnectThread* thread);
    void CheckStatesThreadTerminated(TCheckStatesThread* thread);
    // Moves the follow-ups deferred by the steps just run out of the client.
    std::vector<std::function<void()>> TakeUpkeepFollowUps();
    std::vector<std::function<void()>> FUpkeepSteps[2];
    std::vector<std::function<void()>> FSessionCleanups[2];
    std::vector<std::function<void()>> FUpkeepFollowUps;
    int FUpkeepStepsRunning = 0;
    // The per-user lists of this session were loaded (the checker started): only then is
    // there anything to save at its end.
    bool FSessionListsLoaded = false;
    // Logout ended a logged-in session: its clean-up still saves the strangers.
    bool FEndingSession = false;
    // The checker whose step runs on the main thread right now, or null.
    TCheckStatesThread* FCheckerInStep = nullptr;
    // Every upkeep thread started and not yet let go (the destructor stops them).
    std::vector<std::shared_ptr<TTickPacer>> FUpkeepThreads;
    void RememberUpkeepThread(const std::shared_ptr<TTickPacer>& thread);
    // Stops both threads and every one started, never waiting for one (the destructor).
    // Main thread.
    void StopUpkeepThreads();

    TTalvaneClientOptions FOptions;
    std::string FLoginServerAddress;
    int FLoginServerPort = 0;
    bool FAutoConnect = false;
    int FAutoConnectInterval = 0;
    int FAutoConnectTimes = 0;
    bool FAutoLogin = false;
    bool FAutoStart = false;
    int FMainListenPort = 0;
    bool FUserPort80 = false;
    bool FUserPort443 = false;
    bool FAutoLeave = false;
    int FAutoLeaveInterval = 0;
    bool FAutoBusy = false;
    bool FShareCamera = false;
    bool FShowRemark = true;
    bool FLoadingConfig = false;

    // The names in the user-information cache folder while a full friend list loads: listed
    // once, so that an organisation of tens of thousands needs no open per user for files
    // that do not exist. Saves made meanwhile add their names. Null otherwise.
    std::unique_ptr<std::unordered_set<std::string>> FCacheFiles;
    void ListUserInformationCache();
    bool CacheFileMayExist(const std::string& name) const;
    // The new password of a change not yet answered (plain text, never written anywhere).
    std::string FPendingNewPassword;
    std::string FPendingNewDigest;
    bool FPasswordChangePending = false;
    // The talks' parts this client was made with (see ClientMedia.h), and its device
    // detection.
    TClientMediaParts FMedia;

    // The front as its services see it (TalvaneClient.cpp); made first, gone last of them.
    class TLink;
    std::unique_ptr<TLink> FLink;
    TClientLink& Link();
    // The services, freed before the rest of the client; the boxes and streams last of them,
    // as the others' transfers and talks ride them.
    std::unique_ptr<TStreamService> FStreams;
    std::unique_ptr<TDiskService> FDisk;
    std::unique_ptr<TTalkService> FTalkService;
    std::unique_ptr<TChatService> FChat;
    std::unique_ptr<TFileService> FFiles;
    std::unique_ptr<TServerService> FServices;
    std::unique_ptr<TTeamService> FTeamService;
    std::unique_ptr<TContactService> FContacts;
    std::unique_ptr<TUserService> FUsers;
};

} // namespace talvane
