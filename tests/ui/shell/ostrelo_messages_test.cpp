// The message windows in the whole program, under a private X server against the loopback
// server: alice's program logs in by itself; bob is her friend, logged in through a client of
// the test's own. A system message the server pushes opens its window; bob coming online
// again slides in the online alert, which leaves by itself on the program's sped-up clock.
// The open message windows take the colour and the skin picked in the main window.
#include <gtest/gtest.h>

#include "tests/support/LoopbackServices.h"
#include "tests/ui/controls/support/UiTestSupport.h"
#include "tests/ui/shell/support/AliceProgram.h"
#include "tests/ui/shell/support/XInput.h"
#include "tests/ui/shell/support/XPointer.h"
#include "tests/ui/shell/support/XWindows.h"

#include "core/common/TalvaneRecords.h"
#include "core/session/ClientStateForTests.h"
#include "core/session/TalvaneClient.h"
#include "core/session/TalvaneClientSession.h"
#include "core/session/TalvaneClientSettings.h"
#include "core/users/TalvaneUser.h"

#include <X11/keysym.h>

#include <QApplication>

#include <algorithm>
#include <map>
#include <memory>
#include <string>

// Its own namespace: the folder's test files compile in batches.
namespace ostrelo_messages_test {

namespace {

class OstreloMessages : public programrun::TAliceProgramTest {
protected:
    OstreloMessages() : TAliceProgramTest("ostrelo-messages") { }

    loopback::TLoopbackServices services { pair.Server.Server };
};

TEST_F(OstreloMessages, ASystemMessageFromTheServerOpensItsWindow)
{
    ASSERT_TRUE(StartAlice());
    talvane::TTalvaneSystemMessage message;
    message.MessageID = 4711;
    message.PopUp = true;
    message.Title = "服务器维护通知";
    message.Content = "今晚十点维护。";
    message.AutoCloseTime = 0;
    services.PostSystemMessage("alice", message);
    ASSERT_TRUE(run->WaitForLog("system message 4711 arrived", 20000)) << Failure();
    EXPECT_TRUE(uitest::PumpUntil([&] { return !programrun::MappedWindowsNamed(dpy, "服务器维护通知").empty(); }, 20000))
        << "the system message window did not open\n" << Failure();
}

// Alice asked to be told when bob comes online (his per-friend option, kept in her folder).
class OstreloMessagesAlert : public OstreloMessages {
protected:
    void BeforeStart() override
    {
        const std::string previous = talvane::GetProgramFolder();
        talvane::SetProgramFolder(run->Home());
        {
            talvane::TTalvaneClientOptions options;
            options.DetectDevicesOnCreate = false;
            talvane::TTalvaneClient client(options);
            talvane::TClientStateForTests::SetCurrentLoginName(client, "alice");
            talvane::TTalvaneUser bob("bob", &client);
            bob.DisplayName = "Bob";
            bob.SetAlertOptions(true, false);
        }
        talvane::SetProgramFolder(previous);
    }
};

TEST_F(OstreloMessagesAlert, AnOnlineAlertSlidesInAndLeavesByItself)
{
    // Six times faster: the alert's eight seconds of holding pass in about a second and a half.
    ASSERT_TRUE(StartAlice({ "OSTRELO_TICK_RATE=6" }));
    // The friend list is shown a few turns before the post-login load ends; alerts wait for
    // its end, so a change of bob's in those turns moves his row without an alert.
    ASSERT_TRUE(run->WaitForLog("session shown:", 20000)) << Failure();
    // Bob leaves and logs in again.
    pair.BobUnderTest.reset();
    // Gone once the server tells his friends, not at the close: a login of his before that
    // would pass for the old session and leave alice no offline to come online from.
    ASSERT_TRUE(uitest::PumpUntil([&] { return pair.Server.Presence.SeenState("bob") == talvane::stOffline; }, 20000));
    pair.BobUnderTest = chattest::Wired(pair.Server, "bob", { "alice" });
    ASSERT_TRUE(pair.Ready()) << pair.Failure();
    ASSERT_TRUE(run->WaitForLog("alert shown: bob 刚刚上线", 20000)) << Failure();
    EXPECT_TRUE(run->WaitForLog("alert closed: bob 刚刚上线", 30000)) << Failure();
    EXPECT_EQ(run->Log().find("unhandled exception"), std::string::npos) << Failure();
}

// Bob and carol are alice's friends with numbers; carol is not logged in.
class OstreloMessagesMultiSend : public OstreloMessages {
protected:
    void BeforeStart() override
    {
        loopback::TContactsScript script = pair.Contacts->Script();
        for (auto& f : script.Friends)
            if (f.LoginName == "bob")
                f.Mobile = "13911112222";
        loopback::TFriendRecord carol;
        carol.LoginName = "carol";
        carol.DisplayName = "Carol";
        carol.Mobile = "13733334444";
        script.Friends.push_back(carol);
        pair.Contacts->SetScript(script);
        services.SetSMSResult(0);
    }

