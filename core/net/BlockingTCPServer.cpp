/*
 * Listens on a TCP port and serves the accepted connections, with one receive buffer and thread
 * per connection. Listen starts an accept thread, which hands new descriptors to Accepted on the
 * main thread; Accepted registers the connection, runs the connect handler and then starts the
 * receive thread. That thread delivers data through FireRead and, when the connection ends, closes
 * it on the main thread, after which Release takes it off the list. The mutex of the shared
 * ServerLink guards the server pointers, handles and connection list, and is let go before a
 * handler runs.
 */
#include "core/net/BlockingTCPServer.h"

#include "platform/Log.h"
#include "platform/MainThread.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace talvane {

namespace detail {
// Held by shared_ptr in the server and its threads, so it can outlive the server. The destructor
// clears the pointer under the mutex, and a thread that asks later gets null instead of a dangling
// pointer.
struct ServerLink : OwnerLink {
    TBlockingTCPServer* server = nullptr;
};

// Marks the calling thread as running an event of the link's owner for its lifetime.
class EventScope {
public:
    // Does not call Enter: the caller has done so in the same locked section that read the server
    // pointer, leaving no gap in which the server could go unnoticed. The mutex must be free again
    // when the scope ends, because the destructor takes it.
    EventScope(OwnerLink& link, bool active) : link_(active ? &link : nullptr) { }
    ~EventScope()
    {
        if (link_) {
            std::lock_guard lock(link_->mutex);
            link_->Leave();
        }
    }
    EventScope(const EventScope&) = delete;
    EventScope& operator=(const EventScope&) = delete;

private:
    OwnerLink* link_;
};
} // namespace detail

namespace {
// Keeps a size within 16 bytes and 1 MiB: 5 becomes 16, 2000000 becomes 1048576.
int ClampBufferSize(int value) { return std::clamp(value, 16, 1 << 20); }
} // namespace

// ---- TRecvThread ---------------------------------------------------------------------

TRecvThread::TRecvThread(std::shared_ptr<detail::ServerLink> link, TBlockingTCPServer* server, int fd,
    const sockaddr_in& peer, int bufferSize)
    : TSocketReceiveBuffer(bufferSize)
    , link_(std::move(link))
    , server_(server)
    , handle_(std::make_shared<detail::SocketHandle>(fd))
    , fd_(fd)
    , peerAddress_(peer)
{
    // The receive thread's own reference. Close empties handle_ but not this one, so the thread
    // keeps a valid object to read from, and handle_ == readHandle_ holds only while the
    // connection is open.
    readHandle_ = handle_;
}

// Taking the send lock waits for a Send still inside its locked part. The guard is gone at the end
// of the body, before the mutex itself is destroyed.
TRecvThread::~TRecvThread() { std::lock_guard wait(sendLock_); }

TBlockingTCPServer* TRecvThread::Server() const
{
    std::lock_guard lock(link_->mutex);
    return server_;
}

int TRecvThread::Socket() const
{
    std::lock_guard lock(link_->mutex);
    return fd_;
}

std::string TRecvThread::RemoteAddress() const { return detail::DottedAddress(peerAddress_.sin_addr.s_addr); }

int TRecvThread::RemotePort() const { return ntohs(peerAddress_.sin_port); }

void TRecvThread::SetNoDelay(uint8_t Value)
{
    std::lock_guard lock(link_->mutex);
    // An equal value is skipped only once the option has been set here, so a first call with the
    // default value still reaches the socket. On a closed connection the value is not kept.
    if (!handle_ || (noDelaySet_ && noDelay_.load() == Value))
        return;
    noDelaySet_ = true;
    noDelay_.store(Value);
    int flag = Value ? 1 : 0;
    ::setsockopt(handle_->fd(), IPPROTO_TCP, TCP_NODELAY, &flag, sizeof flag);
}

