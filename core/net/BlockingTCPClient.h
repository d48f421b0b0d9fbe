// An outgoing TCP connection (directly or through a proxy) with one receive thread that
// appends what arrives to a fixed buffer and raises a read event; consumers take whole
// frames out of that buffer with PeekData and ReadData.
//
// Threads: Connect, Disconnect and the property setters from the owner's thread or a
// connect thread; Send from any thread; create and destroy on the main thread (or on any
// thread once DropEvents has run, or while no receive thread can still deliver to it).
// Events are assigned before connecting and not changed while a receive thread runs. The
// receive threads hold what they use: the destructor stops them without waiting (what they
// still had for the main thread is dropped), and the pump joins them once they have ended.
#pragma once
#include "core/net/TalvaneProxy.h"
#include "core/net/TalvaneSocket.h"
#include "platform/MainThread.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace talvane {

class TBlockingTCPClient;

// The bytes received on one connection, held at the front of a fixed buffer.
// Touched only by the receive thread and the read handler it calls.
class TSocketReceiveBuffer {
public:
    explicit TSocketReceiveBuffer(int size);
    virtual ~TSocketReceiveBuffer() = default;

    // Copies Count bytes starting at Offset; the buffer is unchanged. Raises
    // std::out_of_range when the range is not buffered.
    void PeekData(void* Dest, int Offset, int Count) const;
    // Copies as PeekData (Dest may be null to drop the bytes), then removes the first
    // Offset + Count bytes from the buffer.
    void ReadData(void* Dest, int Offset, int Count);
    int DataLength() const { return dataLength_; }
    int LastReadCount() const { return lastReadCount_; }
    int BufferSize() const { return static_cast<int>(buffer_.size()); }
    const uint8_t* Data() const { return reinterpret_cast<const uint8_t*>(buffer_.data()) + head_; }

protected:
    // The receive loop of a connection's thread: reads from fd into the free end of the
    // buffer while stillCurrent() holds, handing each read's count to fire, and stops when
    // fire returns false (the main thread is shut). True when the connection ended (closed
    // by the peer, failed, or the consumer left the buffer full). Receive thread only.
    bool ReceiveUntilClosed(int fd, const std::function<bool()>& stillCurrent, const std::function<bool(int)>& fire);

    std::string buffer_;
    // The bytes held start at head_: what ReadData takes is skipped, and the rest moves to
    // the front once before the next receive, not once per frame taken.
    int head_ = 0;
    int dataLength_ = 0;
    int lastReadCount_ = 0;
    std::string endReason_;   // why ReceiveUntilClosed saw the connection end
    uint8_t* raw() { return reinterpret_cast<uint8_t*>(buffer_.data()); }
};

namespace detail {
struct ClientLink;
struct MainQueue;
}

// The receive buffer of one connection of a TBlockingTCPClient, shared by its receive thread
// and the client. Do not keep the pointer past the read event or the disconnect event of its
// connection.
class TBlockingTCPClientRecvThread : public TSocketReceiveBuffer {
public:
    // The owning client, or null once the client is destroyed. Read handler only.
    TBlockingTCPClient* Client() const;
    // Inside OnReadInThread: runs fn on the main thread as a read event there would run
    // (only while this connection is still the client's current one) and waits for it.
    // False when fn did not run (the connection was closed or replaced, or the main thread
    // is shut): the handler then takes nothing more and returns. Everything queued with
    // QueueToMainThread before runs first.
    bool ToMainThread(const std::function<void()>& fn);

    // One call for the main thread and the bytes it holds (counted against the bound).
    struct TMainCall {
        std::function<void()> Fn;
        size_t Bytes = 0;
    };
    // Inside OnReadInThread: queues the calls for the main thread behind what this connection
    // queued before, in order, and returns without waiting for them. The main thread takes
    // them in turns of a few milliseconds, each turn's sends leaving in one write. Past
    // kQueuedBytesLimit this thread waits until the main thread has taken half, so a main
    // thread that falls behind holds the reader back instead of the queue growing. False when
    // they will not run (the connection was closed or replaced, or the main thread is shut):
    // take nothing more.
    bool QueueToMainThread(std::vector<TMainCall> calls);
    // Inside OnReadInThread: nothing queued by QueueToMainThread is still waiting to run.
    bool MainQueueEmpty() const;
    static constexpr size_t kQueuedBytesLimit = 256 * 1024;

