// The tray: dispatch of the newest unread entry by its key, the menus of single and right
// clicks, the double-click that cancels the pending single click, and the flashing.
#include <gtest/gtest.h>

#include "ui/shell/logic/TrayController.h"

#include <deque>

using namespace talvane::shell;

// Drives the tray rules and controller with a recording tray icon and timers fired by hand, so no
// test waits for real time. The two table tests call the rule functions directly. The others use
// TrayFixture, whose callbacks let the controller read the queue and the session flag and set the
// timer flags, while opened collects its dispatches. A test arranges that state, sends a click
// through the tray or fires a timer on the controller, then reads the recorded menus, pictures and
// dispatches.
TEST(TrayRules, DispatchByQueueKeyTable)
{
    // The run of underscores is part of the prefix and its length differs from kind to kind. What
    // follows the prefix becomes the argument: team + "1001" gives "1001", and sms with nothing
    // after it gives an empty argument.
    const std::string team = std::string(37, '_') + "TeamMessage_";
    const std::string sms = std::string(38, '_') + "SMSMessage_";
    const std::string sys = std::string(35, '_') + "SystemMessage_";
    const std::string add = std::string(40, '_') + "AddFriend_";
    const std::string join = std::string(42, '_') + "JoinTeam_";
    struct Case {
        const char* name;
        std::string key;
        TTrayTarget target;
        std::string argument;
        // True for system messages, friend requests and join requests, whose entries go at
        // dispatch. User, team and short messages stay queued.
        bool remove;
    } cases[] = {
        { "a login name", "10002", TTrayTarget::UserChat, "10002", false },
        { "team message", team + "1001", TTrayTarget::TeamChat, "1001", false },
        { "short message of a friend", sms + "10003", TTrayTarget::ShortMessage, "10003", false },
        { "short message from an unknown number", sms, TTrayTarget::ShortMessage, "", false },
        { "system message", sys + "77", TTrayTarget::SystemMessage, "77", true },
        { "friend request", add + "10004", TTrayTarget::AddFriendRequest, "10004", true },
        { "team-join request", join + "1001", TTrayTarget::JoinTeamRequest, "1001", true },
        // One underscore short of a prefix is no prefix: a login name.
        { "team prefix one short", std::string(36, '_') + "TeamMessage_1", TTrayTarget::UserChat,
            std::string(36, '_') + "TeamMessage_1", false },
        { "prefixes are case-sensitive", std::string(37, '_') + "teammessage_1", TTrayTarget::UserChat,
            std::string(37, '_') + "teammessage_1", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TTrayDispatch d = DispatchUnreadKey(&c.key);
        EXPECT_EQ(d.Target, c.target);
        EXPECT_EQ(d.Argument, c.argument);
        EXPECT_EQ(d.RemoveEntry, c.remove);
    }
    // A null key means nothing is unread, which is what the fixture's NewestUnreadKey returns for
    // an empty queue.
    TTrayDispatch empty = DispatchUnreadKey(nullptr);
    EXPECT_EQ(empty.Target, TTrayTarget::MainWindow);
    EXPECT_FALSE(empty.RemoveEntry);
}

TEST(TrayRules, ClickMenusTable)
{
    struct Case {
        // An open update window suppresses both menus whatever the session. The session matters to
        // the single click only, so MenuForTrayRightClick does not take it.
        bool update, session;
        TTrayMenu click, right;
    } cases[] = {
        { false, false, TTrayMenu::Tray, TTrayMenu::Tray },
        { false, true, TTrayMenu::Presence, TTrayMenu::Tray },
        { true, true, TTrayMenu::None, TTrayMenu::None },
        { true, false, TTrayMenu::None, TTrayMenu::None },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MenuForTrayClick(c.update, c.session), c.click);
        EXPECT_EQ(MenuForTrayRightClick(c.update), c.right);
    }
}

