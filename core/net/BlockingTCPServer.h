// A listening TCP port with an accept thread and one receive thread (TRecvThread) per
// accepted connection.
//
// Threads: TBlockingTCPServer is created, used and destroyed on the main thread; its events
// run there (OnClientRead in the connection's receive thread while that connection's
// SyncEvents is off). TRecvThread::Send from any thread; the other TRecvThread members on
// the main thread or inside its read event. The accept thread and the receive threads belong
// to the server: a connection's thread is stopped and joined once its disconnect event has
// run, and Close and the destructor stop and join every one.
#pragma once
#include "core/net/BlockingTCPClient.h"
#include "core/net/TalvaneSocket.h"
#include "platform/MainThread.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <vector>

namespace talvane {

class TBlockingTCPServer;

namespace detail {
struct ServerLink;
}

// One accepted connection and its receive buffer. It lives while the server lists it or its
// receive thread runs: the server lets it go right after its disconnect event, or at Close.
class TRecvThread : public TSocketReceiveBuffer, public std::enable_shared_from_this<TRecvThread> {
public:
    // The owning server, or null once the server has let the connection go.
    TBlockingTCPServer* Server() const;
    // The descriptor, -1 after Close.
    int Socket() const;
    const sockaddr_in& PeerAddress() const { return peerAddress_; }
    std::string RemoteAddress() const;
    int RemotePort() const;
    // The user of the connection (a peer-to-peer box), empty at creation. Main thread.
    void* Box() const { return box_; }
    void SetBox(void* Value) { box_ = Value; }
    bool SyncEvents() const { return syncEvents_.load(); }
    void SetSyncEvents(bool Value) { syncEvents_.store(Value); }
    uint8_t NoDelay() const { return noDelay_.load(); }
    void SetNoDelay(uint8_t Value);

    // As TBlockingTCPClient::Send, with the server's OnBeforeSend (while the connection
    // belongs to a server) and no sent event. Any thread.
    bool Send(void* Data, int Len);
    void SetSendStallLimit(int Ms) { sendQueue_->SetStallLimit(Ms); }
    // Shuts the connection down; OnClientDisconnect fires once (while it belongs to a server).
    void Close();
    void Disconnect() { Close(); }

private:
    friend class TBlockingTCPServer;
    TRecvThread(std::shared_ptr<detail::ServerLink> link, TBlockingTCPServer* server, int fd,
        const sockaddr_in& peer, int bufferSize);
    void Run(const platform::HandOffChannel& channel);
    bool FireRead(int count, const platform::HandOffChannel& channel);
    void FailSend(const detail::SocketHandlePtr& handle);

    // Reentrant like the critical section it stands for: a hook may send.
    std::recursive_mutex sendLock_;
    // The bytes a thread's join holds back for this connection.
    const detail::SendQueuePtr sendQueue_ = std::make_shared<detail::SendQueue>();
    std::shared_ptr<detail::ServerLink> link_;
    // Guarded by link_->mutex.
    TBlockingTCPServer* server_;
    detail::SocketHandlePtr handle_;
    int fd_ = -1;
    bool stop_ = false;

    sockaddr_in peerAddress_ {};
    void* box_ = nullptr;
    std::atomic<bool> syncEvents_ { true };
    std::atomic<uint8_t> noDelay_ { 0 };
    bool noDelaySet_ = false;   // under link_->mutex: the socket was asked once
    detail::SocketHandlePtr readHandle_; // the receive thread's own hold on the socket

public:
    ~TRecvThread() override;
};

// The accept thread of a listening server, owned by the server.
class TAcptThread {
public:
    TBlockingTCPServer* Server() const;

private:
    friend class TBlockingTCPServer;
    TAcptThread(std::shared_ptr<detail::ServerLink> link, detail::SocketHandlePtr handle, uint64_t generation);
    void Run(const platform::HandOffChannel& channel);
    std::shared_ptr<detail::ServerLink> link_;
    detail::SocketHandlePtr handle_;
    uint64_t generation_;
    std::atomic<bool> stop_ { false };
};

class TBlockingTCPServer {
public:
    using TNotifyEvent = std::function<void(TBlockingTCPServer* Sender)>;
    using TClientEvent = std::function<void(TBlockingTCPServer* Sender, TRecvThread* Thread)>;
    using TClientReadEvent = std::function<void(TBlockingTCPServer* Sender, TRecvThread* Thread, int Count)>;
    using TBeforeSendEvent = std::function<void(TBlockingTCPServer* Sender, uint8_t* Data, int Len)>;

    // Large enough for two frames of the largest size, so a consumer that takes every
    // complete frame can never be left with a full buffer.
    static constexpr int kDefaultBufferSize = 65535;

    TBlockingTCPServer();
    ~TBlockingTCPServer();
    TBlockingTCPServer(const TBlockingTCPServer&) = delete;
    TBlockingTCPServer& operator=(const TBlockingTCPServer&) = delete;

    bool Active() const;
    int Socket() const;
    int Port() const;
    int BufferSize() const { return bufferSize_; }
    // Takes effect for connections accepted afterwards (kept within 16 bytes .. 1 MiB).
    void SetBufferSize(int Value);
    TAcptThread* AcceptThread() const;
    // A copy of the list of accepted connections.
    std::vector<TRecvThread*> Connections() const;

    // Listens on every local address at Port (0: a free port, read back with Port()).
    // Raises TSocketException.
    void Listen(int Port);
    // Stops listening and lets every connection go (closed, without OnClientDisconnect); their
    // threads are joined before it returns (or right after the current event, when it runs
    // inside one of them).
    void Close();

    TNotifyEvent OnListen;
    TNotifyEvent OnClose;
    TClientReadEvent OnClientRead;
    TClientEvent OnClientConnect;
    TClientEvent OnClientDisconnect;
    TBeforeSendEvent OnBeforeSend;

private:
    friend class TRecvThread;
    friend class TAcptThread;
    void Accepted(int fd, const sockaddr_in& peer);
    // After a connection's disconnect event: the server lets it go and stops its thread.
    void Release(TRecvThread* connection);
    struct TConnection {
        std::shared_ptr<TRecvThread> Link;
        std::unique_ptr<platform::OwnedThread> Thread;
    };

    std::shared_ptr<detail::ServerLink> link_;
    int bufferSize_ = kDefaultBufferSize;
    // Guarded by link_->mutex.
    bool active_ = false;
    detail::SocketHandlePtr handle_;
    int port_ = 0;
    uint64_t generation_ = 0;
    TAcptThread* acceptThread_ = nullptr;
    std::vector<TConnection> connections_;
    // Main thread only.
    std::unique_ptr<platform::OwnedThread> acceptOwner_;
};

} // namespace talvane
