// Cold start of the program: from the process start to its main window shown (offscreen, no
// login), the median of several starts, with the program's peak memory.
// Usage: shell_start_bench [--small]   (5 starts; --small 1)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "tests/ui/shell/support/ProgramRun.h"

using Clock = std::chrono::steady_clock;

int main(int argc, char** argv)
{
    const bool small = argc > 1 && std::strcmp(argv[1], "--small") == 0;
    const int starts = small ? 1 : 5;
    std::vector<double> ms;
    long peakKb = 0;
    for (int i = 0; i < starts; ++i) {
        programrun::Run run("shell-start-bench", TALVANE_PROGRAM_DIR);
        if (!run.Ok())
            return 1;
        auto t0 = Clock::now();
        auto& program = run.StartProgram({});
        if (!run.WaitForLog("main window shown", 60000)) {
            std::fprintf(stderr, "the main window was not shown:\n%s\n%s\n", run.Log().c_str(), run.Output().c_str());
            return 1;
        }
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        program.Signal(SIGTERM);
        if (program.Wait(20000) != std::optional<int>(0)) {
            std::fprintf(stderr, "the program did not end cleanly:\n%s\n", run.Log().c_str());
            return 1;
        }
        peakKb = std::max(peakKb, program.PeakKb());
    }
    std::sort(ms.begin(), ms.end());
    std::printf("cold start to main window shown: %.0f ms (median of %d), peak memory %.1f MB\n", ms[ms.size() / 2],
        starts, peakKb / 1024.0);
    return 0;
}
