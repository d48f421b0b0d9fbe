// Head images against the loopback messaging server: the own picture sent as a stream and
// announced back, the checks that refuse a file before anything is sent, the server's
// refusal, the HTTP download of the images of others (failures, content that does not
// match its hash, hashes that are no MD5, one download per file) and images the server
// pushes as streams.
#include "core/session/TalvaneClientSession.h"
#include "core/session/TalvaneClientSettings.h"
#include <gtest/gtest.h>

#include "tests/support/TestFiles.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "tests/support/ChatTestClient.h"
#include "core/users/HeadImageTransmitter.h"
#include "core/streams/ResponsionStreamTransmitter.h"
#include "core/streams/TalvaneClientStreams.h"
#include "tests/support/SocketTestSupport.h"
#include "platform/Tick.h"
#include "core/net/Wmd5.h"
#include "core/contacts/TalvaneClientContacts.h"
#include "core/users/TalvaneClientUsers.h"

namespace fs = std::filesystem;
using namespace talvane;
using loopback::Bytes;
using sockettest::PumpUntil;

using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

// The link's Send takes type and body apart, so the header that Finish writes is cut off here. A
// frame shorter than kFrameHeaderSize would put the start of the range past its end.
Bytes BodyOf(std::vector<uint8_t> frame) { return Bytes(frame.begin() + kFrameHeaderSize, frame.end()); }

// The same arguments give the same bytes and so the same hash. With seed 9, byte 0 is 9, byte 1 is
// 22 and byte 97 is 9 + 1261 + 1 = 1271, cut to 247. The i / 97 term is needed: i * 13 alone
// repeats after 256 bytes, so blocks of 2048 would look alike and a swapped or doubled one would
// go unnoticed.
std::string Picture(size_t size, uint8_t seed)
{
    std::string b(size, '\0');
    for (size_t i = 0; i < size; ++i) b[i] = static_cast<char>(seed + i * 13 + i / 97);
    return b;
}

// In the tests below kind 0 names a .JPG, 1 a .GIF, 2 belongs to a .bmp upload and 255 means no
// image. The hash is written unchecked, so malformed ones can be sent too.
Bytes HeadImageChanged(const std::string& login, const std::string& hash, uint8_t kind)
{
    return BodyOf(TFrameWriter(mtHeadImageChanged).ShortString(login).ShortString(hash).Byte(kind).Finish());
}

struct TUploadResult {
    std::string file;
    bool ok = false;
    std::string error;
};

