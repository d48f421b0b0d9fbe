// A messaging server of our own on 127.0.0.1 for integration tests. It speaks the real
// frame and link cipher (the same code the client uses): on each accepted connection it
// sends the hello with a session key (or a redirect, or nothing), deciphers and records
// every frame the client sends, and runs the server-side handler registered for its type.
// Tests script it: answer frames, frames split over several writes or joined into one,
// malformed headers, unknown types, dropped connections, silence.
//
// It grows into the server side of login, presence, chat, teams and streams: each area
// registers its handlers with On(type, ...) and keeps its per-session state on the
// connection (SetValue/Value) or in objects of its own keyed by connection id.
//
// Threads: one accept thread and one reader thread per connection. Handlers run on the
// connection's reader thread; they may send on any connection. Every other method may be
// called from any thread. Handlers must not call Stop() or destroy the server, and what
// they capture must outlive it (declare it before the server).
#pragma once
#include "core/net/BotEncrypty.h"
#include "core/net/ServerDispatcher.h"
#include "core/net/TalvaneProtocol.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace loopback {

using Bytes = std::vector<uint8_t>;

// Default bound of every wait, in milliseconds of real time.
inline constexpr int kDefaultWaitMs = 20000;

struct TReceivedFrame {
    uint8_t Type = 0;
    Bytes Body; // deciphered, without the header
    talvane::TFrameReader Reader() const { return talvane::TFrameReader(Body); }
};

// Frames one side received, kept for assertions (the oldest go beyond maxKept), with
// bounded waits. Threads: any.
class TFrameLog {
public:
    explicit TFrameLog(size_t maxKept = 20000)
        : maxKept_(maxKept)
    {
    }
    void Record(uint8_t type, const Bytes& body);
    std::vector<TReceivedFrame> Received() const;
    // Frames recorded since creation, also those no longer kept.
    size_t Count() const;
    // The next frame of this type not yet returned by WaitFor, waiting up to timeoutMs.
    std::optional<TReceivedFrame> WaitFor(uint8_t type, int timeoutMs = kDefaultWaitMs);
    bool WaitForCount(size_t count, int timeoutMs = kDefaultWaitMs);
    // Waits until pred() holds; whoever changes what pred reads calls Notify().
    bool WaitUntil(const std::function<bool()>& pred, int timeoutMs = kDefaultWaitMs);
    void Notify();

private:
    size_t maxKept_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<TReceivedFrame> frames_;
    uint64_t firstSeq_ = 0; // sequence number of frames_.front()
    std::map<uint8_t, uint64_t> nextSeqByType_; // WaitFor cursors
    // Keeping nothing, the log only counts, without its lock: a relay records every frame.
    std::atomic<uint64_t> countedOnly_ { 0 };
    std::atomic<int> waiters_ { 0 };   // waits under way on changed_
};

enum class TGreeting {
    Hello, // plain type 1 with the session key, then enciphered traffic
    Redirect, // plain type 0 naming RedirectAddress:RedirectPort, then nothing
    None, // the test greets (or stays silent) itself
};

struct TLoopbackOptions {
    TGreeting Greeting = TGreeting::Hello;
    uint8_t SessionKey[8] = { 0x3C, 0xA5, 0x17, 0xE2, 0x81, 0x4F, 0xD0, 0x66 };
    uint8_t ServerKind = 0;
    uint8_t PasswordMode = talvane::pmPlain;
    std::string RedirectAddress = "127.0.0.1";
    uint16_t RedirectPort = 0;
    // Accepts and records but never sends a byte, whatever handlers and tests ask.
    bool Silent = false;
    // Received frames kept per connection (the oldest go first).
    size_t MaxFramesKept = 20000;
    // The port to listen on (0: a free port, read back with Port()).
    uint16_t Port = 0;
};

class TLoopbackServer;

// The server side of one accepted link.
class TLoopbackConnection {
public:
    TLoopbackConnection(TLoopbackServer& server, int id, int fd);
    ~TLoopbackConnection();
    TLoopbackConnection(const TLoopbackConnection&) = delete;
    TLoopbackConnection& operator=(const TLoopbackConnection&) = delete;

    int Id() const { return id_; }
    TLoopbackServer& Server() { return server_; }

