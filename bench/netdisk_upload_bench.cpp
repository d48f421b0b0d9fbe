// Upload throughput of the network-disk client (acknowledged 2,048-byte blocks, one in
// flight, over the disk connection) against two baselines taken in turns with it (A B A B,
// the median of the per-round ratios): the same stop-and-wait exchange in plain C, the
// ceiling the protocol allows (goal: at least 0.95 of it), and raw loopback TCP carrying the
// same bytes. The server checks every block it takes against the file's bytes.
// Usage: netdisk_upload_bench [--small]
#include <cstring>
#include <fstream>
#include <vector>

#include "bench/Baselines.h"

#include "platform/MainThread.h"
#include "bench/NetDiskBenchServer.h"
#include "core/disk/TalvaneNetWorkDiskClient.h"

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

    const int rounds = small ? 3 : 7;
    std::vector<double> client, stopAndWait, raw, toStopAndWait, toRaw;
    {
        BenchDiskServer server({}, {});
        TTalvaneNetWorkDiskClient disk;
        disk.Connection().SetServerAddress("127.0.0.1");
        disk.Connection().SetServerPort(server.DiskPort());
        disk.Login("bench", "bench", "bench");
        if (!platform::ProcessMessagesFor(10000, [&] { return disk.LoggedIn(); })) {
            std::fprintf(stderr, "login failed\n");
            return 1;
        }
        for (int round = 0; round < rounds; ++round) {
            int result = 0;
            disk.OnUploadedFile = [&](TTalvaneNetWorkDiskClient*, TTalvaneNetWorkDiskFile*, const std::string&) {
                result = 1;
            };
            disk.OnUploadFileAborted = [&](TTalvaneNetWorkDiskClient*, const std::string&) { result = 2; };
            server.ExpectUpload(&body);
            const auto start = Clock::now();
            if (!disk.UploadFile(source, 0, "bench"))
                return 1;
            platform::ProcessMessagesFor(600000, [&] { return result != 0; });
            if (result != 1) {
                std::fprintf(stderr, "upload failed\n");
                return 1;
            }
            client.push_back(size / std::chrono::duration<double>(Clock::now() - start).count() / 1e6);
            if (server.Uploaded() != static_cast<int64_t>(size) || server.BadBlocks() != 0) {
                std::fprintf(stderr, "the server took %lld of %zu bytes, %lld blocks differing from the file\n",
                    static_cast<long long>(server.Uploaded()), size, static_cast<long long>(server.BadBlocks()));
                return 1;
            }
            stopAndWait.push_back(size / benchsupport::StopAndWaitSeconds(source, static_cast<int64_t>(size), 2048) / 1e6);
            raw.push_back(size / RawLoopback(body, -1, 2048) / 1e6);
            toStopAndWait.push_back(client.back() / stopAndWait.back());
            toRaw.push_back(client.back() / raw.back());
        }
        disk.Disconnect();
    }
    ::unlink(source.c_str());
    ::rmdir(folder);

    using benchsupport::Median;
    std::printf("netdisk_upload_bench%s: %.0f MB from a file, %d rounds in turn\n", small ? " --small" : "", size / 1e6, rounds);
    std::printf("  disk client, acknowledged blocks     %8.1f MB/s\n", Median(client));
    std::printf("  C stop-and-wait, 2,048-byte blocks   %8.1f MB/s  ratio client/C %.3f\n", Median(stopAndWait), Median(toStopAndWait));
    std::printf("  raw loopback TCP, 2,048-byte writes  %8.1f MB/s  ratio client/raw %.3f\n", Median(raw), Median(toRaw));
    benchsupport::Goal("client / C stop-and-wait", Median(toStopAndWait), false, 0.95);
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
