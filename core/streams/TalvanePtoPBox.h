// Peer-to-peer boxes: the channel between this client and one peer login for one purpose
// (the user's chat box, or the box of one file, folder, remote-control, audio or video
// session). A box always works: relayed by the server at first (bmServer); in the background
// both clients trade their addresses through the server and open a direct TCP link, in
// either direction; once one is accepted the box sends over it (bmTCPIn / bmTCPOut) and falls
// back to the server when the link closes or is reset. Senders only call SendData.
//
// Ownership: a client's boxes live in its TPtoPBoxList (BoxList), which holds them by
// shared_ptr. Whoever else keeps a box keeps a shared_ptr (or weak_ptr) too, so a reference
// never dangles: a freed box is only marked Destroying, leaves the list, drops its links and
// ignores everything that still reaches it.
//
// Threads (each member says more):
// - server-side handlers (49, 52, 55, 56, 161), CreateBox, FreeBox, SetListener* and the
//   listener events: main thread;
// - SendData, SetMode, FindBox and the other lookups: any thread;
// - direct-link read events of a user box run on the main thread, those of other boxes in the
//   link's receive thread (until a transmitter turns SyncEvents on), and so do link handlers.
#pragma once
#include "core/net/BlockingTCPClient.h"
#include "core/net/BlockingTCPServer.h"
#include "core/net/ServerDispatcher.h"
#include "core/net/TalvaneProtocol.h"
#include "platform/MainThread.h"
#include "platform/Tick.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace talvane {

class TTalvaneClient;
class TTalvaneUser;
class TPtoPBoxList;
class TTalvanePtoPBox;

using TPtoPBoxPtr = std::shared_ptr<TTalvanePtoPBox>;

// What the boxes of one client need of it. The client object fills these in; tests give a
// session of their own. Empty functions count as "nothing there".
struct TPtoPBoxHost {
    // The session's own login name. Any thread.
    std::function<std::string()> OwnLoginName {};
    // Sends a complete frame on the server connection, which enciphers it where it lies: the
    // bytes are the box's to change (a copy, or frames their sender gave up). Any thread.
    std::function<void(uint8_t* Data, int Len)> SendToServer {};
    // The listening ports for peers, in the order they were opened. Main thread.
    std::function<std::vector<uint16_t>()> ListenPorts {};
    // The local IPv4 addresses offered to peers, joined with "," (GetLocalIPAddresses).
    std::function<std::string()> LocalAddresses {};
    // The local address of the server connection (tried first by the peer).
    std::function<std::string()> ServerLocalAddress {};
    // Copies the client's proxy settings into a box's outgoing connection. Any thread.
    std::function<void(TProxy& Into)> CopyProxy {};
    // The session's user record of a login, or null. Main thread.
    std::function<TTalvaneUser*(const std::string& LoginName)> FindUser {};
};

// Which kind of direct link a frame arrived on.
enum class TBoxLinkKind : uint8_t { Outbound, Inbound };

// A handler of frames that arrive on a box's direct link. Runs on the link's read thread
// (see the header comment); the box is kept alive for the call.
using TBoxLinkHandler = std::function<void(TTalvanePtoPBox& Box, const TFrame& Frame, TBoxLinkKind Kind)>;

class TTalvanePtoPBox : public std::enable_shared_from_this<TTalvanePtoPBox> {
public:
    // Use TPtoPBoxList::CreateBox.
    TTalvanePtoPBox(TPtoPBoxList& List, uint32_t Id, std::string PeerLogin, bool IsUserBox, bool Initiator);
    ~TTalvanePtoPBox();
    TTalvanePtoPBox(const TTalvanePtoPBox&) = delete;
    TTalvanePtoPBox& operator=(const TTalvanePtoPBox&) = delete;

    // ---- identity (fixed at creation unless said otherwise) ----
    const uint32_t BoxID;
    std::atomic<uint32_t> PeerBoxID { 0 };   // learnt from the offer, hello or acceptance
    const bool Initiator;
    std::atomic<bool> IsUserBox;             // an offer may turn a box into the user box
    const std::string PeerLogin;
    TTalvaneClient* Client = nullptr;        // the owning client, null in tests without one
    TPtoPBoxList& List() const { return list_; }
    // Created for the own login: listed but inert; nothing is sent through it.
    bool Inert() const { return inert_; }
    bool Destroying() const { return destroying_.load(); }

