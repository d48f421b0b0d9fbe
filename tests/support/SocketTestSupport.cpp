/*
 * Building blocks for socket tests: loopback listeners, scripted connections, an echo server,
 * temporary folders and child processes. ScriptedServer accepts on its own thread and gives each
 * connection a worker thread running the handler; the destructor wakes and joins them all.
 * ScriptedConnection keeps bytes read too far in pending_, which its later reads and RelayTo use
 * up first. Waits that depend on the main thread pump its messages instead of sleeping.
 */
#include "tests/support/SocketTestSupport.h"

#include "platform/MainThread.h"
#include "core/net/TalvaneSocket.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace sockettest {

// Only the exact value "true" counts; an unset variable or "1" gives false.
bool EverythingMustRun()
{
    const char* ci = std::getenv("CI");
    return ci && std::string(ci) == "true";
}


namespace {

sockaddr_in Loopback(int port)
{
    sockaddr_in sin {};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(static_cast<uint16_t>(port));
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return sin;
}

} // namespace

// port goes in and out: 0 lets the kernel choose and the chosen number is written back, while a
// nonzero value asks for that port. The caller owns the returned descriptor; on failure it is
// closed before the throw, and who names the caller in the message.
int ListenOnLoopback(int backlog, uint16_t& port, const char* who)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error(std::string(who) + ": socket failed");
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = Loopback(port);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, backlog) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ::close(fd);
        throw std::runtime_error(std::string(who) + ": cannot listen on 127.0.0.1");
    }
    port = ntohs(a.sin_port);
    return fd;
}

namespace {

int ConnectLoopback(int port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sin = Loopback(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

// Binds to port 0 to have the kernel pick a number, then releases it. Nothing reserves the port
// after the return, so it should be put to use soon.
int FreeTcpPort()
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sin = Loopback(0);
    ::bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin);
    socklen_t len = sizeof sin;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &len);
    ::close(fd);
    return ntohs(sin.sin_port);
}

// Probes with real connections about every 20 ms, so the server under test sees one extra
// connection that closes at once.
bool WaitForTcpListen(int port, int ms)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
        int fd = ConnectLoopback(port);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

bool PumpUntil(const std::function<bool()>& pred, int ms)
{
    return platform::ProcessMessagesFor(static_cast<uint32_t>(ms), pred);
}

bool WaitSocketThreadsEnded(int ms)
{
    return PumpUntil([] { return platform::ThreadsAwaitingJoin() == 0; }, ms);
}

// Counts the kernel's task entries for this process, the calling thread included.
int LiveThreads()
{
    int n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        ++n;
    return n;
}

// ---- ScriptedConnection --------------------------------------------------------------

ScriptedConnection::~ScriptedConnection() { Close(); }

void ScriptedConnection::Close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

void ScriptedConnection::Reset()
{
    if (fd_ < 0)
        return;
    // Linger on with a zero timeout makes close drop unsent data and send a reset instead of an
    // orderly end.
    linger lg { 1, 0 };
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    Close();
}

// Bytes beyond n stay in pending_ for the next read: with 10 pending and n = 4, 6 remain. If the
// peer ends first, out is untouched and what arrived stays pending.
bool ScriptedConnection::ReadExact(size_t n, std::string& out)
{
    while (pending_.size() < n) {
        char buf[4096];
        ssize_t r = ::recv(fd_, buf, sizeof buf, 0);
        if (r <= 0)
            return false;
        pending_.append(buf, static_cast<size_t>(r));
    }
    out = pending_.substr(0, n);
    pending_.erase(0, n);
    return true;
}

// The result includes the delimiter, and bytes behind it stay pending. The search restarts over
// all of pending_, so a delimiter split between two receives is found.
bool ScriptedConnection::ReadUntil(const std::string& delim, std::string& out, size_t max)
{
    for (;;) {
        const size_t at = pending_.find(delim);
        if (at != std::string::npos) {
            out = pending_.substr(0, at + delim.size());
            pending_.erase(0, at + delim.size());
            return true;
        }
        // Checked after the search, so a delimiter already received wins even when pending_ is
        // longer than max.
        if (pending_.size() > max)
            return false;
        char buf[4096];
        ssize_t r = ::recv(fd_, buf, sizeof buf, 0);
        if (r <= 0)
            return false;
        pending_.append(buf, static_cast<size_t>(r));
    }
}

// max stops further reading but does not trim: the last receive may carry the result up to 4095
// bytes past it.
std::string ScriptedConnection::ReadToEnd(size_t max)
{
    std::string out = std::move(pending_);
    pending_.clear();
    while (out.size() < max) {
        char buf[4096];
        ssize_t r = ::recv(fd_, buf, sizeof buf, 0);
        if (r <= 0)
            break;
        out.append(buf, static_cast<size_t>(r));
    }
    return out;
}

bool ScriptedConnection::Write(const std::string& bytes)
{
    return talvane::detail::SendAll(fd_, bytes.data(), bytes.size());
}

