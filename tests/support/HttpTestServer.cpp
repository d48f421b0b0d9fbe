/*
 * Answers HTTP requests on loopback from a table of scripted responses, and runs a python3 file
 * server as a child process. An accept thread hands each connection to a worker thread, which
 * reads one request head, looks up its path, sends the answer and closes. mutex_ guards the table,
 * the request log, the workers and the open descriptors; a worker copies its response out under
 * the lock, so a slow body holds up nobody else.
 */
#include "tests/support/HttpTestServer.h"
#include "tests/support/SocketTestSupport.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Loops because send may take only part of the data. MSG_NOSIGNAL turns a client that has gone
// away into a false result instead of a SIGPIPE, which would end the test process.
bool SendAll(int fd, const char* p, size_t n)
{
    while (n > 0) {
        ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w <= 0)
            return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

} // namespace

// Binding to port 0 makes the kernel pick the port, and getsockname reads it back. Returns 0 when
// either call fails.
uint16_t FreeLoopbackPort()
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

bool WaitForPort(uint16_t port, uint32_t ms)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < deadline) {
        // A new socket for every try, since the state of a socket after a failed connect is
        // unspecified.
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(fd);
        if (ok)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

HttpTestServer::HttpTestServer()
{
    listenFd_ = sockettest::ListenOnLoopback(64, port_, "HTTP test server");
    acceptThread_ = std::thread([this] { AcceptLoop(); });
}

HttpTestServer::~HttpTestServer()
{
    // The accept thread is joined first, so workers_ can no longer change and is walked without
    // the lock. The shutdowns wake workers blocked on their sockets. The lock is released before
    // the joins because Serve takes it to remove its descriptor.
    stopping_ = true;
    ::shutdown(listenFd_, SHUT_RDWR);
    acceptThread_.join();
    ::close(listenFd_);
    {
        std::lock_guard lock(mutex_);
        for (int fd : openFds_)
            ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& w : workers_)
        w.thread.join();
}

std::string HttpTestServer::Url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void HttpTestServer::Set(const std::string& path, Response response)
{
    std::lock_guard lock(mutex_);
    responses_[path] = std::move(response);
}

std::vector<std::string> HttpTestServer::Requests()
{
    std::lock_guard lock(mutex_);
    return requests_;
}

void HttpTestServer::AcceptLoop()
{
    while (!stopping_) {
        pollfd p {listenFd_, POLLIN, 0};
        // The 100 ms bound lets the loop look at stopping_ again when no connection comes.
        if (::poll(&p, 1, 100) <= 0)
            continue;
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        std::lock_guard lock(mutex_);
        openFds_.push_back(fd);
        for (auto it = workers_.begin(); it != workers_.end();) {
            // The flag is set after Serve has returned, so this join is short. Joining a worker
            // still inside Serve would deadlock, as Serve needs the mutex held here.
            if (it->done->load()) {
                it->thread.join();
                it = workers_.erase(it);
            } else {
                ++it;
            }
        }
        // Shared with the thread, so the flag outlives the erasing or moving of its Worker entry.
        auto done = std::make_shared<std::atomic<bool>>(false);
        workers_.push_back({std::thread([this, fd, done] {
            Serve(fd);
            *done = true;
        }), done});
    }
}

void HttpTestServer::Serve(int fd)
{
    std::string head;
    char buf[4096];
    // Reads up to the blank line that ends the head; a request body is not waited for. The size
    // bound is checked before each read, so the head can pass 65536 by less than one buffer.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536 && !stopping_) {
        pollfd p {fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        head.append(buf, size_t(n));
    }
    Response r;
    bool found = false;
    int answer = 0;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(head);
        // The target is the second word; through a proxy it is an absolute address.
        size_t sp1 = head.find(' '), sp2 = head.find(' ', sp1 + 1);
        // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so this takes 2 characters from 4:
        // "/a".
        std::string target = sp1 == std::string::npos ? "" : head.substr(sp1 + 1, sp2 - sp1 - 1);
        if (size_t scheme = target.find("://"); scheme != std::string::npos) {
            // The search starts behind "://", so the slashes of the scheme are not taken for the
            // start of the path.
            size_t slash = target.find('/', scheme + 3);
            target = slash == std::string::npos ? "/" : target.substr(slash);
        }
        if (auto it = responses_.find(target); it != responses_.end()) {
            r = it->second;
            found = true;
            // Holds the number of earlier answers for this path, so the first request gets 0.
            answer = answered_[target]++;
        }
    }
    if (!found) {
        r.status = 404;
        r.reason = "Not Found";
        r.body = "no such file";
    }
    const uint64_t whole = r.generatedSize ? r.generatedSize : r.body.size();
    uint64_t from = 0;
    std::vector<std::string> extra = r.headers;
    // The range asked for, when the answer honours ranges.
    long long asked = -1;
    // Only the start of the range counts, because atoll stops at the dash: "bytes=100-199" gives
    // 100 and is answered to the end of the body. "bytes=-500" gives a negative number and is
    // treated as no range.
    for (const char* name : { "\r\nRange: bytes=", "\r\nrange: bytes=" })
        if (size_t at = head.find(name); at != std::string::npos)
            asked = std::atoll(head.c_str() + at + std::strlen(name));
    if (found && asked >= 0 && r.status == 200 && r.ranges) {
        // With 1000 bytes, a start of 400 gives "bytes 400-999/1000" and a length of 600; a start
        // of 1000 is already past the last byte and gives 416.
        if (uint64_t(asked) >= whole) {
            r.status = 416;
            r.reason = "Range Not Satisfiable";
            r.body.clear();
            r.generatedSize = 0;
            extra.push_back("Content-Range: bytes */" + std::to_string(whole));
        } else {
            from = uint64_t(asked);
            r.status = 206;
            r.reason = "Partial Content";
            extra.push_back("Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(whole - 1) + "/"
                + std::to_string(whole));
        }
    } else if (found && asked >= 0 && r.status == 200 && r.wrongRange) {
        // from stays 0 here: the answer is a 206 that carries the body from its beginning,
        // whatever start was asked for.
        r.status = 206;
        r.reason = "Partial Content";
        extra.push_back("Content-Range: bytes 0-" + std::to_string(whole - 1) + "/" + std::to_string(whole));
    }
    const uint64_t total = r.status == 416 ? 0 : (r.generatedSize ? r.generatedSize : r.body.size());
    const uint64_t length = total - from;
    std::string out = "HTTP/1.1 " + std::to_string(r.status) + " " + r.reason + "\r\n";
    if (r.sendLength)
        out += "Content-Length: " + std::to_string(length) + "\r\n";
    for (const auto& h : extra)
        out += h + "\r\n";
    out += "Connection: close\r\n\r\n";
    bool ok = SendAll(fd, out.data(), out.size());
    // With cutTimes 2, answers 0 and 1 are cut and the third is whole; with 0 every answer is cut.
    const bool cut = r.cutAfter != std::string::npos && (r.cutTimes == 0 || answer < r.cutTimes);
    const uint64_t limit = cut ? std::min<uint64_t>(length, r.cutAfter) : length;
    // Generated bodies go out in 256 KiB pieces, which keeps the buffer small; a stored body
    // without a chunkSize goes in one piece.
    const uint64_t step = r.chunkSize ? r.chunkSize : (r.generatedSize ? 256 * 1024 : std::max<uint64_t>(limit, 1));
    std::string piece;
    for (uint64_t pos = 0; ok && pos < limit && !stopping_; pos += step) {
        if (pos > 0 && r.chunkDelayMs)
            std::this_thread::sleep_for(std::chrono::milliseconds(r.chunkDelayMs));
        // Called on the connection's thread without mutex_ held, with piece numbers from 0.
        if (r.beforePiece)
            r.beforePiece(size_t(pos / step));
        const uint64_t n = std::min(step, limit - pos);
        if (r.generatedSize) {
            piece.resize(size_t(n));
            // The byte depends on its offset in the whole body, so a resumed download fits the
            // part fetched before.
            for (uint64_t i = 0; i < n; ++i)
                piece[size_t(i)] = GeneratedByte(from + pos + i);
            ok = SendAll(fd, piece.data(), piece.size());
        } else {
            ok = SendAll(fd, r.body.data() + from + pos, size_t(n));
        }
    }
    ::shutdown(fd, SHUT_WR);
    // Let the client read to the end before the socket goes.
    pollfd p {fd, POLLIN, 0};
    ::poll(&p, 1, 200);
    {
        // Removed before the close: the system may reuse the number at once, and the destructor
        // would then shut down a stranger's socket.
        std::lock_guard lock(mutex_);
        std::erase(openFds_, fd);
    }
    ::close(fd);
}