    // ---- state, any thread ----
    TTalvanePtoPBoxMode Mode() const;
    std::string PeerAddress() const;         // far end of the current direct link
    int PeerPort() const;
    std::string PeerAddresses() const;       // from the peer's offer, joined with ","
    std::vector<uint16_t> PeerPorts() const;
    platform::Tick LastKeepAliveTick() const { return lastKeepAliveTick_.load(); }
    bool TryConnectRunning() const;

    // Fired after every SetMode (Sender = the box), outside the lock, on the calling thread.
    // Assign on the main thread.
    std::function<void(TTalvanePtoPBox& Sender)> OnChange;

    // The box's lock: guards the mode and the links. Senders that build and send a frame in
    // one step (chat, block streams, video) may hold it around SendData; it is recursive. The
    // windows' thread waits for it at most kUiWaitMs: a send that holds it longer is given up.
    mutable std::recursive_timed_mutex Lock;

    // A direct link that takes no byte of a send for this long is given up: the link closes
    // and the box goes on through the server.
    static constexpr int kDirectSendStallMs = 10000;
    // How long the windows' thread waits for a direct link (room for its send, or the box's
    // lock held by a worker thread's send) before it gives the link up.
    static constexpr int kUiWaitMs = 50;

    // ---- operations ----
    // Sends a complete frame through the current link: the server connection (bmServer),
    // the accepted connection (bmTCPIn) or the box's own connection (bmTCPOut). Nothing is
    // sent by an inert or destroyed box. Any thread.
    void SendData(const void* Data, int Len);
    void SendData(const std::vector<uint8_t>& Frame) { SendData(Frame.data(), static_cast<int>(Frame.size())); }
    // As SendData for frames the caller gives up (it clears or rebuilds them next): carried
    // by the server, they are enciphered where they lie instead of in a copy, as a window of
    // blocks or a read's acknowledgements go. What Frames holds afterwards is unspecified.
    void SendOwnData(std::vector<uint8_t>& Frames);
    // Stores the mode under the lock, then fires OnChange whether or not it changed.
    void SetMode(TTalvanePtoPBoxMode Value);
    // Runs Then once on the main thread as soon as the box has left bmServer, is being freed,
    // or WaitMs passed, whichever comes first: how a stream or a talk waits for a direct link
    // without holding the main thread. Main thread.
    void WhenDirectOrAfter(uint32_t WaitMs, std::function<void()> Then);
    // A keep-alive on a direct link when 10 s passed since the last. Main thread (checker).
    void SendKeepAlive();
    // Back to the server, and tells the peer (mtBoxReset). Main thread.
    void ResetToServer();
    // Starts the connect thread unless the box is bmTCPOut. While one runs, a later call only
    // makes it go over the (new) addresses once more when its current round fails, so one
    // outgoing connection never has two threads. Main thread.
    void StartTryConnect();
    // Sends the offer (or the answer) on the server connection. Main thread.
    void SendBoxTCPOffer();
    // Turns on main-thread delivery of the current links' read events (folder transfer and
    // remote control do once their link is up). Any thread.
    void SetSyncEvents(bool Value);
    // Switches TCP_NODELAY on the current links (a stream does for the link that carries
    // it). Any thread.
    void SetNoDelay(uint8_t Value);
    // TCP_NODELAY of the direct link in use (0 on the server connection). Any thread.
    uint8_t NoDelay() const;

private:
    // SendData; Own: the same bytes, which the server's send may encipher in place.
    void SendBytes(const uint8_t* Bytes, int Len, uint8_t* Own);
    friend class TPtoPBoxList;
    friend class TTryConnectThread;
    struct TConnectState;

    // The box's lock; on the main thread a worker's send that keeps it past kUiWaitMs is told
    // to give up. Any thread.
    std::unique_lock<std::recursive_timed_mutex> Hold() const;
    void Destroy();
    void TearDown();
    void TCPConnected(TBlockingTCPClient* Sender);
    void TCPDisconnected(TBlockingTCPClient* Sender);
    void TCPRead(TBlockingTCPClient* Sender, TBlockingTCPClientRecvThread* Thread, int Count);
    void HandleBoxTCPAccepted(TBlockingTCPClient* Sender, const TFrame& Frame);
    std::shared_ptr<TBlockingTCPClient> EnsureTCPClient();

