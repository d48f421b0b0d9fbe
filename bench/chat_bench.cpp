// Chat message round trip, from SendMessage to the acknowledgement that empties its
// pending entry, between two clients logged in to the loopback server on 127.0.0.1 (the
// server relays the message and the acknowledgement, checking the sender of each), with
// 1,000 messages in flight (--small: 100): median and 99th percentile. Baseline from the
// same run: the same number of frames of the same size written at once to a raw loopback
// TCP echo, each timed until its copy is back.
// Usage: chat_bench [--small]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "LoopbackLogin.h"
#include "LoopbackPresence.h"
#include "LoopbackRelay.h"
#include "LoopbackServer.h"
#include "MainThread.h"
#include "TalvaneChat.h"
#include "TalvaneClient.h"

using namespace talvane;
using Clock = std::chrono::steady_clock;

namespace {

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    size_t i = static_cast<size_t>(p * (v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}


// count frames of frameSize bytes written at once to an echo on loopback TCP; each timed
// from the start until its copy is read back.
std::vector<double> RawEcho(int count, size_t frameSize)
{
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener, 1);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    std::thread echo([listener] {
        int fd = ::accept(listener, nullptr, nullptr);
        char buf[65536];
        for (;;) {
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            for (ssize_t off = 0; off < n;) {
                ssize_t w = ::send(fd, buf + off, static_cast<size_t>(n - off), 0);
                if (w <= 0) break;
                off += w;
            }
        }
        ::close(fd);
    });
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    std::vector<char> frame(frameSize, 'x');
    std::vector<double> times;
    auto t0 = Clock::now();
    std::thread writer([&] {
        for (int i = 0; i < count; ++i)
            for (size_t off = 0; off < frame.size();) {
                ssize_t w = ::send(fd, frame.data() + off, frame.size() - off, 0);
                if (w <= 0) return;
                off += static_cast<size_t>(w);
            }
    });
    size_t got = 0;
    char buf[65536];
    while (times.size() < static_cast<size_t>(count)) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
        while (times.size() < got / frameSize) times.push_back(Ms(Clock::now() - t0));
    }
    writer.join();
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
    echo.join();
    ::close(listener);
    return times;
}

std::unique_ptr<TTalvaneClient> LoggedIn(uint16_t port, const std::string& login)
{
    TTalvaneClientOptions o;
    o.DetectDevicesOnCreate = false;
    auto c = std::make_unique<TTalvaneClient>(o);
    c->SetLoginServerAddress("127.0.0.1");
    c->SetLoginServerPort(port);
    c->SetMainListenPort(benchsupport::FreePort());
    c->InternalVersion = kProgramInternalVersion;
    // Everything through the server: no direct links.
    c->BoxHost.ListenPorts = [] { return std::vector<uint16_t> {}; };
    c->BoxHost.LocalAddresses = [] { return std::string("127.0.0.1"); };
    c->Login(login, "123456", stOnline, "", false);
    platform::ProcessMessagesFor(10000, [&] { return c->Logined.load() && !c->ConnectThread; });
    return c;
}

} // namespace

int main(int argc, char** argv)
{
    const bool small = argc > 1 && std::string(argv[1]) == "--small";
    const int count = small ? 100 : 1000;
    const int rounds = small ? 2 : 5;
    platform::SetMainThread();
    benchsupport::TProgramFolder folder("chat-bench");
    if (!folder.Ok()) return 1;

    const std::string text = "benchmark message 你好, about as long as a chat line";
    std::vector<double> times;
    size_t frameSize = BuildMessageFrame("10002", "10001", 1, 45000, "", text).size();
    {
        loopback::TLoopbackOptions options;
        options.MaxFramesKept = 16;
        loopback::TLoopbackServer server(options);
        loopback::TLoopbackLogin login(server);
        loopback::TLoopbackRelay relay(server, loopback::TRelayOptions {.BindOnLogin = false});
        loopback::TLoopbackPresence presence(server);
        presence.AllFriends = true;
        auto alice = LoggedIn(server.Port(), "10001");
        auto bob = LoggedIn(server.Port(), "10002");
        if (!alice->Logined || !bob->Logined) {
            std::fprintf(stderr, "login failed\n");
            return 1;
        }
        size_t received = 0;
        bob->OnReceivedMessage = [&](TTalvaneClient&, std::unique_ptr<TTalvaneMessage>) { ++received; };
        for (int round = 0; round < rounds + 1; ++round) {
            std::map<uint32_t, Clock::time_point> sent;
            for (int i = 0; i < count; ++i) {
                auto t = Clock::now();
                alice->SendMessage("10002", "", text);
                sent[alice->PendingMessages.OldestFirst().back()] = t;
            }
            std::vector<double> roundTimes;
            auto until = Clock::now() + std::chrono::seconds(30);
            while (!sent.empty() && Clock::now() < until) {
                platform::ProcessMessagesFor(1, [&] { return alice->PendingMessages.Count() < sent.size(); });
                auto now = Clock::now();
                for (auto it = sent.begin(); it != sent.end();) {
                    if (!alice->PendingMessages.Contains(it->first)) {
                        roundTimes.push_back(Ms(now - it->second));
                        it = sent.erase(it);
                    } else {
                        ++it;
                    }
                }
            }
            if (!sent.empty()) {
                std::fprintf(stderr, "%zu messages never acknowledged\n", sent.size());
                return 1;
            }
            if (round > 0) times.insert(times.end(), roundTimes.begin(), roundTimes.end());   // round 0 warms up
        }
        alice->Logout();
        bob->Logout();
        // Receive threads still hand their last reads to the main thread: keep pumping.
        platform::ProcessMessagesFor(300);
        alice.reset();
        bob.reset();
        platform::ProcessMessagesFor(100);
        server.Stop();
    }
    std::vector<double> raw;
    for (int round = 0; round < rounds; ++round) {
        std::vector<double> r = RawEcho(count, frameSize);
        raw.insert(raw.end(), r.begin(), r.end());
    }
    double p50 = Percentile(times, 0.5), p99 = Percentile(times, 0.99);
    double r50 = Percentile(raw, 0.5), r99 = Percentile(raw, 0.99);
    std::printf("chat round trip, %d messages in flight (%zu-byte frames), %d rounds:\n", count, frameSize, rounds);
    std::printf("  send to acknowledgement: p50 %.2f ms  p99 %.2f ms\n", p50, p99);
    std::printf("  raw loopback TCP echo:   p50 %.2f ms  p99 %.2f ms\n", r50, r99);
    std::printf("  ratio p50 %.1fx  p99 %.1fx\n", r50 > 0 ? p50 / r50 : 0.0, r99 > 0 ? p99 / r99 : 0.0);
    std::fflush(stdout);
    return 0;
}