    void Pump(int ms)
    {
        uitest::PumpUntil([] { return false; }, ms);
    }
};

// Bob's row in the main window and its menu's "send a short message": the short-message
// window with bob (a heading may come first in the list).
::testing::AssertionResult OpenSMSFromBobsRow(Display* dpy, programrun::Keyboard& keys, programrun::Pointer& pointer)
{
    const QRect main = programrun::WindowRect(dpy, programrun::WindowNamed(dpy, "Ostrelo"));
    for (int row = 0; row < 4; ++row) {
        pointer.Click(QPoint(main.left() + 121, main.top() + 217 + row * 22), 3);
        uitest::PumpUntil([] { return false; }, 300);
        keys.Press(XK_b);
        if (uitest::PumpUntil([&] { return programrun::WindowNamed(dpy, "手机短信") != 0; }, 3000))
            return ::testing::AssertionSuccess();
        keys.Press(XK_Escape);
    }
    return ::testing::AssertionFailure() << "no short-message window from bob's row";
}

// The band of a window that the skin and its colour paint (its caption bar and the frame's
// top), once it has stopped changing; raised first, since no window manager keeps the
// windows apart.
QImage CaptionBand(Display* dpy, const std::string& name)
{
    QImage band, again;
    uitest::PumpUntil([&] {
        const Window w = programrun::WindowNamed(dpy, name);
        if (!w)
            return false;
        programrun::RaiseWindow(dpy, w);
        uitest::PumpUntil([] { return false; }, 300);
        const QRect at = programrun::WindowRect(dpy, w);
        band = programrun::GrabScreen(dpy).copy(QRect(at.left(), at.top(), at.width(), 26));
        uitest::PumpUntil([] { return false; }, 300);
        again = programrun::GrabScreen(dpy).copy(QRect(at.left(), at.top(), at.width(), 26));
        return band == again;
    }, 10000);
    return band;
}

// The ground colour of a caption band: the colour most of its fifth row shows (above the
// title's text; the buttons at its end are fewer pixels).
QRgb Ground(const QImage& band)
{
    std::map<QRgb, int> counts;
    for (int x = 0; x < band.width(); ++x)
        ++counts[band.pixel(x, std::min(4, band.height() - 1))];
    return std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.second < b.second; })->first;
}

std::string ColourText(QRgb c)
{
    return QColor(c).name().toStdString();
}

// From bob's row the short-message window opens; its multi-send button docks the picker,
// where bob and carol are ticked by keyboard; the text typed and sent reaches the server once
// for each, to their numbers.
TEST_F(OstreloMessagesMultiSend, AShortMessageToTwoFriendsPickedBesideTheWindowReachesBoth)
{
    ASSERT_TRUE(StartAlice());
    constexpr const char* kMain = "Ostrelo";
    constexpr const char* kSMS = "手机短信";
    ASSERT_TRUE(uitest::PumpUntil([&] { return programrun::WindowNamed(dpy, kMain) != 0; }, 20000));
    Pump(1000);
    programrun::Pointer pointer(dpy);
    programrun::Keyboard keys(dpy);
    ASSERT_TRUE(OpenSMSFromBobsRow(dpy, keys, pointer)) << Failure();
    Pump(800);
    const Window sms = programrun::WindowNamed(dpy, kSMS);
    const QRect at = programrun::WindowRect(dpy, sms);
    programrun::SaveScreenshot(dpy, "sms-opened");

    // The multi-send button stands right-aligned under the menu bar.
    pointer.Click(QPoint(at.right() - 90, at.top() + 64));
    ASSERT_TRUE(uitest::PumpUntil([&] { return programrun::WindowNamed(dpy, "选择用户") != 0; }, 10000))
        << "no picker beside the window\n" << Failure();
    Pump(500);
    const QRect picker = programrun::WindowRect(dpy, programrun::WindowNamed(dpy, "选择用户"));
    EXPECT_GE(picker.left(), at.right()) << "the picker is docked to the right";
    // The tree takes the keyboard through a click on its empty lower part; each friend is
    // found by the start of its caption, and space ticks it alone.
    pointer.Click(QPoint(picker.center().x(), picker.bottom() - 20));
    Pump(300);
    for (const char* name : { "Bob", "Carol" }) {
        keys.Type(name);
        keys.Press(XK_space);
        // The tree's type-ahead starts afresh after the keyboard has rested.
        Pump(QApplication::keyboardInputInterval() + 600);
    }
    programrun::SaveScreenshot(dpy, "sms-picked");

    ASSERT_TRUE(programrun::FocusWindow(dpy, sms));
    pointer.Click(QPoint(at.left() + 230, at.bottom() - 90));
    Pump(300);
    keys.Type("hello both7");
    Pump(300);
    programrun::SaveScreenshot(dpy, "sms-typed");
    // The send button, bottom right.
    const QRect now = programrun::WindowRect(dpy, sms);
    pointer.Click(QPoint(now.right() - 50, now.bottom() - 22));
    ASSERT_TRUE(uitest::PumpUntil([&] { return services.SMSSent().size() >= 2; }, 20000))
        << services.SMSSent().size() << " sent\n" << Failure();
    programrun::SaveScreenshot(dpy, "sms-sent");
    std::vector<std::string> numbers;
    for (const auto& m : services.SMSSent()) {
        numbers.push_back(m.Mobile);
        EXPECT_EQ(m.Login, "alice");
        EXPECT_NE(m.Text.find("hello both7"), std::string::npos) << m.Text;
    }
    std::sort(numbers.begin(), numbers.end());
    EXPECT_EQ(numbers, (std::vector<std::string> { "13733334444", "13911112222" })) << "once to each friend's number";
}

