// Block-stream throughput: a file from a sending process to a receiving process, over a
// direct box (4,096-byte blocks) and relayed through the loopback server (1,024-byte blocks),
// against two baselines taken in turns with it (A B A B, the median of the per-round ratios):
// the same window protocol in plain C (the same blocks, deflated at the same level, at most 10
// unacknowledged, each acknowledged; reads and writes joined as the stream joins them;
// relayed through a relay that deciphers and enciphers each frame), the ceiling a program of
// that wire can reach, and a plain copy of the same bytes over raw loopback TCP; and the peak
// memory of both ends, which stays flat whatever the file's size. The C program runs once more
// with its receiver and relay in processes of their own, as the client's ends and the server
// are: under load, switching between processes costs more than between one's threads. Three files per link:
// random bytes named .zip (sent stored, as archives are) and named .bin (compressed at zlib's
// default level), and text named .txt (compressible, at the default level on both sides).
// Usage: blockstream_bench [--small] [direct|relayed] [zip|bin|txt] [--rounds N] [--mib N]
// (--small: 16 MiB instead of 1 GiB and 1 round; --mib: files of N MiB; a link or a file kind
// alone runs only those cases; 5 rounds by default)
//
// The program is also its own sending and receiving end (--sender / --receiver), so each
// end's peak memory is its own process's.
#include "tests/support/LoopbackRelay.h"
#include "bench/Baselines.h"
#include "bench/SelfChild.h"
#include "tests/support/TestFiles.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/PeerSession.h"

#include "core/streams/FastStreamTransmitter.h"
#include "platform/MainThread.h"

#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <random>
#include <signal.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>


using namespace talvane;
using Clock = std::chrono::steady_clock;

namespace {

// The peak resident set of this process's own address space (getrusage's figure carries
// over exec from the parent).
long PeakKb()
{
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f)
        return 0;
    char line[256];
    long kb = 0;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1)
            break;
    std::fclose(f);
    return kb;
}

// An end's main thread as the program runs it: asleep until work is handed to it or a timer
// falls due. The headless pump also wakes every 10 ms to look at its condition, and each look
// here took the transmitter's lock from the thread reading the link: hundreds of wake-ups and
// lock hand-offs a second that the program does not make, counted against the end.
class TWokenLoop {
public:
    TWokenLoop()
    {
        platform::SetMainThreadWakeup([this] {
            {
                std::lock_guard lock(mutex_);
                woken_ = true;
            }
            wake_.notify_one();
        });
    }
    ~TWokenLoop() { platform::SetMainThreadWakeup({}); }
    TWokenLoop(const TWokenLoop&) = delete;
    TWokenLoop& operator=(const TWokenLoop&) = delete;

    // Runs the main thread's work until done() holds or ms pass; done() must turn true on the
    // main thread (it is looked at after each round of work). Its last value.
    bool RunUntil(uint32_t ms, const std::function<bool()>& done)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                woken_ = false;
            }
            platform::ProcessMessages();
            if (done())
                return true;
            const auto now = Clock::now();
            if (now >= deadline)
                return false;
            auto until = deadline;
            if (const uint32_t timer = platform::MsUntilNextTimer(); timer != platform::kNoTimer)
                until = std::min(until, now + std::chrono::milliseconds(timer));
            std::unique_lock lock(mutex_);
            wake_.wait_until(lock, until, [this] { return woken_; });
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool woken_ = false;
};

class TParty {
public:
    TParty(const std::string& login, uint16_t port, uint32_t boxWaitMs)
        : session(login, port)
    {
        TFastStreamHost host;
        host.SendToServer = [this](std::vector<uint8_t> f) { session.Connection().Send(f.data(), static_cast<int>(f.size())); };
        host.LoggedIn = [] { return true; };
        TFastStreamOptions o;
        o.BoxWaitMs = boxWaitMs;
        streams = std::make_unique<TFastStreamRegistry>(session.Boxes(), std::move(host), nullptr, o);
        streams->RegisterHandlers(session.Dispatcher());
    }
    ~TParty() { streams.reset(); }
    loopback::TPeerSession session;
    std::unique_ptr<TFastStreamRegistry> streams;
};

