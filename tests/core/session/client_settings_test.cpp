// The client's settings files: shipped defaults, missing and damaged files, round trips
// of every value, the encoding declaration and the per-user folder.
#include <gtest/gtest.h>

#include "tests/support/TestFiles.h"
#include "core/session/ClientStateForTests.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "platform/BackgroundWrites.h"
#include "platform/Encoding.h"
#include "platform/MainThread.h"
#include "tests/support/ProgramFolder.h"
#include "core/session/TalvaneClient.h"
#include "core/session/TalvaneClientSession.h"
#include "core/session/TalvaneClientSettings.h"
#include "core/net/TalvaneClientCrypto.h"
#include "core/net/WNDES.h"
#include "core/net/Wmd5.h"
#include "core/contacts/TalvaneClientContacts.h"
#include "platform/XmlDocument.h"
#include "core/users/TalvaneClientUsers.h"

namespace fs = std::filesystem;
using namespace talvane;

using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

// A program folder of its own with the shipped files, and a logged-in name.
class ClientFiles : public ::testing::Test {
public:
    void SetUp() override
    {
        // A fresh copy for every test, so that a test may damage or delete files without touching
        // another's.
        folder_ = std::make_unique<testsupport::TProgramFolder>("settings");
        dir_ = folder_->Path();
    }
    void TearDown() override { folder_.reset(); }

    // Builds a client whose retry pauses return at once. With a counter given, each pause raises
    // it and then calls onPause with the new count, which lets a test change the files between two
    // chosen attempts. Without a counter onPause is never called.
    std::unique_ptr<TTalvaneClient> MakeClient(int* pauses = nullptr, std::function<void(int)> onPause = {})
    {
        TTalvaneClientOptions o;
        o.DetectDevicesOnCreate = false;
        o.ConfigRetryPause = [pauses, onPause](uint32_t ms) {
            // Returning at once hides the length of the pause from the test, so the length asked
            // for is checked here.
            EXPECT_EQ(ms, 1000u);
            if (pauses) {
                ++*pauses;
                if (onPause) onPause(*pauses);
            }
        };
        auto c = std::make_unique<TTalvaneClient>(o);
        // Set after construction, so whatever the constructor loads does not depend on this name;
        // the per-user files are looked up under it afterwards.
        TClientStateForTests::SetCurrentLoginName(*c, "10001");
        return c;
    }

    // Rewrites one attribute of a program-folder file.
    void Patch(const std::string& file, const std::string& from, const std::string& to)
    {
        // Replaces the first occurrence only, so the search text must be specific enough to hit
        // the right element first.
        std::string text = ReadFile(dir_ + file);
        size_t at = text.find(from);
        // An ASSERT leaves this method only, not the test that called it. It catches a shipped
        // file whose wording has changed, where the test would otherwise run on undamaged
        // settings.
        ASSERT_NE(at, std::string::npos) << from;
        text.replace(at, from.size(), to);
        WriteFile(dir_ + file, text);
    }

    std::unique_ptr<testsupport::TProgramFolder> folder_;
    // Ends with a slash; file names are appended to it directly.
    std::string dir_;
};

TEST_F(ClientFiles, ShippedDefaults)
{
    auto c = MakeClient();
    EXPECT_EQ(c->Settings().LoginServerAddress(), "127.0.0.1");
    EXPECT_EQ(c->Settings().LoginServerPort(), 17000);
    EXPECT_TRUE(c->Settings().AutoConnect());
    EXPECT_EQ(c->Settings().AutoConnectInterval(), 1);
    EXPECT_EQ(c->Settings().AutoConnectTimes(), 10);
    EXPECT_EQ(c->Settings().LastLoginName, "");
    EXPECT_FALSE(c->Settings().HasSavedPassword);
    EXPECT_EQ(c->Session().LoginState(), stOnline);
    EXPECT_EQ(c->Session().LeaveMessage(), "");
    EXPECT_FALSE(c->Settings().AutoLogin());
    EXPECT_TRUE(c->Settings().AutoStart());
    EXPECT_TRUE(c->Settings().LoginedUsers.Empty());
    EXPECT_EQ(c->Settings().MainListenPort(), 6060);
    EXPECT_FALSE(c->Settings().UserPort80());
    EXPECT_FALSE(c->Settings().UserPort443());
    EXPECT_EQ(c->Proxy().ProxyType(), ptNone);
    EXPECT_EQ(c->Proxy().Port(), 1);
    EXPECT_EQ(c->Proxy().Password(), "");
    EXPECT_EQ(c->Settings().StoredValueKey, "LinkCipherKy7");
    // Session defaults of a new client.
    EXPECT_TRUE(c->Session().FirstLogin());
    EXPECT_FALSE(c->Session().Logined());
    // PersonalConfig.XML has not been loaded at this point, so this is the value a new client
    // starts with, not one from a file.
    EXPECT_TRUE(c->Settings().ShowRemark());
    EXPECT_FALSE(c->Connected());
    EXPECT_STRNE(TTalvaneClient::CopyRight(), "");
}

