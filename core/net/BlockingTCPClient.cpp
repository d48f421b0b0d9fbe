#include "core/net/BlockingTCPClient.h"
#include "platform/Log.h"

#include "platform/MainThread.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdexcept>
#include <system_error>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace talvane {

namespace detail {
struct ClientLink : OwnerLink {
    TBlockingTCPClient* client = nullptr;
    // The receive thread running a read event on its own thread now (OnReadInThread, or
    // OnRead without SyncEvents), and its hand-off channel.
    std::thread::id threadReader;
    platform::HandOffChannel readerChannel;
    // Why the connection of endGeneration ended, as the socket saw it.
    std::string endReason;
    uint64_t endGeneration = 0;
    void SetEndReason(uint64_t generation, std::string reason)
    {
        if (endGeneration == generation && !endReason.empty())
            return;
        endGeneration = generation;
        endReason = std::move(reason);
    }
};

// What a receive thread queued for the main thread and has not seen run yet.
struct MainQueue {
    std::mutex mutex;
    std::condition_variable room;
    std::deque<TBlockingTCPClientRecvThread::TMainCall> calls;
    size_t bytes = 0;
    bool turnQueued = false;   // a turn is on its way to the main thread
};

// The turn of a connection's queue whose call runs now on this thread (see ContinueLater).
struct QueueTurn {
    std::chrono::steady_clock::time_point end;
    bool bounded = false;
    std::function<void()> rest;
    // The connection the call was queued for.
    ClientLink* link = nullptr;
    uint64_t generation = 0;
    const SocketHandle* handle = nullptr;
};
thread_local QueueTurn* runningTurn = nullptr;

// Leaves the hook entered before it, however the hook returns, so DropEvents stops waiting.
struct LeaveOnExit {
    ClientLink& link;
    ~LeaveOnExit()
    {
        std::lock_guard lock(link.mutex);
        link.Leave();
    }
};
} // namespace detail

namespace {

std::string ErrorCodeText(int err) { return "ErrorCode：" + std::to_string(err); }

int ClampBufferSize(int value) { return std::clamp(value, 16, 1 << 20); }

// The longest stretch one turn of queued calls keeps the main thread, so drawing and timers
// run between turns.
constexpr std::chrono::milliseconds kQueuedTurnOnMain { 8 };

} // namespace

// ---- TSocketReceiveBuffer ------------------------------------------------------------

TSocketReceiveBuffer::TSocketReceiveBuffer(int size)
    : buffer_(static_cast<size_t>(size), '\0')
{
}

void TSocketReceiveBuffer::PeekData(void* Dest, int Offset, int Count) const
{
    if (Offset < 0 || Count < 0 || Offset > dataLength_ || Count > dataLength_ - Offset)
        throw std::out_of_range("receive buffer range");
    if (Dest && Count > 0)
        std::memcpy(Dest, buffer_.data() + head_ + Offset, static_cast<size_t>(Count));
}

void TSocketReceiveBuffer::ReadData(void* Dest, int Offset, int Count)
{
    PeekData(Dest, Offset, Count);
    const int taken = Offset + Count;
    dataLength_ -= taken;
    head_ = dataLength_ == 0 ? 0 : head_ + taken;
}

