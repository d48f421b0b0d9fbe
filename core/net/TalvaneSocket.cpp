#include "core/net/TalvaneSocket.h"

#include "platform/Log.h"
#include "platform/MainThread.h"
#include "platform/Tick.h"

#include <algorithm>
#include <chrono>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace talvane {

namespace {
std::atomic<long long> g_partialSends { 0 };
std::atomic<long long> g_roomWaits { 0 };
thread_local const TConnectCanceller* t_canceller = nullptr;
struct SendBound {
    int waitMs = -1;
    const std::atomic<bool>* abandon = nullptr;
};
thread_local SendBound t_sendBound;
// How often a bounded send looks at its clocks and its abandon flag while it waits for room.
constexpr int kSendSliceMs = 10;
} // namespace

TSendBoundScope::TSendBoundScope(int WaitMs, const std::atomic<bool>* Abandon)
    : previousWait_(t_sendBound.waitMs)
    , previousAbandon_(t_sendBound.abandon)
{
    t_sendBound = { WaitMs, Abandon };
}

TSendBoundScope::~TSendBoundScope() { t_sendBound = { previousWait_, previousAbandon_ }; }

TConnectCanceller::TConnectCanceller() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) { }

TConnectCanceller::~TConnectCanceller()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void TConnectCanceller::Cancel()
{
    if (cancelled_.exchange(true) || fd_ < 0)
        return;
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(fd_, &one, sizeof one);
}

TConnectCancelScope::TConnectCancelScope(const TConnectCanceller* canceller) : previous_(t_canceller)
{
    t_canceller = canceller;
}

TConnectCancelScope::~TConnectCancelScope() { t_canceller = previous_; }

void InitWinSock() { }
void CleanupWinSock() { }

