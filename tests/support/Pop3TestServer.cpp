/*
 * Plays one POP3 mailbox on a background thread. Loop polls a wake pipe, the listener and the
 * clients, cuts what arrives into CRLF-ended lines and hands them to Answer, which logs and
 * replies. Other threads change settings and read the log under mutex_; the client list belongs to
 * the loop alone. A byte in the pipe ends the untimed poll: "q" stops the loop, "l" makes it look
 * at closeListener_.
 */
#include "tests/support/Pop3TestServer.h"
#include "tests/support/SocketTestSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <list>

namespace {

// Loops because send may take only part of the text. MSG_NOSIGNAL turns a vanished client into an
// error return instead of a SIGPIPE that would end the test process.
void Pop3Send(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        ssize_t w = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (w <= 0)
            return;
        done += size_t(w);
    }
}

std::string Pop3Verb(const std::string& line)
{
    // Without a space find returns npos and the whole line is kept: "quit" gives "QUIT", "user
    // bob" gives "USER".
    std::string verb = line.substr(0, line.find(' '));
    std::transform(verb.begin(), verb.end(), verb.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return verb;
}

} // namespace

Pop3TestServer::Pop3TestServer(std::string user, std::string password, int messages)
    : user_(std::move(user)), password_(std::move(password)), messages_(messages)
{
    listenFd_ = sockettest::ListenOnLoopback(16, port_, "POP3 test server");
    if (::pipe2(wake_, O_CLOEXEC) != 0)
        wake_[0] = wake_[1] = -1;
    thread_ = std::thread([this] { Loop(); });
}

Pop3TestServer::~Pop3TestServer()
{
    if (wake_[1] >= 0)
        (void)!::write(wake_[1], "q", 1);
    // Joined before any descriptor is closed, as the loop polls them until it reads the "q".
    thread_.join();
    if (listenFd_ >= 0)
        ::close(listenFd_);
    ::close(wake_[0]);
    ::close(wake_[1]);
}

void Pop3TestServer::SetMessages(int messages)
{
    std::lock_guard lock(mutex_);
    messages_ = messages;
}

void Pop3TestServer::OfferRefusedStls(bool on)
{
    std::lock_guard lock(mutex_);
    stls_ = on;
}

void Pop3TestServer::SetSilent(bool on)
{
    std::lock_guard lock(mutex_);
    silent_ = on;
}

std::vector<std::string> Pop3TestServer::Commands()
{
    std::lock_guard lock(mutex_);
    return commands_;
}

int Pop3TestServer::Connections()
{
    std::lock_guard lock(mutex_);
    return connections_;
}

