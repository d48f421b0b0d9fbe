// Upload throughput of the network-disk client (acknowledged 2,048-byte blocks, one in
// flight, over the disk connection) against raw loopback TCP carrying the same bytes.
// Usage: netdisk_upload_bench [--small]
#include <cstring>
#include <fstream>

#include "MainThread.h"
#include "NetDiskBenchServer.h"
#include "TalvaneNetWorkDiskClient.h"

using namespace talvane;
using namespace netdiskbench;

namespace {

int Run(int argc, char** argv)
{
    const bool small = argc > 1 && std::strcmp(argv[1], "--small") == 0;
    const size_t size = small ? (2u << 20) : (100u << 20);
    std::string body(size, '\0');
    for (size_t i = 0; i < size; ++i)
        body[i] = static_cast<char>((i * 131 + 7) & 0xFF);
    char folder[] = "/tmp/netdisk-bench-XXXXXX";
    if (!::mkdtemp(folder))
        return 1;
    const std::string source = std::string(folder) + "/upload.bin";
    std::ofstream(source, std::ios::binary).write(body.data(), static_cast<std::streamsize>(body.size()));

    double best = 1e9;
    {
        BenchDiskServer server({}, {});
        TTalvaneNetWorkDiskClient client;
        client.Connection().SetServerAddress("127.0.0.1");
        client.Connection().SetServerPort(server.DiskPort());
        client.Login("bench", "bench", "bench");
        if (!platform::ProcessMessagesFor(10000, [&] { return client.LoggedIn(); })) {
            std::fprintf(stderr, "login failed\n");
            return 1;
        }
        for (int run = 0; run < (small ? 1 : 2); ++run) {
            int result = 0;
            client.OnUploadedFile = [&](TTalvaneNetWorkDiskClient*, TTalvaneNetWorkDiskFile*, const std::string&) {
                result = 1;
            };
            client.OnUploadFileAborted = [&](TTalvaneNetWorkDiskClient*, const std::string&) { result = 2; };
            const auto start = Clock::now();
            if (!client.UploadFile(source, 0, "bench"))
                return 1;
            platform::ProcessMessagesFor(600000, [&] { return result != 0; });
            if (result != 1) {
                std::fprintf(stderr, "upload failed\n");
                return 1;
            }
            best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
        }
        client.Disconnect();
    }
    double raw = 1e9;
    for (int run = 0; run < 3; ++run)
        raw = std::min(raw, RawLoopback(body, -1, 2048));
    ::unlink(source.c_str());
    ::rmdir(folder);

    std::printf("netdisk_upload_bench%s: %.0f MB from a file\n", small ? " --small" : "", size / 1e6);
    std::printf("  disk client, acknowledged blocks  %8.1f MB/s  (%.3f s)\n", size / best / 1e6, best);
    std::printf("  raw loopback TCP, 2,048-byte writes %6.1f MB/s  (%.3f s)\n", size / raw / 1e6, raw);
    std::printf("  ratio client/raw throughput: %.3f\n", raw / best);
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
