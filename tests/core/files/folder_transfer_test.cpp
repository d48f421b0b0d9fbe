// Folder transfer end to end over real loopback sockets: a sender and two recipients logged in
// to the loopback server, listing, answers and cancels relayed by it, the items over a direct
// box or relayed; byte-identical trees, every answer to an existing item, hostile paths kept
// under the chosen folder or refused, frames from a foreign box or login ignored, a listing
// that inflates too far refused, and cancel from either side.
#include "tests/support/LoopbackRelay.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/PeerSession.h"
#include "tests/support/SocketTestSupport.h"

#include "platform/Log.h"
#include "platform/MainThread.h"
#include "core/files/TalvaneFolderTransmitter.h"

#include <gtest/gtest.h>

#include "tests/support/TestFiles.h"

#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <map>
#include <mutex>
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

struct TOffer {
    uint32_t Id = 0, Count = 0;
    std::string Listing, Sender;
};

class TFolderParty {
public:
    TFolderParty(const std::string& login, uint16_t port, uint32_t boxWaitMs, bool listen = true)
        : session(login, port, TPeerSessionOptions { .Listen = listen })
    {
        TFastStreamHost host;
        host.SendToServer = [this](std::vector<uint8_t> frame) { session.Connection().Send(frame.data(), static_cast<int>(frame.size())); };
        host.LoggedIn = [] { return true; };
        TFastStreamOptions options;
        options.BoxWaitMs = boxWaitMs;
        streams = std::make_unique<TFastStreamRegistry>(session.Boxes(), std::move(host), nullptr, options);
        streams->RegisterHandlers(session.Dispatcher());
        folders = std::make_unique<TTalvaneFolderService>(*streams);
        folders->PauseMs = 0;
        folders->OwnLoginName = [login] { return login; };
        folders->RegisterHandlers(session.Dispatcher());
        folders->OnGettedSendFolderRequest = [this](uint32_t id, uint32_t count, const std::string& listing, const std::string& sender) {
            offers.push_back({ id, count, listing, sender });
        };
        folders->OnCanceledSendFolder = [this](uint32_t id, const std::string& l) { withdrawn.emplace_back(l, id); };
        folders->OnBadRequest = [this](const std::string&, uint32_t, const std::string& why) { badListings.push_back(why); };
    }
    ~TFolderParty()
    {
        folders.reset();
        streams.reset();
    }

    TPeerSession session;
    std::unique_ptr<TFastStreamRegistry> streams;
    std::unique_ptr<TTalvaneFolderService> folders;
    std::vector<TOffer> offers;
    std::vector<std::pair<std::string, uint32_t>> withdrawn;
    std::vector<std::string> badListings;
};

// What a receiving side saw.
struct TReceived {
    TFolderPtr folder;
    bool finished = false;
    int failed = -1;
    std::vector<std::string> dirs, files, refused;
    std::vector<std::pair<std::string, uint8_t>> asked;   // path, question (e exists, d delete, f full)
};

// A frame as the dispatcher takes it once read off the connection.
TFrame FrameOf(const std::vector<uint8_t>& frame)
{
    TFrame f;
    f.Type = frame[0];
    f.Body.assign(frame.begin() + kFrameHeaderSize, frame.end());
    return f;
}