    TPtoPBoxList& list_;
    bool inert_ = false;
    std::atomic<bool> destroying_ { false };
    // Sends on the direct links give up at their next wait for room (TSendBoundScope).
    mutable std::atomic<bool> abandonSends_ { false };
    std::atomic<platform::Tick> lastKeepAliveTick_ { 0 };

    // Guarded by Lock.
    TTalvanePtoPBoxMode mode_ = bmServer;
    std::string peerAddress_;
    int peerPort_ = 0;
    std::string peerAddresses_;
    std::vector<uint16_t> peerPorts_;
    TRecvThread* inboundLink_ = nullptr;    // the accepted connection in use (bmTCPIn)
    std::shared_ptr<TBlockingTCPClient> tcpClient_;
    bool outAccepted_ = false;               // tcpClient_'s current connection got mtBoxTCPAccepted
    std::shared_ptr<TConnectState> connect_;  // the running connect thread, or null
    // Waiters of WhenDirectOrAfter (main thread).
    struct TModeWaiter;
    std::vector<std::shared_ptr<TModeWaiter>> waiters_;
    void WakeWaiters();
};

// The box list of one client (BoxList), with the server-side handlers of the negotiation
// and the dispatch of frames on direct links. Each client object owns one, so two clients
// live side by side in one process.
class TPtoPBoxList {
public:
    // Bounds on what peers can make this client keep: boxes per peer login and in all.
    static constexpr size_t kMaxBoxesPerPeer = 64;
    static constexpr size_t kMaxBoxes = 2048;
    // Accepted connections of one listener that may wait for their hello at one time.
    static constexpr size_t kMaxLinksWithoutHello = 32;
    static constexpr uint32_t kKeepAliveIntervalMs = 9999;
    static constexpr uint32_t kConnectWaitMs = 6000;

    explicit TPtoPBoxList(TPtoPBoxHost Host, TTalvaneClient* Client = nullptr);
    // Frees every box.
    ~TPtoPBoxList();
    TPtoPBoxList(const TPtoPBoxList&) = delete;
    TPtoPBoxList& operator=(const TPtoPBoxList&) = delete;

    const TPtoPBoxHost& Host() const { return host_; }
    TTalvaneClient* Client() const { return client_; }

    // ---- boxes ----
    // A new box with an unpredictable ID unique among the live boxes; a user box becomes the
    // user's box (taking over the old box's OnChange); the initiator sends its offer. Null
    // when the bounds above are reached. Main thread.
    TPtoPBoxPtr CreateBox(const std::string& PeerLogin, bool IsUserBox, bool Initiator);
    // Removes the box from the list, drops its links and stops its connect thread (waiting a
    // bounded time while the main thread's hand-offs keep running). Main thread.
    void FreeBox(const TPtoPBoxPtr& Box);
    // Frees every box, the last first (logout, lost server connection), and finishes the
    // teardown of a freed box whose worker thread was still sending (waiting for that send).
    // Main thread.
    void FreeAll();
    // Any thread.
    TPtoPBoxPtr ByID(uint32_t BoxID) const;
    // The first box of that peer login (case ignored) whose PeerBoxID is PeerBoxID.
    TPtoPBoxPtr FindBox(uint32_t PeerBoxID, const std::string& PeerLogin) const;
    std::vector<TPtoPBoxPtr> Boxes() const;   // in creation order
    size_t Count() const;

    // Every box sends its keep-alive when due, the last first (state checker). Main thread.
    void KeepBoxesAlive();

    // ---- server-side handlers (bodies without the header). Main thread. ----
    void HandleBoxTCPOffer(const TFrame& Frame);    // 49
    void HandleBoxReset(const TFrame& Frame);       // 161
    void HandleBoxUDPOffer(const TFrame& Frame);    // 52: the box only, nothing sent
    void HandleBoxUDPProbeRequest(const TFrame& Frame); // 55
    void HandleBoxUDPReady(const TFrame& Frame);    // 56: nothing changes
    // Registers the handlers above with the server connection's dispatcher.
    void RegisterServerHandlers(TServerDispatcher& Dispatcher);

