// Start, automatic login and the friend list: from the process start to the friend list
// shown in the main window's contact pages with 5,000 friends (offscreen), the part from the
// window shown (the login is under way by then) to the list, and the program's peak memory.
// The loopback server runs in a process of its own.
// Usage: shell_friends_bench [--small]   (5,000 friends; --small 200)
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "tests/ui/shell/support/ProgramRun.h"

using Clock = std::chrono::steady_clock;

int main(int argc, char** argv)
{
    const bool small = argc > 1 && std::strcmp(argv[1], "--small") == 0;
    const int friends = small ? 200 : 5000;
    programrun::Run run("shell-friends-bench", TALVANE_PROGRAM_DIR);
    if (!run.Ok() || !run.StartServer({ "--org", std::to_string(friends) + ":1" }))
        return 1;
    run.SaveAutoLogin("10001", "123456");
    auto t0 = Clock::now();
    auto& program = run.StartProgram({});
    if (!run.WaitForLog("main window shown", 60000)) {
        std::fprintf(stderr, "the main window was not shown:\n%s\n%s\n", run.Log().c_str(), run.Output().c_str());
        return 1;
    }
    double shownMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    std::string line = "friend list shown: " + std::to_string(friends) + " friends";
    if (!run.WaitForLog(line, 120000)) {
        std::fprintf(stderr, "the friend list was not shown:\n%s\n", run.Log().c_str());
        return 1;
    }
    double listMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    program.Signal(SIGTERM);
    if (program.Wait(30000) != std::optional<int>(0)) {
        std::fprintf(stderr, "the program did not end cleanly:\n%s\n", run.Log().c_str());
        return 1;
    }
    // The automatic login starts while the window is made, before it shows.
    std::printf("start to friend list shown, %d friends: %.0f ms (main window at %.0f ms; login to list at most %.0f ms), "
                "peak memory %.1f MB\n",
        friends, listMs, shownMs, listMs - shownMs, program.PeakKb() / 1024.0);
    return 0;
}