bool Exists(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Every entry below a folder: relative path -> content ("/" for a folder), and whether any
// file is executable.
void Snapshot(const std::string& root, const std::string& rel, std::map<std::string, std::string>& out, bool& exec)
{
    DIR* d = ::opendir((root + rel).c_str());
    ASSERT_TRUE(d) << root + rel;
    while (dirent* e = ::readdir(d)) {
        const std::string n = e->d_name;
        if (n == "." || n == "..")
            continue;
        const std::string r = rel + "/" + n;
        struct stat st {};
        ::lstat((root + r).c_str(), &st);
        if (S_ISDIR(st.st_mode)) {
            out[r] = "/";
            Snapshot(root, r, out, exec);
        } else {
            out[r] = ReadFile(root + r);
            if (st.st_mode & 0111)
                exec = true;
        }
    }
    ::closedir(d);
}

std::map<std::string, std::string> Tree(const std::string& root, bool* exec = nullptr)
{
    std::map<std::string, std::string> out;
    bool x = false;
    Snapshot(root, "", out, x);
    if (exec)
        *exec = x;
    return out;
}

// How the items travel: over a direct box; relayed by the server after both sides offered
// their boxes; or relayed to recipients that have no listening port and so offer no box at all.
enum class TLink { Direct, Relayed, Unoffered };

class FolderTransferTest : public ::testing::TestWithParam<TLink> {
protected:
    void SetUp() override
    {
        platform::SetMainThread();
        relay.SetStripOfferAddresses(!Direct());
        for (const char* name : { "alice", "bob", "carol" }) {
            const bool listens = GetParam() != TLink::Unoffered || std::string(name) == "alice";
            parties[name] = std::make_unique<TFolderParty>(name, server.Port(), BoxWait(), listens);
            ASSERT_TRUE(parties[name]->session.WaitReady());
            // Small frames each way on the server connection too: the walk is a chain of them.
            parties[name]->session.Connection().SetNoDelay(1);
            ASSERT_TRUE(relay.WaitBound(name));
        }
        ::mkdir(dir.File("src").c_str(), 0755);
        ::mkdir(dir.File("bob").c_str(), 0755);
        ::mkdir(dir.File("carol").c_str(), 0755);
    }
    void TearDown() override
    {
        received.clear();
        parties.clear();
        sockettest::WaitSocketThreadsEnded(3000);
        // A failure that shows only under load is read from what the boxes and streams logged.
        if (HasFailure())
            std::fprintf(stderr, "%s", log.Dump().c_str());
    }
    bool Direct() const { return GetParam() == TLink::Direct; }
    uint32_t BoxWait() const { return Direct() ? 3000 : 100; }
    TFolderParty& P(const std::string& n) { return *parties[n]; }

    // Alice offers the items to the recipients; each sees the offer.
    TFolderPtr Offer(const std::vector<std::string>& items, const std::vector<std::string>& to)
    {
        TFolderTree tree;
        for (const auto& i : items)
            EXPECT_TRUE(AddFolderTreeItem(tree, i)) << i;
        std::map<std::string, size_t> before;
        for (const auto& r : to)
            before[r] = P(r).offers.size();
        auto f = P("alice").folders->Create(static_cast<uint32_t>(tree.size()), 0, true, to, BuildFolderListing(tree));
        f->TreeView = std::move(tree);
        f->OnFinished = [this](TTalvaneFolderTransmitter&, const std::string& login, int failed) { senderFinished[login] = failed; };
        f->OnFileStarted = [this](TTalvaneFolderTransmitter&, const std::string& login, const std::string& path) {
            senderFiles[login].push_back("started " + path);
        };
        f->OnFileFinished = [this](TTalvaneFolderTransmitter&, const std::string& login, const std::string& path, int64_t) {
            senderFiles[login].push_back("finished " + path);
        };
        f->SendListingToAll();
        for (const auto& r : to)
            EXPECT_TRUE(PumpUntil([&] { return P(r).offers.size() > before[r]; }, 5000)) << r;
        return f;
    }
    // A recipient accepts its last offer into its own folder.
    TReceived& Accept(const std::string& who, const std::function<void(TTalvaneFolderTransmitter&)>& events = {})
    {
        const TOffer o = P(who).offers.back();
        auto& r = received[who];
        r = TReceived {};
        r.folder = P(who).folders->Create(o.Count, o.Id, false, { o.Sender }, "");
        r.folder->RootFolder = dir.File(who);
        r.folder->OnDirectoryCreated = [&r](TTalvaneFolderTransmitter&, const std::string& p) { r.dirs.push_back(p); };
        r.folder->OnFileFinished = [&r](TTalvaneFolderTransmitter&, const std::string&, const std::string& p, int64_t) {
            r.files.push_back(p);
        };
        r.folder->OnItemRefused = [&r](TTalvaneFolderTransmitter&, const std::string& p, const std::string& why) {
            EXPECT_FALSE(why.empty());
            r.refused.push_back(p);
        };
        r.folder->OnFinished = [&r](TTalvaneFolderTransmitter&, const std::string&, int failed) {
            r.finished = true;
            r.failed = failed;
        };
        if (events)
            events(*r.folder);
        r.folder->Accept();
        return r;
    }

    std::string Diagnose(const TFolderPtr& f)
    {
        std::string out;
        for (const auto& [login, t] : f->FileTransmitters)
            out += "\nsender->" + login + ": node " + std::to_string(t->CurrentNode) + " " + t->CurrentPath + " " + std::to_string(t->Transferred())
                + "/" + std::to_string(t->Size()) + " box mode " + std::to_string(t->FolderBox ? int(t->FolderBox->Mode()) : -1)
                + " finished " + std::to_string(t->FileFinished) + " thread " + std::to_string(t->SendThreadRunning());
        for (auto& [who, r] : received) {
            if (!r.folder)
                continue;
            for (const auto& [login, t] : r.folder->FileTransmitters)
                out += "\n" + who + ": " + t->CurrentPath + " " + std::to_string(t->Transferred()) + "/" + std::to_string(t->Size())
                    + " box mode " + std::to_string(t->FolderBox ? int(t->FolderBox->Mode()) : -1);
        }
        for (auto& [who, p] : parties)
            out += "\n" + who + " refused folder " + std::to_string(p->folders->Refused) + " streams " + std::to_string(p->streams->Refused.load())
                + " link dropped " + std::to_string(p->session.Boxes().LinkFramesDropped.load());
        return out;
    }

    platform::LogCapture log;
    TLoopbackServer server;
    TLoopbackRelay relay { server };
    TempDir dir;
    std::map<std::string, std::unique_ptr<TFolderParty>> parties;
    std::map<std::string, TReceived> received;
    std::map<std::string, int> senderFinished;
    std::map<std::string, std::vector<std::string>> senderFiles;   // per recipient: "started p", "finished p"
};

TEST_P(FolderTransferTest, ATreeReachesTwoRecipientsByteIdentical)
{
    const std::string top = dir.File("src/top");
    for (const char* d : { "", "/a", "/a/b", "/a/b/c", "/empty", "/a/empty2", "/many" })
        ASSERT_EQ(::mkdir((top + d).c_str(), 0755), 0);
    WriteFile(top + "/a/b/c/deep.txt", "deep");
    WriteFile(top + "/a/zero.bin", "");
    WriteFile(top + "/报告.txt", "名字");
    for (int g = 0; g < 10; ++g) {
        const std::string sub = top + "/many/g" + std::to_string(g);
        ASSERT_EQ(::mkdir(sub.c_str(), 0755), 0);
        for (int i = 0; i < 100; ++i)
            WriteFile(sub + "/f" + std::to_string(i) + ".txt", RandomBytes(static_cast<size_t>(1 + (g * 100 + i) % 300), g * 100 + i));
    }
    WriteFile(top + "/big.bin", RandomBytes(Direct() ? (3u << 20) + 17 : (1u << 20) + 17, 99));
    ASSERT_EQ(::chmod((top + "/big.bin").c_str(), 0755), 0);
    const std::string single = dir.File("src/single.txt");
    WriteFile(single, "single");

    auto f = Offer({ top, single }, { "bob", "carol" });
    for (const char* who : { "bob", "carol" }) {
        const auto& o = P(who).offers.back();
        EXPECT_EQ(o.Sender, "alice");
        EXPECT_EQ(o.Id, f->FolderId);
        EXPECT_EQ(o.Count, f->TreeView.size());
        EXPECT_EQ(o.Listing, "<top>\r\nsingle.txt\r\n");
    }
    Accept("bob");
    Accept("carol");
    ASSERT_TRUE(PumpUntil([&] { return received["bob"].finished && received["carol"].finished && senderFinished.size() == 2; }, 60000))
        << "bob has " << received["bob"].files.size() << ", carol " << received["carol"].files.size() << Diagnose(f);

    auto want = Tree(dir.File("src"));
    for (const char* who : { "bob", "carol" }) {
        SCOPED_TRACE(who);
        bool exec = true;
        EXPECT_EQ(Tree(dir.File(who), &exec), want);
        EXPECT_FALSE(exec) << "received files are never executable";
        EXPECT_EQ(received[who].failed, 0);
        EXPECT_EQ(received[who].files.size(), 1005u);
        EXPECT_TRUE(received[who].refused.empty());
        EXPECT_EQ(senderFinished[who], 0);
        // The sending side shows each file as it starts, then as it ends, one file at a time.
        const auto& seen = senderFiles[who];
        ASSERT_EQ(seen.size(), 2 * received[who].files.size());
        for (size_t i = 0; i < received[who].files.size(); ++i) {
            EXPECT_EQ(seen[2 * i], "started " + received[who].files[i]);
            EXPECT_EQ(seen[2 * i + 1], "finished " + received[who].files[i]);
        }
    }
    EXPECT_TRUE(f->FileTransmitters.empty()) << "each recipient's transmitter goes at its end";
    EXPECT_EQ(P("alice").session.Boxes().Count(), 0u) << "and so does the box it went through";
    EXPECT_TRUE(P("bob").folders->Folders().empty()) << "a finished receiving folder goes";
    f->Free();
}

TEST_P(FolderTransferTest, DeclineAndCancelFromEitherSide)
{
    WriteFile(dir.File("src/one.bin"), RandomBytes(100000, 1));
    // Declined.
    {
        auto f = Offer({ dir.File("src/one.bin") }, { "bob" });
        std::string refusedBy;
        f->OnRefused = [&](TTalvaneFolderTransmitter&, const std::string& l) { refusedBy = l; };
        P("bob").folders->Refuse(P("bob").offers.back().Id, "alice");
        ASSERT_TRUE(PumpUntil([&] { return !refusedBy.empty(); }, 5000));
        EXPECT_EQ(refusedBy, "bob");
        f->Free();
        ASSERT_TRUE(PumpUntil([&] { return !P("bob").withdrawn.empty(); }, 5000)) << "freeing the offer withdraws it";
    }
    // The stream never starts (its start request is held), so each cancel lands mid-transfer.
    relay.SetHold(mtFastStreamStart, true);
    for (bool byReceiver : { true, false }) {
        SCOPED_TRACE(byReceiver ? "receiver cancels" : "sender cancels");
        auto f = Offer({ dir.File("src/one.bin") }, { "bob" });
        std::string canceledBy, accepted;
        f->OnReceiverCanceled = [&](TTalvaneFolderTransmitter&, const std::string& l) { canceledBy = l; };
        f->OnAccepted = [&](TTalvaneFolderTransmitter&, const std::string& l) { accepted = l; };
        bool started = false;
        auto& r = Accept("bob", [&](TTalvaneFolderTransmitter& t) {
            t.OnFileStarted = [&](TTalvaneFolderTransmitter&, const std::string&, const std::string&) { started = true; };
        });
        ASSERT_TRUE(PumpUntil([&] { return started && !f->FileTransmitters.empty(); }, 5000));
        EXPECT_EQ(accepted, "bob");
        const size_t withdrawn = P("bob").withdrawn.size();
        if (byReceiver) {
            r.folder->Free();
            ASSERT_TRUE(PumpUntil([&] { return canceledBy == "bob"; }, 5000));
            EXPECT_TRUE(f->FileTransmitters.empty()) << "nothing more goes to a recipient who stopped";
            f->Free();
        } else {
            f->Free();
            ASSERT_TRUE(PumpUntil([&] { return P("bob").withdrawn.size() > withdrawn; }, 5000));
            EXPECT_EQ(P("bob").withdrawn.back(), std::make_pair(std::string("alice"), r.folder->FolderId));
            r.folder->Free();
        }
        EXPECT_FALSE(Exists(dir.File("bob/one.bin")));
        EXPECT_EQ(P("alice").streams->Count(), 0u);
        EXPECT_EQ(P("bob").streams->Count(), 0u);
    }
    relay.SetHold(mtFastStreamStart, false);
}

// The tests below halt the sender's walk at once (its only file is gone and it answers
// "stop"), then put frames of their own into the transfer's box.
TEST_P(FolderTransferTest, HostilePathsStayUnderTheRootOrAreRefused)
{
    WriteFile(dir.File("src/gone.txt"), "x");
    auto f = Offer({ dir.File("src/gone.txt") }, { "bob" });
    ::unlink(dir.File("src/gone.txt").c_str());
    f->OnOpenFileFailed = [](TTalvaneFolderTransmitter&, const std::string&, uint8_t& a) { a = faStop; };
    auto& r = Accept("bob", [](TTalvaneFolderTransmitter& t) {
        t.OnFileExists = [](TTalvaneFolderTransmitter&, const std::string&, uint8_t& a) { a = faOverwrite; };
    });
    ASSERT_TRUE(PumpUntil([&] { return !f->FileTransmitters.empty() && f->FileTransmitters[0].second->Stopped; }, 5000));
    auto sender = f->FileTransmitters[0].second;
    ASSERT_TRUE(sender->FolderBox);

    // Outside the root, reached only through links the local user made.
    ASSERT_EQ(::mkdir(dir.File("outside").c_str(), 0755), 0);
    WriteFile(dir.File("outside/victim.txt"), "victim");
    ASSERT_EQ(::symlink(dir.File("outside").c_str(), dir.File("bob/out").c_str()), 0);
    ASSERT_EQ(::symlink(dir.File("outside/victim.txt").c_str(), dir.File("bob/lnk.txt").c_str()), 0);

    const std::string nul("a\0b", 3);
    const std::string longName(300, 'n');
    struct Case {
        std::string path;
        std::string lands;   // below the root; empty: refused
    } cases[] = {
        { "..\\x", "" }, { "/etc/x", "etc/x" }, { "a\\..\\..\\b", "" }, { nul, "" }, { longName, "" },
        { "C:\\win", "C\xEF\xBC\x9A/win" }, { "\\\\server\\share", "server/share" }, { "m/../../b", "" },
        { ".\\d\\.\\e", "d/e" }, { "", "" }, { "out\\x", "" },
    };
    auto count = [&] { return r.dirs.size() + r.files.size() + r.refused.size(); };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        for (bool file : { false, true }) {
            if (file && c.path.empty())
                continue;   // ".f" is a plain name
            const std::string path = file ? c.path + ".f" : c.path;
            const size_t before = count(), refusedBefore = r.refused.size();
            sender->FolderBox->SendData(file ? BuildFolderFileStart("bob", f->FolderId, 12345, 0, path)
                                             : BuildFolderCreateDirectory("bob", f->FolderId, path));
            ASSERT_TRUE(PumpUntil([&] { return count() > before; }, 5000));
            if (c.lands.empty()) {
                EXPECT_GT(r.refused.size(), refusedBefore) << "refused with a reason";
            } else {
                struct stat st {};
                ASSERT_EQ(::lstat(dir.File("bob/" + c.lands + (file ? ".f" : "")).c_str(), &st), 0);
                EXPECT_EQ(S_ISDIR(st.st_mode), !file);
            }
        }
    }
    // Sizes no stream can carry are refused with a reason, before any file is made.
    for (const int64_t size : { int64_t(-1), TFastStreamTransmitter::kMaxStreamSize + 1, INT64_MAX - 35 }) {
        SCOPED_TRACE(size);
        const size_t refusedBefore = r.refused.size();
        sender->FolderBox->SendData(BuildFolderFileStart("bob", f->FolderId, 12345, size, "huge.bin"));
        ASSERT_TRUE(PumpUntil([&] { return r.refused.size() > refusedBefore; }, 5000));
        EXPECT_FALSE(Exists(dir.File("bob/huge.bin.DATA")));
    }
    // Overwriting a link replaces the link, never what it points to.
    const size_t before = r.files.size();
    sender->FolderBox->SendData(BuildFolderFileStart("bob", f->FolderId, 12345, 0, "lnk.txt"));
    ASSERT_TRUE(PumpUntil([&] { return r.files.size() > before; }, 5000));
    struct stat st {};
    ASSERT_EQ(::lstat(dir.File("bob/lnk.txt").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(ReadFile(dir.File("outside/victim.txt")), "victim");
    EXPECT_EQ(Tree(dir.File("outside")), (std::map<std::string, std::string> { { "/victim.txt", "victim" } }));
    // Nothing appeared beside the root.
    std::map<std::string, std::string> top;
    DIR* d = ::opendir(dir.Path().c_str());
    while (dirent* e = ::readdir(d))
        top[e->d_name] = "";
    ::closedir(d);
    EXPECT_EQ(top, (std::map<std::string, std::string> { { ".", "" }, { "..", "" }, { "bob", "" }, { "carol", "" }, { "outside", "" }, { "src", "" } }));
    f->Free();
}

TEST_P(FolderTransferTest, FramesFromAForeignLoginOrBoxAreIgnored)
{
    WriteFile(dir.File("src/gone.txt"), "x");
    auto f = Offer({ dir.File("src/gone.txt") }, { "bob" });
    ::unlink(dir.File("src/gone.txt").c_str());
    f->OnOpenFileFailed = [](TTalvaneFolderTransmitter&, const std::string&, uint8_t& a) { a = faStop; };
    auto& r = Accept("bob");
    ASSERT_TRUE(PumpUntil([&] { return !f->FileTransmitters.empty() && f->FileTransmitters[0].second->Stopped; }, 5000));
    auto sender = f->FileTransmitters[0].second;

    // Carol names alice's offer over the server: the server writes carol as the sender.
    const uint64_t refused = P("bob").folders->Refused;
    for (auto frame : { BuildFolderCreateDirectory("bob", f->FolderId, "foreign"), BuildFolderFileStart("bob", f->FolderId, 1, 0, "foreign.f"),
             BuildFolderCompleted("bob", f->FolderId, 0) })
        P("carol").session.Connection().Send(frame.data(), static_cast<int>(frame.size()));
    ASSERT_TRUE(PumpUntil([&] { return P("bob").folders->Refused >= refused + 3; }, 5000));
    // Carol's 219 for alice's offer gets nothing: she is not a recipient.
    auto ready = BuildFolderReceiverReady("alice", f->FolderId, 1, 1);
    const uint64_t aliceRefused = P("alice").folders->Refused;
    P("carol").session.Connection().Send(ready.data(), static_cast<int>(ready.size()));
    ASSERT_TRUE(PumpUntil([&] { return P("alice").folders->Refused > aliceRefused; }, 5000));
    EXPECT_FALSE(f->FileTransmitterOf("carol"));

    if (Direct()) {
        // Another box of alice towards bob is not the transfer's box.
        auto other = P("alice").session.Boxes().CreateBox("bob", false, true);
        ASSERT_TRUE(PumpUntil([&] { return other->Mode() != bmServer; }, 5000));
        const uint64_t before = P("bob").folders->Refused;
        other->SendData(BuildFolderCreateDirectory("bob", f->FolderId, "foreign2"));
        other->SendData(BuildFolderCompleted("bob", f->FolderId, 0));
        ASSERT_TRUE(PumpUntil([&] { return P("bob").folders->Refused >= before + 2; }, 5000));
        P("alice").session.Boxes().FreeBox(other);
    }
    EXPECT_FALSE(r.finished);
    EXPECT_TRUE(r.dirs.empty());
    EXPECT_TRUE(r.files.empty());
    EXPECT_FALSE(Exists(dir.File("bob/foreign")));
    // The transfer's own box still counts.
    sender->FolderBox->SendData(BuildFolderCompleted("bob", f->FolderId, 0));
    ASSERT_TRUE(PumpUntil([&] { return r.finished; }, 5000));
    f->Free();
}

// Over a direct box the sender moves on at each file's last acknowledgement: with every end
// (68) held back at the server the folder still arrives whole. Relayed, the end is what moves
// the walk on. An end that comes after the walk moved on is dropped without a trace, and never
// completes the file then under way.
TEST_P(FolderTransferTest, TheWalkMovesOnAtTheLastAcknowledgementAndALateEndIsHarmless)
{
    const std::string top = dir.File("src/top");
    ASSERT_EQ(::mkdir(top.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((top + "/sub").c_str(), 0755), 0);
    // No empty file: its only word is the end itself.
    for (int i = 0; i < 200; ++i)
        WriteFile(top + (i % 2 ? "/sub/f" : "/f") + std::to_string(i), RandomBytes(static_cast<size_t>(1 + i * 37 % 700), i));
    for (size_t size : { 4096u, 4097u, 70000u })
        WriteFile(top + "/big" + std::to_string(size), RandomBytes(size, static_cast<int>(size)));
    relay.SetHold(mtFastStreamFinished, true);

    auto f = Offer({ top }, { "bob" });
    // At the start of each file after the first, the end of the one before arrives late, as
    // the server would deliver it.
    std::vector<uint32_t> ids;
    auto shown = f->OnFileStarted;
    f->OnFileStarted = [&](TTalvaneFolderTransmitter& t, const std::string& login, const std::string& path) {
        shown(t, login, path);
        ids.push_back(t.FileTransmitterOf("bob")->Id);
        if (Direct() && ids.size() > 1)
            P("alice").session.Dispatcher().Handle(FrameOf(BuildFastStreamFinished("bob", ids[ids.size() - 2])));
    };
    auto& r = Accept("bob");
    if (!Direct()) {
        ASSERT_TRUE(PumpUntil([&] { return r.files.size() == 1; }, 10000)) << Diagnose(f);
        PumpUntil([] { return false; }, 300);
        EXPECT_EQ(ids.size(), 1u) << "relayed, the walk waits for the end of its file";
        relay.SetHold(mtFastStreamFinished, false);
        f->Free();
        return;
    }
    ASSERT_TRUE(PumpUntil([&] { return r.finished && senderFinished.count("bob"); }, 60000)) << Diagnose(f);
    EXPECT_EQ(Tree(dir.File("bob")), Tree(dir.File("src")));
    EXPECT_EQ(r.failed, 0);
    EXPECT_EQ(senderFinished["bob"], 0);
    EXPECT_EQ(r.files.size(), 203u);
    // One start and one end per file, in order: no late end finished a file early.
    const auto& seen = senderFiles["bob"];
    ASSERT_EQ(seen.size(), 2 * r.files.size());
    for (size_t i = 0; i < r.files.size(); ++i) {
        EXPECT_EQ(seen[2 * i], "started " + r.files[i]);
        EXPECT_EQ(seen[2 * i + 1], "finished " + r.files[i]);
    }
    EXPECT_EQ(P("alice").streams->LateEnds.load(), 202u);
    EXPECT_EQ(P("alice").streams->Refused.load(), 0u);
    // The same end twice, or one never expected, is refused as before.
    P("alice").session.Dispatcher().Handle(FrameOf(BuildFastStreamFinished("bob", ids[0])));
    P("alice").session.Dispatcher().Handle(FrameOf(BuildFastStreamFinished("bob", ids.back())));
    EXPECT_EQ(P("alice").streams->LateEnds.load(), 203u) << "the last file's end was still expected";
    EXPECT_EQ(P("alice").streams->Refused.load(), 1u);
    relay.SetHold(mtFastStreamFinished, false);
    f->Free();
}

// An end (68) that overtakes the last acknowledgements of its file (they take another way
// than the end) completes the file, and those acknowledgements are dropped quietly when they
// come. Relayed here, where the test holds them back at the server and brings them itself,
// then brings one as the box's direct link would.
using FolderServerLinkTest = FolderTransferTest; // a direct link's frames do not pass the server
TEST_P(FolderServerLinkTest, AcknowledgementsOvertakenByTheEndAreDroppedQuietly)
{
    WriteFile(dir.File("src/one.bin"), RandomBytes(3000, 4));
    relay.SetHold(mtFastStreamAck, true);
    relay.SetHold(mtFastStreamFinished, true);
    auto f = Offer({ dir.File("src/one.bin") }, { "bob" });
    auto& r = Accept("bob");
    ASSERT_TRUE(PumpUntil([&] { return r.files.size() == 1; }, 10000)) << Diagnose(f);
    auto sender = f->FileTransmitterOf("bob");
    ASSERT_TRUE(sender);
    const uint32_t id = sender->Id;
    const TPtoPBoxPtr box = sender->FolderBox;
    ASSERT_TRUE(box);
    P("alice").session.Dispatcher().Handle(FrameOf(BuildFastStreamFinished("bob", id)));
    ASSERT_TRUE(PumpUntil([&] { return r.finished && senderFinished.count("bob"); }, 10000)) << Diagnose(f);
    const uint64_t refused = P("alice").streams->Refused.load();
    P("alice").streams->HandleBlockAck(FrameOf(BuildFastStreamAck("bob", id, 0)));
    EXPECT_EQ(P("alice").streams->Refused.load(), refused);
    // The same on the box's direct link, where bob names alice and the box names bob.
    P("alice").streams->HandleLinkFrame(*box, FrameOf(BuildFastStreamAck("alice", id, 0)));
    EXPECT_EQ(P("alice").streams->Refused.load(), refused);
    // One for a stream never known is refused as before.
    P("alice").streams->HandleBlockAck(FrameOf(BuildFastStreamAck("bob", id ^ 1, 0)));
    EXPECT_EQ(P("alice").streams->Refused.load(), refused + 1);
    relay.SetHold(mtFastStreamAck, false);
    relay.SetHold(mtFastStreamFinished, false);
    f->Free();
}

// A file that fits in one block keeps no resume file while it arrives; a longer one does.
TEST_P(FolderTransferTest, OnlyAFileOfMoreThanOneBlockKeepsAResumeFile)
{
    WriteFile(dir.File("src/small.bin"), RandomBytes(1000, 1));
    WriteFile(dir.File("src/large.bin"), RandomBytes(5000, 2));
    // The stream never starts, so the receiving side stays as the announcement left it.
    relay.SetHold(mtFastStreamStart, true);
    for (const char* name : { "small.bin", "large.bin" }) {
        SCOPED_TRACE(name);
        auto f = Offer({ dir.File(std::string("src/") + name) }, { "bob" });
        bool started = false;
        auto& r = Accept("bob", [&](TTalvaneFolderTransmitter& t) {
            t.OnFileStarted = [&](TTalvaneFolderTransmitter&, const std::string&, const std::string&) { started = true; };
        });
        ASSERT_TRUE(PumpUntil([&] { return started; }, 5000));
        const std::string target = dir.File(std::string("bob/") + name);
        EXPECT_TRUE(Exists(target + ".DATA"));
        EXPECT_EQ(Exists(target + ".RSUM"), std::string(name) == "large.bin");
        r.folder->Free();
        f->Free();
    }
    relay.SetHold(mtFastStreamStart, false);
}

// Over a direct box the sender moves on at the last acknowledgement, so what it sends next
// can reach the receiving side before that side's own completion of the file, which the link's
// thread queues after the acknowledgement has left. The file is finished all the same: renamed
// into place and reported before the item after it. (Relayed, the sender waits for the end,
// which the completion sends.)
using FolderDirectBoxTest = FolderTransferTest;
TEST_P(FolderDirectBoxTest, AFileIsFinishedWhenTheNextItemOvertakesItsCompletion)
{
    // Alice announces the file and streams nothing: this test brings its block, then the next item.
    relay.SetHold(mtFastStreamStart, true);
    struct TCase {
        const char* next;   // what follows the file
    };
    const TCase cases[] = { { "file" }, { "folder" }, { "end" } };
    for (size_t c = 0; c < std::size(cases); ++c) {
        const std::string next = cases[c].next;
        SCOPED_TRACE(next);
        const std::string top = "top" + std::to_string(c);
        ASSERT_EQ(::mkdir(dir.File("src/" + top).c_str(), 0755), 0);
        const std::string content = RandomBytes(1000, static_cast<int>(c));
        WriteFile(dir.File("src/" + top + "/a.bin"), content);
        auto f = Offer({ dir.File("src/" + top) }, { "bob" });
        std::vector<std::string> seen;
        auto& r = Accept("bob", [&](TTalvaneFolderTransmitter& t) {
            t.OnDirectoryCreated = [&](TTalvaneFolderTransmitter&, const std::string& p) { seen.push_back("folder " + p); };
            t.OnFileFinished = [&](TTalvaneFolderTransmitter&, const std::string&, const std::string& p, int64_t) {
                seen.push_back("file " + p);
            };
        });
        const std::string target = dir.File("bob/" + top + "/a.bin");
        ASSERT_TRUE(PumpUntil([&] { return Exists(target + ".DATA"); }, 10000)) << Diagnose(f);
        auto t = r.folder->FileTransmitterOf("alice");
        ASSERT_TRUE(t && t->FolderBox);
        ASSERT_TRUE(t->FolderBox->Mode() == bmTCPIn || t->FolderBox->Mode() == bmTCPOut);

        // The file's one block as the link's thread takes it; its completion is now queued.
        std::vector<uint8_t> block(content.begin(), content.end());
        Compress(block, clDefault);
        std::vector<uint8_t> data;
        BuildFastStreamData(data, "bob", t->Id, 0, block.data(), block.size());
        P("bob").streams->HandleLinkFrame(*t->FolderBox, FrameOf(data));
        // The next item, handled before the queue is.
        const uint32_t id = r.folder->FolderId;
        const std::vector<uint8_t> item = next == "file" ? BuildFolderFileStart("bob", id, 777, 10, top + "\\b.bin")
            : next == "folder"                          ? BuildFolderCreateDirectory("bob", id, top + "\\sub")
                                                        : BuildFolderCompleted("bob", id, 0);
        auto box = t->FolderBox;
        P("bob").folders->HandleBoxFrame(FrameOf(item), box.get());
        PumpUntil([&] { return false; }, 200);

        EXPECT_TRUE(ReadFile(target) == content) << "the file is not in place whole";
        EXPECT_FALSE(Exists(target + ".DATA"));
        // Reported once, and ahead of the item that came after it.
        const auto file = std::find(seen.begin(), seen.end(), "file " + top + "\\a.bin");
        EXPECT_NE(file, seen.end());
        EXPECT_EQ(std::count(seen.begin(), seen.end(), "file " + top + "\\a.bin"), 1);
        EXPECT_LT(file - seen.begin(), std::find(seen.begin(), seen.end(), "folder " + top + "\\sub") - seen.begin());
        if (next == "end")
            EXPECT_TRUE(r.finished);
        if (!r.folder->Freed())
            r.folder->Free();
        f->Free();
    }
    relay.SetHold(mtFastStreamStart, false);
}

// Over a direct box the end (68) of a received file waits for what the main thread already has
// queued, to leave in one write with the next file's start. A sender that waits for the end
// before its next item (as the first clients do) still gets it at once, and a cancel right
// after the file never overtakes it.
TEST_P(FolderDirectBoxTest, AFileEndGoesWithoutANextItemAndAheadOfACancel)
{
    relay.SetHold(mtFastStreamStart, true);
    for (const bool cancel : { false, true }) {
        SCOPED_TRACE(cancel ? "cancelled after the file" : "nothing after the file");
        const std::string top = cancel ? "topc" : "topn";
        ASSERT_EQ(::mkdir(dir.File("src/" + top).c_str(), 0755), 0);
        const std::string content = RandomBytes(1000, cancel ? 7 : 8);
        WriteFile(dir.File("src/" + top + "/a.bin"), content);
        WriteFile(dir.File("src/" + top + "/b.bin"), content);
        auto f = Offer({ dir.File("src/" + top) }, { "bob" });
        TReceived* received = nullptr;
        // The window cancels as soon as the file is reported, while its end is still held.
        auto& r = Accept("bob", [&](TTalvaneFolderTransmitter& t) {
            if (cancel)
                t.OnFileFinished = [&](TTalvaneFolderTransmitter&, const std::string&, const std::string&, int64_t) {
                    platform::Queue([&] { received->folder->Free(); });
                };
        });
        received = &r;
        const std::string target = dir.File("bob/" + top + "/a.bin");
        ASSERT_TRUE(PumpUntil([&] { return Exists(target + ".DATA"); }, 10000)) << Diagnose(f);
        auto t = r.folder->FileTransmitterOf("alice");
        ASSERT_TRUE(t && t->FolderBox);
        const size_t ends = relay.Relayed(mtFastStreamFinished);
        const size_t cancels = relay.Relayed(mtFolderReceiverCancel);
        std::vector<uint8_t> block(content.begin(), content.end());
        Compress(block, clDefault);
        std::vector<uint8_t> data;
        BuildFastStreamData(data, "bob", t->Id, 0, block.data(), block.size());
        P("bob").streams->HandleLinkFrame(*t->FolderBox, FrameOf(data));
        if (cancel) {
            ASSERT_TRUE(PumpUntil([&] { return relay.Relayed(mtFolderReceiverCancel) > cancels; }, 5000));
            // In the order the server read them from bob.
            const auto frames = relay.ConnectionOf("bob")->Received();
            std::vector<uint8_t> types;
            for (const auto& frame : frames)
                if (frame.Type == mtFastStreamFinished || frame.Type == mtFolderReceiverCancel)
                    types.push_back(frame.Type);
            ASSERT_GE(types.size(), 2u);
            EXPECT_EQ(types[types.size() - 2], mtFastStreamFinished) << "the end came after the cancel, or not at all";
            EXPECT_EQ(types.back(), mtFolderReceiverCancel);
            EXPECT_GT(relay.Relayed(mtFastStreamFinished), ends);
        } else {
            // The sender here announces nothing more until the end comes.
            EXPECT_TRUE(PumpUntil([&] { return relay.Relayed(mtFastStreamFinished) > ends; }, 5000)) << "the end was held back";
            EXPECT_TRUE(ReadFile(target) == content);
            r.folder->Free();
        }
        f->Free();
    }
    relay.SetHold(mtFastStreamStart, false);
}

// The descriptors this process holds open on files under Root.
std::vector<std::string> OpenFilesUnder(const std::string& Root)
{
    std::vector<std::string> open;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (dirent* e = ::readdir(d)) {
            char target[4096];
            const ssize_t n = ::readlinkat(::dirfd(d), e->d_name, target, sizeof target - 1);
            if (n > 0 && std::string(target, static_cast<size_t>(n)).rfind(Root, 0) == 0)
                open.emplace_back(target, static_cast<size_t>(n));
        }
        ::closedir(d);
    }
    return open;
}

// Over a direct box a file's blocks are made while its announcement travels. The start is held
// here until they are ready; the file then changes (or not) before the test brings the start:
// what arrives is what the file holds when its start comes.
TEST_P(FolderDirectBoxTest, AFileChangedAfterItsBlocksWerePreparedGoesWithItsNewContent)
{
    relay.SetHold(mtFastStreamStart, true);
    for (const bool change : { true, false }) {
        SCOPED_TRACE(change ? "changed" : "unchanged");
        const std::string top = dir.File(change ? "src/changed" : "src/unchanged");
        ASSERT_EQ(::mkdir(top.c_str(), 0755), 0);
        // The same size either way: only the bytes tell the change. Two blocks, both in the window.
        WriteFile(top + "/b.txt", std::string(5000, 'o'));
        auto f = Offer({ top }, { "bob" });
        auto& r = Accept("bob");
        const std::string name = change ? "changed" : "unchanged";
        const std::string target = dir.File("bob/" + name + "/b.txt");
        TFolderFilePtr sender;
        ASSERT_TRUE(PumpUntil([&] {
            sender = f->FileTransmitterOf("bob");
            return Exists(target + ".DATA") && sender && sender->BlocksPrepared();
        }, 10000)) << Diagnose(f);
        if (change)
            WriteFile(top + "/b.txt", std::string(5000, 'n'));
        auto receiver = r.folder->FileTransmitterOf("alice");
        ASSERT_TRUE(receiver && receiver->FolderBox);
        P("alice").streams->HandleStartOnReadThread(
            FrameOf(BuildFastStreamStart("bob", sender->Id, receiver->FolderBox->BoxID, TFastStreamTransmitter::kDirectBlockSize, 0)));
        ASSERT_TRUE(PumpUntil([&] { return r.finished; }, 10000)) << Diagnose(f);
        EXPECT_EQ(r.failed, 0);
        EXPECT_TRUE(ReadFile(target) == std::string(5000, change ? 'n' : 'o')) << "the file went with the bytes it had before";
        EXPECT_EQ(sender->PreparedUsed.load(), change ? 0u : 1u);
        EXPECT_EQ(sender->PreparedDropped.load(), change ? 1u : 0u);
        f->Free();
    }
    relay.SetHold(mtFastStreamStart, false);
}

// A sender that stops while a file's blocks are prepared (or ready) leaves no thread and no
// descriptor of the sent folder behind.
TEST_P(FolderDirectBoxTest, AStopWhileAFileIsPreparedLeavesNoThreadAndNoOpenFile)
{
    relay.SetHold(mtFastStreamStart, true);
    const std::string top = dir.File("src/top");
    ASSERT_EQ(::mkdir(top.c_str(), 0755), 0);
    WriteFile(top + "/a.bin", RandomBytes(30000, 1));
    auto f = Offer({ top }, { "bob" });
    auto& r = Accept("bob");
    TFolderFilePtr sender;
    ASSERT_TRUE(PumpUntil([&] {
        sender = f->FileTransmitterOf("bob");
        return sender && sender->BlocksPrepared();
    }, 10000)) << Diagnose(f);
    f->Free();
    EXPECT_TRUE(PumpUntil([] { return platform::ThreadsAwaitingJoin() == 0; }, 3000));
    const auto open = OpenFilesUnder(dir.File("src"));
    EXPECT_TRUE(open.empty()) << open.front();
    EXPECT_FALSE(sender->BlocksPrepared());
    sender.reset();
    r.folder->Free();
    relay.SetHold(mtFastStreamStart, false);
}

// The block frames of a direct box are each file's blocks of 4,096 bytes compressed on their
// own at the file's level, in order, whether they were prepared ahead (a file the window
// covers) or sent by a send thread (a longer one).
TEST_P(FolderDirectBoxTest, TheBlockFramesAreEachFilesBlocksCompressedAtItsLevel)
{
    const std::string top = dir.File("src/top");
    ASSERT_EQ(::mkdir(top.c_str(), 0755), 0);
    const std::vector<std::pair<std::string, size_t>> files = { { "f0.txt", 1 }, { "f1.txt", 1000 }, { "f2.txt", 4096 },
        { "f3.txt", 4097 }, { "f4.zip", 9000 }, { "f5.txt", 40960 }, { "f6.txt", 40961 }, { "f7.jpg", 20000 } };
    for (size_t i = 0; i < files.size(); ++i) {
        // Half random, half repeated: compression changes the block, so a wrong level shows.
        std::string data = RandomBytes(files[i].second, static_cast<uint32_t>(i));
        for (size_t k = data.size() / 2; k < data.size(); ++k)
            data[k] = static_cast<char>('a' + k % 7);
        WriteFile(top + "/" + files[i].first, data);
    }
    // The frames as bob's link brings them, then on to the streams as before.
    std::mutex mutex;
    std::vector<std::vector<uint8_t>> bodies;
    TFastStreamRegistry* streams = P("bob").streams.get();
    P("bob").session.Boxes().RegisterLinkHandler(mtFastStreamData, [&, streams](TTalvanePtoPBox& box, const TFrame& frame, TBoxLinkKind) {
        {
            std::lock_guard lock(mutex);
            bodies.push_back(frame.Body);
        }
        streams->HandleLinkFrame(box, frame);
    });
    auto f = Offer({ top }, { "bob" });
    auto& r = Accept("bob");
    TFolderFilePtr sender;
    ASSERT_TRUE(PumpUntil([&] {
        if (!sender)
            sender = f->FileTransmitterOf("bob");
        return r.finished;
    }, 20000)) << Diagnose(f);
    ASSERT_TRUE(sender);
    EXPECT_EQ(sender->PreparedUsed.load(), 7u) << "every file but the one longer than the window";

    std::vector<std::string> want, got;
    for (const auto& [name, size] : files) {
        const std::string data = ReadFile(top + "/" + name);
        for (size_t at = 0, block = 0; at < data.size(); at += 4096, ++block) {
            std::vector<uint8_t> b(data.begin() + static_cast<ptrdiff_t>(at),
                data.begin() + static_cast<ptrdiff_t>(std::min<size_t>(at + 4096, data.size())));
            Compress(b, BlockLevelFor(name));
            want.push_back(name + " " + std::to_string(block) + " " + std::string(b.begin(), b.end()));
        }
    }
    std::lock_guard lock(mutex);
    size_t file = 0, next = 0;
    for (const auto& body : bodies) {
        TFrameReader in(body);
        EXPECT_EQ(in.ShortStringRaw(), "bob");
        in.U32();
        const uint32_t block = in.U32();
        if (block == 0 && next != 0) {
            ++file;
            next = 0;
        }
        ASSERT_LT(file, files.size());
        EXPECT_EQ(block, next++);
        got.push_back(files[file].first + " " + std::to_string(block) + " " + in.RestRaw());
    }
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want) << "the frames differ";
    f->Free();
}

INSTANTIATE_TEST_SUITE_P(Links, FolderTransferTest, ::testing::Values(TLink::Direct, TLink::Relayed, TLink::Unoffered),
    [](const auto& info) {
        return info.param == TLink::Direct ? "Direct" : info.param == TLink::Relayed ? "Relayed" : "RelayedToUnlistening";
    });
INSTANTIATE_TEST_SUITE_P(Links, FolderDirectBoxTest, ::testing::Values(TLink::Direct), [](const auto&) { return "Direct"; });
INSTANTIATE_TEST_SUITE_P(Links, FolderServerLinkTest, ::testing::Values(TLink::Relayed, TLink::Unoffered),
    [](const auto& info) { return info.param == TLink::Relayed ? "Relayed" : "RelayedToUnlistening"; });

// The answers to an existing target, a failed delete, a file that cannot be opened and a full
// disk, one transfer each (relayed: the fastest to set up).
class FolderActionTest : public FolderTransferTest {
protected:
    // later: the questions go through OnAsk and are answered from the event loop afterwards,
    // as a window does; else the Action events answer at once.
    void EveryActionCode(bool later);
};

// A question asked through OnAsk, answered once the loop runs again (or at once for "skip all"
// remembered from before, as the windows do), by the same rule as the Action event.
void AnswerLater(TTalvaneFolderTransmitter& f, const std::string& login, uint8_t action)
{
    std::weak_ptr<TTalvaneFolderTransmitter> weak = f.shared_from_this();
    platform::Queue([weak, login, action] {
        if (auto g = weak.lock())
            g->Answer(login, action);
    });
}

TEST_P(FolderActionTest, EveryActionCode) { EveryActionCode(false); }
TEST_P(FolderActionTest, EveryActionCodeAnsweredLaterFromTheLoop) { EveryActionCode(true); }

void FolderActionTest::EveryActionCode(bool later)
{
    enum Question { Exists_, Delete_, Open_, Full_ };
    enum Outcome { New, Old, Stop };
    struct Case {
        const char* name;
        Question q;
        uint8_t action;
        Outcome outcome;
        int senderFailed;   // -1: the walk halts
    } cases[] = {
        { "exists 0: into the data file", Exists_, 0, New, 0 },
        { "exists 1: overwrite", Exists_, 1, New, 0 },
        { "exists 2: overwrite all", Exists_, 2, New, 0 },
        { "exists 3: skip", Exists_, 3, Old, 0 },
        { "exists 4: skip", Exists_, 4, Old, 0 },
        { "exists 5: into the data file", Exists_, 5, New, 0 },
        { "exists 6: stop", Exists_, 6, Stop, -1 },
        { "exists 7: into the data file", Exists_, 7, New, 0 },
        { "delete failed 0: into the data file", Delete_, 0, New, 0 },
        { "delete failed 3: skip", Delete_, 3, Old, 0 },
        { "delete failed 4: into the data file", Delete_, 4, New, 0 },
        { "delete failed 6: stop", Delete_, 6, Stop, -1 },
        { "delete failed 7: again, then it works", Delete_, 7, New, 0 },
        { "open failed 1: again, then it works", Open_, 1, New, 0 },
        { "open failed 3: skip, counted", Open_, 3, Old, 1 },
        { "open failed 4: skip, counted", Open_, 4, Old, 1 },
        { "open failed 6: stop", Open_, 6, Stop, -1 },
        { "open failed 0 for ever: bounded, counted", Open_, 0, Old, 1 },
        { "disk full 0: receive anyway", Full_, 0, New, 0 },
        { "disk full 3: skip", Full_, 3, Old, 0 },
        { "disk full 4: skip", Full_, 4, Old, 0 },
        { "disk full 6: stop", Full_, 6, Stop, -1 },
        { "disk full 7: check again, then room", Full_, 7, New, 0 },
    };
    const std::string src = dir.File("src/item.txt");
    const std::string target = dir.File("bob/item.txt");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(src, "new content");
        WriteFile(target, "old content that is longer");
        int asked = 0;
        auto f = Offer({ src }, { "bob" });
        senderFinished.clear();
        if (c.q == Open_) {
            ::unlink(src.c_str());
            f->OnOpenFileFailed = [&](TTalvaneFolderTransmitter&, const std::string& p, uint8_t& a) {
                EXPECT_EQ(p, src);
                a = c.action;
                // "again" finds the file there the second time, unless it is asked for ever.
                if (++asked == 1 && c.action == 1)
                    WriteFile(src, "new content");
            };
            if (later)
                f->OnAsk = [&](TTalvaneFolderTransmitter& t, const std::string& login, TFolderQuestion q, const std::string& p,
                               uint8_t) {
                    EXPECT_EQ(q, TFolderQuestion::OpenFileFailed);
                    uint8_t a = 0;
                    t.OnOpenFileFailed(t, p, a);
                    AnswerLater(t, login, a);
                };
        }
        P("bob").folders->RemoveFile = nullptr;
        P("bob").folders->FreeSpace = nullptr;
        if (c.q == Delete_) {
            int calls = 0;
            P("bob").folders->RemoveFile = [calls](const std::string& p) mutable {
                if (++calls == 1) {
                    errno = EPERM;
                    return -1;
                }
                return ::unlink(p.c_str());
            };
        }
        if (c.q == Full_) {
            int calls = 0;
            P("bob").folders->FreeSpace = [calls](const std::string&) mutable { return ++calls == 1 ? int64_t(3) : int64_t(-1); };
        }
        auto& r = Accept("bob", [&](TTalvaneFolderTransmitter& t) {
            t.OnFileExists = [&](TTalvaneFolderTransmitter&, const std::string& p, uint8_t& a) {
                EXPECT_EQ(p, target);
                ++asked;
                a = c.q == Exists_ ? c.action : (c.q == Delete_ ? uint8_t(1) : uint8_t(0));
            };
            t.OnDeleteFileFailed = [&](TTalvaneFolderTransmitter&, const std::string& p, uint8_t& a) {
                EXPECT_EQ(p, target);
                EXPECT_EQ(a, 0) << "each failed delete starts from 0";
                ++asked;
                a = c.action;
            };
            t.OnDiskFull = [&](TTalvaneFolderTransmitter&, const std::string& p, uint8_t& a) {
                EXPECT_EQ(p, target);
                ++asked;
                a = c.action;
            };
            if (later)
                t.OnAsk = [](TTalvaneFolderTransmitter& g, const std::string& login, TFolderQuestion q, const std::string& p,
                              uint8_t entry) {
                    uint8_t a = entry;
                    if (q == TFolderQuestion::FileExists)
                        g.OnFileExists(g, p, a);
                    else if (q == TFolderQuestion::DeleteFileFailed)
                        g.OnDeleteFileFailed(g, p, a);
                    else if (q == TFolderQuestion::DiskFull)
                        g.OnDiskFull(g, p, a);
                    else
                        ADD_FAILURE() << "a receiving side never asks about reading";
                    AnswerLater(g, login, a);
                };
        });
        if (c.outcome == Stop) {
            ASSERT_TRUE(PumpUntil([&] { return asked > 0; }, 5000));
            platform::ProcessMessagesFor(150);
            EXPECT_FALSE(r.finished) << "a stop halts the walk";
            EXPECT_TRUE(senderFinished.empty());
            EXPECT_EQ(ReadFile(target), "old content that is longer");
            r.folder->Free();
            f->Free();
            continue;
        }
        ASSERT_TRUE(PumpUntil([&] { return r.finished; }, 10000));
        EXPECT_GT(asked, 0);
        EXPECT_EQ(ReadFile(target), c.outcome == New ? "new content" : "old content that is longer");
        EXPECT_EQ(r.failed, c.senderFailed);
        EXPECT_FALSE(Exists(target + ".DATA"));
        EXPECT_FALSE(Exists(target + ".RSUM"));
        f->Free();
    }
}

