// Users and presence: the record lookup that keeps the four lists disjoint, the server's
// information, presence, head-image, remark and extended-information messages, and the
// requests the client sends, against the loopback messaging server.
#include "core/session/TalvaneClientSession.h"
#include "core/session/TalvaneClientSettings.h"
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "tests/support/ChatTestClient.h"
#include "core/session/ClientStateForTests.h"
#include "tests/support/SocketTestSupport.h"
#include "core/users/TalvaneUsersText.h"
#include "core/net/Wmd5.h"
#include "core/contacts/TalvaneClientContacts.h"
#include "core/users/TalvaneClientUsers.h"

namespace fs = std::filesystem;
using namespace talvane;
using loopback::Bytes;
using loopback::TLoopbackPresence;

namespace {

// Internal linkage keeps this helper apart from the one of the same name in the head-image tests.
// The result fits Send, which gets the message type as a separate argument.
Bytes BodyOf(std::vector<uint8_t> frame) { return Bytes(frame.begin() + kFrameHeaderSize, frame.end()); }

// The fields are written in the order the message has on the wire, so none may be moved or left
// out. The defaults, no hash and type 255, mean no head image, which keeps a test about remarks
// from starting a download. The remark block goes in as given, so blocks with too few items can be
// sent.
Bytes UserInformation(const std::string& login, const std::string& remarkBlock, const std::string& hash = "",
    uint8_t fileType = 255, const std::string& displayName = "Name")
{
    TFrameWriter w(mtUserInformation);
    w.ShortString(login).ShortString(displayName).ShortString("motto").ShortString(remarkBlock);
    w.Byte(static_cast<uint8_t>(hash.size())).Bytes(hash).Byte(fileType).Byte(1).Byte(0).IPv4("10.1.2.3").U16(1);
    w.ShortString("139").ShortString("010").ShortString("a@b.c").I64(3600);
    return BodyOf(w.Finish());
}

Bytes State(const std::string& login, uint8_t state, const std::string& leave = "")
{
    return TLoopbackPresence::StateBody(login, state, leave);
}

Bytes Remark(const std::string& login, const std::string& block)
{
    return BodyOf(TFrameWriter(mtModifyRemark).ShortString(login).ShortString(block).Finish());
}

// The text has no length in front and runs to the end of the frame, so it has to stay the last
// field.
Bytes ExInformation(const std::string& login, uint32_t version, const std::string& text)
{
    return BodyOf(TFrameWriter(mtUserExInformation).ShortString(login).U32(version).Byte(0).Bytes(text).Finish());
}

// ---- text rules ----

TEST(UsersText, HeadImageHashMustBe32HexDigits)
{
    // Hex digits pass in either letter case. The path is exactly 32 characters long, so its length
    // is right and its characters must refuse it; the case after it fails by its last letter
    // alone, g being the first letter after the hex digits.
    struct Case {
        const char* hash;
        bool ok;
    } cases[] = {
        {"0123456789abcdef0123456789ABCDEF", true},
        {"0123456789abcdef0123456789abcde", false},      // 31
        {"0123456789abcdef0123456789abcdef0", false},    // 33
        {"../../../../etc/passwd/000000000", false},
        {"0123456789abcdef0123456789abcdeg", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsHeadImageHash(c.hash), c.ok) << c.hash;
}

TEST(UsersText, RemarkMarkersGoInAnyLetterCase)
{
    // Just the four letters go; the blank in the third case stays. In NONONEE the marker starts at
    // the third letter, in the middle of a match that failed, and taking it out leaves NO and E. A
    // search that skipped the letters it had already tried would miss it.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"NONE", ""},
        {"AliceNONE", "Alice"},
        {"nOnEAlice none", "Alice "},
        {"Non-NONEe", "Non-e"},
        {"老王none", "老王"},
        {"NONONEE", "NOE"},
    };
    for (const Case& c : cases) EXPECT_EQ(RemoveRemarkMarkers(c.in), c.out) << c.in;
    // An item is followed by its marker even when it is empty, so the block keeps three lines and
    // the positions stay clear.
    EXPECT_EQ(BuildRemarkBlock("a", "", "c"), "aNONE\nNONE\ncNONE");
}

TEST(UsersText, ExtendedInformationItems)
{
    // Items are told apart by line position. The first 17 take one line each and the rest is the
    // introduction, which makes 18; its inner line break comes out as CR LF and the final one is
    // dropped.
    TExInformationItems x = ParseExInformation(
        "zhang\n31\n张三\n1\nCo\nBr\nDu\nCa\nCN\nBJ\nHD\n010\n139\ne@x\n100\nAddr\nhttp://u\nline1\nline2\n");
    EXPECT_EQ(x.FieldsRead, 18);
    EXPECT_EQ(x.Age, 31);
    EXPECT_EQ(x.TrueName, "张三");
    EXPECT_EQ(x.Sex, 1);
    EXPECT_EQ(x.URL, "http://u");
    EXPECT_EQ(x.Intro, "line1\r\nline2");

    // Values that are no number do not stop the parser: "old" gives age 0, "x" gives sex 2, and
    // the text simply ends after five items.
    TExInformationItems bad = ParseExInformation("u\nold\nT\nx\nCo");
    EXPECT_EQ(bad.Age, 0);
    EXPECT_EQ(bad.Sex, 2);
    EXPECT_EQ(bad.FieldsRead, 5);
}

// ---- records and handlers ----

class UsersTest : public ::testing::Test {
protected:
    // The login traffic has to be over before a test counts anything. The account is renamed to
    // Alice0 on the server before the login, and a record showing that name is the sign that the
    // reply to the own information request was handled. The callbacks are set after that, so their
    // counters start from zero.
    void SetUp() override
    {
        server_ = std::make_unique<chattest::TChatServer>(folder_);
        presence_ = &server_->Presence;
        presence_->MakeFriends("alice", "bob");
        loopback::TPresenceAccount me = presence_->Account("alice");
        me.DisplayName = "Alice0";
        presence_->SetAccount(me);
        client_ = chattest::Wired(*server_, "alice",
            std::vector<std::string> {"bob"});
        ASSERT_TRUE(client_->Ready()) << client_->Failure();
        TTalvaneClient& c = **client_;
        // The own presence after login (offline to online) asked for the own information.
        ASSERT_TRUE(sockettest::PumpUntil([&] { return SentOfType(mtGetUserInformation) >= 1; }, 10000));
        ASSERT_TRUE(sockettest::PumpUntil([&] {
            for (auto* list : {&c.Contacts().Friends(), &c.Contacts().TemporaryUsers()})
                if (TTalvaneUser* u = list->Find("alice"); u && u->DisplayName == "Alice0") return true;
            return false;
        }, 10000));
        // The login may cause more than one request of its own, so tests compare against this
        // number instead of assuming one.
        ownRequests_ = SentOfType(mtGetUserInformation);
        c.Users().OnUserInformationReady = [this](TTalvaneClient&, TTalvaneUser& u) { ++info_[u.LoginName]; };
        c.Users().OnHeadImageReady = [this](TTalvaneClient&, TTalvaneUser& u) { ++head_[u.LoginName]; };
        c.Users().OnUserExInformationReady = [this](TTalvaneClient&, TTalvaneUser& u) { ++ex_[u.LoginName]; };
        c.Users().OnChangedBaseInformation = [this](TTalvaneClient&, TTalvaneUser& u) { ++base_[u.LoginName]; };
        c.Contacts().OnRemovedUser = [this](TTalvaneClient&, const std::string& l) { removed_.push_back(l); };
    }

