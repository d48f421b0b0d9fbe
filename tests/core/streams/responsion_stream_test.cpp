// Acknowledged streams between a logged-in party and the loopback server: pushes of files,
// team faces and head images into the party's folders, uploads of team faces and head
// images, block sizes, replaced stale files, refused names and offsets, cancel from either
// side and acknowledgements that arrive after the idle purge.
#include "tests/support/LoopbackRelay.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/PeerSession.h"
#include "tests/support/SocketTestSupport.h"

#include "core/files/FileTransmitter.h"
#include "core/users/HeadImageTransmitter.h"
#include "platform/MainThread.h"
#include "core/files/NetWorkFileTransmitter.h"
#include "core/teams/TeamFaceTransmitter.h"
#include "platform/Tick.h"
#include "core/net/Wmd5.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include "tests/support/TestFiles.h"

#include <ostream>

using namespace talvane;
using namespace loopback;
using sockettest::PumpUntil;

using testsupport::WriteFile;

namespace {

// Each test runs one client session and the loopback server in the same process. The fixture
// routes request frames to the transmitters' HandleStart, which begins a receive into a temporary
// folder, and response frames to HandleReply, which carries on an upload the test began with
// Create. Progress is made by pumping: a test waits for a condition with PumpUntil, or pumps for a
// fixed time with a predicate that is never true to show that nothing happens. The client's state
// is read from its stream registry and the `completed` list, the server's from the relay's
// records.
Bytes Pattern(size_t size, uint8_t seed = 7)
{
    Bytes b(size);
    // The i / 251 term keeps blocks apart. Since 2048 * 31 is a multiple of 256, without it every
    // 2048-byte block would hold the same bytes and a swapped or repeated block would go
    // unnoticed; with it, byte 2048 is seed + 8 where byte 0 is seed.
    for (size_t i = 0; i < size; ++i)
        b[i] = static_cast<uint8_t>(seed + i * 31 + i / 251);
    return b;
}

Bytes ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The block sizes a transfer of this many bytes must be cut into: full blocks of 2048, then the
// rest. The loop runs once before it tests, so an empty file still counts as one block of 0 bytes,
// while an exact multiple gets no empty block at the end.
std::vector<int> ExpectedBlocks(size_t size)
{
    std::vector<int> out;
    size_t offset = 0;
    do {
        const int count = static_cast<int>(std::min<size_t>(2048, size - offset));
        out.push_back(count);
        offset += static_cast<size_t>(count);
    } while (offset < size);
    return out;
}

class StreamTest : public ::testing::Test {
protected:
    // The session must be ready and bound on the relay before a test starts, because pushes and
    // ServerSide() find the connection by the name "alice". A failed ASSERT here keeps the test
    // body from running.
    void SetUp() override
    {
        platform::SetMainThread();
        folder = dir.Path() + "/";
        session = std::make_unique<TPeerSession>("alice", server.Port(), TPeerSessionOptions { .Listen = false });
        ASSERT_TRUE(session->WaitReady());
        ASSERT_TRUE(relay.WaitBound("alice"));
        auto& d = session->Dispatcher();
        auto* conn = &session->Connection();
        auto& reg = session->Streams();
        // The handlers outlive SetUp, so conn is copied as a pointer, and reg refers to the
        // registry inside the session, not to a local. They stay valid until TearDown resets the
        // session.
        d.Register(mtFileRequest, [=, this, &reg](const TFrame& f) {
            TFileTransmitter::HandleStart(reg, conn, f, [this](TFileTransmitter& t) { completed.push_back(t.GetLocalFileName()); }, folder);
        });
        d.Register(mtTeamFaceRequest, [=, this, &reg](const TFrame& f) {
            TTeamFaceTransmitter::HandleStart(reg, conn, f, [this](TTeamFaceTransmitter& t) { completed.push_back(t.GetLocalFileName()); }, folder);
        });
        d.Register(mtHeadImageRequest, [=, this, &reg](const TFrame& f) {
            THeadImageTransmitter::HandleStart(reg, conn, f, [this](THeadImageTransmitter& t) { completed.push_back(t.GetLocalFileName()); }, folder);
        });
        // Replies belong to uploads this client started, so they need only the registry to find
        // the waiting sender, neither a connection nor a folder.
        d.Register(mtHeadImageResponse, [&reg](const TFrame& f) { THeadImageTransmitter::HandleReply(reg, f); });
        d.Register(mtTeamFaceResponse, [&reg](const TFrame& f) { TTeamFaceTransmitter::HandleReply(reg, f); });
        d.Register(mtFileResponse, [&reg](const TFrame& f) { TFileTransmitter::HandleReply(reg, f); });
    }
    // The session goes first, then its socket threads are waited for, and only then does the
    // server stop.
    void TearDown() override
    {
        session.reset();
        sockettest::WaitSocketThreadsEnded(20000);
        server.Stop();   // its threads call into the relay, which goes first
    }