// The open message windows (a system message and a short-message window) follow the main
// window: after a colour picked from View > Colour, and after the other skin picked from the
// same menu, their captions show what a system message that comes then shows, and not what
// they showed before; both stay open through it.
TEST_F(OstreloMessagesMultiSend, OpenMessageWindowsFollowTheColourAndTheSkinChosen)
{
    ASSERT_TRUE(StartAlice());
    constexpr const char* kMain = "Ostrelo";
    constexpr const char* kSMS = "手机短信";
    constexpr const char* kSystem = "服务器维护通知";
    ASSERT_TRUE(uitest::PumpUntil([&] { return programrun::WindowNamed(dpy, kMain) != 0; }, 20000));
    Pump(1000);
    programrun::Pointer pointer(dpy);
    programrun::Keyboard keys(dpy);
    ASSERT_TRUE(OpenSMSFromBobsRow(dpy, keys, pointer)) << Failure();
    talvane::TTalvaneSystemMessage message;
    message.MessageID = 4712;
    message.PopUp = true;
    message.Title = kSystem;
    message.Content = "今晚十点维护。";
    services.PostSystemMessage("alice", message);
    ASSERT_TRUE(uitest::PumpUntil([&] { return programrun::WindowNamed(dpy, kSystem) != 0; }, 20000)) << Failure();
    Pump(1500);

    // View > Colour, and the first colour it offers that is not the one in use; then View >
    // Colour > the window style, whose only entry that can be picked is the other skin.
    const struct {
        const char* what;
        std::vector<KeySym> keys;
        const char* shot;
    } changes[] = {
        { "colour", { XK_p, XK_Down, XK_Return }, "messages-recoloured" },
        { "skin", { XK_p, XK_w, XK_Down, XK_Return }, "messages-reskinned" },
    };
    const std::string skinBefore = programrun::SettingValue(run->Home() + "DefaultConfig.XML", "SkinName");
    for (const auto& change : changes) {
        SCOPED_TRACE(change.what);
        const QImage sms = CaptionBand(dpy, kSMS), system = CaptionBand(dpy, kSystem);
        ASSERT_FALSE(sms.isNull());
        ASSERT_FALSE(system.isNull());
        ASSERT_TRUE(programrun::FocusWindowNamed(dpy, kMain)) << Failure();
        programrun::RaiseWindow(dpy, programrun::WindowNamed(dpy, kMain));
        keys.Press(XK_v, XK_Alt_L);
        for (KeySym key : change.keys) {
            Pump(300);
            keys.Press(key);
        }
        Pump(1500);
        const QImage smsAfter = CaptionBand(dpy, kSMS), systemAfter = CaptionBand(dpy, kSystem);
        // A system message that comes now shows the new look: the open windows show the same.
        message.MessageID++;
        message.Title = std::string("新通知") + change.what;
        services.PostSystemMessage("alice", message);
        ASSERT_TRUE(uitest::PumpUntil([&] { return programrun::WindowNamed(dpy, message.Title) != 0; }, 20000)) << Failure();
        Pump(1000);
        const QRgb fresh = Ground(CaptionBand(dpy, message.Title));
        programrun::SaveScreenshot(dpy, change.shot);
        EXPECT_FALSE(programrun::detail::NearColor(Ground(sms), fresh, 6)) << ColourText(fresh) << " was shown before";
        EXPECT_FALSE(programrun::detail::NearColor(Ground(system), fresh, 6)) << ColourText(fresh) << " was shown before";
        EXPECT_TRUE(programrun::detail::NearColor(Ground(smsAfter), fresh, 4))
            << ColourText(Ground(smsAfter)) << " against " << ColourText(fresh) << "\n" << Failure();
        EXPECT_TRUE(programrun::detail::NearColor(Ground(systemAfter), fresh, 4))
            << ColourText(Ground(systemAfter)) << " against " << ColourText(fresh) << "\n" << Failure();
    }
    const std::string skinAfter = programrun::SettingValue(run->Home() + "DefaultConfig.XML", "SkinName");
    EXPECT_NE(skinAfter, skinBefore) << "the other skin was picked";
    EXPECT_NE(programrun::WindowNamed(dpy, kSMS), 0u);
    EXPECT_NE(programrun::WindowNamed(dpy, kSystem), 0u);
    EXPECT_EQ(run->Log().find("unhandled exception"), std::string::npos) << Failure();
}

} // namespace

} // namespace ostrelo_messages_test
