// Registration on a connection of its own and the password change, against the loopback
// server: the code image or the registration page address, the form in every password
// mode, every result, texts too long for their length byte, and a password change after
// which the password the client keeps still logs in.
#include "core/session/TalvaneClientSession.h"
#include "core/session/TalvaneClientSettings.h"
#include <gtest/gtest.h>

#include "platform/BackgroundWrites.h"
#include "core/session/ClientStateForTests.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/ClientUnderTest.h"
#include "platform/Encoding.h"
#include "tests/support/LoopbackContacts.h"
#include "tests/support/LoopbackLogin.h"
#include "core/net/Wmd5.h"

using namespace talvane;
using testsupport::TClientUnderTest;
using loopback::TContactsScript;
using loopback::TLoopbackContacts;
using loopback::TLoopbackOptions;
using loopback::TLoopbackServer;

namespace {

// The rest of the options keep their defaults. Kind 0 takes registrations in these tests; kind 1
// stands for the enterprise server, which refuses them.
TLoopbackOptions Mode(uint8_t passwordMode, uint8_t serverKind = 0)
{
    TLoopbackOptions o;
    o.PasswordMode = passwordMode;
    o.ServerKind = serverKind;
    return o;
}

// Fills in the fields the tests do not vary. The form test compares the display name, city, sex 1
// and age 30 with what the server received, so a change here has to be made there too.
void RegisterForm(TTalvaneClient& c, const std::string& user, const std::string& password, const std::string& code)
{
    c.Session().Register(user, "新用户", password, "new@example.org", "问题", "答案", "广东", "深圳", code, 1, 30);
}

TEST(Registration, CodeImageOrPageAddress)
{
    struct Case {
        const char* name;
        bool byURL, numberAssigned;
    } cases[] = {{"picture", false, false}, {"picture, number assigned", false, true}, {"page", true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TClientUnderTest s;
        TLoopbackServer server;
        TContactsScript script;
        script.RegisterByURL = c.byURL;
        script.NumberAssigned = c.numberAssigned;
        // Set in every case but compared only in the page case. The non-ASCII characters show that
        // the address survives the trip over the wire unchanged.
        script.RegisterURL = "http://127.0.0.1/注册?x=1";
        TLoopbackContacts contacts(server, script);
        // A marker put in before connecting: the picture cases must replace it, and the page case
        // must leave it as it is.
        s.Client().Session().RegisterCodeImage = "earlier";
        ASSERT_TRUE(s.Connect(server, 1));
        // The same event ends the wait in all three cases, page address included, so the fields
        // below are read only once the server's answer is in.
        ASSERT_TRUE(s.WaitFor("GettedRegisterCodeImage"));
        TTalvaneClient& cl = s.Client();
        EXPECT_TRUE(cl.Session().RegisterCodeReceived);
        EXPECT_FALSE(cl.Session().IsRegistering());
        EXPECT_EQ(cl.Session().RegisterByURL, c.byURL);
        if (c.byURL) {
            EXPECT_EQ(cl.Session().RegisterURL, script.RegisterURL);
            EXPECT_EQ(cl.Session().RegisterCodeImage, "earlier") << "the picture keeps its content";
        } else {
            EXPECT_EQ(cl.Session().RegisterNumberAssigned, c.numberAssigned);
            EXPECT_EQ(cl.Session().RegisterCodeImage, script.CodeImage);
        }
        EXPECT_TRUE(cl.Connected()) << "the link stays open";
    }
}

TEST(Registration, EnterpriseServerRefusesRegistration)
{
    TClientUnderTest s;   // its program folder loads the language file's texts
    // Has to come after the client under test is built, as loading the language file would replace
    // a text set earlier.
    ClientTexts().StrCannotRegInEnt = "企业版服务器不能注册";
    TLoopbackServer server(Mode(pmPlain, 1));
    TLoopbackContacts contacts(server);
    ASSERT_TRUE(s.Connect(server, 1));
    ASSERT_TRUE(s.WaitFor("RegFailed"));
    EXPECT_EQ(s.Last("RegFailed")->Text, "企业版服务器不能注册");
    EXPECT_FALSE(s.Client().Session().IsRegistering());
    // The refusal comes as an exception from the call itself, not as a later RegResult event.
    EXPECT_THROW(RegisterForm(s.Client(), "neo", "pw", "7K3Q"), ETalvaneError);
    auto link = server.WaitForConnection();
    // Proves an absence, so it waits a bounded 100 ms: a client that knows registration is refused
    // must not ask for the picture at all.
    EXPECT_FALSE(link->WaitFor(mtGetRegisterCodeImage, 100));
}

// The form in each password mode: the server keeps exactly the digest the client sent.
TEST(Registration, FormCarriesThePasswordDigestOfTheMode)
{
    for (uint8_t mode : {pmPlain, pmMD5, pmCrypt}) {
        SCOPED_TRACE(int(mode));
        TClientUnderTest s;
        TLoopbackServer server(Mode(mode));
        TLoopbackContacts contacts(server);
        ASSERT_TRUE(s.Connect(server, 1));
        ASSERT_TRUE(s.WaitFor("GettedRegisterCodeImage"));
        s.Client().InternalVersion = kProgramInternalVersion;
        // The password mixes Chinese and ASCII so that the encoding matters: 9 bytes in UTF-8 but
        // 7 in GBK. A digest taken over the UTF-8 bytes would fail the comparisons below.
        RegisterForm(s.Client(), "neo", "密码123", "7K3Q");
        ASSERT_TRUE(s.WaitFor("RegResult"));
        EXPECT_EQ(s.Last("RegResult")->Number, rgRegOK);
        auto regs = contacts.Registrations();
        // Fatal on purpose, because the next line indexes the first entry.
        ASSERT_EQ(regs.size(), 1u);
        const auto& r = regs[0];
        EXPECT_EQ(r.Version, kProgramInternalVersion);
        EXPECT_EQ(r.DisplayName, "新用户");
        EXPECT_EQ(r.Sex, 1);
        EXPECT_EQ(r.Age, 30);
        EXPECT_EQ(r.City, "深圳");
        EXPECT_EQ(r.MachineCode, s.Client().MachineCode);
        const std::string gbk = platform::Utf8ToGbk("密码123");
        // In plain mode the "digest" is the password itself in GBK; in MD5 mode it is the hex
        // digest of those same bytes.
        if (mode == pmPlain) EXPECT_EQ(r.Digest, gbk);
        if (mode == pmMD5) EXPECT_EQ(r.Digest, MD5Hex(gbk));
        if (mode == pmCrypt) {
            // Searching backwards from position 0 can match only at the start, so this is a prefix
            // test. A crypt digest begins with the salt it was made with; the next line then
            // recomputes the whole digest from that salt.
            EXPECT_EQ(r.Digest.rfind("$1$Qw7zKp2R$", 0), 0u) << r.Digest;
            EXPECT_EQ(r.Digest, TSessionService::PasswordDigest(pmCrypt, "密码123", "$1$Qw7zKp2R$"));
        }
    }
}

TEST(Registration, EveryResultIsReportedAndTheLinkStaysOpen)
{
    TClientUnderTest s;
    TLoopbackServer server;
    TContactsScript script;
    TLoopbackContacts contacts(server, script);
    ASSERT_TRUE(s.Connect(server, 1));
    ASSERT_TRUE(s.WaitFor("GettedRegisterCodeImage"));
    contacts.SetStoredPassword("taken", {pmPlain, "x"});

    // The server's own judgement first: a wrong code, a name in use, then success.
    struct Natural {
        const char* user;
        // The last case gives the code in lower case and still succeeds, so case does not count.
        // It also reuses the name of the first case: a form refused for its code does not use up
        // the name.
        const char* code;
        int result;
    } natural[] = {{"neo", "XXXX", rgOther}, {"taken", "7K3Q", rgLoginNameExist}, {"neo", "7k3q", rgRegOK}};
    // Counts the results over both loops. Each wait asks for the n-th RegResult, so an earlier one
    // cannot satisfy it: the first loop takes 1 to 3, the second 4 to 9.
    size_t n = 0;
    for (const auto& c : natural) {
        RegisterForm(s.Client(), c.user, "pw", c.code);
        ASSERT_TRUE(s.WaitFor("RegResult", ++n));
        EXPECT_EQ(s.Last("RegResult")->Number, c.result) << c.user << " " << c.code;
        EXPECT_EQ(s.Last("RegResult")->Login, c.user);
    }
    // Every result type as the server sends it, with its message.
    for (uint8_t type : {rgRegOK, rgCanUpdate, rgMustUpdate, rgVersionError, rgLoginNameExist, rgOther}) {
        script.ForcedRegResult = type;
        script.RegResultMessage = "结果" + std::to_string(type);
        // The form below is the same in every round, so the differing results come from the script
        // handed over here.
        contacts.SetScript(script);
        // Taken before the form goes out; a count read afterwards might already include the event
        // this round has to produce.
        const size_t changes = s.Count("LoginStateChanged");
        RegisterForm(s.Client(), "neo", "pw", "7K3Q");
        ASSERT_TRUE(s.WaitFor("RegResult", ++n));
        EXPECT_EQ(s.Last("RegResult")->Number, type);
        EXPECT_EQ(s.Last("RegResult")->Text, "结果" + std::to_string(type));
        EXPECT_GT(s.Count("LoginStateChanged"), changes);
        EXPECT_TRUE(s.Client().Connected());
    }
}

// The new account logs in on the link its registration opened, keeping its password or not.
class LoginAfterRegistration : public ::testing::TestWithParam<bool> { };

TEST_P(LoginAfterRegistration, GoesThroughOnTheSameLink)
{
    const bool keep = GetParam();
    TClientUnderTest s;
    TLoopbackServer server;
    loopback::TLoopbackLogin login(server);     // every password accepted
    TContactsScript script;
    TLoopbackContacts contacts(server, script);
    contacts.AttachLogin(login);
    ASSERT_TRUE(s.Connect(server, 1));
    ASSERT_TRUE(s.WaitFor("GettedRegisterCodeImage"));
    RegisterForm(s.Client(), "neo", "pw", "7K3Q");
    ASSERT_TRUE(s.WaitFor("RegResult"));
    ASSERT_EQ(s.Last("RegResult")->Number, rgRegOK);
    s.Client().Session().Login("neo", "pw", stOnline, "", keep);
    const auto* result = s.WaitForEvent("LoginResult");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->Type, rtLoginOK);
    EXPECT_EQ(s.Client().Settings().HasSavedPassword, keep);
    // A login that opened a link of its own would make this 2.
    EXPECT_EQ(server.ConnectionCount(), 1u);
}

// Runs the test once with false and once with true; the lambda gives the two runs readable names
// in place of an index.
INSTANTIATE_TEST_SUITE_P(Registration, LoginAfterRegistration, ::testing::Bool(),
    [](const auto& info) { return std::string(info.param ? "PasswordKept" : "PasswordNotKept"); });

TEST(Registration, NumberAssignedByTheServer)
{
    TClientUnderTest s;
    TLoopbackServer server;
    TContactsScript script;
    script.NumberAssigned = true;
    TLoopbackContacts contacts(server, script);
    ASSERT_TRUE(s.Connect(server, 1));
    ASSERT_TRUE(s.WaitFor("GettedRegisterCodeImage"));
    EXPECT_TRUE(s.Client().Session().RegisterNumberAssigned);
    // The name is left empty because the server chooses it. The result's Login is then how the
    // client learns the number to log in with.
    RegisterForm(s.Client(), "", "pw", "7K3Q");
    ASSERT_TRUE(s.WaitFor("RegResult"));
    EXPECT_EQ(s.Last("RegResult")->Number, rgRegOK);
    EXPECT_EQ(s.Last("RegResult")->Login, "880001");
}

// A text over 255 bytes is refused by name before anything is sent, instead of going out
// behind a length byte that wrapped.
TEST(Registration, TextsLongerThanTheirLengthByteAreRefused)
{
    TClientUnderTest s;
    TLoopbackServer server;
    TLoopbackContacts contacts(server);
    ASSERT_TRUE(s.Connect(server, 1));
    ASSERT_TRUE(s.WaitFor("GettedRegisterCodeImage"));
    // One byte more than a length byte can hold: 256 would wrap to 0.
    const std::string longText(256, 'a');
    const std::string longChinese(128, 'x');    // 128 characters of two GBK bytes follow
    std::string wide;
    // 128 characters make 256 bytes in GBK, so a check that counted characters instead of bytes
    // would let this text through.
    for (int i = 0; i < 128; ++i) wide += "中";
    struct Case {
        // Also the words looked for in the error, so each must match the name the client gives the
        // field.
        const char* field;
        std::function<void()> call;
    } cases[] = {
        {"user name", [&] { s.Client().Session().Register(longText, "d", "p", "e", "q", "a", "p", "c", "k", 0, 1); }},
        {"display name", [&] { s.Client().Session().Register("u", wide, "p", "e", "q", "a", "p", "c", "k", 0, 1); }},
        {"password", [&] { s.Client().Session().Register("u", "d", longText, "e", "q", "a", "p", "c", "k", 0, 1); }},
        {"password answer", [&] { s.Client().Session().Register("u", "d", "p", "e", "q", wide, "p", "c", "k", 0, 1); }},
    };
    for (const auto& c : cases) {
        try {
            c.call();
            // Not fatal, so the remaining fields are still tried.
            ADD_FAILURE() << c.field;
        } catch (const ETalvaneError& e) {
            EXPECT_NE(std::string(e.what()).find(c.field), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("255"), std::string::npos) << e.what();
        }
    }
    // Exactly 255 bytes still go.
    s.Client().Session().Register(std::string(255, 'u'), "d", "p", "e", "q", "a", "p", "c", "7K3Q", 0, 1);
    ASSERT_TRUE(s.WaitFor("RegResult"));
    // The accepted form goes last and on the same link, so any refused form that had been sent
    // would have arrived before it and be counted here.
    EXPECT_EQ(contacts.Registrations().size(), 1u);
}

// ---------------------------------------------------------------------------------------
// Password change
// ---------------------------------------------------------------------------------------

class PasswordChange : public ::testing::TestWithParam<uint8_t> {
protected:
    // A session in the parameter's password mode whose account holds `password`; the client
    // keeps what a login leaves (Password, PasswordOnServer).
    void Start(const std::string& password)
    {
        mode_ = GetParam();
        server_ = std::make_unique<TLoopbackServer>(Mode(mode_));
        contacts_ = std::make_unique<TLoopbackContacts>(*server_);
        // Only crypt needs a salt; the other modes pass an empty one.
        salt_ = mode_ == pmCrypt ? "$6$acctsalt$" : "";
        const std::string digest = TSessionService::PasswordDigest(mode_, password, salt_);
        // The account must be stored before the change is tried, since the server judges the old
        // password against this digest.
        contacts_->SetStoredPassword("alice", {mode_, digest});
        ASSERT_TRUE(s_.StartSession(*server_, "alice"));
        ASSERT_TRUE(s_.WaitFor("GettedFriendList"));
        TClientStateForTests::SetPassword(s_.Client(), password);
        // In plain mode the two differ in bytes: the client keeps the password in UTF-8, while the
        // digest is its GBK form.
        s_.Client().Session().PasswordOnServer = mode_ == pmPlain ? password : digest;
    }
    // What the next login would send with the password the client keeps.
    std::string NextLoginDigest()
    {
        const std::string& kept = s_.Client().Session().Password();
        // In crypt mode the whole stored digest serves as the salt, as crypt reads its settings
        // from the start of an earlier result.
        return TSessionService::PasswordDigest(mode_, kept, mode_ == pmCrypt ? s_.Client().Session().PasswordOnServer : "");
    }
    uint8_t mode_ = 0;
    std::string salt_;
    TClientUnderTest s_;
    // Built in Start, once the mode is known. Members are destroyed in reverse order, so the
    // contacts go before the server they refer to, and the client last.
    std::unique_ptr<TLoopbackServer> server_;
    std::unique_ptr<TLoopbackContacts> contacts_;
};

TEST_P(PasswordChange, TheKeptPasswordStillLogsIn)
{
    Start("旧密码");
    TTalvaneClient& c = s_.Client();
    c.Session().SetSavePassword(true);
    c.Settings().HasSavedPassword = true;
    c.Settings().SaveLoginHistory();
    // Makes sure there is something to forget; otherwise the checks after the change would pass
    // without proving anything.
    ASSERT_TRUE(c.Settings().HasSavedPassword);

    // The blanks around both passwords are trimmed: the old one still matches, and the new one is
    // kept and reported without them.
    c.Session().ChangePassword(" 旧密码 ", " 新密码 ");
    ASSERT_TRUE(s_.WaitFor("ChangePasswordResult"));
    EXPECT_EQ(s_.Last("ChangePasswordResult")->Number, 1);
    EXPECT_EQ(c.Session().Password(), "新密码");
    EXPECT_EQ(s_.Last("ChangePasswordResult")->Text, "新密码");
    EXPECT_FALSE(c.Session().SavePassword());
    EXPECT_FALSE(c.Settings().HasSavedPassword);
    EXPECT_FALSE(c.Settings().AutoLogin());

    // The server stored the digest of the new password; the next login's digest matches.
    auto stored = contacts_->StoredPassword("alice");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->Digest, TSessionService::PasswordDigest(mode_, "新密码", salt_));
    EXPECT_EQ(NextLoginDigest(), stored->Digest);

