// Time and memory for a directory listing of 50,000 entries: the disk server sends it in
// parts over loopback, the client takes the frames, walks the text and builds the tree.
// Compared with raw loopback TCP carrying the same bytes. Usage: netdisk_listing_bench [--small]
#include <cstring>

#include "platform/MainThread.h"
#include "bench/NetDiskBenchServer.h"
#include "core/disk/TalvaneNetWorkDiskClient.h"

using namespace talvane;
using namespace netdiskbench;

namespace {

int Run(int argc, char** argv)
{
    const bool small = argc > 1 && std::strcmp(argv[1], "--small") == 0;
    const int count = small ? 5000 : 50000;

    size_t wireBytes = 0;
    auto frames = ListingFrames(count, wireBytes);
    std::string wire;
    for (const auto& f : frames)
        wire.append(reinterpret_cast<const char*>(f.data()), f.size());

    double best = 1e9;
    long long memory = 0;
    {
        BenchDiskServer server(frames, {});
        TTalvaneNetWorkDiskClient client;
        client.Connection().SetServerAddress("127.0.0.1");
        client.Connection().SetServerPort(server.DiskPort());
        bool ready = false;
        client.OnDirectoryListReady = [&](TTalvaneNetWorkDiskClient*) { ready = true; };
        client.Login("bench", "bench", "bench");
        if (!platform::ProcessMessagesFor(10000, [&] { return client.LoggedIn(); })) {
            std::fprintf(stderr, "login failed\n");
            return 1;
        }
        for (int run = 0; run < 3; ++run) {
            const long long before = ResidentBytes();
            ready = false;
            const auto start = Clock::now();
            client.Refresh(); // drops the previous tree and lists the root
            if (!platform::ProcessMessagesFor(60000, [&] { return ready; })) {
                std::fprintf(stderr, "listing did not arrive\n");
                return 1;
            }
            best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
            if (run == 0) // later runs reuse the memory the previous tree gave back
                memory = ResidentBytes() - before;
            if (client.Tree().ObjectCount() != static_cast<size_t>(count) + 1) {
                std::fprintf(stderr, "tree holds %zu objects\n", client.Tree().ObjectCount());
                return 1;
            }
        }
        client.Disconnect();
    }
    const double raw = RawLoopback(wire, -1, 32000);

    std::printf("netdisk_listing_bench%s: %d entries, %zu parts, %.2f MB on the wire\n", small ? " --small" : "",
        count, frames.size(), wireBytes / 1e6);
    std::printf("  listing to tree (best of 3)   %8.1f ms  %9.0f entries/s\n", best * 1e3, count / best);
    std::printf("  resident memory growth        %8.1f MB  (%.0f bytes per entry)\n", memory / 1e6,
        static_cast<double>(memory) / count);
    std::printf("  raw loopback TCP, same bytes  %8.1f ms\n", raw * 1e3);
    std::printf("  ratio listing/raw time: %.1f\n", best / raw);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    platform::SetMainThread();
    const int rc = Run(argc, argv);
    // Receive threads of closed connections hand their last event to this thread.
    platform::ProcessMessagesFor(5000, [] { return platform::ThreadsAwaitingJoin() == 0; });
    return rc;
}