bool TSocketReceiveBuffer::ReceiveUntilClosed(int fd, const std::function<bool()>& stillCurrent,
    const std::function<bool(int)>& fire)
{
    while (stillCurrent()) {
        if (head_ > 0) {
            std::memmove(raw(), raw() + head_, static_cast<size_t>(dataLength_));
            head_ = 0;
        }
        if (dataLength_ >= BufferSize()) {
            endReason_ = "the receive buffer is full and nobody takes from it";
            return true;
        }
        ssize_t n = ::recv(fd, raw() + dataLength_, static_cast<size_t>(BufferSize() - dataLength_), 0);
        lastReadCount_ = static_cast<int>(n);
        if (n < 0) {
            const int err = errno;
            if (detail::IsClosingError(err)) {
                endReason_ = std::string("receiving failed: ") + std::strerror(err);
                return true;
            }
            if (err != EINTR)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        if (n == 0) {
            endReason_ = "the peer closed the connection";
            return true;
        }
        dataLength_ += static_cast<int>(n);
        if (!fire(static_cast<int>(n)))
            return false;
    }
    return false;
}

// ---- TBlockingTCPClientRecvThread ----------------------------------------------------

TBlockingTCPClientRecvThread::TBlockingTCPClientRecvThread(std::shared_ptr<detail::ClientLink> link,
    detail::SocketHandlePtr handle, uint64_t generation, int bufferSize, std::string initial)
    : TSocketReceiveBuffer(std::max(bufferSize, static_cast<int>(initial.size())))
    , link_(std::move(link))
    , handle_(std::move(handle))
    , generation_(generation)
    , queue_(std::make_shared<detail::MainQueue>())
{
    std::memcpy(raw(), initial.data(), initial.size());
    dataLength_ = static_cast<int>(initial.size());
}

TBlockingTCPClient* TBlockingTCPClientRecvThread::Client() const
{
    std::lock_guard lock(link_->mutex);
    return link_->client;
}

bool TBlockingTCPClientRecvThread::Current() const
{
    TBlockingTCPClient* c = link_->client;
    return c && c->generation_ == generation_ && c->handle_ == handle_;
}

bool TBlockingTCPClientRecvThread::ToMainThread(const std::function<void()>& fn)
{
    // The thread still counts as running the event while it waits: whoever closes or
    // destroys the client on the main thread closes the channel (this call then returns
    // false) and waits for the event to end.
    bool ran = false;
    // Nothing this thread holds waits with it.
    TSendJoin::Flush();
    const bool handed = channel_ && channel_->Synchronize([&] {
        // What was queued before comes first.
        RunQueued(link_, queue_, generation_, handle_, *channel_, true);
        {
            std::lock_guard lock(link_->mutex);
            if (!Current())
                return;
            link_->Enter();
        }
        try {
            fn();
        } catch (...) {
            platform::LogCaught(platform::LogLevel::Warning, "socket", "read handler on the main thread");
        }
        ran = true;
        std::lock_guard lock(link_->mutex);
        link_->Leave();
    });
    std::lock_guard lock(link_->mutex);
    return handed && ran && Current();
}

bool TBlockingTCPClientRecvThread::StillWanted() const
{
    if (!channel_ || channel_->Closed())
        return false;
    std::lock_guard lock(link_->mutex);
    return Current();
}

bool TBlockingTCPClientRecvThread::MainQueueEmpty() const
{
    std::lock_guard lock(queue_->mutex);
    return queue_->calls.empty();
}

bool TBlockingTCPClientRecvThread::QueueToMainThread(std::vector<TMainCall> calls)
{
    if (calls.empty())
        return true;
    if (!StillWanted())
        return false;
    bool turn;
    {
        std::lock_guard lock(queue_->mutex);
        for (auto& call : calls) {
            queue_->bytes += call.Bytes;
            queue_->calls.push_back(std::move(call));
        }
        turn = !queue_->turnQueued;
        queue_->turnQueued = true;
    }
    if (turn) {
        channel_->Queue([link = link_, queue = queue_, generation = generation_, handle = handle_, channel = *channel_] {
            RunQueued(link, queue, generation, handle, channel, false);
        });
    }
    {
        std::lock_guard lock(queue_->mutex);
        if (queue_->bytes <= kQueuedBytesLimit)
            return true;
    }
    // The main thread may wait for what this thread's joins hold before it gets to the queue.
    TSendJoin::Flush();
    // Whoever closes the connection or stops the thread ends the wait (on the main thread they
    // never take from the queue meanwhile): it looks at them every few milliseconds.
    for (;;) {
        {
            std::unique_lock lock(queue_->mutex);
            if (queue_->room.wait_for(lock, std::chrono::milliseconds(5),
                    [&] { return queue_->bytes <= kQueuedBytesLimit / 2; }))
                return true;
        }
        if (!StillWanted())
            return false;
    }
}

void TBlockingTCPClientRecvThread::RunQueued(const std::shared_ptr<detail::ClientLink>& link,
    const std::shared_ptr<detail::MainQueue>& queue, uint64_t generation, const detail::SocketHandlePtr& handle,
    const platform::HandOffChannel& channel, bool all)
{
    // What the turn's handlers send (acknowledgements, answers) leaves in one write at its end.
    TSendJoin join(TSendJoin::kOnMainToo);
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        TMainCall call;
        {
            std::lock_guard lock(queue->mutex);
            if (queue->calls.empty()) {
                // A turn that finds nothing left is the last of its chain; a full run does not
                // know whether a turn is still on its way, and leaves the flag to it.
                if (!all)
                    queue->turnQueued = false;
                return;
            }
            call = std::move(queue->calls.front());
            queue->calls.pop_front();
        }
        bool current;
        {
            std::lock_guard lock(link->mutex);
            TBlockingTCPClient* c = link->client;
            current = c && c->generation_ == generation && c->handle_ == handle;
            if (current)
                link->Enter();
        }
        detail::QueueTurn turn { start + kQueuedTurnOnMain, !all, nullptr, link.get(), generation, handle.get() };
        if (current) {
            detail::QueueTurn* outer = std::exchange(detail::runningTurn, &turn);
            try {
                call.Fn();
            } catch (...) {
                platform::LogCaught(platform::LogLevel::Warning, "socket", "read handler on the main thread");
            }
            detail::runningTurn = outer;
            std::lock_guard lock(link->mutex);
            link->Leave();
        }
        call.Fn = nullptr;
        if (turn.rest) {
            // What the call left comes before everything queued behind it.
            std::lock_guard lock(queue->mutex);
            queue->calls.push_front({ std::move(turn.rest), call.Bytes });
        } else {
            {
                std::lock_guard lock(queue->mutex);
                queue->bytes -= call.Bytes;
            }
            queue->room.notify_all();
        }
        if (!all && std::chrono::steady_clock::now() - start >= kQueuedTurnOnMain)
            break;
    }
    {
        std::lock_guard lock(queue->mutex);
        if (queue->calls.empty()) {
            queue->turnQueued = false;
            return;
        }
    }
    // The rest waits for the next turn: the main thread's other work runs between.
    channel.Queue([link, queue, generation, handle, channel] { RunQueued(link, queue, generation, handle, channel, false); });
}