// --sender PORT FILE: prints its stream ID, reads the receiver's, runs until the end.
int RunSender(uint16_t port, const std::string& file)
{
    platform::SetMainThread();
    TParty alice("alice", port, 3000);
    if (!alice.session.WaitReady())
        return 3;
    auto s = alice.streams->Create<TFastStreamTransmitter>("bob", tdSend, TStreamFile::OpenRead(file));
    bool failed = false;
    s->OnError = [&](TFastStreamTransmitter&, const std::string&) { failed = true; };
    std::printf("%u\n", s->Id);
    std::fflush(stdout);
    s->SetPeerId(static_cast<uint32_t>(std::strtoul(benchsupport::ParentLine().c_str(), nullptr, 10)));
    std::printf("ready\n");
    std::fflush(stdout);
    TWokenLoop loop;
    const auto cost = benchsupport::TPartCost::Now(RUSAGE_SELF);
    loop.RunUntil(600000, [&] { return failed || !s->FileStream(); });
    const auto spent = benchsupport::TPartCost::Now(RUSAGE_SELF) - cost;
    std::printf("%d %ld %llu %.6f %ld %ld %.6f\n", failed ? 1 : 0, PeakKb(), static_cast<unsigned long long>(s->BlocksResent.load()),
        spent.cpuSeconds, spent.switches, spent.preempted, spent.userSeconds);
    std::fflush(stdout);
    ::_exit(0);
}

// --receiver PORT FILE SENDERID SIZE DIRECT: prints its stream ID, waits for a line, opens
// the box and asks for the stream; reports the seconds from its request (67, once the box is
// ready) to the end, and those the box took to get ready before it. The C baselines time
// their transfer on links already open, so the box's opening (a direct link and its settle
// pause) is reported beside the figure, not inside it.
int RunReceiver(uint16_t port, const std::string& file, uint32_t senderId, int64_t size, bool direct)
{
    platform::SetMainThread();
    TParty bob("bob", port, direct ? 3000 : 0);
    if (!bob.session.WaitReady())
        return 3;
    auto r = bob.streams->Create<TFastStreamTransmitter>("alice", tdReceive, TStreamFile::OpenWrite(file), size, senderId,
        TStreamFile::OpenWrite(file + ".RSUM"));
    bool failed = false;
    r->OnError = [&](TFastStreamTransmitter&, const std::string&) { failed = true; };
    std::printf("%u\n", r->Id);
    std::fflush(stdout);
    benchsupport::ParentLine();
    platform::ProcessMessagesFor(100);
    TWokenLoop loop;
    const auto cost = benchsupport::TPartCost::Now(RUSAGE_SELF);
    const auto opened = Clock::now();
    r->StartReceive();
    auto start = opened;
    bool asked = false;
    loop.RunUntil(600000, [&] {
        // The request leaves on the main thread as the box's wait ends (this pump's step).
        if (!asked && !r->Opening()) {
            asked = true;
            start = Clock::now();
        }
        return failed || !r->FileStream();
    });
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double boxSeconds = std::chrono::duration<double>(start - opened).count();
    const bool ok = !failed && r->Transferred() == size;
    const auto spent = benchsupport::TPartCost::Now(RUSAGE_SELF) - cost;
    std::printf("%d %.6f %ld %u %.6f %.6f %ld %ld %.6f\n", ok ? 0 : 1, seconds, PeakKb(), static_cast<unsigned>(r->BlockSize()), boxSeconds,
        spent.cpuSeconds, spent.switches, spent.preempted, spent.userSeconds);
    std::fflush(stdout);
    ::_exit(0);
}

struct TResult {
    double seconds = 0;
    double boxSeconds = 0;   // the box's opening before the request
    long senderKb = 0, receiverKb = 0;
    unsigned blockSize = 0;
    unsigned long long resent = 0;
    benchsupport::TPartsCost cost;
    bool ok = false;
};

TResult RunTransfer(const std::string& src, const std::string& dst, int64_t size, bool direct)
{
    // The server relays and keeps no copies: the C baseline's relay keeps none either.
    loopback::TLoopbackOptions options;
    options.MaxFramesKept = 0;
    loopback::TLoopbackServer server(options);
    loopback::TLoopbackRelay relay(server, loopback::TRelayOptions { .StripOfferAddresses = !direct });
    ::unlink(dst.c_str());
    ::unlink((dst + ".RSUM").c_str());
    const std::string port = std::to_string(server.Port());
    benchsupport::TSelfChild sender({ "--sender", port, src });
    const std::string senderId = sender.Line();
    relay.WaitBound("alice");
    benchsupport::TSelfChild receiver({ "--receiver", port, dst, senderId, std::to_string(size), direct ? "1" : "0" });
    const std::string receiverId = receiver.Line();
    relay.WaitBound("bob");
    sender.Say(receiverId);
    sender.Line();   // ready
    // This process runs only the server (and its relay) while the ends transfer.
    const auto serverCost = benchsupport::TPartCost::Now(RUSAGE_SELF);
    receiver.Say("go");
    TResult r;
    int rc = 1, src_ = 1;
    if (std::sscanf(receiver.Line().c_str(), "%d %lf %ld %u %lf %lf %ld %ld %lf", &rc, &r.seconds, &r.receiverKb, &r.blockSize, &r.boxSeconds,
            &r.cost.receiver.cpuSeconds, &r.cost.receiver.switches, &r.cost.receiver.preempted, &r.cost.receiver.userSeconds) != 9)
        rc = 1;
    if (std::sscanf(sender.Line().c_str(), "%d %ld %llu %lf %ld %ld %lf", &src_, &r.senderKb, &r.resent, &r.cost.sender.cpuSeconds,
            &r.cost.sender.switches, &r.cost.sender.preempted, &r.cost.sender.userSeconds) != 7)
        src_ = 1;
    r.cost.relay = benchsupport::TPartCost::Now(RUSAGE_SELF) - serverCost;
    r.ok = rc == 0 && src_ == 0;
    server.Stop();   // its threads run the relay's handlers
    return r;
}