// The client's callbacks write into the members below. A test triggers something, pumps until the
// expected entry is there and then checks the rest; a check that something did not happen needs a
// Deliver first, or an event still under way is missed.
class HeadImageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        server_ = std::make_unique<chattest::TChatServer>(folder_);
        heads_ = &server_->EnableHeadImages();
        server_->Presence.MakeFriends("alice", "bob");
        fs::create_directories(folder_.Path() + "pics");
        Connect("alice", {"bob"});
    }

    // Can also replace the client in mid-test. The counters are emptied, so a wait such as
    // ready_["alice"] == 1 is not met by an event of the client before; markers_ is kept. An
    // ASSERT that fails in here leaves this method, not the calling test.
    void Connect(const std::string& login, const std::vector<std::string>& friends)
    {
        // The right side of the next assignment runs first, so without this reset the old and the
        // new client would both be alive for a while.
        client_.reset();
        client_ = chattest::Wired(*server_, login, friends);
        ASSERT_TRUE(client_->Ready()) << client_->Failure();
        TTalvaneClient& c = **client_;
        ready_.clear();
        failed_.clear();
        uploads_.clear();
        c.Users().OnHeadImageReady = [this](TTalvaneClient&, TTalvaneUser& u) { ++ready_[u.LoginName]; };
        c.Users().OnHeadImageDownloadFailed = [this](TTalvaneClient&, const std::string& login, const std::string& error) {
            failed_[login] = error;
        };
        c.Users().OnHeadImageUploaded = [this](TTalvaneClient&, const std::string& file, bool ok, const std::string& error) {
            uploads_.push_back({file, ok, error});
        };
        c.Users().OnChangedBaseInformation = [this](TTalvaneClient&, TTalvaneUser& u) { markers_.insert(u.LoginName); };
    }

    TTalvaneClient& C() { return **client_; }
    loopback::TLoopbackConnection& S() { return *client_->Link(); }
    std::string Pic(const std::string& name) { return folder_.Path() + "pics/" + name; }

    // Sends frames from the server, then a marker, and waits until the marker was handled.
    void Deliver(const std::vector<std::pair<uint8_t, Bytes>>& frames)
    {
        for (const auto& [type, body] : frames) ASSERT_TRUE(S().Send(type, body));
        // The Deliver before waited until its marker was in the set, so the set has grown and the
        // name is new: after marker1 the size is 1 and marker2 follows.
        const std::string marker = "marker" + std::to_string(markers_.size() + 1);
        ASSERT_TRUE(S().Send(mtBaseInformationChanged,
            BodyOf(TFrameWriter(mtBaseInformationChanged).ShortString(marker).ShortString("").ShortString("").Finish())));
        ASSERT_TRUE(PumpUntil([&] { return markers_.count(marker) != 0; }));
    }
    // The blank after the path makes the match exact, so a request for a longer path that begins
    // the same is not counted.
    size_t Requests(const std::string& path)
    {
        size_t n = 0;
        for (const std::string& head : heads_->Requests())
            if (head.rfind("GET " + path + " ", 0) == 0) ++n;
        return n;
    }
    // The files of the current user's head-images folder.
    std::vector<std::string> HeadImageFiles()
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(C().Settings().GetHeadImagesFolder()))
            names.push_back(e.path().filename().string());
        return names;
    }
    size_t SentOfType(uint8_t type)
    {
        size_t n = 0;
        for (const auto& f : S().Received())
            if (f.Type == type) ++n;
        return n;
    }

    // Members are destroyed in reverse order, so the client goes before the server, and the folder
    // whose path both were given goes last.
    testsupport::TProgramFolder folder_;
    std::unique_ptr<chattest::TChatServer> server_;
    loopback::TLoopbackHeadImages* heads_ = nullptr;
    std::unique_ptr<testsupport::TClientUnderTest> client_;
    // Reading a login with [] adds it with 0; to show that a login has no entry at all, a test has
    // to use count().
    std::map<std::string, int> ready_;
    std::map<std::string, std::string> failed_;
    std::vector<TUploadResult> uploads_;
    std::set<std::string> markers_;
};

// ---- the own head image ----

TEST_F(HeadImageTest, UploadIsAnnouncedAndAnotherClientDownloadsTheSameBytes)
{
    const std::string picture = Picture(3000, 9);   // two blocks
    const std::string hash = MD5Hex(picture);
    WriteFile(Pic("me.jpeg"), picture);
    C().Users().UploadHeadImage(Pic("me.jpeg"));
    ASSERT_TRUE(PumpUntil([&] { return uploads_.size() == 1; }));
    EXPECT_TRUE(uploads_[0].ok) << uploads_[0].error;
    EXPECT_EQ(uploads_[0].file, Pic("me.jpeg"));
    auto up = server_->Relay.UploadOf(mtHeadImageRequest);
    ASSERT_TRUE(up);
    EXPECT_EQ(up->Name, "alice");
    EXPECT_EQ(up->ImageKind, 0);
    EXPECT_EQ(up->BlockCounts, (std::vector<int> {2048, 952}));

    // The server's announcement (22) updates the own record; the file is fetched by HTTP.
    TTalvaneUser& me = *C().Session().MyUser();
    ASSERT_TRUE(PumpUntil([&] { return ready_["alice"] == 1; }));
    EXPECT_TRUE(heads_->ImageOf("alice") == picture);
    EXPECT_EQ(me.HeadImageHashValue, hash);
    EXPECT_EQ(me.HeadImageFileType, 0);
    const std::string own = me.GetHeadImageFileName();
    // The name is made from hash and kind, not from the uploaded file's name, so me.jpeg ends up
    // with .JPG.
    EXPECT_EQ(own, C().Settings().GetHeadImagesFolder() + hash + ".JPG");
    EXPECT_NE(own.find("/Users/alice/HeadImages/"), std::string::npos) << own;
    EXPECT_TRUE(ReadFile(own) == picture);
    EXPECT_EQ(Requests(loopback::TLoopbackHeadImages::PathOf("alice", hash, 0)), 1u);
    EXPECT_EQ(C().Streams().ResponsionStreams().Count(), 0u);

    // Another client, later, learns the image from the user information and fetches it.
    Connect("bob", {"alice"});
    // Bob has a head-images folder of his own, so the file alice's client stored does not help him
    // and a second download is needed.
    C().Users().GetUserInformation("alice", true);
    ASSERT_TRUE(PumpUntil([&] { return ready_["alice"] == 1; }));
    TTalvaneUser& alice = *C().Contacts().Friends().Find("alice");
    EXPECT_EQ(alice.HeadImageHashValue, hash);
    const std::string theirs = alice.GetHeadImageFileName();
    EXPECT_NE(theirs.find("/Users/bob/HeadImages/"), std::string::npos) << theirs;
    EXPECT_TRUE(ReadFile(theirs) == picture) << "byte for byte";
    EXPECT_TRUE(failed_.empty());
}

