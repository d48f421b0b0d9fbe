// The login panel over a real client and the loopback server: log in by typing into the
// panel (name, Tab, password, Enter), change presence from the presence actions (a second
// client sees it), lose the link and watch the reconnect countdown bring the session back,
// log out. The tick runs sixty times faster than the wall clock, so the one-minute
// countdown takes a second and the 8-second grace about 130 ms; sockets and threads are real.
#include "core/session/TalvaneClientSession.h"
#include "core/session/TalvaneClientSettings.h"
#include "ui/shell/LoginPanel.h"
#include "core/session/ClientStateForTests.h"
#include "core/contacts/TalvaneClientContacts.h"
#include "core/streams/TalvaneClientStreams.h"

#include "tests/support/ChatTestClient.h"
#include "platform/IniFile.h"
#include "ui/controls/TalvaneButtons.h"
#include "platform/Tick.h"
#include "tests/ui/controls/support/UiTestSupport.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <chrono>

using namespace talvane::shell;
using namespace talvane;

namespace {

struct TFastClock {
    TFastClock()
    {
        auto origin = std::chrono::steady_clock::now();
        platform::SetTickSource([origin] {
            auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - origin).count();
            return static_cast<platform::Tick>(100000 + ms * 60);
        });
    }
    ~TFastClock() { platform::SetTickSource({}); }
};

std::unique_ptr<TTalvaneClient> MakeClient()
{
    TTalvaneClientOptions o;
    o.DetectDevicesOnCreate = false;
    o.ConfigRetryPause = [](uint32_t) { };
    auto c = std::make_unique<TTalvaneClient>(o);
    c->InternalVersion = kProgramInternalVersion;
    c->Streams().SetBoxHost({.LocalAddresses = [] { return std::string("127.0.0.1"); }});
    c->Streams().SetBoxHost({.ListenPorts = [] { return std::vector<uint16_t> {}; }});
    return c;
}

} // namespace

