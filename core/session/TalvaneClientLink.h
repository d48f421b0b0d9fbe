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
#include <string>
#include <vector>

namespace talvane {

class TTalvaneClient;
class TServerDispatcher;
class TPtoPBoxList;
class TTalvanePtoPBox;
class TResponsionStreamRegistry;
class TBlockingTCPClient;
struct TTalkHost;

// Pieces of the session clean-up that the areas own, by their place in it:
//   PendingMessages: after the acknowledged streams (pending chat and team messages, the
//                    received list; talks end here on a lost connection);
//   BlockStreams:    block-stream transmitters, after the user and team lists (also the
//                    first step of Logout).
enum class TSessionCleanup : uint8_t { PendingMessages, BlockStreams };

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
    // What talks need of the session (server link, blacklist, chosen devices, camera).
    virtual TTalkHost TalkHost() = 0;

protected:
    ~TClientLink() = default;
};

// True when called off the main thread: fn then ran on the main thread (the services'
// Do... methods fire their events there).
bool HandOffToMainThread(const std::function<void()>& fn);

} // namespace talvane
