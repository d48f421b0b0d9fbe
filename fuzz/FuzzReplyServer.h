// A loopback server that answers every connection with the bytes of the current input and
// then closes its side: the replies of an HTTP or POP3 server as the client's own libcurl
// transfer reads them. One thread for the life of the process (no thread per input).
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace fuzzsession {

class TReplyServer {
public:
    TReplyServer()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0) std::abort();
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        std::thread([this] { Run(); }).detach();
    }
    uint16_t Port() const { return port_; }
    void SetReply(std::string reply)
    {
        std::lock_guard lock(mutex_);
        reply_ = std::move(reply);
    }
    // Connections answered so far. Any thread.
    uint64_t Served() const { return served_.load(); }

private:
    void Run()
    {
        for (;;) {
            const int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (conn < 0) continue;
            std::string reply;
            {
                std::lock_guard lock(mutex_);
                reply = reply_;
            }
            // The client may talk first (an HTTP request) or wait for us (a POP3 greeting):
            // the reply goes at once either way, and the client reads it as it comes.
            size_t sent = 0;
            while (sent < reply.size()) {
                const ssize_t n = ::send(conn, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                sent += static_cast<size_t>(n);
            }
            ::shutdown(conn, SHUT_WR);
            // What the client sends is read until it closes (bounded: a client that waits for
            // more is let go after a second).
            char sink[4096];
            pollfd p { conn, POLLIN, 0 };
            for (;;) {
                const int ready = ::poll(&p, 1, 1000);
                if (ready < 0 && errno == EINTR) continue;
                if (ready <= 0) break;
                const ssize_t n = ::recv(conn, sink, sizeof sink, 0);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
            }
            ::close(conn);
            ++served_;
        }
    }

    int fd_ = -1;
    uint16_t port_ = 0;
    std::mutex mutex_;
    std::string reply_;
    std::atomic<uint64_t> served_ { 0 };
};

} // namespace fuzzsession
