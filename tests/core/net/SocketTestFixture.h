// What the socket tests share: frame helpers, the fixture that checks every socket thread ended,
// and a client with counters on its events.
#pragma once
#include "core/net/BlockingTCPClient.h"
#include "core/net/BlockingTCPClientForTests.h"
#include "core/net/BlockingTCPServer.h"
#include "core/net/ServerDispatcher.h"
#include "platform/MainThread.h"
#include "tests/support/SocketTestSupport.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <any>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

using namespace talvane;
using namespace sockettest;

namespace {

// The length field counts the 3-byte header too and goes out low byte first: type 0x3A with body
// "AB" becomes 3A 05 00 41 42. It is 16 bits wide, so a body has to stay under 65,533 bytes.
inline std::string Frame(uint8_t type, const std::string& body)
{
    const uint16_t len = uint16_t(body.size() + 3);
    std::string f;
    f += char(type);
    f += char(len & 0xFF);
    f += char(len >> 8);
    return f + body;
}

// Both ends of a link under one session key.
inline TBotEncrypty LinkCipher()
{
    static const uint8_t key[8] = { 3, 1, 4, 1, 5, 9, 2, 6 };
    TBotEncrypty cipher;
    cipher.SetSessionKey(key);
    return cipher;
}

// A frame whose body leaves enciphered with out, as the server's frames do.
inline std::string EncipheredFrame(TBotEncrypty& out, uint8_t type, const std::string& body)
{
    std::string f = Frame(type, body);
    // Starting at offset 3 keeps the header plain, so the far end can read the length before it
    // deciphers. Each call moves the send key of out, so frames must be built in the order they
    // are sent.
    out.Encrypt(reinterpret_cast<uint8_t*>(f.data()), 3, int(body.size()));
    return f;
}

// The consumer rule: take every complete frame, leave an incomplete tail.
inline std::vector<std::string> TakeFrames(TSocketReceiveBuffer& buffer)
{
    std::vector<std::string> frames;
    while (buffer.DataLength() >= 3) {
        uint8_t header[3];
        // The header is only peeked at, so a frame whose body has not fully arrived stays whole
        // for the next call. The lengths are expected to be 3 or more.
        buffer.PeekData(header, 0, 3);
        const int len = header[1] | header[2] << 8;
        if (len > buffer.DataLength())
            break;
        std::string body(size_t(len - 3), '\0');
        buffer.ReadData(body.data(), 3, len - 3);
        // An entry is the type byte followed by the body, with the length left out.
        frames.push_back(std::string(1, char(header[0])) + body);
    }
    return frames;
}

// A bare loopback socket for tests that play one end by hand. The caller owns the descriptor and
// closes it; -1 means the connect failed.
inline int RawConnect(int port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sin {};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(uint16_t(port));
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Blocks until at least n bytes came, and may return more, since one recv takes whatever is there.
// A closed or failed link gives a shorter string.
inline std::string RawReadAll(int fd, size_t n)
{
    std::string out;
    char buf[8192];
    while (out.size() < n) {
        ssize_t r = ::recv(fd, buf, sizeof buf, 0);
        if (r <= 0)
            break;
        out.append(buf, size_t(r));
    }
    return out;
}

} // namespace

// The test's thread is declared the main one before each test, which is what the IsMainThread
// checks compare with.
class SocketTest : public ::testing::Test {
protected:
    void SetUp() override { platform::SetMainThread(); }
    void TearDown() override { EXPECT_TRUE(WaitSocketThreadsEnded()) << platform::ThreadsAwaitingJoin() << " threads left to join"; }
};

namespace {

// A client with counters on every event; reads are collected with the frame rule.
struct WatchedClient {
    TBlockingTCPClient client;
    int connected = 0;
    int disconnected = 0;
    // Both flags start true and stay false after one event off the main thread. They are also true
    // when no event came, so check the counters as well.
    bool disconnectOnMain = true;
    bool readOnMain = true;
    std::vector<std::string> frames;
    std::string raw;
    bool takeFrames = true;
    bool takeNothing = false;

    WatchedClient()
    {
        client.OnConnected = [this](TBlockingTCPClient*) { ++connected; };
        client.OnDisconnected = [this](TBlockingTCPClient*) {
            ++disconnected;
            disconnectOnMain = disconnectOnMain && platform::IsMainThread();
        };
        client.OnRead = [this](TBlockingTCPClient*, TBlockingTCPClientRecvThread* t, int) {
            readOnMain = readOnMain && platform::IsMainThread();
            // Leaves the data in the receive buffer, whatever takeFrames says.
            if (takeNothing)
                return;
            if (takeFrames) {
                for (auto& f : TakeFrames(*t))
                    frames.push_back(f);
            } else {
                std::string chunk(size_t(t->DataLength()), '\0');
                t->ReadData(chunk.data(), 0, t->DataLength());
                raw += chunk;
            }
        };
    }
    void ConnectTo(int port, bool receive = true)
    {
        client.SetServerAddress("127.0.0.1");
        client.SetServerPort(port);
        client.Connect(receive);
    }
};

} // namespace