void Pop3TestServer::StopListening()
{
    {
        std::lock_guard lock(mutex_);
        // Set before the byte is written, so the loop finds it on waking. The loop clears it once
        // the socket is closed; the wait below gives up after 500 rounds of 2 ms.
        closeListener_ = true;
    }
    (void)!::write(wake_[1], "l", 1);
    // The listener is closed by the loop; wait until it is, so the next connect is refused.
    for (int i = 0; i < 500; ++i) {
        {
            std::lock_guard lock(mutex_);
            if (!closeListener_)
                return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void Pop3TestServer::Answer(Client& c, const std::string& line)
{
    std::string verb = Pop3Verb(line);
    // "PASS abc" has 8 characters, more than 4 + 1, so the argument starts at index 5; "PASS"
    // alone gives an empty one.
    std::string arg = line.size() > verb.size() + 1 ? line.substr(verb.size() + 1) : std::string();
    std::lock_guard lock(mutex_);
    // Logged before the reply goes out, so a test that has its answer finds the command in
    // Commands().
    commands_.push_back(line);
    std::string out;
    if (verb == "CAPA") {
        out = std::string("+OK\r\nUSER\r\nUIDL\r\n") + (stls_ ? "STLS\r\n" : "") + ".\r\n";
    } else if (verb == "STLS") {
        out = "-ERR not here\r\n";
    } else if (verb == "USER") {
        // A wrong name still gets +OK and is refused only at PASS.
        c.user = arg == user_;
        out = "+OK\r\n";
    } else if (verb == "PASS") {
        c.loggedIn = c.user && arg == password_;
        out = c.loggedIn ? "+OK mailbox ready\r\n" : "-ERR [AUTH] invalid login\r\n";
    } else if (verb == "QUIT") {
        // Only shut down here: the loop then reads the end of the stream, closes the socket and
        // drops the client.
        Pop3Send(c.fd, "+OK bye\r\n");
        ::shutdown(c.fd, SHUT_RDWR);
        return;
    } else if (!c.loggedIn) {
        out = "-ERR log in first\r\n";
    } else if (verb == "STAT") {
        // Each message counts as 120 bytes: 3 messages give "+OK 3 360".
        out = "+OK " + std::to_string(messages_) + " " + std::to_string(messages_ * 120) + "\r\n";
    } else if (verb == "UIDL") {
        out = "+OK\r\n";
        for (int i = 1; i <= messages_; ++i)
            out += std::to_string(i) + " m" + std::to_string(i) + "\r\n";
        out += ".\r\n";
    } else if (verb == "NOOP") {
        out = "+OK\r\n";
    } else {
        out = "-ERR unknown\r\n";
    }
    Pop3Send(c.fd, out);
}

void Pop3TestServer::Loop()
{
    std::list<Client> clients;
    for (;;) {
        std::vector<pollfd> fds;
        fds.push_back({ wake_[0], POLLIN, 0 });
        // After StopListening this is -1, an entry poll ignores.
        fds.push_back({ listenFd_, short(listenFd_ >= 0 ? POLLIN : 0), 0 });
        for (Client& c : clients)
            fds.push_back({ c.fd, POLLIN, 0 });
        if (::poll(fds.data(), fds.size(), -1) < 0)
            continue;
        if (fds[0].revents) {
            char b[16];
            ssize_t n = ::read(wake_[0], b, sizeof b);
            bool quit = n > 0 && std::find(b, b + n, 'q') != b + n;
            std::lock_guard lock(mutex_);
            if (closeListener_ && listenFd_ >= 0) {
                ::close(listenFd_);
                listenFd_ = -1;
            }
            closeListener_ = false;
            if (quit)
                break;
            // Client events of this round are not lost: poll reports unread data again.
            continue;
        }
        // Clients start at entry 2. The index advances even when a client is erased, since fds
        // still holds its entry.
        size_t i = 2;
        for (auto it = clients.begin(); it != clients.end(); ++i) {
            if (!fds[i].revents) {
                ++it;
                continue;
            }
            char buf[1024];
            ssize_t n = ::recv(it->fd, buf, sizeof buf, 0);
            if (n <= 0) {
                ::close(it->fd);
                it = clients.erase(it);
                continue;
            }
            it->in.append(buf, size_t(n));
            size_t eol;
            // One recv may bring several lines or part of one: "STAT\r\nUI" answers STAT and keeps
            // "UI" for the next read.
            while (!it->silent && (eol = it->in.find("\r\n")) != std::string::npos) {
                std::string line = it->in.substr(0, eol);
                it->in.erase(0, eol + 2);
                Answer(*it, line);
            }
            if (it->silent) {
                std::lock_guard lock(mutex_);
                // Logged as received, one entry per recv, not split into lines.
                commands_.push_back(it->in);
                it->in.clear();
            }
            ++it;
        }
        // New connections join after the ones polled above, so the poll entries stay in step.
        if (fds[1].revents & POLLIN) {
            int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                Client c;
                c.fd = fd;
                {
                    std::lock_guard lock(mutex_);
                    ++connections_;
                    // Copied at accept, so a later SetSilent leaves open connections as they are.
                    c.silent = silent_;
                }
                if (!c.silent)
                    Pop3Send(fd, "+OK test mailbox\r\n");
                clients.push_back(c);
            }
        }
    }
    for (Client& c : clients)
        ::close(c.fd);
}