void MakeRandomFile(const std::string& path, int64_t size)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::mt19937_64 rng(2026);
    std::vector<uint64_t> buf(8192);
    for (int64_t done = 0; done < size;) {
        for (auto& w : buf)
            w = rng();
        const size_t n = static_cast<size_t>(std::min<int64_t>(size - done, static_cast<int64_t>(buf.size() * 8)));
        (void)!::write(fd, buf.data(), n);
        done += static_cast<int64_t>(n);
    }
    ::close(fd);
}

// Text of words drawn from a small vocabulary, in lines: it deflates to about a third.
void MakeTextFile(const std::string& path, int64_t size)
{
    static const char* const kWords[] = { "the", "message", "folder", "stream", "block", "server", "client", "a",
        "transfer", "of", "and", "to", "window", "link", "is", "on", "with", "data", "file", "user", "login", "box",
        "acknowledgement", "in", "received", "sent", "contact", "team", "history", "for", "this", "that" };
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::mt19937_64 rng(2027);
    std::string buf;
    for (int64_t done = 0; done < size;) {
        buf.clear();
        while (buf.size() < (1u << 20)) {
            const int words = 6 + static_cast<int>(rng() % 10);
            for (int w = 0; w < words; ++w) {
                buf += kWords[rng() % (sizeof kWords / sizeof kWords[0])];
                buf += w + 1 < words ? ' ' : '\n';
            }
        }
        const size_t n = static_cast<size_t>(std::min<int64_t>(size - done, static_cast<int64_t>(buf.size())));
        (void)!::write(fd, buf.data(), n);
        done += static_cast<int64_t>(n);
    }
    ::close(fd);
}

} // namespace