// Each case damages the program folder; the constructor retries and then gives up.
TEST_F(ClientFiles, UnreadableConfigEndsInLoadConfigError)
{
    struct Case {
        const char* name;
        // The damage takes the fixture as its argument because the rows are built before the
        // folder they will work on exists.
        std::function<void(ClientFiles&)> damage;
    };
    const std::vector<Case> cases = {
        {"ClientConfig.XML missing", [](ClientFiles& t) { fs::remove(t.dir_ + "ClientConfig.XML"); }},
        {"ServerConfig.XML missing", [](ClientFiles& t) { fs::remove(t.dir_ + "ServerConfig.XML"); }},
        {"ClientConfig.XML malformed", [](ClientFiles& t) { WriteFile(t.dir_ + "ClientConfig.XML", "<ClientConfig><LoginConfig>"); }},
        {"element missing", [](ClientFiles& t) { t.Patch("ClientConfig.XML", "<AutoStart Value=\"True\"/>", ""); }},
        {"attribute missing", [](ClientFiles& t) { t.Patch("ClientConfig.XML", " Times=\"10\"", ""); }},
        {"listening settings missing", [](ClientFiles& t) {
             std::string text = ReadFile(t.dir_ + "ClientConfig.XML");
             // The count runs from the opening tag to the start of the closing tag, plus 12 for
             // the closing tag's own characters, so the whole element goes and the rest of the
             // file stays well formed.
             text.erase(text.find("<TCPListen>"), text.find("</TCPListen>") + 12 - text.find("<TCPListen>"));
             WriteFile(t.dir_ + "ClientConfig.XML", text);
         }},
        {"number not a number", [](ClientFiles& t) { t.Patch("ServerConfig.XML", "Port=\"17000\"", "Port=\"x\""); }},
        {"boolean not a boolean", [](ClientFiles& t) { t.Patch("ClientConfig.XML", "<UserPort80 Value=\"False\"/>", "<UserPort80 Value=\"maybe\"/>"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case needs an undamaged folder. The old one is removed before the new one is made,
        // and the framework's own TearDown later takes away the last.
        TearDown();
        SetUp();
        c.damage(*this);
        int pauses = 0;
        try {
            MakeClient(&pauses);
            ADD_FAILURE() << "constructed";
        } catch (const ETalvaneError& e) {
            // Whatever the damage, the caller sees this one text; the cause found in the file does
            // not come through.
            EXPECT_STREQ(e.what(), "Load config error");
        }
        EXPECT_EQ(pauses, 30);   // 31 attempts, a pause between each two
    }
}

TEST_F(ClientFiles, ConfigReadableOnlyAtTheLastAttemptStillYieldsAClient)
{
    std::string saved = ReadFile(dir_ + "ClientConfig.XML");
    fs::remove(dir_ + "ClientConfig.XML");
    int pauses = 0;
    auto c = MakeClient(&pauses, [&](int n) {
        // Pause 30 lies between attempts 30 and 31, so the file returns just in time for the last
        // attempt. Capturing saved by reference is fine, as the pauses happen only inside
        // MakeClient.
        if (n == 30) WriteFile(dir_ + "ClientConfig.XML", saved);
    });
    EXPECT_EQ(pauses, 30);
    EXPECT_EQ(c->Settings().MainListenPort(), 6060);
}

TEST_F(ClientFiles, LoadRules)
{
    // The shipped file has reconnecting switched on, and that stays as it is. Only the interval
    // changes, so a result of false can come only from the rule about 0.
    Patch("ClientConfig.XML", "Interval=\"1\"", "Interval=\"0\"");
    Patch("ClientConfig.XML", "<AutoLogin Value=\"False\"/>", "<AutoLogin Value=\"True\"/>");
    auto c = MakeClient();
    EXPECT_FALSE(c->Settings().AutoConnect()) << "interval 0 switches reconnecting off";
    EXPECT_FALSE(c->Settings().AutoLogin()) << "no saved password, no automatic login";
}

TEST_F(ClientFiles, EveryClientValueRoundTrips)
{
    {
        // The first client lives in a block of its own, so the second can know the values only
        // from the files.
        auto c = MakeClient();
        // A list of hosts separated by commas is one value here: it is stored and returned whole.
        c->Settings().SetLoginServerAddress("a.example,b.example");
        c->Settings().SetLoginServerPort(7001);
        c->Settings().SetAutoConnect(false);
        c->Settings().SetAutoConnectInterval(3);
        c->Settings().SetAutoConnectTimes(4);
        c->Settings().SetMainListenPort(7070);
        c->Settings().SetUserPort80(true);
        c->Settings().SetUserPort443(true);
        c->Settings().SetAutoStart(false);
        // Read after the other setters, so that the difference checked next can come only from the
        // proxy change.
        std::string before = ReadFile(dir_ + "ClientConfig.XML");
        c->Proxy().SetProxyType(ptHttp);
        EXPECT_NE(ReadFile(dir_ + "ClientConfig.XML"), before) << "a proxy change saves at once";
        c->Proxy().SetAddress("127.0.0.9");
        c->Proxy().SetPort(3128);
        c->Proxy().SetUsername("proxyuser");
        // Chinese and plain characters together, so the conversion to the file's code page and the
        // enciphering must both be undone correctly on loading.
        c->Proxy().SetPassword("密码pw");
        c->Proxy().SetDomain("DOM");
        // A plain field, so assigning it saves nothing by itself. It is written by
        // SaveLoginHistory, which therefore has to come after the name, the password, the state
        // and the message are set.
        c->Settings().LastLoginName = "20002";
        TClientStateForTests::SetPassword(*c, "secret");
        c->Session().SetSavePassword(true);
        c->Session().SetLoginState(stLeave);
        c->Session().SetLeaveMessage("外出午餐");
        c->Settings().SaveLoginHistory();
        // Comes after the password has been saved, because a client that loads automatic login
        // without a saved password treats it as off.
        c->Settings().SetAutoLogin(true);
    }
    auto c = MakeClient();
    EXPECT_EQ(c->Settings().LoginServerAddress(), "a.example,b.example");
    EXPECT_EQ(c->Settings().LoginServerPort(), 7001);
    EXPECT_FALSE(c->Settings().AutoConnect());
    EXPECT_EQ(c->Settings().AutoConnectInterval(), 3);
    EXPECT_EQ(c->Settings().AutoConnectTimes(), 4);
    EXPECT_EQ(c->Settings().MainListenPort(), 7070);
    EXPECT_TRUE(c->Settings().UserPort80());
    EXPECT_TRUE(c->Settings().UserPort443());
    EXPECT_FALSE(c->Settings().AutoStart());
    EXPECT_EQ(c->Proxy().ProxyType(), ptHttp);
    EXPECT_EQ(c->Proxy().Address(), "127.0.0.9");
    EXPECT_EQ(c->Proxy().Port(), 3128);
    EXPECT_EQ(c->Proxy().Username(), "proxyuser");
    EXPECT_EQ(c->Proxy().Password(), "密码pw");
    EXPECT_EQ(c->Proxy().Domain(), "DOM");
    EXPECT_EQ(c->Settings().LastLoginName, "20002");
    // The name offered for the next login comes from the last stored one. MakeClient has set the
    // current login name to 10001, and that does not show here.
    EXPECT_EQ(c->Session().LoginName(), "20002");
    EXPECT_TRUE(c->Settings().HasSavedPassword);
    EXPECT_EQ(c->Settings().SavedPasswordLoginName, "20002");
    EXPECT_EQ(c->Session().LoginState(), stLeave);
    EXPECT_EQ(c->Session().LeaveMessage(), "外出午餐");
    EXPECT_TRUE(c->Settings().AutoLogin());
    ASSERT_EQ(c->Settings().LoginedUsers.Count(), 1u);
    EXPECT_EQ(c->Settings().LoginedUsers[0], "20002");

    // The proxy password is stored as DES hex under the stored-value key, never in clear.
    std::string text = ReadFile(dir_ + "ClientConfig.XML");
    EXPECT_EQ(text.find("密码pw"), std::string::npos);
    // The expected text is built the way the file must hold it: first to code page 936, then
    // enciphered, then written as hex. Swapping the first two steps would give other bytes.
    EXPECT_NE(text.find(DesEncryptToHex(platform::Utf8ToGbk("密码pw"), "LinkCipherKy7")), std::string::npos);
}

TEST_F(ClientFiles, SavedFilesKeepTheirEncodingDeclaration)
{
    {
        auto c = MakeClient();
        // The calls in this block reach all three files: the history goes to ClientConfig.XML, the
        // server port to ServerConfig.XML and ShowRemark to the user's PersonalConfig.XML. The
        // last one does not exist yet, as LoadPersonalConfig was not called, so it must be created
        // on the way.
        c->Settings().LastLoginName = "10001";
        c->Session().SetLoginState(stLeave);
        c->Session().SetLeaveMessage("开会中");
        c->Settings().SaveLoginHistory();
        c->Settings().SetLoginServerPort(444);
        c->Settings().SetShowRemark(false);
    }
    for (const std::string& f : {dir_ + "ClientConfig.XML", dir_ + "ServerConfig.XML",
                                  dir_ + "Users/10001/PersonalConfig.XML"}) {
        SCOPED_TRACE(f);
        std::string text = ReadFile(f);
        EXPECT_NE(text.find("encoding=\"gb2312\""), std::string::npos) << text.substr(0, 80);
        platform::XmlDocument doc;
        // The text search above shows what the declaration says; parsing the file shows that the
        // document can still be read under it.
        doc.LoadFromFile(f);
        EXPECT_EQ(platform::Utf8ToGbk(doc.Encoding()), "gb2312");
    }
    // The Chinese text sits in the file as GBK bytes.
    EXPECT_NE(ReadFile(dir_ + "ClientConfig.XML").find(platform::Utf8ToGbk("开会中")), std::string::npos);
}

TEST_F(ClientFiles, UnchangedValueWritesNothing)
{
    // Gives the proxy port a value other than the shipped 1, so that loading really passes a new
    // value to a setting that saves whenever it is changed.
    Patch("ClientConfig.XML", "Port=\"1\"", "Port=\"1080\"");
    auto c = MakeClient();   // loading a proxy setting does not save
    EXPECT_EQ(c->Proxy().Port(), 1080);
    // Without the file any save would throw: an unchanged value must not try.
    fs::remove(dir_ + "ClientConfig.XML");
    // Each call in this group passes exactly the value just loaded: reconnecting on, port 6060,
    // automatic login off, the shipped address, and the patched proxy port 1080.
    EXPECT_NO_THROW(c->Settings().SetAutoConnect(true));
    EXPECT_NO_THROW(c->Settings().SetMainListenPort(6060));
    EXPECT_NO_THROW(c->Settings().SetAutoLogin(false));
    EXPECT_NO_THROW(c->Settings().SetLoginServerAddress("127.0.0.1"));
    EXPECT_NO_THROW(c->Proxy().SetPort(1080));
    // The counter-check: 6061 differs from 6060, so the setter tries to save and meets the missing
    // file. Without this, the calls above could pass simply because errors were swallowed.
    EXPECT_THROW(c->Settings().SetMainListenPort(6061), std::exception);
}

TEST_F(ClientFiles, ServerListEditIsSavedEvenWhenItNamesTheHostInUse)
{
    Patch("ServerConfig.XML", "Address=\"127.0.0.1\"", "Address=\"127.0.0.1,127.0.0.2\"");
    {
        auto c = MakeClient();
        // A setter that compared with the host in use would take this for no change and leave both
        // hosts in the file. The comparison has to be with the whole stored list.
        c->Settings().SetLoginServerAddress("127.0.0.1");
    }
    auto c = MakeClient();
    EXPECT_EQ(c->Settings().LoginServerAddress(), "127.0.0.1");
}

TEST_F(ClientFiles, LoginHistory)
{
    auto c = MakeClient();
    // The second "a" does not make a third entry. It moves the name to the end, so the list reads
    // b, a, with the latest login last.
    for (const char* name : {"a", "b", "a"}) {
        c->Settings().LastLoginName = name;
        c->Settings().SaveLoginHistory();
    }
    ASSERT_EQ(c->Settings().LoginedUsers.Count(), 2u);
    EXPECT_EQ(c->Settings().LoginedUsers[0], "b");
    EXPECT_EQ(c->Settings().LoginedUsers[1], "a");

    // The flag stands for a login made by the automatic reconnection. Saving under it must not add
    // "c", although LastLoginName already holds that name.
    talvane::TClientStateForTests::SetIsReLogin(*c, true);
    c->Settings().LastLoginName = "c";
    c->Settings().SaveLoginHistory();
    talvane::TClientStateForTests::SetIsReLogin(*c, false);
    EXPECT_EQ(c->Settings().LoginedUsers.Count(), 2u) << "a reconnection leaves the history alone";

    c->Session().SetLeaveMessage("away");
    c->Session().SetLoginState(stOnline);
    // With the flag off again the same call now stores "c", which is why the reloaded list has
    // three names. It also writes the online state, and the away text is left out along with it.
    c->Settings().SaveLoginHistory();
    auto again = MakeClient();
    EXPECT_EQ(again->Session().LeaveMessage(), "") << "the away text is kept only with the away state";
    ASSERT_EQ(again->Settings().LoginedUsers.Count(), 3u);
    EXPECT_EQ(again->Settings().LoginedUsers[2], "c");

    // Clears the stored last name as well as the list; a new client checks this, so the change
    // must have reached the file.
    again->Settings().ClearLoginHistory();
    auto cleared = MakeClient();
    EXPECT_EQ(cleared->Settings().LastLoginName, "");
    EXPECT_TRUE(cleared->Settings().LoginedUsers.Empty());
    EXPECT_EQ(cleared->Session().LoginState(), stOnline);
}

TEST_F(ClientFiles, ClearSavedPasswordKeepsTheAutoLoginElement)
{
    {
        auto c = MakeClient();
        c->Settings().LastLoginName = "10001";
        TClientStateForTests::SetPassword(*c, "pw");
        c->Session().SetSavePassword(true);
        c->Settings().SaveLoginHistory();
        // Writes True into the file, the element that must outlast the clearing below.
        c->Settings().SetAutoLogin(true);
        c->Settings().ClearSavedPassword();
        EXPECT_FALSE(c->Settings().HasSavedPassword);
        // In memory automatic login goes off together with the password, although the file keeps
        // its True.
        EXPECT_FALSE(c->Settings().AutoLogin());
        EXPECT_EQ(c->Settings().SavedPasswordLoginName, "");
    }
    EXPECT_NE(ReadFile(dir_ + "ClientConfig.XML").find("<AutoLogin Value=\"True\"/>"), std::string::npos);
    auto c = MakeClient();
    EXPECT_FALSE(c->Settings().HasSavedPassword);
    // The file still says True, but without a saved password the loading rule turns it off. The
    // kept element therefore cannot cause a login attempt with no password.
    EXPECT_FALSE(c->Settings().AutoLogin());
}

TEST_F(ClientFiles, AutostartEntryFollowsTheSetting)
{
    std::string folder = dir_ + "xdg/autostart/";
    fs::create_directories(folder);
    // Both old entries are in place before the client is built, because it is the constructor that
    // clears them away.
    WriteFile(folder + "Corvanet.desktop", "[Desktop Entry]\nExec=old\n");
    WriteFile(folder + "Brivex Messenger.desktop", "[Desktop Entry]\nExec=old\n");
    auto c = MakeClient();
    EXPECT_FALSE(fs::exists(folder + "Corvanet.desktop")) << "entries of earlier releases go";
    EXPECT_FALSE(fs::exists(folder + "Brivex Messenger.desktop"));
    ASSERT_TRUE(fs::exists(folder + "Ostrelo.desktop")) << "the shipped setting starts the program";
    // The entry starts the program with this argument, which tells a start with the desktop apart
    // from one by the user.
    EXPECT_NE(ReadFile(folder + "Ostrelo.desktop").find("-OSBOOT"), std::string::npos);
    c->Settings().SetAutoStart(false);
    EXPECT_FALSE(fs::exists(folder + "Ostrelo.desktop"));
    c->Settings().SetAutoStart(true);
    EXPECT_TRUE(fs::exists(folder + "Ostrelo.desktop"));
    auto again = MakeClient();
    EXPECT_TRUE(again->Settings().AutoStart());

    // A folder that cannot be written does not keep the program from starting.
    fs::remove_all(dir_ + "xdg");
    // A plain file under the folder's name makes it impossible to create or change anything below
    // it, whatever rights the test runs with.
    WriteFile(dir_ + "xdg", "a file where the folder should be");
    // The setting is on at this moment, so switching it off is a real change and has to touch the
    // entry.
    EXPECT_THROW(c->Settings().SetAutoStart(false), std::exception) << "a user's own change reports the failure";
    EXPECT_NO_THROW(MakeClient());
}

TEST_F(ClientFiles, SavedPasswordOpensWithTheMachineKeyOnly)
{
    auto c = MakeClient();
    // The rest of the test means nothing with an empty key, so it stops here if the machine string
    // could not be obtained.
    ASSERT_FALSE(c->MachineString.empty());
    c->Settings().LastLoginName = "10001";
    TClientStateForTests::SetPassword(*c, "pass 密码");
    c->Session().SetSavePassword(true);
    c->Settings().SaveLoginHistory();
    EXPECT_TRUE(c->Settings().HasSavedPassword);
    EXPECT_EQ(ReadFile(dir_ + "ClientConfig.XML").find("pass"), std::string::npos) << "never in clear";
    auto again = MakeClient();
    ASSERT_TRUE(again->Settings().HasSavedPassword);
    // The second client has worked out its machine string by itself; that the password opens shows
    // the string is the same from one start to the next.
    EXPECT_EQ(DecipherSavedPassword(again->Settings().SavedPassword, again->MachineString), std::optional<std::string>("pass 密码"));
    // One extra character in the key must give no result at all. The function has to recognise a
    // wrong key and not hand back garbled text as a password.
    EXPECT_EQ(DecipherSavedPassword(again->Settings().SavedPassword, again->MachineString + "x"), std::nullopt);
}

// ---- PersonalConfig.XML ----

TEST_F(ClientFiles, PersonalConfigMissingIsCopiedFromTheProgramFolder)
{
    auto c = MakeClient();
    std::string path = dir_ + "Users/10001/PersonalConfig.XML";
    // Building a client and setting its login name must not create the file, or the copying tested
    // below would never take place.
    ASSERT_FALSE(fs::exists(path));
    c->Settings().LoadPersonalConfig();
    // The copy must equal the shipped file byte for byte, so it is not parsed and written anew on
    // the way.
    EXPECT_EQ(ReadFile(path), ReadFile(dir_ + "PersonalConfig.XML"));
    EXPECT_TRUE(c->Settings().AutoLeave());
    EXPECT_EQ(c->Settings().AutoLeaveInterval(), 5);
    EXPECT_TRUE(c->Settings().AutoBusy());
    EXPECT_TRUE(c->Settings().ShareCamera());
    EXPECT_TRUE(c->Settings().ShowRemark());
}

TEST_F(ClientFiles, PersonalValuesRoundTrip)
{
    {
        auto c = MakeClient();
        // Loads first, so that the setters work on the values of this user's file, and each value
        // set below differs from the shipped one.
        c->Settings().LoadPersonalConfig();
        c->Settings().SetAutoLeave(false);
        c->Settings().SetAutoLeaveInterval(9);
        c->Settings().SetAutoBusy(false);
        c->Settings().SetShareCamera(false);
        c->Settings().SetShowRemark(false);
    }
    auto c = MakeClient();
    c->Settings().LoadPersonalConfig();
    EXPECT_FALSE(c->Settings().AutoLeave());
    EXPECT_EQ(c->Settings().AutoLeaveInterval(), 9);
    EXPECT_FALSE(c->Settings().AutoBusy());
    EXPECT_FALSE(c->Settings().ShareCamera());
    EXPECT_FALSE(c->Settings().ShowRemark());
    // A different login uses a different folder.
    TClientStateForTests::SetCurrentLoginName(*c, "10002");
    // User 10002 has no file yet, so the shipped one is copied in. Loading it must replace the
    // false still held in memory from user 10001.
    c->Settings().LoadPersonalConfig();
    EXPECT_TRUE(c->Settings().ShowRemark());
}

TEST_F(ClientFiles, PersonalConfigRules)
{
    auto c = MakeClient();
    // The file is written by hand before any loading, so its folder has to be made by hand too.
    fs::create_directories(dir_ + "Users/10001");
    std::string path = dir_ + "Users/10001/PersonalConfig.XML";
    // AutoLeave is True but its interval is 0, and ShowRemark is missing altogether: one file for
    // two rules.
    WriteFile(path, "<?xml version=\"1.0\" encoding=\"gb2312\"?><PersonalConfig><AutoLeave Value=\"True\" Interval=\"0\"/>"
                    "<AutoBusy Value=\"False\"/><ShareCamera Value=\"True\"/></PersonalConfig>");
    c->Settings().LoadPersonalConfig();
    EXPECT_FALSE(c->Settings().AutoLeave()) << "interval 0 switches the away state off";
    EXPECT_TRUE(c->Settings().ShowRemark());
    // A missing ShowRemark is no error: it counts as true and is added to the file during loading.
    // The other elements do not get this treatment, as the missing AutoLeave below shows.
    EXPECT_NE(ReadFile(path).find("<ShowRemark Value=\"True\"/>"), std::string::npos);

    // A damaged file reaches the caller, as does a missing element.
    WriteFile(path, "<PersonalConfig><AutoLeave");
    EXPECT_THROW(c->Settings().LoadPersonalConfig(), std::exception);
    // Well formed this time, but without AutoLeave, so the error comes from the missing element
    // and not from the parser.
    WriteFile(path, "<PersonalConfig><AutoBusy Value=\"True\"/><ShareCamera Value=\"True\"/></PersonalConfig>");
    EXPECT_THROW(c->Settings().LoadPersonalConfig(), std::exception);
}

// ---- mediasetups.XML ----

TEST_F(ClientFiles, DeviceSettings)
{
    struct Case {
        const char* text;   // nullptr: no file
        // What the load must leave behind. Neither the root's name nor the order of the elements
        // counts, and a negative number becomes 0. If one element is missing or one number is
        // unreadable, all three become 0, including those already read correctly.
        int video, mic, speaker;
    };
    const Case cases[] = {
        {"<M><VideoDevice DeviceID=\"1\"/><MicDevice DeviceID=\"2\"/><SpeakerDevice DeviceID=\"3\"/></M>", 1, 2, 3},
        {"<Other><SpeakerDevice DeviceID=\"0\"/><MicDevice DeviceID=\"5\"/><VideoDevice DeviceID=\"-3\"/></Other>", 0, 5, 0},
        {"<M><VideoDevice DeviceID=\"1\"/><MicDevice DeviceID=\"2\"/></M>", 0, 0, 0},
        {"<M><VideoDevice DeviceID=\"x\"/><MicDevice DeviceID=\"2\"/><SpeakerDevice DeviceID=\"3\"/></M>", 0, 0, 0},
        {"<M><VideoDevice", 0, 0, 0},
        {nullptr, 0, 0, 0},
    };
    auto c = MakeClient();
    for (const Case& t : cases) {
        SCOPED_TRACE(t.text ? t.text : "no file");
        // 7 occurs in no row, so a 0 found afterwards was written by the load and is not left over
        // from the row before.
        c->Settings().VideoDeviceIndex = c->Settings().MicDeviceIndex = c->Settings().SpeakerDeviceIndex = 7;
        // Removed in every round, because the row without text needs the file of the previous row
        // gone.
        fs::remove(dir_ + "mediasetups.XML");
        if (t.text) WriteFile(dir_ + "mediasetups.XML", t.text);
        // Unlike the personal settings, damaged device settings never reach the caller as an
        // error; the first devices are used.
        EXPECT_NO_THROW(c->Settings().LoadDeviceSettings());
        EXPECT_EQ(c->Settings().VideoDeviceIndex, t.video);
        EXPECT_EQ(c->Settings().MicDeviceIndex, t.mic);
        EXPECT_EQ(c->Settings().SpeakerDeviceIndex, t.speaker);
    }
}

TEST_F(ClientFiles, DeviceSettingsPreferTheNameWhileThatDeviceIsThere)
{
    struct Case {
        const char* text;
        int video, mic, speaker;
    };
    // Cameras {"cam A", "cam B"}; microphones {"mic A", "mic B", "mic C"}; speakers {"spk A"}.
    const Case cases[] = {
        // The devices moved: the names find them under their new numbers.
        {"<m><VideoDevice DeviceID=\"0\" DeviceName=\"cam B\"/><MicDevice DeviceID=\"0\" DeviceName=\"mic C\"/>"
         "<SpeakerDevice DeviceID=\"3\" DeviceName=\"spk A\"/></m>", 1, 2, 0},
        // A device that is gone, or no name: the number as saved.
        {"<m><VideoDevice DeviceID=\"1\" DeviceName=\"gone\"/><MicDevice DeviceID=\"2\" DeviceName=\"\"/>"
         "<SpeakerDevice DeviceID=\"4\"/></m>", 1, 2, 4},
        // Nothing was chosen: -1 reads as the first device, whatever name is there.
        {"<m><VideoDevice DeviceID=\"-1\"/><MicDevice DeviceID=\"-1\"/><SpeakerDevice DeviceID=\"-1\"/></m>", 0, 0, 0},
    };
    TTalvaneClientOptions o;
    o.DetectDevicesOnCreate = false;
    TClientMediaParts parts;
    // Stands in for the machine's real devices. The position of a name in the returned list is the
    // device's number, so "mic C" is number 2.
    parts.DeviceNames = [](TMediaDeviceKind kind) -> std::vector<std::string> {
        switch (kind) {
        case TMediaDeviceKind::Camera: return {"cam A", "cam B"};
        case TMediaDeviceKind::Microphone: return {"mic A", "mic B", "mic C"};
        case TMediaDeviceKind::Speaker: return {"spk A"};
        }
        return {};
    };
    o.Media = parts;
    // Built directly and not through MakeClient, which offers no way to pass media parts in.
    TTalvaneClient c(o);
    for (const Case& t : cases) {
        SCOPED_TRACE(t.text);
        WriteFile(dir_ + "mediasetups.XML", t.text);
        c.Settings().LoadDeviceSettings();
        // In the first row the saved numbers are 0, 0 and 3, but the names stand at 1, 2 and 0 in
        // the lists, and the names win. In the second row no name can be matched, so 1, 2 and 4
        // stay, even though 4 is beyond the single speaker.
        EXPECT_EQ(c.Settings().VideoDeviceIndex, t.video);
        EXPECT_EQ(c.Settings().MicDeviceIndex, t.mic);
        EXPECT_EQ(c.Settings().SpeakerDeviceIndex, t.speaker);
    }
    // Listing the devices fails: the saved numbers.
    parts.DeviceNames = [](TMediaDeviceKind) -> std::vector<std::string> { throw std::runtime_error("no devices"); };
    // The options need the changed parts again, and a new client, since the one above was built
    // with the working list.
    o.Media = parts;
    TTalvaneClient failing(o);
    // The first row's text again: with the lists it gave 1, 2, 0, and without them the saved 0, 0,
    // 3 must come through. The exception from the listing may not escape the load.
    WriteFile(dir_ + "mediasetups.XML", cases[0].text);
    failing.Settings().LoadDeviceSettings();
    EXPECT_EQ(failing.Settings().VideoDeviceIndex, 0);
    EXPECT_EQ(failing.Settings().MicDeviceIndex, 0);
    EXPECT_EQ(failing.Settings().SpeakerDeviceIndex, 3);
}

// ---- Strangers.XML ----

TEST_F(ClientFiles, StrangersRoundTrip)
{
    auto c = MakeClient();
    int ready = 0;
    c->Users().OnUserInformationReady = [&](TTalvaneClient&, TTalvaneUser&) { ++ready; };
    c->Settings().LoadStrangers();     // no file: none
    EXPECT_TRUE(c->Contacts().Strangers().Empty());

    // f1 is put among the strangers on purpose and added below as the friend F1. The save must
    // leave it out, which takes a comparison that ignores case.
    for (const char* name : {"s1", "s2", "f1"})
        TClientStateForTests::Strangers(*c).Add(name, std::make_unique<TTalvaneUser>(name, c.get()));
    TClientStateForTests::Friends(*c).Add("F1", std::make_unique<TTalvaneUser>("F1", c.get()));
    c->Settings().SaveStrangers();
    std::string text = ReadFile(dir_ + "Users/10001/Strangers.XML");
    EXPECT_NE(text.find("<StrangerMember>s2</StrangerMember>"), std::string::npos);
    EXPECT_EQ(text.find(">f1<"), std::string::npos) << "a friend is not saved as a stranger";

    // A damaged file is replaced on the next save.
    std::string path = dir_ + "Users/10001/Strangers.XML";
    WriteFile(path, "<Strangers><Str");
    // The failed load must not empty the list in memory: the save that follows writes s2 again
    // from there.
    EXPECT_THROW(c->Settings().LoadStrangers(), std::exception);
    c->Settings().SaveStrangers();
    EXPECT_NE(ReadFile(path).find("<StrangerMember>s2</StrangerMember>"), std::string::npos);

    TClientStateForTests::Strangers(*c).Clear();
    // The file now holds s1 and s2, while memory holds only S1. Loading must treat s1 as already
    // present, so just s2 is added, at position 1, and one event is raised. The earlier loads,
    // from no file and from the damaged one, raised none.
    TClientStateForTests::Strangers(*c).Add("S1", std::make_unique<TTalvaneUser>("S1", c.get()));
    c->Settings().LoadStrangers();
    ASSERT_EQ(c->Contacts().Strangers().Count(), 2u);
    EXPECT_EQ(c->Contacts().Strangers().KeyAt(1), "s2");
    EXPECT_EQ(ready, 1) << "only the newly loaded stranger is reported";
}

// Files begun from a template without an encoding are written as every settings file is:
// code page 936 under "gb2312".
TEST_F(ClientFiles, PerUserFilesWithoutDeclarationStayReadable)
{
    auto c = MakeClient();
    TClientStateForTests::Strangers(*c).Add("张三", std::make_unique<TTalvaneUser>("张三", c.get()));
    c->Settings().SaveStrangers();
    std::string text = ReadFile(dir_ + "Users/10001/Strangers.XML");
    // A search for the last occurrence at position 0 or before, compared with 0, tests that the
    // text starts with the declaration.
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"gb2312\"?>", 0), 0u) << text;
    EXPECT_NE(text.find(platform::Utf8ToGbk("张三")), std::string::npos) << "in code page 936";
    // Emptied first, so that the name found afterwards must have been read from the file.
    TClientStateForTests::Strangers(*c).Clear();
    c->Settings().LoadStrangers();
    ASSERT_EQ(c->Contacts().Strangers().Count(), 1u);
    EXPECT_EQ(c->Contacts().Strangers().KeyAt(0), "张三");
}

// ---- user information cache ----

TEST_F(ClientFiles, UserInformationRoundTrip)
{
    auto c = MakeClient();
    TTalvaneUser u("30003", c.get());
    u.DisplayName = "张三";
    u.Remark = "老同学";
    u.RemarkTel = "010-1234";
    u.RemarkMobile = "139";
    // The line break has to survive the trip through XML; Intro below has one as well.
    u.Watchword = "签名\n第二行";
    u.HeadImageHashValue = "0123456789abcdef0123456789abcdef";
    u.HeadImageFileType = 1;
    // Too large for 32 bits, so a narrower type anywhere on the way to the file and back would
    // show.
    u.OnlineTime = 1234567890123LL;
    // The two flags get opposite values, so mixing them up would be noticed.
    u.AutoHint = true;
    u.AutoHide = false;
    u.TrueName = "张三丰";
    u.Company = "公司";
    u.Branch = "部门";
    u.Duty = "职务";
    u.Calling = "行业";
    u.Country = "中国";
    u.Province = "北京";
    u.City = "北京市";
    u.Tel = "tel";
    u.Mobile = "mobile";
    u.Email = "a@b.c";
    u.Post = "100000";
    u.Address = "地址";
    u.URL = "http://x";
    u.Intro = "简介\n多行";
    u.Secret = 1;
    u.Version = 42;
    u.Sex = 1;
    u.UserName = "用户名";
    u.Age = 33;
    c->Settings().SaveUserInformation(u);
    c->Settings().SaveUserExInformation(u);

    // Cache files are named after the MD5 of the login name and not the name itself; the extended
    // file adds "Ex".
    std::string key = MD5Hex("30003");
    std::string base = dir_ + "Users/10001/UserInformations/" + key + ".XML";
    std::string ex = dir_ + "Users/10001/UserInformations/" + key + "Ex.XML";
    // The saves above only queue their data for the writer thread. The files must be on disk
    // before the test looks at them directly.
    platform::FlushWrites();
    ASSERT_TRUE(fs::exists(base));
    ASSERT_TRUE(fs::exists(ex));
    std::string baseText = ReadFile(base);
    EXPECT_EQ(baseText.find(platform::Utf8ToGbk("张三")), std::string::npos) << "enciphered";
    EXPECT_NE(baseText.find("<EncryStrHex>1</EncryStrHex>"), std::string::npos);
    EXPECT_NE(baseText.find("<OnlineTime>1234567890123</OnlineTime>"), std::string::npos);

    TTalvaneUser r("30003", c.get());
    // This one call has to bring back the fields of both files: the extended ones compared below
    // come without a call of LoadUserExInformation here.
    c->Settings().LoadUserInformation(r);
    EXPECT_EQ(r.DisplayName, u.DisplayName);
    EXPECT_EQ(r.Remark, u.Remark);
    EXPECT_EQ(r.RemarkTel, u.RemarkTel);
    EXPECT_EQ(r.RemarkMobile, u.RemarkMobile);
    EXPECT_EQ(r.Watchword, u.Watchword);
    EXPECT_EQ(r.HeadImageHashValue, u.HeadImageHashValue);
    EXPECT_EQ(r.HeadImageFileType, u.HeadImageFileType);
    EXPECT_EQ(r.OnlineTime, u.OnlineTime);
    EXPECT_EQ(r.AutoHint, u.AutoHint);
    EXPECT_EQ(r.AutoHide, u.AutoHide);
    // The loop goes through the text fields by pointer to member. A new text field of the extended
    // record has to be added here as well as above.
    for (auto field : {&TTalvaneUser::TrueName, &TTalvaneUser::Company, &TTalvaneUser::Branch, &TTalvaneUser::Duty,
                       &TTalvaneUser::Calling, &TTalvaneUser::Country, &TTalvaneUser::Province, &TTalvaneUser::City,
                       &TTalvaneUser::Tel, &TTalvaneUser::Mobile, &TTalvaneUser::Email, &TTalvaneUser::Post,
                       &TTalvaneUser::Address, &TTalvaneUser::URL, &TTalvaneUser::Intro, &TTalvaneUser::UserName})
        EXPECT_EQ(r.*field, u.*field);
    EXPECT_EQ(r.Secret, u.Secret);
    EXPECT_EQ(r.Version, u.Version);
    EXPECT_EQ(r.Sex, u.Sex);
    EXPECT_EQ(r.Age, u.Age);
}

TEST_F(ClientFiles, PlainCacheFileIsReadThenEnciphered)
{
    auto c = MakeClient();
    std::string base = c->Settings().UserInformationFile("40004");
    // There is no EncryStrHex element, and that is what marks the values as plain text. OnlineTime
    // and AutoHint are missing too.
    WriteFile(base, "<?xml version=\"1.0\"?><UserInformation><LoginName>40004</LoginName><DisplayName>Plain</DisplayName>"
                    "<Remark></Remark><RemarkTel></RemarkTel><RemarkMobile></RemarkMobile><Watchword>w</Watchword>"
                    "<HeadImageHashValue>h</HeadImageHashValue><HeadImageFileType>0</HeadImageFileType></UserInformation>");
    TTalvaneUser u("40004", c.get());
    // The file has no online time, so the load must leave this number in the record instead of
    // resetting it.
    u.OnlineTime = 77;
    c->Settings().LoadUserInformation(u);
    EXPECT_EQ(u.DisplayName, "Plain");
    EXPECT_EQ(u.Watchword, "w");
    EXPECT_EQ(u.OnlineTime, 77) << "a plain file leaves the online time alone";
    EXPECT_FALSE(u.AutoHint);
    u.AutoHint = true;
    // Loading accepts the plain form but saving always goes over to the enciphered one, so this
    // save converts the file and adds the elements it lacked.
    c->Settings().SaveUserInformation(u);
    std::string text = ReadFile(base);
    EXPECT_NE(text.find("<EncryStrHex>1</EncryStrHex>"), std::string::npos);
    EXPECT_NE(text.find("<AutoHint>1</AutoHint>"), std::string::npos);
    EXPECT_EQ(text.find(">Plain<"), std::string::npos);
    // A new record, so the name has to come from the enciphered file and not from the first load.
    TTalvaneUser again("40004", c.get());
    c->Settings().LoadUserInformation(again);
    EXPECT_EQ(again.DisplayName, "Plain");
    EXPECT_TRUE(again.AutoHint);
}

TEST_F(ClientFiles, ExtendedCacheGainsMissingElements)
{
    auto c = MakeClient();
    std::string key = MD5Hex("50005");
    std::string ex = c->Settings().UserExInformationFile("50005");
    // Builds a value as the cache stores it: converted to code page 936 first and then enciphered,
    // with the MD5 of the login name as the key.
    auto enc = [&](const std::string& s) { return DesEncryptToHex(platform::Utf8ToGbk(s), key); };
    WriteFile(ex, "<?xml version=\"1.0\"?><UserExInformation><TrueName>" + enc("真名") +
                      "</TrueName><Company/><Branch/><Duty/><Calling/><Country/><Province/><City/><Tel/><Mobile/><Email/>"
                      "<Post/><Address/><URL/><Intro/><ShortMobile/><OfficeID/><Secret>" + enc("0") +
                      "</Secret><Version>3</Version></UserExInformation>");
    TTalvaneUser u("50005", c.get());
    // Sex and Age are missing from the file. The record gets values other than the defaults, so
    // that 2 and 0 found afterwards must have been set by the load.
    u.Sex = 0;
    u.Age = 9;
    c->Settings().LoadUserExInformation(u);
    EXPECT_EQ(u.TrueName, "真名");
    EXPECT_EQ(u.Version, 3);
    EXPECT_EQ(u.Sex, 2);
    EXPECT_EQ(u.Age, 0);
    // Nothing was saved in between: loading itself writes the missing elements, with their
    // defaults, into the file.
    std::string text = ReadFile(ex);
    EXPECT_NE(text.find("<Age>0</Age>"), std::string::npos);
    EXPECT_NE(text.find("<Sex>2</Sex>"), std::string::npos);
    // The second search begins one character after the first hit, so a second Age element would be
    // found.
    EXPECT_EQ(text.find("<Age>0</Age>", text.find("<Age>0</Age>") + 1), std::string::npos) << "one Age element";

    // A damaged first group is abandoned silently.
    WriteFile(ex, "<UserExInformation><TrueName>zz</TrueName></UserExInformation>");
    // A new record, because u already holds a true name from the good file. "zz" is not hex, so it
    // cannot be deciphered and the field must stay empty.
    TTalvaneUser d("50005", c.get());
    EXPECT_NO_THROW(c->Settings().LoadUserExInformation(d));
    EXPECT_EQ(d.TrueName, "");
}

TEST_F(ClientFiles, MissingCacheFilesLeaveDefaults)
{
    auto c = MakeClient();
    TTalvaneUser u("60006", c.get());
    c->Settings().LoadUserInformation(u);
    EXPECT_EQ(u.DisplayName, "");
    // The values a record has when no file supplied any: 255 for the type of the head image and 2
    // for the sex.
    EXPECT_EQ(u.HeadImageFileType, 255);
    EXPECT_EQ(u.Sex, 2);
}

// Cache files go to disk on the writer thread. A record saved a moment ago, while the writer
// is still busy with a large file, reads back as saved, not as the disk still has it.
TEST_F(ClientFiles, ARecordSavedAMomentAgoReadsBackWhileTheWriterIsBusy)
{
    auto c = MakeClient();
    TTalvaneUser u("70007", c.get());
    u.DisplayName = "新的";
    u.TrueName = "真名";
    // 96 MiB queued first keeps the writer thread occupied, so the two records saved next wait
    // behind it while the test reads them back.
    platform::WriteFileLater(dir_ + "busy.bin", std::string(96u << 20, 'x'));
    c->Settings().SaveUserInformation(u);
    c->Settings().SaveUserExInformation(u);
    TTalvaneUser r("70007", c.get());
    // The record must be served from the data still waiting to be written; reading the disk would
    // find no file and leave the names empty.
    c->Settings().LoadUserInformation(r);
    c->Settings().LoadUserExInformation(r);
    EXPECT_EQ(r.DisplayName, "新的");
    EXPECT_EQ(r.TrueName, "真名");
    // Waits for the queue before TearDown removes the folder the writer is still writing to.
    platform::FlushWrites();
}

// ---- saved documents against the expected text beside the tests ----
// After a deliberate change of the shipped files, rerun with TALVANE_UPDATE_SNAPSHOTS=1 and
// review the difference.

TEST_F(ClientFiles, SavedDocumentsMatchTheirSnapshots)
{
    auto c = MakeClient();
    c->Settings().SetLoginServerAddress("127.0.0.1,127.0.0.2");
    c->Settings().SetLoginServerPort(8000);
    c->Proxy().SetProxyType(ptSocks5);
    c->Proxy().SetAddress("127.0.0.3");
    c->Proxy().SetPort(1080);
    c->Proxy().SetUsername("user");
    c->Proxy().SetPassword("pw");
    c->Settings().SetAutoConnectTimes(5);
    c->Settings().SetUserPort443(true);
    c->Settings().LastLoginName = "10001";
    c->Session().SetLoginState(stLeave);
    c->Session().SetLeaveMessage("开会");
    c->Settings().SaveLoginHistory();
    c->Settings().LoadPersonalConfig();
    c->Settings().SetAutoLeaveInterval(15);
    c->Settings().SetShareCamera(false);
    TTalvaneUser u("10002", c.get());
    u.DisplayName = "李四";
    u.Watchword = "hello";
    u.HeadImageHashValue = "00112233445566778899aabbccddeeff";
    u.HeadImageFileType = 0;
    u.OnlineTime = 3600;
    u.AutoHide = true;
    c->Settings().SaveUserInformation(u);

    const std::string snapshots = std::string(TALVANE_SOURCE_DIR) + "/tests/core/session/snapshots/client_settings/";
    // The variable's presence alone counts, whatever its value, even 0 or empty.
    const bool update = getenv("TALVANE_UPDATE_SNAPSHOTS") != nullptr;
    // Pairs each saved file with its snapshot. The user's cache file is looked up through the
    // settings, since its real name is a hash, and gets a readable name among the snapshots.
    const std::pair<std::string, std::string> files[] = {
        {dir_ + "ClientConfig.XML", "ClientConfig.XML"},
        {dir_ + "ServerConfig.XML", "ServerConfig.XML"},
        {dir_ + "Users/10001/PersonalConfig.XML", "PersonalConfig.XML"},
        {c->Settings().UserInformationFile("10002"), "UserInformation.XML"},
    };
    for (const auto& [saved, expected] : files) {
        SCOPED_TRACE(expected);
        // In an update run the saved file becomes the snapshot first, so the comparison after it
        // succeeds and tells nothing about the change itself.
        if (update) fs::copy_file(saved, snapshots + expected, fs::copy_options::overwrite_existing);
        EXPECT_EQ(ReadFile(saved), ReadFile(snapshots + expected));
    }
}

// ---- per-user folder ----

TEST(UserFolder, NamesNeverLeaveUsers)
{
    struct Case {
        const char* login;
        // Separators, control characters and the percent sign become % and two hex digits. Dots
        // are replaced only when the name is "." or ".."; in "../etc" they stay, because without
        // the slash they are harmless. Escaping the percent sign keeps a login that contains one
        // apart from an escaped name.
        const char* folder;
    };
    const Case cases[] = {
        {"10001", "10001"},
        {"Alice", "Alice"},
        {"..", "%2E%2E"},
        {".", "%2E"},
        {"../etc", "..%2Fetc"},
        {"a\\..\\b", "a%5C..%5Cb"},
        {"/abs", "%2Fabs"},
        {"x\ny", "x%0Ay"},
        {"100%", "100%25"},
        {"张三", "张三"},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.login);
        std::string name = UserFolderName(t.login);
        EXPECT_EQ(name, t.folder);
        // Checked for every row besides the exact text, so that a row added later with a wrong
        // expectation still cannot pass with a separator in the name.
        EXPECT_EQ(name.find('/'), std::string::npos);
        EXPECT_NE(name, "..");
    }
}

