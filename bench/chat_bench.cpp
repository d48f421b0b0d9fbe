// Chat message round trip, from SendMessage to the acknowledgement that empties its
// pending entry, between two clients logged in to the loopback server on 127.0.0.1 (the
// server relays the message and the acknowledgement, checking the sender of each), at 1, 100
// and 1,000 messages in flight (--small: 1 and 100): median and 99th percentile. Baseline,
// taken in turns with the figure burst by burst (A B A B, the median of the per-round
// ratios): frames of the same size through a plain relay to an echo behind it (the two hops
// there and back that a message and its acknowledgement make through the server), written one
// after another and, in a second echo, in one write per burst as the client joins them; both
// are printed and the goal (p50 and p99 at most 2x) stands against the faster of the two.
// Beside them, in the same turns, the server's relay alone: the same frames and acknowledgements
// through the same loopback server between two plain sockets with no client code (the floor of
// this exchange, which the clients' part is measured above).
// Both run on links opened before any clock starts, and both time each message from its own
// send until it is back. The client's messages are sent from a turn of
// the main loop, as the program's windows send them. Also the main thread's CPU time per
// message, both clients being on it, and every thread's CPU time per message over the chat
// bursts, grouped by the client whose login started it.
// The receiving client runs in a copy of this program, as each client is its own program in
// real use; --one-process runs both on this one main thread instead.
// Usage: chat_bench [--small] [--one-process] [--rounds N] [--inflight N]... [--chat-only] [--help]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <fstream>
#include <set>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/syscall.h>

#include <optional>

#include "bench/Baselines.h"
#include "bench/SelfChild.h"
#include "tests/support/ProgramFolder.h"
#include "tests/support/SocketTestSupport.h"
#include "tests/support/LoopbackLogin.h"
#include "tests/support/LoopbackPresence.h"
#include "tests/support/LoopbackRelay.h"
#include "tests/support/LoopbackServer.h"
#include "platform/MainThread.h"
#include "core/chat/TalvaneClientChat.h"
#include "core/chat/TalvaneChat.h"
#include "core/session/TalvaneClient.h"
#include "core/session/TalvaneClientSession.h"
#include "core/session/TalvaneClientSettings.h"
#include "core/streams/TalvaneClientStreams.h"

using namespace talvane;
using Clock = std::chrono::steady_clock;

