// The whole program under a private X server while the notice of a core event is up: the
// server drops alice's session (someone logged in elsewhere) and the program shows its notice;
// the user logs in again with the notice still up (the keys go to the main window, never to
// the notice), and bob's burst of 200 messages arrives. A notice that ran a loop of its own
// inside the event would hold the link thread that delivered it: no frame read, no message
// acknowledged until the user answered. Here every message is acknowledged while the notice
// is still up, the user then closes it, and the history lists each message once. The gaps of
// the windows' thread through the burst are printed (OSTRELO_UI_GAPS); their target is the
// gap bench's.
#include <gtest/gtest.h>

#include "tests/ui/controls/support/UiTestSupport.h"
#include "tests/ui/shell/support/AliceAndBob.h"
#include "tests/ui/shell/support/WholeProgram.h"
#include "tests/ui/shell/support/XInput.h"

#include "core/chat/TalvaneClientChat.h"
#include "core/net/TalvaneProtocol.h"
#include "core/users/TalvaneUser.h"
#include "platform/Encoding.h"
#include "platform/UiGaps.h"
#include "store/history/TalvaneDBHistory.h"

#include <X11/keysym.h>

#include <set>

// Its own namespace: the folder's test files compile in batches.
namespace ostrelo_dropped_notice_test {

using TRun = programrun::Run;
using programrun::FocusWindowNamed;
using programrun::FocusedWindow;
using programrun::Keyboard;
using programrun::WindowNamed;

namespace {

constexpr int kBurst = 200;
// The notice's caption (StrDrop of the language file).
const std::string kNotice = "你已被强制下线";
const std::string kMainWindow = "Ostrelo";

size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// The numbers of bob's "burst N" lines in alice's history, as her chat window lists them (a
// connection of the test's own beside the program's).
std::multiset<int> BurstInHistory(const std::string& file)
{
    std::multiset<int> numbers;
    try {
        talvane::history::TTalvaneDBHistory history;
        history.Open(file, "alice");
        for (const auto& m : history.GetMessages(-1, "alice", 1000, 1, 0, talvane::history::kHistoryAllTime, "bob").Items)
            if (m.Sender == "bob" && m.Message.starts_with("burst "))
                numbers.insert(std::atoi(m.Message.c_str() + 6));
    } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
    }
    return numbers;
}

} // namespace

class OstreloDroppedNotice : public programrun::TWholeProgramTest {
protected:
    OstreloDroppedNotice() : TWholeProgramTest("1024x768x24") { }
};