TEST_F(ClientFiles, UserFoldersAreCreatedUnderUsers)
{
    auto c = MakeClient();
    TClientStateForTests::SetCurrentLoginName(*c, "../../escape");
    std::string folder = c->Settings().GetHeadImagesFolder();
    EXPECT_EQ(folder, dir_ + "Users/..%2F..%2Fescape/HeadImages/");
    // Asking for a folder also creates it, so callers can write into the returned path straight
    // away.
    EXPECT_TRUE(fs::is_directory(folder));
    // Where the login name would lead if it were used as it stands: two steps up from Users is the
    // parent of the program folder.
    EXPECT_FALSE(fs::exists(dir_ + "../escape"));
    TClientStateForTests::SetCurrentLoginName(*c, "10001");
    for (auto fn : {&TClientSettings::GetDownloadFilesFolder, &TClientSettings::GetFileExtImagesFolder,
                    &TClientSettings::GetReceivedFacesFolder, &TClientSettings::GetMyFacesFolder,
                    &TClientSettings::GetUserInformationsFolder}) {
        // Called through a pointer to member, so all five getters go through the same two checks:
        // the path lies under this user's folder, and the folder exists.
        std::string f = ((*c).Settings().*fn)();
        EXPECT_EQ(f.rfind(dir_ + "Users/10001/", 0), 0u) << f;
        EXPECT_TRUE(fs::is_directory(f)) << f;
    }
}

