// Download throughput of the network-disk client (HTTP over loopback into a file) against
// raw loopback TCP carrying the same bytes into a file. Usage: netdisk_download_bench [--small]
#include <cstdlib>
#include <cstring>
#include <fcntl.h>

#include "platform/Http.h"
#include "platform/MainThread.h"
#include "bench/NetDiskBenchServer.h"
#include "core/disk/TalvaneNetWorkDiskClient.h"

using namespace talvane;
using namespace netdiskbench;

namespace {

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

    double best = 1e9;
    {
        BenchDiskServer server({}, body);
        TTalvaneNetWorkDiskClient client;
        client.Connection().SetServerAddress("127.0.0.1");
        client.Connection().SetServerPort(server.DiskPort());
        client.Login("bench", "bench", "bench");
        if (!platform::ProcessMessagesFor(10000, [&] { return client.LoggedIn(); })) {
            std::fprintf(stderr, "login failed\n");
            return 1;
        }
        for (int run = 0; run < 3; ++run) {
            int result = 0;
            client.OnDownloadFileCompleted = [&](TTalvaneNetWorkDiskClient*, TTalvaneNWDFileDownloader*) { result = 1; };
            client.OnDownloadFileAborted = [&](TTalvaneNetWorkDiskClient*, TTalvaneNWDFileDownloader* d) {
                std::fprintf(stderr, "download failed: %s\n", d->ErrorText.c_str());
                result = 2;
            };
            const auto start = Clock::now();
            client.DownloadFile(1, target);
            platform::ProcessMessagesFor(120000, [&] { return result != 0; });
            if (result != 1)
                return 1;
            best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
        }
        client.Disconnect();
    }

    double raw = 1e9;
    for (int run = 0; run < 3; ++run) {
        int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        raw = std::min(raw, RawLoopback(body, fd));
        ::close(fd);
    }
    ::unlink(target.c_str());
    ::rmdir(folder);

    std::printf("netdisk_download_bench%s: %.0f MB into a file (best of 3)\n", small ? " --small" : "", size / 1e6);
    std::printf("  disk client over HTTP       %8.1f MB/s  (%.3f s)\n", size / best / 1e6, best);
    std::printf("  raw loopback TCP            %8.1f MB/s  (%.3f s)\n", size / raw / 1e6, raw);
    std::printf("  ratio client/raw throughput: %.2f\n", raw / best);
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