    std::shared_ptr<TLoopbackConnection> ServerSide() { return relay.ConnectionOf("alice"); }

    // Declaration order matters: relay is built from server, and the folder is destroyed after
    // everything that may still have files open in it.
    sockettest::TempDir dir;
    std::string folder;
    TLoopbackServer server;
    TLoopbackRelay relay { server };
    std::unique_ptr<TPeerSession> session;
    // Local paths of finished receives, in order of completion. Uploads do not appear here; they
    // report through the OnCompleted of their own transmitter.
    std::vector<std::string> completed;
};

class StreamSizeTest : public StreamTest, public ::testing::WithParamInterface<size_t> { };

TEST_P(StreamSizeTest, PushedFileArrivesBlockByBlock)
{
    const Bytes data = Pattern(GetParam());
    const uint32_t id = relay.PushFile("alice", "icon.bin", data);
    // The two ends finish at different moments, so both are awaited before the server's block
    // record is compared.
    ASSERT_TRUE(PumpUntil([&] { return completed.size() == 1 && relay.Stream(id)->Completed; }));
    EXPECT_EQ(completed[0], folder + "icon.bin");
    EXPECT_EQ(ReadAll(folder + "icon.bin"), data);
    EXPECT_EQ(relay.Stream(id)->BlockCounts, ExpectedBlocks(data.size()));
    EXPECT_EQ(session->Streams().Count(), 0u) << "a completed stream is freed";
}

TEST_P(StreamSizeTest, TeamFaceUploadIsAcknowledgedToTheEnd)
{
    const Bytes data = Pattern(GetParam(), 3);
    WriteFile(folder + "face.gif", data);
    std::vector<std::string> done;
    auto* t = TTeamFaceTransmitter::Create(session->Streams(), &session->Connection(), folder + "face.gif");
    // The name is copied inside the handler because the registry frees the sender once it
    // completes; t must not be used after the wait below.
    t->OnCompleted = [&](TTeamFaceTransmitter& s) { done.push_back(s.FileName); };
    ASSERT_TRUE(PumpUntil([&] { return done.size() == 1; }));
    auto up = relay.UploadOf(mtTeamFaceRequest);
    ASSERT_TRUE(up);
    EXPECT_EQ(up->Name, "face.gif") << "the name goes without its folder";
    EXPECT_EQ(up->Data, data);
    EXPECT_EQ(up->BlockCounts, ExpectedBlocks(data.size()));
    EXPECT_EQ(session->Streams().Count(), 0u);
}

// Sizes around the block limit: 0 gives blocks {0}, 2048 gives {2048}, 2049 gives {2048, 1} and
// 4096 gives {2048, 2048}.
INSTANTIATE_TEST_SUITE_P(Sizes, StreamSizeTest, ::testing::Values(0u, 2048u, 2049u, 4096u));

struct HeadImageCase {
    const char* name;
    const char* file;
    size_t size;
    const char* error;   // null: sent
};
// Names the case in test listings (the default prints the object's raw bytes, pointers
// included, which differ from build to build).
void PrintTo(const HeadImageCase& c, std::ostream* os) { *os << c.name; }

class HeadImageUploadTest : public StreamTest, public ::testing::WithParamInterface<HeadImageCase> { };

// The file holds pattern bytes, not a real picture, so the format is judged by the extension
// alone. A refused file makes Create throw before anything is registered or sent.
TEST_P(HeadImageUploadTest, SizeAndFormatDecideWhatIsSent)
{
    const auto& c = GetParam();
    const Bytes data = Pattern(c.size, 11);
    WriteFile(folder + c.file, data);
    if (c.error) {
        try {
            THeadImageTransmitter::Create(session->Streams(), &session->Connection(), "alice", folder + c.file);
            FAIL() << "no exception";
        } catch (const ETalvaneError& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
        EXPECT_EQ(session->Streams().Count(), 0u) << "nothing registered";
        // Gives a frame sent by mistake time to reach the relay before its absence is checked.
        PumpUntil([] { return false; }, 100);
        EXPECT_FALSE(relay.UploadOf(mtHeadImageRequest)) << "nothing sent";
        return;
    }
    int done = 0;
    auto* t = THeadImageTransmitter::Create(session->Streams(), &session->Connection(), "alice", folder + c.file);
    // Both cases that get this far are JPEG, "me.JPG" and "me.jpeg", and share kind 0.
    EXPECT_EQ(t->ImageKind, 0);
    t->OnCompleted = [&](THeadImageTransmitter&) { ++done; };
    ASSERT_TRUE(PumpUntil([&] { return done == 1; }));
    auto up = relay.UploadOf(mtHeadImageRequest);
    ASSERT_TRUE(up);
    // A head image travels under the user's name, unlike a team face, which keeps its file name.
    EXPECT_EQ(up->Name, "alice");
    EXPECT_EQ(up->Data, data);
}

// The limit is inclusive: 50 * 1024 = 51200 bytes pass and 51201 do not. Extensions match in
// either case.
INSTANTIATE_TEST_SUITE_P(HeadImages, HeadImageUploadTest,
    ::testing::Values(HeadImageCase { "Exactly50K", "me.JPG", 51200, nullptr },
        HeadImageCase { "OneByteOver", "me.jpg", 51201, "图片大小不允许超过50K" },
        HeadImageCase { "LowerCaseJpeg", "me.jpeg", 100, nullptr },
        HeadImageCase { "Png", "me.png", 100, "头像仅支持 BMP/GIF/JPG 格式的文件" }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StreamTest, HeadImageUploadRefusedFreesTheSenderWithoutEvent)
{
    relay.SetRefuseHeadImages(true);
    WriteFile(folder + "me.gif", Pattern(10));
    int done = 0;
    auto* t = THeadImageTransmitter::Create(session->Streams(), &session->Connection(), "alice", folder + "me.gif");
    t->OnCompleted = [&](THeadImageTransmitter&) { ++done; };
    // A refusal raises no completion event, so the emptied registry is the only sign to wait for.
    // After it t is gone.
    ASSERT_TRUE(PumpUntil([&] { return session->Streams().Count() == 0; }));
    EXPECT_EQ(done, 0);
}

class HeadImagePushTest : public StreamTest, public ::testing::WithParamInterface<size_t> { };

// The receiver names the file by the MD5 of its content, with an extension taken from the kind: 1
// gives ".GIF". The sender's name "bob" plays no part in the path.
TEST_P(HeadImagePushTest, ReceivedUnderItsDigest)
{
    const Bytes data = Pattern(GetParam(), 5);
    const uint32_t id = relay.PushHeadImage("alice", "bob", 1, data);
    ASSERT_TRUE(PumpUntil([&] { return completed.size() == 1; }));
    const std::string hex = MD5DigestToHex(MD5OfString(std::string_view(reinterpret_cast<const char*>(data.data()), data.size())));
    EXPECT_EQ(completed[0], folder + hex + ".GIF");
    EXPECT_EQ(ReadAll(completed[0]), data);
    ASSERT_TRUE(PumpUntil([&] { return relay.Stream(id)->Completed; }));
}

// The 50K limit binds uploads only: 51201 bytes, refused there, are received here.
INSTANTIATE_TEST_SUITE_P(Sizes, HeadImagePushTest, ::testing::Values(51200u, 51201u));

// Old and new content are both 3000 bytes and differ only by seed, so a receiver that compared
// sizes alone would keep the stale file.
TEST_F(StreamTest, StaleFileOfTheSameSizeIsReplacedAndCompletes)
{
    const Bytes fresh = Pattern(3000, 1);
    WriteFile(folder + "face.bmp", Pattern(3000, 99));
    relay.PushTeamFace("alice", "face.bmp", fresh);
    ASSERT_TRUE(PumpUntil([&] { return completed.size() == 1; }));
    EXPECT_EQ(ReadAll(folder + "face.bmp"), fresh);

    // A head image already there under its digest is received again as well.
    relay.PushHeadImage("alice", "bob", 0, fresh);
    ASSERT_TRUE(PumpUntil([&] { return completed.size() == 2; }));
    relay.PushHeadImage("alice", "bob", 0, fresh);
    ASSERT_TRUE(PumpUntil([&] { return completed.size() == 3; }));
    // The same bytes give the same digest and so the same path, yet each push is reported as a
    // completion of its own.
    EXPECT_EQ(completed[1], completed[2]);
}

class UnsafeNameTest : public StreamTest, public ::testing::WithParamInterface<std::string> { };

TEST_P(UnsafeNameTest, NameThatIsNotAPlainFileNameIsRefused)
{
    // The folder must exist, or "sub/x" could fail merely because it cannot be opened, and the
    // test would prove nothing about the name check.
    std::filesystem::create_directories(folder + "sub");
    const uint32_t id = relay.PushFile("alice", GetParam(), Pattern(10));
    PumpUntil([] { return false; }, 150);
    EXPECT_EQ(session->Streams().Count(), 0u);
    EXPECT_EQ(relay.Stream(id)->ClientId, 0u) << "no answer";
    EXPECT_FALSE(std::filesystem::exists(dir.Path() + "/../evil"));
    EXPECT_TRUE(completed.empty());
}

// The backslash form is listed because POSIX systems take a backslash as an ordinary character, so
// a check for "/" alone would let it through.
INSTANTIATE_TEST_SUITE_P(Names, UnsafeNameTest, ::testing::Values("../evil", "sub/x", "..\\evil", "..", ".", ""));

TEST_F(StreamTest, BlockBeyondTheAnnouncedSizeIsRefused)
{
    // The stalled relay opens the stream but sends no blocks of its own, so the test can play the
    // sender.
    relay.SetStall(true);
    const uint32_t id = relay.PushFile("alice", "small.bin", Pattern(100));
    ASSERT_TRUE(PumpUntil([&] { return relay.Stream(id)->ClientId != 0; }));
    auto c = ServerSide();
    const size_t before = c->ReceivedCount();
    // For a 100-byte file with 2-byte blocks: 100 starts at the end, 99 starts inside but ends at
    // 101, -1 lies before the start, and 1 << 40 would become 0 if cut to 32 bits and so look
    // valid.
    for (int64_t offset : { int64_t(100), int64_t(99), int64_t(-1), int64_t(1) << 40 }) {
        const Bytes payload(2, 0xEE);
        c->SendFrame(TFrameWriter(mtStreamData).U32(id).I64(offset).U16(2).Bytes(payload.data(), payload.size()).Finish());
    }
    PumpUntil([] { return false; }, 150);
    EXPECT_EQ(c->ReceivedCount(), before) << "no acknowledgement for a refused block";
    // file_size throws if the file is missing, so this also shows that the file was created when
    // the stream opened.
    EXPECT_LE(std::filesystem::file_size(folder + "small.bin"), 100u);
    // A refused block is dropped without ending the stream.
    EXPECT_EQ(session->Streams().Count(), 1u);
}

TEST_F(StreamTest, AcknowledgementAfterThePurgeIsIgnored)
{
    platform::TestClock clock;
    relay.SetStall(true);
    WriteFile(folder + "face.gif", Pattern(5000));
    auto* t = TTeamFaceTransmitter::Create(session->Streams(), &session->Connection(), folder + "face.gif");
    // Copied now because the purge frees t.
    const uint32_t own = t->Id;
    // 5000 bytes need three blocks, but the sender waits for an acknowledgement after each one, so
    // the stalled server sees just the first.
    ASSERT_TRUE(PumpUntil([&] { auto up = relay.UploadOf(mtTeamFaceRequest); return up && up->Blocks == 1; }));
    const uint32_t serverId = relay.UploadOf(mtTeamFaceRequest)->ServerId;

    clock.Advance(120000);
    session->Streams().PurgeIdle();
    EXPECT_EQ(session->Streams().Count(), 1u) << "not idle for more than 120 s yet";
    clock.Advance(1);
    session->Streams().PurgeIdle();
    EXPECT_EQ(session->Streams().Count(), 0u);
    EXPECT_EQ(session->Streams().FindByOwnId(own), nullptr);

    // Acknowledging 2048 bytes would normally release the second block. The frame carries the
    // server's id for the stream, which no longer matches anything in the registry.
    ServerSide()->SendFrame(TFrameWriter(mtStreamAck).U32(serverId).I64(2048).Finish());
    PumpUntil([] { return false; }, 150);
    EXPECT_EQ(relay.UploadOf(mtTeamFaceRequest)->Blocks, 1) << "no block after the purge";
}

TEST_F(StreamTest, SenderCancels)
{
    relay.SetStall(true);
    WriteFile(folder + "face.gif", Pattern(5000));
    auto* t = TTeamFaceTransmitter::Create(session->Streams(), &session->Connection(), folder + "face.gif");
    ASSERT_TRUE(PumpUntil([&] { auto up = relay.UploadOf(mtTeamFaceRequest); return up && up->Blocks == 1; }));
    const uint32_t serverId = relay.UploadOf(mtTeamFaceRequest)->ServerId;
    // Cancel stops the stream but leaves it registered, so t can still be read and the late
    // acknowledgement below meets a stopped stream, not a missing one. Free is what removes it.
    t->Cancel();
    EXPECT_TRUE(t->Stopped);
    ASSERT_TRUE(PumpUntil([&] { return relay.UploadOf(mtTeamFaceRequest)->Canceled; }));
    ServerSide()->SendFrame(TFrameWriter(mtStreamAck).U32(serverId).I64(2048).Finish());
    PumpUntil([] { return false; }, 150);
    EXPECT_EQ(relay.UploadOf(mtTeamFaceRequest)->Blocks, 1) << "a cancelled stream sends no block";
    session->Streams().Free(t);
    EXPECT_EQ(session->Streams().Count(), 0u);
}

TEST_F(StreamTest, ReceiverCancels)
{
    relay.SetStall(true);
    const uint32_t id = relay.PushFile("alice", "in.bin", Pattern(5000));
    ASSERT_TRUE(PumpUntil([&] { return relay.Stream(id)->ClientId != 0; }));
    // The server's id for the stream is the peer id on the client's side.
    auto* t = session->Streams().FindByPeerId(id);
    ASSERT_TRUE(t);
    t->Cancel();
    // Waiting for the cancel to arrive keeps its frame out of the count taken next.
    ASSERT_TRUE(PumpUntil([&] { return relay.Stream(id)->Canceled; }));
    auto c = ServerSide();
    const size_t before = c->ReceivedCount();
    const Bytes block = Pattern(2048);
    // A valid first block, which a running stream would acknowledge.
    c->SendFrame(TFrameWriter(mtStreamData).U32(id).I64(0).U16(2048).Bytes(block.data(), block.size()).Finish());
    PumpUntil([] { return false; }, 150);
    EXPECT_EQ(c->ReceivedCount(), before) << "a cancelled stream sends no acknowledgement";
    EXPECT_TRUE(completed.empty());
}

TEST_F(StreamTest, NetworkDiskCancelFiresItsEventAndFreeAllCancelsUploads)
{
    WriteFile(folder + "doc.txt", Pattern(10));
    int canceled = 0;
    auto* t = TNetWorkFileTransmitter::Create(session->Streams(), &session->Connection(), folder + "doc.txt", 42, "m1");
    t->OnCanceled = [&](TNetWorkFileTransmitter& s) {
        EXPECT_EQ(s.MissionId, "m1");
        ++canceled;
    };
    EXPECT_EQ(t->FileName, "doc.txt");
    auto c = ServerSide();
    auto request = c->WaitFor(TNetWorkFileTransmitter::kUploadCommand);
    ASSERT_TRUE(request);
    // The request holds the number given to Create, the file size, the sender's own stream id, and
    // then the bare file name filling the rest of the frame with no length before it.
    auto r = request->Reader();
    EXPECT_EQ(r.U32(), 42u);
    EXPECT_EQ(r.I64(), 10);
    EXPECT_EQ(r.U32(), t->Id);
    EXPECT_EQ(r.RestRaw(), "doc.txt");
    // FreeAll cancels each upload before freeing it: the event has fired by the time the call
    // returns, and the server is sent a cancel frame. t is invalid from here on.
    session->Streams().FreeAll();
    EXPECT_EQ(canceled, 1);
    EXPECT_TRUE(c->WaitFor(mtCancelStream));
}

TEST_F(StreamTest, QuickTransferReportsNoProgress)
{
    // The test clock is never advanced, so three blocks (2048, 2048, 1904) pass in no measured
    // time and raise no progress event.
    platform::TestClock clock;
    WriteFile(folder + "face.gif", Pattern(6000));
    int progress = 0, done = 0;
    auto* t = TTeamFaceTransmitter::Create(session->Streams(), &session->Connection(), folder + "face.gif");
    t->OnProgress = [&](TResponsionStreamTransmitter&, int64_t) { ++progress; };
    t->OnCompleted = [&](TTeamFaceTransmitter&) { ++done; };
    ASSERT_TRUE(PumpUntil([&] { return done == 1; }));
    EXPECT_EQ(progress, 0);
}

TEST_F(StreamTest, StreamIdsAreUnpredictableAndUnique)
{
    std::set<uint32_t> ids;
    for (int i = 0; i < 50; ++i) {
        WriteFile(folder + "f" + std::to_string(i), Pattern(1));
        // No connection is needed, since only the ids are looked at. The set drops duplicates, so
        // 50 entries mean 50 different ids.
        ids.insert(TFileTransmitter::Create(session->Streams(), nullptr, folder + "f" + std::to_string(i))->Id);
    }
    EXPECT_EQ(ids.size(), 50u);
    // 0 must stay unused as an id, because the relay's ClientId of 0 means the client has not
    // answered.
    EXPECT_EQ(ids.count(0), 0u);
}

} // namespace
