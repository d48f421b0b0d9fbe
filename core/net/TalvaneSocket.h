// Shared pieces of the socket and proxy layer: the exception class, start-up and clean-up,
// name resolution, the local address list, and the socket handle that connections and their
// threads share.
#pragma once
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace talvane {

// Every failure of the socket and proxy layer. Callers catch exceptions in general.
class TSocketException : public std::runtime_error {
public:
    explicit TSocketException(const std::string& message)
        : std::runtime_error(message)
    {
    }
};

// Any thread. Nothing has to be started on Linux (sends use MSG_NOSIGNAL, so a closed peer
// never raises SIGPIPE); kept so start-up and shut-down read the same on every platform.
void InitWinSock();
void CleanupWinSock();

// Any thread. Resolves Name to its first IPv4 address, written dotted. False when the name
// has no IPv4 address.
bool ResolveHostAddress(const std::string& Name, std::string& Address);

// Any thread. The IPv4 addresses of the interfaces that are up, dotted and joined with ",",
// loopback left out; "127.0.0.1" when the machine has no other interface.
std::string GetLocalIPAddresses();

// Any thread. Sends that the kernel took in more than one piece (each was completed).
long long PartialSendCount();
// Any thread. Times a send on a link with a stall limit found no room and had to wait.
long long SendRoomWaitCount();

// Ends blocking connects from another thread: once Cancel has been called, every connect made
// under it (a direct one, or the one to a proxy) fails at once with "operation canceled",
// also those begun later. A peer that never answers then keeps no thread for minutes.
// Any thread.
class TConnectCanceller {
public:
    TConnectCanceller();
    ~TConnectCanceller();
    TConnectCanceller(const TConnectCanceller&) = delete;
    TConnectCanceller& operator=(const TConnectCanceller&) = delete;
    void Cancel();
    bool Cancelled() const { return cancelled_.load(); }
    int WakeFd() const { return fd_; }

private:
    std::atomic<bool> cancelled_ { false };
    int fd_ = -1;
};
using TConnectCancellerPtr = std::shared_ptr<TConnectCanceller>;

// Makes every connect on the calling thread watch canceller while the scope lives.
class TConnectCancelScope {
public:
    explicit TConnectCancelScope(const TConnectCanceller* canceller);
    ~TConnectCancelScope();
    TConnectCancelScope(const TConnectCancelScope&) = delete;
    TConnectCancelScope& operator=(const TConnectCancelScope&) = delete;

private:
    const TConnectCanceller* previous_;
};

// Sends that a worker thread makes while a join is open on it wait in their connection's
// queue and leave together, one write per connection, when the outermost join ends, or
// earlier when the thread is about to wait for another one (Flush): the frames one read calls
// for (acknowledgements, the blocks they free, answers) go in one write, not one each. On the
// main thread a join sends at once, unless it is opened kOnMainToo (the turn that runs a
// link's queued frames, whose handlers never wait for an answer): then what the turn sends to
// links that have a receive thread leaves at its end. A join holds at most about
// kWriteHeldAt bytes for a connection: past that they are written at once and it goes on
// holding, so the peer starts on a long burst (a turn's hundreds of acknowledgements or
// messages) while the rest is still being made. Threads: a join belongs to the thread that
// opens it.
class TSendJoin {
public:
    enum TOnMainToo { kOnMainToo };
    static constexpr size_t kWriteHeldAt = 4096;
    TSendJoin();
    explicit TSendJoin(TOnMainToo);
    // The outermost join sends what its thread's connections hold.
    ~TSendJoin();
    TSendJoin(const TSendJoin&) = delete;
    TSendJoin& operator=(const TSendJoin&) = delete;
    // A join is open on the calling thread and holds its sends. mainMayHold false: a main
    // thread's kOnMainToo join does not hold these (nobody would report a write that failed
    // in the flush).
    static bool Holding(bool mainMayHold = true);
    // Sends what the calling thread's connections hold now; the joins stay open.
    static void Flush();
    // On the main thread, inside a queued call or a timer of its loop: the sends that follow
    // in this call, on links that have a receive thread, leave together when it returns (a
    // burst of messages sent from one call goes in one write, the first having gone at once).
    // Does nothing elsewhere.
    static void JoinRestOfTurn();

private:
    bool onMain_;
};

// Bounds the calling thread's sends on links that have a stall limit (SendQueue::SetStallLimit)
// while the scope lives: each send waits for room at most WaitMs of real time (-1: the link's
// limit alone), and gives up at its next wait once *Abandon turns true (another thread needs
// what the sender holds). A send given up fails as if the link had broken. Threads: a scope
// belongs to the thread that opens it.
class TSendBoundScope {
public:
    TSendBoundScope(int WaitMs, const std::atomic<bool>* Abandon);
    ~TSendBoundScope();
    TSendBoundScope(const TSendBoundScope&) = delete;
    TSendBoundScope& operator=(const TSendBoundScope&) = delete;

private:
    int previousWait_;
    const std::atomic<bool>* previousAbandon_;
};

namespace detail {

class SocketHandle;
using SocketHandlePtr = std::shared_ptr<SocketHandle>;

// What one connection holds back for the joins of the threads sending on it, and the lock that
// keeps those bytes in order with its other sends. Threads: any thread.
class SendQueue : public std::enable_shared_from_this<SendQueue> {
public:
    // Call with the owner's send lock held, so bytes queue in the order they were enciphered.
    // Holds Data until the calling thread's join ends when one holds sends; otherwise puts
    // what is held and Data on the wire in one write. False when the socket failed.
    // mainMayHold: see TSendJoin::Holding.
    bool Send(const SocketHandlePtr& Handle, const void* Data, size_t Len, bool mainMayHold = true);
    // Puts what is held on the wire now. A failed write shuts the socket down (its receive
    // thread reports the disconnect). False when it failed.
    bool Flush();
    // A send that the socket takes no byte of for Ms on the program's clock fails (-1, the
    // default: it waits as long as the peer does). Any thread.
    void SetStallLimit(int Ms) { stallMs_ = Ms; }

private:
    std::atomic<int> stallMs_ { -1 };
    std::mutex wire_;
    std::vector<uint8_t> held_;
    SocketHandlePtr heldFor_;
    bool asked_ = false;   // a join of some thread will flush this queue
};
using SendQueuePtr = std::shared_ptr<SendQueue>;

// A socket descriptor shared by a connection and its receive (or accept) thread. Shutdown
// wakes a thread blocked on it; the descriptor is closed only when the last holder lets go,
// so its number can never be handed to a later socket while a thread may still use it.
class SocketHandle {
public:
    explicit SocketHandle(int fd) : fd_(fd) { }
    ~SocketHandle();
    SocketHandle(const SocketHandle&) = delete;
    SocketHandle& operator=(const SocketHandle&) = delete;
    int fd() const { return fd_; }
    // Shuts both directions down (once).
    void Shutdown();

private:
    int fd_;
    std::atomic<bool> shut_ { false };
};
using SocketHandlePtr = std::shared_ptr<SocketHandle>;

// Writes all Len bytes, repeating short writes and interrupted calls. True when every byte
// is on the wire; false on an error or a peer that stopped taking data. With StallMs of 0 or
// more the wait for room is bounded: by StallMs without progress on the program's clock and
// by the calling thread's TSendBoundScope (errno ETIMEDOUT or ECANCELED).
bool SendAll(int fd, const void* Data, size_t Len, int StallMs = -1);

// True for receive errors that end a connection; false for passing ones worth a retry.
bool IsClosingError(int err);

// Creates a TCP socket (close-on-exec). -1 on failure, errno set.
int CreateTcpSocket();

// Connects fd to the dotted (or resolvable) address and port. 0 or an errno value
// (ECANCELED when the thread's TConnectCancelScope was cancelled).
int ConnectTo(int fd, const std::string& address, int port);

// Dotted text of an IPv4 address in network order.
std::string DottedAddress(uint32_t networkOrder);

// What a socket object shares with its threads: the lock over its connection state, and
// the threads that are running one of its events right now, so that destroying the object
// waits for them instead of pulling it from under them.
struct OwnerLink {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::thread::id> busy;
    // With mutex held: the calling thread starts or ends running one of the owner's events.
    void Enter();
    void Leave();
    // With mutex held (through lock): waits until no thread but the caller runs an event.
    // Stop the threads that run events first: an event waiting for the main thread is
    // answered only by closing its thread's hand-off channel; nothing is run here.
    void WaitIdle(std::unique_lock<std::mutex>& lock);
};

} // namespace detail
} // namespace talvane
