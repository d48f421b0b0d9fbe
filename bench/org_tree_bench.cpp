// Login to a complete organisation tree: the time from the login call to the last list
// event (the blacklist after the friend list), and the client's peak memory. The loopback
// server runs in a child process so that the figure is the client's alone.
// Usage: org_tree_bench [--small]   (50,000 employees in 500 branches; --small 2,000 in 20)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include <filesystem>

#include "BenchSupport.h"
#include "LoopbackContacts.h"
#include "LoopbackLogin.h"
#include "MainThread.h"
#include "TalvaneClient.h"
#include "TalvaneSocket.h"
#include "Tick.h"

using namespace talvane;
using Clock = std::chrono::steady_clock;

namespace {

long PeakRssKb()
{
    rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

long CurrentRssKb()
{
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0;
    long pages = 0, resident = 0;
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The child: a loopback server with the organisation; writes its port, then serves until
// the parent closes the pipe.
[[noreturn]] void Serve(int employees, int branches, int portPipe, int quitPipe)
{
    {
        loopback::TLoopbackServer server;
        loopback::TLoopbackLogin login(server);
        loopback::TLoopbackContacts contacts(server, loopback::TLoopbackContacts::Organisation(employees, branches));
        const uint16_t port = server.Port();
        if (write(portPipe, &port, sizeof port) != sizeof port) _exit(1);
        char c;
        while (read(quitPipe, &c, 1) > 0) { }
        server.Stop();
    }
    _exit(0);
}

} // namespace

int main(int argc, char** argv)
{
    const bool small = argc > 1 && std::strcmp(argv[1], "--small") == 0;
    const int employees = small ? 2000 : 50000;
    const int branches = small ? 20 : 500;

    int portPipe[2], quitPipe[2];
    if (pipe(portPipe) != 0 || pipe(quitPipe) != 0) return 1;
    const pid_t child = fork();
    if (child < 0) return 1;
    if (child == 0) {
        close(portPipe[0]);
        close(quitPipe[1]);
        Serve(employees, branches, portPipe[1], quitPipe[0]);
    }
    close(portPipe[1]);
    close(quitPipe[0]);
    uint16_t port = 0;
    if (read(portPipe[0], &port, sizeof port) != sizeof port) return 1;

    int status = 1;
    platform::SetMainThread();
    auto folder = std::make_unique<benchsupport::TProgramFolder>("orgbench");
    if (!folder->Ok()) return 1;
    {
        TTalvaneClientOptions options;
        options.DetectDevicesOnCreate = false;
        TTalvaneClient client(options);
        client.SetLoginServerAddress("127.0.0.1");
        client.SetLoginServerPort(port);
        bool failed = false, incomplete = false, blacklist = false;
        uint32_t friendListTick = 0, lastTick = 0;
        client.OnLoginFailed = [&](TTalvaneClient&, const std::exception&) { failed = true; };
        client.OnLoginResult = [&](TTalvaneClient&, TTalvaneLoginResultType type, const std::string&) {
            failed = failed || type != rtLoginOK;
        };
        client.OnListIncomplete = [&](TTalvaneClient&, const std::string&, int, int) { incomplete = true; };
        client.OnGettedFriendList = [&](TTalvaneClient&) { friendListTick = platform::GetTickCount(); };
        client.OnGettedBlacklists = [&](TTalvaneClient&) {
            lastTick = platform::GetTickCount();
            blacklist = true;
        };
        const long before = CurrentRssKb();
        const auto start = Clock::now();
        client.Login("benchuser", "pw", stOnline, "", false);
        platform::ProcessMessagesFor(600000, [&] { return blacklist || failed; });
        const auto end = Clock::now();
        if (blacklist && !incomplete && client.Friends.Count() == static_cast<size_t>(employees) + 1 &&
            client.Branches.Count() == static_cast<size_t>(branches)) {
            const double ms = std::chrono::duration<double, std::milli>(end - start).count();
            std::printf("organisation: %d employees in %d branches (friend list of %zu records)\n", employees,
                branches, client.Friends.Count());
            std::printf("login to last list event: %.1f ms (friend list complete %u ms before it)\n", ms,
                lastTick - friendListTick);
            std::printf("client memory: %ld KB resident before login, peak %ld KB (%.0f bytes per employee)\n",
                before, PeakRssKb(), 1024.0 * static_cast<double>(PeakRssKb() - before) / employees);
            status = 0;
        } else {
            std::fprintf(stderr, "the organisation did not arrive complete (%zu friends, %zu branches)\n",
                client.Friends.Count(), client.Branches.Count());
        }
        client.Logout();
        platform::ProcessMessagesFor(2000, [&] { return !client.Connected() && !client.ConnectThread; });
    }
    // The socket threads (the peer listeners' included) end before the program does.
    platform::ProcessMessagesFor(5000, [] { return platform::ThreadsAwaitingJoin() == 0; });
    folder.reset();
    close(quitPipe[1]);
    int childStatus = 0;
    waitpid(child, &childStatus, 0);
    return status;
}
