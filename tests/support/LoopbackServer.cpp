/*
 * Accepts TCP links on loopback and runs each one as a scripted server-side peer. The accept
 * thread creates a connection, greets it, lists it and only then starts its reader thread. The
 * reader receives into the frame buffer, and the dispatcher passes frames to a default handler
 * that logs them and runs the handler registered for their type. Replies are enciphered and
 * written under the target's send lock; relayed ones wait in its queue until the current read is
 * handled. Locks nest receive, then send, then log; the server's own lock is released before
 * handlers, sends or joins run.
 */
#include "tests/support/LoopbackServer.h"
#include "tests/support/SocketTestSupport.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/Log.h"

namespace loopback {

using namespace talvane;
using Clock = std::chrono::steady_clock;

bool WriteAll(int fd, const uint8_t* data, size_t count)
{
    while (count > 0) {
        // MSG_NOSIGNAL turns a write to a closed link into an error return; otherwise SIGPIPE
        // would end the whole test process.
        ssize_t n = ::send(fd, data, count, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

// ---- TFrameLog ----

void TFrameLog::Record(uint8_t type, const Bytes& body)
{
    if (maxKept_ == 0) {
        // Counted only: a relaying bench keeps no copies. A waiter that counted itself after
        // this sees the new count.
        ++countedOnly_;
        if (waiters_.load()) {
            // Taking the lock keeps the notification from falling between a waiter's check of the
            // count and its going to sleep.
            std::lock_guard lock(mutex_);
            changed_.notify_all();
        }
        return;
    }
    std::lock_guard lock(mutex_);
    frames_.push_back({ type, body });
    while (frames_.size() > maxKept_) {
        frames_.pop_front();
        // Keeps sequence numbers stable while frames are evicted: with maxKept_ 3, five records
        // leave numbers 2, 3 and 4 in the deque and firstSeq_ at 2.
        ++firstSeq_;
    }
    changed_.notify_all();
}

std::vector<TReceivedFrame> TFrameLog::Received() const
{
    std::lock_guard lock(mutex_);
    return { frames_.begin(), frames_.end() };
}

size_t TFrameLog::Count() const
{
    std::lock_guard lock(mutex_);
    // One part is always zero, as maxKept_ never changes: a counting log has no frames, a keeping
    // log never raises countedOnly_. In the example above this gives 0 + 2 + 3 = 5.
    return static_cast<size_t>(countedOnly_.load() + firstSeq_) + frames_.size();
}

// Each type has its own cursor, so waiting for one type does not consume frames of another. With
// type 7 at numbers 2 and 4, the first call returns 2 and moves the cursor to 3, the second
// returns 4. A log that keeps nothing can only time out here.
std::optional<TReceivedFrame> TFrameLog::WaitFor(uint8_t type, int timeoutMs)
{
    std::unique_lock lock(mutex_);
    std::optional<TReceivedFrame> found;
    auto scan = [&] {
        uint64_t& cursor = nextSeqByType_[type];
        // Frames evicted before anyone waited for them are skipped: a cursor behind firstSeq_
        // would otherwise index before the front of the deque.
        for (uint64_t seq = std::max(cursor, firstSeq_); seq < firstSeq_ + frames_.size(); ++seq) {
            const auto& frame = frames_[static_cast<size_t>(seq - firstSeq_)];
            if (frame.Type == type) {
                found = frame;
                cursor = seq + 1;
                return true;
            }
        }
        return false;
    };
    ++waiters_;
    // The predicate also does the taking. wait_for stops calling it once it returns true, so one
    // call moves the cursor past one frame at most.
    changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), scan);
    --waiters_;
    return found;
}

bool TFrameLog::WaitForCount(size_t count, int timeoutMs)
{
    std::unique_lock lock(mutex_);
    // Raised before the first check of the count, so a lock-free Record either sees a waiter to
    // notify or has its increment seen by that check.
    ++waiters_;
    const bool ok = changed_.wait_for(
        lock, std::chrono::milliseconds(timeoutMs), [&] { return countedOnly_.load() + firstSeq_ + frames_.size() >= count; });
    --waiters_;
    return ok;
}

// pred runs with the log's mutex held, and that mutex is not recursive: pred must not call this
// log's Count, Received or waits.
bool TFrameLog::WaitUntil(const std::function<bool()>& pred, int timeoutMs)
{
    std::unique_lock lock(mutex_);
    ++waiters_;
    const bool ok = changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), pred);
    --waiters_;
    return ok;
}