namespace {

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// CPU time the calling thread has used, in microseconds.
double ThreadCpuUs()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

// CPU time (ns) of each thread of this process, by thread ID.
std::map<int, uint64_t> ThreadsCpuNs()
{
    std::map<int, uint64_t> cpu;
    DIR* dir = ::opendir("/proc/self/task");
    if (!dir)
        return cpu;
    while (const dirent* e = ::readdir(dir)) {
        const int tid = std::atoi(e->d_name);
        if (tid <= 0)
            continue;
        std::ifstream in(std::string("/proc/self/task/") + e->d_name + "/schedstat");
        uint64_t ns = 0;
        if (in >> ns)
            cpu[tid] = ns;
    }
    ::closedir(dir);
    return cpu;
}

std::set<int> ThreadIds()
{
    std::set<int> ids;
    for (const auto& [tid, ns] : ThreadsCpuNs())
        ids.insert(tid);
    return ids;
}

double Percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    size_t i = static_cast<size_t>(p * (v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}


std::unique_ptr<TTalvaneClient> LoggedIn(uint16_t port, const std::string& login)
{
    TTalvaneClientOptions o;
    o.DetectDevicesOnCreate = false;
    auto c = std::make_unique<TTalvaneClient>(o);
    c->Settings().SetLoginServerAddress("127.0.0.1");
    c->Settings().SetLoginServerPort(port);
    c->Settings().SetMainListenPort(sockettest::FreeTcpPort());
    c->InternalVersion = kProgramInternalVersion;
    // Everything through the server: no direct links.
    c->Streams().SetBoxHost({.ListenPorts = [] { return std::vector<uint16_t> {}; }});
    c->Streams().SetBoxHost({.LocalAddresses = [] { return std::string("127.0.0.1"); }});
    c->Session().Login(login, "123456", stOnline, "", false);
    platform::ProcessMessagesFor(10000, [&] { return c->Session().Logined() && !c->Session().ConnectThread; });
    return c;
}

void Say(const std::string& line)
{
    const std::string s = line + "\n";
    (void)!::write(1, s.data(), s.size());
}

// --receiver PORT: the receiving client in a process of its own, as it runs in real use.
// Logs in as 10002 and says "ready", then runs its main loop as the sender's does, while a
// thread answers the parent's "cpu" with "cpu MAIN OTHERS LAST": ns so far of the main
// thread and of the client's other threads, and the steady clock (ns) of the last message
// the handler took; any other line (or the parent gone) ends it.
int RunReceiver(uint16_t port)
{
    platform::SetMainThread();
    testsupport::TProgramFolder folder("chat-bench-receiver");
    auto bob = LoggedIn(port, "10002");
    if (!bob->Session().Logined()) {
        Say("failed login");
        return 1;
    }
    std::atomic<int64_t> lastReceived { 0 };
    bob->Chat().OnReceivedMessage = [&](TTalvaneClient&, std::unique_ptr<TTalvaneMessage>) {
        lastReceived = Clock::now().time_since_epoch().count();
    };
    const int mainTid = static_cast<int>(::getpid());
    std::atomic<bool> quit { false };
    std::thread lines([&] {
        // This thread's own reads are the bench's, not the client's.
        const int self = static_cast<int>(::syscall(SYS_gettid));
        for (;;) {
            const std::string line = benchsupport::ParentLine();
            if (line == "cpu") {
                uint64_t main = 0, others = 0;
                for (const auto& [tid, ns] : ThreadsCpuNs()) {
                    if (tid != self)
                        (tid == mainTid ? main : others) += ns;
                }
                Say("cpu " + std::to_string(main) + " " + std::to_string(others) + " " + std::to_string(lastReceived.load()));
            } else {
                break;
            }
        }
        quit = true;
        platform::WakeMainThread();
    });
    Say("ready");
    while (!quit)
        platform::ProcessMessagesFor(3600000, [&] { return quit.load(); });
    lines.join();
    bob->Session().Logout();
    platform::ProcessMessagesFor(300);
    bob.reset();
    platform::ProcessMessagesFor(100);
    return 0;
}

// The server's relay alone, with no client code: two plain sockets on the same loopback
// server, each bound by hand to a login there, speaking the chat exchange in its own frames
// (the link cipher on each). The sender writes each burst's message frames in one write, as
// the client joins the sends of one turn; the receiver's thread answers every message of one
// read with its acknowledgement, all in one write; the sender's reader thread stamps each
// acknowledgement as it comes. What is left of the chat round trip above this is the clients'.
class TRelayOnly {
public:
    TRelayOnly(loopback::TLoopbackServer& server, loopback::TLoopbackPresence& presence, std::string text)
        : text_(std::move(text))
    {
        sender_ = Join(server, presence, kSender, senderOut_, senderIn_);
        receiver_ = Join(server, presence, kReceiver, receiverOut_, receiverIn_);
        echo_ = std::thread([this] { Answer(); });
        reader_ = std::thread([this] { TakeAcks(); });
    }
    ~TRelayOnly()
    {
        ::shutdown(sender_, SHUT_RDWR);
        ::shutdown(receiver_, SHUT_RDWR);
        echo_.join();
        reader_.join();
        ::close(sender_);
        ::close(receiver_);
    }
    TRelayOnly(const TRelayOnly&) = delete;
    TRelayOnly& operator=(const TRelayOnly&) = delete;

    bool Ok() const { return sender_ >= 0 && receiver_ >= 0; }

    // count messages, each timed from its own send until its acknowledgement is read; ms
    // (empty when one never came back or came back out of order).
    std::vector<double> Burst(int count)
    {
        size_t first;
        {
            std::lock_guard lock(mutex_);
            first = back_.size();
        }
        std::vector<Clock::time_point> sent(static_cast<size_t>(count));
        const uint32_t firstId = nextId_;
        out_.clear();
        for (auto& t : sent) {
            t = Clock::now();
            BuildMessageFrameInto(frame_, kReceiver, kSender, nextId_++, 45000, "", text_);
            benchsupport::EncipherFrame(senderOut_, frame_.data(), frame_.size());
            out_.insert(out_.end(), frame_.begin(), frame_.end());
        }
        if (!benchsupport::SendAll(sender_, out_.data(), out_.size()))
            return {};
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, std::chrono::seconds(30), [&] { return closed_ || back_.size() >= first + sent.size(); }))
            return {};
        if (back_.size() < first + sent.size())
            return {};
        std::vector<double> times;
        for (size_t i = 0; i < sent.size(); ++i) {
            if (ids_[first + i] != firstId + i)
                return {};
            times.push_back(Ms(back_[first + i] - sent[i]));
        }
        return times;
    }

private:
    static constexpr const char* kSender = "20001";
    static constexpr const char* kReceiver = "20002";