// Null data or a length of zero or less counts as sent. False means the connection was already
// closed, the hook threw or the bytes could not be sent; in the last two cases the connection is
// shut as well.
bool TRecvThread::Send(void* Data, int Len)
{
    if (!Data || Len <= 0)
        return true;
    detail::SocketHandlePtr handle;
    bool ok;
    {
        // Held over both the hook and the queueing, so concurrent senders cannot swap places
        // between them. The order is send lock first, link mutex second; taking them the other way
        // round elsewhere could deadlock.
        std::lock_guard sending(sendLock_);
        TBlockingTCPServer* server;
        {
            std::lock_guard lock(link_->mutex);
            handle = handle_;
            if (!handle)
                return false;
            server = server_;
            if (server)
                link_->Enter();
        }
        try {
            detail::EventScope scope(*link_, server != nullptr);
            if (server && server->OnBeforeSend)
                server->OnBeforeSend(server, static_cast<uint8_t*>(Data), Len);
        } catch (...) {
            platform::LogCaught(platform::LogLevel::Warning, "link", "the hook before a send");
            FailSend(handle);
            return false;
        }
        ok = sendQueue_->Send(handle, Data, static_cast<size_t>(Len));
    }
    if (!ok)
        FailSend(handle);
    return ok;
}

void TRecvThread::FailSend(const detail::SocketHandlePtr& handle)
{
    // The receive thread sees the shutdown and reports the disconnect on the main thread.
    handle->Shutdown();
    // On the main thread the disconnect is reported at once. The receive thread's later Close then
    // finds handle_ empty and returns, so the event does not fire twice.
    if (platform::IsMainThread())
        Close();
}

// Whoever moves handle_ out under the mutex does the closing; a later or concurrent call finds it
// empty and returns. This is what limits OnClientDisconnect to one call per connection.
void TRecvThread::Close()
{
    detail::SocketHandlePtr handle;
    TBlockingTCPServer* server;
    {
        std::lock_guard lock(link_->mutex);
        if (!handle_)
            return;
        handle = std::move(handle_);
        fd_ = -1;
        server = server_;
        if (server)
            link_->Enter();
    }
    // Release may drop the list's reference to this object while this method still runs. Declared
    // before the scope, self is destroyed after it, so link_ is still there when the scope leaves.
    auto self = shared_from_this();
    detail::EventScope scope(*link_, server != nullptr);
    // What a join still holds for this connection was sent before the close.
    sendQueue_->Flush();
    handle->Shutdown();
    handle.reset();
    if (server && server->OnClientDisconnect)
        server->OnClientDisconnect(server, this);
    // Asks again, because the disconnect handler may have closed the server, which has then
    // already let this connection go.
    if (server && Server() == server)
        server->Release(this);
}

bool TRecvThread::FireRead(int count, const platform::HandOffChannel& channel)
{
    auto deliver = [this, count] {
        TBlockingTCPServer* server;
        {
            std::lock_guard lock(link_->mutex);
            server = server_;
            // The connection may have been closed while the call waited for the main thread; the
            // read is then dropped without reaching the handler.
            if (!server || handle_ != readHandle_)
                return;
            link_->Enter();
        }
        detail::EventScope scope(*link_, true);
        try {
            if (server->OnClientRead)
                server->OnClientRead(server, this, count);
        } catch (...) {
            platform::LogCaught(platform::LogLevel::Warning, "socket", "read handler of an accepted connection");
            // A failing consumer does not end the connection.
        }
    };
    // Without syncEvents_ the handler runs right here on the receive thread, and the loop is told
    // to go on. Otherwise the result is that of the hand-off, and false ends the loop.
    if (!syncEvents_.load()) {
        deliver();
        return true;
    }
    return channel.Synchronize(deliver);
}

void TRecvThread::Run(const platform::HandOffChannel& channel)
{
    auto current = [this] {
        std::lock_guard lock(link_->mutex);
        return !stop_ && handle_ == readHandle_;
    };
    // Reads through readHandle_, since another thread may empty handle_ at any moment. The loop
    // also ends when current turns false, that is after a Close or once the server has set stop_.
    const bool closed = ReceiveUntilClosed(readHandle_->fd(), current, [&](int n) { return FireRead(n, channel); });
    // The disconnect step on the main thread; the server then lets the connection go.
    if (!channel.Synchronize([&] {
            if (closed)
                Close();
        })) {
        // The main thread no longer takes calls, so the disconnect step did not run: the handle is
        // dropped here and no event fires.
        std::lock_guard lock(link_->mutex);
        handle_.reset();
        fd_ = -1;
    }
    readHandle_.reset();
}

