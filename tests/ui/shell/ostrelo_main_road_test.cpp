// The whole program on the main road, two copies under a private X server (no tray) against
// the README's server: the server's own messages (a system message and a short message) are
// queued and listed on the first program's event-log page; a third user going busy shows in
// the chat window open with her; a custom face typed in the first program's chat window with
// the second is asked for by the second, sent by the first from its face folder and shown;
// Quit with two chat windows open asks, closes them and logs out.
#include <gtest/gtest.h>

#include "tests/support/ClientUnderTest.h"
#include "tests/support/LoopbackLogin.h"
#include "tests/support/LoopbackPresence.h"
#include "tests/ui/controls/support/UiTestSupport.h"
#include "tests/ui/shell/support/WholeProgram.h"
#include "tests/ui/shell/support/XWindows.h"

#include "core/net/TalvaneProtocol.h"
#include "core/chat/TalvaneClientChat.h"
#include "core/session/TalvaneClient.h"
#include "core/session/TalvaneClientSession.h"
#include "core/teams/TalvaneServices.h"
#include "core/contacts/TalvaneClientContacts.h"
#include "ui/shell/AutomationServer.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QColor>
#include <QFile>
#include <QImage>

#include <X11/keysym.h>

#include <filesystem>
#include <fstream>
#include <regex>

