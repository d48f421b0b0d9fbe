// Chat message round trip, from SendMessage to the acknowledgement that empties its
// pending entry, between two clients logged in to the loopback server on 127.0.0.1 (the
// server relays the message and the acknowledgement, checking the sender of each), with
// 1,000 messages in flight (--small: 100): median and 99th percentile. Baseline, taken in
// turns with the figure (A B A B, the median of the per-round ratios): the same number of
// frames of the same size written at once through a plain relay to an echo behind it (the
// two hops there and back that a message and its acknowledgement make through the server),
// each timed until its copy is back.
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

#include "Baselines.h"
#include "ProgramFolder.h"
#include "SocketTestSupport.h"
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


std::unique_ptr<TTalvaneClient> LoggedIn(uint16_t port, const std::string& login)
{
    TTalvaneClientOptions o;
    o.DetectDevicesOnCreate = false;
    auto c = std::make_unique<TTalvaneClient>(o);
    c->SetLoginServerAddress("127.0.0.1");
    c->SetLoginServerPort(port);
    c->SetMainListenPort(sockettest::FreeTcpPort());
    c->InternalVersion = kProgramInternalVersion;
    // Everything through the server: no direct links.
    c->BoxHost.ListenPorts = [] { return std::vector<uint16_t> {}; };
    c->BoxHost.LocalAddresses = [] { return std::string("127.0.0.1"); };
    c->Login(login, "123456", stOnline, "", false);
    platform::ProcessMessagesFor(10000, [&] { return c->Logined() && !c->ConnectThread; });
    return c;
}

} // namespace

int main(int argc, char** argv)
{
    const bool small = argc > 1 && std::string(argv[1]) == "--small";
    const int count = small ? 100 : 1000;
    const int rounds = small ? 2 : 5;
    platform::SetMainThread();
    testsupport::TProgramFolder folder("chat-bench");

    const std::string text = "benchmark message 你好, about as long as a chat line";
    std::vector<double> times, raw;
    double ratio50 = 0, ratio99 = 0;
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
        if (!alice->Logined() || !bob->Logined()) {
            std::fprintf(stderr, "login failed\n");
            return 1;
        }
        size_t received = 0;
        bob->OnReceivedMessage = [&](TTalvaneClient&, std::unique_ptr<TTalvaneMessage>) { ++received; };
        // The ID of the message just sent, as the event hands it over (no copy of the list).
        uint32_t lastId = 0;
        alice->OnSendedMessage = [&](TTalvaneClient&, TTalvaneMessage& m) { lastId = m.MessageID; };
        auto chatRound = [&](std::vector<double>& roundTimes) {
            std::map<uint32_t, Clock::time_point> sent;
            for (int i = 0; i < count; ++i) {
                auto t = Clock::now();
                alice->SendMessage("10002", "", text);
                sent[lastId] = t;
            }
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
            return sent.empty();
        };
        std::vector<double> warm;
        if (!chatRound(warm)) {
            std::fprintf(stderr, "messages never acknowledged\n");
            return 1;
        }
        bool lost = false;
        std::vector<double> p50Ratios, p99Ratios;
        for (int round = 0; round < rounds; ++round) {
            std::vector<double> chat;
            lost = lost || !chatRound(chat);
            const std::vector<double> echo = benchsupport::RelayedEchoMs(count, frameSize);
            times.insert(times.end(), chat.begin(), chat.end());
            raw.insert(raw.end(), echo.begin(), echo.end());
            p50Ratios.push_back(Percentile(chat, 0.5) / std::max(Percentile(echo, 0.5), 1e-6));
            p99Ratios.push_back(Percentile(chat, 0.99) / std::max(Percentile(echo, 0.99), 1e-6));
        }
        if (lost) {
            std::fprintf(stderr, "messages never acknowledged\n");
            return 1;
        }
        ratio50 = benchsupport::Median(p50Ratios);
        ratio99 = benchsupport::Median(p99Ratios);
        alice->Logout();
        bob->Logout();
        // Receive threads still hand their last reads to the main thread: keep pumping.
        platform::ProcessMessagesFor(300);
        alice.reset();
        bob.reset();
        platform::ProcessMessagesFor(100);
        server.Stop();
    }
    double p50 = Percentile(times, 0.5), p99 = Percentile(times, 0.99);
    double r50 = Percentile(raw, 0.5), r99 = Percentile(raw, 0.99);
    std::printf("chat round trip, %d messages in flight (%zu-byte frames), %d rounds in turn with the echo:\n", count,
        frameSize, rounds);
    std::printf("  send to acknowledgement:        p50 %.2f ms  p99 %.2f ms\n", p50, p99);
    std::printf("  echo through a relay (2 hops):  p50 %.2f ms  p99 %.2f ms\n", r50, r99);
    std::printf("  median of the rounds' ratios: p50 %.1fx  p99 %.1fx\n", ratio50, ratio99);
    std::fflush(stdout);
    return 0;
}