bool TBlockingTCPClientRecvThread::TurnOver()
{
    const detail::QueueTurn* turn = detail::runningTurn;
    return turn && turn->bounded && std::chrono::steady_clock::now() >= turn->end;
}

bool TBlockingTCPClientRecvThread::ContinueLater(std::function<void()> rest)
{
    detail::QueueTurn* turn = detail::runningTurn;
    if (!turn || turn->rest || !rest)
        return false;
    turn->rest = std::move(rest);
    return true;
}

bool TBlockingTCPClientRecvThread::RestLeft()
{
    const detail::QueueTurn* turn = detail::runningTurn;
    return turn && turn->rest;
}

bool TBlockingTCPClientRecvThread::AfterRest(std::function<void()> more)
{
    detail::QueueTurn* turn = detail::runningTurn;
    if (!turn || !turn->rest || !more)
        return false;
    // The rest may leave a part of its own for later: more then waits for that part too.
    turn->rest = [rest = std::move(turn->rest), more = std::move(more)] {
        rest();
        if (!AfterRest(more))
            more();
    };
    return true;
}

bool TBlockingTCPClientRecvThread::CallLinkGone()
{
    const detail::QueueTurn* turn = detail::runningTurn;
    if (!turn)
        return false;
    std::lock_guard lock(turn->link->mutex);
    const TBlockingTCPClient* c = turn->link->client;
    return !c || c->generation_ != turn->generation || c->handle_.get() != turn->handle;
}

