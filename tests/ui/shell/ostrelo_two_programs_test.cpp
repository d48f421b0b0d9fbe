// Two copies of the program on one desktop, as a newcomer runs them: under a private X server
// (no tray on it) and a private session bus, as root where the machine runs tests as root,
// against the server the README hands out (its own composition, seeded with a team of twenty).
// Both log in by themselves; the second finds its hot keys taken and goes on. The session
// stays up through five minutes of quiet on the program's clock (six times faster: a loaded
// machine still answers the login within its shortened wait); a
// third user on no list writes two lines to the first program, which adds a stranger and,
// without a tray, opens the chat window, where two lines typed go out as two lines (CR LF);
// a team message opens the team chat window in both (the web engine starts as root); the
// third user's presence and the first program's reconnections read the same in every place
// of both programs; three reconnections leave the tabs, the browser area and the window's
// width as they were.
#include <gtest/gtest.h>

#include "tests/support/ClientUnderTest.h"
#include "tests/support/LoopbackLogin.h"
#include "tests/support/LoopbackPresence.h"
#include "tests/ui/controls/support/UiTestSupport.h"
#include "tests/ui/shell/support/WholeProgram.h"
#include "tests/ui/shell/support/XPointer.h"
#include "tests/ui/shell/support/XWindows.h"

#include "core/chat/TalvaneClientChat.h"
#include "core/session/TalvaneClient.h"
#include "core/session/TalvaneClientSession.h"
#include "core/teams/TalvaneClientTeams.h"
#include "core/net/TalvaneProtocol.h"
#include "core/contacts/TalvaneClientContacts.h"

#include <QImage>

#include <X11/keysym.h>

#include <QFile>

#include <cstdlib>
#include <regex>

