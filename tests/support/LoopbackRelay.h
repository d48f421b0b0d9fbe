// The loopback server's relay of peer messages and its side of acknowledged streams.
//
// Relay: every peer body starts with a short string naming the other login; the server
// delivers the frame to the connection logged in under that name, with the sender's login
// in its place (the length fixed). Connections are known by the login name of their login
// frame (type 2), by the "login" value the login server side sets, or bound by hand.
//
// Streams: the server pushes files (36), team faces (132) and head images (17) to a client
// and serves their blocks on each acknowledgement; it takes head-image (17) and team-face
// (132) uploads, acknowledging every block, and records cancels (7).
//
// Threads: handlers run on the connections' reader threads; every method may be called from
// any thread.
#pragma once
#include "tests/support/LoopbackServer.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace loopback {

struct TRelayOptions {
    // Relay mtBoxTCPOffer without its addresses and ports: boxes are made on both sides but
    // stay relayed by the server.
    bool StripOfferAddresses = false;
    // Learn each connection's login from its login frame.
    bool BindOnLogin = true;
};

// One stream the server runs with a client.
struct TServedStream {
    int ConnectionId = 0;
    uint8_t Kind = 0;             // request type: 17, 36 or 132
    bool ServerSends = false;
    uint32_t ServerId = 0;
    uint32_t ClientId = 0;
    Bytes Data;                   // what is sent, or what arrived so far
    int64_t Size = 0;
    std::string Name;             // file name or head-image owner
    uint8_t ImageKind = 0;        // head images: 0 JPEG, 1 GIF, 2 BMP
    std::string Digest;           // head images: the announced MD5 (16 bytes)
    bool Completed = false;
    bool Canceled = false;
    bool Refused = false;         // head-image upload answered with a refusal
    int Blocks = 0;
    std::vector<int> BlockCounts;
};

class TLoopbackRelay {
public:
    static constexpr uint8_t kDefaultPeerTypes[] = { 49, 52, 55, 56, 161, 58, 59, 70, 160, 61, 62, 63, 64, 65, 66, 67, 68,
        71, 72, 73, 74, 75, 76, 77, 78, 79, 80, 81, 82, 83, 215, 216, 217, 218, 219, 220, 221, 222, 223, 224, 225, 226,
        227, 228, 229, 230, 231, 232, 233, 234, 235, 236, 237, 238, 239 };

    explicit TLoopbackRelay(TLoopbackServer& server, TRelayOptions options = {});
    // Stops the server: its connection threads run handlers that write into this object (a
    // frame relayed as a test ends would otherwise land in a relay already gone).
    ~TLoopbackRelay();

    void Bind(TLoopbackConnection& connection, const std::string& login);
    std::shared_ptr<TLoopbackConnection> ConnectionOf(const std::string& login) const;
    bool WaitBound(const std::string& login, int timeoutMs = kDefaultWaitMs);
    void SetStripOfferAddresses(bool value) { strip_ = value; }
    // Frames relayed so far, by type.
    size_t Relayed(uint8_t type) const;
    // Relayed frames are held back (not delivered) while set.
    void SetHold(uint8_t type, bool hold);
    // Frames of a type past the first count relayed are dropped (SIZE_MAX: none): a stream
    // stops at a known point, however fast it ran up to it.
    void SetRelayLimit(uint8_t type, size_t count) { limit_[type] = count; }

    // ---- streams ----
    // Starts a push to the client logged in as login; returns the server's stream ID.
    uint32_t PushFile(const std::string& login, const std::string& name, const Bytes& data);
    uint32_t PushTeamFace(const std::string& login, const std::string& name, const Bytes& data);
    uint32_t PushHeadImage(const std::string& login, const std::string& owner, uint8_t kind, const Bytes& data);
    // Answers head-image uploads with a refusal while set.
    void SetRefuseHeadImages(bool value) { refuseHeadImages_ = value; }
    // Decides on each head-image upload request: a non-empty text refuses it with that
    // reason. Called on the connection's reader thread.
    using TUploadCheck = std::function<std::string(TLoopbackConnection& c, const TServedStream& s)>;
    void SetHeadImageCheck(TUploadCheck check);
    // Runs when an upload's last block arrived (after its acknowledgement went out), on the
    // connection's reader thread.
    using TUploadDone = std::function<void(TLoopbackConnection& c, const TServedStream& s)>;
    void SetOnUploadCompleted(TUploadDone done);
    // Holds the acknowledgements (uploads) or blocks (pushes) of the server while set.
    void SetStall(bool value) { stall_ = value; }

    // A copy of a stream's state: by server ID, or the first upload of that kind.
    std::optional<TServedStream> Stream(uint32_t serverId) const;
    std::optional<TServedStream> UploadOf(uint8_t kind, size_t index = 0) const;
    bool WaitStream(const std::function<bool()>& pred, int timeoutMs = kDefaultWaitMs);

private:
    void RelayFrame(TLoopbackConnection& from, const TReceivedFrame& frame);
    // ConnectionOf; Bound tells whether the table of bound logins named it (not a login value).
    std::shared_ptr<TLoopbackConnection> FindConnectionOf(const std::string& login, bool& bound) const;
    // ConnectionOf through the reader thread's memory of its last target.
    std::shared_ptr<TLoopbackConnection> TargetOf(const std::string& login) const;
    uint32_t Push(const std::string& login, uint8_t kind, const std::string& name, uint8_t imageKind, const Bytes& data);
    void OnAnswer(TLoopbackConnection& c, const TReceivedFrame& f);      // 18 / 37 / 133 from client
    void OnUploadRequest(TLoopbackConnection& c, const TReceivedFrame& f);  // 17 / 132 from client
    void OnData(TLoopbackConnection& c, const TReceivedFrame& f);        // 19 from client
    void OnAck(TLoopbackConnection& c, const TReceivedFrame& f);         // 20 from client
    void OnCancel(TLoopbackConnection& c, const TReceivedFrame& f);      // 7 from client
    void SendBlock(TLoopbackConnection& c, TServedStream& s, int64_t offset);

    TLoopbackServer& server_;
    std::atomic<bool> strip_;
    std::atomic<bool> refuseHeadImages_ { false };
    std::atomic<bool> stall_ { false };
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, int> logins_;      // lower-case login -> connection id
    // The bound connections themselves, so that a relayed frame finds its target without a
    // walk over every connection.
    std::map<std::string, std::weak_ptr<TLoopbackConnection>> bound_;
    // Counted and looked at without the lock: every frame of a relayed stream passes them.
    // The reader threads of the two directions of a stream count at once: each type's count
    // has a cache line of its own, or both would pass one line back and forth every frame.
    struct alignas(64) TCount {
        std::atomic<size_t> Value { 0 };
    };
    std::array<TCount, 256> relayed_ {};
    std::array<std::atomic<bool>, 256> held_ {};
    std::array<std::atomic<size_t>, 256> limit_ {};
    std::atomic<int> waiters_ { 0 };        // WaitStream calls waiting on changed_
    std::atomic<uint64_t> boundVersion_ { 0 };   // each Bind moves it on
    const uint64_t instance_;                    // tells relays apart in a thread's cache
    std::map<uint32_t, TServedStream> streams_;   // by server ID
    TUploadCheck headImageCheck_;
    TUploadDone uploadDone_;
    uint32_t nextServerId_ = 0x51000001;
};

} // namespace loopback