TEST_P(FolderActionTest, OverwriteAllIsAskedOnceAndOnlyDirectoriesEndWithNoFailures)
{
    const std::string pair = dir.File("src/pair");
    ASSERT_EQ(::mkdir(pair.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(dir.File("bob/pair").c_str(), 0755), 0);
    for (const char* n : { "/x.txt", "/y.txt" }) {
        WriteFile(pair + n, std::string("new ") + n);
        WriteFile(dir.File("bob/pair") + n, "old");
    }
    auto f = Offer({ pair }, { "bob" });
    int asked = 0;
    auto& r = Accept("bob", [&](TTalvaneFolderTransmitter& t) {
        t.OnFileExists = [&](TTalvaneFolderTransmitter&, const std::string&, uint8_t& a) {
            ++asked;
            a = faOverwriteAll;
        };
    });
    ASSERT_TRUE(PumpUntil([&] { return r.finished; }, 10000));
    EXPECT_EQ(asked, 1) << "2 answers every later existing file";
    EXPECT_EQ(ReadFile(dir.File("bob/pair/x.txt")), "new /x.txt");
    EXPECT_EQ(ReadFile(dir.File("bob/pair/y.txt")), "new /y.txt");
    f->Free();

    // Folders only: created in order, and the end reports no failures.
    for (const char* d : { "/dirs", "/dirs/a", "/dirs/a/b", "/dirs/c" })
        ASSERT_EQ(::mkdir(dir.File("src" + std::string(d)).c_str(), 0755), 0);
    auto g = Offer({ dir.File("src/dirs") }, { "bob" });
    auto& q = Accept("bob");
    ASSERT_TRUE(PumpUntil([&] { return q.finished; }, 10000));
    EXPECT_EQ(q.failed, 0);
    EXPECT_EQ(q.dirs, (std::vector<std::string> { "dirs", "dirs\\a", "dirs\\a\\b", "dirs\\c" }));
    EXPECT_EQ(senderFinished["bob"], 0);
    g->Free();
}

INSTANTIATE_TEST_SUITE_P(Links, FolderActionTest, ::testing::Values(TLink::Relayed), [](const auto&) { return "Relayed"; });

// Listings: chunks in any order make one offer; bad chunk numbers and a listing that would
// inflate past the bound are refused without an offer.
TEST(FolderListing, ChunksAreBoundedAndABombIsRefused)
{
    platform::SetMainThread();
    TLoopbackServer server;
    TLoopbackRelay relay { server };
    {
        TFolderParty alice("alice", server.Port(), 100), bob("bob", server.Port(), 100);
        ASSERT_TRUE(alice.session.WaitReady());
        ASSERT_TRUE(bob.session.WaitReady());
        ASSERT_TRUE(relay.WaitBound("alice"));
        ASSERT_TRUE(relay.WaitBound("bob"));
        auto send = [&](uint32_t id, uint16_t chunks, uint16_t index, const std::string& chunk) {
            auto frame = BuildFolderRequest({ "bob", id, chunks, index, 7, chunk });
            alice.session.Connection().Send(frame.data(), static_cast<int>(frame.size()));
        };
        auto packed = [](const std::string& text) {
            std::vector<uint8_t> v(text.begin(), text.end());
            Compress(v, clMax);
            return std::string(v.begin(), v.end());
        };
        auto sendAll = [&](uint32_t id, const std::string& z, bool reversed) {
            const size_t n = (z.size() + 8191) / 8192;
            for (size_t k = 0; k < n; ++k) {
                const size_t i = reversed ? n - 1 - k : k;
                send(id, static_cast<uint16_t>(n), static_cast<uint16_t>(i), z.substr(i * 8192, 8192));
            }
            return n;
        };

        // A listing of several chunks, last chunk first.
        std::mt19937 rng(5);
        std::string text;
        for (int i = 0; i < 60000; ++i)
            text += static_cast<char>('a' + rng() % 26);
        const std::string z = packed(text);
        ASSERT_GT(sendAll(1, z, true), 2u);
        ASSERT_TRUE(PumpUntil([&] { return bob.offers.size() == 1; }, 5000));
        EXPECT_EQ(bob.offers[0].Listing, text);
        EXPECT_EQ(bob.offers[0].Count, 7u);
        EXPECT_EQ(bob.offers[0].Sender, "alice");

        // 64 MiB of zeros packs into a few chunks; it is refused, not inflated.
        const std::string bomb = packed(std::string(64u << 20, '\0'));
        sendAll(2, bomb, false);
        send(3, 0, 0, "x");
        send(4, 2, 2, "x");
        send(5, 1000, 0, "x");
        send(6, 1, 0, std::string(8193, 'x'));
        send(7, 1, 0, "not zlib");
        ASSERT_TRUE(PumpUntil([&] { return bob.badListings.size() == 6; }, 5000));
        EXPECT_EQ(bob.offers.size(), 1u);
    }
    sockettest::WaitSocketThreadsEnded(3000);
}

} // namespace