    // ---- sending (false when the link is closed or the server is silent) ----
    // Plain hello carrying the session key; both cipher states restart from it.
    bool SendHello(const uint8_t key[8], uint8_t passwordMode = talvane::pmPlain, uint8_t serverKind = 0);
    bool SendRedirect(const std::string& address, uint16_t port);
    // One frame; its body is enciphered unless the type is 0 or 1.
    bool Send(uint8_t type, const Bytes& body);
    // A frame built completely (TFrameWriter::Finish()); enciphered as Send.
    bool SendFrame(Bytes frame);
    // As SendFrame, for a handler relaying frames: what one read of the reader thread that
    // runs it queues for a connection leaves joined in one write once the read's frames are
    // all handled, as a relaying server moves whole chunks. Enciphered at once, so the wire
    // order is the cipher order: any other send on that connection sends the queue first.
    // Outside a reader thread it sends at once.
    static bool SendFrameAfterRead(const std::shared_ptr<TLoopbackConnection>& to, Bytes frame);
    // The same for a relayed frame: its type, the sender's login as a short string, then
    // Rest; built straight into the queue (no frame of its own) when a read is under way.
    static bool RelayFrameAfterRead(
        const std::shared_ptr<TLoopbackConnection>& to, uint8_t type, const std::string& login, const uint8_t* rest, size_t restSize);
    // Several frames in one write, enciphered in order.
    bool SendJoined(std::vector<Bytes> frames);
    // One frame written in pieces cut at the given offsets, pausing between writes.
    bool SendSplit(Bytes frame, const std::vector<size_t>& cuts, int pauseMs = 20);
    // Exactly these bytes, no cipher (malformed headers, garbage).
    bool SendRaw(const Bytes& bytes);
    // Enciphers a complete frame's body now, advancing the send state, for a later SendRaw
    // (to cut or join frames by hand). Send the results in the order they were made.
    Bytes Encipher(Bytes frame);
    // Closes the link at once.
    void Drop();
    bool IsOpen() const { return open_; }
    // Moves on with every SetValue: a reader can keep a value it read while this stays.
    uint64_t ValuesVersion() const { return valuesVersion_.load(); }

    // ---- receiving ----
    TFrameLog& Log() { return log_; }
    std::vector<TReceivedFrame> Received() const { return log_.Received(); }
    size_t ReceivedCount() const { return log_.Count(); }
    // The next frame of this type not yet returned by WaitFor, waiting up to timeoutMs.
    std::optional<TReceivedFrame> WaitFor(uint8_t type, int timeoutMs = kDefaultWaitMs)
    {
        return log_.WaitFor(type, timeoutMs);
    }
    // Waits until at least count frames (of any type) arrived.
    bool WaitForCount(size_t count, int timeoutMs = kDefaultWaitMs) { return log_.WaitForCount(count, timeoutMs); }
    // Waits until the link is closed (by either side).
    bool WaitClosed(int timeoutMs = kDefaultWaitMs);
    // Headers with a length out of range that the client sent (the server drops the link).
    int BadFrames() const { return badFrames_; }

    // ---- cipher states, for assertions ----
    Bytes SendKey() const;
    Bytes RecvKey() const;

    // ---- session state of scripted areas ----
    void SetValue(const std::string& key, const std::string& value);
    std::string Value(const std::string& key) const;

private:
    friend class TLoopbackServer;
    void Start();
    void Join();
    void ReadLoop();
    bool WriteLocked(const uint8_t* data, size_t count);
    // Writes what SendFrameAfterRead queued (with the send lock held); false when it failed.
    bool FlushQueuedLocked();
    void FlushQueued();
    bool EncipherLocked(Bytes& frame);

    TLoopbackServer& server_;
    const int id_;
    int fd_;
    std::atomic<bool> open_ { true };
    std::atomic<int> badFrames_ { 0 };
    std::thread reader_;
    // Set once the reader has returned: until then its handlers may hold the connection.
    std::atomic<bool> readerEnded_ { false };

    // The send lock makes enciphering and writing one step: cipher order is wire order.
    mutable std::recursive_mutex sendMutex_;
    // Guards the receive state while a read is dispatched.
    mutable std::recursive_mutex recvMutex_;
    talvane::TBotEncrypty cipher_;
    talvane::TServerDispatcher dispatcher_ { talvane::TCipherRule::FromClient };
    talvane::TFrameBuffer buffer_;
    Bytes queued_;   // enciphered frames of SendFrameAfterRead, guarded by sendMutex_

