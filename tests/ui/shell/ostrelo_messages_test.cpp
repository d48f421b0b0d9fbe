// The message windows in the whole program, under a private X server against the loopback
// server: alice's program logs in by itself; bob is her friend, logged in through a client of
// the test's own. A system message the server pushes opens its window; bob coming online
// again slides in the online alert, which leaves by itself on the program's sped-up clock.
#include <gtest/gtest.h>

#include "tests/support/LoopbackServices.h"
#include "tests/ui/controls/support/UiTestSupport.h"
#include "tests/ui/shell/support/AliceProgram.h"
#include "tests/ui/shell/support/XWindows.h"

#include "core/common/TalvaneRecords.h"
#include "core/session/ClientStateForTests.h"
#include "core/session/TalvaneClient.h"
#include "core/session/TalvaneClientSession.h"
#include "core/session/TalvaneClientSettings.h"
#include "core/users/TalvaneUser.h"

#include <memory>
#include <string>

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
    // Bob leaves and logs in again.
    pair.BobUnderTest.reset();
    ASSERT_TRUE(uitest::PumpUntil([&] { return pair.Server.Presence.ConnectionOf("bob") == nullptr; }, 20000));
    pair.BobUnderTest = chattest::Wired(pair.Server, "bob", { "alice" });
    ASSERT_TRUE(pair.Ready()) << pair.Failure();
    ASSERT_TRUE(run->WaitForLog("alert shown: bob 刚刚上线", 20000)) << Failure();
    EXPECT_TRUE(run->WaitForLog("alert closed: bob 刚刚上线", 30000)) << Failure();
    EXPECT_EQ(run->Log().find("unhandled exception"), std::string::npos) << Failure();
}

} // namespace