int main(int argc, char** argv)
{
    ::signal(SIGPIPE, SIG_IGN);
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "--sender" && argc >= 4)
        return RunSender(static_cast<uint16_t>(std::atoi(argv[2])), argv[3]);
    if (mode == "--receiver" && argc >= 7)
        return RunReceiver(static_cast<uint16_t>(std::atoi(argv[2])), argv[3], static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10)),
            std::strtoll(argv[5], nullptr, 10), std::string(argv[6]) == "1");

    bool small = false, onlyDirect = false, onlyRelayed = false, onlyZip = false, onlyBin = false, onlyTxt = false;
    int rounds = 0;
    int64_t mibs = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--rounds" && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        if (a == "--mib" && i + 1 < argc)
            mibs = std::max(1, std::atoi(argv[++i]));
        small = small || a == "--small";
        onlyDirect = onlyDirect || a == "direct";
        onlyRelayed = onlyRelayed || a == "relayed";
        onlyZip = onlyZip || a == "zip";
        onlyBin = onlyBin || a == "bin";
        onlyTxt = onlyTxt || a == "txt";
    }
    if (!rounds)
        rounds = small ? 1 : 5;
    const int64_t size = mibs ? (mibs << 20) : small ? (16ll << 20) : (1ll << 30);
    char tmpl[] = "/tmp/blockstream_bench.XXXXXX";
    const std::string dir = ::mkdtemp(tmpl);
    const std::string zip = dir + "/data.zip", bin = dir + "/data.bin", txt = dir + "/data.txt", out = dir + "/out";
    MakeRandomFile(zip, size);
    ::link(zip.c_str(), bin.c_str());
    MakeTextFile(txt, size);
    const double mib = static_cast<double>(size) / (1 << 20);

    std::printf("block stream, %.0f MiB files, receiving end's request to its end (its box opened before),\n"
                "%d rounds in turn with the C window protocol (10 blocks in flight, joined reads and writes) and a raw copy\n",
        mib, rounds);
    const bool anyKind = onlyZip || onlyBin || onlyTxt;
    int failures = 0;
    for (bool direct : { true, false }) {
        if ((direct && onlyRelayed && !onlyDirect) || (!direct && onlyDirect && !onlyRelayed))
            continue;
        const size_t block = direct ? TFastStreamTransmitter::kDirectBlockSize : TFastStreamTransmitter::kDefaultBlockSize;
        for (const std::string* src : { &zip, &bin, &txt }) {
            if (anyKind && !((src == &zip && onlyZip) || (src == &bin && onlyBin) || (src == &txt && onlyTxt)))
                continue;
            const char* kind = src == &zip ? ".zip (stored)" : src == &bin ? ".bin (default)" : ".txt (default)";
            std::vector<double> rates, ceilings, apart, raws, toCeiling, toApart, toRaw, boxMs;
            // CPU ms and context switches per MiB of each part, ours and the C program's in processes apart.
            std::vector<double> cpu[2][3], switches[2][3], preempted[2][3], user[2][3];
            auto keepCost = [&](int who, const benchsupport::TPartsCost& c) {
                const benchsupport::TPartCost* parts[3] = { &c.sender, &c.relay, &c.receiver };
                for (int p = 0; p < 3; ++p) {
                    cpu[who][p].push_back(parts[p]->cpuSeconds * 1000 / mib);
                    switches[who][p].push_back(static_cast<double>(parts[p]->switches) / mib);
                    preempted[who][p].push_back(static_cast<double>(parts[p]->preempted) / mib);
                    user[who][p].push_back(parts[p]->userSeconds * 1000 / mib);
                }
            };
            TResult r;
            for (int round = 0; round < rounds; ++round) {
                r = RunTransfer(*src, out, size, direct);
                const bool same = r.ok && testsupport::SameFiles(*src, out);
                if (!same) {
                    ++failures;
                    break;
                }
                rates.push_back(mib / r.seconds);
                keepCost(0, r.cost);
                boxMs.push_back(r.boxSeconds * 1000);
                ceilings.push_back(mib / benchsupport::WindowProtocolSeconds(*src, out, size, block,
                    TFastStreamTransmitter::kInitialCredit, !direct,
                    src == &zip ? benchsupport::kStoredBlocks : Z_DEFAULT_COMPRESSION));
                // A baseline counts only when it delivered the file whole.
                const bool ceilingWhole = testsupport::SameFiles(*src, out);
                benchsupport::TPartsCost apartCost;
                apart.push_back(mib / benchsupport::WindowProtocolSeconds(*src, out, size, block,
                    TFastStreamTransmitter::kInitialCredit, !direct,
                    src == &zip ? benchsupport::kStoredBlocks : Z_DEFAULT_COMPRESSION, true, &apartCost));
                keepCost(1, apartCost);
                const bool apartWhole = testsupport::SameFiles(*src, out);
                raws.push_back(mib / benchsupport::RawCopySeconds(*src, out, size));
                if (!ceilingWhole || !apartWhole || !testsupport::SameFiles(*src, out)) {
                    ++failures;
                    std::printf("a baseline did not deliver the file whole\n");
                    break;
                }
                toCeiling.push_back(rates.back() / ceilings.back());
                toApart.push_back(rates.back() / apart.back());
                toRaw.push_back(rates.back() / raws.back());
            }
            if (rates.size() < static_cast<size_t>(rounds)) {
                std::printf("%-8s %5zu-byte blocks, %s: FAILED\n", direct ? "direct" : "relayed", block, kind);
                continue;
            }
            std::printf("%-8s %5u-byte blocks, %s: %8.1f MiB/s; C window protocol %8.1f MiB/s, ratio %.3f; the same in "
                        "processes apart %8.1f MiB/s, ratio %.3f; raw copy %8.1f "
                        "MiB/s, ratio %.3f; box opened in %.0f ms; peak memory sender %ld KiB, receiver %ld KiB, resent %llu\n",
                direct ? "direct" : "relayed", r.blockSize, kind,
                benchsupport::Median(rates), benchsupport::Median(ceilings), benchsupport::Median(toCeiling),
                benchsupport::Median(apart), benchsupport::Median(toApart), benchsupport::Median(raws), benchsupport::Median(toRaw), benchsupport::Median(boxMs), r.senderKb, r.receiverKb,
                r.resent);
            auto costLine = [&](int who) {
                std::string line;
                const char* names[3] = { "sender", "relay", "receiver" };
                for (int p = 0; p < 3; ++p) {
                    char part[96];
                    std::snprintf(part, sizeof part, "%s%s %.2f/%.2f (%.0f/%.0f)", p ? ", " : "", names[p], benchsupport::Median(cpu[who][p]),
                        benchsupport::Median(user[who][p]), benchsupport::Median(switches[who][p]), benchsupport::Median(preempted[who][p]));
                    line += part;
                }
                return line;
            };
            std::printf("         CPU ms per MiB, all/outside the kernel (waits/preemptions per MiB): %s; C in processes apart: %s\n", costLine(0).c_str(),
                costLine(1).c_str());
            std::fflush(stdout);
        }
    }
    for (const auto& f : { zip, bin, txt, out, out + ".RSUM" })
        ::unlink(f.c_str());
    ::rmdir(dir.c_str());
    return failures ? 1 : 0;
}
