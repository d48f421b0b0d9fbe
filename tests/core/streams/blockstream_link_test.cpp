// Block streams end to end over real loopback sockets: two parties logged in to the
// loopback server, the file going over a direct box (4,096-byte blocks) or relayed by the
// server (1,024), byte-identical, a large sparse file staying sparse on both ends, and a
// receiver killed with SIGKILL midway (a child process) whose successor resumes from the
// resume file.
//
// The test binary is its own child: run with --blockstream-receiver it plays the receiving
// party and nothing else.
#include "tests/support/LoopbackRelay.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/PeerSession.h"
#include "tests/support/RawFrameClient.h"
#include "tests/support/SocketTestSupport.h"

#include "core/streams/FastStreamTransmitter.h"
#include "platform/Http.h"
#include "platform/MainThread.h"

#include <gtest/gtest.h>

#include "tests/support/TestFiles.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <random>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace talvane;
using namespace loopback;
using sockettest::PumpUntil;
using sockettest::TempDir;

using testsupport::WriteFile;
using testsupport::RandomBytes;
using testsupport::SameFiles;
using testsupport::ReadFile;

namespace {

// The sparse case: a sparse file of this size (1 GiB in the benchmark).
constexpr int64_t kSparseSize = 64ll << 20;

// One party: a session on the loopback server with its box list and block streams.
class TStreamParty {
public:
    TStreamParty(const std::string& login, uint16_t port, bool listen, uint32_t boxWaitMs)
        : session(login, port, TPeerSessionOptions { .Listen = listen })
    {
        TFastStreamHost host;
        host.SendToServer = [this](std::vector<uint8_t> frame) { session.Connection().Send(frame.data(), static_cast<int>(frame.size())); };
        host.LoggedIn = [] { return true; };
        TFastStreamOptions options;
        options.BoxWaitMs = boxWaitMs;
        streams = std::make_unique<TFastStreamRegistry>(session.Boxes(), std::move(host), nullptr, options);
        streams->RegisterHandlers(session.Dispatcher());
    }
    ~TStreamParty() { streams.reset(); }

    TPeerSession session;
    std::unique_ptr<TFastStreamRegistry> streams;
};

// A sparse file: holes with a few islands of random bytes (one across a block boundary,
// one at the very end).
void MakeSparse(const std::string& path, int64_t size)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    for (int64_t at : { int64_t(0), int64_t(4096 * 3 - 100), size / 2 + 17, size - 1000 }) {
        const std::string island = RandomBytes(1000, static_cast<uint32_t>(at));
        ASSERT_EQ(::pwrite(fd, island.data(), island.size(), at), static_cast<ssize_t>(island.size()));
    }
    ::close(fd);
}

int64_t AllocatedBytes(const std::string& path)
{
    struct stat st {};
    ::stat(path.c_str(), &st);
    return static_cast<int64_t>(st.st_blocks) * 512;
}

int64_t ResumeValue(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    uint8_t b[8] = {};
    if (!f.read(reinterpret_cast<char*>(b), 8))
        return -1;
    int64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | b[i];
    return v;
}

class LinkTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        platform::SetMainThread();
        relay.SetStripOfferAddresses(!Direct());
    }
    void TearDown() override
    {
        alice.reset();
        bob.reset();
        sockettest::WaitSocketThreadsEnded(20000);
        // The relay's handlers run on the server's threads: those end before the relay goes.
        server.Stop();
    }
    bool Direct() const { return GetParam(); }
    // A relayed box waits only briefly for a link that cannot come.
    uint32_t BoxWait() const { return Direct() ? 3000 : 200; }

    void Start(bool withBob = true)
    {
        alice = std::make_unique<TStreamParty>("alice", server.Port(), true, BoxWait());
        ASSERT_TRUE(alice->session.WaitReady());
        ASSERT_TRUE(relay.WaitBound("alice"));
        if (withBob) {
            bob = std::make_unique<TStreamParty>("bob", server.Port(), true, BoxWait());
            ASSERT_TRUE(bob->session.WaitReady());
            ASSERT_TRUE(relay.WaitBound("bob"));
        }
    }

    // Sends src to bob's dst and waits for both ends.
    void Transfer(const std::string& src, const std::string& dst, int ms = 20000)
    {
        auto s = alice->streams->Create<TFastStreamTransmitter>("bob", tdSend, TStreamFile::OpenRead(src));
        auto r = bob->streams->Create<TFastStreamTransmitter>("alice", tdReceive, TStreamFile::OpenWrite(dst), s->Size(), s->Id,
            TStreamFile::OpenWrite(dst + ".RSUM"));
        s->SetPeerId(r->Id);
        std::vector<std::string> errors;
        s->OnError = r->OnError = [&](TFastStreamTransmitter&, const std::string& e) { errors.push_back(e); };
        r->StartReceive();
        ASSERT_TRUE(PumpUntil([&] { return !s->FileStream() && !r->FileStream(); }, ms)) << "transferred " << r->Transferred();
        EXPECT_TRUE(errors.empty()) << errors.front();
        if (s->Size() > 0) {
            EXPECT_EQ(r->BlockSize(), Direct() ? 4096 : 1024);
            EXPECT_EQ(s->BlockSize(), r->BlockSize());
        }
        lastResent = s->BlocksResent;
    }

    TLoopbackServer server;
    TLoopbackRelay relay { server };
    std::unique_ptr<TStreamParty> alice, bob;
    TempDir dir;
    uint64_t lastResent = 0;
};

TEST_P(LinkTest, FilesOfEverySizeArriveByteIdentical)
{
    Start();
    struct Case {
        const char* name;
        size_t size;
    } cases[] = { { "empty", 0 }, { "one block", Direct() ? 4096u : 1024u }, { "many blocks", 3u << 20 } };
    for (const auto& c : cases) {
        const std::string src = dir.File(std::string("src-") + std::to_string(c.size));
        const std::string dst = dir.File(std::string("dst-") + std::to_string(c.size));
        WriteFile(src, RandomBytes(c.size, static_cast<uint32_t>(c.size)));
        Transfer(src, dst);
        EXPECT_TRUE(SameFiles(src, dst)) << c.name;
        EXPECT_EQ(ResumeValue(dst + ".RSUM"), static_cast<int64_t>(c.size)) << c.name;
        EXPECT_EQ(lastResent, 0u) << c.name << ": nothing is sent twice on a link that loses nothing";
    }
}

TEST_P(LinkTest, ALargeSparseFileArrivesWholeAndStaysSparse)
{
    Start();
    const std::string src = dir.File("sparse.bin"), dst = dir.File("sparse.out");
    MakeSparse(src, kSparseSize);
    Transfer(src, dst, 60000);
    EXPECT_TRUE(SameFiles(src, dst));
    EXPECT_LT(AllocatedBytes(src), kSparseSize / 16);
    EXPECT_LT(AllocatedBytes(dst), kSparseSize / 16) << "runs of zeros are left as holes";
}

// A transfer stopped while blocks and acknowledgements are being taken on the links'
// receive threads: by either end freeing its stream, by the receiver's server connection
// going, or by the receiving party going as a whole. Nothing may be used after it is gone
// (the sanitizer build watches) and no thread may stay behind.
enum class TStop { SenderFrees, ReceiverFrees, ReceiverConnectionLost, ReceiverDestroyed };

struct TStopCase {
    const char* name;
    TStop stop;
};

class StopMidStreamTest : public LinkTest {
};