void TFrameLog::Notify()
{
    // Taking the lock orders the change before a waiter's next check.
    std::lock_guard lock(mutex_);
    changed_.notify_all();
}

// ---- TLoopbackConnection ----

TLoopbackConnection::TLoopbackConnection(TLoopbackServer& server, int id, int fd)
    : server_(server)
    , id_(id)
    , fd_(fd)
    , log_(server.options_.MaxFramesKept)
{
    dispatcher_.SetCipher(&cipher_);
    dispatcher_.SetDefaultHandler([this](const TFrame& frame) {
        // Recorded before the handler runs, so a test woken by WaitFor may see the frame while its
        // handler is still at work.
        log_.Record(frame.Type, frame.Body);
        // The version is read before the handler is fetched. If On() runs in between, the new
        // handler is cached under the old version and merely fetched again next time; the other
        // order could keep a stale handler.
        if (const uint64_t version = server_.handlersVersion_.load(); version != handlerVersion_ || frame.Type != handlerType_) {
            handler_ = server_.HandlerFor(frame.Type);
            handlerVersion_ = version;
            handlerType_ = frame.Type;
        }
        if (const auto& handler = handler_) {
            // The dispatcher's frame is its own reusable one (taken by reference from the
            // buffer, never a const object): its body is lent to the handler and taken back,
            // not copied, as a relay handles every frame of every link.
            auto& body = const_cast<TFrame&>(frame).Body;
            TReceivedFrame lent { frame.Type, std::move(body) };
            try {
                handler(*this, lent);
            } catch (...) {
                body = std::move(lent.Body);
                throw;   // the dispatcher's: it logs and counts the frame as unreadable
            }
            body = std::move(lent.Body);
        }
    });
}

TLoopbackConnection::~TLoopbackConnection()
{
    // Drop's shutdown makes the reader's blocked recv return, so Join can finish. The descriptor
    // is closed last, so its number cannot be reused while the reader still uses it.
    Drop();
    Join();
    if (fd_ >= 0)
        ::close(fd_);
}

void TLoopbackConnection::Start()
{
    reader_ = std::thread([this] {
        ReadLoop();
        readerEnded_ = true;
    });
}

void TLoopbackConnection::Join()
{
    // A thread cannot join itself, so a call from the reader thread returns without waiting.
    if (reader_.joinable() && reader_.get_id() != std::this_thread::get_id())
        reader_.join();
}

namespace {
// The connections a reader thread's current read queued frames for, in the order first
// queued (null outside a read).
thread_local std::vector<std::shared_ptr<TLoopbackConnection>>* tQueuedFor = nullptr;
} // namespace