// Runs the read event for the connection this thread serves, unless that connection is
// gone (closed by the owner or replaced by a later Connect). False: the owner stopped the
// thread, or the main thread is shut.
bool TBlockingTCPClientRecvThread::FireRead(int count, const platform::HandOffChannel& channel)
{
    TBlockingTCPClient* inThread = nullptr;
    bool sync;
    {
        std::lock_guard lock(link_->mutex);
        TBlockingTCPClient* client = link_->client;
        if (client && client->OnReadInThread) {
            if (!Current())
                return true;
            link_->Enter();
            link_->threadReader = std::this_thread::get_id();
            link_->readerChannel = channel;
            inThread = client;
        }
        sync = !client || client->SyncEvents();
    }
    if (inThread) {
        channel_ = &channel;
        try {
            inThread->OnReadInThread(inThread, this, count);
        } catch (...) {
            platform::LogCaught(platform::LogLevel::Warning, "socket", "read handler");
        }
        std::lock_guard lock(link_->mutex);
        link_->threadReader = {};
        link_->Leave();
        return !channel.Closed();
    }
    auto deliver = [this, count] {
        TBlockingTCPClient* client;
        {
            std::lock_guard lock(link_->mutex);
            client = link_->client;
            if (!client || client->generation_ != generation_ || client->handle_ != handle_)
                return;
            link_->Enter();
        }
        try {
            if (client->OnRead)
                client->OnRead(client, this, count);
        } catch (...) {
            platform::LogCaught(platform::LogLevel::Warning, "socket", "read handler");
            // A failing consumer does not end the connection.
        }
        std::lock_guard lock(link_->mutex);
        link_->Leave();
    };
    if (!sync) {
        // A read event run here is waited for by Disconnect, as one run through
        // OnReadInThread is: an owner that disconnects and then frees what the event uses
        // must not pull it from under the event.
        {
            std::lock_guard lock(link_->mutex);
            link_->threadReader = std::this_thread::get_id();
            link_->readerChannel = channel;
        }
        deliver();
        std::lock_guard lock(link_->mutex);
        link_->threadReader = {};
        link_->changed.notify_all();
        return true;
    }
    return channel.Synchronize(deliver);
}

void TBlockingTCPClientRecvThread::Run(const platform::HandOffChannel& channel)
{
    auto current = [this] {
        std::lock_guard lock(link_->mutex);
        TBlockingTCPClient* c = link_->client;
        return c && c->generation_ == generation_ && c->handle_ == handle_;
    };
    bool running = true;
    // Bytes that came in with the proxy's reply open the stream.
    if (dataLength_ > 0) {
        lastReadCount_ = dataLength_;
        running = FireRead(dataLength_, channel);
    }
    const bool closed = running
        && ReceiveUntilClosed(handle_->fd(), current, [&](int n) { return FireRead(n, channel); });

    // The last step runs on the main thread: the disconnect of this connection (unless the
    // owner closed or replaced it first) and clearing the owner's reference to this thread.
    auto link = link_;
    const uint64_t generation = generation_;
    auto detach = [&](bool disconnect) {
        TBlockingTCPClient* client;
        {
            std::lock_guard lock(link->mutex);
            client = link->client;
            if (!client)
                return;
            if (client->recvThread_ == this)
                client->recvThread_ = nullptr;
            if (client->generation_ == generation)
                client->receiving_ = false;
            if (!disconnect)
                return;
            link->Enter();
        }
        try {
            client->DisconnectGeneration(generation);
        } catch (...) {
            platform::LogCaught(platform::LogLevel::Warning, "socket", "disconnect step of a closed connection");
        }
        std::lock_guard lock(link->mutex);
        link->Leave();
    };
    if (closed) {
        std::lock_guard lock(link->mutex);
        if (Current())
            link->SetEndReason(generation, endReason_);
    }
    // What was queued for the main thread comes before the disconnect.
    if (!channel.Synchronize([&] {
            RunQueued(link, queue_, generation, handle_, channel, true);
            detach(closed);
        }))
        detach(false);
    handle_.reset();
}

// ---- TBlockingTCPClient --------------------------------------------------------------

TBlockingTCPClient::TBlockingTCPClient()
    : link_(std::make_shared<detail::ClientLink>())
{
    link_->client = this;
}

TBlockingTCPClient::~TBlockingTCPClient()
{
    if (Connected())
        Disconnect();
    detail::SocketHandlePtr handle;
    {
        std::lock_guard lock(link_->mutex);
        link_->client = nullptr;
        handle = std::move(handle_);
        recvThread_ = nullptr;
    }
    if (handle)
        handle->Shutdown();
    // Stopping the threads answers their waits on the main thread; then no event is left.
    for (auto& t : threads_)
        t->Stop();
    {
        std::unique_lock lock(link_->mutex);
        link_->WaitIdle(lock);
    }
    std::lock_guard wait(sendLock_);
}

