// Folder transfer rate: a folder of small files (1 to 4 KiB of random bytes, 100 to a
// sub-folder) sent from one party to another through the loopback server, over a direct box
// (or relayed: --relayed), in items per second, timed from the offer (the sender's walk over
// its folder and its listing) to the end of the walk at the receiving end, which accepts as
// soon as the offer arrives. Both parties run in this process and share its main thread, as
// two windows of one program would not: the figure is a floor. Baseline, taken in turns with
// the transfer (A B A B, the median of the per-round ratios) and timed the same way, from
// its start to its end: tar writing the same folder into a loopback socket and tar reading it
// out of the other end into a fresh folder.
// Usage: folder_bench [--small] [--relayed] [--files N] [--rounds N]
//   (--small: 500 files instead of 10,000, 2 rounds instead of 3)
#include "bench/Baselines.h"
#include "tests/support/LoopbackRelay.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/PeerSession.h"

#include "platform/MainThread.h"
#include "core/files/TalvaneFolderTransmitter.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace talvane;
using Clock = std::chrono::steady_clock;

namespace {

class TParty {
public:
    TParty(const std::string& login, uint16_t port)
        : session(login, port)
    {
        TFastStreamHost host;
        host.SendToServer = [this](std::vector<uint8_t> f) { session.Connection().Send(f.data(), static_cast<int>(f.size())); };
        host.LoggedIn = [] { return true; };
        streams = std::make_unique<TFastStreamRegistry>(session.Boxes(), std::move(host), nullptr, TFastStreamOptions {});
        streams->RegisterHandlers(session.Dispatcher());
        folders = std::make_unique<TTalvaneFolderService>(*streams);
        folders->OwnLoginName = [login] { return login; };
        folders->RegisterHandlers(session.Dispatcher());
    }
    ~TParty()
    {
        folders.reset();
        streams.reset();
    }
    loopback::TPeerSession session;
    std::unique_ptr<TFastStreamRegistry> streams;
    std::unique_ptr<TTalvaneFolderService> folders;
};

// Runs argv with fd as its standard input (in) or output (!in); the child's pid.
pid_t Spawn(const std::vector<std::string>& argv, int fd, bool in)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fd, in ? 0 : 1);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    return pid;
}

// tar -c of src into one end of a loopback socket, tar -x out of the other into dst; seconds
// (negative when tar failed).
double TarSeconds(const fs::path& src, const fs::path& dst)
{
    fs::create_directories(dst);
    benchsupport::TLink link(false);
    const auto start = Clock::now();
    const pid_t writer = Spawn({ "tar", "-C", src.string(), "-cf", "-", "." }, link.sender, false);
    const pid_t reader = Spawn({ "tar", "-C", dst.string(), "-xf", "-" }, link.receiver, true);
    int ws = 0, rs = 0;
    ::waitpid(writer, &ws, 0);
    ::shutdown(link.sender, SHUT_WR);
    ::waitpid(reader, &rs, 0);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const bool ok = WIFEXITED(ws) && WEXITSTATUS(ws) == 0 && WIFEXITED(rs) && WEXITSTATUS(rs) == 0;
    return ok ? seconds : -1;
}

} // namespace