// Without TCP_NODELAY the kernel could merge small writes; the pause also helps the peer see
// separate pieces. Ten bytes with piece = 4 go out as 4, 4 and 2. piece must be above 0, or the
// loop would not advance.
bool ScriptedConnection::WriteInPieces(const std::string& bytes, size_t piece)
{
    int on = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    for (size_t i = 0; i < bytes.size(); i += piece) {
        if (!Write(bytes.substr(i, piece)))
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

void ScriptedConnection::RelayTo(int port)
{
    int up = ConnectLoopback(port);
    if (up < 0)
        return;
    // The client may have sent tunnel data right behind its request; those bytes were already read
    // and must reach the target first.
    if (!pending_.empty()) {
        talvane::detail::SendAll(up, pending_.data(), pending_.size());
        pending_.clear();
    }
    pollfd fds[2] = { { fd_, POLLIN, 0 }, { up, POLLIN, 0 } };
    char buf[16384];
    for (;;) {
        // Ten seconds without traffic in either direction end the relay.
        if (::poll(fds, 2, 10000) <= 0)
            break;
        bool done = false;
        for (int i = 0; i < 2; ++i) {
            // Hang-ups and errors go through recv as well, whose result of 0 or less ends the
            // relay. Either side ending stops both directions; only the upstream socket is closed
            // here, fd_ stays with the connection.
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            ssize_t r = ::recv(fds[i].fd, buf, sizeof buf, 0);
            if (r <= 0 || !talvane::detail::SendAll(fds[1 - i].fd, buf, static_cast<size_t>(r))) {
                done = true;
                break;
            }
        }
        if (done)
            break;
    }
    ::close(up);
}

// ---- ScriptedServer ------------------------------------------------------------------

ScriptedServer::ScriptedServer(Handler handler)
    : handler_(std::move(handler))
{
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sin = Loopback(0);
    ::bind(listenFd_, reinterpret_cast<sockaddr*>(&sin), sizeof sin);
    ::listen(listenFd_, 16);
    socklen_t len = sizeof sin;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&sin), &len);
    port_ = ntohs(sin.sin_port);
    // Started last, since the loop needs the listening descriptor.
    acceptThread_ = std::thread([this] { AcceptLoop(); });
}

// The order matters. stop_ is set before the shutdown wakes accept, so the loop exits instead of
// retrying. Once it is joined no new workers can appear, and shutting down the live sockets wakes
// handlers blocked in recv. The workers are joined outside the lock because each takes mutex_ as
// it finishes.
ScriptedServer::~ScriptedServer()
{
    stop_ = true;
    ::shutdown(listenFd_, SHUT_RDWR);
    acceptThread_.join();
    ::close(listenFd_);
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(mutex_);
        for (int fd : liveFds_)
            ::shutdown(fd, SHUT_RDWR);
        workers.swap(workers_);
    }
    for (auto& t : workers)
        t.join();
}

void ScriptedServer::AcceptLoop()
{
    while (!stop_) {
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (stop_)
                break;
            // Keeps a repeating accept failure from spinning the processor.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        accepted_.fetch_add(1);
        std::lock_guard lock(mutex_);
        liveFds_.push_back(fd);
        workers_.emplace_back([this, fd] {
            ScriptedConnection connection(fd);
            try {
                handler_(connection);
            } catch (...) {
            }
            // Declared after connection, so the lock is released first and the socket closed after
            // it. A descriptor the handler left open is therefore off liveFds_ before its number
            // can be reused.
            std::lock_guard lock(mutex_);
            liveFds_.erase(std::remove(liveFds_.begin(), liveFds_.end(), fd), liveFds_.end());
        });
    }
}

// ---- EchoServer ----------------------------------------------------------------------

EchoServer::EchoServer(std::string greeting)
    : greeting_(std::move(greeting))
    , server_([this](ScriptedConnection& c) {
        if (!greeting_.empty() && !c.Write(greeting_))
            return;
        char buf[16384];
        for (;;) {
            ssize_t r = ::recv(c.fd(), buf, sizeof buf, 0);
            if (r <= 0 || !talvane::detail::SendAll(c.fd(), buf, static_cast<size_t>(r)))
                return;
        }
    })
{
}

// ---- TempDir, ChildProcess -----------------------------------------------------------

TempDir::TempDir()
{
    char tmpl[] = "/tmp/ostrelo-test-XXXXXX";
    const char* made = ::mkdtemp(tmpl);
    path_ = made ? made : "/tmp";
}

TempDir::~TempDir()
{
    std::error_code ec;
    // The constructor falls back to the shared /tmp when no folder could be made, and that must
    // not be deleted.
    if (path_ != "/tmp")
        std::filesystem::remove_all(path_, ec);
}

void TempDir::Write(const std::string& name, const std::string& text) const
{
    std::ofstream out(File(name), std::ios::binary);
    out << text;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& logFile)
{
    pid_ = ::fork();
    if (pid_ == 0) {
        // Its own process group, so stopping it also stops the helpers it forks.
        ::setpgid(0, 0);
        int log = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (log >= 0) {
            ::dup2(log, 1);
            ::dup2(log, 2);
        }
        // The pointers refer to strings in argv, which stay valid until exec replaces the process
        // image. If exec fails, the child leaves with 127 through _exit, skipping the exit
        // handlers inherited from the parent.
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    if (pid_ > 0)
        ::setpgid(pid_, pid_); // either side may get there first
}

ChildProcess::~ChildProcess() { Stop(); }

// Also reaps a child that has ended. Clearing pid_ then keeps a later Stop from signalling a
// number the system may have given to another process.
bool ChildProcess::Running()
{
    if (pid_ <= 0)
        return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
    }
    return true;
}

void ChildProcess::Stop()
{
    if (pid_ <= 0)
        return;
    // A negative pid addresses the whole process group; if that fails, the child alone is
    // signalled.
    if (::kill(-pid_, SIGTERM) != 0)
        ::kill(pid_, SIGTERM);
    // Allows about two seconds (200 tries of 10 ms) for an orderly exit before SIGKILL.
    for (int i = 0; i < 200; ++i) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (::kill(-pid_, SIGKILL) != 0)
        ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string ReadTextFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

} // namespace sockettest