void TBlockingTCPClient::StopRetiredThreads()
{
    // Every connection but the one about to start is shut by now: its thread ends at once.
    for (auto& t : threads_)
        t->Stop();
    threads_.clear();
}

bool TBlockingTCPClient::Connected() const
{
    std::lock_guard lock(link_->mutex);
    return connected_;
}

int TBlockingTCPClient::Socket() const
{
    std::lock_guard lock(link_->mutex);
    return handle_ ? handle_->fd() : -1;
}

std::string TBlockingTCPClient::ServerAddress() const
{
    std::lock_guard lock(link_->mutex);
    return serverAddress_;
}

void TBlockingTCPClient::SetServerAddress(const std::string& Value)
{
    std::lock_guard lock(link_->mutex);
    serverAddress_ = Value;
}

int TBlockingTCPClient::ServerPort() const
{
    std::lock_guard lock(link_->mutex);
    return serverPort_;
}

void TBlockingTCPClient::SetServerPort(int Value)
{
    if (Value < 0 || Value > 65535)
        throw TSocketException("端口号必须为0-65535之间的数值");
    std::lock_guard lock(link_->mutex);
    serverPort_ = Value;
}

void TBlockingTCPClient::SetBufferSize(int Value) { bufferSize_.store(ClampBufferSize(Value)); }

TBlockingTCPClientRecvThread* TBlockingTCPClient::RecvThread() const
{
    std::lock_guard lock(link_->mutex);
    return recvThread_;
}

std::string TBlockingTCPClient::LocalAddress() const
{
    std::lock_guard lock(link_->mutex);
    return localAddress_;
}

int TBlockingTCPClient::LocalPort() const
{
    std::lock_guard lock(link_->mutex);
    return localPort_;
}

void TBlockingTCPClient::SetNoDelay(uint8_t Value)
{
    std::lock_guard lock(link_->mutex);
    if (!handle_)
        return;
    // A stream sets it for each file it starts: the socket is asked once.
    if (noDelayGeneration_ == generation_ && noDelay_.load() == Value)
        return;
    noDelayGeneration_ = generation_;
    noDelay_.store(Value);
    int flag = Value ? 1 : 0;
    ::setsockopt(handle_->fd(), IPPROTO_TCP, TCP_NODELAY, &flag, sizeof flag);
}

void TBlockingTCPClient::CancelConnect()
{
    TConnectCancellerPtr cancel;
    {
        std::lock_guard lock(link_->mutex);
        if (connectingThread_ == std::this_thread::get_id())
            return;
        cancel = connecting_;
    }
    if (cancel)
        cancel->Cancel();
}