    // A call taken from a connection's queue may leave the rest of its work for a later
    // turn, so that one long call does not hold the main thread: TurnOver says its turn has
    // used its time, and ContinueLater(rest) puts rest at the head of that connection's
    // queue, so nothing queued behind the call runs before rest has (rest may leave more in
    // its turn). The call's bytes stay counted until the last part has run. A run that
    // empties the queue at once (before a wait on the main thread, before the disconnect)
    // runs rest in it. Outside such a call TurnOver is false and ContinueLater returns false
    // without keeping rest: the caller does the rest now. Main thread.
    static bool TurnOver();
    static bool ContinueLater(std::function<void()> rest);
    // A call that runs the work of several in turn (a read's frames) keeps their order: once
    // one part has left rest for later (RestLeft), AfterRest(more) puts more behind that rest
    // (and behind what the rest leaves in its turn). False, keeping nothing, when no rest was
    // left. Main thread, inside a call taken from a connection's queue.
    static bool RestLeft();
    static bool AfterRest(std::function<void()> more);
    // Inside a call taken from a connection's queue: that connection is no longer the
    // client's current one (a handler of the call closed it). False outside such a call.
    // Main thread.
    static bool CallLinkGone();

private:
    friend class TBlockingTCPClient;
    bool Current() const;   // with link_->mutex held
    bool StillWanted() const;
    // Main thread: runs what is queued while the connection is current, dropping it
    // otherwise; all: everything, else one turn of a few milliseconds, queueing the next
    // turn for the rest.
    static void RunQueued(const std::shared_ptr<detail::ClientLink>& link, const std::shared_ptr<detail::MainQueue>& queue,
        uint64_t generation, const detail::SocketHandlePtr& handle, const platform::HandOffChannel& channel, bool all);
    TBlockingTCPClientRecvThread(std::shared_ptr<detail::ClientLink> link, detail::SocketHandlePtr handle,
        uint64_t generation, int bufferSize, std::string initial);
    void Run(const platform::HandOffChannel& channel);
    bool FireRead(int count, const platform::HandOffChannel& channel);
    std::shared_ptr<detail::ClientLink> link_;
    detail::SocketHandlePtr handle_;
    uint64_t generation_;
    const platform::HandOffChannel* channel_ = nullptr;   // while Run runs
    const std::shared_ptr<detail::MainQueue> queue_;
};

class TBlockingTCPClient {
public:
    using TNotifyEvent = std::function<void(TBlockingTCPClient* Sender)>;
    using TReadEvent = std::function<void(TBlockingTCPClient* Sender, TBlockingTCPClientRecvThread* Thread, int Count)>;
    using TThreadReadEvent = TReadEvent;
    using TSentEvent = std::function<void(TBlockingTCPClient* Sender, int Count)>;
    using TBeforeSendEvent = std::function<void(TBlockingTCPClient* Sender, uint8_t* Data, int Len)>;

    static constexpr int kDefaultBufferSize = 65535;

    TBlockingTCPClient();
    // Disconnects when connected (OnDisconnected fires), stops the receive threads (their
    // read events still queued for the main thread are dropped; the pump joins them), and
    // waits for a send in progress.
    ~TBlockingTCPClient();
    TBlockingTCPClient(const TBlockingTCPClient&) = delete;
    TBlockingTCPClient& operator=(const TBlockingTCPClient&) = delete;

    bool Connected() const;
    // The descriptor of the current connection, -1 when there is none.
    int Socket() const;
    std::string ServerAddress() const;
    void SetServerAddress(const std::string& Value);
    int ServerPort() const;
    // Raises TSocketException for a value outside 0..65535.
    void SetServerPort(int Value);
    TProxy& Proxy() { return proxy_; }
    int BufferSize() const { return bufferSize_.load(); }
    // Takes effect at the next Connect (kept within 16 bytes .. 1 MiB).
    void SetBufferSize(int Value);
    // True (default): read events and the disconnect step run on the main thread and the
    // receive thread waits for them. False: read events run in the receive thread.
    bool SyncEvents() const { return syncEvents_.load(); }
    void SetSyncEvents(bool Value) { syncEvents_.store(Value); }
    // The receive thread of the current connection (not owned), or null.
    TBlockingTCPClientRecvThread* RecvThread() const;
    std::string LocalAddress() const;
    int LocalPort() const;
    uint8_t NoDelay() const { return noDelay_.load(); }
    // Sets TCP_NODELAY on the current socket; without a socket nothing happens and the value
    // is not kept.
    void SetNoDelay(uint8_t Value);