void TLoopbackConnection::ReadLoop()
{
    std::vector<std::shared_ptr<TLoopbackConnection>> queuedFor;
    for (;;) {
        // Received straight into the buffer's free end: only this thread touches the buffer.
        const size_t room = buffer_.Capacity() - static_cast<size_t>(buffer_.DataLength());
        // Received without recvMutex_, so SendHello can install a key and RecvKey can be read
        // while the thread blocks here. A room of zero would make recv return 0, which ends the
        // loop as a peer's close does.
        ssize_t n = ::recv(fd_, buffer_.Room(), room, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        // Held through the handlers too; being recursive, it lets a handler call SendHello or
        // RecvKey on its own connection.
        std::lock_guard recvLock(recvMutex_);
        buffer_.Commit(static_cast<size_t>(n));
        tQueuedFor = &queuedFor;
        TDispatchResult result = dispatcher_.Dispatch(buffer_);
        tQueuedFor = nullptr;
        // Flushed before the status is looked at, so frames relayed from the good part of a read
        // still go out when a later frame gets this link dropped.
        for (auto& to : queuedFor)
            to->FlushQueued();
        queuedFor.clear();
        if (result.Status == TDispatchStatus::BadLength || result.Status == TDispatchStatus::Failed) {
            ++badFrames_;
            platform::Log(platform::LogLevel::Warning, "loopback",
                "connection " + std::to_string(Id()) + " (" + Value("login") + ") dropped: a frame it sent could not be handled");
            Drop();
            break;
        }
    }
    {
        std::lock_guard sendLock(sendMutex_);
        // The exchange lets just one side, Drop or the reader, shut the socket down. The lock ends
        // with this block, so the disconnect handler runs without it.
        if (open_.exchange(false))
            ::shutdown(fd_, SHUT_RDWR);
    }
    if (auto onDisconnect = server_.DisconnectHandler())
        onDisconnect(*this);
    // When the peer closed the link, Drop has not notified anyone, so this wakes a sleeping
    // WaitClosed.
    log_.Notify();
}

bool TLoopbackConnection::WriteLocked(const uint8_t* data, size_t count)
{
    // The queue goes first: its frames were enciphered before the bytes now being written, and the
    // client must decipher them in that order.
    if (!open_ || server_.options_.Silent || !FlushQueuedLocked())
        return false;
    return WriteAll(fd_, data, count);
}

bool TLoopbackConnection::FlushQueuedLocked()
{
    if (queued_.empty())
        return true;
    // The queue keeps its room from read to read: it holds a window of frames each time.
    const bool sent = open_ && !server_.options_.Silent && WriteAll(fd_, queued_.data(), queued_.size());
    // Emptied on failure as well, so frames that a closed or silent link could not take are not
    // tried again.
    queued_.clear();
    return sent;
}

void TLoopbackConnection::FlushQueued()
{
    std::lock_guard sendLock(sendMutex_);
    FlushQueuedLocked();
}

// True means queued when a read is under way: a write that fails at the later flush is not
// reported to the caller.
bool TLoopbackConnection::SendFrameAfterRead(const std::shared_ptr<TLoopbackConnection>& to, Bytes frame)
{
    if (!tQueuedFor)
        return to->SendFrame(std::move(frame));
    std::lock_guard sendLock(to->sendMutex_);
    if (!to->open_ || to->server_.options_.Silent || !to->EncipherLocked(frame))
        return false;
    // A target is listed once however many frames it gets. The shared pointer in the list keeps it
    // alive until the flush, even if the server forgets it meanwhile.
    if (std::find(tQueuedFor->begin(), tQueuedFor->end(), to) == tQueuedFor->end())
        tQueuedFor->push_back(to);
    // Several readers may queue for one target; whichever flushes first writes everything, and the
    // others then find the queue empty.
    to->queued_.insert(to->queued_.end(), frame.begin(), frame.end());
    return true;
}

bool TLoopbackConnection::RelayFrameAfterRead(
    const std::shared_ptr<TLoopbackConnection>& to, uint8_t type, const std::string& login, const uint8_t* rest, size_t restSize)
{
    const size_t length = kFrameHeaderSize + 1 + login.size() + restSize;
    if (!tQueuedFor || login.size() > 255 || length > static_cast<size_t>(kMaxFrameSize)) {
        // Refused as the writer refuses it, when too long.
        return SendFrameAfterRead(to, TFrameWriter(type).ShortStringRaw(login).Bytes(rest, restSize).Finish());
    }
    std::lock_guard sendLock(to->sendMutex_);
    if (!to->open_ || to->server_.options_.Silent)
        return false;
    Bytes& q = to->queued_;
    const size_t start = q.size();
    // The length is little-endian and counts the header. A 5-character login with 300 more bytes
    // gives 3 + 1 + 5 + 300 = 309, or 0x0135, so the bytes after the type are 0x35, 0x01 and 5.
    const uint8_t head[4] = { type, static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(login.size()) };
    q.insert(q.end(), head, head + 4);
    q.insert(q.end(), login.begin(), login.end());
    q.insert(q.end(), rest, rest + restSize);
    if (type > mtHello)
        EncipherOutgoing(&to->cipher_, q.data() + start, static_cast<int>(length));
    if (std::find(tQueuedFor->begin(), tQueuedFor->end(), to) == tQueuedFor->end())
        tQueuedFor->push_back(to);
    return true;
}

bool TLoopbackConnection::EncipherLocked(Bytes& frame)
{
    if (frame.size() < static_cast<size_t>(kFrameHeaderSize))
        return false;
    // Types up to mtHello travel plain and leave the send state untouched, since the client has no
    // key before the hello.
    if (frame[0] > mtHello)
        EncipherOutgoing(&cipher_, frame.data(), static_cast<int>(frame.size()));
    return true;
}

bool TLoopbackConnection::SendHello(const uint8_t key[8], uint8_t passwordMode, uint8_t serverKind)
{
    Bytes frame = TFrameWriter(mtHello).U32(0).Byte(serverKind).Bytes(key, 8).Byte(passwordMode).Finish();
    if (!open_ || server_.options_.Silent)
        return false;
    // The receive state first: the client's first enciphered frame may follow the hello at
    // once. The two locks are never held together here (handlers take them the other way).
    {
        std::lock_guard recvLock(recvMutex_);
        std::memcpy(cipher_.RecvKey, key, 8);
    }
    std::lock_guard sendLock(sendMutex_);
    if (!WriteLocked(frame.data(), frame.size()))
        return false;
    // Installed after the plain hello is out but under the same lock, so no other send can
    // encipher with the old key once the client has the new one.
    std::memcpy(cipher_.SendKey, key, 8);
    return true;
}

bool TLoopbackConnection::SendRedirect(const std::string& address, uint16_t port)
{
    return SendFrame(TFrameWriter(mtRedirect).IPv4(address).U16(port).Finish());
}

bool TLoopbackConnection::Send(uint8_t type, const Bytes& body) { return SendFrame(BuildFrame(type, body)); }

bool TLoopbackConnection::SendFrame(Bytes frame)
{
    std::lock_guard sendLock(sendMutex_);
    // Checked before enciphering, so a refused frame does not advance the send state. open_ turns
    // false only under this lock, so the answer still holds at the write.
    if (!open_ || server_.options_.Silent)
        return false;
    if (!EncipherLocked(frame))
        return false;
    return WriteLocked(frame.data(), frame.size());
}

bool TLoopbackConnection::SendJoined(std::vector<Bytes> frames)
{
    std::lock_guard sendLock(sendMutex_);
    if (!open_ || server_.options_.Silent)
        return false;
    Bytes joined;
    // Nothing is written until every frame is enciphered. An empty list on an open link writes no
    // bytes and returns true.
    for (auto& frame : frames) {
        if (!EncipherLocked(frame))
            return false;
        joined.insert(joined.end(), frame.begin(), frame.end());
    }
    return WriteLocked(joined.data(), joined.size());
}

bool TLoopbackConnection::SendSplit(Bytes frame, const std::vector<size_t>& cuts, int pauseMs)
{
    // Held through the pauses as well, so no other send can land between two pieces of the frame.
    std::lock_guard sendLock(sendMutex_);
    if (!open_ || server_.options_.Silent)
        return false;
    if (!EncipherLocked(frame))
        return false;
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    size_t from = 0;
    for (size_t cut : cuts) {
        // Cuts are expected in ascending order; repeated ones are skipped and large ones clamped.
        // A 10-byte frame with cuts 3, 3, 8 and 50 goes out as bytes 0-2, 3-7 and 8-9.
        cut = std::min(cut, frame.size());
        if (cut <= from)
            continue;
        if (!WriteLocked(frame.data() + from, cut - from))
            return false;
        from = cut;
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    }
    return from == frame.size() || WriteLocked(frame.data() + from, frame.size() - from);
}

bool TLoopbackConnection::SendRaw(const Bytes& bytes)
{
    std::lock_guard sendLock(sendMutex_);
    // Not enciphered, yet queued relay frames still go first and a silent server still refuses.
    return WriteLocked(bytes.data(), bytes.size());
}

Bytes TLoopbackConnection::Encipher(Bytes frame)
{
    std::lock_guard sendLock(sendMutex_);
    EncipherLocked(frame);
    return frame;
}

void TLoopbackConnection::Drop()
{
    std::lock_guard sendLock(sendMutex_);
    // Shutdown rather than close: it wakes the reader while the descriptor stays owned until the
    // destructor. Frames still queued are discarded by the next flush.
    if (open_.exchange(false))
        ::shutdown(fd_, SHUT_RDWR);
    log_.Notify();
}

bool TLoopbackConnection::WaitClosed(int timeoutMs)
{
    // Reads just the atomic flag. Drop takes the log's lock while holding the send lock, so a
    // predicate that took the send lock could deadlock with it.
    return log_.WaitUntil([this] { return !open_; }, timeoutMs);
}

Bytes TLoopbackConnection::SendKey() const
{
    std::lock_guard lock(sendMutex_);
    return Bytes(cipher_.SendKey, cipher_.SendKey + 8);
}

Bytes TLoopbackConnection::RecvKey() const
{
    std::lock_guard lock(recvMutex_);
    return Bytes(cipher_.RecvKey, cipher_.RecvKey + 8);
}

void TLoopbackConnection::SetValue(const std::string& key, const std::string& value)
{
    std::lock_guard lock(valuesMutex_);
    values_[key] = value;
    ++valuesVersion_;
    // Also moves the server's version, since a cached FindConnection result may depend on a value
    // of any connection.
    ++server_.layoutVersion_;
}

std::string TLoopbackConnection::Value(const std::string& key) const
{
    std::lock_guard lock(valuesMutex_);
    auto it = values_.find(key);
    // A key never set and one set to an empty string look the same to the caller.
    return it == values_.end() ? std::string() : it->second;
}

// ---- TLoopbackServer ----

TLoopbackServer::TLoopbackServer(TLoopbackOptions options)
    : options_(std::move(options))
{
    port_ = options_.Port;
    listenFd_ = sockettest::ListenOnLoopback(64, port_, "loopback server");
    if (::pipe2(wakePipe_, O_CLOEXEC) != 0) {
        ::close(listenFd_);
        throw std::runtime_error("loopback server: pipe failed");
    }
    // Started last, since the loop uses the listening socket and the wake pipe at once.
    acceptThread_ = std::thread([this] { AcceptLoop(); });
}

TLoopbackServer::~TLoopbackServer()
{
    Stop();
    if (listenFd_ >= 0)
        ::close(listenFd_);
    for (int fd : wakePipe_)
        if (fd >= 0)
            ::close(fd);
}

void TLoopbackServer::AcceptLoop()
{
    while (!stopping_) {
        pollfd fds[2] = { { listenFd_, POLLIN, 0 }, { wakePipe_[0], POLLIN, 0 } };
        int ready = ::poll(fds, 2, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0 || stopping_ || (fds[1].revents & POLLIN))
            break;
        if (!(fds[0].revents & POLLIN))
            continue;
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // Relayed frames go out at once: a frame held back until the client's delayed
        // acknowledgement (Nagle) would add 40 ms to every exchange of small frames.
        const int noDelay = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
        std::shared_ptr<TLoopbackConnection> connection;
        TConnectHandler onConnect;
        {
            std::lock_guard lock(mutex_);
            if (stopping_) {
                ::close(fd);
                break;
            }
            connection = std::make_shared<TLoopbackConnection>(*this, nextId_++, fd);
            // Copied so that it runs without mutex_ and may call the server's own methods. The new
            // connection is not yet among Connections() at that point.
            onConnect = connectHandler_;
        }
        // Greet before reading: the client answers the hello, never the other way round.
        if (onConnect)
            onConnect(*connection);
        else
            Greet(*connection);
        // Listed before it reads: the handlers of its first frames (a login announcing the
        // new session to itself) look the connection up among the server's connections.
        {
            std::lock_guard lock(mutex_);
            connections_.push_back(connection);
            ++layoutVersion_;
        }
        connection->Start();
        connectionsChanged_.notify_all();
    }
}

void TLoopbackServer::Greet(TLoopbackConnection& connection)
{
    switch (options_.Greeting) {
    case TGreeting::Hello:
        connection.SendHello(options_.SessionKey, options_.PasswordMode, options_.ServerKind);
        break;
    case TGreeting::Redirect:
        connection.SendRedirect(options_.RedirectAddress, options_.RedirectPort);
        break;
    case TGreeting::None:
        break;
    }
}

void TLoopbackServer::On(uint8_t type, THandler handler)
{
    std::lock_guard lock(mutex_);
    handlers_[type] = std::move(handler);
    // Raised after the map has changed, so a reader that sees the new version also fetches the new
    // handler, from its next frame on.
    ++handlersVersion_;
}

void TLoopbackServer::OnConnect(TConnectHandler handler)
{
    // Affects connections accepted from now on; those already greeted are not greeted again.
    std::lock_guard lock(mutex_);
    connectHandler_ = std::move(handler);
}

void TLoopbackServer::OnDisconnect(TConnectHandler handler)
{
    std::lock_guard lock(mutex_);
    disconnectHandler_ = std::move(handler);
}

TLoopbackServer::TConnectHandler TLoopbackServer::DisconnectHandler() const
{
    std::lock_guard lock(mutex_);
    return disconnectHandler_;
}

int TLoopbackServer::Broadcast(uint8_t type, const Bytes& body, const std::function<bool(TLoopbackConnection&)>& match)
{
    int sent = 0;
    // Works on a copy of the list, so match and Send run without mutex_; a connection listed
    // meanwhile is missed.
    for (const auto& connection : Connections())
        if ((!match || match(*connection)) && connection->Send(type, body))
            ++sent;
    return sent;
}

TLoopbackServer::THandler TLoopbackServer::HandlerFor(uint8_t type) const
{
    std::lock_guard lock(mutex_);
    auto it = handlers_.find(type);
    // Returned by value, so a handler that is running survives its replacement by On().
    return it == handlers_.end() ? THandler() : it->second;
}

// index is a position in the current list, not an id: index 2 needs three listed connections, and
// PruneClosed shifts later ones down.
std::shared_ptr<TLoopbackConnection> TLoopbackServer::WaitForConnection(size_t index, int timeoutMs)
{
    std::unique_lock lock(mutex_);
    if (!connectionsChanged_.wait_for(
            lock, std::chrono::milliseconds(timeoutMs), [&] { return connections_.size() > index; }))
        return nullptr;
    return connections_[index];
}

std::vector<std::shared_ptr<TLoopbackConnection>> TLoopbackServer::Connections() const
{
    std::lock_guard lock(mutex_);
    return connections_;
}

size_t TLoopbackServer::ConnectionCount() const
{
    std::lock_guard lock(mutex_);
    return connections_.size();
}

std::shared_ptr<TLoopbackConnection> TLoopbackServer::FindConnection(
    const std::function<bool(TLoopbackConnection&)>& match) const
{
    for (const auto& connection : Connections())
        if (match(*connection))
            return connection;
    return nullptr;
}

void TLoopbackServer::PruneClosed()
{
    std::vector<std::shared_ptr<TLoopbackConnection>> closed;
    {
        std::lock_guard lock(mutex_);
        for (auto it = connections_.begin(); it != connections_.end();) {
            // A closed link is not enough: open_ goes false before the disconnect handler runs,
            // and that handler may still look its connection up in the list.
            if (!(*it)->IsOpen() && (*it)->readerEnded_) {
                closed.push_back(*it);
                it = connections_.erase(it);
                ++layoutVersion_;
            } else {
                ++it;
            }
        }
    }
    // Their reader threads are joined here, outside the lock.
}

void TLoopbackServer::Stop()
{
    // A repeated call, such as the destructor's after an explicit Stop(), has no connections to
    // close and returns early.
    if (stopping_.exchange(true)) {
        if (acceptThread_.joinable())
            acceptThread_.join();
        return;
    }
    if (wakePipe_[1] >= 0) {
        char byte = 1;
        // The accept thread polls without a timeout, so this byte is what wakes it to see
        // stopping_.
        [[maybe_unused]] ssize_t n = ::write(wakePipe_[1], &byte, 1);
    }
    if (acceptThread_.joinable())
        acceptThread_.join();
    // A listening socket left open still completes handshakes into its backlog: a stopped
    // server must refuse connections.
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        listenFd_ = -1;
    }
    std::vector<std::shared_ptr<TLoopbackConnection>> connections;
    {
        std::lock_guard lock(mutex_);
        // Copied after the accept thread has ended, so no connection can be added later. Joining
        // with mutex_ held would deadlock, as an ending reader takes it in DisconnectHandler. The
        // list itself stays, so tests can still inspect the logs.
        connections = connections_;
    }
    // All links are dropped before the first join, so the readers wind down together instead of
    // one after another.
    for (auto& connection : connections)
        connection->Drop();
    for (auto& connection : connections)
        connection->Join();
}

} // namespace loopback