void TBlockingTCPClient::Connect(bool StartReceiving, TConnectCancellerPtr Cancel)
{
    if (!Cancel)
        Cancel = std::make_shared<TConnectCanceller>();
    {
        std::lock_guard lock(link_->mutex);
        connecting_ = Cancel;
        connectingThread_ = std::this_thread::get_id();
        // A new generation at once: the previous connection's receive thread, ending late,
        // must not take this connect for its own and cancel it.
        ++generation_;
    }
    struct Done {
        TBlockingTCPClient& c;
        ~Done()
        {
            std::lock_guard lock(c.link_->mutex);
            c.connecting_.reset();
            c.connectingThread_ = {};
        }
    } done { *this };
    TConnectCancelScope scope(Cancel.get());

    std::string address;
    int port;
    {
        std::lock_guard lock(link_->mutex);
        address = serverAddress_;
        port = serverPort_;
    }
    {
        std::lock_guard lock(link_->mutex);
        if (!link_->client)
            throw TSocketException("the connection's owner has gone");
    }
    if (address.empty())
        throw TSocketException("Server address empty");
    if (port == 0)
        throw TSocketException("Server port empty");
    if (Connected())
        Disconnect();
    StopRetiredThreads();

    int fd = -1;
    std::string leftover;
    const TProxyType type = proxy_.ProxyType();
    if (type == ptNone) {
        fd = detail::CreateTcpSocket();
        if (fd < 0)
            throw TSocketException(ErrorCodeText(errno));
        const int err = detail::ConnectTo(fd, address, port);
        if (err != 0) {
            // The socket stays recorded, unconnected; a later Disconnect closes it.
            std::lock_guard lock(link_->mutex);
            handle_ = std::make_shared<detail::SocketHandle>(fd);
            ++generation_;
            connected_ = false;
            receiving_ = false;
            throw TSocketException(ErrorCodeText(err));
        }
    } else {
        const std::string proxyAddress = proxy_.Address();
        const int proxyPort = proxy_.Port();
        if (proxyAddress.empty())
            throw TSocketException("Proxy server address Empty");
        if (proxyPort == 0)
            throw TSocketException("Proxy server port Empty");
        if (type == ptSocks5) {
            sockaddr_in bound {};
            fd = Socks5Connect(address, static_cast<uint16_t>(port), proxyAddress, static_cast<uint16_t>(proxyPort),
                proxy_.Username(), proxy_.Password(), bound, &leftover);
        } else {
            fd = HttpProxyConnect(address, static_cast<uint16_t>(port), proxyAddress, static_cast<uint16_t>(proxyPort),
                proxy_.Username(), proxy_.Password(), proxy_.Domain(), &leftover);
        }
    }

    sockaddr_in local {};
    socklen_t len = sizeof local;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len);
    auto handle = std::make_shared<detail::SocketHandle>(fd);
    uint64_t generation;
    {
        std::lock_guard lock(link_->mutex);
        if (!link_->client) {
            handle->Shutdown();
            throw TSocketException("the connection's owner has gone");
        }
        handle_ = handle;
        generation = ++generation_;
        connected_ = true;
        // Connected: nothing is left to cancel. A disconnect from now on closes the socket;
        // cancelling would leave the caller's canceller set and fail its next connect.
        connecting_.reset();
        connectingThread_ = {};
        receiving_ = StartReceiving;
        recvThread_ = nullptr;
        localAddress_ = detail::DottedAddress(local.sin_addr.s_addr);
        localPort_ = ntohs(local.sin_port);
        // DropEvents waits for the event to return.
        link_->Enter();
    }
    {
        detail::LeaveOnExit leave { *link_ };
        if (OnConnected)
            OnConnected(this);
    }
    if (!StartReceiving)
        return;
    auto recv = std::shared_ptr<TBlockingTCPClientRecvThread>(
        new TBlockingTCPClientRecvThread(link_, handle, generation, bufferSize_.load(), std::move(leftover)));
    {
        std::lock_guard lock(link_->mutex);
        if (generation_ == generation)
            recvThread_ = recv.get();
    }
    auto thread = std::make_unique<platform::OwnedThread>();
    try {
        thread->Start([recv](const platform::HandOffChannel& channel) { recv->Run(channel); }, platform::TThreadHolds::Itself);
    } catch (const std::system_error&) {
        platform::LogCaught(platform::LogLevel::Warning, "link", "starting the receive thread");
        {
            std::lock_guard lock(link_->mutex);
            if (recvThread_ == recv.get())
                recvThread_ = nullptr;
            receiving_ = false;
        }
        Disconnect();
        throw TSocketException(ErrorCodeText(EAGAIN));
    }
    threads_.push_back(std::move(thread));
}

void TBlockingTCPClient::Disconnect() { Disconnect(true); }

void TBlockingTCPClient::DisconnectQuietly() { Disconnect(false); }

void TBlockingTCPClient::DropEvents()
{
    detail::SocketHandlePtr handle;
    {
        std::lock_guard lock(link_->mutex);
        link_->client = nullptr;
        handle = std::move(handle_);
        connected_ = false;
        recvThread_ = nullptr;
    }
    CancelConnect();
    if (handle) {
        sendQueue_->Flush();
        handle->Shutdown();
        handle.reset();
    }
    WaitThreadReader();
    std::unique_lock lock(link_->mutex);
    link_->WaitIdle(lock);
}

void TBlockingTCPClient::Disconnect(bool notify)
{
    CancelConnect();
    Close(notify, nullptr);
}