TEST_F(HeadImageTest, FilesThatCannotBeHeadImagesAreRefusedBeforeAnythingIsSent)
{
    const std::string format = "头像仅支持 BMP/GIF/JPG 格式的文件";
    // 51201 is 50 * 1024 + 1, the first size above the limit.
    WriteFile(Pic("big.jpg"), Picture(51201, 1));
    WriteFile(Pic("face.png"), Picture(100, 2));
    WriteFile(Pic("notes.txt"), Picture(100, 3));
    WriteFile(Pic("noextension"), Picture(100, 4));
    // A directory with a permitted extension gets past the format check and must be refused as no
    // picture file.
    fs::create_directories(Pic("folder.jpg"));
    struct Case {
        std::string file;
        std::string error;
    } cases[] = {
        {Pic("big.jpg"), "图片大小不允许超过50K"},
        {Pic("face.png"), format},
        {Pic("notes.txt"), format},
        {Pic("noextension"), format},
        {Pic("missing.jpg"), "Not sent: no such picture file: " + Pic("missing.jpg")},
        {Pic("folder.jpg"), "Not sent: no such picture file: " + Pic("folder.jpg")},
    };
    // The own information request of the login may still be on its way.
    ASSERT_TRUE(PumpUntil([&] { return SentOfType(mtGetUserInformation) >= 1; }));
    Deliver({});
    // Taken after the login traffic has settled; a late request would otherwise look like
    // something the refused uploads had sent.
    const size_t before = S().ReceivedCount();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        try {
            C().Users().UploadHeadImage(c.file);
            ADD_FAILURE() << "accepted";
        } catch (const ETalvaneError& e) {
            EXPECT_EQ(std::string(e.what()), c.error);
        }
        EXPECT_EQ(C().Streams().ResponsionStreams().Count(), 0u) << "nothing registered";
    }
    Deliver({});
    EXPECT_EQ(S().ReceivedCount(), before) << "nothing sent";
    EXPECT_FALSE(server_->Relay.UploadOf(mtHeadImageRequest));
    EXPECT_TRUE(uploads_.empty());

    // Without a session: the login text, before the file is looked at.
    TTalvaneClientOptions o;
    o.DetectDevicesOnCreate = false;
    o.ConfigRetryPause = [](uint32_t) { };
    TTalvaneClient offline(o);
    try {
        // This file would fail the format check, so getting the login text instead shows that the
        // session is checked first.
        offline.Users().UploadHeadImage(Pic("face.png"));
        ADD_FAILURE() << "accepted without a session";
    } catch (const ETalvaneError& e) {
        EXPECT_EQ(std::string(e.what()), ClientTexts().MustLogin);
    }
}

