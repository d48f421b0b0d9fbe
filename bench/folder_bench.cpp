// Folder transfer rate: a folder of small files (1 to 4 KiB of random bytes, 100 to a
// sub-folder) sent from one party to another through the loopback server, over a direct box
// (or relayed: --relayed), in items per second, timed from the offer (the sender's walk over
// its folder and its listing) to the end of the walk at the receiving end, which accepts as
// soon as the offer arrives. Both parties run in this process and share its main thread, as
// two windows of one program would not: the figure is a floor. Baseline, taken in turns with
// the transfer (A B A B, the median of the per-round ratios) and timed the same way, from
// its start to its end: tar writing the same folder into a loopback socket and tar reading it
// out of the other end into a fresh folder (relayed: through a relay copying the bytes, the
// figure's two hops).
// A third figure, in the same turns: the exchange's ceiling. The folder exchange is lock-step
// per item and its peers rely on that, so the rate of the exchange itself bounds any program
// that speaks it: a minimal one in plain sockets (below) sends the transfer's very frames item
// by item over the same kinds of path (a direct link, and the two hops through an enciphering
// relay that stand for the server), answering each at once, with no file work ("exchange
// alone"), then again with the file work tar does too (read each file, make and write it at
// the other end, make each folder: "exchange with the files"). The second is the ceiling;
// the walk and the offer are left out, which only raises it.
// Usage: folder_bench [--small] [--relayed] [--files N] [--rounds N] [--transfer-only | --ceiling-only]
//   (--transfer-only: the transfer alone, no baselines, for profiling it; --ceiling-only: the
//   exchange with the files alone, for profiling it beside the transfer)
//   (--small: 500 files instead of 10,000, 3 rounds instead of 7)
// Every transfer's and every tar's files are compared byte for byte with their sources
// (off the clock). Goal: the transfer at least 0.9 of the exchange's ceiling.
#include "bench/Baselines.h"
#include "tests/support/LoopbackRelay.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/PeerSession.h"

#include "platform/MainThread.h"
#include "core/files/TalvaneFolderTransmitter.h"
#include "core/streams/FastStreamTransmitter.h"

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
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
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