void TBlockingTCPClient::Close(bool notify, const uint64_t* generation)
{
    detail::SocketHandlePtr handle;
    {
        std::lock_guard lock(link_->mutex);
        if (!handle_ || (generation && generation_ != *generation))
            return;
        handle = std::move(handle_);
        connected_ = false;
    }
    if (generation && endReportTaken_)
        endReportTaken_();
    // What a join still holds for this connection was sent before the close.
    sendQueue_->Flush();
    handle->Shutdown();
    handle.reset();
    WaitThreadReader();
    if (!notify)
        return;
    {
        std::lock_guard lock(link_->mutex);
        // Dropped meanwhile: nobody hears of it any more.
        if (!link_->client)
            return;
        link_->Enter();
    }
    detail::LeaveOnExit leave { *link_ };
    if (OnDisconnected)
        OnDisconnected(this);
}

void TBlockingTCPClient::WaitThreadReader()
{
    std::unique_lock lock(link_->mutex);
    const auto self = std::this_thread::get_id();
    const auto reported = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    bool logged = false;
    for (;;) {
        const std::thread::id reader = link_->threadReader;
        // Called from inside the event, or from a hand-off it waits for: it ends by itself
        // once this returns (the connection is no longer current).
        if (reader == std::thread::id() || reader == self
            || (platform::IsMainThread() && link_->readerChannel.RunningOnMain()))
            return;
        // The connection is shut: the reader's waits on the main thread are answered at once,
        // so it leaves its event without the main thread running anything for it.
        if (platform::IsMainThread())
            link_->readerChannel.Close();
        if (!logged && std::chrono::steady_clock::now() >= reported) {
            logged = true;
            platform::Log(platform::LogLevel::Warning, "socket", "the reader of a closed connection still runs after 2 s");
        }
        link_->changed.wait_for(lock, std::chrono::milliseconds(2));
    }
}

void TBlockingTCPClient::DisconnectGeneration(uint64_t generation)
{
    // Never cancels a connect: one under way is a newer connection. Checked and taken in one
    // step, so a connect begun in between is not closed or cancelled for the ended one.
    Close(true, &generation);
}

bool TBlockingTCPClient::Send(void* Data, int Len)
{
    if (!Data || Len <= 0)
        return true;
    detail::SocketHandlePtr handle;
    uint64_t generation;
    bool receiving;
    bool ok;
    std::string failure;
    {
        std::lock_guard sending(sendLock_);
        {
            std::lock_guard lock(link_->mutex);
            handle = handle_;
            generation = generation_;
            receiving = receiving_;
            if (!handle || !connected_)
                return false;
        }
        try {
            if (OnBeforeSend)
                OnBeforeSend(this, static_cast<uint8_t*>(Data), Len);
            // Without a receive thread a write that failed in a later flush would go unreported.
            ok = sendQueue_->Send(handle, Data, static_cast<size_t>(Len), receiving);
            if (!ok)
                failure = std::string("sending failed: ") + std::strerror(errno);
        } catch (...) {
            platform::LogCaught(platform::LogLevel::Warning, "link", "sending a frame");
            ok = false;
            failure = "the frame could not be prepared for sending: " + platform::ExceptionText(std::current_exception());
        }
    }
    if (!ok) {
        // The hook may have advanced a cipher for bytes that never reached the peer: the link
        // cannot stay in step, so it is closed rather than carried on.
        FailSend(handle, generation, failure);
        return false;
    }
    if (OnSent)
        OnSent(this, Len);
    return true;
}

std::string TBlockingTCPClient::EndReason() const
{
    std::lock_guard lock(link_->mutex);
    return link_->endGeneration == generation_ ? link_->endReason : std::string();
}

void TBlockingTCPClient::FailSend(const detail::SocketHandlePtr& handle, uint64_t generation, const std::string& reason)
{
    {
        std::lock_guard lock(link_->mutex);
        link_->SetEndReason(generation, reason);
    }
    handle->Shutdown();
    bool receiverReports;
    {
        std::lock_guard lock(link_->mutex);
        receiverReports = receiving_ && generation_ == generation;
    }
    // The receive thread sees the shutdown and reports the disconnect on the main thread.
    if (!receiverReports || platform::IsMainThread())
        DisconnectGeneration(generation);
}

} // namespace talvane