namespace {

class FakeTray : public ITrayIcon {
public:
    void SetVisible(bool v) override { visible = v; }
    // Appends on each call, even when the picture is the same as before, so tests can check both
    // the order and the number of calls.
    void SetPicture(TTrayPicture p, int presence) override
    {
        pictures.push_back(p);
        lastPresence = presence;
    }
    void SetToolTip(const std::string& t) override { tip = t; }
    bool ReportsDoubleClick() const override { return doubleClicks; }
    void PopupMenu(TTrayMenu m, int x, int y) override { menus.push_back({ m, x, y }); }

    struct Popup {
        TTrayMenu menu;
        int x, y;
    };
    bool visible = false, doubleClicks = true;
    std::string tip;
    // Starts at a value the fixture's Presence never returns (it gives 1), so a presence that was
    // never passed on would show.
    int lastPresence = -1;
    std::vector<TTrayPicture> pictures;
    std::vector<Popup> menus;
};

struct TrayFixture : ::testing::Test {
    FakeTray tray;
    // Members are initialised in the order they are declared, so tray must stay above the
    // controller built from it.
    TTrayController controller { tray };
    std::deque<std::string> queue;   // newest at the back
    bool session = true;
    bool clickTimer = false, flashTimer = false;
    unsigned clickMs = 0;
    std::vector<TTrayDispatch> opened;

    // The callbacks read the fixture's members at the time of the call, so a test may change
    // session or queue later and the controller sees the new state.
    void SetUp() override
    {
        controller.LoggedInAndConnected = [&] { return session; };
        controller.UpdateWindowOpen = [] { return false; };
        // The pointer refers to the entry inside the deque. It must not be used once Open has
        // popped that entry.
        controller.NewestUnreadKey = [&]() -> const std::string* { return queue.empty() ? nullptr : &queue.back(); };
        // pop_back removes the dispatched entry because that was the newest one; a push between
        // picking the key and this call would make it remove the wrong one.
        controller.Open = [&](const TTrayDispatch& d) {
            opened.push_back(d);
            if (d.RemoveEntry)
                queue.pop_back();
        };
        controller.WorkAreaBottom = [] { return 740; };
        controller.Presence = [] { return 1; };
        controller.DoubleClickMs = 500;
        // Only records the request. Nothing fires by itself: a test calls ClickTimerFired or
        // FlashTimerFired to play the timer's part.
        controller.StartClickTimer = [&](unsigned ms) {
            clickTimer = true;
            clickMs = ms;
        };
        controller.StopClickTimer = [&] { clickTimer = false; };
        controller.StartFlashTimer = [&] { flashTimer = true; };
        controller.StopFlashTimer = [&] { flashTimer = false; };
    }
};

} // namespace

TEST_F(TrayFixture, SingleClickPopsTheMenuAfterTheDoubleClickTime)
{
    // The click lies at 760, below the work area's bottom of 740. The menu is expected at 740 with
    // x unchanged, so it does not open over the task bar.
    tray.OnClick(812, 760);
    EXPECT_TRUE(clickTimer);
    EXPECT_EQ(clickMs, 500u);
    // No menu yet: until the double-click time is over, a second click may still follow.
    EXPECT_TRUE(tray.menus.empty());
    controller.ClickTimerFired();
    ASSERT_EQ(tray.menus.size(), 1u);
    EXPECT_EQ(tray.menus[0].menu, TTrayMenu::Presence);
    EXPECT_EQ(tray.menus[0].x, 812);
    EXPECT_EQ(tray.menus[0].y, 740);
    EXPECT_FALSE(clickTimer);
}

TEST_F(TrayFixture, DoubleClickCancelsTheSingleClickAndOpensTheNewest)
{
    queue = { "10002", "10003" };
    tray.OnClick(10, 10);
    // A double-click arrives after its own first click, so the pending timer must be stopped or a
    // menu would pop up over the window just opened.
    tray.OnDoubleClick();
    EXPECT_FALSE(clickTimer);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].Target, TTrayTarget::UserChat);
    EXPECT_EQ(opened[0].Argument, "10003");
    EXPECT_EQ(queue.size(), 2u) << "a user entry stays for its chat window";
    EXPECT_TRUE(tray.menus.empty());
}