// ---- TAcptThread ---------------------------------------------------------------------

TAcptThread::TAcptThread(std::shared_ptr<detail::ServerLink> link, detail::SocketHandlePtr handle, uint64_t generation)
    : link_(std::move(link))
    , handle_(std::move(handle))
    , generation_(generation)
{
}

TBlockingTCPServer* TAcptThread::Server() const
{
    std::lock_guard lock(link_->mutex);
    TBlockingTCPServer* s = link_->server;
    // A thread replaced by a later Listen or ended by Close gets null even while the server lives.
    // For example, a thread of generation 3 is refused as soon as the server counts 4.
    return (s && !stop_.load() && s->generation_ == generation_) ? s : nullptr;
}

void TAcptThread::Run(const platform::HandOffChannel& channel)
{
    while (!stop_.load()) {
        sockaddr_in peer {};
        socklen_t len = sizeof peer;
        int fd = ::accept4(handle_->fd(), reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
        if (fd < 0) {
            // A lasting error, such as having no descriptors left, would otherwise make this loop
            // spin; the pause of 1 ms bounds that. An interrupted call is retried at once.
            if (errno != EINTR && !stop_.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        // Tells who owns the descriptor. It stays false when the server is gone or inactive or the
        // hand-off was refused, and the descriptor is closed below; once true, it belongs to the
        // connection.
        bool taken = false;
        bool running = true;
        try {
            running = channel.Synchronize([&] {
                TBlockingTCPServer* server = Server();
                if (!server)
                    return;
                {
                    std::lock_guard lock(link_->mutex);
                    if (!server->active_)
                        return;
                }
                taken = true;
                server->Accepted(fd, peer);
            });
        } catch (...) {
            platform::LogCaught(platform::LogLevel::Warning, "link", "taking an accepted connection");
            running = false;
        }
        if (!taken)
            ::close(fd);
        if (!running)
            break;
    }
    auto forget = [this] {
        std::lock_guard lock(link_->mutex);
        // A newer Listen may have put its own thread here already, and that pointer must stay.
        if (link_->server && link_->server->acceptThread_ == this)
            link_->server->acceptThread_ = nullptr;
    };
    if (!channel.Synchronize(forget))
        forget();
    handle_.reset();
}

// ---- TBlockingTCPServer --------------------------------------------------------------

TBlockingTCPServer::TBlockingTCPServer()
    : link_(std::make_shared<detail::ServerLink>())
{
    link_->server = this;
}

TBlockingTCPServer::~TBlockingTCPServer()
{
    // The order matters: Close detaches the connections, clearing the pointer stops new events
    // from finding the server, and only then does it wait for those already entered.
    Close();
    {
        std::unique_lock lock(link_->mutex);
        link_->server = nullptr;
        link_->WaitIdle(lock);
    }
    if (acceptOwner_)
        acceptOwner_->Stop();
}

bool TBlockingTCPServer::Active() const
{
    std::lock_guard lock(link_->mutex);
    return active_;
}

int TBlockingTCPServer::Socket() const
{
    std::lock_guard lock(link_->mutex);
    return handle_ ? handle_->fd() : -1;
}

int TBlockingTCPServer::Port() const
{
    std::lock_guard lock(link_->mutex);
    return port_;
}

// Applies to connections accepted from now on; existing ones keep the buffer they were created
// with.
void TBlockingTCPServer::SetBufferSize(int Value) { bufferSize_ = ClampBufferSize(Value); }

TAcptThread* TBlockingTCPServer::AcceptThread() const
{
    std::lock_guard lock(link_->mutex);
    return acceptThread_;
}

// The pointers are a snapshot and keep nothing alive, so do not hold on to them after a connection
// has been released.
std::vector<TRecvThread*> TBlockingTCPServer::Connections() const
{
    std::lock_guard lock(link_->mutex);
    std::vector<TRecvThread*> list;
    for (const auto& c : connections_)
        list.push_back(c.Link.get());
    return list;
}

// On an active server this first ends the current listening and fires OnClose; connections already
// accepted stay up. Raises TSocketException when a step fails.
void TBlockingTCPServer::Listen(int Port)
{
    detail::SocketHandlePtr handle;
    {
        std::lock_guard lock(link_->mutex);
        if (active_) {
            // Listening again: the old listening socket and its accept thread go first.
            handle = std::move(handle_);
            active_ = false;
            port_ = 0;
            ++generation_;
            if (acceptThread_) {
                acceptThread_->stop_.store(true);
                acceptThread_ = nullptr;
            }
        }
    }
    if (handle) {
        handle->Shutdown();
        handle.reset();
        if (acceptOwner_)
            acceptOwner_->Stop();
        if (OnClose)
            OnClose(this);
    }
    {
        std::lock_guard lock(link_->mutex);
        handle = handle_;
    }
    if (!handle) {
        int fd = detail::CreateTcpSocket();
        if (fd < 0)
            throw TSocketException("创建套接字失败，错误代码：" + std::to_string(errno));
        // Lets a port be listened on again while old connections of it linger in TIME_WAIT;
        // on Linux it never lets two sockets listen on one port.
        int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        handle = std::make_shared<detail::SocketHandle>(fd);
    }
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(static_cast<uint16_t>(Port));
    if (::bind(handle->fd(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        // Saved first, because the calls below may overwrite errno before the message is built.
        const int err = errno;
        {
            std::lock_guard lock(link_->mutex);
            handle_.reset();
        }
        handle.reset();
        throw TSocketException("绑定TCP端口 " + std::to_string(Port) + " 失败，错误代码：" + std::to_string(err));
    }
    if (::listen(handle->fd(), 5) != 0) {
        const int err = errno;
        {
            std::lock_guard lock(link_->mutex);
            handle_ = handle;
        }
        throw TSocketException("在TCP端口 " + std::to_string(Port) + " 监听失败，错误代码：" + std::to_string(err));
    }
    // With Port 0 the system picks a free port, so the real number is read back for port_: a
    // request for 0 may end up as, say, 40123.
    sockaddr_in bound {};
    socklen_t len = sizeof bound;
    ::getsockname(handle->fd(), reinterpret_cast<sockaddr*>(&bound), &len);
    auto thread = std::shared_ptr<TAcptThread>(new TAcptThread(link_, handle, 0));
    {
        std::lock_guard lock(link_->mutex);
        handle_ = handle;
        active_ = true;
        port_ = ntohs(bound.sin_port);
        if (acceptThread_)
            acceptThread_->stop_.store(true);
        // The 0 given at construction is replaced in the same locked section that publishes the
        // thread, and before it starts, so its first Server() call already finds matching
        // generations.
        thread->generation_ = ++generation_;
        acceptThread_ = thread.get();
    }
    if (acceptOwner_)
        acceptOwner_->Stop();
    acceptOwner_ = std::make_unique<platform::OwnedThread>();
    try {
        // The lambda holds a reference, so the accept object lives until its thread has ended,
        // even if the server has gone; acceptThread_ is only a plain pointer to it.
        acceptOwner_->Start([thread](const platform::HandOffChannel& channel) { thread->Run(channel); },
            platform::TThreadHolds::Itself);
    } catch (const std::system_error&) {
        platform::LogCaught(platform::LogLevel::Warning, "link", "starting the accept thread");
        {
            std::lock_guard lock(link_->mutex);
            // Cleared before Close, which then takes down the socket published above and fires
            // OnClose.
            acceptThread_ = nullptr;
        }
        Close();
        throw TSocketException("在TCP端口 " + std::to_string(Port) + " 监听失败，错误代码：" + std::to_string(EAGAIN));
    }
    if (OnListen)
        OnListen(this);
}

// Ends the listening and all connections. The connections go without OnClientDisconnect, because
// their server pointer and handle are cleared here; OnClose fires only if there was a listening
// socket.
void TBlockingTCPServer::Close()
{
    detail::SocketHandlePtr listening;
    std::vector<TConnection> connections;
    {
        std::lock_guard lock(link_->mutex);
        listening = std::move(handle_);
        ++generation_;
        if (acceptThread_) {
            acceptThread_->stop_.store(true);
            acceptThread_ = nullptr;
        }
        // Let every connection go: no event of it reaches this server any more.
        for (auto& c : connections_) {
            c.Link->server_ = nullptr;
            c.Link->stop_ = true;
            c.Link->fd_ = -1;
            if (c.Link->handle_)
                c.Link->handle_->Shutdown();
            c.Link->handle_.reset();
        }
        // Taken out under the mutex but stopped after it is released, since the receive threads
        // need the same mutex to finish.
        connections.swap(connections_);
    }
    if (listening) {
        listening->Shutdown();
        listening.reset();
        {
            std::lock_guard lock(link_->mutex);
            active_ = false;
            port_ = 0;
        }
        if (OnClose)
            OnClose(this);
    }
    if (acceptOwner_)
        acceptOwner_->Stop();
    for (auto& c : connections)
        if (c.Thread)
            c.Thread->Stop();
}

void TBlockingTCPServer::Release(TRecvThread* connection)
{
    // Declared outside the locked section so that a last reference is dropped without the mutex.
    // The connection's destructor waits for the send lock, whose holder may itself be waiting for
    // this mutex.
    TConnection gone;
    {
        std::lock_guard lock(link_->mutex);
        auto it = std::find_if(connections_.begin(), connections_.end(),
            [&](const TConnection& c) { return c.Link.get() == connection; });
        if (it == connections_.end())
            return;
        gone = std::move(*it);
        connections_.erase(it);
        connection->server_ = nullptr;
    }
    if (gone.Thread)
        gone.Thread->Stop();
}

void TBlockingTCPServer::Accepted(int fd, const sockaddr_in& peer)
{
    auto connection = std::shared_ptr<TRecvThread>(new TRecvThread(link_, this, fd, peer, bufferSize_));
    auto thread = std::make_unique<platform::OwnedThread>();
    TRecvThread* raw = connection.get();
    {
        std::lock_guard lock(link_->mutex);
        // Registered before the connect handler runs, so the handler can already find, use or
        // close the connection. Its thread starts only afterwards, so no read event can come
        // before the connect event.
        connections_.push_back(TConnection { connection, nullptr });
    }
    try {
        if (OnClientConnect)
            OnClientConnect(this, raw);
    } catch (...) {
        platform::LogCaught(platform::LogLevel::Warning, "socket", "connect handler of an accepted connection");
        // The connection is up either way; its owner may close it.
    }
    // Held across the start as well: the new thread needs this mutex to check that its connection
    // is current, so it cannot get to a Release before the entry below has its Thread.
    std::lock_guard lock(link_->mutex);
    // Searched anew, because the handler may have changed the list and made earlier iterators
    // invalid; raw itself is kept alive by connection.
    auto it = std::find_if(connections_.begin(), connections_.end(), [&](const TConnection& c) { return c.Link.get() == raw; });
    // The connect handler may have closed it, or the whole server.
    if (it == connections_.end() || !raw->readHandle_ || raw->stop_)
        return;
    try {
        thread->Start([connection](const platform::HandOffChannel& channel) { connection->Run(channel); },
            platform::TThreadHolds::Itself);
    } catch (const std::system_error&) {
        platform::LogCaught(platform::LogLevel::Error, "socket", "starting the thread of an accepted connection");
        raw->stop_ = true;
        if (raw->handle_)
            raw->handle_->Shutdown();
        return;
    }
    it->Thread = std::move(thread);
}

} // namespace talvane