TEST_P(StopMidStreamTest, NothingIsLeftBehind)
{
    const TStopCase cases[] = {
        { "sender frees", TStop::SenderFrees },
        { "receiver frees", TStop::ReceiverFrees },
        { "receiver's connection lost", TStop::ReceiverConnectionLost },
        { "receiver destroyed", TStop::ReceiverDestroyed },
    };
    const int threadsBefore = sockettest::LiveThreads();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Start();
        const std::string src = dir.File("flowing.bin"), dst = dir.File("flowing.out");
        const int64_t size = 48ll << 20;
        WriteFile(src, RandomBytes(static_cast<size_t>(size), 9));
        auto s = alice->streams->Create<TFastStreamTransmitter>("bob", tdSend, TStreamFile::OpenRead(src));
        auto r = bob->streams->Create<TFastStreamTransmitter>("alice", tdReceive, TStreamFile::OpenWrite(dst), s->Size(), s->Id,
            TStreamFile::OpenWrite(dst + ".RSUM"));
        s->SetPeerId(r->Id);
        r->StartReceive();
        ASSERT_TRUE(PumpUntil([&] { return r->Transferred() >= (1 << 20); }, 20000)) << "no data flowed";
        ASSERT_LT(r->Transferred(), size) << "the file went before it could be stopped";
        switch (c.stop) {
        case TStop::SenderFrees:
            alice->streams->Free(s);
            break;
        case TStop::ReceiverFrees:
            bob->streams->Free(r);
            break;
        case TStop::ReceiverConnectionLost:
            bob->session.Connection().Disconnect();
            break;
        case TStop::ReceiverDestroyed:
            r.reset();
            bob.reset();
            break;
        }
        // Whatever is still in flight drains into the stopped ends.
        platform::ProcessMessagesFor(200);
        s.reset();
        r.reset();
        alice.reset();
        bob.reset();
        EXPECT_TRUE(sockettest::WaitSocketThreadsEnded(20000));
        EXPECT_TRUE(PumpUntil([&] { return sockettest::LiveThreads() <= threadsBefore; }, 20000))
            << sockettest::LiveThreads() << " threads, " << threadsBefore << " before";
        ::unlink(dst.c_str());
        ::unlink((dst + ".RSUM").c_str());
    }
}

INSTANTIATE_TEST_SUITE_P(Links, StopMidStreamTest, ::testing::Values(true, false),
    [](const auto& info) { return std::string(info.param ? "Direct" : "Relayed"); });

// A receiver sends the acknowledgements of one read joined in one write: still one for every
// block it took, a block that came twice acknowledged twice, and the end after the last.
// The sender is a raw client that writes many data frames at once.
TEST(JoinedAcknowledgements, EveryBlockOfAReadIsAcknowledged)
{
    platform::SetMainThread();
    TLoopbackServer server;
    TLoopbackRelay relay { server };
    relay.SetStripOfferAddresses(true);
    TempDir dir;
    constexpr uint32_t kBlocks = 25;
    const std::string data = RandomBytes(kBlocks * 1024 - 300, 21);
    const std::string dst = dir.File("joined.out");
    TRawFrameClient alice;
    std::mutex mutex;
    std::vector<uint32_t> acks;
    uint32_t senderId = 0x1234;
    alice.OnFrame = [&](const TReceivedFrame& f) {
        if (f.Type != mtFastStreamAck)
            return;
        TFrame fr { f.Type, f.Body };
        std::string login;
        uint32_t id = 0, block = 0;
        ParseFastStreamAck(fr, login, id, block);
        std::lock_guard lock(mutex);
        EXPECT_EQ(login, "bob");
        EXPECT_EQ(id, senderId);
        acks.push_back(block);
    };
    ASSERT_TRUE(alice.Connect(server.Port()));
    ASSERT_TRUE(alice.WaitFor(mtHello));
    ASSERT_TRUE(alice.SendFrame(TFrameWriter(mtLogin).U32(1).ShortString("alice").Finish()));
    ASSERT_TRUE(relay.WaitBound("alice"));
    auto bob = std::make_unique<TStreamParty>("bob", server.Port(), false, 0);
    ASSERT_TRUE(bob->session.WaitReady());
    ASSERT_TRUE(relay.WaitBound("bob"));
    auto r = bob->streams->Create<TFastStreamTransmitter>("alice", tdReceive, TStreamFile::OpenWrite(dst),
        static_cast<int64_t>(data.size()), senderId, TStreamFile::OpenWrite(dst + ".RSUM"));
    r->StartReceive();
    ASSERT_TRUE(PumpUntil([&] { return alice.WaitFor(mtFastStreamStart, 0).has_value(); }, 10000));

    auto frame = [&](uint32_t b) {
        std::vector<uint8_t> packed(data.begin() + b * 1024, data.begin() + std::min<size_t>(data.size(), (b + 1) * 1024));
        Compress(packed, clStored);
        std::vector<uint8_t> out;
        BuildFastStreamData(out, "bob", r->Id, b, packed.data(), packed.size());
        return out;
    };
    // Writes of ten, of ten with a block again, and of the rest.
    std::vector<std::vector<uint32_t>> writes = { { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9 }, { 10, 11, 12, 3, 13, 14, 15, 16, 17, 18, 19 },
        { 20, 21, 22, 23, 24 } };
    std::vector<uint32_t> expected;
    for (const auto& blocks : writes) {
        std::vector<uint8_t> joined;
        for (uint32_t b : blocks) {
            const auto f = frame(b);
            joined.insert(joined.end(), f.begin(), f.end());
            expected.push_back(b);
        }
        ASSERT_TRUE(alice.SendFrame(joined));
        ASSERT_TRUE(PumpUntil([&] {
            std::lock_guard lock(mutex);
            return acks.size() >= expected.size();
        }, 10000));
    }
    ASSERT_TRUE(PumpUntil([&] { return !r->FileStream(); }, 10000));
    ASSERT_TRUE(PumpUntil([&] { return alice.WaitFor(mtFastStreamFinished, 0).has_value(); }, 10000));
    platform::ProcessMessagesFor(50);
    std::lock_guard lock(mutex);
    EXPECT_EQ(acks, expected);
    EXPECT_EQ(r->AcksSent.load(), expected.size());
    EXPECT_EQ(ReadFile(dst), data);
    r.reset();
    bob.reset();
    server.Stop();
}

