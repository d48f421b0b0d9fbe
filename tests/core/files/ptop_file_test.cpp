// Peer-to-peer file offers end to end over real loopback sockets: two parties logged in to the
// loopback server, offer, answer and cancels relayed by it, the data over a direct box or
// relayed; byte-identical results, decline and cancel from either side, refused hostile
// names, an existing target kept until the new data is whole, a failed move reported as a
// failure, and a resumed transfer.
#include "tests/support/FileParty.h"
#include "tests/support/LoopbackRelay.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/PeerSession.h"
#include "tests/support/SocketTestSupport.h"

#include "platform/MainThread.h"
#include "core/files/FilePreview.h"
#include "core/files/PtoPFileTransmitter.h"

#include <gtest/gtest.h>

#include "tests/support/TestFiles.h"

#include <cstring>
#include <fstream>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

using namespace talvane;
using namespace loopback;
using sockettest::PumpUntil;
using sockettest::TempDir;

using testsupport::ReadFile;
using testsupport::WriteFile;
using testsupport::RandomBytes;

namespace {

// A stat that fails for whatever reason reads as absent, so false means "could not be seen", not
// strictly "was deleted".
bool Exists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// The struct starts zeroed and the result of stat is ignored, so a missing file yields mode 0.
// That would pass a test for absent execute bits, so a caller needs another check that the file is
// there.
mode_t ModeOf(const std::string& path)
{
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode;
}

// Runs each case twice: parameter true for the direct box, false for relayed data. SetUp brings
// both parties to the point where offers can travel, Offer and Accept then drive one transfer, and
// failures reported to the receiver collect in errors.
class FileOfferTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        platform::SetMainThread();
        // Set before either party exists, so each offer of the test passes the relay under this
        // setting.
        relay.SetStripOfferAddresses(!Direct());
        alice = std::make_unique<TFileParty>("alice", server.Port(), BoxWait());
        // A fatal failure here ends SetUp and skips the test body, but TearDown still runs. It
        // copes, since resetting an empty unique_ptr does nothing.
        ASSERT_TRUE(alice->session.WaitReady());
        ASSERT_TRUE(relay.WaitBound("alice"));
        bob = std::make_unique<TFileParty>("bob", server.Port(), BoxWait());
        ASSERT_TRUE(bob->session.WaitReady());
        ASSERT_TRUE(relay.WaitBound("bob"));
        ::mkdir(temp().c_str(), 0755);
        ::mkdir(inbox().c_str(), 0755);
    }
    void TearDown() override
    {
        // The parties must go before the wait for the socket threads, while the server and relay,
        // being members, still exist.
        alice.reset();
        bob.reset();
        sockettest::WaitSocketThreadsEnded(3000);
    }
    bool Direct() const { return GetParam(); }
    // Much shorter when relayed, where the offers' addresses are stripped and a long wait for a
    // direct box would only slow the case.
    uint32_t BoxWait() const { return Direct() ? 3000 : 200; }
    // The same folder serves all transfers of one test, which is how a later offer of the same
    // file can find the part a stopped one left.
    std::string temp() const { return dir.File("temp"); }
    std::string inbox() const { return dir.File("inbox"); }

    // Alice offers src; bob sees the offer.
    TPtoPFilePtr Offer(const std::string& src)
    {
        // Counted before offering, so that offers from earlier rounds do not satisfy the wait:
        // with two already seen, the wait ends only at the third.
        const size_t before = bob->offers.size();
        auto s = alice->files->SendFileRequest(false, "", "bob", src, 0);
        // Non-fatal checks, because the ASSERT macros need a function returning void. The caller
        // therefore gets s even when a check failed.
        EXPECT_TRUE(s);
        EXPECT_TRUE(PumpUntil([&] { return bob->offers.size() > before; }, 5000));
        return s;
    }
    // Bob accepts the last offer into target and starts receiving.
    TPtoPFilePtr Accept(const std::string& target, bool useTemp = true, const std::function<void(TPtoPFileTransmitter&)>& events = {})
    {
        // Needs at least one offer to have arrived, so Offer comes first.
        const auto& o = bob->offers.back();
        auto r = bob->files->SendResponse(useTemp, temp(), o.Kind, o.LoginName, target, o.FileKey, o.FileSize, o.TransmitterId, true);
        r->OnError = [this](TFastStreamTransmitter&, const std::string& e) { errors.push_back(e); };
        // The caller's handlers go on before StartReceive, so that even an empty file cannot
        // finish ahead of them. The test for an empty function matters, as calling one throws.
        // Coming after OnError is set, events may also replace that handler.
        if (events)
            events(*r);
        r->StartReceive();
        return r;
    }

    // Order matters: relay is built on server and is destroyed before it. The parties are reset in
    // TearDown, so they are gone before dir, which is declared after them, is destroyed.
    TLoopbackServer server;
    TLoopbackRelay relay { server };
    std::unique_ptr<TFileParty> alice, bob;
    TempDir dir;
    std::vector<std::string> errors;
};

