// Download throughput of the download manager's thread (HTTP over loopback into its partial
// file, renamed when whole) against curl's own command-line program fetching the same file
// from the same local server into a file, in turns (A B A B), with the median ratio.
// Usage: download_manager_bench [--small]   (1 GiB; --small: 32 MiB)
#include "platform/Http.h"
#include "platform/MainThread.h"
#include "tests/support/HttpTestServer.h"
#include "ui/windows/download/logic/FileDownloader.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace talvane::windows;
using Clock = std::chrono::steady_clock;

namespace {

// Times one generated file fetched from a local HTTP test server, by TTalvaneFileDownloader and by
// a forked curl process, and prints both rates and their ratio. main prepares the HTTP library,
// the main thread and a temporary folder, then each round calls OwnRun and CurlRun in turn on the
// same URL and target path. Both return elapsed seconds, or -1 on failure, which makes main delete
// the folder and exit with 1.
double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Our downloader: seconds for the whole file, or a negative number when it failed.
double OwnRun(const std::string& url, const std::string& target)
{
    // Clears what the previous run left at this shared path, before the clock starts so that the
    // deletion is not timed.
    std::filesystem::remove(target);
    TDownloadJob job;
    job.URL = url;
    job.FinalPath = target;
    job.PartialPath = target + ".temp";
    bool ended = false, ok = false;
    const auto start = Clock::now();
    // The callback writes ended and ok by reference, so both are declared before d and outlive it.
    TTalvaneFileDownloader d(job, TDownloaderSettings {}, TDownloadTexts {}, [&](const TDownloadReport& r) {
        if (r.Kind == TDownloadReport::Completed || r.Kind == TDownloadReport::Failed) {
            ended = true;
            ok = r.Kind == TDownloadReport::Completed;
        }
    }, nullptr);
    d.Start();
    // If the limit runs out with no Completed or Failed report, ok is still false and the run
    // counts as failed.
    platform::ProcessMessagesFor(600000, [&] { return ended; });
    const double s = Seconds(start);
    return ok ? s : -1;
}

double CurlRun(const std::string& url, const std::string& target)
{
    std::filesystem::remove(target);
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    // execlp returns only if curl could not be started; _exit then leaves without flushing stdio
    // buffers copied from the parent, and 127 becomes -1 below. With -f an HTTP error also gives a
    // non-zero exit status.
    if (pid == 0) {
        ::execlp("curl", "curl", "-s", "-f", "-o", target.c_str(), url.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Includes starting and ending the curl process, which weighs more on the small file.
    const double s = Seconds(start);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? s : -1;
}

} // namespace

int main(int argc, char** argv)
{
    const bool small = argc > 1 && std::strcmp(argv[1], "--small") == 0;
    const uint64_t size = small ? (32ull << 20) : (1ull << 30);
    platform::SetUpHttpLibrary();
    platform::SetMainThread();
    char folder[] = "/tmp/download-bench-XXXXXX";
    if (!::mkdtemp(folder))
        return 1;
    const std::string target = std::string(folder) + "/file.bin";
    HttpTestServer server;
    HttpTestServer::Response r;
    r.generatedSize = size;
    server.Set("/file.bin", r);
    const std::string url = server.Url("/file.bin");

    std::vector<double> ratios;
    double ownBest = 1e9, curlBest = 1e9;
    const int rounds = small ? 1 : 3;
    for (int round = 0; round < rounds; ++round) {
        const double own = OwnRun(url, target);
        const double curl = CurlRun(url, target);
        if (own < 0) {
            std::fprintf(stderr, "the download manager's download failed\n");
            std::filesystem::remove_all(folder);
            return 1;
        }
        if (curl < 0) {
            std::fprintf(stderr, "curl failed (is the curl program installed?)\n");
            std::filesystem::remove_all(folder);
            return 1;
        }
        ownBest = std::min(ownBest, own);
        curlBest = std::min(curlBest, curl);
        // Below 1 means the download manager was faster: 2.0 s against 2.5 s gives 0.80.
        ratios.push_back(own / curl);
    }
    std::sort(ratios.begin(), ratios.end());
    const double mib = double(size) / (1 << 20);
    std::printf("download manager: %.0f MiB in %.2f s (%.0f MiB/s)\n", mib, ownBest, mib / ownBest);
    std::printf("curl command line: %.0f MiB in %.2f s (%.0f MiB/s)\n", mib, curlBest, mib / curlBest);
    // With three sorted ratios the index is 3 / 2 = 1, the middle one; with one round it is 0. The
    // times above are each side's best, so their quotient can differ from this median.
    std::printf("ratio (time, download manager / curl, median of %d rounds): %.2f\n", rounds, ratios[ratios.size() / 2]);
    std::filesystem::remove_all(folder);
    return 0;
}