std::string SelfPath()
{
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// The receiving party in a child process, talking through two pipes: it writes its stream's
// ID, waits for a line, then asks for the stream and runs until it is complete.
class TReceiverChild {
public:
    TReceiverChild(uint16_t port, bool direct, uint32_t senderId, int64_t size, const std::string& dst)
    {
        int toChild[2], fromChild[2];
        EXPECT_EQ(::pipe(toChild), 0);
        EXPECT_EQ(::pipe(fromChild), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
        posix_spawn_file_actions_addclose(&actions, toChild[1]);
        posix_spawn_file_actions_addclose(&actions, fromChild[0]);
        const std::string self = SelfPath();
        std::vector<std::string> args { self, "--blockstream-receiver", std::to_string(port), direct ? "1" : "0",
            std::to_string(senderId), std::to_string(size), dst };
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        EXPECT_EQ(posix_spawn(&pid_, self.c_str(), &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(toChild[0]);
        ::close(fromChild[1]);
        in_ = toChild[1];
        out_ = ::fdopen(fromChild[0], "r");
    }
    ~TReceiverChild()
    {
        Kill();
        if (out_)
            ::fclose(out_);
        if (in_ >= 0)
            ::close(in_);
    }
    // The child's stream ID (0 when it failed).
    uint32_t ReadId()
    {
        char line[64] = {};
        if (!out_ || !::fgets(line, sizeof line, out_))
            return 0;
        return static_cast<uint32_t>(std::strtoul(line, nullptr, 10));
    }
    void Go() { (void)!::write(in_, "go\n", 3); }
    void Kill()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    // The exit status once ended, or -1 while running.
    int Ended()
    {
        if (pid_ <= 0)
            return status_;
        int st = 0;
        if (::waitpid(pid_, &st, WNOHANG) == pid_) {
            pid_ = -1;
            status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        }
        return pid_ > 0 ? -1 : status_;
    }

private:
    pid_t pid_ = -1;
    int status_ = -1;
    int in_ = -1;
    FILE* out_ = nullptr;
};

TEST_P(LinkTest, AReceiverKilledMidwayResumesWhereItsResumeFileSays)
{
    Start(false);
    const std::string src = dir.File("big.bin"), dst = dir.File("big.out");
    const int64_t size = 24ll << 20;
    WriteFile(src, RandomBytes(static_cast<size_t>(size), 5));
    auto s = alice->streams->Create<TFastStreamTransmitter>("bob", tdSend, TStreamFile::OpenRead(src));
    s->OnError = [](TFastStreamTransmitter&, const std::string& e) { ADD_FAILURE() << "sender: " << e; };

    std::vector<int64_t> asked;   // the resume offsets of the stream requests, as the server saw them
    int64_t killedAt = 0;
    int previous = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        TReceiverChild child(server.Port(), Direct(), s->Id, size, dst);
        const uint32_t id = child.ReadId();
        ASSERT_NE(id, 0u);
        s->SetPeerId(id);
        child.Go();
        std::shared_ptr<TLoopbackConnection> conn;
        ASSERT_TRUE(PumpUntil([&] { return (conn = relay.ConnectionOf("bob")) && conn->Id() != previous; }, 10000));
        previous = conn->Id();
        std::optional<TReceivedFrame> start;
        ASSERT_TRUE(PumpUntil([&] { return (start = conn->WaitFor(mtFastStreamStart, 0)).has_value(); }, 10000));
        TFrame f;
        f.Type = start->Type;
        f.Body = start->Body;
        asked.push_back(ParseFastStreamStart(f).ResumeOffset);
        if (attempt == 0) {
            // Kill -9 once a quarter is safely on disk.
            ASSERT_TRUE(PumpUntil([&] { return ResumeValue(dst + ".RSUM") >= size / 4; }, 20000));
            child.Kill();
            killedAt = ResumeValue(dst + ".RSUM");
            ASSERT_LT(killedAt, size) << "the transfer ended before the kill";
        } else {
            ASSERT_TRUE(PumpUntil([&] { return child.Ended() >= 0 && !s->FileStream(); }, 30000));
            EXPECT_EQ(child.Ended(), 0);
        }
    }
    EXPECT_EQ(asked[0], 0);
    EXPECT_GT(asked[1], 0);
    EXPECT_LE(asked[1], killedAt);
    EXPECT_TRUE(SameFiles(src, dst));
    EXPECT_EQ(ResumeValue(dst + ".RSUM"), size);
}

INSTANTIATE_TEST_SUITE_P(Links, LinkTest, ::testing::Values(true, false),
    [](const auto& info) { return std::string(info.param ? "Direct" : "Relayed"); });

// The child: bob, receiving one file.
int RunReceiver(int argc, char** argv)
{
    if (argc < 7)
        return 2;
    const auto port = static_cast<uint16_t>(std::atoi(argv[2]));
    const bool direct = std::string(argv[3]) == "1";
    const auto senderId = static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10));
    const int64_t size = std::strtoll(argv[5], nullptr, 10);
    const std::string dst = argv[6];
    platform::SetMainThread();
    int rc = 1;
    {
        TStreamParty bob("bob", port, true, direct ? 3000 : 200);
        if (!bob.session.WaitReady())
            return 3;
        auto r = bob.streams->Create<TFastStreamTransmitter>("alice", tdReceive, TStreamFile::OpenWrite(dst), size, senderId,
            TStreamFile::OpenWrite(dst + ".RSUM"));
        bool failed = false;
        r->OnError = [&](TFastStreamTransmitter&, const std::string&) { failed = true; };
        std::printf("%u\n", r->Id);
        std::fflush(stdout);
        char line[16];
        if (!std::fgets(line, sizeof line, stdin))
            return 4;
        // The relay learns this login from the session's login frame; give it a moment.
        platform::ProcessMessagesFor(100);
        r->StartReceive();
        platform::ProcessMessagesFor(60000, [&] { return failed || !r->FileStream(); });
        rc = !failed && !r->FileStream() && r->Transferred() == size ? 0 : 5;
    }
    std::fflush(stdout);
    ::_exit(rc);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::string(argv[1]) == "--blockstream-receiver")
        return RunReceiver(argc, argv);
    platform::SetUpHttpLibrary();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