TEST_F(HeadImageTest, ServerRefusalIsReportedAndChangesNothing)
{
    WriteFile(Pic("me.gif"), Picture(500, 5));
    // The server turns down head-image requests with this text until it is set to empty further
    // down; the text must reach the callback unchanged.
    heads_->SetRefuseAll("头像服务暂停");
    C().Users().UploadHeadImage(Pic("me.gif"));
    ASSERT_TRUE(PumpUntil([&] { return uploads_.size() == 1; }));
    EXPECT_FALSE(uploads_[0].ok);
    EXPECT_EQ(uploads_[0].error, "头像服务暂停");
    EXPECT_EQ(C().Streams().ResponsionStreams().Count(), 0u) << "the sender is freed";

    // An upload that names another owner is refused by the server's sender check.
    heads_->SetRefuseAll("");
    // UploadHeadImage takes no owner, so a transmitter is created directly to claim bob's image
    // over alice's link, and its refusal is caught through OnRefused.
    std::string reason;
    THeadImageTransmitter* t =
        THeadImageTransmitter::Create(C().Streams().ResponsionStreams(), C().TCPClient.get(), "bob", Pic("me.gif"));
    t->OnRefused = [&](THeadImageTransmitter&, const std::string& r) { reason = r; };
    ASSERT_TRUE(PumpUntil([&] { return !reason.empty(); }));
    EXPECT_EQ(reason, "not your head image");

    // An announcement sent by mistake would have arrived ahead of the marker, so the checks for
    // zero mean something from here on.
    Deliver({});
    EXPECT_EQ(heads_->Accepted(), 0);
    EXPECT_EQ(C().Session().MyUser()->HeadImageHashValue, "");
    EXPECT_EQ(ready_["alice"], 0);
    // Upload 0 was turned down by SetRefuseAll, upload 1 by the sender check. Neither got a block
    // through, so the server refuses at the request, before picture data.
    EXPECT_EQ(server_->Relay.UploadOf(mtHeadImageRequest, 0)->Blocks, 0);
    EXPECT_EQ(server_->Relay.UploadOf(mtHeadImageRequest, 1)->Blocks, 0);
}

TEST_F(HeadImageTest, AnUploadThatStallsOrLosesItsSessionIsReportedFailed)
{
    // Made before the upload, so that the transmitter's idle time is measured with this clock and
    // passes through Advance.
    platform::TestClock clock(200000);
    // 5000 bytes make three blocks (2048, 2048, 904), so an upload stuck after the first one is
    // unfinished.
    WriteFile(Pic("me.jpg"), Picture(5000, 7));
    server_->Relay.SetStall(true);   // the server takes the first block and never acknowledges
    C().Users().UploadHeadImage(Pic("me.jpg"));
    ASSERT_TRUE(PumpUntil([&] {
        auto up = server_->Relay.UploadOf(mtHeadImageRequest);
        return up && up->Blocks == 1;
    }));
    // Silence of exactly kIdleMs is still allowed; the limit has to be exceeded, which the one
    // millisecond added below does.
    clock.Advance(TResponsionStreamRegistry::kIdleMs);
    C().Streams().PurgeResponsionTransmitters();
    C().Session().RunUpkeepSteps(TUpkeepStep::PendingMessages);
    EXPECT_TRUE(uploads_.empty()) << "not idle long enough yet";
    clock.Advance(1);
    C().Streams().PurgeResponsionTransmitters();
    C().Session().RunUpkeepSteps(TUpkeepStep::PendingMessages);
    ASSERT_EQ(uploads_.size(), 1u);
    EXPECT_FALSE(uploads_[0].ok);
    EXPECT_EQ(uploads_[0].error, "The server stopped answering the head-image upload");
    C().Session().RunUpkeepSteps(TUpkeepStep::PendingMessages);
    EXPECT_EQ(uploads_.size(), 1u) << "reported once";

    // The stall is still on, so this upload, number 1, also hangs after its first block and is
    // open when the session ends.
    C().Users().UploadHeadImage(Pic("me.jpg"));
    ASSERT_TRUE(PumpUntil([&] {
        auto up = server_->Relay.UploadOf(mtHeadImageRequest, 1);
        return up && up->Blocks == 1;
    }));
    C().Session().Logout();
    // Nothing is pumped in between: Logout itself has to report the open upload, with the
    // disconnect text and not the idle one.
    ASSERT_EQ(uploads_.size(), 2u);
    EXPECT_FALSE(uploads_[1].ok);
    EXPECT_EQ(uploads_[1].error, ClientTexts().ServerDisconnected);
}

TEST_F(HeadImageTest, ClearingIsAnnouncedAsNoImage)
{
    WriteFile(Pic("me.bmp"), Picture(700, 6));
    C().Users().UploadHeadImage(Pic("me.bmp"));
    ASSERT_TRUE(PumpUntil([&] { return ready_["alice"] == 1; }));
    EXPECT_EQ(C().Session().MyUser()->HeadImageFileType, 2);
    C().Users().ClearHeadImage();
    ASSERT_TRUE(PumpUntil([&] { return ready_["alice"] == 2; }));
    EXPECT_EQ(C().Session().MyUser()->HeadImageFileType, 255);
    EXPECT_EQ(C().Session().MyUser()->GetHeadImageFileName(), "");
}

