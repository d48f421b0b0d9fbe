// What a service of the client reaches of the front: the server link and its dispatcher,
// the session's login and rights, the peer boxes, and the session's clean-up. The front
// implements it; a service sees nothing else of the front, so each area's code shows what
// it takes from the session.
//
// Threads: main thread unless a member says otherwise.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace talvane {

class TTalvaneClient;
class TServerDispatcher;
class TPtoPBoxList;
class TFastStreamRegistry;
class TTalvanePtoPBox;
class TTalvaneUser;
class TResponsionStreamRegistry;
class TBlockingTCPClient;
struct TTalkHost;
class TTickPacer;
class TClientSettings;
class TSessionService;
class TContactService;
class TServerService;

// An event that names only the client firing it.
using TNotifyEvent = std::function<void(TTalvaneClient& Sender)>;

// Pieces of the session clean-up that the areas own, by their place in it:
//   PendingMessages: after the acknowledged streams (pending chat and team messages, the
//                    received list; talks end here on a lost connection);
//   BlockStreams:    block-stream transmitters, after the user and team lists (also the
//                    first step of Logout).
enum class TSessionCleanup : uint8_t { PendingMessages, BlockStreams };

// Steps of the state checker that the areas own, by when it runs them:
//   PendingMessages: every tenth cycle (resends and failure reports of chat and team
//                    messages);
//   FastStreams:     every fifth cycle (block-stream time-outs); errors are ignored.
enum class TUpkeepStep : uint8_t { PendingMessages, FastStreams };

// Rights granted at login: "1" at the right's 1-based position in the rights text.
// The current login's folders (Users/ itself before any login).
enum class TUserFolder : uint8_t { DownloadFiles, ReceivedFaces, MyFaces };

enum TClientRight : size_t {
    crLogin = 1, crCreateTeam = 3, crSendMessage = 5, crReceiveMessage = 7, crJoinTemporaryTeam = 11,
    crSendFile = 13, crReceiveFile = 15, crSendVideo = 17, crReceiveVideo = 19, crSendAudio = 21,
    crReceiveAudio = 23, crSendSMS = 25, crReceiveSMS = 27, crModifyInformation = 29,
    crModifyPassword = 31, crSendScreen = 33, crReceiveScreen = 35,
};

class TClientLink {
public:
    // The client a service's events name as their sender.
    virtual TTalvaneClient& Sender() = 0;
    // The server connection's dispatcher: a service registers the frames it handles.
    virtual TServerDispatcher& Dispatcher() = 0;
    // One complete frame on the server connection; nothing without one. Any thread.
    virtual void SendServerFrame(std::vector<uint8_t> frame) = 0;
    // The same from bytes the caller keeps; they are enciphered in place, so go once.
    virtual void SendServerFrameInPlace(uint8_t* frame, size_t size) = 0;
    virtual bool Connected() const = 0;                   // any thread
    // Throws ETalvaneError with the MustLogin text unless logged in and connected.
    virtual void RequireLogin() const = 0;
    virtual bool HasRight(TClientRight right) const = 0;
    // The session's login name and whether the login was granted.
    virtual const std::string& LoginName() const = 0;
    virtual bool Logined() const = 0;
    // Each ends with "/" and is created when missing.
    virtual std::string UserFolder(TUserFolder folder) const = 0;
    // The web address of the server's face files, from the login result.
    virtual const std::string& FaceURLBase() const = 0;
    // The acknowledged streams on the server connection, and that connection's socket.
    virtual TResponsionStreamRegistry& ResponsionStreams() = 0;
    virtual TBlockingTCPClient* ServerSocket() = 0;
    // The peer boxes, and the test a transfer or talk adds to say that it runs on a box
    // (a box in use outlives its peer's offline notice).
    virtual TPtoPBoxList& BoxList() = 0;
    virtual void AddBoxUser(std::function<bool(const TTalvanePtoPBox& box)> inUse) = 0;
    virtual void AddSessionCleanup(TSessionCleanup kind, std::function<void()> step) = 0;
    virtual void AddUpkeepStep(TUpkeepStep kind, std::function<void()> step) = 0;
    // Inside a checker's step: fn runs on the main thread after the checker's pause.
    virtual void DeferUpkeep(std::function<void()> fn) = 0;
    // The session's login name. Any thread.
    virtual std::string LoginNameAnyThread() const = 0;
    // The per-user folder of file-type pictures (ends with "/", made when missing).
    virtual std::string FileExtImagesFolder() const = 0;
    // The block streams that carry files and folders.
    virtual TFastStreamRegistry& BlockStreams() = 0;
    virtual bool Blacklisted(const std::string& login) const = 0;
    // The login's record in the friends, blacklist, strangers or temporary users, or null.
    virtual TTalvaneUser* ListedUser(const std::string& login) = 0;
    // The peer's user box, made with the peer's record when missing (a new box starts its
    // negotiation); null only when the box bounds are reached.
    virtual TTalvanePtoPBox* UserBox(const std::string& login) = 0;
    // A new user box for the login in the box list (the list keeps it); null at the bounds.
    virtual TTalvanePtoPBox* NewUserBox(const std::string& login) = 0;
    // While logged in and connected, the peer's user box (when it has one) goes back to the
    // server.
    virtual void ResetUserBoxToServer(const std::string& login) = 0;
    // What talks need of the session (server link, blacklist, chosen devices, camera).
    virtual TTalkHost TalkHost() = 0;
    // The friend list named the session's own login: its spelling becomes the session's
    // login name and the login whose folder the client uses.
    virtual void SetSessionLoginName(const std::string& login) = 0;
    // While a full friend list loads, the user-information cache folder is listed once
    // (true) so that missing files need no open; false drops the listing.
    virtual void ListUserInformationCache(bool listing) = 0;
    // A worker thread of the session that the client stops with the others.
    virtual void RememberUpkeepThread(std::shared_ptr<TTickPacer> thread) = 0;
    // The settings files (users' records, strangers, own settings) and the session's state.
    virtual TClientSettings& Settings() = 0;
    virtual TSessionService& Session() = 0;
    // SendServerFrame ms later, on this link and session only (TTalvaneClient::SendServerFrameAfter).
    virtual void SendServerFrameAfter(uint32_t ms, std::vector<uint8_t> frame) = 0;
    // The contact lists, which the users service files records in; the server's services.
    virtual TContactService& Contacts() = 0;
    virtual TServerService& Services() = 0;
    // The users service as the contacts and the server services reach it (it reads the
    // contact lists, so they do not include it): see TUserService.
    virtual TTalvaneUser* GetUser(const std::string& login, bool asStranger) = 0;
    virtual TTalvaneUser* FindUser(const std::string& login) = 0;
    virtual void UserInformationReady(TTalvaneUser& user) = 0;
    virtual void DownloadHeadImage(const std::string& login) = 0;
    virtual void GetUserInformation(const std::string& login, bool explicitRequest) = 0;

protected:
    ~TClientLink() = default;
};

// True when called off the main thread: fn then ran on the main thread (the services'
// Do... methods fire their events there).
bool HandOffToMainThread(const std::function<void()>& fn);

// The link of the client a user record belongs to (the front implements it).
TClientLink& LinkOf(TTalvaneClient& client);

} // namespace talvane
