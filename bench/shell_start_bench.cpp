// Cold start of the program: from the process start to its main window's first paint
// (offscreen, no login), against a bare Qt window started the same way to its first paint,
// taken in turns (A B A B, the median of the per-round ratios); goal: at most 3x the bare
// window. Each start is cold: a fresh folder with fresh cache and data folders (fonts, the web
// engine's profile), and every file the program or the bare window mapped in a warm-up start
// (the executables, their libraries, the shipped files) dropped from the page cache first, as
// far as the kernel lets go of it (pages other running programs map stay). Peak memory of the
// program beside it, and the same bare window with the program's Qt libraries linked (the web
// engine's among them), whose start is the floor while the program loads them at its start.
// Usage: shell_start_bench [--small]   (7 starts each; --small 1)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "bench/Baselines.h"
#include "tests/ui/shell/support/ProgramRun.h"

// Built beside the program; a build without the windows runs neither.
#ifndef TALVANE_BARE_WINDOW
#define TALVANE_BARE_WINDOW "bare_qt_window"
#endif
// The same bare window with the libraries the program links (the web engine's among them)
// loaded at its start: the floor of the start while they stay linked into the program.
#ifndef TALVANE_BARE_WINDOW_LINKED
#define TALVANE_BARE_WINDOW_LINKED "bare_qt_window_linked"
#endif

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

// The files a process maps (its executable and libraries among them).
void AddMappedFiles(pid_t pid, std::set<std::string>& files)
{
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::string line;
    while (std::getline(maps, line)) {
        const size_t slash = line.find('/');
        if (slash != std::string::npos && line.find(" (deleted)") == std::string::npos)
            files.insert(line.substr(slash));
    }
}

// Drops the files' pages from the page cache where no one maps them.
void Evict(const std::set<std::string>& files)
{
    for (const auto& f : files) {
        const int fd = ::open(f.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
}

void AddFolderFiles(const std::string& folder, std::set<std::string>& files)
{
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(folder, ec))
        if (e.is_regular_file(ec))
            files.insert(e.path().string());
}

// Polls fine-grained: the figure is tens of milliseconds apart from the baseline.
bool WaitFine(int ms, const std::function<bool()>& done) { return programrun::WaitFor(ms, done, 2); }

struct TStart {
    double ms = -1;
    long peakKb = 0;
};

TStart StartProgram(std::set<std::string>& mapped, bool learn)
{
    programrun::Run run("shell-start-bench", TALVANE_PROGRAM_DIR);
    if (!run.Ok())
        return {};
    run.ExtraEnvironment = { "XDG_CACHE_HOME=" + run.Root() + "/cache", "XDG_DATA_HOME=" + run.Root() + "/data" };
    Evict(mapped);
    const auto t0 = Clock::now();
    auto& program = run.StartProgram({});
    if (!WaitFine(60000, [&] { return run.Log().find("main window shown") != std::string::npos; })) {
        std::fprintf(stderr, "the main window was not shown:\n%s\n%s\n", run.Log().c_str(), run.Output().c_str());
        return {};
    }
    TStart start;
    start.ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    if (learn)
        AddMappedFiles(program.Pid(), mapped);
    program.Signal(SIGTERM);
    if (program.Wait(20000) != std::optional<int>(0)) {
        std::fprintf(stderr, "the program did not end cleanly:\n%s\n", run.Log().c_str());
        return {};
    }
    start.peakKb = program.PeakKb();
    return start;
}

double StartBare(std::set<std::string>& mapped, bool learn, const char* window = TALVANE_BARE_WINDOW)
{
    programrun::Run run("shell-start-bare", TALVANE_PROGRAM_DIR);
    if (!run.Ok())
        return -1;
    run.ExtraEnvironment = { "XDG_CACHE_HOME=" + run.Root() + "/cache", "XDG_DATA_HOME=" + run.Root() + "/data" };
    Evict(mapped);
    const std::string out = run.Root() + "/bare.out";
    const auto t0 = Clock::now();
    programrun::Child bare({ window }, run.Environment(""), out);
    if (!WaitFine(60000, [&] { return programrun::ReadFile(out).find("shown") != std::string::npos; })) {
        std::fprintf(stderr, "the bare window was not shown: %s\n", programrun::ReadFile(out).c_str());
        return -1;
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    if (learn)
        AddMappedFiles(bare.Pid(), mapped);
    bare.Signal(SIGTERM);
    bare.Wait(20000);
    return ms;
}

} // namespace

int main(int argc, char** argv)
{
    const bool small = argc > 1 && std::strcmp(argv[1], "--small") == 0;
    const int starts = small ? 1 : 7;
    std::set<std::string> mapped;
    AddFolderFiles(TALVANE_PROGRAM_DIR, mapped);
    // Warm-up starts: they learn what each maps, so that every counted start finds it cold.
    if (StartProgram(mapped, true).ms < 0 || StartBare(mapped, true) < 0
        || StartBare(mapped, true, TALVANE_BARE_WINDOW_LINKED) < 0)
        return 1;
    long peakKb = 0;
    std::vector<double> linked;
    bool failed = false;
    const benchsupport::TInterleaved r = benchsupport::Interleave(
        starts,
        [&] {
            const TStart s = StartProgram(mapped, false);
            failed = failed || s.ms < 0;
            peakKb = std::max(peakKb, s.peakKb);
            return s.ms;
        },
        [&] {
            const double ms = StartBare(mapped, false);
            failed = failed || ms < 0;
            // Taken in the same round, after the baseline, so that the load is alike.
            const double linkedMs = StartBare(mapped, false, TALVANE_BARE_WINDOW_LINKED);
            failed = failed || linkedMs < 0;
            linked.push_back(linkedMs);
            return ms;
        });
    if (failed)
        return 1;
    std::printf("cold start to the main window's first paint: %.0f ms; a bare Qt window to its first paint %.0f ms "
                "(medians of %d in turn, %zu files dropped from the page cache before each); ratio %.2f; peak memory %.1f MB\n",
        r.figure, r.baseline, starts, mapped.size(), r.ratio, peakKb / 1024.0);
    const double floor = benchsupport::Median(linked);
    std::printf("  the bare window with the program's libraries linked: %.0f ms (%.2fx the bare window): the floor "
                "while they load at the start\n",
        floor, r.baseline > 0 ? floor / r.baseline : 0);
    benchsupport::Goal("start / a bare Qt window's", r.ratio, true, 3.0);
    return 0;
}