    // The settings file forgets the saved password.
    platform::FlushWrites();
    // Opened only after the flush above, since settings are written in the background and the file
    // might still hold the old content.
    std::ifstream in(s_.Folder() + "ClientConfig.XML");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("<Password Value=\"\"/>"), std::string::npos) << text.str();

    // A second change still starts from what the client keeps.
    c.Session().ChangePassword("新密码", "第三个");
    ASSERT_TRUE(s_.WaitFor("ChangePasswordResult", 2));
    // Succeeds only if the first change left the client and the server agreeing on the password.
    EXPECT_EQ(s_.Last("ChangePasswordResult")->Number, 1);
    EXPECT_EQ(NextLoginDigest(), contacts_->StoredPassword("alice")->Digest);
}

TEST_P(PasswordChange, ARefusedChangeChangesNothing)
{
    Start("旧密码");
    TTalvaneClient& c = s_.Client();
    // A copy, so that a change to the client's value would show in the comparison at the end.
    const std::string onServer = c.Session().PasswordOnServer;
    c.Session().ChangePassword("不对", "新密码");
    ASSERT_TRUE(s_.WaitFor("ChangePasswordResult"));
    EXPECT_EQ(s_.Last("ChangePasswordResult")->Number, 0);
    EXPECT_EQ(c.Session().Password(), "旧密码");
    EXPECT_EQ(c.Session().PasswordOnServer, onServer);
}