// Two clients of one process, each logged in as its own user, keep to their own folders:
// what one saves never lands in the other's, and neither follows the other's login.
TEST_F(ClientFiles, TwoClientsKeepTheirOwnUserFolders)
{
    auto a = MakeClient();
    auto b = MakeClient();
    // Both clients start as 10001. Only b is renamed, and the folder of a must not follow.
    TClientStateForTests::SetCurrentLoginName(*b, "10002");
    EXPECT_EQ(a->Settings().GetUserFolder(), dir_ + "Users/10001/");
    EXPECT_EQ(b->Settings().GetUserFolder(), dir_ + "Users/10002/");
    a->Settings().LoadPersonalConfig();
    b->Settings().LoadPersonalConfig();
    a->Settings().SetShowRemark(false);
    b->Settings().SetShowRemark(true);
    // A value that the shipped file does not have, so finding 21 later proves that it was read
    // from the file of user 10001.
    a->Settings().SetAutoLeaveInterval(21);
    TTalvaneUser u("30003", b.get());
    u.DisplayName = "only b";
    b->Settings().SaveUserInformation(u);
    EXPECT_EQ(b->Settings().UserInformationFile("30003").rfind(dir_ + "Users/10002/", 0), 0u);
    // The same contact has a separate cache file for each logged-in user; the file name is equal
    // and only the folder differs.
    EXPECT_NE(a->Settings().UserInformationFile("30003"), b->Settings().UserInformationFile("30003"));
    platform::FlushWrites();   // the files reach the disk for the next client to read
    auto again = MakeClient();
    again->Settings().LoadPersonalConfig();
    EXPECT_FALSE(again->Settings().ShowRemark());
    EXPECT_EQ(again->Settings().AutoLeaveInterval(), 21);
    // The same client changes its user, and the values of 10002 must replace those of 10001 it has
    // just loaded.
    TClientStateForTests::SetCurrentLoginName(*again, "10002");
    again->Settings().LoadPersonalConfig();
    EXPECT_TRUE(again->Settings().ShowRemark());
    TTalvaneUser read("30003", again.get());
    again->Settings().LoadUserInformation(read);
    EXPECT_EQ(read.DisplayName, "only b");
    EXPECT_EQ(a->Settings().CurrentLoginName(), "10001") << "another client's login leaves this one's alone";
}

