// The client front: the one object through which every window reaches the messaging
// network. It owns the server connection (socket, session cipher, dispatcher) and hands out
// one service per area (Session(), Settings(), Users(), Chat(), ...), each with its own
// events, operations and header in its area's folder under core/. A service other than the
// session reaches the front only through TClientLink (TalvaneClientLink.h).
//
// Threads: unless a member says otherwise it belongs to the main (user-interface) thread.
// The services' Do... methods may be called from any thread: they hand the event to the
// main thread (platform::Synchronize) and fire it there. Flags that worker threads read are
// atomic. The operations a window calls (login, logout, state, contacts, teams, messages,
// services, files) assert the main thread in debug builds, as do the box list's and the
// block streams' changes.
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
#include "core/session/TalvaneClientTexts.h"


namespace talvane {

class TTalkService;
class TChatService;
class TFileService;
class TSessionService;
class TClientSettings;
class TDiskService;
class TTeamService;
class TServerService;
class TContactService;
class TStreamService;
class TUserService;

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
    // Opens the saved login password (empty: DecipherSavedPassword). Called on a worker
    // thread of its own, never on the main thread; tests hold it there to order its answer.
    std::function<std::optional<std::string>(const std::string& stored, const std::string& machineKey)> OpenSavedPassword;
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
    void LoadLanguage(const std::string& fileName) { LoadClientLanguage(fileName); }

    // =====================================================================================
    // Services: one per area, each with its own events and operations and its header in
    // the area's folder. Made with the client, gone with it. Main thread.
    // =====================================================================================
    TSessionService& Session() { return *FSession; }        // TalvaneClientSession.h
    TClientSettings& Settings() { return *FSettings; }      // TalvaneClientSettings.h
    TUserService& Users() { return *FUsers; }               // TalvaneClientUsers.h
    TContactService& Contacts() { return *FContacts; }      // TalvaneClientContacts.h
    TTeamService& Teams() { return *FTeamService; }         // TalvaneClientTeams.h
    TServerService& Services() { return *FServices; }       // TalvaneClientServices.h
    TChatService& Chat() { return *FChat; }                 // TalvaneClientChat.h
    TFileService& Files() { return *FFiles; }               // TalvaneClientFiles.h
    TStreamService& Streams() { return *FStreams; }         // TalvaneClientStreams.h
    TTalkService& Talks() { return *FTalkService; }         // TalvaneClientTalks.h
    TDiskService& Disk() { return *FDisk; }                 // TalvaneClientDisk.h
    const TSessionService& Session() const { return *FSession; }
    const TClientSettings& Settings() const { return *FSettings; }

    // =====================================================================================
    // The server link
    // =====================================================================================
    // The server connection, created and owned by the client; shared with a login's connect
    // thread, which may outlive the client. Its proxy's change notice saves the settings.
    std::shared_ptr<TBlockingTCPClient> TCPClient;
    TProxy& Proxy() { return TCPClient->Proxy(); }
    const TProxy& Proxy() const { return TCPClient->Proxy(); }
    bool Connected() const;                 // any thread

    // The session cipher: a fresh one (zero keys) for every connection, its keys set by the
    // hello, dropped when the connection closes. Any thread may take a reference.
    std::shared_ptr<TBotEncrypty> LinkCipher() const;
    // Sets both keys of the current cipher (the hello). Main thread.
    void SetLinkSessionKey(const uint8_t key[8]);

    // The dispatcher: each service registers the handlers of its own frame types. Main thread.
    TServerDispatcher Dispatcher{TCipherRule::FromServer};

    // Sends one complete frame on the server connection (enciphered under the socket's send
    // lock). A failed send closes the link, which is then reported as a disconnect. Any thread.
    void SendServerFrame(std::vector<uint8_t> frame);
    // Sends it ms later from the main thread, on the same link and session only: a frame
    // made for a session that has since ended is dropped (nothing once the client is gone).
    // Main thread.
    void SendServerFrameAfter(uint32_t ms, std::vector<uint8_t> frame);

    // This machine: built once; MachineString is also the key of the saved password,
    // MachineCode the upper-case MD5 hex of MachineString and the MAC text.
    std::string MachineString;
    std::string MachineCode;

private:
    friend class TSessionService;
    friend class TClientSettings;
    friend struct TClientStateForTests;
    friend TClientLink& LinkOf(TTalvaneClient& client);

    void LoadConfigWithRetries();
    void BuildMachineIdentity();
    // Makes the services and lets each register its frames, in the order their upkeep steps
    // and clean-up pieces run (TalvaneClientDispatch.cpp).
    void RegisterMessageHandlers();
    // Hooks on TCPClient.
    void ClientConnected();
    void ConnectionClosed();
    void EncipherOutgoing(uint8_t* data, int len);
    void DispatchServerData(TBlockingTCPClientRecvThread* thread);
    // Closes the server link for reason, which the close's log line gives (every close of
    // the link is logged, with the socket's own reason when nobody here gave one).
    void CloseServerLink(const std::string& reason);
    mutable std::mutex FCipherLock;             // guards FLinkCipher and FLinkCloseReason
    std::shared_ptr<TBotEncrypty> FLinkCipher;
    std::string FLinkCloseReason;
    std::vector<std::unique_ptr<platform::MainThreadTimer>> FDeferredSends;
    // Moves on with every link opened or closed, so a delayed frame knows its own link.
    std::atomic<uint64_t> FLinkGeneration{0};

    TTalvaneClientOptions FOptions;
    // The talks' parts this client was made with (see ClientMedia.h), and its device
    // detection.
    TClientMediaParts FMedia;

    // The front as its services see it (TalvaneClient.cpp); made first, gone last of them.
    class TLink;
    std::unique_ptr<TLink> FLink;
    TClientLink& Link();
    // The services, freed before the rest of the client in reverse order: the session (its
    // listeners and threads) last, then the boxes and streams, as the others' transfers and
    // talks ride them.
    std::unique_ptr<TSessionService> FSession;
    std::unique_ptr<TClientSettings> FSettings;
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
