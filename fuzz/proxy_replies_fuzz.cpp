// What a proxy answers, through the real negotiations: the SOCKS 5 method choice, user
// check and connect reply, and the HTTP CONNECT status lines and headers (Basic, and the
// NTLM challenge round), over a loopback socket whose far end plays the proxy with the
// input's bytes. Whatever comes back, a negotiation ends in a socket or a TSocketException,
// and what it hands on as leftover is bytes that came after a complete reply.
// Input: byte 0 picks the negotiation (0 SOCKS 5 without a user, 1 with one, 2 HTTP
// without a user, 3 Basic, 4 NTLM); the rest is the proxy's answer stream (NTLM: what follows
// the first answer head comes on the fresh connection the negotiation opens).
#include "core/net/TalvaneProxy.h"
#include "core/net/TalvaneSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

using namespace talvane;

namespace {

int Listen(uint16_t& port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0)
        __builtin_trap();
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 16384)
        return 0;
    static uint16_t port = 0;
    static const int listener = Listen(port);
    const int mode = data[0] % 5;
    const std::string answer(reinterpret_cast<const char*>(data + 1), size - 1);

    // The proxy's answers, one part per connection: the NTLM negotiation opens a fresh
    // connection after the first 407, which gets the rest of the stream; the others use one.
    std::vector<std::string> parts { answer };
    if (mode == 4) {
        const size_t end = answer.find("\r\n\r\n");
        if (end != std::string::npos) parts = { answer.substr(0, end + 4), answer.substr(end + 4) };
    }
    // Each connection gets its part at once (the client reads it as its requests go out) and
    // stays open, unread, until the negotiation is over; the requests fit the socket buffer.
    std::atomic<bool> done { false };
    std::thread proxy([&] {
        std::vector<int> conns;
        while (!done) {
            pollfd p { listener, POLLIN, 0 };
            if (::poll(&p, 1, 10) <= 0)
                continue;
            const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            if (conns.size() < parts.size())
                (void)!::send(fd, parts[conns.size()].data(), parts[conns.size()].size(), MSG_NOSIGNAL);
            ::shutdown(fd, SHUT_WR);
            conns.push_back(fd);
        }
        for (int fd : conns)
            ::close(fd);
    });
    std::string leftover;
    int fd = -1;
    try {
        if (mode <= 1) {
            sockaddr_in bound {};
            fd = Socks5Connect("target.example", 4430, "127.0.0.1", port, mode ? "user" : "", mode ? "secret" : "", bound,
                &leftover);
        } else {
            fd = HttpProxyConnect("target.example", 4430, "127.0.0.1", port, mode >= 3 ? "user" : "",
                mode >= 3 ? "secret" : "", mode == 4 ? "DOMAIN" : "", &leftover);
        }
    } catch (const TSocketException&) {
    }
    if (fd >= 0) {
        if (leftover.size() >= answer.size())
            __builtin_trap(); // a reply came before any leftover
        ::close(fd);
    }
    done = true;
    proxy.join();
    return 0;
}