TEST_F(OstreloDroppedNotice, ABurstIsAcknowledgedAndListedWhileTheNoticeOfTheDropIsUp)
{
    programrun::TAliceAndBob pair;
    ASSERT_TRUE(pair.Ready()) << pair.Failure();
    chattest::TChatServer& server = pair.Server;
    testsupport::TClientUnderTest& bob = pair.Bob();

    TRun run("ostrelo-notice", TALVANE_PROGRAM_DIR);
    ASSERT_TRUE(run.Ok());
    run.PointAt(server.Server.Port());
    const std::string gapFile = run.Root() + "/gaps";
    run.ExtraEnvironment = ProgramEnvironment({ "OSTRELO_UI_GAPS=" + gapFile });
    Keyboard keys(dpy);
    run.StartProgram(DisplayName());
    auto failure = [&] {
        run.Keep = true;
        return "log:\n" + run.Log() + "\noutput:\n" + run.Output();
    };
    auto logIn = [&](int times) {
        // The password box may still hold the last one: it is typed over.
        if (!FocusWindowNamed(dpy, kMainWindow, kNotice))
            return false;
        keys.Press(XK_a, XK_Control_L);
        keys.Type("secret");
        keys.Press(XK_Return);
        return programrun::WaitFor(30000, [&] { return Count(run.Log(), "friend list shown: 1 friends") >= size_t(times); });
    };

    ASSERT_TRUE(run.WaitForLog("login panel shown", 30000)) << failure();
    ASSERT_TRUE(uitest::PumpUntil([&] { return WindowNamed(dpy, kMainWindow) != 0; }, 10000));
    ASSERT_TRUE(FocusWindowNamed(dpy, kMainWindow));
    uitest::PumpUntil([] { return false; }, 300);
    keys.Type("alice");
    keys.Press(XK_Return);
    ASSERT_TRUE(logIn(1)) << failure();

    // The server drops the session: the notice comes up, and nobody answers it.
    auto link = server.Presence.ConnectionOf("alice");
    ASSERT_TRUE(link);
    const std::string excuse = platform::Utf8ToGbk("您的帐号在别处登录");
    link->Send(talvane::mtBeDropped, std::vector<uint8_t>(excuse.begin(), excuse.end()));
    ASSERT_TRUE(uitest::PumpUntil([&] { return WindowNamed(dpy, kNotice) != 0; }, 15000)) << failure();
    const Window notice = WindowNamed(dpy, kNotice);
    ASSERT_TRUE(programrun::WaitFor(15000, [&] { return Count(run.Log(), "login panel shown") >= 2; })) << failure();

    // The user logs in again from the main window; the notice stays up and takes no key.
    ASSERT_TRUE(logIn(2)) << failure();
    EXPECT_NE(FocusedWindow(dpy), notice);
    ASSERT_TRUE(uitest::PumpUntil([&] { return pair.AliceSeenAs() > int(talvane::stOffline); }, 10000));

    // Bob's burst: every message is acknowledged while the notice is still up.
    const double burstFrom = platform::UiGapClockMs();
    for (int i = 0; i < kBurst; ++i)
        bob->Chat().SendMessage("alice", "\"Arial\", 9, [], [clBlack]", "burst " + std::to_string(i));
    EXPECT_TRUE(uitest::PumpUntil([&] { return bob->Chat().PendingMessages.Count() == 0; }, 60000))
        << bob->Chat().PendingMessages.Count() << " not acknowledged\n" << failure();
    EXPECT_EQ(WindowNamed(dpy, kNotice), notice) << "the notice went before the user answered it";
    EXPECT_EQ(run.Log().find("dropped notice answered"), std::string::npos) << failure();

    // The first message opened bob's chat window (there is no tray), which takes the keyboard
    // when it comes up: the user answers the notice once that has happened.
    EXPECT_TRUE(uitest::PumpUntil([&] { return WindowNamed(dpy, "Bob") != 0; }, 30000))
        << "no chat window; windows:\n" << programrun::TopLevelWindowsText(dpy) << failure();
    // The history lists each message once the user has answered the notice.
    bool answered = false;
    for (int attempt = 0; attempt < 3 && !answered; ++attempt) {
        ASSERT_TRUE(FocusWindowNamed(dpy, kNotice));
        keys.Press(XK_Return);
        answered = run.WaitForLog("dropped notice answered", 10000);
    }
    EXPECT_TRUE(answered) << failure();
    EXPECT_TRUE(uitest::PumpUntil([&] { return WindowNamed(dpy, kNotice) == 0; }, 10000));
    const std::string history = run.Home() + "Users/" + talvane::UserFolderName("alice") + "/" + talvane::history::kHistoryFileName;
    std::multiset<int> expected;
    for (int i = 0; i < kBurst; ++i)
        expected.insert(i);
    std::multiset<int> listed;
    EXPECT_TRUE(programrun::WaitFor(15000, [&] { return (listed = BurstInHistory(history)) == expected; }, 100))
        << listed.size() << " of " << kBurst << " listed\n" << failure();

    const double burstTo = platform::UiGapClockMs();

    // What the windows' thread did from the burst to the listing: a figure, not a verdict (the
    // gap bench has the target).
    programrun::WaitFor(3000, [&] { return !platform::ReadUiGapFile(gapFile, burstTo).empty(); });
    std::printf("windows' thread through the burst: %s\n",
        platform::FormatUiGapStats(platform::UiGapStatsOf(platform::ReadUiGapFile(gapFile, burstFrom, burstTo))).c_str());

    run.Program()->Signal(SIGTERM);
    EXPECT_EQ(run.Program()->Wait(20000), std::optional<int>(0)) << failure();
    EXPECT_EQ(run.Log().find("unhandled exception"), std::string::npos) << failure();
}

} // namespace ostrelo_dropped_notice_test