int main(int argc, char** argv)
{
    bool small = false, relayed = false;
    int files = 0, rounds = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--small")
            small = true;
        else if (a == "--relayed")
            relayed = true;
        else if (a == "--files" && i + 1 < argc)
            files = std::max(1, std::atoi(argv[++i]));
        else if (a == "--rounds" && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
    }
    if (!files)
        files = small ? 500 : 10000;
    if (!rounds)
        rounds = small ? 2 : 3;
    platform::SetMainThread();

    char tmpl[] = "/tmp/folder_bench.XXXXXX";
    if (!::mkdtemp(tmpl))
        return 2;
    const fs::path base = tmpl;
    const fs::path src = base / "src", dst = base / "dst";
    fs::create_directories(dst);
    std::mt19937 rng(1);
    for (int i = 0; i < files; ++i) {
        const fs::path sub = src / ("g" + std::to_string(i / 100));
        if (i % 100 == 0)
            fs::create_directories(sub);
        std::string data(1024 + rng() % 3073, '\0');
        for (auto& c : data)
            c = static_cast<char>(rng());
        std::ofstream(sub / ("f" + std::to_string(i) + ".bin"), std::ios::binary) << data;
    }

    int status = 0;
    {
        loopback::TLoopbackServer server;
        loopback::TLoopbackRelay relay(server, loopback::TRelayOptions { .StripOfferAddresses = relayed });
        TParty alice("alice", server.Port()), bob("bob", server.Port());
        if (!alice.session.WaitReady() || !bob.session.WaitReady() || !relay.WaitBound("alice") || !relay.WaitBound("bob"))
            return 3;
        alice.session.Connection().SetNoDelay(1);
        bob.session.Connection().SetNoDelay(1);
        uint32_t offerId = 0, offerCount = 0;
        bob.folders->OnGettedSendFolderRequest = [&](uint32_t id, uint32_t count, const std::string&, const std::string&) {
            offerId = id;
            offerCount = count;
        };
        bool allDirect = true, anyDirect = false;
        int round = 0;
        // One transfer into a fresh folder; items per second, 0 when it did not complete.
        auto transfer = [&]() -> double {
            const fs::path into = dst / ("t" + std::to_string(round++));
            fs::create_directories(into);
            offerId = 0;
            const auto start = Clock::now();
            TFolderTree tree;
            AddFolderTreeItem(tree, src.string());
            auto f = alice.folders->Create(static_cast<uint32_t>(tree.size()), 0, true, { "bob" }, BuildFolderListing(tree));
            f->TreeView = std::move(tree);
            f->SendListingToAll();
            platform::ProcessMessagesFor(10000, [&] { return offerId != 0; });
            if (!offerId) {
                f->Free();
                return 0;
            }
            auto r = bob.folders->Create(offerCount, offerId, false, { "alice" }, "");
            r->RootFolder = into.string();
            bool finished = false, direct = false;
            int failed = -1, received = 0;
            r->OnConnected = [&](TTalvaneFolderTransmitter& t, const std::string&) {
                auto ft = t.FileTransmitterOf("alice");
                direct = ft && ft->FolderBox && ft->FolderBox->Mode() != bmServer;
            };
            r->OnFileFinished = [&](TTalvaneFolderTransmitter&, const std::string&, const std::string&, int64_t) { ++received; };
            r->OnFinished = [&](TTalvaneFolderTransmitter&, const std::string&, int n) {
                finished = true;
                failed = n;
            };
            r->Accept();
            platform::ProcessMessagesFor(600000, [&] { return finished; });
            const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
            f->Free();
            r->Free();
            allDirect = allDirect && direct;
            anyDirect = anyDirect || direct;
            if (!finished || failed != 0 || received != files) {
                std::fprintf(stderr, "folder_bench: incomplete (%d of %d files, failed %d)\n", received, files, failed);
                return 0;
            }
            return offerCount / seconds;
        };
        auto tar = [&]() -> double {
            const double seconds = TarSeconds(src, dst / ("tar" + std::to_string(round++)));
            return seconds > 0 ? offerCount / seconds : 0;
        };
        const benchsupport::TInterleaved r = benchsupport::Interleave(rounds, transfer, tar);
        if (r.figure <= 0 || r.baseline <= 0) {
            status = 1;
        } else {
            const char* link = relayed ? (anyDirect ? "relayed asked, but a direct link came up" : "relayed")
                                       : (allDirect ? "direct" : "direct asked, but relayed (no direct link came up)");
            std::printf("folder transfer, %s: %u items (%d files of 1-4 KiB), from the offer to the end, %d rounds in turn with tar\n",
                link, offerCount, files, rounds);
            std::printf("  transfer:                    %8.0f items/s\n", r.figure);
            std::printf("  tar through a loopback socket: %6.0f items/s\n", r.baseline);
            std::printf("  median of the rounds' ratios: %.3f\n", r.ratio);
        }
    }
    std::error_code ec;
    fs::remove_all(base, ec);
    return status;
}