// tar -c of src into one end of a loopback socket, tar -x out of the other into dst, directly
// or through a relay that copies the bytes as they come (the figure's two hops through the
// server); seconds (negative when tar failed).
double TarSeconds(const fs::path& src, const fs::path& dst, bool relayed)
{
    fs::create_directories(dst);
    benchsupport::TLink link(relayed);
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

// Whether every file under src arrived under into with the same bytes (the receiver may put
// the tree under a folder of src's name); names the first that did not in why.
bool SameFiles(const fs::path& src, const fs::path& into, std::string& why)
{
    const fs::path named = into / src.filename();
    const fs::path root = fs::exists(named) ? named : into;
    size_t count = 0;
    for (const auto& e : fs::recursive_directory_iterator(src)) {
        if (!e.is_regular_file())
            continue;
        // The path below src, by its text: fs::relative resolves every component on disk.
        const fs::path got = root / e.path().string().substr(src.string().size() + 1);
        std::ifstream a(e.path(), std::ios::binary), b(got, std::ios::binary);
        const std::string want((std::istreambuf_iterator<char>(a)), std::istreambuf_iterator<char>());
        const std::string have((std::istreambuf_iterator<char>(b)), std::istreambuf_iterator<char>());
        if (!b || want != have) {
            why = got.string() + (b ? " differs from its source" : " is missing");
            return false;
        }
        ++count;
    }
    return count > 0 || (why = "no files", false);
}

// ---- the exchange alone ----

// One item as the exchange carries it, every frame made before the clock.
struct TExchangeItem {
    bool folder = false;
    std::string local;                   // a file's source
    std::string target;                  // where it lands (file or folder)
    size_t size = 0;
    std::vector<uint8_t> start;          // 218 or 216, from the sender
    std::vector<uint8_t> data;           // its 65 frames joined, for the link's block size
    uint32_t blocks = 0;
    std::vector<uint8_t> answer;         // 217 (folder) or 67 (file), from the receiver
    std::vector<uint8_t> acks;           // the 66 of every block, joined
    std::vector<uint8_t> end;            // 68
};

std::vector<TExchangeItem> ExchangeItems(const fs::path& src, const fs::path& into, bool relayed)
{
    TFolderTree tree;
    AddFolderTreeItem(tree, src.string());
    const uint32_t folderId = 0x1234567, boxId = 0x89ABCDE;
    const size_t blockSize = relayed ? TFastStreamTransmitter::kDefaultBlockSize : TFastStreamTransmitter::kDirectBlockSize;
    std::vector<TExchangeItem> items;
    uint32_t id = 1000;
    for (size_t i = 0; i < tree.size(); ++i) {
        TExchangeItem it;
        const std::string wire = FolderNodeWirePath(tree, i);
        std::string rel = wire;
        std::replace(rel.begin(), rel.end(), '\\', '/');
        it.target = (into / rel).string();
        it.folder = !tree[i].IsFile;
        if (it.folder) {
            it.start = BuildFolderCreateDirectory("bob", folderId, wire);
            it.answer = BuildFolderNextItem("alice", "bob", folderId);
        } else {
            it.local = FolderNodeLocalPath(tree, i);
            std::ifstream in(it.local, std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            it.size = bytes.size();
            ++id;
            it.start = BuildFolderFileStart("bob", folderId, id, static_cast<int64_t>(it.size), wire);
            it.answer = BuildFastStreamStart("alice", id, boxId, static_cast<uint16_t>(blockSize), 0);
            for (size_t at = 0; at < bytes.size(); at += blockSize, ++it.blocks) {
                std::vector<uint8_t> block(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(std::min(bytes.size(), at + blockSize)));
                Compress(block, BlockLevelFor(it.local));
                std::vector<uint8_t> frame;
                BuildFastStreamData(frame, "bob", id, it.blocks, block.data(), block.size());
                it.data.insert(it.data.end(), frame.begin(), frame.end());
                const auto ack = BuildFastStreamAck("alice", id, it.blocks);
                it.acks.insert(it.acks.end(), ack.begin(), ack.end());
            }
            it.end = BuildFastStreamFinished("alice", id);
        }
        items.push_back(std::move(it));
    }
    return items;
}

// Frames from one socket; through the relay each body is enciphered, with a key state per
// direction, as the server connection's are.
struct TFrameIn {
    int fd = -1;
    bool ciphered = false;
    uint8_t key[8];
    std::vector<uint8_t> buf = std::vector<uint8_t>(1 << 16);
    size_t held = 0, at = 0;
    TFrameIn(int f, bool c) : fd(f), ciphered(c) { std::memcpy(key, benchsupport::kLinkKey, 8); }
    // The next frame's type (its bytes stay until the next call), 0 when the link closed.
    uint8_t Next()
    {
        for (;;) {
            if (held - at >= 3) {
                const size_t length = buf[at + 1] | static_cast<size_t>(buf[at + 2]) << 8;
                if (length >= 3 && held - at >= length) {
                    uint8_t* frame = buf.data() + at;
                    if (ciphered)
                        TBotEncrypty::DecryptWith(key, frame + 3, static_cast<int>(length - 3));
                    at += length;
                    return frame[0];
                }
            }
            std::memmove(buf.data(), buf.data() + at, held - at);
            held -= at;
            at = 0;
            const ssize_t n = ::recv(fd, buf.data() + held, buf.size() - held, 0);
            if (n <= 0)
                return 0;
            held += static_cast<size_t>(n);
        }
    }
};

struct TFrameOut {
    int fd = -1;
    bool ciphered = false;
    uint8_t key[8];
    std::vector<uint8_t> out;
    TFrameOut(int f, bool c) : fd(f), ciphered(c) { std::memcpy(key, benchsupport::kLinkKey, 8); }
    void Add(const std::vector<uint8_t>& frames)
    {
        const size_t from = out.size();
        out.insert(out.end(), frames.begin(), frames.end());
        if (!ciphered)
            return;
        for (size_t at = from; at + 3 <= out.size();) {
            const size_t length = out[at + 1] | static_cast<size_t>(out[at + 2]) << 8;
            TBotEncrypty::EncryptWith(key, out.data() + at + 3, static_cast<int>(length - 3));
            at += length;
        }
    }
    // What was added leaves in one write.
    void Flush()
    {
        benchsupport::SendAll(fd, out.data(), out.size());
        out.clear();
    }
    void Send(const std::vector<uint8_t>& frames)
    {
        Add(frames);
        Flush();
    }
};

// The items sent lock-step as the transfer sends them, by a sender and a receiver that answer
// each frame at once: direct, items and blocks go over a direct link and the starts (67) and
// ends (68) over the relay; relayed, everything goes over the relay and the sender moves on at
// the end (68). With files, the sender reads each file when its start comes and the receiver
// makes each folder, and makes and writes each file, as tar does. Seconds, negative when the
// exchange broke off.
double ExchangeSeconds(const std::vector<TExchangeItem>& items, bool relayed, bool files)
{
    benchsupport::TLink server(true, true);
    std::unique_ptr<benchsupport::TLink> direct;
    if (!relayed)
        direct = std::make_unique<benchsupport::TLink>(false);
    const int senderLink = relayed ? server.sender : direct->sender;
    const int receiverLink = relayed ? server.receiver : direct->receiver;
    const std::vector<uint8_t> completed = BuildFolderCompleted("bob", 0x1234567, 0);
    bool receiverOk = false;
    const auto start = Clock::now();
    std::thread receiver([&] {
        TFrameIn in(receiverLink, relayed);
        TFrameOut link(receiverLink, relayed), viaServer(server.receiver, true);
        TFrameOut& toServer = relayed ? link : viaServer;
        std::vector<char> zeros(4096);
        size_t next = 0;
        uint32_t got = 0;
        int fd = -1;
        for (;;) {
            const uint8_t type = in.Next();
            if (type == 0)
                return;
            if (type == mtFolderCompleted) {
                receiverOk = next == items.size();
                return;
            }
            if (type == mtFolderCreateDirectory || type == mtFolderFileStart) {
                if (next >= items.size())
                    return;
                const auto& it = items[next++];
                if (it.folder) {
                    if (files)
                        ::mkdir(it.target.c_str(), 0755);
                    link.Send(it.answer);
                    continue;
                }
                got = 0;
                if (files)
                    fd = ::open(it.target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
                toServer.Send(it.answer);
            } else if (type == mtFastStreamData) {
                const auto& it = items[next - 1];
                if (++got < it.blocks)
                    continue;
                if (fd >= 0) {
                    for (size_t at = 0; at < it.size; at += zeros.size())
                        (void)!::pwrite(fd, zeros.data(), std::min(zeros.size(), it.size - at), static_cast<off_t>(at));
                    ::close(fd);
                    fd = -1;
                }
                // The acknowledgements, then the end.
                link.Add(it.acks);
                if (&toServer == &link) {
                    link.Add(it.end);
                    link.Flush();
                } else {
                    link.Flush();
                    toServer.Send(it.end);
                }
            }
        }
    });
    bool ok = true;
    {
        TFrameOut link(senderLink, relayed);
        TFrameIn in(senderLink, relayed);
        std::unique_ptr<TFrameIn> fromServerOwn;
        if (!relayed)
            fromServerOwn = std::make_unique<TFrameIn>(server.sender, true);
        TFrameIn& fromServer = relayed ? in : *fromServerOwn;
        std::vector<char> buf(1 << 16);
        // Frames of other kinds that come meanwhile (late ends over the relay) are passed over.
        auto await = [&](TFrameIn& from, uint8_t type, uint32_t count) {
            while (count > 0) {
                const uint8_t t = from.Next();
                if (t == 0)
                    return false;
                if (t == type)
                    --count;
            }
            return true;
        };
        for (const auto& it : items) {
            link.Send(it.start);
            if (it.folder) {
                ok = await(in, mtFolderNextItem, 1);
            } else {
                ok = await(fromServer, mtFastStreamStart, 1);
                if (files) {
                    const int fd = ::open(it.local.c_str(), O_RDONLY | O_CLOEXEC);
                    if (fd >= 0) {
                        (void)!::pread(fd, buf.data(), std::min(buf.size(), it.size), 0);
                        ::close(fd);
                    }
                }
                link.Send(it.data);
                ok = ok && (relayed ? await(in, mtFastStreamFinished, 1) : await(in, mtFastStreamAck, it.blocks));
            }
            if (!ok)
                break;
        }
        if (ok)
            link.Send(completed);
        receiver.join();
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return ok && receiverOk ? seconds : -1;
}

} // namespace

int main(int argc, char** argv)
{
    bool small = false, relayed = false, transferOnly = false, ceilingOnly = false;
    int files = 0, rounds = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--small")
            small = true;
        else if (a == "--relayed")
            relayed = true;
        else if (a == "--transfer-only")
            transferOnly = true;
        else if (a == "--ceiling-only")
            ceilingOnly = true;
        else if (a == "--help" || a == "-h") {
            std::printf("folder_bench [--small] [--relayed] [--files N] [--rounds N] [--transfer-only | --ceiling-only]\n"
                        "  the transfer of a folder of small files against tar and the exchange's ceiling, in turns\n"
                        "  --small          500 files and 3 rounds instead of 10,000 and 7\n"
                        "  --relayed        through the server instead of a direct link\n"
                        "  --files N        N files\n"
                        "  --rounds N       N rounds\n"
                        "  --transfer-only  the transfer alone, no baselines (for profiling it)\n"
                        "  --ceiling-only   the exchange with the files alone (for profiling it)\n");
            return 0;
        }
        else if (a == "--files" && i + 1 < argc)
            files = std::max(1, std::atoi(argv[++i]));
        else if (a == "--rounds" && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
    }
    if (!files)
        files = small ? 500 : 10000;
    if (!rounds)
        rounds = small ? 3 : 7;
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
        // The server relays and keeps no copies: the lock-step program's relay keeps none either.
        loopback::TLoopbackOptions options;
        options.MaxFramesKept = 0;
        loopback::TLoopbackServer server(options);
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
        // The receiver's wait for a direct link before it says it is ready (up to its bound
        // when none comes), and the rate of the items after it.
        std::vector<double> boxWaitMs, itemsOnly;
        // What the process had spent when the transfer's last step returned: the byte check
        // and the removal of the received tree after it are not the transfer's cost.
        benchsupport::TPartCost transferEnd;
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
            Clock::time_point accepted, connected;
            r->OnConnected = [&](TTalvaneFolderTransmitter& t, const std::string&) {
                connected = Clock::now();
                auto ft = t.FileTransmitterOf("alice");
                direct = ft && ft->FolderBox && ft->FolderBox->Mode() != bmServer;
            };
            r->OnFileFinished = [&](TTalvaneFolderTransmitter&, const std::string&, const std::string&, int64_t) { ++received; };
            // An item the receiver refused is named, so that a short count says why.
            std::string refusals;
            r->OnItemRefused = [&](TTalvaneFolderTransmitter&, const std::string& path, const std::string& why) {
                if (refusals.size() < 1000)
                    refusals += "\n  refused " + path + ": " + why;
            };
            r->OnFinished = [&](TTalvaneFolderTransmitter&, const std::string&, int n) {
                finished = true;
                failed = n;
            };
            accepted = Clock::now();
            r->Accept();
            platform::ProcessMessagesFor(600000, [&] { return finished; });
            const auto end = Clock::now();
            const double seconds = std::chrono::duration<double>(end - start).count();
            f->Free();
            r->Free();
            transferEnd = benchsupport::TPartCost::Now(RUSAGE_SELF);
            allDirect = allDirect && direct;
            anyDirect = anyDirect || direct;
            if (!finished || failed != 0 || received != files) {
                std::fprintf(stderr, "folder_bench: incomplete (%d of %d files, failed %d)%s\n", received, files, failed, refusals.c_str());
                return 0;
            }
            std::string why;
            if (!SameFiles(src, into, why)) {
                std::fprintf(stderr, "folder_bench: the transfer's %s\n", why.c_str());
                return 0;
            }
            std::error_code ec;
            fs::remove_all(into, ec);
            boxWaitMs.push_back(std::chrono::duration<double, std::milli>(connected - accepted).count());
            itemsOnly.push_back(offerCount / std::chrono::duration<double>(end - connected).count());
            return offerCount / seconds;
        };
        auto tar = [&]() -> double {
            const fs::path into = dst / ("tar" + std::to_string(round++));
            const double seconds = TarSeconds(src, into, relayed);
            std::string why;
            if (seconds > 0 && !SameFiles(src, into, why)) {
                std::fprintf(stderr, "folder_bench: tar's %s\n", why.c_str());
                return 0;
            }
            std::error_code ec;
            fs::remove_all(into, ec);
            return seconds > 0 ? offerCount / seconds : 0;
        };
        // The exchange alone and with the files, into one folder made afresh each time.
        const fs::path xdst = dst / "x";
        fs::create_directories(xdst);
        const std::vector<TExchangeItem> items = transferOnly ? std::vector<TExchangeItem>() : ExchangeItems(src, xdst, relayed);
        auto exchange = [&](bool withFiles) -> double {
            std::error_code ec;
            fs::remove_all(xdst, ec);
            fs::create_directories(xdst);
            const double seconds = ExchangeSeconds(items, relayed, withFiles);
            return seconds > 0 ? static_cast<double>(items.size()) / seconds : 0;
        };
        // In turns: transfer, tar, exchange alone, exchange with the files.
        std::vector<double> rates[4], ratios[3], toCeiling, afterWaitToCeiling;
        std::vector<double> cpuPerItem, switchesPerItem, ceilingCpuPerItem, ceilingSwitchesPerItem;
        for (int i = 0; i < rounds; ++i) {
            if (ceilingOnly) {
                const auto beforeCeiling = benchsupport::TPartCost::Now(RUSAGE_SELF);
                const double rate = exchange(true);
                const auto cost = benchsupport::TPartCost::Now(RUSAGE_SELF) - beforeCeiling;
                std::printf("  the exchange's ceiling: %8.0f items/s  (%.0f us CPU, %.1f waits per item, all threads)\n", rate,
                    cost.cpuSeconds * 1e6 / static_cast<double>(items.size()), static_cast<double>(cost.switches) / static_cast<double>(items.size()));
                status = status || rate <= 0;
                continue;
            }
            const auto before = benchsupport::TPartCost::Now(RUSAGE_SELF);
            transferEnd = before;
            rates[0].push_back(transfer());
            const auto cost = transferEnd - before;
            cpuPerItem.push_back(cost.cpuSeconds * 1e6 / offerCount);
            switchesPerItem.push_back(static_cast<double>(cost.switches) / offerCount);
            if (transferOnly) {
                std::printf("  transfer: %8.0f items/s  (%.0f us CPU, %.1f waits per item, all threads); the wait for a direct "
                            "link %.0f ms, the items after it %.0f items/s\n", rates[0].back(), cpuPerItem.back(),
                    switchesPerItem.back(), boxWaitMs.back(), itemsOnly.back());
                continue;
            }
            rates[1].push_back(tar());
            rates[2].push_back(exchange(false));
            const auto beforeCeiling = benchsupport::TPartCost::Now(RUSAGE_SELF);
            rates[3].push_back(exchange(true));
            const auto ceilingCost = benchsupport::TPartCost::Now(RUSAGE_SELF) - beforeCeiling;
            ceilingCpuPerItem.push_back(ceilingCost.cpuSeconds * 1e6 / static_cast<double>(items.size()));
            ceilingSwitchesPerItem.push_back(static_cast<double>(ceilingCost.switches) / static_cast<double>(items.size()));
            for (int k = 0; k < 3; ++k)
                ratios[k].push_back(rates[1].back() > 0 ? rates[k == 0 ? 0 : k + 1].back() / rates[1].back() : 0);
            toCeiling.push_back(rates[3].back() > 0 ? rates[0].back() / rates[3].back() : 0);
            afterWaitToCeiling.push_back(rates[3].back() > 0 && !itemsOnly.empty() ? itemsOnly.back() / rates[3].back() : 0);
        }
        if (ceilingOnly)
            rounds = 0;
        else if (transferOnly)
            rounds = 0;
        const double figure = benchsupport::Median(rates[0]), baseline = benchsupport::Median(rates[1]);
        if (ceilingOnly) {
        } else if (transferOnly) {
            status = figure > 0 ? 0 : 1;
        } else if (figure <= 0 || baseline <= 0 || benchsupport::Median(rates[2]) <= 0 || benchsupport::Median(rates[3]) <= 0) {
            status = 1;
        } else {
            const char* link = relayed ? (anyDirect ? "relayed asked, but a direct link came up" : "relayed")
                                       : (allDirect ? "direct" : "direct asked, but relayed (no direct link came up)");
            std::printf("folder transfer, %s: %u items (%d files of 1-4 KiB), from the offer to the end, %d rounds in turn with tar\n",
                link, offerCount, files, rounds);
            std::printf("  transfer:                      %8.0f items/s  (%.0f us CPU, %.1f waits per item, all threads)\n", figure,
                benchsupport::Median(cpuPerItem), benchsupport::Median(switchesPerItem));
            std::printf("  of which the receiver's wait for a direct link before its first item: %.0f ms; the items after it "
                        "%.0f items/s\n", benchsupport::Median(boxWaitMs), benchsupport::Median(itemsOnly));
            std::printf("  tar through a loopback socket%s: %8.0f items/s\n", relayed ? " and a copying relay" : "", baseline);
            std::printf("  the exchange alone:            %8.0f items/s\n", benchsupport::Median(rates[2]));
            std::printf("  the exchange's ceiling:        %8.0f items/s  (the exchange with the file work tar does; %.0f us CPU, %.1f waits per item)\n",
                benchsupport::Median(rates[3]), benchsupport::Median(ceilingCpuPerItem), benchsupport::Median(ceilingSwitchesPerItem));
            std::printf("  median of the rounds' ratios to tar: transfer %.3f, exchange alone %.3f, ceiling %.3f\n",
                benchsupport::Median(ratios[0]), benchsupport::Median(ratios[1]), benchsupport::Median(ratios[2]));
            std::printf("  median of the rounds' ratios, transfer / the exchange's ceiling: %.3f\n", benchsupport::Median(toCeiling));
            // The lock-step program opens no box and so never waits for one: the items alone.
            std::printf("  the same for the items after the wait for a direct link: %.3f\n", benchsupport::Median(afterWaitToCeiling));
            benchsupport::Goal("transfer / the exchange's ceiling", benchsupport::Median(toCeiling), false, 0.9);
        }
    }
    std::error_code ec;
    fs::remove_all(base, ec);
    return status;
}