PythonHttpServer::PythonHttpServer(const std::string& folder)
{
    // The server binds port 0 and prints the port it got ("Serving HTTP on 127.0.0.1 port N"):
    // no port found free beforehand that another test could take, and no polling of a start
    // that a loaded machine makes slow.
    int out[2];
    // On failure pid_ stays -1 and Running() is false. Close-on-exec keeps the pipe's own
    // descriptors out of python3; the copy made by dup2 as standard output stays open.
    if (::pipe2(out, O_CLOEXEC) != 0)
        return;
    pid_ = ::fork();
    if (pid_ == 0) {
        int devnull = ::open("/dev/null", O_WRONLY);
        ::dup2(out[1], 1);
        ::dup2(devnull, 2);
        ::execlp("python3", "python3", "-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory",
                 folder.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    std::string said;
    // Bounded only against a server that hangs before it says anything; its end is seen at once.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // The parent has closed its write end, so a child that exits early shows up as end of file
    // here.
    while (pid_ > 0 && said.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p { out[0], POLLIN, 0 };
        if (::poll(&p, 1, 1000) <= 0)
            continue;
        char buf[256];
        const ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n <= 0)
            break;
        said.append(buf, static_cast<size_t>(n));
    }
    ::close(out[0]);
    // " port " is 6 characters long, and atoi stops at the first character after the digits.
    const size_t at = said.find(" port ");
    if (pid_ > 0 && at != std::string::npos)
        port_ = static_cast<uint16_t>(std::atoi(said.c_str() + at + 6));
}

PythonHttpServer::~PythonHttpServer()
{
    // The check matters: kill with -1 would signal every process the user may signal. waitpid then
    // reaps the child, so it is gone on return.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
}

std::string PythonHttpServer::Url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}