bool ResolveHostAddress(const std::string& Name, std::string& Address)
{
    if (Name.empty())
        return false;
    addrinfo hints {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (getaddrinfo(Name.c_str(), nullptr, &hints, &res) != 0 || !res)
        return false;
    bool found = false;
    for (addrinfo* ai = res; ai; ai = ai->ai_next) {
        if (ai->ai_family == AF_INET && ai->ai_addr) {
            auto* sin = reinterpret_cast<sockaddr_in*>(ai->ai_addr);
            Address = detail::DottedAddress(sin->sin_addr.s_addr);
            found = true;
            break;
        }
    }
    freeaddrinfo(res);
    return found;
}

std::string GetLocalIPAddresses()
{
    ifaddrs* list = nullptr;
    std::string result;
    if (getifaddrs(&list) == 0) {
        for (ifaddrs* ifa = list; ifa; ifa = ifa->ifa_next) {
            if (!ifa->ifa_addr || ifa->ifa_addr->sa_family != AF_INET)
                continue;
            if (!(ifa->ifa_flags & IFF_UP) || (ifa->ifa_flags & IFF_LOOPBACK))
                continue;
            std::string dotted = detail::DottedAddress(reinterpret_cast<sockaddr_in*>(ifa->ifa_addr)->sin_addr.s_addr);
            // One interface can carry an address twice (aliases); peers need it once.
            if (("," + result + ",").find("," + dotted + ",") != std::string::npos)
                continue;
            if (!result.empty())
                result += ',';
            result += dotted;
        }
        freeifaddrs(list);
    }
    // Like a resolver on a machine without a network: the loopback address stands in.
    return result.empty() ? std::string("127.0.0.1") : result;
}

long long PartialSendCount() { return g_partialSends.load(); }
long long SendRoomWaitCount() { return g_roomWaits.load(); }

namespace detail {
namespace {
struct JoinState {
    int depth = 0;
    int mainDepth = 0;   // kOnMainToo joins open on the main thread
    bool restOfTurn = false;   // the main thread's sends wait for its turn's end
    std::vector<SendQueuePtr> queues;   // in the order they first held bytes
};
thread_local JoinState tJoin;
} // namespace

void AskFlushAtJoinEnd(SendQueuePtr Queue) { tJoin.queues.push_back(std::move(Queue)); }
} // namespace detail

TSendJoin::TSendJoin() : onMain_(false) { ++detail::tJoin.depth; }

TSendJoin::TSendJoin(TOnMainToo) : onMain_(platform::IsMainThread())
{
    ++detail::tJoin.depth;
    if (onMain_)
        ++detail::tJoin.mainDepth;
}

TSendJoin::~TSendJoin()
{
    if (onMain_)
        --detail::tJoin.mainDepth;
    if (--detail::tJoin.depth == 0)
        Flush();
}

bool TSendJoin::Holding(bool mainMayHold)
{
    const auto& join = detail::tJoin;
    if (join.depth == 0 && !join.restOfTurn)
        return false;
    if (!platform::IsMainThread())
        return true;
    return mainMayHold && (join.mainDepth > 0 || join.restOfTurn);
}

void TSendJoin::JoinRestOfTurn()
{
    auto& join = detail::tJoin;
    if (join.restOfTurn || !platform::IsMainThread())
        return;
    join.restOfTurn = platform::AtTurnEnd([] {
        detail::tJoin.restOfTurn = false;
        if (detail::tJoin.depth == 0)
            Flush();
    });
}

void TSendJoin::Flush()
{
    std::vector<detail::SendQueuePtr> queues;
    queues.swap(detail::tJoin.queues);
    for (const auto& q : queues)
        q->Flush();
    // The list keeps its room for the thread's next join: one is ended for every read.
    queues.clear();
    if (detail::tJoin.queues.empty())
        detail::tJoin.queues.swap(queues);
}

namespace detail {

SocketHandle::~SocketHandle()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void SocketHandle::Shutdown()
{
    if (!shut_.exchange(true) && fd_ >= 0)
        ::shutdown(fd_, SHUT_RDWR);
}

bool SendAll(int fd, const void* Data, size_t Len, int StallMs)
{
    auto* p = static_cast<const uint8_t*>(Data);
    size_t left = Len;
    bool partial = false;
    // A bounded link never blocks in the kernel: it waits for room in slices and looks at its
    // limits between them.
    const bool bounded = StallMs >= 0;
    const int waitMs = bounded ? t_sendBound.waitMs : -1;
    const std::atomic<bool>* abandon = bounded ? t_sendBound.abandon : nullptr;
    platform::Tick progressTick = bounded ? platform::GetTickCount64() : 0;
    // Read only by a bounded send: a send of every frame reads no clock for nothing.
    auto progressTime = bounded ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point {};
    while (left > 0) {
        if (abandon && abandon->load()) {
            errno = ECANCELED;
            return false;
        }
        ssize_t n = ::send(fd, p, left, MSG_NOSIGNAL | (bounded ? MSG_DONTWAIT : 0));
        if (n > 0) {
            p += n;
            left -= static_cast<size_t>(n);
            if (left > 0 && !partial) {
                partial = true;
                g_partialSends.fetch_add(1);
            }
            if (bounded) {
                progressTick = platform::GetTickCount64();
                progressTime = std::chrono::steady_clock::now();
            }
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // No room (or a send time-out on the socket): wait until it takes data again. A
            // shutdown of the socket ends the wait with an error on the next send.
            int slice = -1;
            if (bounded) {
                g_roomWaits.fetch_add(1);
                const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - progressTime).count();
                if (platform::TickElapsed(platform::GetTickCount64(), progressTick, static_cast<uint64_t>(StallMs))
                    || (waitMs >= 0 && waited >= waitMs)) {
                    errno = ETIMEDOUT;
                    return false;
                }
                slice = kSendSliceMs;
                if (waitMs >= 0)
                    slice = static_cast<int>(std::clamp<long long>(waitMs - waited, 1, kSendSliceMs));
            }
            pollfd pfd { fd, POLLOUT, 0 };
            ::poll(&pfd, 1, slice);
            continue;
        }
        return false;
    }
    return true;
}

bool SendQueue::Send(const SocketHandlePtr& Handle, const void* Data, size_t Len, bool mainMayHold)
{
    std::unique_lock wire(wire_);
    if (!held_.empty() && heldFor_ != Handle) {
        // Bytes of a connection since replaced: they belong on its own socket.
        wire.unlock();
        Flush();
        wire.lock();
    }
    if (TSendJoin::Holding(mainMayHold)) {
        // What would be written at once anyway goes from where it lies when nothing is held
        // before it: a window of blocks is not copied into the queue first.
        if (held_.empty() && Len >= TSendJoin::kWriteHeldAt)
            return SendAll(Handle->fd(), Data, Len, stallMs_);
        const auto* p = static_cast<const uint8_t*>(Data);
        held_.insert(held_.end(), p, p + Len);
        heldFor_ = Handle;
        if (!asked_) {
            asked_ = true;
            AskFlushAtJoinEnd(shared_from_this());
        }
        if (held_.size() < TSendJoin::kWriteHeldAt)
            return true;
        const bool ok = SendAll(Handle->fd(), held_.data(), held_.size(), stallMs_);
        held_.clear();
        return ok;
    }
    if (held_.empty())
        return SendAll(Handle->fd(), Data, Len, stallMs_);
    held_.insert(held_.end(), static_cast<const uint8_t*>(Data), static_cast<const uint8_t*>(Data) + Len);
    const bool ok = SendAll(Handle->fd(), held_.data(), held_.size(), stallMs_);
    held_.clear();
    heldFor_.reset();
    return ok;
}

bool SendQueue::Flush()
{
    SocketHandlePtr handle;
    bool ok = true;
    {
        std::lock_guard wire(wire_);
        asked_ = false;
        if (held_.empty())
            return true;
        handle = std::move(heldFor_);
        ok = SendAll(handle->fd(), held_.data(), held_.size(), stallMs_);
        held_.clear();
    }
    if (!ok)
        handle->Shutdown();
    return ok;
}

bool IsClosingError(int err)
{
    switch (err) {
    case EINTR:
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case ENOMEM:
    case ENOBUFS:
        return false;
    default:
        return true;
    }
}

int CreateTcpSocket()
{
    return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
}

int ConnectTo(int fd, const std::string& address, int port)
{
    sockaddr_in sin {};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, address.c_str(), &sin.sin_addr) != 1) {
        std::string resolved;
        if (!ResolveHostAddress(address, resolved) || inet_pton(AF_INET, resolved.c_str(), &sin.sin_addr) != 1)
            return EHOSTUNREACH;
    }
    if (const TConnectCanceller* cancel = t_canceller) {
        if (cancel->Cancelled())
            return ECANCELED;
        // Non-blocking, so the wait can watch the canceller too.
        const int flags = ::fcntl(fd, F_GETFL);
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
        int err = 0;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0) {
            err = errno;
            if (err == EINPROGRESS || err == EINTR) {
                pollfd pfd[2] = { { fd, POLLOUT, 0 }, { cancel->WakeFd(), POLLIN, 0 } };
                for (;;) {
                    const int n = ::poll(pfd, cancel->WakeFd() >= 0 ? 2 : 1, cancel->WakeFd() >= 0 ? -1 : 100);
                    if (n < 0 && errno == EINTR)
                        continue;
                    if (cancel->Cancelled()) {
                        err = ECANCELED;
                        break;
                    }
                    if (n > 0 && (pfd[0].revents & (POLLOUT | POLLERR | POLLHUP))) {
                        socklen_t len = sizeof err;
                        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
                        break;
                    }
                }
            }
        }
        ::fcntl(fd, F_SETFL, flags);
        return err;
    }
    for (;;) {
        if (::connect(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin) == 0)
            return 0;
        if (errno == EINTR) {
            // The connection goes on in the background; wait for its outcome.
            pollfd pfd { fd, POLLOUT, 0 };
            while (::poll(&pfd, 1, -1) < 0 && errno == EINTR) { }
            int err = 0;
            socklen_t len = sizeof err;
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
            return err;
        }
        return errno;
    }
}

std::string DottedAddress(uint32_t networkOrder)
{
    const auto* b = reinterpret_cast<const uint8_t*>(&networkOrder);
    return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." + std::to_string(b[3]);
}

void OwnerLink::Enter() { busy.push_back(std::this_thread::get_id()); }

void OwnerLink::Leave()
{
    auto it = std::find(busy.begin(), busy.end(), std::this_thread::get_id());
    if (it != busy.end())
        busy.erase(it);
    changed.notify_all();
}

void OwnerLink::WaitIdle(std::unique_lock<std::mutex>& lock)
{
    const auto self = std::this_thread::get_id();
    auto others = [&] {
        return std::any_of(busy.begin(), busy.end(), [&](std::thread::id id) { return id != self; });
    };
    // The threads that run events are stopped first (their waits on the main thread answered),
    // so what is left ends by itself; nothing runs here meanwhile.
    if (changed.wait_for(lock, std::chrono::seconds(2), [&] { return !others(); }))
        return;
    platform::Log(platform::LogLevel::Warning, "socket", "an event of a closed socket still runs after 2 s; still waiting");
    changed.wait(lock, [&] { return !others(); });
}

} // namespace detail
} // namespace talvane