    // Connects to ServerAddress:ServerPort, directly or through Proxy(); disconnects first
    // when connected. Raises TSocketException. StartReceiving starts a receive thread, whose
    // buffer opens with any bytes the target sent behind the proxy's reply (they fire the
    // first read event); without one nobody reads the connection. A connect still waiting
    // for its peer ends at once when Cancel (or Disconnect from another thread) cancels it.
    void Connect(bool StartReceiving, TConnectCancellerPtr Cancel = nullptr);
    // Cancels a connect under way in another thread (it raises "operation canceled").
    void CancelConnect();
    // Shuts the connection down; OnDisconnected fires once per connection. From another
    // thread it also cancels a connect under way.
    void Disconnect();
    // As Disconnect, without OnDisconnected: for a thread whose owner no longer hears of it.
    void DisconnectQuietly();
    // For an owner that goes while another thread may still hold this object (a connect
    // thread): from now on no event runs and no connect succeeds; the connection is shut
    // without OnDisconnected and a connect under way is cancelled. Waits for an event running
    // on another thread to return (a read event's waits on the main thread are answered at
    // once), so the hooks' captures may go once it returns. Main thread.
    void DropEvents();
    // Runs OnBeforeSend (which may change the bytes in place) and puts all Len bytes on the
    // wire as one step under the send lock, so the order of OnBeforeSend calls is the wire
    // order. Raises nothing: a failed send closes the connection (the disconnect is reported
    // on the main thread by the receive thread, or at once when there is none). False when
    // the bytes did not all reach the wire.
    bool Send(void* Data, int Len);
    // A send that the peer takes nothing of for Ms fails and closes the connection (a peer
    // link; the default waits as long as the peer does). Any thread.
    void SetSendStallLimit(int Ms) { sendQueue_->SetStallLimit(Ms); }
    // Why the current (or last) connection ended, when the socket knows: the peer closed it,
    // a receive or a send failed. Empty otherwise (this side closed it, or it is still up).
    std::string EndReason() const;

    TNotifyEvent OnConnected;
    TNotifyEvent OnDisconnected;
    TReadEvent OnRead;
    // When set it replaces OnRead and runs on the receive thread itself, whatever
    // SyncEvents says: it takes there what may be taken off the main thread and hands the
    // rest over with Thread->ToMainThread. Disconnect waits for a running one to end
    // (unless called from inside it), so nothing it uses is pulled from under it; the
    // destructor does the same. On the main thread the wait runs nothing: the reader's
    // hand-offs are refused from then on (frames not yet handed over are dropped), so it
    // leaves at once.
    TThreadReadEvent OnReadInThread;
    TSentEvent OnSent;
    TBeforeSendEvent OnBeforeSend;

private:
    friend class TBlockingTCPClientRecvThread;
    friend struct TBlockingTCPClientForTests;
    // Closes that connection only, when it is still the current one.
    void DisconnectGeneration(uint64_t generation);
    void Disconnect(bool notify);
    // Closes the current connection (only when it is of that generation, when one is given).
    void Close(bool notify, const uint64_t* generation);
    // Waits until no receive thread runs OnReadInThread (see there).
    void WaitThreadReader();
    void FailSend(const detail::SocketHandlePtr& handle, uint64_t generation, const std::string& reason);
    // Stops and joins the receive threads of earlier connections (their sockets are shut).
    void StopRetiredThreads();

    // Reentrant like the critical section it stands for: a hook may send.
    std::recursive_mutex sendLock_;
    // The bytes a thread's join holds back for this connection.
    const detail::SendQueuePtr sendQueue_ = std::make_shared<detail::SendQueue>();
    TProxy proxy_;
    std::atomic<int> bufferSize_ { kDefaultBufferSize };
    std::atomic<bool> syncEvents_ { true };
    std::atomic<uint8_t> noDelay_ { 0 };
    std::shared_ptr<detail::ClientLink> link_;
    // Set by tests only (TBlockingTCPClientForTests).
    std::function<void()> endReportTaken_;

    // Guarded by link_->mutex.
    bool connected_ = false;
    detail::SocketHandlePtr handle_;
    uint64_t generation_ = 0;
    uint64_t noDelayGeneration_ = 0;   // the connection NoDelay was last set on
    bool receiving_ = false; // a receive thread of the current generation runs
    std::string serverAddress_;
    int serverPort_ = 0;
    std::string localAddress_;
    int localPort_ = 0;
    TBlockingTCPClientRecvThread* recvThread_ = nullptr;
    TConnectCancellerPtr connecting_;   // the canceller of a Connect under way
    std::thread::id connectingThread_;
    // The receive threads: the current connection's last. Touched by Connect and the
    // destructor, which never run at once.
    std::vector<std::unique_ptr<platform::OwnedThread>> threads_;
};

} // namespace talvane
