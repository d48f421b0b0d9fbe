// The contact tree as a login fills it: the program itself (ostrelo, offscreen, recording the
// gaps of its windows' thread with OSTRELO_UI_GAPS) logs in against a loopback server in this
// process that lists N friends, and shows them in its tree (the shipped style). Measured from
// the moment the server has sent the last page of the list to the program's "friend list
// shown" line: the time, and the longest gap of the windows' thread meanwhile (targets: 2 s
// and 50 ms), beside the gaps of the same program idle afterwards. Runs at N and half of it so
// the growth shows.
//
//   contact_tree_bench [--small]     (50,000 friends and 25,000; --small a tenth)
#include "bench/ui/UiBenchSupport.h"

#include "tests/support/LoopbackContacts.h"
#include "tests/support/LoopbackLogin.h"
#include "tests/support/LoopbackPresence.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/ProgramFolder.h"
#include "tests/ui/shell/support/ProgramRun.h"

#include "platform/UiGaps.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

namespace contact_tree_bench {

using namespace talvane;

namespace {

constexpr double kTargetMs = 2000, kGapTargetMs = 50;

struct Result {
    bool shown = false;
    double ms = 0;
    platform::TUiGapStats fill, idle;
};

Result Run(int friends)
{
    Result result;
    loopback::TLoopbackServer server;
    loopback::TLoopbackLogin login(server);
    loopback::TLoopbackPresence presence(server);
    loopback::TLoopbackContacts contacts(server, loopback::TLoopbackContacts::Organisation(friends, 1));
    contacts.AttachLogin(login);
    std::atomic<double> lastPage { 0 };
    contacts.OnFriendListSent = [&] { lastPage = platform::UiGapClockMs(); };
    server.On(mtHeartbeat, [](loopback::TLoopbackConnection& x, const loopback::TReceivedFrame&) { x.Send(mtHeartbeat, {}); });

    programrun::Run run("tree-bench", TALVANE_PROGRAM_DIR);
    if (!run.Ok())
        return result;
    run.PointAt(server.Port());
    run.SaveAutoLogin("10001", "123456");
    const std::string gapFile = run.Root() + "/gaps";
    run.ExtraEnvironment = { "OSTRELO_UI_GAPS=" + gapFile };
    auto& program = run.StartProgram({});
    const std::string line = "friend list shown: " + std::to_string(friends) + " friends";
    result.shown = programrun::WaitFor(300000, [&] { return run.Log().find(line) != std::string::npos; }, 5);
    const double shown = platform::UiGapClockMs();
    result.ms = shown - lastPage;
    // What the thread still does for the tree (its first paint) belongs to the fill.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double idleFrom = platform::UiGapClockMs();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const double idleTo = platform::UiGapClockMs();
    // The program writes its gaps once a second.
    programrun::WaitFor(3000, [&] { return !platform::ReadUiGapFile(gapFile, idleTo).empty(); });
    result.fill = platform::UiGapStatsOf(platform::ReadUiGapFile(gapFile, lastPage, idleFrom));
    result.idle = platform::UiGapStatsOf(platform::ReadUiGapFile(gapFile, idleFrom, idleTo));
    if (!result.shown)
        std::fprintf(stderr, "the tree of %d was not shown; the program's log:\n%s\n", friends, run.Log().c_str());
    program.Signal(SIGTERM);
    if (program.Wait(30000) != std::optional<int>(0))
        std::fprintf(stderr, "the program did not end cleanly:\n%s\n", run.Log().c_str());
    server.Stop();
    return result;
}

} // namespace

int Main(int argc, char** argv)
{
    uibench::UseOffscreen();
    const bool small = uibench::Small(argc, argv);
    const int n = small ? 5000 : 50000;
    const Result half = Run(n / 2), full = Run(n);
    std::printf("the program's login into its contact tree (offscreen), from the last page of the friend list\n");
    std::printf("  friends  list_to_tree_ms  fill_gaps: p50    p99  longest   idle_gaps: p50    p99  longest\n");
    for (const auto& [count, r] : { std::pair { n / 2, half }, std::pair { n, full } })
        std::printf("  %7d  %15.0f  %15.1f %6.1f %8.1f  %15.1f %6.1f %8.1f  %s\n", count, r.ms, r.fill.P50, r.fill.P99,
            r.fill.Max, r.idle.P50, r.idle.P99, r.idle.Max,
            !r.shown                                          ? "NOT SHOWN"
                : r.ms <= kTargetMs && r.fill.Max <= kGapTargetMs ? "ok"
                                                                  : "over target");
    std::printf("growth at twice the size: x%.2f (linear is x2)\n", full.ms / half.ms);
    return half.shown && full.shown ? 0 : 1;
}

} // namespace contact_tree_bench