TEST(LoginPanelSession, LogInChangePresenceLoseTheLinkReconnectAndLogOut)
{
    uitest::App();
    TFastClock clock;
    testsupport::TProgramFolder folder;
    chattest::TChatServer server(folder);
    server.Presence.MakeFriends("alice", "bob");
    auto bobUnderTest = chattest::Wired(server, "bob", { "alice" });
    testsupport::TClientUnderTest& bob = *bobUnderTest;
    ASSERT_TRUE(bob.Ready()) << bob.Failure();

    auto alice = MakeClient();
    alice->Settings().SetMainListenPort(0);
    alice->Settings().SetAutoConnect(true);
    alice->Settings().SetAutoConnectInterval(1);
    alice->Settings().SetAutoConnectTimes(3);
    TMainFormTexts texts;
    platform::IniFile language;
    ASSERT_TRUE(language.Load(folder.Path() + "Languages/CHT.ini"));
    texts.Load(language);
    TClientLoginSession session(*alice);
    TLoginPanel panel(session, texts);
    std::vector<std::string> boxes;
    panel.Rules().ShowBox = [&](const std::string& text, const std::string&) { boxes.push_back(text); };
    int successes = 0;
    panel.Rules().LoginSucceeded = [&] { ++successes; };
    std::vector<std::string> countdownLabels;
    alice->Session().OnLoginResult = [&](TTalvaneClient&, TTalvaneLoginResultType type, const std::string& message) {
        panel.LoginResult(type, message, false);
    };
    alice->Session().OnLoginFailed = [&](TTalvaneClient&, const std::exception& e) { panel.LoginFailed(e.what()); };
    alice->Session().OnLoginStateChanged = [&](TTalvaneClient&) { panel.LoginStateChanged(); };
    alice->Session().OnDisconnected = [&](TTalvaneClient&) { panel.Disconnected(); };
    alice->Session().OnReConnectExecute = [&](TTalvaneClient&, int seconds) {
        panel.ReConnectExecute(seconds);
        countdownLabels.push_back(panel.StateLabel()->text().toStdString());
    };
    panel.LoadLanguage(folder.Path() + "Languages/CHT.ini");
    panel.resize(240, 420);
    panel.show();
    panel.RefreshSessionControls();
    const auto& c = panel.Rules().Controls();
    ASSERT_TRUE(c.LoginControlsVisible);
    EXPECT_EQ(panel.LoginButton()->text().toStdString(), texts["StrLoingButton"]);

    // The box starts with the last login of this program folder (bob's). Emptied: the hint,
    // nothing sent.
    EXPECT_EQ(panel.LoginNameBox()->text().toStdString(), "bob");
    panel.LoginNameBox()->selectAll();
    QTest::keyClick(panel.LoginNameBox(), Qt::Key_Delete);
    panel.LoginButton()->click();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], texts["StrWriteLoginName"]);
    EXPECT_FALSE(alice->Session().IsLogging());

    // Log in through the panel as a person types: the name, Tab to the password (past the
    // history arrow, which takes no focus), going in away with the busy text.
    panel.LoginNameBox()->setFocus();
    QTest::keyClicks(panel.LoginNameBox(), " alice ");
    QTest::keyClick(panel.LoginNameBox(), Qt::Key_Tab);
    ASSERT_EQ(panel.focusWidget(), panel.PasswordBox());
    QTest::keyClicks(panel.focusWidget(), "secret");
    for (QAction* a : panel.LoginStateMenu()->findChildren<QAction*>())
        if (a->objectName() == "miLoginMeeting")
            a->trigger();
    EXPECT_EQ(panel.LoginStateButton()->text().toStdString(), "参加会议");
    QTest::keyClick(panel.PasswordBox(), Qt::Key_Return);
    ASSERT_TRUE(uitest::PumpUntil([&] { return alice->Session().Logined() && alice->Connected() && !alice->Session().ConnectThread; }, 15000))
        << (boxes.empty() ? "" : boxes.back());
    EXPECT_EQ(alice->Session().LoginName(), "alice");
    EXPECT_EQ(successes, 1);
    EXPECT_FALSE(c.LoginControlsVisible);
    EXPECT_TRUE(c.ContactAreaVisible);
    EXPECT_FALSE(c.LogoutPanelVisible);
    ASSERT_TRUE(uitest::PumpUntil([&] { return server.Presence.ConnectionOf("alice") != nullptr; }, 10000));
    EXPECT_EQ(alice->Session().CurrentLoginState(), stLeave);
    EXPECT_EQ(alice->Session().CurrentLeaveMessage(), "参加会议");
    ASSERT_TRUE(uitest::PumpUntil([&] {
        TTalvaneUser* seen = bob->Contacts().Friends().Find("alice");
        return seen && seen->LoginState == stLeave;
    }, 10000));

    // Presence from the actions: busy, then hidden (which the friend sees as offline).
    panel.RefreshStateActions();
    if (!alice->Contacts().Friends().Contains("alice"))
        TClientStateForTests::Friends(*alice).Add("alice", std::make_unique<TTalvaneUser>("alice", alice.get()));
    panel.PresenceAction("actBusy")->trigger();
    ASSERT_TRUE(uitest::PumpUntil([&] {
        TTalvaneUser* seen = bob->Contacts().Friends().Find("alice");
        return seen && seen->LoginState == stLeave && seen->LeaveMessage == "忙碌";
    }, 10000));
    ASSERT_TRUE(uitest::PumpUntil([&] { return alice->Session().CurrentLeaveMessage() == "忙碌"; }, 10000));
    panel.RefreshStateActions();
    EXPECT_TRUE(panel.PresenceAction("actBusy")->isChecked());
    EXPECT_FALSE(panel.PresenceAction("actOnline")->isChecked());
    panel.PresenceAction("actOnline")->trigger();
    ASSERT_TRUE(uitest::PumpUntil([&] { return bob->Contacts().Friends().Find("alice")->LoginState == stOnline; }, 10000));

    // The server drops the link: the contacts go at once, the countdown shows, and the
    // client logs in again by itself.
    server.Presence.ConnectionOf("alice")->Drop();
    ASSERT_TRUE(uitest::PumpUntil([&] { return !countdownLabels.empty(); }, 10000));
    EXPECT_FALSE(c.ContactAreaVisible);
    EXPECT_EQ(countdownLabels.front(), texts.Format("StrDisConnectTautology", "\r\n60"));
    EXPECT_EQ(panel.LoginButton()->text().toStdString(), texts["StrCancelLoingButton"]);
    EXPECT_FALSE(panel.ReconnectLabel()->isHidden());
    ASSERT_TRUE(uitest::PumpUntil([&] { return alice->Session().Logined() && alice->Connected() && !alice->Session().IsAutoConnecting(); }, 20000));
    ASSERT_TRUE(uitest::PumpUntil([&] { return c.ContactAreaVisible; }, 5000));
    EXPECT_FALSE(c.LoginControlsVisible);
    EXPECT_EQ(countdownLabels.back(), texts.Format("StrDisConnectTautology", "\r\n1"));
    EXPECT_EQ(successes, 2);

    // Log out from the presence actions: the panel comes back, the friend sees offline.
    ASSERT_TRUE(uitest::PumpUntil([&] { return server.Presence.ConnectionOf("alice") != nullptr; }, 10000));
    panel.PresenceAction("actOffline")->trigger();
    ASSERT_TRUE(uitest::PumpUntil([&] { return !alice->Session().Logined() && c.LoginControlsVisible; }, 10000))
        << alice->Session().Logined() << c.LoginControlsVisible << panel.Rules().LogoutTimeoutRunning() << alice->Session().IsAutoConnecting() << alice->Connected();
    EXPECT_FALSE(c.ContactAreaVisible);
    EXPECT_EQ(panel.LoginNameBox()->text().toStdString(), "alice");
    EXPECT_TRUE(panel.PasswordBox()->text().isEmpty());
    ASSERT_TRUE(uitest::PumpUntil([&] { return bob->Contacts().Friends().Find("alice")->LoginState == stOffline; }, 10000));
    panel.RefreshStateActions();
    EXPECT_TRUE(panel.PresenceAction("actOffline")->isChecked());
    // Nothing the panel showed carried the password.
    for (const std::string& box : boxes)
        EXPECT_EQ(box.find("secret"), std::string::npos);
}