// Its own namespace: the folder's test files compile in batches.
namespace ostrelo_two_programs_test {

using TRun = programrun::Run;

namespace {

void Pump(int ms)
{
    uitest::PumpUntil([] { return false; }, ms);
}

size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// The "session shown: ..." lines of a log, without their time stamps.
std::vector<std::string> SessionsShown(const std::string& log)
{
    std::vector<std::string> lines;
    static const std::regex shown("session shown: [^\n]*");
    for (auto it = std::sregex_iterator(log.begin(), log.end(), shown); it != std::sregex_iterator(); ++it)
        lines.push_back(it->str());
    return lines;
}

const char* const kFont = "\"Arial\", 9, [], [clBlack]";

void Screenshot(Display* dpy, const char* name) { programrun::SaveScreenshot(dpy, name); }

} // namespace

class OstreloTwoPrograms : public programrun::TWholeProgramTest { };

TEST_F(OstreloTwoPrograms, TwoCopiesChatThroughTheReadmeServer)
{
    // The README's server: any name and password, team 1001 with the members 10001 to 10020.
    programrun::TTwoPrograms programs("ostrelo-two", loopback::TStandaloneOptions { .TeamCount = 1, .TeamMembers = 20 });
    ASSERT_TRUE(programs.Ok());
    TRun &a = programs.a, &b = programs.b;
    auto& server = programs.server;
    auto& services = programs.services;
    auto failure = [&] { return programs.Failure(); };
    ASSERT_TRUE(programs.Start(DisplayName(), ProgramEnvironment({ "OSTRELO_TICK_RATE=6" })));
    auto& first = programs.First();
    auto& second = programs.Second();
    EXPECT_NE(a.Log().find("logged in as 10001"), std::string::npos);
    EXPECT_NE(b.Log().find("logged in as 10002"), std::string::npos);
    // Where the first copy holds hot keys the second finds them taken: it says so in its log
    // (no box waits for an answer) and is logged in all the same.
    if (b.Log().find("not registered") != std::string::npos)
        EXPECT_NE(b.Log().find("not registered: 热键"), std::string::npos) << failure();

    // Five minutes in which nobody writes (50 s at six times): the heartbeats keep both up.
    Pump(51000);
    for (TRun* run : { &a, &b }) {
        const std::string log = run->Log();
        EXPECT_EQ(log.find("reconnecting in"), std::string::npos) << failure();
        EXPECT_EQ(Count(log, "logged in as"), 1u) << failure();
    }

    // A third member, on nobody's list, writes two lines to the first program.
    testsupport::TClientUnderTest carol;
    carol.SetServer("127.0.0.1", server.Port());
    carol.MakeClient();
    const auto* result = carol.LoginAndWait("10003", "pw");
    ASSERT_TRUE(result && result->Name == "LoginResult" && result->Type == talvane::rtLoginOK);
    ASSERT_TRUE(carol.PumpUntil([&] { return carol->Contacts().FriendListComplete(); }));
    carol->Chat().SendMessage("10001", kFont, "line1\r\nline2");
    ASSERT_TRUE(a.WaitForLog("a message from 10003, on no list: added to the strangers", 20000)) << failure();
    EXPECT_TRUE(a.WaitForLog("no system tray found", 5000)) << failure();
    EXPECT_TRUE(uitest::PumpUntil([&] { return !programrun::MappedWindowsNamed(dpy, "10003").empty(); }, 30000))
        << "the chat window did not open\n" << failure();

    // The first program answers in that window with two lines (Return breaks the line,
    // Ctrl+Return sends, as the shipped settings have it): they leave as two lines with CR LF
    // between them.
    std::vector<std::string> toCarol;
    carol->Chat().OnReceivedMessage = [&](talvane::TTalvaneClient&, std::unique_ptr<talvane::TTalvaneMessage> m) {
        toCarol.push_back(m->MessageStr);
    };
    {
        const std::vector<Window> chat = programrun::MappedWindowsNamed(dpy, "10003");
        ASSERT_FALSE(chat.empty()) << failure();
        ASSERT_TRUE(uitest::PumpUntil([&] { return programrun::FocusWindow(dpy, chat.front()); }, 10000));
        Pump(500);
        auto type = [&](const std::string& text) {
            for (char c : text) {
                programrun::PressKey(dpy, programrun::KeysymNamed(std::string(1, c)));
                Pump(40);
            }
        };
        type("line3");
        programrun::PressKey(dpy, XK_Return);
        Pump(40);
        type("line4");
        programrun::PressKey(dpy, XK_Return, XK_Control_L);
        ASSERT_TRUE(carol.PumpUntil([&] { return !toCarol.empty(); }, 20000)) << failure();
        EXPECT_EQ(toCarol.front(), "line3\r\nline4");
    }

    // A team message opens the team chat window in both programs; neither ends.
    ASSERT_TRUE(carol.PumpUntil([&] { return carol->Teams().FindTeam(1001) != nullptr; }, 20000)) << "carol has no team 1001";
    carol->Teams().SendTeamMessage(1001, kFont, "大家好");
    EXPECT_TRUE(uitest::PumpUntil([&] { return programrun::MappedWindowsNamed(dpy, "群组对话").size() >= 2; }, 40000))
        << "team chat windows open: " << programrun::MappedWindowsNamed(dpy, "群组对话").size() << "\n" << failure();
    Pump(3000);
    EXPECT_FALSE(first.Wait(0)) << failure();
    EXPECT_FALSE(second.Wait(0)) << failure();

    // Carol is busy: the first program shows it alike in the strangers' row, her chat window
    // and the team's member list, the second in its member list.
    carol->Session().ChangeLoginState(talvane::stLeave, "忙碌");
    EXPECT_TRUE(a.WaitForLog("presence shown: 10003 忙碌: list 忙碌, chat 忙碌, team 1001 忙碌", 20000)) << failure();
    EXPECT_TRUE(b.WaitForLog("presence shown: 10003 忙碌: team 1001 忙碌", 20000)) << failure();
    Pump(1000);
    Screenshot(dpy, "two-programs-busy");

    // Three reconnections of the first program: tabs, browser area and width stay as they were.
    const size_t shownBefore = SessionsShown(a.Log()).size();
    for (int i = 1; i <= 3; ++i) {
        auto link = services.Presence().ConnectionOf("10001");
        ASSERT_TRUE(link) << "round " << i;
        const size_t shownNow = SessionsShown(a.Log()).size();
        link->Drop();
        ASSERT_TRUE(programrun::WaitFor(40000, [&] {
            return Count(a.Log(), "logged in as 10001") >= size_t(i) + 1 && SessionsShown(a.Log()).size() > shownNow;
        })) << "round " << i << "\n" << failure();
    }
    Pump(2000);
    const std::vector<std::string> shown = SessionsShown(a.Log());
    ASSERT_GT(shown.size(), shownBefore) << failure();
    for (const std::string& line : shown)
        EXPECT_EQ(line, shown.front());
    // The second program saw the first go and come back, and shows it online again; the first
    // shows the second online in its team window after logging in again.
    EXPECT_NE(b.Log().find("presence shown: 10001 离线: team 1001 离线"), std::string::npos) << failure();
    EXPECT_TRUE(programrun::WaitFor(20000, [&] {
        const std::string log = b.Log();
        return log.rfind("presence shown: 10001 在线: team 1001 在线") != std::string::npos
            && log.rfind("presence shown: 10001 在线") > log.rfind("presence shown: 10001 离线");
    })) << failure();
    EXPECT_TRUE(a.WaitForLog("presence shown: 10002 在线: team 1001 在线", 20000)) << failure();

    // Carol leaves: offline everywhere in both.
    carol.FreeClient();
    EXPECT_TRUE(a.WaitForLog("presence shown: 10003 离线: list 离线, chat 离线, team 1001 离线", 20000)) << failure();
    EXPECT_TRUE(b.WaitForLog("presence shown: 10003 离线: team 1001 离线", 20000)) << failure();
    Pump(1000);
    Screenshot(dpy, "two-programs-offline");
    for (auto* program : { &first, &second })
        program->Signal(SIGTERM);
    EXPECT_EQ(first.Wait(20000), std::optional<int>(0)) << failure();
    EXPECT_EQ(second.Wait(20000), std::optional<int>(0)) << failure();
    for (TRun* run : { &a, &b })
        EXPECT_EQ(run->Log().find("unhandled exception"), std::string::npos) << failure();
}

} // namespace ostrelo_two_programs_test