TEST_F(TrayFixture, SystemMessageIsShownAndOnlyItsEntryRemoved)
{
    queue = { "10002", std::string(35, '_') + "SystemMessage_9" };
    tray.OnDoubleClick();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].Target, TTrayTarget::SystemMessage);
    EXPECT_EQ(queue, (std::deque<std::string> { "10002" }));
}

TEST_F(TrayFixture, EmptyQueueOpensTheMainWindow)
{
    tray.OnDoubleClick();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].Target, TTrayTarget::MainWindow);
}

TEST_F(TrayFixture, HostWithoutDoubleClickReadsThroughTheMenuEntry)
{
    tray.doubleClicks = false;
    queue = { std::string(37, '_') + "TeamMessage_1001" };
    // The menu entry (and the hot key) run the same dispatch as a double-click would.
    controller.ReadNewest();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].Target, TTrayTarget::TeamChat);
    EXPECT_EQ(opened[0].Argument, "1001");
}

TEST_F(TrayFixture, RightClickPopsTheTrayMenuAtThePointer)
{
    // A right click waits for no timer; the menu is recorded by the time the call returns.
    tray.OnRightButtonUp(300, 760);
    ASSERT_EQ(tray.menus.size(), 1u);
    EXPECT_EQ(tray.menus[0].menu, TTrayMenu::Tray);
    EXPECT_EQ(tray.menus[0].x, 300);
}

TEST_F(TrayFixture, LoggedOutClickGivesTheTrayMenu)
{
    session = false;
    tray.OnClick(5, 5);
    controller.ClickTimerFired();
    ASSERT_EQ(tray.menus.size(), 1u);
    EXPECT_EQ(tray.menus[0].menu, TTrayMenu::Tray);
}

TEST_F(TrayFixture, FlashingAlternatesUntilTheQueueEmpties)
{
    queue = { std::string(38, '_') + "SMSMessage_10003" };
    controller.StartFlashing();
    EXPECT_TRUE(flashTimer);
    controller.FlashTimerFired();
    controller.FlashTimerFired();
    // Starting sets the first picture at once, and the two ticks add the blank and the picture
    // again, hence three entries.
    EXPECT_EQ(tray.pictures, (std::vector<TTrayPicture> { TTrayPicture::ShortMessage, TTrayPicture::Blank, TTrayPicture::ShortMessage }));
    queue.push_back("10002");   // a newer user message: its picture now
    controller.FlashTimerFired();
    // Two ticks are needed: the last picture was the short message, so the first tick blanks it
    // and the second shows the picture of the entry that is newest by then.
    controller.FlashTimerFired();
    EXPECT_EQ(tray.pictures.back(), TTrayPicture::UserMessage);
    queue.clear();
    // The tick itself notices the empty queue, stops the timer and puts the presence picture back.
    controller.FlashTimerFired();
    EXPECT_FALSE(flashTimer);
    EXPECT_FALSE(controller.Flashing());
    EXPECT_EQ(tray.pictures.back(), TTrayPicture::Presence);
    EXPECT_EQ(tray.lastPresence, 1);
}

TEST_F(TrayFixture, FlashingStopsWhenTheSessionEnds)
{
    queue = { "10002" };
    controller.StartFlashing();
    session = false;
    // The queue still holds an entry here, so it is the lost session alone that ends the flashing.
    controller.FlashTimerFired();
    EXPECT_FALSE(flashTimer);
    EXPECT_EQ(tray.pictures.back(), TTrayPicture::Presence);
}

TEST_F(TrayFixture, FlashingWithNothingQueuedNeverStarts)
{
    controller.StartFlashing();
    EXPECT_FALSE(flashTimer);
    // Exactly one picture: a start with nothing queued sets the presence picture and leaves the
    // timer alone.
    EXPECT_EQ(tray.pictures, (std::vector<TTrayPicture> { TTrayPicture::Presence }));
}
