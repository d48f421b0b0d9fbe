// Time from Login to the login result event against the loopback server on 127.0.0.1
// (connect thread, hello, MD5 password, login message, result, peer listener), 200 logins
// (--small: 20), median and 99th percentile. Baseline from the same run: a raw loopback TCP
// connect that reads the server's first frame, the floor under any login, taken in turn with
// each login (A B A B, the median of the pairs' ratios).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/Baselines.h"
#include "tests/support/ProgramFolder.h"
#include "tests/support/SocketTestSupport.h"
#include "tests/support/LoopbackLogin.h"
#include "tests/support/LoopbackServer.h"
#include "platform/MainThread.h"
#include "core/session/TalvaneClient.h"
#include "core/session/TalvaneClientSession.h"
#include "core/session/TalvaneClientSettings.h"
#include "core/net/TalvaneSocket.h"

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

// Connects, reads the 17-byte hello, closes.
double RawConnectMs(uint16_t port)
{
    auto t0 = Clock::now();
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    char hello[17];
    size_t got = 0;
    while (got < sizeof hello) {
        ssize_t n = ::recv(fd, hello + got, sizeof hello - got, 0);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    return Ms(Clock::now() - t0);
}


} // namespace

int main(int argc, char** argv)
{
    const bool small = argc > 1 && std::string(argv[1]) == "--small";
    const int logins = small ? 20 : 200;
    platform::SetMainThread();

    auto folder = std::make_unique<testsupport::TProgramFolder>("login-bench");

    std::vector<double> times, raw, ratios;
    {
        loopback::TLoopbackOptions options;
        options.PasswordMode = pmMD5;
        options.MaxFramesKept = 16;
        loopback::TLoopbackServer server(options);
        loopback::TLoopbackLogin login(server);

        TTalvaneClientOptions clientOptions;
        clientOptions.DetectDevicesOnCreate = false;
        TTalvaneClient client(clientOptions);
        client.Settings().SetLoginServerAddress("127.0.0.1");
        client.Settings().SetLoginServerPort(server.Port());
        client.Settings().SetMainListenPort(sockettest::FreeTcpPort());
        client.InternalVersion = kProgramInternalVersion;
        bool done = false;
        std::string failure;
        client.Session().OnLoginResult = [&](TTalvaneClient&, TTalvaneLoginResultType type, const std::string&) {
            done = true;
            if (type != rtLoginOK) failure = "result type " + std::to_string(type);
        };
        client.Session().OnLoginFailed = [&](TTalvaneClient&, const std::exception& e) {
            done = true;
            failure = e.what();
        };

        for (int i = 0; i < logins + 3; ++i) {
            done = false;
            auto t0 = Clock::now();
            client.Session().Login("10001", "123456", stOnline, "", false);
            platform::ProcessMessagesFor(10000, [&] { return done; });
            auto t1 = Clock::now();
            if (!done || !failure.empty()) {
                std::fprintf(stderr, "login %d failed: %s\n", i, done ? failure.c_str() : "no answer");
                return 1;
            }
            client.Session().Logout();
            platform::ProcessMessagesFor(2000, [&] { return !client.Session().ConnectThread; });
            server.PruneClosed();
            // The raw connect in turn with each login, against the same server.
            const double rawMs = RawConnectMs(server.Port());
            server.PruneClosed();
            if (i < 3)
                continue;   // the first few warm up
            times.push_back(Ms(t1 - t0));
            if (rawMs >= 0) {
                raw.push_back(rawMs);
                ratios.push_back(times.back() / rawMs);
            }
        }
    }
    platform::ProcessMessagesFor(2000, [] { return platform::ThreadsAwaitingJoin() == 0; });
    folder.reset();

    const double median = Percentile(times, 0.5), p99 = Percentile(times, 0.99);
    const double rawMedian = raw.empty() ? 0 : Percentile(raw, 0.5);
    std::printf("login to result on loopback, %d logins: median %.3f ms, p99 %.3f ms\n", logins, median, p99);
    std::printf("baseline raw loopback TCP connect + first frame, in turn with each login: median %.3f ms; ratio (median "
                "of the pairs') %.1f\n",
        rawMedian, ratios.empty() ? 0.0 : Percentile(ratios, 0.5));
    // This bench's own goal: a login is a few exchanges on an open link, a thread and a
    // listener more than the raw connect and its first frame.
    benchsupport::Goal("login / raw connect and first frame", ratios.empty() ? 0.0 : Percentile(ratios, 0.5), true, 10.0);
    return 0;
}
