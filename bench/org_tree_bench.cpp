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

#include "ContactsSession.h"
#include "LoopbackContacts.h"
#include "LoopbackLogin.h"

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
    {
        contactstest::TContactsSession s;
        s.Client().SetLoginServerAddress("127.0.0.1");
        s.Client().SetLoginServerPort(port);
        const long before = CurrentRssKb();
        const auto start = Clock::now();
        s.Client().Login("benchuser", "pw", stOnline, "", false);
        const bool done = s.WaitFor("GettedBlacklists", 1, 600000);
        const auto end = Clock::now();
        if (done && s.Count("ListIncomplete") == 0 &&
            s.Client().Friends.Count() == static_cast<size_t>(employees) + 1 &&
            s.Client().Branches.Count() == static_cast<size_t>(branches)) {
            const double ms = std::chrono::duration<double, std::milli>(end - start).count();
            uint32_t friendListTick = s.Last("GettedFriendList")->Tick;
            uint32_t lastTick = s.Last("GettedBlacklists")->Tick;
            std::printf("organisation: %d employees in %d branches (friend list of %zu records)\n", employees,
                branches, s.Client().Friends.Count());
            std::printf("login to last list event: %.1f ms (friend list complete %u ms before it)\n", ms,
                lastTick - friendListTick);
            std::printf("client memory: %ld KB resident before login, peak %ld KB (%.0f bytes per employee)\n",
                before, PeakRssKb(), 1024.0 * static_cast<double>(PeakRssKb() - before) / employees);
            status = 0;
        } else {
            std::fprintf(stderr, "the organisation did not arrive complete (%zu friends, %zu branches)\n",
                s.Client().Friends.Count(), s.Client().Branches.Count());
        }
        s.Disconnect();
    }
    close(quitPipe[1]);
    int childStatus = 0;
    waitpid(child, &childStatus, 0);
    return status;
}