TEST_P(PasswordChange, DigestsAndRefusals)
{
    Start("old");
    TTalvaneClient& c = s_.Client();
    c.Session().ChangePassword("old", "new");
    auto sent = server_->WaitForConnection()->WaitFor(mtChangePassword);
    ASSERT_TRUE(sent);
    TFrameReader r = sent->Reader();
    // The old digest comes first, then the new. Declarators in one declaration are evaluated left
    // to right, so the two reads happen in frame order.
    const std::string oldDigest = r.ShortStringRaw(), newDigest = r.ShortStringRaw();
    EXPECT_TRUE(r.AtEnd());
    if (mode_ == pmMD5) {
        EXPECT_EQ(oldDigest, MD5Hex("old"));
        EXPECT_EQ(newDigest, MD5Hex("new"));
        EXPECT_EQ(newDigest.size(), 32u);
    }
    // The calls below give "new" as the old password, which is right only once this change has
    // gone through.
    ASSERT_TRUE(s_.WaitFor("ChangePasswordResult"));

    // Too long for its length byte (in plain mode the password itself travels).
    if (mode_ == pmPlain) {
        try {
            c.Session().ChangePassword("new", std::string(256, 'x'));
            ADD_FAILURE();
        } catch (const ETalvaneError& e) {
            EXPECT_NE(std::string(e.what()).find("new password"), std::string::npos);
        }
    }
    // Without the right.
    ClientTexts().StrModifyPasswordDisabled = "没有修改密码的权限";
    // Every position present is '1', so the refusal comes from a position this shortened text does
    // not have: a missing right counts as not granted.
    TClientStateForTests::Rights(c) = std::string(30, '1');
    try {
        c.Session().ChangePassword("new", "x");
        ADD_FAILURE();
    } catch (const ETalvaneError& e) {
        EXPECT_STREQ(e.what(), "没有修改密码的权限");
    }
    talvane::TClientStateForTests::SetLogined(c, false);
    EXPECT_THROW(c.Session().ChangePassword("new", "x"), ETalvaneError);
}

// Each of the three tests above runs in each of the three modes, nine runs in all.
INSTANTIATE_TEST_SUITE_P(EveryPasswordMode, PasswordChange, ::testing::Values(pmPlain, pmMD5, pmCrypt));

} // namespace