TEST_P(FileOfferTest, FilesOfEverySizeArriveByteIdenticalAndInPlace)
{
    // With blocks of 4096 bytes direct and 1024 relayed, 1048699 bytes make 256 or 1024 full
    // blocks and a last one of 123 bytes. 300000 bytes make 73 or 292 full blocks and a last one
    // of 992, so short final blocks are covered on both links.
    struct Case {
        const char* name;
        size_t size;
        bool useTemp;
    } cases[] = {
        { "empty", 0, true },
        { "one block", Direct() ? 4096u : 1024u, true },
        { "many blocks", (1u << 20) + 123, true },
        { "many blocks, beside the target", 300000, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string src = dir.File(std::string("src-") + std::to_string(c.size) + (c.useTemp ? "" : "b") + ".bin");
        WriteFile(src, RandomBytes(c.size, static_cast<uint32_t>(c.size)));
        // Read-only and executable at the sender: it is still sent, and arrives not executable.
        ASSERT_EQ(::chmod(src.c_str(), 0555), 0);
        auto s = Offer(src);
        bool senderCompleted = false, moving = false;
        // Attached after the offer but before bob accepts, so no data has flowed yet. The handlers
        // capture locals of this round by reference, which is why both transmitters are freed at
        // its end.
        s->OnCompleted = [&](TPtoPFileTransmitter&) { senderCompleted = true; };
        const auto& o = bob->offers.back();
        EXPECT_EQ(o.FileName, src.substr(src.rfind('/') + 1));
        EXPECT_EQ(o.FileSize, static_cast<int64_t>(c.size));
        EXPECT_EQ(o.FileKey, s->FileKey);
        EXPECT_TRUE(IsFileKey(o.FileKey));
        const std::string target = inbox() + "/" + o.FileName;
        bool completed = false;
        auto r = Accept(target, c.useTemp, [&](TPtoPFileTransmitter& t) {
            t.OnMovingFile = [&](TPtoPFileTransmitter&) { moving = true; };
            t.OnCompleted = [&](TPtoPFileTransmitter&) { completed = true; };
        });
        // Both ends must finish, since the receiver's completion says nothing about the sender's.
        // Either the handler's flag or the transmitter's own field is enough.
        ASSERT_TRUE(PumpUntil([&] { return (completed || r->Completed) && (senderCompleted || s->Completed); }, 20000))
            << "received " << r->Transferred();
        // errors.front() is evaluated only when the expectation fails, that is, when the list is
        // not empty.
        EXPECT_TRUE(errors.empty()) << errors.front();
        EXPECT_EQ(ReadFile(target), ReadFile(src));
        // The source has mode 0555, whose execute bits are 0111; a target of, say, 0644 leaves 0
        // under this mask.
        EXPECT_EQ(ModeOf(target) & 0111, 0u);
        EXPECT_FALSE(Exists(r->DataFile));
        EXPECT_FALSE(Exists(r->ResumeFile));
        EXPECT_TRUE(moving);
        alice->files->Streams.Free(s);
        bob->files->Streams.Free(r);
    }
}

TEST_P(FileOfferTest, AnExistingLongerTargetIsReplacedOnlyWhenTheNewDataIsWhole)
{
    const std::string src = dir.File("report.txt");
    WriteFile(src, RandomBytes(50000, 7));
    const std::string target = inbox() + "/report.txt";
    // The old content is 150000 bytes longer than the new, so overwriting it in place without
    // truncating would leave a tail that the final comparison catches.
    const std::string old = RandomBytes(200000, 8);
    WriteFile(target, old);
    auto s = Offer(src);
    // Answers directly instead of through Accept, which would start receiving at once and leave no
    // moment to look at the untouched target. No error handler is attached, so a failure shows up
    // as the wait below running out.
    auto r = bob->files->SendResponse(true, temp(), 0, "alice", target, bob->offers.back().FileKey, 50000,
        bob->offers.back().TransmitterId, true);
    // Accepted but not started: the target is untouched.
    EXPECT_EQ(ReadFile(target), old);
    r->StartReceive();
    ASSERT_TRUE(PumpUntil([&] { return r->Completed; }, 20000));
    EXPECT_EQ(ReadFile(target), ReadFile(src)) << "the longer old content is gone, nothing of it is left at the end";
}

TEST_P(FileOfferTest, AFailedMoveIsReportedAsAFailureAndKeepsTheData)
{
    const std::string src = dir.File("data.bin");
    WriteFile(src, RandomBytes(20000, 9));
    auto s = Offer(src);
    // Only the target's folder is missing. The temporary folder exists, so all the data arrives
    // and the failure comes at the final move.
    const std::string target = dir.File("no-such-folder/data.bin");
    auto r = Accept(target, true);
    bool completed = false;
    r->OnCompleted = [&](TPtoPFileTransmitter&) { completed = true; };
    ASSERT_TRUE(PumpUntil([&] { return !errors.empty(); }, 20000));
    EXPECT_FALSE(completed);
    EXPECT_FALSE(r->Completed);
    EXPECT_FALSE(r->MoveError.empty());
    EXPECT_EQ(ReadFile(r->DataFile), ReadFile(src)) << "the received data waits for another attempt";
}

TEST_P(FileOfferTest, DeclineAndCancelFromEitherSide)
{
    // Large enough that a stop always lands while the data still flows.
    const std::string src = dir.File("big.bin");
    {
        const std::string chunk = RandomBytes(1u << 20, 10);
        std::string data;
        // 48 chunks of 1 MiB give 50331648 bytes. Repeating one random chunk is enough, as no case
        // here compares the content.
        for (int i = 0; i < 48; ++i)
            data += chunk;
        WriteFile(src, data);
    }

    // Declined: the sender hears it and its transmitter goes.
    {
        auto s = Offer(src);
        bool refused = false;
        s->OnRefused = [&](TPtoPFileTransmitter&) { refused = true; };
        const auto& o = bob->offers.back();
        // The last argument is the answer. Declining returns no transmitter, so there is nothing
        // to free on bob's side.
        EXPECT_FALSE(bob->files->SendResponse(true, temp(), 0, o.LoginName, inbox() + "/x", o.FileKey, o.FileSize, o.TransmitterId, false));
        ASSERT_TRUE(PumpUntil([&] { return refused; }, 5000));
        EXPECT_FALSE(alice->streams->Find(s->Id));
    }
    // Withdrawn before an answer: the receiver is told which offer went.
    {
        auto s = Offer(src);
        // Read before Free, to compare with the id the receiver is told.
        const uint32_t id = s->Id;
        // The refused second offer leaves the first one standing, and it is that one which
        // s->Free() withdraws.
        EXPECT_THROW(alice->files->SendFileRequest(false, "", "bob", src, 0), std::runtime_error) << "offered twice";
        s->Free();
        ASSERT_TRUE(PumpUntil([&] { return !bob->withdrawn.empty(); }, 5000));
        EXPECT_EQ(bob->withdrawn.back(), std::make_pair(std::string("alice"), id));
    }
    // Stopped by the receiver, then by the sender, under way; into the temporary folder, then
    // beside the target, where nothing would resume the part and it must not stay.
    const struct {
        bool byReceiver, useTemp;
    } stops[] = { { true, true }, { false, true }, { true, false }, { false, false } };
    for (const auto [byReceiver, useTemp] : stops) {
        SCOPED_TRACE(std::string(byReceiver ? "receiver stops" : "sender stops") + (useTemp ? ", temporary folder" : ", beside the target"));
        auto s = Offer(src);
        bool senderCanceled = false;
        s->OnCanceled = [&](TPtoPFileTransmitter&) { senderCanceled = true; };
        auto r = Accept(inbox() + "/big.bin", useTemp);
        bool receiverCanceled = false;
        r->OnCanceled = [&](TPtoPFileTransmitter&) { receiverCanceled = true; };
        // The second round resumes what the first left, so bytes are held at once: the stop
        // lands under way only once the sender has heard the answer that names the receiver.
        ASSERT_TRUE(PumpUntil([&] { return s->Accepted && (r->Transferred() > 0 || r->Completed); }, 20000));
        // A transfer already complete or moving its file would make the cancel checks below
        // meaningless, so the test stops here.
        ASSERT_FALSE(r->Completed || r->Moving);
        // The side that hears of the stop drops its transmitter by itself, which Find confirms.
        // The side that stopped still holds its own and frees it explicitly.
        if (byReceiver) {
            r->CancelReceiving();
            ASSERT_TRUE(PumpUntil([&] { return senderCanceled; }, 5000));
            EXPECT_FALSE(alice->streams->Find(s->Id));
            bob->streams->Free(r);
        } else {
            // The same call stops a transfer from the sending end, despite its name.
            s->CancelReceiving();
            ASSERT_TRUE(PumpUntil([&] { return receiverCanceled; }, 5000));
            EXPECT_FALSE(bob->streams->Find(r->Id));
            alice->streams->Free(s);
        }
        EXPECT_FALSE(Exists(inbox() + "/big.bin")) << "nothing is put in place for a stopped transfer";
        EXPECT_TRUE(errors.empty());
        // The paths are copied first because r is given up next, and the file checks must come
        // after this reference is gone.
        const std::string data = r->DataFile, resume = r->ResumeFile;
        r.reset();
        // The part goes with the transfer's last holder, which may be its own thread ending
        // just after the stop was reported.
        if (!useTemp)
            EXPECT_TRUE(PumpUntil([&] { return !Exists(data) && !Exists(resume); }, 5000)) << data;
        // In the temporary folder both the data and its resume file stay for a later offer; beside
        // the target neither may remain.
        EXPECT_EQ(Exists(data), useTemp) << data;
        EXPECT_EQ(Exists(resume), useTemp) << resume;
    }
}

TEST_P(FileOfferTest, AStoppedTransferOfTheSameFileResumes)
{
    const std::string src = dir.File("resume.bin");
    const size_t size = 3u << 20;
    WriteFile(src, RandomBytes(size, 11));
    auto s = Offer(src);
    auto r = Accept(inbox() + "/resume.bin");
    // Waits for more than 65536 of the 3145728 bytes, so there is a part worth resuming while most
    // of the file is still to come.
    ASSERT_TRUE(PumpUntil([&] { return r->ContiguousBytes() > 64 * 1024; }, 20000));
    r->CancelReceiving();
    // The sender's transmitter must be gone before the file is offered again, because a second
    // offer of the same file to the same peer throws while the first stands.
    ASSERT_TRUE(PumpUntil([&] { return !alice->streams->Find(s->Id); }, 5000));
    bob->streams->Free(r);
    ASSERT_TRUE(Exists(dir.File("temp/" + bob->offers.back().FileKey + ".RSUM")));

    auto s2 = Offer(src);
    EXPECT_EQ(s2->FileKey, s->FileKey) << "the same file keeps its key";
    auto r2 = Accept(inbox() + "/resume.bin");
    // A transfer starting afresh would have offset 0. The comparison at the end then shows that
    // the old part and the new data join correctly.
    EXPECT_GT(r2->ResumeOffset(), 0);
    ASSERT_TRUE(PumpUntil([&] { return r2->Completed; }, 20000));
    EXPECT_EQ(ReadFile(inbox() + "/resume.bin"), ReadFile(src));
}

// A picture offer carries its 32 x 32 preview, which the receiver keeps under the file's
// key; a file that is no picture, or a damaged one, goes without a preview and is sent all
// the same.
TEST_P(FileOfferTest, PictureOffersCarryAPreviewOthersGoWithout)
{
    // Only alice makes previews; both sides need a folder to keep them in.
    alice->files->MakePreview = MakeFilePreview;
    alice->files->PreviewFolder = dir.File("alice-previews");
    bob->files->PreviewFolder = dir.File("bob-previews");
    ::mkdir(alice->files->PreviewFolder.c_str(), 0755);
    ::mkdir(bob->files->PreviewFolder.c_str(), 0755);
    TRgbImage photo;
    photo.Width = 300;
    photo.Height = 200;
    // 300 x 200 pixels of three bytes each, 180000 in all. The picture is not square, yet the
    // preview must come out 32 x 32.
    photo.Pixels.assign(300 * 200 * 3, 90);
    const std::string jpeg = EncodeJpeg(photo);
    struct Case {
        const char* name;
        std::string content;
        bool preview;
    } cases[] = {
        { "holiday.jpg", jpeg, true },
        { "notes.txt", "plain text", false },
        { "damaged.jpg", jpeg.substr(0, jpeg.size() / 3), false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string src = dir.File(c.name);
        WriteFile(src, c.content);
        auto s = Offer(src);
        const auto o = bob->offers.back();
        EXPECT_EQ(o.FileName, c.name);
        EXPECT_EQ(s->HasPreview, c.preview);
        if (c.preview) {
            EXPECT_EQ(o.PreviewFile, bob->files->PreviewFolder + "/" + o.FileKey + ".JPG");
            TRgbImage got;
            ASSERT_TRUE(LoadJpegPicture(o.PreviewFile, got));
            EXPECT_EQ(got.Width, 32);
            EXPECT_EQ(got.Height, 32);
            EXPECT_EQ(ReadFile(s->PreviewFile), ReadFile(o.PreviewFile)) << "the sender keeps the same picture";
        } else {
            EXPECT_TRUE(o.PreviewFile.empty());
            EXPECT_TRUE(s->PreviewFile.empty());
        }
        // Sent whole either way.
        const std::string target = inbox() + "/" + c.name;
        auto r = Accept(target);
        ASSERT_TRUE(PumpUntil([&] { return r->Completed; }, 20000));
        EXPECT_EQ(ReadFile(target), c.content);
        alice->files->Streams.Free(s);
        bob->files->Streams.Free(r);
    }
}

INSTANTIATE_TEST_SUITE_P(Links, FileOfferTest, ::testing::Values(true, false),
    [](const auto& info) { return info.param ? "Direct" : "Relayed"; });

// Names a peer may offer are refused before anything is shown or created.
TEST(FileOfferNames, HostileNamesAreRefusedWithAReason)
{
    // The explicit length keeps the NUL inside the name; built from the literal alone, the string
    // would end at "a".
    const std::string nul("a\0b", 3);
    const std::string longName(300, 'n');
    // Backslashes are refused like slashes. "." and ".." are refused as whole names, while
    // "..hidden" passes, so leading dots alone are no reason.
    struct Case {
        std::string name;
        bool ok;
    } cases[] = {
        { "report.txt", true }, { "报告.doc", true }, { "..\\x", false }, { "/etc/x", false }, { "a\\..\\..\\b", false },
        { nul, false }, { longName, false }, { "..", false }, { ".", false }, { "", false }, { "c:x", false },
        { "a/b", false }, { "tab\tname", false }, { "..hidden", true },
    };
    for (const auto& c : cases) {
        const std::string why = CheckOfferedFileName(c.name);
        // An empty reason means the name is accepted.
        EXPECT_EQ(why.empty(), c.ok) << c.name << ": " << why;
    }
    EXPECT_TRUE(IsFileKey("0123456789abcdef0123456789abcdef"));
    // This string is 32 characters long, like the valid key above, so it is refused for its
    // characters and not its length.
    EXPECT_FALSE(IsFileKey("../../../../../../../../etc/pass"));
}

TEST(FileOfferNames, AHostileOfferOverTheWireIsDeclinedAndNeverShown)
{
    platform::SetMainThread();
    TLoopbackServer server;
    TLoopbackRelay relay { server };
    TempDir dir;
    {
        // The inner scope ends both parties before the wait for the socket threads, with server
        // and relay still alive.
        TFileParty alice("alice", server.Port(), 200), bob("bob", server.Port(), 200);
        ASSERT_TRUE(alice.session.WaitReady());
        ASSERT_TRUE(bob.session.WaitReady());
        ASSERT_TRUE(relay.WaitBound("alice"));
        ASSERT_TRUE(relay.WaitBound("bob"));
        const std::string names[] = { "..\\x", "/etc/x", "a\\..\\..\\b", std::string("a\0b", 3), std::string(300, 'n') };
        uint32_t id = 100;
        for (const auto& n : names) {
            // The frames are built by hand and sent over alice's connection, bypassing
            // SendFileRequest, so the receiving side's check is what gets tested. The key is well
            // formed, leaving the name as the thing to object to.
            TPtoPFileRequest q;
            q.Login = "bob";
            q.TransmitterId = id++;
            q.FileSize = 10;
            q.FileKey = "0123456789abcdef0123456789abcdef";
            q.FileName = n;
            auto frame = BuildPtoPFileRequest(q);
            alice.session.Connection().Send(frame.data(), static_cast<int>(frame.size()));
        }
        // Fatal, because the loop below indexes badNames by position and needs all five entries.
        // It also expects them in the order sent.
        ASSERT_TRUE(PumpUntil([&] { return bob.badNames.size() == std::size(names); }, 5000));
        EXPECT_TRUE(bob.offers.empty());
        for (size_t i = 0; i < std::size(names); ++i) {
            EXPECT_EQ(bob.badNames[i].first, names[i]);
            EXPECT_FALSE(bob.badNames[i].second.empty());
        }
    }
    sockettest::WaitSocketThreadsEnded(3000);
}

} // namespace