// ---- the images of others ----

TEST_F(HeadImageTest, DownloadsOverHttp)
{
    const std::string good = Picture(1200, 21);
    const std::string goodHash = MD5Hex(good);
    heads_->Serve(loopback::TLoopbackHeadImages::PathOf("bob", goodHash, 1), good);
    const std::string missingHash = MD5Hex("never served");
    const std::string wrong = Picture(800, 22);
    // Erin's hash is well formed but belongs to other content, so her download completes and the
    // comparison afterwards fails.
    const std::string wrongHash = MD5Hex("what the name promises");
    heads_->Serve(loopback::TLoopbackHeadImages::PathOf("erin", wrongHash, 0), wrong);
    heads_->Serve(loopback::TLoopbackHeadImages::PathOf("fay", MD5Hex("gone"), 0), "", 500);
    // Gina's hash is that of the full 3000 bytes, so the break after 1000 is the one reason for
    // her failure.
    const std::string cut = Picture(3000, 23);
    HttpTestServer::Response cutShort;
    cutShort.body = cut;
    cutShort.cutAfter = 1000;   // the connection ends before the announced length
    heads_->Serve(loopback::TLoopbackHeadImages::PathOf("gina", MD5Hex(cut), 0), cutShort);

    Deliver({{mtHeadImageChanged, HeadImageChanged("bob", goodHash, 1)},
        {mtHeadImageChanged, HeadImageChanged("carol", missingHash, 0)},
        {mtHeadImageChanged, HeadImageChanged("erin", wrongHash, 0)},
        {mtHeadImageChanged, HeadImageChanged("fay", MD5Hex("gone"), 0)},
        {mtHeadImageChanged, HeadImageChanged("gina", MD5Hex(cut), 0)}});
    ASSERT_TRUE(PumpUntil([&] { return ready_["bob"] == 1 && failed_.size() == 4; }));

    const std::string bobFile = C().Contacts().Friends().Find("bob")->GetHeadImageFileName();
    EXPECT_EQ(bobFile, C().Settings().GetHeadImagesFolder() + goodHash + ".GIF");
    EXPECT_TRUE(ReadFile(bobFile) == good);
    EXPECT_EQ(Requests("/heads/" + MD5Hex("bob") + "/" + goodHash + ".GIF"), 1u);

    EXPECT_NE(failed_["carol"].find("404"), std::string::npos) << failed_["carol"];
    EXPECT_NE(failed_["fay"].find("500"), std::string::npos) << failed_["fay"];
    EXPECT_EQ(failed_["erin"], "The downloaded head image does not match its hash");
    EXPECT_FALSE(failed_["gina"].empty());
    for (const char* login : {"carol", "erin", "fay", "gina"}) EXPECT_EQ(ready_[login], 0) << login;
    // Only the good file is left: no failed file and no partial download.
    EXPECT_EQ(HeadImageFiles(), std::vector<std::string> {goodHash + ".GIF"});
    EXPECT_EQ(C().Users().HeadImageDownloadsRunning(), 0u);
}

TEST_F(HeadImageTest, HashesThatAreNoMD5AndKindsWithoutImageFetchNothing)
{
    // u1 climbs out of the folder, u2 is a digit short, u3 a digit long, u4 ends in a letter that
    // is no hex digit and u5 is empty. u6 and u7 have a valid hash, but their kinds name no file.
    struct Case {
        const char* login;
        std::string hash;
        uint8_t kind;
    } cases[] = {
        {"u1", "../../../ClientConfig", 0},
        {"u2", MD5Hex("x").substr(0, 31), 0},
        {"u3", MD5Hex("x") + "0", 1},
        {"u4", "0123456789abcdef0123456789abcdeZ", 2},
        {"u5", "", 0},
        {"u6", MD5Hex("x"), 255},
        {"u7", MD5Hex("x"), 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.login);
        // These events fire while the message is handled, so nothing more has to be awaited after
        // Deliver.
        Deliver({{mtHeadImageChanged, HeadImageChanged(c.login, c.hash, c.kind)}});
        EXPECT_EQ(ready_[c.login], 1) << "ready at once";
        EXPECT_EQ(C().Contacts().TemporaryUsers().Find(c.login)->GetHeadImageFileName(), "");
    }
    EXPECT_TRUE(heads_->Requests().empty());
    EXPECT_TRUE(failed_.empty());
    EXPECT_EQ(C().Users().HeadImageDownloadsRunning(), 0u);
    // Three steps up from Users/alice/HeadImages, the hash of u1 would point at ClientConfig in
    // the program folder; the real file must still be there.
    EXPECT_TRUE(fs::exists(folder_.Path() + "ClientConfig.XML"));
}