    TTalvaneClient& C() { return **client_; }
    loopback::TLoopbackConnection& S() { return *client_->Link(); }

    // Sends frames from the server, then a marker, and waits until the marker arrived, so
    // every frame before it was handled.
    void Deliver(const std::vector<std::pair<uint8_t, Bytes>>& frames)
    {
        for (const auto& [type, body] : frames) ASSERT_TRUE(S().Send(type, body));
        std::string marker = "marker" + std::to_string(++markers_);
        ASSERT_TRUE(S().Send(mtBaseInformationChanged,
            BodyOf(TFrameWriter(mtBaseInformationChanged).ShortString(marker).ShortString("").ShortString("").Finish())));
        ASSERT_TRUE(sockettest::PumpUntil([&] { return base_.count(marker) != 0; }));
    }
    // Counts what arrived on the link of the fixture's client; requests of a second client a test
    // creates are not in it.
    size_t SentOfType(uint8_t type)
    {
        size_t n = 0;
        for (const auto& f : S().Received())
            if (f.Type == type) ++n;
        return n;
    }

    testsupport::TProgramFolder folder_;
    std::unique_ptr<chattest::TChatServer> server_;
    TLoopbackPresence* presence_ = nullptr;
    std::unique_ptr<testsupport::TClientUnderTest> client_;
    std::map<std::string, int> info_, head_, ex_, base_;
    std::vector<std::string> removed_;
    int markers_ = 0;
    size_t ownRequests_ = 0;
};

// The edge cases of the users messages, each on a login of its own.
TEST_F(UsersTest, EdgeCases)
{
    // infoEvents leaves out the events caused by replies: an information request brings one more,
    // which the loop adds. For u5, three presence messages and one request make 3 + 1 = 4 expected
    // events.
    struct Case {
        const char* name;
        std::vector<std::pair<uint8_t, Bytes>> frames;
        const char* remark;
        const char* remarkTel;
        const char* remarkMobile;
        size_t informationRequests;   // type 6 the client sent for this case
        int infoEvents;
        int exEvents;
        int headEvents;
    };
    std::string hash = MD5Hex("image");
    std::vector<Case> cases = {
        {"unknown login creates a temporary user",
            {{mtUserInformation, UserInformation("u1", "rNONE\ntNONE\nmNONE")}}, "r", "t", "m", 0, 1, 0, 0},
        {"remark block of two items leaves the remarks",
            {{mtModifyRemark, Remark("u2", "aNONE\nbNONE\ncNONE")}, {mtUserInformation, UserInformation("u2", "xNONE\nyNONE")}},
            "a", "b", "c", 0, 2, 0, 0},
        {"marker removed in any letter case",
            {{mtUserInformation, UserInformation("u3", "NonoNEne\nnone\nNONEx")}}, "None", "", "x", 0, 1, 0, 0},
        {"a reply of one item still sets the remark",
            {{mtModifyRemark, Remark("u4", "onlyNONE")}}, "only", "", "", 0, 1, 0, 0},
        {"offline to online asks once; online to away asks nothing",
            {{mtUserStateChanged, State("u5", stOnline)}, {mtUserStateChanged, State("u5", stLeave, "lunch")},
                {mtUserStateChanged, State("u5", stOnline)}},
            "", "", "", 1, 3, 0, 0},
        {"hidden to online asks nothing, offline to hidden asks",
            {{mtUserStateChanged, State("u6", stHidden)}, {mtUserStateChanged, State("u6", stOnline)}}, "", "", "", 1,
            2, 0, 0},
        {"extended information with the same version fires nothing",
            {{mtUserExInformation, ExInformation("u7", 0, "x\n1")}}, "", "", "", 0, 0, 0, 0},
        {"extended information with a new version fires once",
            {{mtUserExInformation, ExInformation("u8", 3, "x\n1")}, {mtUserExInformation, ExInformation("u8", 3, "y\n2")}},
            "", "", "", 0, 0, 1, 0},
        {"head image of type 255 is ready at once",
            {{mtHeadImageChanged, BodyOf(TFrameWriter(mtHeadImageChanged).ShortString("u9").ShortString(hash).Byte(255).Finish())}},
            "", "", "", 0, 0, 0, 1},
        {"a hash that is no MD5 never names a file and is ready at once",
            {{mtHeadImageChanged,
                BodyOf(TFrameWriter(mtHeadImageChanged).ShortString("u10").ShortString("../../ClientConfig").Byte(0).Finish())}},
            "", "", "", 0, 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The bodies in these cases start with the login, so it is read back from the first frame
        // instead of being listed again.
        std::string login = TFrameReader(c.frames[0].second).ShortString();
        size_t requestsBefore = SentOfType(mtGetUserInformation);
        Deliver(c.frames);
        // A request of type 6 is answered by type 7 (one more event): wait for it.
        ASSERT_TRUE(sockettest::PumpUntil(
            [&] { return info_[login] >= c.infoEvents + static_cast<int>(c.informationRequests); }));
        EXPECT_EQ(SentOfType(mtGetUserInformation) - requestsBefore, c.informationRequests);
        TTalvaneUser* u = C().Contacts().TemporaryUsers().Find(login);
        ASSERT_NE(u, nullptr);
        EXPECT_EQ(u->Remark, c.remark);
        EXPECT_EQ(u->RemarkTel, c.remarkTel);
        EXPECT_EQ(u->RemarkMobile, c.remarkMobile);
        // The wait above ends at this number or beyond it; the exact comparison catches an event
        // too many.
        EXPECT_EQ(info_[login], c.infoEvents + static_cast<int>(c.informationRequests));
        EXPECT_EQ(ex_[login], c.exEvents);
        EXPECT_EQ(head_[login], c.headEvents);
    }
    EXPECT_TRUE(fs::exists(folder_.Path() + "ClientConfig.XML"));
    EXPECT_EQ(C().Contacts().TemporaryUsers().Find("u10")->GetHeadImageFileName(), "");
}

TEST_F(UsersTest, InformationRequestCarriesTheLoginWithoutLengthByte)
{
    // Bob was offline until now, and the step from offline to online is what triggers the request.
    Deliver({{mtUserStateChanged, State("bob", stOnline)}});
    ASSERT_TRUE(sockettest::PumpUntil([&] { return SentOfType(mtGetUserInformation) == ownRequests_ + 1; }));
    // WaitFor hands out the frames of a type in order, so the own requests must be taken first for
    // the next one to be bob's.
    for (size_t i = 0; i < ownRequests_; ++i) ASSERT_TRUE(S().WaitFor(mtGetUserInformation));   // the own ones
    auto request = S().WaitFor(mtGetUserInformation);
    ASSERT_TRUE(request);
    TFrameReader r = request->Reader();
    EXPECT_EQ(r.Byte(), 0);
    EXPECT_EQ(r.RestText(), "bob");
    EXPECT_EQ(C().Contacts().Friends().Find("bob")->LoginState, stOnline);
    EXPECT_FALSE(C().Contacts().TemporaryUsers().Contains("bob")) << "a friend's presence stays on the friend";
}

TEST_F(UsersTest, OwnPresenceConfirmsTheAutomaticState)
{
    // Puts the session in the middle of an automatic state change. The own presence message then
    // confirms it: state and leave text are taken over and AutoStateActive is set. The login
    // arrives as ALICE, so it must be matched regardless of letter case.
    C().Session().AutoStatePending = true;
    Deliver({{mtUserStateChanged, State("ALICE", stLeave, "busy")}});
    EXPECT_EQ(C().Session().CurrentLoginState(), stLeave);
    EXPECT_EQ(C().Session().CurrentLeaveMessage(), "busy");
    EXPECT_TRUE(C().Session().AutoStateActive.load());
}

TEST_F(UsersTest, ListsStayDisjoint)
{
    // The flag picks the list for a login without a record: true makes carol a stranger, false
    // makes dave a temporary user.
    C().Users().GetUser("carol", true);
    C().Users().GetUser("dave", false);
    ASSERT_TRUE(C().Contacts().Strangers().Contains("carol"));
    ASSERT_TRUE(C().Contacts().TemporaryUsers().Contains("dave"));
    // Adding to the friends directly goes around GetUser, so both logins are in two lists for a
    // moment, in different letter case. The next GetUser has to return the friend and drop the
    // other record.
    TClientStateForTests::Friends(C()).Add("Carol", std::make_unique<TTalvaneUser>("Carol", &C()));
    TClientStateForTests::Friends(C()).Add("DAVE", std::make_unique<TTalvaneUser>("DAVE", &C()));
    EXPECT_EQ(C().Users().GetUser("carol", false), C().Contacts().Friends().Find("carol"));
    EXPECT_EQ(C().Users().GetUser("dave", false), C().Contacts().Friends().Find("dave"));
    EXPECT_FALSE(C().Contacts().Strangers().Contains("carol"));
    EXPECT_FALSE(C().Contacts().TemporaryUsers().Contains("dave"));
    // Dropping carol from the strangers is reported, dave's leaving the temporary users is not.
    EXPECT_EQ(removed_, std::vector<std::string> {"carol"});
}

TEST_F(UsersTest, AStrangerKeepsTheRecordItHadAsATeamMember)
{
    // Seen online in a team, then writing as someone on no list.
    Deliver({{mtUserStateChanged, State("erin", stLeave, "away")}});
    TTalvaneUser* seen = C().Contacts().TemporaryUsers().Find("erin");
    ASSERT_NE(seen, nullptr);
    ASSERT_EQ(seen->LoginState, stLeave);
    // The temporary record has to move to the strangers as it is; a new one would lose the state
    // and leave text, and pointers to the old one would go stale.
    TTalvaneUser* stranger = C().Users().GetUser("erin", true);
    EXPECT_EQ(stranger, seen) << "windows holding the record keep a live one";
    EXPECT_EQ(C().Contacts().Strangers().Find("erin"), seen);
    EXPECT_FALSE(C().Contacts().TemporaryUsers().Contains("erin"));
    EXPECT_EQ(stranger->LoginState, stLeave) << "the presence seen stays";
    EXPECT_EQ(stranger->LeaveMessage, "away");
}

TEST_F(UsersTest, RemarksRoundTripThroughTheServer)
{
    // A line break separates the items of a remark block, so the one in this text has to be taken
    // out; left in, the B would land in the second item.
    C().Users().ModifyRemark("bob", "Bobby\nB");
    ASSERT_TRUE(sockettest::PumpUntil([&] { return C().Contacts().Friends().Find("bob")->Remark == "BobbyB"; }));
    // The three remarks travel as one block, so this change has to carry the first remark along.
    // The wait above makes sure the record holds it by now.
    C().Users().ModifyRemarkTel("bob", "555");
    ASSERT_TRUE(sockettest::PumpUntil([&] { return C().Contacts().Friends().Find("bob")->RemarkTel == "555"; }));
    EXPECT_EQ(presence_->RemarkBlock("alice", "bob"), "BobbyBNONE\n555NONE\nNONE");
    EXPECT_EQ(C().Contacts().Friends().Find("bob")->Remark, "BobbyB");

    C().Settings().SetShowRemark(true);
    EXPECT_EQ(C().Contacts().Friends().Find("bob")->GetShowName(), "BobbyB");
    C().Settings().SetShowRemark(false);
    EXPECT_EQ(C().Contacts().Friends().Find("bob")->GetShowName(), "");
}

TEST_F(UsersTest, TextsTooLongAreRefusedBeforeSending)
{
    size_t before = S().ReceivedCount();
    std::string longRemark(200, 'r');
    // The whole block is measured, not the new remark alone: 200 + 60 characters, three markers of
    // 4 and two line breaks make 274, above the 255 a length byte can hold. Without the 60 it
    // would be 214 and fit.
    C().Contacts().Friends().Find("bob")->RemarkTel = std::string(60, 't');
    EXPECT_THROW(C().Users().ModifyRemark("bob", longRemark), ETalvaneError);
    std::string name128;
    for (int i = 0; i < 128; ++i) name128 += "名";   // 256 GBK bytes
    EXPECT_THROW(C().Users().SetDisplayNameAndWatchword(name128, ""), ETalvaneError);
    // The character takes 3 bytes in UTF-8 and 2 in GBK, so 127 * 3 cuts between characters. The
    // limit counts the 254 GBK bytes, not the 381 in memory.
    EXPECT_NO_THROW(C().Users().SetDisplayNameAndWatchword(name128.substr(0, 127 * 3), "")) << "254 GBK bytes fit";
    // The outer blanks and the line break are removed, which leaves Alice.
    C().Users().SetDisplayNameAndWatchword("  Al\nice  ", "hi");
    ASSERT_TRUE(sockettest::PumpUntil([&] { return SentOfType(mtSetDisplayNameAndWatchword) == 2; }));
    ASSERT_TRUE(S().WaitFor(mtSetDisplayNameAndWatchword));
    auto sent = S().WaitFor(mtSetDisplayNameAndWatchword);
    ASSERT_TRUE(sent);
    TFrameReader r = sent->Reader();
    EXPECT_EQ(r.ShortString(), "Alice");
    EXPECT_EQ(S().ReceivedCount(), before + 2) << "nothing of the refused requests left";
    ASSERT_TRUE(sockettest::PumpUntil([&] { return C().Session().MyUser()->DisplayName == "Alice"; }));
    EXPECT_EQ(base_["alice"], 2);
}

TEST_F(UsersTest, ModifyMyInformationSendsOnlyChanges)
{
    TTalvaneUser& me = *C().Session().MyUser();
    // Set on the record so that the first call below equals it and must send nothing; the second
    // call differs and makes the one frame.
    me.Age = 30;
    me.TrueName = "A";
    size_t before = S().ReceivedCount();
    C().Users().ModifyMyInformation(30, "A", "", "", "", "", "", "", "", "", "", "", "", "", "", "", 2, 0);
    C().Users().ModifyMyInformation(31, "A", "Co", "", "", "", "", "", "", "", "", "", "", "", "", "two\nlines", 1, 1);
    ASSERT_TRUE(sockettest::PumpUntil([&] { return SentOfType(mtModifyInformation) == 1; }));
    auto sent = S().WaitFor(mtModifyInformation);
    ASSERT_TRUE(sent);
    EXPECT_EQ(S().ReceivedCount(), before + 1);
    TFrameReader r = sent->Reader();
    r.U32();
    EXPECT_EQ(r.Byte(), 1);
    // The lines follow the order ParseExInformation reads, without its first line: age, name, sex,
    // company, twelve empty items and the introduction. Being last, the introduction can keep its
    // own line break.
    EXPECT_EQ(r.RestText(), "31\nA\n1\nCo\n" + std::string(12, '\n') + "two\nlines\n");

    // With '0' at index 28 of the rights the call throws, although age 32 is a real change.
    TClientStateForTests::Rights(C())[28] = '0';
    EXPECT_THROW(C().Users().ModifyMyInformation(32, "A", "", "", "", "", "", "", "", "", "", "", "", "", "", "", 2, 0),
        ETalvaneError);
}

TEST_F(UsersTest, ExtendedInformationIsAskedOncePerSession)
{
    loopback::TPresenceAccount bob = presence_->Account("bob");
    bob.ExVersion = 5;
    bob.ExText = "bobby\n40\n鲍勃\n0\nACME\n";
    presence_->SetAccount(bob);
    C().Users().GetUserExInformation("bob");
    ASSERT_TRUE(sockettest::PumpUntil([&] { return ex_["bob"] == 1; }));
    TTalvaneUser& u = *C().Contacts().Friends().Find("bob");
    EXPECT_EQ(u.Version, 5);
    EXPECT_EQ(u.TrueName, "鲍勃");
    EXPECT_EQ(u.Company, "ACME");
    EXPECT_EQ(u.Age, 40);
    // Bob's record was filled earlier in this session, so a second call must send nothing.
    C().Users().GetUserExInformation("bob");
    size_t asked = 0;
    for (const auto& f : S().Received())
        if (f.Type == mtGetUserExInformation) ++asked;
    EXPECT_EQ(asked, 1u);

    // A newer version announced: asked again with the old version.
    Deliver({{mtModifyInformationResult, BodyOf(TFrameWriter(mtModifyInformationResult).ShortString("bob").U32(6).Finish())}});
    // Version 6 against the stored 5 makes the client ask by itself, without another call from the
    // test.
    ASSERT_TRUE(sockettest::PumpUntil([&] {
        size_t n = 0;
        for (const auto& f : S().Received())
            if (f.Type == mtGetUserExInformation) ++n;
        return n == 2;
    }));
}

TEST_F(UsersTest, StaleCachedHeadImageIsDeletedWhenNamed)
{
    TTalvaneUser& bob = *C().Contacts().Friends().Find("bob");
    // Set on the record directly, so that no message starts a download that would write the file.
    bob.HeadImageHashValue = MD5Hex("the real picture");
    bob.HeadImageFileType = 1;
    // The name is given although no file exists yet, so callers have to check for the file
    // themselves.
    std::string name = bob.GetHeadImageFileName();
    ASSERT_FALSE(name.empty());
    EXPECT_EQ(fs::path(name).filename().string(), bob.HeadImageHashValue + ".GIF");
    { std::ofstream(name) << "the real picture"; }
    // The temporary stream above closed at the end of its statement, so the full text is on disk
    // when the file is hashed.
    EXPECT_EQ(bob.GetHeadImageFileName(), name);
    EXPECT_TRUE(fs::exists(name)) << "a file that matches its hash stays";
    { std::ofstream(name) << "something else"; }
    // Asking for the name deletes a file that fails the check, yet the same name is returned,
    // ready for a new download.
    EXPECT_EQ(bob.GetHeadImageFileName(), name);
    EXPECT_FALSE(fs::exists(name));
    // Kind 3 has no extension, so even a valid hash gives no name.
    bob.HeadImageFileType = 3;
    EXPECT_EQ(bob.GetHeadImageFileName(), "");
}

TEST_F(UsersTest, StateChangesReachFriends)
{
    auto bob = chattest::Wired(*server_, "bob", {"alice"});
    testsupport::TClientUnderTest& bobClient = *bob;
    ASSERT_TRUE(bobClient.Ready()) << bobClient.Failure();
    ASSERT_TRUE(sockettest::PumpUntil([&] { return C().Contacts().Friends().Find("bob")->LoginState == stOnline; }));
    // Bob goes away: type 9 to the server, type 8 to his friends and to himself.
    ASSERT_TRUE(bobClient.Link());
    std::vector<uint8_t> away = TFrameWriter(mtChangeState).Byte(stLeave).ShortString("out").Finish();
    bobClient->SendServerFrame(away);
    ASSERT_TRUE(sockettest::PumpUntil([&] { return C().Contacts().Friends().Find("bob")->LoginState == stLeave; }));
    EXPECT_EQ(C().Contacts().Friends().Find("bob")->LeaveMessage, "out");
    // Bob's client takes over its new state when the server's message comes back, so this needs a
    // wait too.
    ASSERT_TRUE(sockettest::PumpUntil([&] { return bobClient->Session().CurrentLoginState() == stLeave; }));
    // Hidden shows as offline to friends.
    bobClient->SendServerFrame(TFrameWriter(mtChangeState).Byte(stHidden).Finish());
    ASSERT_TRUE(sockettest::PumpUntil([&] { return C().Contacts().Friends().Find("bob")->LoginState == stOffline; }));
}

// A quiet session lives on the server's answers to its heartbeats: without them the silence
// watchdog closes the link of a client nobody writes to.
TEST_F(UsersTest, AHeartbeatIsAnswered)
{
    // The 0 marks that nothing has arrived since; another value afterwards shows that the client
    // received something again.
    C().Session().LastReceiveTick = 0;
    C().Session().SendHeartBeat();
    ASSERT_TRUE(S().WaitFor(mtHeartbeat).has_value());
    EXPECT_TRUE(sockettest::PumpUntil([&] { return C().Session().LastReceiveTick != 0; }));
}

// Bob leaves and logs in again at once, round after round, while alice stays: each time her
// client sees him offline, then online (coming online, it asks for his information).
TEST_F(UsersTest, AFriendWhoLogsInAgainShowsOfflineThenOnline)
{
    auto bobState = [&] { return C().Contacts().Friends().Find("bob")->LoginState; };
    auto bob = chattest::Wired(*server_, "bob", {"alice"});
    ASSERT_TRUE(bob->Ready()) << bob->Failure();
    ASSERT_TRUE(sockettest::PumpUntil([&] { return bobState() == stOnline; }));
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        const size_t asked = SentOfType(mtGetUserInformation);
        bob.reset();
        // The new login must not overtake the old logout, so wait until the server shows him
        // offline.
        ASSERT_TRUE(sockettest::PumpUntil([&] { return presence_->SeenState("bob") == stOffline; }));
        bob = chattest::Wired(*server_, "bob", {"alice"});
        ASSERT_TRUE(bob->Ready()) << bob->Failure();
        // The step from offline to online is what triggers a request, so a new one proves that
        // alice's client saw him offline in this round. Waiting for online alone could be met by
        // the state left from the round before.
        ASSERT_TRUE(sockettest::PumpUntil([&] { return SentOfType(mtGetUserInformation) > asked; }));
        ASSERT_TRUE(sockettest::PumpUntil([&] { return bobState() == stOnline; }));
    }
}

// The extended texts of a record are held as rare texts: set, emptied, copied and compared
// they must behave as the std::string members they replaced, and a reference taken from one
// that was set stays good when it is emptied.
TEST(RareText, BehavesAsTheStringItHolds)
{
    TRareText text;
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(text.str(), "");
    text = std::string("Company Ltd");
    // Binds to the string the text holds. If the conversion gave a copy, this reference would keep
    // the old words and the check after the emptying below would fail.
    const std::string& held = text;
    EXPECT_EQ(held, "Company Ltd");
    EXPECT_TRUE(text == "Company Ltd");
    EXPECT_TRUE(text == std::string("Company Ltd"));
    EXPECT_FALSE(text == "company ltd");
    EXPECT_EQ("<" + text + ">", "<Company Ltd>");
    TRareText copy = text;
    copy = "Other";
    EXPECT_EQ(text.str(), "Company Ltd") << "a copy is its own text";
    text = "";
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(held, "") << "the reference still names the record's text";
    text.clear();
    EXPECT_EQ(text.size(), 0u);
    EXPECT_TRUE(copy == TRareText("Other"));
}

} // namespace