// ---- language texts and rights ----

TEST(ClientLanguage, ShippedSectionAndAllOrNothingReading)
{
    LoadClientLanguage(std::string(TALVANE_SOURCE_DIR) + "/dist/Languages/CHT.ini");
    // A reference to the texts shared by the whole process, so each later load shows through t
    // without fetching it again.
    const TTalvaneClientTexts& t = ClientTexts();
    EXPECT_EQ(t.StateNames[3], "隐身");
    EXPECT_EQ(t.SexNames[2], "保密");
    EXPECT_EQ(t.MustLogin, "您还未登录");
    EXPECT_EQ(t.StrIsLoging, "正在登录过程中...");
    EXPECT_EQ(t.StrCannotSendFile, "未能发送文件： %s \n\n 已存在一个相同的文件传输任务");
    EXPECT_EQ(t.StrModifyPasswordDisabled, "您没有修改密码的权限。");

    // mkdtemp writes the final name into this array, so it must be writable and not a pointer to a
    // literal.
    char tmpl[] = "/tmp/talvane-lang-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string ini = std::string(tmpl) + "/CHT.ini";
    // Two state names where four are needed. The other entries are valid, so taking them over one
    // by one would leave the texts half changed.
    WriteFile(ini, platform::Utf8ToGbk("[TalvaneClient]\r\nStateValues=a,b\r\nSexValues=x,y,z\r\nStrBusy=new\r\n"));
    EXPECT_THROW(LoadClientLanguage(ini), ETalvaneError);
    EXPECT_EQ(t.StateNames[0], "离线") << "a short list changes no text";
    EXPECT_EQ(t.MustLogin, "您还未登录");

    // Now a complete file with four states and three sexes. The backslash and s in MustLogin are
    // an escape that reads as a space.
    WriteFile(ini, platform::Utf8ToGbk("[TalvaneClient]\r\nStateValues=0,1,2,3\r\nSexValues=x,y,z\r\nMustLogin=a\\sb\r\n"));
    LoadClientLanguage(ini);
    EXPECT_EQ(t.StateNames[2], "2");
    // A successful load replaces every text, so a key missing from the file empties its text
    // instead of keeping the old one.
    EXPECT_EQ(t.StrBusy, "") << "a missing key reads as empty";
    EXPECT_EQ(t.MustLogin, "a b");
    fs::remove_all(tmpl);
    // The texts belong to the whole process, so the shipped ones are put back for the tests that
    // run afterwards.
    LoadClientLanguage(std::string(TALVANE_SOURCE_DIR) + "/dist/Languages/CHT.ini");
}