TEST_F(HeadImageTest, OneDownloadPerFileAndAStaleFileIsFetchedAgain)
{
    const std::string picture = Picture(4000, 31);
    const std::string hash = MD5Hex(picture);
    const std::string path = loopback::TLoopbackHeadImages::PathOf("bob", hash, 0);
    HttpTestServer::Response slow;
    slow.body = picture;
    slow.chunkSize = 2000;
    slow.chunkDelayMs = 800;   // keeps the download running while the requests below arrive
    heads_->Serve(path, slow);

    // This body carries no hash, yet it makes the client look at bob's image again, which the
    // damaged-file part below relies on.
    Bytes info = BodyOf(TFrameWriter(mtUserInformationChanged).ShortString("bob").Byte(0).Byte(0).Finish());
    Deliver({{mtHeadImageChanged, HeadImageChanged("bob", hash, 0)}, {mtUserInformationChanged, info},
        {mtHeadImageChanged, HeadImageChanged("bob", hash, 0)}});
    EXPECT_LE(C().Users().HeadImageDownloadsRunning(), 1u);
    // Three messages led to the same file; they must share one request and one ready event.
    ASSERT_TRUE(PumpUntil([&] { return ready_["bob"] == 1 && C().Users().HeadImageDownloadsRunning() == 0; }));
    EXPECT_EQ(Requests(path), 1u);
    const std::string file = C().Contacts().Friends().Find("bob")->GetHeadImageFileName();
    EXPECT_TRUE(ReadFile(file) == picture);

    // A cached file that no longer matches its hash is deleted when named, then fetched again.
    WriteFile(file, "damaged");
    Deliver({{mtUserInformationChanged, info}});
    ASSERT_TRUE(PumpUntil([&] { return ready_["bob"] == 2; }));
    EXPECT_EQ(Requests(path), 2u);
    EXPECT_TRUE(ReadFile(file) == picture);
}

TEST_F(HeadImageTest, ImagePushedAsAStreamIsReadyForEveryUserWithThatHash)
{
    const std::string picture = Picture(2500, 41);
    const std::string hash = MD5Hex(picture);
    for (const char* login : {"bob", "carol"}) {
        TTalvaneUser* u = C().Users().GetUser(login, std::string(login) == "carol");
        // Set on the record directly, since an announcement would start an HTTP download.
        u->HeadImageHashValue = hash;
        u->HeadImageFileType = 1;
    }
    // The stream names bob as the owner, but readiness goes by hash, so carol's record gets its
    // event too.
    server_->Relay.PushHeadImage("alice", "bob", 1, Bytes(picture.begin(), picture.end()));
    ASSERT_TRUE(PumpUntil([&] { return ready_["bob"] == 1 && ready_["carol"] == 1; }));
    EXPECT_TRUE(ReadFile(C().Settings().GetHeadImagesFolder() + hash + ".GIF") == picture);
    EXPECT_TRUE(heads_->Requests().empty()) << "nothing fetched over HTTP";

    // An owner whose image is not known yet matches nobody.
    const std::string other = Picture(300, 42);
    server_->Relay.PushHeadImage("alice", "dave", 0, Bytes(other.begin(), other.end()));
    // No event tells of dave's picture, so the wait is for the file, which is stored although no
    // record has its hash.
    ASSERT_TRUE(PumpUntil([&] { return fs::exists(C().Settings().GetHeadImagesFolder() + MD5Hex(other) + ".JPG"); }));
    Deliver({});
    EXPECT_EQ(ready_.count("dave"), 0u);
    EXPECT_EQ(ready_["bob"], 1);
    EXPECT_EQ(ready_["carol"], 1);
}

} // namespace