    TFrameLog log_;
    mutable std::mutex valuesMutex_;
    std::map<std::string, std::string> values_;
    std::atomic<uint64_t> valuesVersion_ { 0 };   // each SetValue moves it on
    // The reader thread's handler of the last type it handled, while the server's handlers
    // stay as they were: a relayed stream's frames are all of one type on each link.
    uint64_t handlerVersion_ = ~uint64_t(0);
    uint8_t handlerType_ = 0;
    std::function<void(TLoopbackConnection&, const TReceivedFrame&)> handler_;
};

class TLoopbackServer {
public:
    using THandler = std::function<void(TLoopbackConnection&, const TReceivedFrame&)>;
    using TConnectHandler = std::function<void(TLoopbackConnection&)>;

    // Listens on 127.0.0.1 at a free port and starts accepting at once.
    explicit TLoopbackServer(TLoopbackOptions options = {});
    ~TLoopbackServer();
    TLoopbackServer(const TLoopbackServer&) = delete;
    TLoopbackServer& operator=(const TLoopbackServer&) = delete;

    const char* Address() const { return "127.0.0.1"; }
    uint16_t Port() const { return port_; }
    const TLoopbackOptions& Options() const { return options_; }

    // The server-side handler of one type (replacing an earlier one); none: only recorded.
    void On(uint8_t type, THandler handler);
    // The handler registered for a type (empty when none), so an area can chain to it.
    THandler Handler(uint8_t type) const { return HandlerFor(type); }
    // Runs on the accept thread for each new connection instead of the configured greeting.
    void OnConnect(TConnectHandler handler);
    // Runs on the connection's reader thread once its link has closed (either side): the
    // place where a presence area reports a user gone.
    void OnDisconnect(TConnectHandler handler);

    std::shared_ptr<TLoopbackConnection> WaitForConnection(size_t index = 0, int timeoutMs = kDefaultWaitMs);
    std::vector<std::shared_ptr<TLoopbackConnection>> Connections() const;
    size_t ConnectionCount() const;
    // Moves on when a connection is listed or unlisted, or any connection's value changes: a
    // lookup by value (FindConnection) still holds while this stays and its match is open.
    uint64_t LayoutVersion() const { return layoutVersion_.load(); }
    std::shared_ptr<TLoopbackConnection> FindConnection(const std::function<bool(TLoopbackConnection&)>& match) const;
    // Sends one frame on every open connection that match accepts (all when empty), each
    // enciphered with its own connection's state. Returns how many were sent.
    int Broadcast(uint8_t type, const Bytes& body, const std::function<bool(TLoopbackConnection&)>& match = {});

    // Forgets connections whose link is closed and whose reader thread has ended (a
    // long-running server). Not from a handler. A connection freed on its own reader thread
    // could not join it: the list holds it until no handler can.
    void PruneClosed();

    // Stops accepting, closes every connection and joins all threads.
    void Stop();

private:
    friend class TLoopbackConnection;
    void AcceptLoop();
    void Greet(TLoopbackConnection& connection);
    THandler HandlerFor(uint8_t type) const;
    TConnectHandler DisconnectHandler() const;

    TLoopbackOptions options_;
    int listenFd_ = -1;
    int wakePipe_[2] = { -1, -1 };
    uint16_t port_ = 0;
    std::atomic<bool> stopping_ { false };
    std::thread acceptThread_;

    mutable std::mutex mutex_;
    std::condition_variable connectionsChanged_;
    std::vector<std::shared_ptr<TLoopbackConnection>> connections_;
    std::map<uint8_t, THandler> handlers_;
    std::atomic<uint64_t> handlersVersion_ { 0 };   // each On moves it on
    std::atomic<uint64_t> layoutVersion_ { 0 };     // see LayoutVersion
    TConnectHandler connectHandler_;
    TConnectHandler disconnectHandler_;
    int nextId_ = 1;
};

// Writes every byte, retrying short writes; false when the link failed.
bool WriteAll(int fd, const uint8_t* data, size_t count);

} // namespace loopback
