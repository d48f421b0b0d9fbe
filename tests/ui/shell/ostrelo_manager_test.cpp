// The message manager in the whole program, under a private X server against the loopback
// server: alice's program and bob (a client of the test's own, her friend) exchange lines;
// alice opens the manager from the Tools menu by keyboard, picks bob in its tree and the
// window shows the conversation; exported through the tree's menu, the file holds the lines
// in order and no temporary is left; deleted, the conversation stays gone in a manager
// opened again. A long history is shown a page at a time, and the page bar's buttons step
// through it as its label says.
#include <gtest/gtest.h>

#include "tests/ui/controls/support/UiTestSupport.h"
#include "tests/ui/shell/support/AliceProgram.h"
#include "tests/ui/shell/support/WholeProgram.h"
#include "tests/ui/shell/support/XInput.h"
#include "tests/ui/shell/support/XPointer.h"
#include "tests/ui/shell/support/XWindows.h"

#include "core/chat/TalvaneClientChat.h"
#include "core/session/TalvaneClient.h"
#include "store/history/HistoryStore.h"
#include "store/history/TalvaneDBHistory.h"

#include <X11/keysym.h>

#include <QImage>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

// Its own namespace: the folder's test files compile in batches.
namespace ostrelo_manager_test {

namespace {

constexpr const char* kMainWindow = "Ostrelo";
constexpr const char* kManager = "消息管理器";
constexpr const char* kFont = "\"Arial\", 9, [], [clBlack]";

void PumpFor(int ms)
{
    uitest::PumpUntil([] { return false; }, ms);
}

size_t CountIn(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

class OstreloManager : public programrun::TAliceProgramTest {
protected:
    OstreloManager() : TAliceProgramTest("ostrelo-manager") { }

    // Bob writes, alice answers in the chat window that opened, bob writes again.
    ::testing::AssertionResult Exchange()
    {
        std::vector<std::string> toBob;
        pair.Bob()->Chat().OnReceivedMessage = [&](talvane::TTalvaneClient&, std::unique_ptr<talvane::TTalvaneMessage> m) {
            toBob.push_back(m->MessageStr);
        };
        pair.Bob()->Chat().SendMessage("alice", kFont, "first1");
        if (!uitest::PumpUntil([&] { return !programrun::MappedWindowsNamed(dpy, "Bob").empty(); }, 30000))
            return ::testing::AssertionFailure() << "no chat window with bob; windows:\n"
                                                 << programrun::TopLevelWindowsText(dpy) << Failure();
        const std::vector<Window> chat = programrun::MappedWindowsNamed(dpy, "Bob");
        // Keys go wherever X's focus is as each arrives, and another of the program's windows
        // may take it as it opens (the main window shown late): the line is typed again, over
        // what an earlier try left, until the chat window kept the keyboard throughout.
        programrun::Keyboard keys(dpy);
        bool typed = false;
        for (int attempt = 0; attempt < 5 && !typed; ++attempt) {
            if (!uitest::PumpUntil([&] { return programrun::FocusWindow(dpy, chat.front()); }, 10000))
                return ::testing::AssertionFailure() << "the chat window took no focus";
            PumpFor(500);
            if (programrun::FocusedWindow(dpy) != chat.front())
                continue;
            keys.Press(XK_a, XK_Control_L);
            keys.Type("second2");
            PumpFor(200);
            typed = programrun::FocusedWindow(dpy) == chat.front();
        }
        if (!typed)
            return ::testing::AssertionFailure() << "the chat window kept losing the keyboard to " << programrun::FocusedWindow(dpy)
                                                 << "; windows:\n" << programrun::TopLevelWindowsText(dpy) << Failure();
        keys.Press(XK_Return, XK_Control_L);
        // Which window had the keyboard when the line never came: the typing went there.
        if (!pair.Bob().PumpUntil([&] { return !toBob.empty(); }, 20000))
            return ::testing::AssertionFailure() << "bob got no answer; the chat window " << chat.front() << ", the keyboard at "
                                                 << programrun::FocusedWindow(dpy) << "; windows:\n"
                                                 << programrun::TopLevelWindowsText(dpy) << Failure();
        pair.Bob()->Chat().SendMessage("alice", kFont, "third3");
        return ::testing::AssertionSuccess();
    }

    // Tools > Message manager, then bob's node in the tree by keyboard (the tree takes the
    // keyboard through a click on its empty lower part).
    ::testing::AssertionResult OpenManagerAtBob(size_t pagesBefore)
    {
        if (!programrun::FocusWindowNamed(dpy, kMainWindow, "Bob"))
            return ::testing::AssertionFailure() << "the main window took no focus";
        programrun::Keyboard keys(dpy);
        keys.Press(XK_t, XK_Alt_L);
        keys.Press(XK_m);
        if (!uitest::PumpUntil([&] { return programrun::WindowNamed(dpy, kManager) != 0; }, 20000))
            return ::testing::AssertionFailure() << "no manager\n" << Failure();
        if (!programrun::FocusWindowNamed(dpy, kManager))
            return ::testing::AssertionFailure() << "the manager took no focus";
        PumpFor(300);
        const Window manager = programrun::WindowNamed(dpy, kManager);
        programrun::RaiseWindow(dpy, manager);   // over a main window shown late (no window manager runs)
        const QRect at = programrun::WindowRect(dpy, manager);
        programrun::Pointer(dpy).Click(QPoint(at.left() + 40, at.bottom() - 60));
        keys.Press(XK_Home);
        keys.Press(XK_Down);
        if (!programrun::WaitFor(10000, [&] { return CountIn(run->Log(), "page shown: bob,") > pagesBefore; }))
            return ::testing::AssertionFailure() << "bob's page not shown\n" << Failure();
        return ::testing::AssertionSuccess();
    }

    // Alice's program up, the lines exchanged, and the manager at bob's page with all three.
    // A manager opened before the third line is stored shows two: it is closed and opened again.
    ::testing::AssertionResult ManagerWithTheConversation()
    {
        if (auto started = StartAlice(); !started)
            return started;
        if (auto exchanged = Exchange(); !exchanged)
            return exchanged;
        const bool three = programrun::WaitFor(20000, [&] {
            CloseManager();
            if (!OpenManagerAtBob(CountIn(run->Log(), "page shown: bob,")))
                return false;
            return LastBobPage().find(", 3 rows of 3") != std::string::npos;
        });
        if (!three)
            return ::testing::AssertionFailure() << LastBobPage() << "\n" << Failure();
        return ::testing::AssertionSuccess();
    }

    void CloseManager()
    {
        if (!programrun::WindowNamed(dpy, kManager))
            return;
        programrun::FocusWindowNamed(dpy, kManager);
        programrun::Keyboard(dpy).Press(XK_Escape);
        uitest::PumpUntil([&] { return programrun::WindowNamed(dpy, kManager) == 0; }, 5000);
    }

    // Text as typed on a US keyboard: letters, digits and the characters of a path.
    void TypePath(const std::string& text)
    {
        programrun::Keyboard keys(dpy);
        for (char c : text) {
            if (c == '/')
                keys.Press(XK_slash);
            else if (c == '.')
                keys.Press(XK_period);
            else if (c == '-')
                keys.Press(XK_minus);
            else if (c == '_')
                keys.Press(XK_minus, XK_Shift_L);
            else if (c >= 'A' && c <= 'Z')
                keys.Press(programrun::KeysymNamed(std::string(1, char(c - 'A' + 'a'))), XK_Shift_L);
            else
                keys.Press(programrun::KeysymNamed(std::string(1, c)));
        }
    }

    // The last "page shown: bob, ..." of the log.
    std::string LastBobPage()
    {
        const std::string log = run->Log();
        const size_t at = log.rfind("page shown: bob,");
        return at == std::string::npos ? std::string() : log.substr(at, log.find('\n', at) - at);
    }

    void Screenshot(const char* name) { programrun::SaveScreenshot(dpy, name); }

};

TEST_F(OstreloManager, TheConversationIsUnderThePeer)
{
    ASSERT_TRUE(ManagerWithTheConversation());
    PumpFor(500);
    Screenshot("manager-bob");
}

// The tree's menu (the keyboard's menu key on bob's node) exports through the file dialog:
// the file holds the three lines in the order they were written and no temporary is left.
TEST_F(OstreloManager, AnExportedConversationHoldsTheLinesInOrder)
{
    ASSERT_TRUE(ManagerWithTheConversation());
    const std::string file = run->Home() + "bob-export.txt";
    programrun::Keyboard keys(dpy);
    keys.Press(XK_Menu);
    PumpFor(300);
    keys.Press(XK_s);
    // The save dialog is the manager's child and has the keyboard with its name field.
    ASSERT_TRUE(programrun::WaitFor(20000, [&] { return programrun::FocusedWindow(dpy) != programrun::WindowNamed(dpy, kManager); }))
        << Failure();
    PumpFor(800);
    Screenshot("manager-save-dialog");
    keys.Press(XK_a, XK_Control_L);
    TypePath(file);
    keys.Press(XK_Return);
    ASSERT_TRUE(programrun::WaitFor(20000, [&] { return std::filesystem::exists(file); }))
        << "no exported file\n" << Failure();
    const std::string text = programrun::ReadFile(file);
    const size_t first = text.find("first1"), second = text.find("second2"), third = text.find("third3");
    ASSERT_NE(first, std::string::npos) << text;
    ASSERT_NE(second, std::string::npos) << text;
    ASSERT_NE(third, std::string::npos) << text;
    EXPECT_LT(first, second) << text;
    EXPECT_LT(second, third) << text;
    EXPECT_EQ(CountIn(text, "\r\n"), 3u) << text;
    for (const auto& entry : std::filesystem::directory_iterator(run->Home()))
        EXPECT_NE(entry.path().extension(), ".tmp") << "a temporary was left: " << entry.path();
}

// Deleted through the tree's menu after the question, bob's page is empty at once and still
// empty in a manager opened again.
TEST_F(OstreloManager, ADeletedConversationStaysGone)
{
    ASSERT_TRUE(ManagerWithTheConversation());
    programrun::Keyboard keys(dpy);
    keys.Press(XK_Menu);
    PumpFor(300);
    keys.Press(XK_d);
    ASSERT_TRUE(uitest::PumpUntil([&] { return programrun::WindowNamed(dpy, "确认删除") != 0; }, 20000)) << Failure();
    Screenshot("manager-delete-question");
    ASSERT_TRUE(programrun::FocusWindowNamed(dpy, "确认删除"));
    keys.Press(XK_Return);
    ASSERT_TRUE(run->WaitForLog("page shown: bob, 0 rows of 0", 20000)) << Failure();
    CloseManager();
    ASSERT_TRUE(OpenManagerAtBob(CountIn(run->Log(), "page shown: bob,"))) << Failure();
    EXPECT_NE(LastBobPage().find(", 0 rows of 0"), std::string::npos) << LastBobPage();
}

// Alice's history holds many lines with bob, one of them with the word looked for: a search
// over the whole history reads long enough for the user to cancel it.
class OstreloManagerSearch : public OstreloManager {
protected:
    static constexpr int kLines = 200000;
    void BeforeStart() override
    {
        const std::string previous = talvane::GetProgramFolder();
        talvane::SetProgramFolder(run->Home());
        {
            talvane::history::TTalvaneDBHistory history;
            std::filesystem::create_directories(
                std::filesystem::path(talvane::history::TTalvaneDBHistory::FileNameFor("alice")).parent_path());
            history.Open(talvane::history::TTalvaneDBHistory::FileNameFor("alice"), "alice");
            for (int i = 0; i < kLines; ++i)
                history.AddMessage(-1, i % 2 ? "bob" : "alice", i % 2 ? "alice" : "bob", 46000.0 + i / 1440.0, "",
                    i == kLines / 2 ? "needle7 here" : "line " + std::to_string(i));
        }
        {
            // A fast machine scans the lines above before a click can reach the cancel button:
            // eight times as many lines (copied in the database, which is quick) keep a
            // search that finds nothing running long enough. The texts are stored enciphered,
            // so they are copied as they stand (each still reads) and the needle's line, the
            // (kLines / 2 + 1)-th, by its number.
            talvane::history::Database db(talvane::history::TTalvaneDBHistory::FileNameFor("alice"),
                SQLITE_OPEN_READWRITE);
            const std::string needle = "(SELECT ID FROM Messages ORDER BY ID LIMIT 1 OFFSET " + std::to_string(kLines / 2) + ")";
            for (int i = 0; i < 3; ++i)
                db.Exec((std::string("INSERT INTO Messages(TeamID, Sender, Receiver, SendDateTime, Font, Message)")
                        + " SELECT TeamID, Sender, Receiver, SendDateTime, Font, Message FROM Messages"
                        " WHERE ID <> " + needle).c_str());
        }
        talvane::SetProgramFolder(previous);
    }

    // Types the keyword in the manager's field (clicked: the tool bar stands right-aligned
    // at the top) and starts the search with Return.
    void SearchFor(const std::string& keyword)
    {
        ASSERT_TRUE(programrun::FocusWindowNamed(dpy, kManager));
        const Window manager = programrun::WindowNamed(dpy, kManager);
        // No window manager runs: the main window, shown late on a loaded machine, can stand
        // over the manager's tool bar until the manager is raised.
        programrun::RaiseWindow(dpy, manager);
        const QRect at = programrun::WindowRect(dpy, manager);
        programrun::Pointer(dpy).Click(QPoint(at.right() - 144, at.top() + 45));
        programrun::Keyboard keys(dpy);
        keys.Press(XK_a, XK_Control_L);
        keys.Type(keyword);
        keys.Press(XK_Return);
    }
};

// The search finds the one line among many; a second one, cancelled with the button next to
// its progress, stops without ending by itself.
TEST_F(OstreloManagerSearch, ASearchFindsTheLineAndCanBeCancelled)
{
    ASSERT_TRUE(StartAlice());
    ASSERT_TRUE(programrun::FocusWindowNamed(dpy, kMainWindow));
    programrun::Keyboard keys(dpy);
    keys.Press(XK_t, XK_Alt_L);
    keys.Press(XK_m);
    ASSERT_TRUE(uitest::PumpUntil([&] { return programrun::WindowNamed(dpy, kManager) != 0; }, 20000)) << Failure();
    PumpFor(300);
    SearchFor("needle7");
    ASSERT_TRUE(run->WaitForLog("search ended: ", 60000)) << Failure();
    EXPECT_TRUE(run->WaitForLog("search ended: 1 rows", 1000)) << Failure();
    Screenshot("manager-search-found");

    // The cancel button stands at the foot of the please-wait window over the manager's
    // middle while it runs. A quiet machine may finish the search before the click lands:
    // then it is tried again.
    const QRect at = programrun::WindowRect(dpy, programrun::WindowNamed(dpy, kManager));
    bool cancelled = false;
    for (int attempt = 0; attempt < 5 && !cancelled; ++attempt) {
        const size_t endedBefore = CountIn(run->Log(), "search ended: ");
        SearchFor("absent5");
        programrun::Pointer(dpy).Click(at.center() + QPoint(0, 26));
        ASSERT_TRUE(uitest::PumpUntil([&] {
            return CountIn(run->Log(), "search cancelled: ") > 0 || CountIn(run->Log(), "search ended: ") > endedBefore;
        }, 20000)) << Failure();
        cancelled = CountIn(run->Log(), "search cancelled: ") > 0;
    }
    ASSERT_TRUE(cancelled) << Failure();
    const size_t ended = CountIn(run->Log(), "search ended: ");
    PumpFor(500);
    EXPECT_EQ(CountIn(run->Log(), "search ended: "), ended) << "a cancelled search never ends by itself\n" << Failure();
    Screenshot("manager-search-cancelled");
}

// Alice's history holds 130 lines with bob: the manager shows them twenty to a page, the
// newest page first, and its page bar's buttons step through them as its label tells.
class OstreloManagerPages : public OstreloManager {
protected:
    static constexpr int kLines = 130;
    void BeforeStart() override
    {
        const std::string previous = talvane::GetProgramFolder();
        talvane::SetProgramFolder(run->Home());
        {
            talvane::history::TTalvaneDBHistory history;
            std::filesystem::create_directories(
                std::filesystem::path(talvane::history::TTalvaneDBHistory::FileNameFor("alice")).parent_path());
            history.Open(talvane::history::TTalvaneDBHistory::FileNameFor("alice"), "alice");
            for (int i = 0; i < kLines; ++i)
                history.AddMessage(-1, i % 2 ? "bob" : "alice", i % 2 ? "alice" : "bob", 46000.0 + i / 1440.0, "",
                    "line " + std::to_string(i));
        }
        talvane::SetProgramFolder(previous);
    }

    // Where the page bar's buttons stand: right-aligned under the list, whose height follows
    // the window's. Up from the white preview at the foot, through the bar, to the white list.
    QPoint PageButton(int fromRight)
    {
        const Window manager = programrun::WindowNamed(dpy, kManager);
        programrun::RaiseWindow(dpy, manager);
        PumpFor(200);
        const QRect at = programrun::WindowRect(dpy, manager);
        const QImage screen = programrun::GrabScreen(dpy);
        const int x = at.right() - kLast;
        auto white = [&](int y) { return programrun::detail::NearColor(screen.pixel(x, y), 0xFFFFFFFFu, 8); };
        int y = at.bottom() - 15;
        while (y > at.top() && white(y))
            --y;
        while (y > at.top() && !white(y))
            --y;
        return QPoint(at.right() - fromRight, y + 17);
    }

    // The page bar's button this far from the window's right edge clicked; the page it shows
    // next, as the log has it.
    std::string ClickPageButton(int fromRight)
    {
        const size_t before = CountIn(run->Log(), "page shown: bob,");
        programrun::Pointer(dpy).Click(PageButton(fromRight));
        if (!programrun::WaitFor(5000, [&] { return CountIn(run->Log(), "page shown: bob,") > before; }))
            return "no page shown";
        return LastBobPage();
    }

    static constexpr int kFirst = 203, kPrev = 147, kNext = 91, kLast = 35;
};

TEST_F(OstreloManagerPages, TheButtonsStepThroughThePages)
{
    ASSERT_TRUE(StartAlice());
    ASSERT_TRUE(OpenManagerAtBob(0));
    // The newest page first: the last ten lines.
    EXPECT_NE(LastBobPage().find("10 rows of 130: 130 条记录，第 7 页、共 7 页"), std::string::npos) << LastBobPage();
    PumpFor(500);
    Screenshot("manager-pages-last");
    const struct {
        const char* button;
        int fromRight;
        const char* shown;
    } steps[] = {
        { "首页", kFirst, "20 rows of 130: 130 条记录，第 1 页、共 7 页" },
        { "下页", kNext, "20 rows of 130: 130 条记录，第 2 页、共 7 页" },
        { "下页", kNext, "20 rows of 130: 130 条记录，第 3 页、共 7 页" },
        { "上页", kPrev, "20 rows of 130: 130 条记录，第 2 页、共 7 页" },
        { "尾页", kLast, "10 rows of 130: 130 条记录，第 7 页、共 7 页" },
        { "上页", kPrev, "20 rows of 130: 130 条记录，第 6 页、共 7 页" },
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.button);
        const std::string shown = ClickPageButton(step.fromRight);
        EXPECT_NE(shown.find(step.shown), std::string::npos) << shown << "\n" << Failure();
    }
    Screenshot("manager-pages-6");
    // On the last page the next and last buttons are greyed: a click shows no page.
    ASSERT_NE(ClickPageButton(kLast).find("第 7 页"), std::string::npos) << Failure();
    const size_t pages = CountIn(run->Log(), "page shown: bob,");
    for (int fromRight : { kNext, kLast })
        programrun::Pointer(dpy).Click(PageButton(fromRight));
    PumpFor(1000);
    EXPECT_EQ(CountIn(run->Log(), "page shown: bob,"), pages) << Failure();
}

} // namespace

} // namespace ostrelo_manager_test