TEST_F(ClientFiles, Rights)
{
    auto c = MakeClient();
    // Only the first position is filled. A right whose position lies beyond the end of the string
    // counts as refused, and an empty string refuses even the login.
    TClientStateForTests::Rights(*c) = "1";
    EXPECT_TRUE(c->Session().CanLogin());
    EXPECT_FALSE(c->Session().CanCreateTeam());
    TClientStateForTests::Rights(*c) = "";
    EXPECT_FALSE(c->Session().CanLogin());
    TClientStateForTests::Rights(*c) = std::string(35, '1');
    using R = bool (TSessionService::*)() const;
    // Positions count from 1, so position 35 is the last character of the string above. Each row
    // ties a position to the method that must read it.
    const std::pair<int, R> table[] = {
        {1, &TSessionService::CanLogin}, {3, &TSessionService::CanCreateTeam}, {5, &TSessionService::CanSendMessage},
        {7, &TSessionService::CanReceiveMessage}, {11, &TSessionService::CanJoinTemporaryTeam},
        {13, &TSessionService::CanSendFile}, {15, &TSessionService::CanReceiveFile}, {17, &TSessionService::CanSendVideo},
        {19, &TSessionService::CanReceiveVideo}, {21, &TSessionService::CanSendAudio},
        {23, &TSessionService::CanReceiveAudio}, {25, &TSessionService::CanSendSMS}, {27, &TSessionService::CanReceiveSMS},
        {29, &TSessionService::CanModifyInformation}, {31, &TSessionService::CanModifyPassword},
        {33, &TSessionService::CanSendScreen}, {35, &TSessionService::CanReceiveScreen}};
    for (auto [pos, right] : table) {
        SCOPED_TRACE(pos);
        EXPECT_TRUE((c->Session().*right)());
        // One character at a time goes from 1 to 0 to 2 and back to 1. Restoring it lets the next
        // row start from a string that grants everything.
        TClientStateForTests::Rights(*c)[pos - 1] = '0';
        EXPECT_FALSE((c->Session().*right)());
        TClientStateForTests::Rights(*c)[pos - 1] = '2';
        EXPECT_FALSE((c->Session().*right)()) << "only exactly \"1\" grants";
        TClientStateForTests::Rights(*c)[pos - 1] = '1';
    }
    talvane::TClientStateForTests::SetLogined(*c, true);
    try {
        // The logged-in flag is set, but this client has no connection to a server, and the call
        // must still refuse.
        c->Session().RequireLogin();
        ADD_FAILURE();
    } catch (const ETalvaneError& e) {
        // The message is taken from the loaded language texts, so the comparison holds whichever
        // language file is in use.
        EXPECT_EQ(std::string(e.what()), ClientTexts().MustLogin);
    }
}

} // namespace