    // A plain socket to the server: its hello read, its cipher states set from it, and the
    // server's end noted as logged in under login, which is what the chat relay goes by.
    static int Join(loopback::TLoopbackServer& server, loopback::TLoopbackPresence& presence, const std::string& login,
        uint8_t out[8], uint8_t in[8])
    {
        const std::set<int> before = [&] {
            std::set<int> ids;
            for (const auto& c : server.Connections())
                ids.insert(c->Id());
            return ids;
        }();
        const int fd = benchsupport::ConnectLoopback(server.Port());
        uint8_t hello[17];
        if (!benchsupport::RecvAll(fd, hello, sizeof hello) || hello[0] != mtHello || FrameLength(hello) != sizeof hello) {
            ::close(fd);
            return -1;
        }
        std::memcpy(out, hello + 8, 8);
        std::memcpy(in, hello + 8, 8);
        for (int tries = 0; tries < 1000; ++tries) {
            for (const auto& c : server.Connections()) {
                if (!before.count(c->Id())) {
                    presence.NoteLogin(*c, login, stOnline);
                    return fd;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ::close(fd);
        return -1;
    }

    // Each whole frame read from fd, deciphered in place, to take(type, body, length); what
    // take leaves in reply goes in one write after the read. Until the link closes.
    template <class Take>
    static void ReadFrames(int fd, uint8_t in[8], std::vector<uint8_t>& reply, Take take)
    {
        std::vector<uint8_t> buf(65536);
        size_t held = 0;
        for (;;) {
            const ssize_t n = ::recv(fd, buf.data() + held, buf.size() - held, 0);
            if (n <= 0)
                return;
            held += static_cast<size_t>(n);
            size_t at = 0;
            reply.clear();
            while (held - at >= kFrameHeaderSize) {
                uint8_t* frame = buf.data() + at;
                const int length = FrameLength(frame);
                if (!IsValidFrameLength(length))
                    return;
                if (held - at < static_cast<size_t>(length))
                    break;
                TBotEncrypty::DecryptWith(in, frame + kFrameHeaderSize, length - kFrameHeaderSize);
                take(frame[0], frame + kFrameHeaderSize, static_cast<size_t>(length - kFrameHeaderSize));
                at += static_cast<size_t>(length);
            }
            std::memmove(buf.data(), buf.data() + at, held - at);
            held -= at;
            if (!reply.empty() && !benchsupport::SendAll(fd, reply.data(), reply.size()))
                return;
        }
    }

    // The ID after a body's two short strings (a message's and an acknowledgement's alike).
    static std::optional<uint32_t> IdAfterTwoStrings(const uint8_t* body, size_t size)
    {
        size_t at = 0;
        for (int s = 0; s < 2; ++s) {
            if (at >= size)
                return std::nullopt;
            at += 1 + body[at];
        }
        if (at + 4 > size)
            return std::nullopt;
        uint32_t id;
        std::memcpy(&id, body + at, 4);
        return id;
    }

    void Answer()
    {
        std::vector<uint8_t> acks;
        ReadFrames(receiver_, receiverIn_, acks, [&](uint8_t type, const uint8_t* body, size_t size) {
            if (type != mtMessage)
                return;
            if (const auto id = IdAfterTwoStrings(body, size)) {
                std::vector<uint8_t> ack = BuildMessageAckFrame(kSender, *id);
                benchsupport::EncipherFrame(receiverOut_, ack.data(), ack.size());
                acks.insert(acks.end(), ack.begin(), ack.end());
            }
        });
    }

    void TakeAcks()
    {
        std::vector<uint8_t> none;
        ReadFrames(sender_, senderIn_, none, [&](uint8_t type, const uint8_t* body, size_t size) {
            if (type != mtMessageAck)
                return;
            const auto id = IdAfterTwoStrings(body, size);
            const auto now = Clock::now();
            std::lock_guard lock(mutex_);
            back_.push_back(now);
            ids_.push_back(id.value_or(0));
            changed_.notify_all();
        });
        std::lock_guard lock(mutex_);
        closed_ = true;
        changed_.notify_all();
    }

    std::string text_;
    int sender_ = -1, receiver_ = -1;
    uint8_t senderOut_[8] {}, senderIn_[8] {}, receiverOut_[8] {}, receiverIn_[8] {};
    uint32_t nextId_ = 1;
    std::vector<uint8_t> frame_, out_;
    std::thread echo_, reader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Clock::time_point> back_;   // when each acknowledgement was read, in order
    std::vector<uint32_t> ids_;             // and the ID it carried
    bool closed_ = false;
};

} // namespace

int main(int argc, char** argv)
{
    ::signal(SIGPIPE, SIG_IGN);
    if (argc >= 3 && std::string(argv[1]) == "--receiver")
        return RunReceiver(static_cast<uint16_t>(std::atoi(argv[2])));
    bool small = false;
    // Both clients on this one main thread, as the bench first ran them.
    bool oneProcess = false;
    // Only the chat's bursts run, so a profile or a system-call count of the run is the clients'.
    bool chatOnly = false;
    int rounds = 0;
    std::vector<int> levels;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::printf("Usage: chat_bench [--small] [--one-process] [--rounds N] [--inflight N]...\n"
                        "Chat send to acknowledgement latency between two clients through the loopback server,\n"
                        "in turns with two raw echoes through a relay and the server's relay alone (plain sockets).\n"
                        "  --small        1 and 100 in flight, fewer rounds (CI)\n"
                        "  --one-process  both clients on this process's main thread\n"
                        "  --rounds N     rounds of every level (default 5, --small 2)\n"
                        "  --inflight N   a level of messages in flight (repeatable; default 1, 100, 1000)\n"
                        "  --chat-only    the chat bursts alone, no baselines and no goals (to profile the clients)\n");
            return 0;
        }
        if (a == "--small")
            small = true;
        else if (a == "--rounds" && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else if (a == "--chat-only")
            chatOnly = true;
        else if (a == "--one-process")
            oneProcess = true;
        else if (a == "--inflight" && i + 1 < argc)
            levels.push_back(std::max(1, std::atoi(argv[++i])));
    }
    if (levels.empty())
        levels = small ? std::vector<int> { 1, 100 } : std::vector<int> { 1, 100, 1000 };
    if (!rounds)
        rounds = small ? 2 : 5;
    // Messages per round and level: bursts of the level's size, at least this many in all.
    const int perRound = small ? 100 : 500;
    // Bursts per round and level at the least, however large the level.
    const int kMinBursts = small ? 2 : 7;
    platform::SetMainThread();
    testsupport::TProgramFolder folder("chat-bench");

    const std::string text = "benchmark message 你好, about as long as a chat line";
    const size_t frameSize = BuildMessageFrame("10002", "10001", 1, 45000, "", text).size();
    struct TFigures {
        std::vector<double> chat, echo, p50Ratios, p99Ratios;
        // The echo with each burst in one write (after its first frame), as the client joins one.
        std::vector<double> joinedEcho, joinedP50Ratios, joinedP99Ratios;
        // Against the faster of the two echoes, round by round.
        std::vector<double> fasterP50Ratios, fasterP99Ratios;
        // The server's relay alone (plain sockets, no client): its times, and round by round its
        // ratio to the faster echo and the chat's ratio to it.
        std::vector<double> relayOnly, relayOnlyP50Ratios, relayOnlyP99Ratios, overRelayP50Ratios, overRelayP99Ratios;
        // The main thread's CPU time over the chat bursts, and their messages.
        double mainCpuUs = 0;
        // The receiver's own process (two-process mode): its main thread and its other threads.
        double receiverMainCpuUs = 0, receiverOtherCpuUs = 0;
        // Every thread's over the same bursts, by group (see groupNames).
        std::map<std::string, double> groupCpuUs;
        size_t messages = 0;
    };
    std::map<int, TFigures> figures;
    // One message alone in flight, split where the receiver's handler took it: the way there
    // (sender's write, relay, receiver's reader and its hand-off to the main thread) and the
    // way back (the acknowledgement's); and hand-offs to the main thread alone.
    std::vector<double> there, back, handOffs;
    {
        // Threads by what started them: the main one, the server's, and each login's (the
        // client's reader, the server's thread for that link).
        std::map<int, std::string> groupOf;
        auto newThreads = [&](const std::string& group) {
            for (int tid : ThreadIds())
                groupOf.try_emplace(tid, group);
        };
        // The main thread is counted apart (its own clock): reading these counts costs it.
        const int mainTid = static_cast<int>(::getpid());
        groupOf[mainTid] = "main";
        loopback::TLoopbackOptions options;
        options.MaxFramesKept = 16;
        loopback::TLoopbackServer server(options);
        loopback::TLoopbackLogin login(server);
        loopback::TLoopbackRelay relay(server, loopback::TRelayOptions {.BindOnLogin = false});
        loopback::TLoopbackPresence presence(server);
        presence.AllFriends = true;
        newThreads("server");
        auto alice = LoggedIn(server.Port(), "10001");
        newThreads("sender's link (its reader, the server's end)");
        std::unique_ptr<TTalvaneClient> bob;
        std::optional<benchsupport::TSelfChild> receiver;
        if (oneProcess) {
            bob = LoggedIn(server.Port(), "10002");
            newThreads("receiver's link (its reader, the server's end)");
        } else {
            receiver.emplace(std::vector<std::string> { "--receiver", std::to_string(server.Port()) }, 3000);
            if (receiver->Line() != "ready") {
                std::fprintf(stderr, "the receiver's process did not log in\n");
                return 1;
            }
            newThreads("receiver's link (the server's end)");
        }
        if (!alice->Session().Logined() || (bob && !bob->Session().Logined())) {
            std::fprintf(stderr, "login failed\n");
            return 1;
        }
        benchsupport::TRelayedEcho echo(frameSize);
        TRelayOnly relayOnly(server, presence, text);
        if (!relayOnly.Ok()) {
            std::fprintf(stderr, "the plain sockets could not join the server\n");
            return 1;
        }
        Clock::time_point lastReceived;
        if (bob)
            bob->Chat().OnReceivedMessage = [&](TTalvaneClient&, std::unique_ptr<TTalvaneMessage>) {
                lastReceived = Clock::now();
            };
        // A message alone in flight, sent then and back after ms, still to split (two processes).
        std::optional<std::pair<Clock::time_point, double>> toSplit;
        // The receiver's process: its CPU so far (main, others, us), and its last receipt.
        auto receiverCpu = [&]() -> std::pair<double, double> {
            receiver->Say("cpu");
            unsigned long long main = 0, others = 0;
            long long last = 0;
            std::sscanf(receiver->Line().c_str(), "cpu %llu %llu %lld", &main, &others, &last);
            lastReceived = Clock::time_point(Clock::duration(last));
            if (toSplit && lastReceived > toSplit->first) {
                there.push_back(Ms(lastReceived - toSplit->first));
                back.push_back(toSplit->second - there.back());
            }
            toSplit.reset();
            return { static_cast<double>(main) / 1e3, static_cast<double>(others) / 1e3 };
        };
        // A message alone in flight, split where the receiver's handler took it; the other
        // process's receipt comes with its CPU after the burst, off the sender's clock.
        auto split = [&](Clock::time_point sent, double ms) {
            if (receiver) {
                toSplit.emplace(sent, ms);
                return;
            }
            if (lastReceived > sent) {
                there.push_back(Ms(lastReceived - sent));
                back.push_back(ms - there.back());
            }
        };
        // When each acknowledgement was handled, stamped as its frame is (they come in order).
        std::vector<Clock::time_point> acked;
        alice->Chat().OnMessageAcknowledged = [&](TTalvaneClient&, uint32_t) { acked.push_back(Clock::now()); };
        // count messages sent one after another, each timed from its SendMessage until the
        // sender's main thread handled its acknowledgement, which took it off the pending list;
        // false when some never came back.
        auto chatBurst = [&](int count, std::vector<double>& times) {
            std::vector<Clock::time_point> sent(static_cast<size_t>(count));
            acked.clear();
            acked.reserve(sent.size());
            // Sent from a turn of the loop, as the program's windows send.
            platform::Queue([&] {
                for (auto& t : sent) {
                    t = Clock::now();
                    alice->Chat().SendMessage("10002", "", text);
                }
            });
            platform::ProcessMessagesFor(30000, [&] { return acked.size() >= sent.size(); });
            const size_t done = std::min(sent.size(), acked.size());
            for (size_t i = 0; i < done; ++i)
                times.push_back(Ms(acked[i] - sent[i]));
            if (count == 1 && done == 1)
                split(sent[0], times.back());
            return done == sent.size();
        };
        auto echoBurst = [&](int count, std::vector<double>& times, bool joined = false) {
            const std::vector<double> back = echo.Burst(count, joined);
            times.insert(times.end(), back.begin(), back.end());
            return back.size() == static_cast<size_t>(count);
        };
        // Warm both paths up.
        std::vector<double> warm;
        if (!chatBurst(100, warm) || !echoBurst(100, warm) || relayOnly.Burst(100).size() != 100) {
            std::fprintf(stderr, "messages never acknowledged\n");
            return 1;
        }
        for (int round = 0; round < rounds; ++round) {
            for (int level : levels) {
                // A single burst of 1,000 is one draw of how the scheduler placed the echo's
                // threads against its writer on two cores (its p50 ranged 0.25 to 3.4 ms from
                // one burst to the next): each round takes several, chat and echo in turn.
                const int bursts = std::max(kMinBursts, perRound / level);
                std::vector<double> chat, raw, joinedRaw, relayed;
                for (int b = 0; b < bursts; ++b) {
                    const auto receiverBefore = receiver ? receiverCpu() : std::pair<double, double> {};
                    const auto threadsBefore = ThreadsCpuNs();
                    const double cpuBefore = ThreadCpuUs();
                    const size_t before = chat.size();
                    if (!chatBurst(level, chat)) {
                        std::fprintf(stderr, "messages never acknowledged\n");
                        return 1;
                    }
                    figures[level].mainCpuUs += ThreadCpuUs() - cpuBefore;
                    for (const auto& [tid, ns] : ThreadsCpuNs()) {
                        if (tid == mainTid)
                            continue;
                        const auto was = threadsBefore.find(tid);
                        const auto group = groupOf.find(tid);
                        figures[level].groupCpuUs[group == groupOf.end() ? "other" : group->second]
                            += static_cast<double>(ns - (was == threadsBefore.end() ? 0 : was->second)) / 1e3;
                    }
                    if (receiver) {
                        const auto [main, others] = receiverCpu();
                        figures[level].receiverMainCpuUs += main - receiverBefore.first;
                        figures[level].receiverOtherCpuUs += others - receiverBefore.second;
                    }
                    figures[level].messages += chat.size() - before;
                    if (chatOnly)
                        continue;
                    if (!echoBurst(level, raw) || !echoBurst(level, joinedRaw, true)) {
                        std::fprintf(stderr, "the echo stopped\n");
                        return 1;
                    }
                    const std::vector<double> alone = relayOnly.Burst(level);
                    if (alone.size() != static_cast<size_t>(level)) {
                        std::fprintf(stderr, "the relay alone lost or reordered acknowledgements\n");
                        return 1;
                    }
                    relayed.insert(relayed.end(), alone.begin(), alone.end());
                }
                auto& f = figures[level];
                f.chat.insert(f.chat.end(), chat.begin(), chat.end());
                if (chatOnly)
                    continue;
                f.echo.insert(f.echo.end(), raw.begin(), raw.end());
                f.p50Ratios.push_back(Percentile(chat, 0.5) / std::max(Percentile(raw, 0.5), 1e-6));
                f.p99Ratios.push_back(Percentile(chat, 0.99) / std::max(Percentile(raw, 0.99), 1e-6));
                f.joinedEcho.insert(f.joinedEcho.end(), joinedRaw.begin(), joinedRaw.end());
                f.joinedP50Ratios.push_back(Percentile(chat, 0.5) / std::max(Percentile(joinedRaw, 0.5), 1e-6));
                f.joinedP99Ratios.push_back(Percentile(chat, 0.99) / std::max(Percentile(joinedRaw, 0.99), 1e-6));
                // The goal stands against whichever echo was faster in this round.
                f.fasterP50Ratios.push_back(Percentile(chat, 0.5)
                    / std::max(std::min(Percentile(raw, 0.5), Percentile(joinedRaw, 0.5)), 1e-6));
                f.fasterP99Ratios.push_back(Percentile(chat, 0.99)
                    / std::max(std::min(Percentile(raw, 0.99), Percentile(joinedRaw, 0.99)), 1e-6));
                f.relayOnly.insert(f.relayOnly.end(), relayed.begin(), relayed.end());
                f.relayOnlyP50Ratios.push_back(Percentile(relayed, 0.5)
                    / std::max(std::min(Percentile(raw, 0.5), Percentile(joinedRaw, 0.5)), 1e-6));
                f.relayOnlyP99Ratios.push_back(Percentile(relayed, 0.99)
                    / std::max(std::min(Percentile(raw, 0.99), Percentile(joinedRaw, 0.99)), 1e-6));
                f.overRelayP50Ratios.push_back(Percentile(chat, 0.5) / std::max(Percentile(relayed, 0.5), 1e-6));
                f.overRelayP99Ratios.push_back(Percentile(chat, 0.99) / std::max(Percentile(relayed, 0.99), 1e-6));
            }
        }
        // One hand-off from another thread to the waiting main thread, as a reader makes one.
        {
            std::vector<Clock::time_point> ran(200);
            std::vector<Clock::time_point> queued(ran.size());
            std::atomic<size_t> taken { 0 };
            std::thread worker([&] {
                for (size_t i = 0; i < ran.size(); ++i) {
                    std::this_thread::sleep_for(std::chrono::microseconds(500));
                    queued[i] = Clock::now();
                    platform::Queue([&, i] {
                        ran[i] = Clock::now();
                        ++taken;
                    });
                    while (taken.load() <= i)
                        std::this_thread::sleep_for(std::chrono::microseconds(50));
                }
            });
            platform::ProcessMessagesFor(30000, [&] { return taken.load() == ran.size(); });
            worker.join();
            for (size_t i = 0; i < taken.load(); ++i)
                handOffs.push_back(Ms(ran[i] - queued[i]));
        }
        if (receiver) {
            receiver->Say("quit");
            receiver.reset();
        }
        alice->Session().Logout();
        if (bob)
            bob->Session().Logout();
        // Receive threads still hand their last reads to the main thread: keep pumping.
        platform::ProcessMessagesFor(300);
        alice.reset();
        bob.reset();
        platform::ProcessMessagesFor(100);
        server.Stop();
    }
    std::printf("chat round trip (%zu-byte frames), %d rounds in turn with the echo, each message timed from its own send;\n"
                "%s:\n",
        frameSize, rounds,
        oneProcess ? "both clients in this one process, on one main thread (--one-process)"
                   : "the receiving client in a process of its own, each client with its own main thread");
    for (int level : levels) {
        const auto& f = figures[level];
        if (chatOnly) {
            std::printf("  %4d in flight: send to acknowledgement p50 %7.3f ms  p99 %7.3f ms (the chat alone, no baselines)\n", level,
                Percentile(f.chat, 0.5), Percentile(f.chat, 0.99));
            continue;
        }
        std::printf("  %4d in flight: send to acknowledgement p50 %7.3f ms  p99 %7.3f ms;  echo through a relay (2 hops) "
                    "p50 %7.3f ms  p99 %7.3f ms;  ratio (median of the rounds') p50 %.2f  p99 %.2f\n",
            level, Percentile(f.chat, 0.5), Percentile(f.chat, 0.99), Percentile(f.echo, 0.5), Percentile(f.echo, 0.99),
            benchsupport::Median(f.p50Ratios), benchsupport::Median(f.p99Ratios));
    }
    bool allMet = true;
    if (!chatOnly) {
        // Frame by frame, the echo's p50 at 1,000 in flight is whether its relay's threads got the
        // other core while the writer was still writing; written as the client writes a burst it
        // is the path alone.
        for (int level : levels) {
            const auto& f = figures[level];
            std::printf("  %4d in flight: echo with the burst in one write p50 %7.3f ms  p99 %7.3f ms;  ratio (median of the "
                        "rounds') p50 %.2f  p99 %.2f\n",
                level, Percentile(f.joinedEcho, 0.5), Percentile(f.joinedEcho, 0.99), benchsupport::Median(f.joinedP50Ratios),
                benchsupport::Median(f.joinedP99Ratios));
        }
        // The figure stands against the faster echo of each round: p50 and p99 at most twice it.
        for (int level : levels) {
            const auto& f = figures[level];
            std::printf("  %4d in flight: against the faster echo of each round (median of the rounds') p50 %.2f  p99 %.2f\n", level,
                benchsupport::Median(f.fasterP50Ratios), benchsupport::Median(f.fasterP99Ratios));
            allMet &= benchsupport::Goal(std::to_string(level) + " in flight, p50 / faster echo's", benchsupport::Median(f.fasterP50Ratios), true, 2.0);
            allMet &= benchsupport::Goal(std::to_string(level) + " in flight, p99 / faster echo's", benchsupport::Median(f.fasterP99Ratios), true, 2.0);
        }
        std::printf("  goals at every depth: %s\n", allMet ? "met" : "not met");
        // The same exchange through the same server with no client at either end: where it is
        // already past twice the faster echo, that is the floor of this exchange here, and what
        // is left above it is the clients'.
        for (int level : levels) {
            const auto& f = figures[level];
            const double p50 = benchsupport::Median(f.relayOnlyP50Ratios), p99 = benchsupport::Median(f.relayOnlyP99Ratios);
            std::printf("  %4d in flight: the server's relay alone (plain sockets, no client) p50 %7.3f ms  p99 %7.3f ms;  against the "
                        "faster echo p50 %.2f  p99 %.2f (%s);  the chat against it p50 %.2f  p99 %.2f\n",
                level, Percentile(f.relayOnly, 0.5), Percentile(f.relayOnly, 0.99), p50, p99,
                p50 > 2.0 || p99 > 2.0 ? "past 2x: the floor of this exchange here" : "within 2x",
                benchsupport::Median(f.overRelayP50Ratios), benchsupport::Median(f.overRelayP99Ratios));
        }
    }
    // In one process both clients run on the one main thread: a message's sending, its receipt
    // and its acknowledgement's receipt, with the waits between the bursts.
    for (int level : levels) {
        const auto& f = figures[level];
        const double n = f.messages ? static_cast<double>(f.messages) : 1.0;
        if (oneProcess)
            std::printf("  %4d in flight: main thread CPU per message (sender and receiver together) %.2f us\n", level,
                f.mainCpuUs / n);
        else
            std::printf("  %4d in flight: CPU per message: the sender's main thread %.2f us; in the receiver's own process, its main "
                        "thread %.2f us and its other threads (its reader) %.2f us\n",
                level, f.mainCpuUs / n, f.receiverMainCpuUs / n, f.receiverOtherCpuUs / n);
        std::printf("  %4d in flight: CPU per message of the other threads:", level);
        for (const auto& [group, us] : f.groupCpuUs)
            std::printf("  %s %.2f us;", group.c_str(), f.messages ? us / static_cast<double>(f.messages) : 0.0);
        std::printf("\n");
    }
    if (!there.empty())
        std::printf("  1 in flight, where the time goes (p50): to the receiver's handler %.3f ms, back to the sender %.3f ms; "
                    "a hand-off from a reader thread to the waiting main thread %.3f ms (p99 %.3f; two per round trip)\n",
            Percentile(there, 0.5), Percentile(back, 0.5), Percentile(handOffs, 0.5), Percentile(handOffs, 0.99));
    std::fflush(stdout);
    return 0;
}