    // ---- listeners ----
    // Assigns the three box events of a listening server for peers. Main thread.
    void SetListenerEvents(TBlockingTCPServer& Server);
    // Before a listener is closed or freed: boxes forget its connections (closing lets them
    // go without a disconnect event). Main thread.
    void DetachListener(TBlockingTCPServer& Server);
    void BoxListenerClientRead(TBlockingTCPServer* Sender, TRecvThread* Thread, int Count);
    void BoxListenerClientConnect(TBlockingTCPServer* Sender, TRecvThread* Thread);
    void BoxListenerClientDisconnect(TBlockingTCPServer* Sender, TRecvThread* Thread);

    // ---- direct-link dispatch ----
    // The handler of one frame type on direct links (chat, streams, talks register their
    // own), replacing an earlier one. Types 50, 51 and 57 belong to the box and cannot be
    // taken. Register before links come up.
    void RegisterLinkHandler(uint8_t Type, TBoxLinkHandler Handler);
    void UnregisterLinkHandler(uint8_t Type);
    // Takes every complete frame out of Buffer as the box's established direct link does
    // (the link's own hello and acceptance frames are dropped, keep-alives consumed) and
    // hands each to its registered handler. False when the link would be closed (a header
    // of bad length). On the link's thread, or the main thread when the box's events are
    // synchronised; fuzzing and tests feed a link this way.
    bool TakeLinkFrames(TTalvanePtoPBox& Box, TSocketReceiveBuffer& Buffer, TBoxLinkKind Kind);

    // Counters for diagnostics and tests.
    std::atomic<uint64_t> LinkFramesDropped { 0 };  // unknown type, no hello yet, dead box
    std::atomic<uint64_t> HellosRefused { 0 };

private:
    friend class TTalvanePtoPBox;
    friend class TTryConnectThread;
    uint32_t NewBoxID() const;   // with mutex_ held
    void AdoptAsUserBox(const TPtoPBoxPtr& Box);
    void HandleBoxTCPHello(TRecvThread* Thread, const TFrame& Frame);
    TPtoPBoxPtr InboundBox(TRecvThread* Thread) const;
    // Takes every complete frame from a link's buffer and dispatches it. False when the
    // link is to be closed (a header of bad length).
    bool ParseLink(TSocketReceiveBuffer& Buffer, const std::function<void(const TFrame&)>& Dispatch);
    void DispatchLinkFrame(TTalvanePtoPBox& Box, const TFrame& Frame, TBoxLinkKind Kind);
    // A frame of an established link: the link's own frames dropped or consumed, the rest
    // dispatched.
    void DeliverLinkFrame(TTalvanePtoPBox& Box, const TFrame& Frame, TBoxLinkKind Kind);
    TBoxLinkHandler LinkHandler(uint8_t Type) const;

    // A box freed while a worker thread's send held its lock: its links are dropped once that
    // send is over, looked at every few milliseconds (and at FreeAll), never waited for.
    void DeferTearDown(const TPtoPBoxPtr& Box);
    void RetryTearDowns();
    void FinishTearDowns();

    TPtoPBoxHost host_;
    TTalvaneClient* client_;
    std::vector<TPtoPBoxPtr> tearDowns_;   // main thread
    platform::MainThreadTimer tearDownTimer_;
    mutable std::mutex mutex_;
    std::vector<TPtoPBoxPtr> boxes_;   // creation order; IDs unique
    // Accepted connections that completed a hello: tag (stored as the connection's Box) to
    // the box it belongs to.
    std::map<uintptr_t, std::weak_ptr<TTalvanePtoPBox>> inbound_;
    uintptr_t nextTag_ = 1;
    mutable std::mutex handlersMutex_;
    std::array<TBoxLinkHandler, 256> handlers_ {};
};

// The frames of the negotiation, shared with tests and the scripted server.
std::vector<uint8_t> BuildBoxTCPHello(const std::string& OwnLogin, uint32_t PeerBoxID, uint32_t OwnBoxID);
std::vector<uint8_t> BuildBoxTCPAccepted(uint32_t OwnBoxID);
std::vector<uint8_t> BuildBoxKeepAlive(uint32_t PeerBoxID, uint32_t OwnBoxID);

// A random 32-bit value from the system's random source (never 0). Any thread.
uint32_t RandomId32();

} // namespace talvane
