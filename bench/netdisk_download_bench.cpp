// Download throughput of the network-disk client (HTTP over loopback into a file) against
// raw loopback TCP carrying the same bytes into a file, taken in turns (the median of the
// per-round ratios); every download is compared with the served bytes.
// Usage: netdisk_download_bench [--small]
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <vector>

#include "bench/Baselines.h"

#include "platform/Http.h"
#include "platform/MainThread.h"
#include "bench/NetDiskBenchServer.h"
#include "core/disk/TalvaneNetWorkDiskClient.h"

using namespace talvane;
using namespace netdiskbench;

namespace {

// Whether the file holds exactly bytes (read in pieces, not all at once).
bool SameAsFile(const std::string& file, const std::string& bytes)
{
    std::ifstream in(file, std::ios::binary);
    std::vector<char> piece(1 << 20);
    size_t at = 0;
    while (in) {
        in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
        const size_t n = static_cast<size_t>(in.gcount());
        if (n == 0)
            break;
        if (at + n > bytes.size() || std::memcmp(piece.data(), bytes.data() + at, n) != 0)
            return false;
        at += n;
    }
    return at == bytes.size();
}

int Run(int argc, char** argv)
{
    const bool small = argc > 1 && std::strcmp(argv[1], "--small") == 0;
    const size_t size = small ? (8u << 20) : (512u << 20);

    std::string body(size, '\0');
    for (size_t i = 0; i < size; ++i)
        body[i] = static_cast<char>((i * 131 + 7) & 0xFF);
    char folder[] = "/tmp/netdisk-bench-XXXXXX";
    if (!::mkdtemp(folder))
        return 1;
    const std::string target = std::string(folder) + "/download.bin";

    const int rounds = small ? 3 : 5;
    std::vector<double> client, raw, ratios;
    {
        BenchDiskServer server({}, body);
        TTalvaneNetWorkDiskClient disk;
        disk.Connection().SetServerAddress("127.0.0.1");
        disk.Connection().SetServerPort(server.DiskPort());
        disk.Login("bench", "bench", "bench");
        if (!platform::ProcessMessagesFor(10000, [&] { return disk.LoggedIn(); })) {
            std::fprintf(stderr, "login failed\n");
            return 1;
        }
        // The client's download and raw TCP into the same file, in turns; the first pair warms up.
        for (int round = 0; round <= rounds; ++round) {
            int result = 0;
            disk.OnDownloadFileCompleted = [&](TTalvaneNetWorkDiskClient*, TTalvaneNWDFileDownloader*) { result = 1; };
            disk.OnDownloadFileAborted = [&](TTalvaneNetWorkDiskClient*, TTalvaneNWDFileDownloader* d) {
                std::fprintf(stderr, "download failed: %s\n", d->ErrorText.c_str());
                result = 2;
            };
            const auto start = Clock::now();
            disk.DownloadFile(1, target);
            platform::ProcessMessagesFor(120000, [&] { return result != 0; });
            if (result != 1)
                return 1;
            const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
            if (!SameAsFile(target, body)) {
                std::fprintf(stderr, "the downloaded file differs from the served bytes\n");
                return 1;
            }
            const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            const double rawSeconds = RawLoopback(body, fd);
            ::close(fd);
            if (round == 0)
                continue;
            client.push_back(seconds);
            raw.push_back(rawSeconds);
            ratios.push_back(rawSeconds / seconds);
        }
        disk.Disconnect();
    }
    ::unlink(target.c_str());
    ::rmdir(folder);

    using benchsupport::Median;
    std::printf("netdisk_download_bench%s: %.0f MB into a file, %d rounds in turn\n", small ? " --small" : "", size / 1e6, rounds);
    std::printf("  disk client over HTTP       %8.1f MB/s  (%.3f s)\n", size / Median(client) / 1e6, Median(client));
    std::printf("  raw loopback TCP            %8.1f MB/s  (%.3f s)\n", size / Median(raw) / 1e6, Median(raw));
    std::printf("  ratio client/raw throughput (median of the rounds' ratios): %.2f\n", Median(ratios));
    // This bench's own goal: HTTP into a file keeps most of what raw TCP into a file does.
    benchsupport::Goal("client / raw TCP into a file", Median(ratios), false, 0.8);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    platform::SetUpHttpLibrary();
    platform::SetMainThread();
    const int rc = Run(argc, argv);
    // Receive threads of closed connections hand their last event to this thread.
    platform::ProcessMessagesFor(5000, [] { return platform::ThreadsAwaitingJoin() == 0; });
    return rc;
}