// Its own namespace: the folder's test files compile in batches.
namespace ostrelo_main_road_test {

using TRun = programrun::Run;

namespace {

void Pump(int ms)
{
    uitest::PumpUntil([] { return false; }, ms);
}

const char* const kFont = "\"Arial\", 9, [], [clBlack]";
const std::string kFaceId = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";

// One custom face of the user's own, typed as "qq".
void SeedCustomFace(const TRun& run, const std::string& login)
{
    namespace fs = std::filesystem;
    const std::string user = run.Home() + "Users/" + login + "/";
    fs::create_directories(user + "MyFaces");
    QImage face(20, 20, QImage::Format_RGB32);
    face.fill(QColor(0xF5, 0xC5, 0x18));
    face.save(QString::fromStdString(user + "MyFaces/smile.bmp"), "BMP");
    std::ofstream(user + "InputConfig.XML", std::ios::binary)
        << "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<InputConfig>\n  <FaceCategory/>\n  <Faces>\n"
           "    <Face MD5Code=\"" + kFaceId + "\" ShortCut=\"qq\" Name=\"smile\">smile.bmp</Face>\n"
           "  </Faces>\n</InputConfig>\n";
}

} // namespace

class OstreloMainRoad : public programrun::TWholeProgramTest { };

TEST_F(OstreloMainRoad, ServerMessagesPresenceFacesAndQuitReachTheWindows)
{
    programrun::TTwoPrograms programs("ostrelo-road", loopback::TStandaloneOptions {});
    ASSERT_TRUE(programs.Ok());
    TRun &a = programs.a, &b = programs.b;
    auto& services = programs.services;
    auto& server = programs.server;
    SeedCustomFace(a, "10001");
    auto failure = [&] { return programs.Failure(); };
    ASSERT_TRUE(programs.Start(DisplayName(), ProgramEnvironment()));
    auto& first = programs.First();
    auto& second = programs.Second();

    // The server's announcement and a short message from a phone: both wait in the queue
    // (their windows come later), the announcement is listed on the event-log page.
    {
        auto link = services.Presence().ConnectionOf("10001");
        ASSERT_TRUE(link);
        talvane::TTalvaneSystemMessage notice;
        notice.MessageID = 4242;
        notice.PopUp = false;
        notice.Title = "今晚维护";
        notice.Content = "服务器今晚十点维护";
        link->SendFrame(talvane::BuildSystemMessage(notice));
        EXPECT_TRUE(a.WaitForLog("event log: system message 4242 listed", 20000)) << failure();
        EXPECT_TRUE(a.WaitForLog("system message 4242 queued", 20000)) << failure();
        link->SendFrame(talvane::TFrameWriter(talvane::mtReceivedSMS)
                            .ShortString("13900000000")
                            .ShortString("你好")
                            .DateTime(45000.5)
                            .Finish());
        EXPECT_TRUE(a.WaitForLog("short message queued", 20000)) << failure();
    }

    // A third user writes to the first program, whose chat window opens (no tray); she goes
    // busy and the open window shows it.
    testsupport::TClientUnderTest carol;
    carol.SetServer("127.0.0.1", server.Port());
    carol.MakeClient();
    const auto* result = carol.LoginAndWait("10003", "pw");
    ASSERT_TRUE(result && result->Name == "LoginResult" && result->Type == talvane::rtLoginOK);
    ASSERT_TRUE(carol.PumpUntil([&] { return carol->Contacts().FriendListComplete(); }));
    carol->Chat().SendMessage("10001", kFont, "在吗");
    ASSERT_TRUE(uitest::PumpUntil([&] { return !programrun::MappedWindowsNamed(dpy, "10003").empty(); }, 30000))
        << "the chat window did not open\n" << failure();
    carol->Session().ChangeLoginState(talvane::stLeave, "忙碌");
    EXPECT_TRUE(programrun::WaitFor(20000, [&] {
        return std::regex_search(a.Log(), std::regex("presence shown: 10003 忙碌: [^\n]*chat 忙碌"));
    })) << failure();

    // The first program opens a chat window with the second (the automation object) and
    // types its face's shortcut: the second asks for the face, gets the file and shows it.
    {
        QDBusConnection caller = Bus().Connect("road-caller");
        ASSERT_TRUE(caller.isConnected());
        QDBusMessage call = QDBusMessage::createMethodCall(talvane::shell::kAutomationService, talvane::shell::kAutomationPath,
            talvane::shell::kAutomationInterface, "OpenTalkingForm");
        call.setArguments({ QStringLiteral("10002") });
        QDBusPendingCall pending = caller.asyncCall(call, 10000);
        ASSERT_TRUE(uitest::PumpUntil([&] { return pending.isFinished(); }, 15000));
        ASSERT_FALSE(pending.isError()) << pending.error().message().toStdString() << "\n" << failure();
        ASSERT_TRUE(uitest::PumpUntil([&] { return !programrun::MappedWindowsNamed(dpy, "10002").empty(); }, 30000))
            << "no chat window with the second program\n" << failure();
        const std::vector<Window> chat = programrun::MappedWindowsNamed(dpy, "10002");
        ASSERT_TRUE(uitest::PumpUntil([&] { return programrun::FocusWindow(dpy, chat.front()); }, 10000));
        Pump(1000);
        for (int i = 0; i < 2; ++i) {
            programrun::PressKey(dpy, XK_q);
            Pump(60);
        }
        Pump(300);
        programrun::PressKey(dpy, XK_Return, XK_Control_L);
        EXPECT_TRUE(a.WaitForLog("face " + kFaceId + " offered to 10002", 30000)) << failure();
        EXPECT_TRUE(b.WaitForLog("face received: " + kFaceId + ".bmp", 30000)) << failure();
        QDBusConnection::disconnectFromBus("road-caller");
    }

    // Quit from the File menu with two chat windows open: the question, then the windows
    // close, the logout and the end of the program.
    {
        std::vector<Window> main = programrun::MappedWindowsNamed(dpy, "Ostrelo");
        ASSERT_FALSE(main.empty()) << failure();
        ASSERT_TRUE(uitest::PumpUntil([&] { return programrun::FocusWindow(dpy, main.front()); }, 10000));
        Pump(500);
        programrun::PressKey(dpy, XK_f, XK_Alt_L);
        Pump(500);
        programrun::PressKey(dpy, XK_x);
        ASSERT_TRUE(a.WaitForLog("quit: asking about 2 open chat windows", 20000)) << failure();
        Pump(500);
        programrun::PressKey(dpy, XK_Return);
        EXPECT_TRUE(a.WaitForLog("quit: the chat windows closed, logging out", 20000)) << failure();
        EXPECT_EQ(first.Wait(30000), std::optional<int>(0)) << failure();
        EXPECT_TRUE(programrun::MappedWindowsNamed(dpy, "10003").empty());
    }
    // The second program sees the first leave.
    EXPECT_TRUE(b.WaitForLog("presence shown: 10001 离线", 20000)) << failure();
    second.Signal(SIGTERM);
    EXPECT_EQ(second.Wait(20000), std::optional<int>(0)) << failure();
    for (TRun* run : { &a, &b })
        EXPECT_EQ(run->Log().find("unhandled exception"), std::string::npos) << failure();
}

} // namespace ostrelo_main_road_test
