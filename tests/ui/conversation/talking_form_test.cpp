// Chat windows of two real clients on the loopback messaging server, each with its own host:
// messages through the windows both ways, the unread queue while a window is closed, recent
// history at opening, the send limits, typing notices, shakes, faces that wait for their
// file, the history pane, the registry, the team member list and the window's language texts.
#include "tests/ui/conversation/support/TalkingFormFixture.h"

TEST_F(TalkingFormTest, ThousandMessagesEachWayThroughTheWindowsShownOnceInOrder)
{
    constexpr int kCount = 1000;
    TTalkingForm* a = Open(*hostA_, "10002");
    TTalkingForm* b = Open(*hostB_, "10001");
    ASSERT_TRUE(a && b);
    for (int i = 0; i < kCount; ++i) {
        Send(*a, **a_, "a" + std::to_string(i));
        Send(*b, **b_, "b" + std::to_string(i));
        ASSERT_TRUE(a->RichEdInputer->toPlainText().isEmpty());
        clock_->Advance(kSendIntervalMs);
    }
    ASSERT_TRUE(uitest::PumpUntil([&] { return a->WebBrowser->AppendedBlocks() >= 2 * kCount && b->WebBrowser->AppendedBlocks() >= 2 * kCount; }, 30000));
    for (TTalkingForm* form : {a, b}) {
        const std::vector<std::string> bodies = ShownBodies(*form->WebBrowser);
        ASSERT_EQ(bodies.size(), 2u * kCount);
        std::vector<std::string> mine, theirs;
        for (const std::string& s : bodies)
            ((s[0] == 'a') == (form == a) ? mine : theirs).push_back(s);
        ASSERT_EQ(mine.size(), static_cast<size_t>(kCount));
        ASSERT_EQ(theirs.size(), static_cast<size_t>(kCount));
        for (int i = 0; i < kCount; ++i) {
            EXPECT_EQ(mine[i].substr(1), std::to_string(i));
            EXPECT_EQ(theirs[i].substr(1), std::to_string(i));
        }
    }
    EXPECT_TRUE(hostA_->UnreadQueue().Empty());
    EXPECT_TRUE(hostB_->UnreadQueue().Empty());
    EXPECT_TRUE(boxes_.empty());
}

TEST_F(TalkingFormTest, MessagesForAClosedWindowWaitInTheQueueAndAllAppearOnOpening)
{
    constexpr int kCount = 1000;
    TTalkingForm* b = Open(*hostB_, "10001");
    ASSERT_TRUE(b);
    for (int i = 0; i < kCount; ++i) {
        Send(*b, **b_, "q" + std::to_string(i));
        clock_->Advance(kSendIntervalMs);
    }
    ASSERT_TRUE(uitest::PumpUntil([&] { return UnreadCount(hostA_->UnreadQueue(), "10002") == kCount; }, 30000));
    EXPECT_EQ(hostA_->UnreadQueue().Count(), 1u);
    EXPECT_EQ(hostA_->Flashed, std::vector<std::string> {"10002"});   // one flash, one tray start
    EXPECT_EQ(hostA_->TrayFlashes, 1);
    EXPECT_EQ(GetTalkingFormCount(), 1);

    TTalkingForm* a = Open(*hostA_, "10002");
    ASSERT_TRUE(a);
    ASSERT_TRUE(uitest::PumpUntil([&] { return a->WebBrowser->AppendedBlocks() >= kCount; }, 30000));
    const std::vector<std::string> bodies = ShownBodies(*a->WebBrowser);
    ASSERT_EQ(bodies.size(), static_cast<size_t>(kCount)) << "every unread message once; none also as history";
    for (int i = 0; i < kCount; ++i)
        EXPECT_EQ(bodies[i], "q" + std::to_string(i));
    EXPECT_TRUE(hostA_->UnreadQueue().Empty());
    EXPECT_EQ(hostA_->StoppedUserFlashes, std::vector<std::string> {"10002"});
}

TEST_F(TalkingFormTest, OpeningShowsRecentHistoryThenTheUnreadOnce)
{
    const TDateTime now = NowAsDateTime();
    for (int i = 0; i < 8; ++i)
        historyA_.AddMessage(Message("10002", "10001", "old" + std::to_string(i), now - 1 + i / 100.0));
    for (int i = 0; i < 3; ++i)
        hostA_->Router().ReceivedMessage(Message("10002", "10001", "new" + std::to_string(i), now - 0.01 + i / 10000.0));
    EXPECT_EQ(UnreadCount(hostA_->UnreadQueue(), "10002"), 3u);
    TTalkingForm* a = Open(*hostA_, "10002");
    ASSERT_TRUE(a);
    ASSERT_TRUE(uitest::PumpUntil([&] { return a->WebBrowser->AppendedBlocks() >= 10; }, 10000));
    EXPECT_EQ(ShownBodies(*a->WebBrowser),
        (std::vector<std::string> {"old3", "old4", "old5", "old6", "old7", "new0", "new1", "new2"}));
    EXPECT_EQ(HeaderColours(*a->WebBrowser),
        "rule,rgb(104, 104, 104),rgb(104, 104, 104),rgb(104, 104, 104),rgb(104, 104, 104),rgb(104, 104, 104),rule,"
        "rgb(0, 153, 0),rgb(0, 153, 0),rgb(0, 153, 0)");

    // Without history in new windows only the unread appear.
    hostB_->ChatSettings().ShowHistoryInNewWindow = false;
    historyB_.AddMessage(Message("10001", "10002", "older", now - 1));
    hostB_->Router().ReceivedMessage(Message("10001", "10002", "fresh", now));
    TTalkingForm* b = Open(*hostB_, "10001");
    ASSERT_TRUE(uitest::PumpUntil([&] { return b->WebBrowser->AppendedBlocks() >= 1; }, 10000));
    EXPECT_EQ(ShownBodies(*b->WebBrowser), std::vector<std::string> {"fresh"});
}

// The recent history and the unread messages are shown on turns of their own. Between them
// the window is not ready: what arrives then queues behind the unread, and a window closed
// then leaves them unread.
TEST_F(TalkingFormTest, TheUnreadFollowTheRecentHistoryOnALaterTurn)
{
    const TDateTime now = NowAsDateTime();
    for (int i = 0; i < 3; ++i)
        historyA_.AddMessage(Message("10002", "10001", "old" + std::to_string(i), now - 1 + i / 100.0));
    for (int i = 0; i < 2; ++i)
        hostA_->Router().ReceivedMessage(Message("10002", "10001", "new" + std::to_string(i), now - 0.01 + i / 10000.0));
    SetChatHost(hostA_.get());
    // Opens the window until its history is shown: the history's rows and the rules around them.
    auto openToHistory = [&] {
        QPointer<TTalkingForm> a = OpenTalkingForm("10002", true);
        EXPECT_TRUE(a && uitest::PassesUntil([&] { return a->WebBrowser->AppendedBlocks() >= 5; }, 20000));
        EXPECT_EQ(a->WebBrowser->AppendedBlocks(), 5u) << "the unread came in the history's turn";
        EXPECT_FALSE(a->IsViewReady());
        EXPECT_EQ(UnreadCount(hostA_->UnreadQueue(), "10002"), 2u);
        return a;
    };

    QPointer<TTalkingForm> a = openToHistory();
    ASSERT_TRUE(a);
    a->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_FALSE(a);
    uitest::PumpUntil([] { return false; }, 100);
    EXPECT_EQ(UnreadCount(hostA_->UnreadQueue(), "10002"), 2u) << "closed between: they stay unread";
    EXPECT_TRUE(hostA_->StoppedUserFlashes.empty());

    a = openToHistory();
    ASSERT_TRUE(a);
    hostA_->Router().ReceivedMessage(Message("10002", "10001", "late", now));
    ASSERT_TRUE(uitest::PumpUntil([&] { return a->IsViewReady() && ShownBodies(*a->WebBrowser).size() >= 6; }, 10000));
    EXPECT_EQ(ShownBodies(*a->WebBrowser), (std::vector<std::string> { "old0", "old1", "old2", "new0", "new1", "late" }));
    EXPECT_TRUE(hostA_->UnreadQueue().Empty());
    EXPECT_EQ(hostA_->StoppedUserFlashes, std::vector<std::string> { "10002" });
}

// The recent history is read on the history's writer thread (held here) while the window
// waits, not ready: a message still queued for the writer when the window opened is in it;
// one arriving meanwhile comes after the unread, once; a window closed or freed meanwhile
// drops the rows and leaves the unread unread.
TEST_F(TalkingFormTest, TheRecentHistoryIsReadOffTheWindowsThread)
{
    enum class TMeanwhile { Nothing, Arrives, Closed, Freed };
    struct Case {
        const char* name;
        TMeanwhile meanwhile;
        std::vector<std::string> shown;   // empty: the window is gone
    };
    const std::vector<std::string> history = { "old0", "old1", "old2", "sentBefore", "new0", "new1" };
    std::vector<std::string> withLate = history;
    withLate.push_back("late");
    const std::vector<Case> cases = {
        { "queued just before opening: in the history", TMeanwhile::Nothing, history },
        { "arriving meanwhile: after the unread, once", TMeanwhile::Arrives, withLate },
        { "closed meanwhile", TMeanwhile::Closed, {} },
        { "freed meanwhile", TMeanwhile::Freed, {} },
    };
    SetChatHost(hostA_.get());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TakeUserUnread(hostA_->UnreadQueue(), "10002");
        historyA_.DeleteUserMessages("10002");
        const TDateTime now = NowAsDateTime();
        for (int i = 0; i < 3; ++i)
            historyA_.AddMessage(Message("10002", "10001", "old" + std::to_string(i), now - 1 + i / 100.0));
        for (int i = 0; i < 2; ++i)
            hostA_->Router().ReceivedMessage(Message("10002", "10001", "new" + std::to_string(i), now - 0.01 + i / 10000.0));
        auto held = historyA_.HoldWriter();
        historyA_.QueueMessage(Message("10001", "10002", "sentBefore", now - 0.001));
        QPointer<TTalkingForm> a = OpenTalkingForm("10002", true);
        ASSERT_TRUE(a);
        ASSERT_TRUE(uitest::PumpUntil([&] { return historyA_.ReadsWaiting() == 1; }, 20000))
            << "no read waits for the history's thread";
        EXPECT_EQ(a->WebBrowser->AppendedBlocks(), 0u);
        EXPECT_FALSE(a->IsViewReady());
        const size_t stopped = hostA_->StoppedUserFlashes.size();
        switch (c.meanwhile) {
        case TMeanwhile::Nothing:
            break;
        case TMeanwhile::Arrives:
            hostA_->Router().ReceivedMessage(Message("10002", "10001", "late", now));
            break;
        case TMeanwhile::Closed:
            a->close();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            break;
        case TMeanwhile::Freed:
            delete a.data();
            break;
        }
        held.unlock();
        if (c.shown.empty()) {
            ASSERT_FALSE(a);
            ASSERT_TRUE(uitest::PumpUntil([&] { return historyA_.ReadsWaiting() == 0; }, 10000));
            uitest::PumpUntil([] { return false; }, 200);
            EXPECT_EQ(FindTalkingForm("10002"), nullptr);
            EXPECT_EQ(UnreadCount(hostA_->UnreadQueue(), "10002"), 2u) << "they stay unread";
            EXPECT_EQ(hostA_->StoppedUserFlashes.size(), stopped);
            continue;
        }
        ASSERT_TRUE(uitest::PumpUntil(
            [&] { return a->IsViewReady() && ShownBodies(*a->WebBrowser).size() >= c.shown.size(); }, 20000));
        uitest::PumpUntil([] { return false; }, 100);
        EXPECT_EQ(ShownBodies(*a->WebBrowser), c.shown);
        EXPECT_TRUE(hostA_->UnreadQueue().Empty());
        a->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ASSERT_FALSE(a);
    }
}

TEST_F(TalkingFormTest, AMessageBeforeTheViewIsReadyIsQueuedNotDropped)
{
    SetChatHost(hostA_.get());
    TTalkingForm* a = OpenTalkingForm("10002", true);
    ASSERT_TRUE(a);
    ASSERT_FALSE(a->IsViewReady());
    hostA_->Router().ReceivedMessage(Message("10002", "10001", "early", NowAsDateTime()));
    EXPECT_EQ(UnreadCount(hostA_->UnreadQueue(), "10002"), 1u);
    ASSERT_TRUE(uitest::PumpUntil([&] { return a->IsViewReady() && a->WebBrowser->AppendedBlocks() >= 1; }, 20000));
    hostA_->Router().ReceivedMessage(Message("10002", "10001", "later", NowAsDateTime()));
    ASSERT_TRUE(uitest::PumpUntil([&] { return ShownBodies(*a->WebBrowser).size() >= 2; }, 10000));
    EXPECT_EQ(ShownBodies(*a->WebBrowser), (std::vector<std::string> {"early", "later"}));
    EXPECT_TRUE(hostA_->UnreadQueue().Empty());
}

namespace {

// The program's own shows of a window (not the desktop's), and whether it was ever seen
// minimised.
struct TShows : QObject {
    int Count = 0;
    bool SeenMinimised = false;
    bool eventFilter(QObject* o, QEvent* e) override
    {
        Count += e->type() == QEvent::Show && !e->spontaneous();
        auto* w = static_cast<QWidget*>(o);
        SeenMinimised = SeenMinimised || (w->isVisible() && w->isMinimized());
        return false;
    }
};

} // namespace

// Opening is spread over turns (built, then shown, then its view started). What happens to a
// window in the turn that built it: a message each way, a second open request for the same
// peer, and then a close before it ever showed. It never shows, goes on its own (the close
// comes from outside any event, as a test's does), and nothing is lost.
TEST_F(TalkingFormTest, AWindowClosedInTheTurnThatOpenedItKeepsItsMessages)
{
    SetChatHost(hostA_.get());
    QPointer<TTalkingForm> a = OpenTalkingForm("10002", true);
    ASSERT_TRUE(a);
    TShows shows;
    a->installEventFilter(&shows);
    EXPECT_FALSE(a->isVisible()) << "shown in the turn that built it";
    EXPECT_EQ(OpenTalkingForm("10002", true), a.data());
    hostA_->Router().ReceivedMessage(Message("10002", "10001", "arrived meanwhile", NowAsDateTime()));
    Type(*a, "sent meanwhile");
    a->btSendClick();
    EXPECT_TRUE(a->close());
    ASSERT_TRUE(uitest::PumpUntil([&] { return a.isNull(); }, 5000)) << "visible: " << a->isVisible();
    EXPECT_EQ(shows.Count, 0);
    ASSERT_TRUE(uitest::PumpUntil([&] { return (*a_)->Chat().PendingMessages.Count() == 0; }, 10000));
    uitest::PumpUntil([] { return false; }, 200);
    EXPECT_EQ(FindTalkingForm("10002"), nullptr);
    // Both wait for the next window, the own one as well.
    EXPECT_EQ(UnreadCount(hostA_->UnreadQueue(), "10002"), 2u);
    historyA_.StoreQueued();
    EXPECT_EQ(historyA_.SearchMessages(history::kHistoryUserMessage, "10001", "sent meanwhile", false, "10002").size(), 1u);
    EXPECT_EQ(historyA_.SearchMessages(history::kHistoryUserMessage, "10001", "arrived meanwhile", false, "10002").size(), 1u);
}

// Closed and asked for again before it has gone, whether it never showed or was shown: the
// request gets a new window, which shows with what arrived meanwhile, while the closed one goes.
TEST_F(TalkingFormTest, AWindowAskedForAgainWhileItsCloseIsUnderWayIsANewOne)
{
    hostA_->ChatSettings().ShowHistoryInNewWindow = false;
    SetChatHost(hostA_.get());
    for (const bool shownFirst : { false, true }) {
        SCOPED_TRACE(shownFirst ? "closed once shown" : "closed before it showed");
        const std::string text = shownFirst ? "reopened-once-seen" : "reopened";
        QPointer<TTalkingForm> closed = OpenTalkingForm("10002", shownFirst);
        ASSERT_TRUE(closed);
        if (shownFirst) {
            ASSERT_TRUE(uitest::PumpUntil([&] { return closed->isVisible(); }, 5000));
        }
        EXPECT_TRUE(closed->close());
        ASSERT_TRUE(closed) << "gone in the close itself";
        EXPECT_EQ(FindTalkingForm("10002"), nullptr);
        QPointer<TTalkingForm> again = OpenTalkingForm("10002", true);
        ASSERT_TRUE(again);
        EXPECT_NE(again.data(), closed.data());
        EXPECT_EQ(FindTalkingForm("10002"), again.data());
        hostA_->Router().ReceivedMessage(Message("10002", "10001", text, NowAsDateTime()));
        ASSERT_TRUE(uitest::PumpUntil([&] { return closed.isNull(); }, 5000));
        ASSERT_TRUE(again);
        ASSERT_TRUE(uitest::PumpUntil([&] { return again->isVisible(); }, 5000));
        ASSERT_TRUE(uitest::PumpUntil([&] { return !ShownBodies(*again->WebBrowser).empty(); }, 20000));
        EXPECT_EQ(ShownBodies(*again->WebBrowser), (std::vector<std::string> {text}));
        CloseAllTalkingForms();
        ASSERT_TRUE(uitest::PumpUntil([&] { return again.isNull(); }, 5000));
    }
}

// The view starts on a turn of its own, the window still hidden, and the window shows on a
// later one; a window closed between never shows.
TEST_F(TalkingFormTest, TheViewStartsOnATurnOfItsOwnBeforeTheWindowShows)
{
    SetChatHost(hostA_.get());
    for (const bool closeBetween : { true, false }) {
        SCOPED_TRACE(closeBetween ? "closed between" : "left to show");
        QPointer<TTalkingForm> a = OpenTalkingForm("10002", true);
        ASSERT_TRUE(a);
        TShows shows;
        a->installEventFilter(&shows);
        EXPECT_TRUE(a->WebBrowser->page()->requestedUrl().isEmpty()) << "started in the turn that opened it";
        ASSERT_TRUE(uitest::PassesUntil([&] { return !a->WebBrowser->page()->requestedUrl().isEmpty(); }, 5000));
        EXPECT_FALSE(a->isVisible()) << "shown in the turn that started its view";
        if (closeBetween) {
            EXPECT_TRUE(a->close());
            ASSERT_TRUE(uitest::PumpUntil([&] { return a.isNull(); }, 5000));
            EXPECT_EQ(shows.Count, 0);
            continue;
        }
        ASSERT_TRUE(uitest::PumpUntil([&] { return a->isVisible(); }, 5000));
        EXPECT_EQ(shows.Count, 1);
    }
}

// The window's texts are read on a turn of their own, after its view started and before it
// shows: the turn that shows it only lays it out and draws it. The side pane's button still
// names what it does to the pane as shown.
TEST_F(TalkingFormTest, TheWindowsTextsAreReadOnATurnOfTheirOwnBeforeItShows)
{
    SetChatHost(hostA_.get());
    QPointer<TTalkingForm> a = OpenTalkingForm("10002", true);
    ASSERT_TRUE(a);
    // The pane button's tip is the first of the texts the window reads.
    const auto read = [&] { return !a->spbShowHideUserInformation->toolTip().isEmpty(); };
    EXPECT_FALSE(read()) << "read in the turn that opened it";
    ASSERT_TRUE(uitest::PassesUntil([&] { return !a->WebBrowser->page()->requestedUrl().isEmpty(); }, 5000));
    EXPECT_FALSE(read()) << "read in the turn that started its view";
    ASSERT_TRUE(uitest::PassesUntil([&] { return read() || a->isVisible(); }, 5000));
    EXPECT_TRUE(read());
    EXPECT_FALSE(a->isVisible()) << "read in the turn that shows it";
    ASSERT_TRUE(uitest::PumpUntil([&] { return a->isVisible(); }, 5000));
    const TTalkingFormTexts& t = a->Texts();
    EXPECT_EQ(a->spbShowHideUserInformation->toolTip().toStdString(),
        a->pnlUserInformation->isVisible() ? t.StrHideUser : t.StrShowUser);
}

// A window hidden before it showed stays hidden and open; a later request shows it with what
// arrived meanwhile.
TEST_F(TalkingFormTest, AWindowHiddenInTheTurnThatOpenedItStaysHidden)
{
    SetChatHost(hostA_.get());
    QPointer<TTalkingForm> a = OpenTalkingForm("10002", false);
    ASSERT_TRUE(a);
    hostA_->Router().ReceivedMessage(Message("10002", "10001", "meanwhile", NowAsDateTime()));
    a->hide();
    uitest::PumpUntil([] { return false; }, 200);
    ASSERT_TRUE(a);
    EXPECT_FALSE(a->isVisible());
    EXPECT_EQ(FindTalkingForm("10002"), a.data());
    // On a loaded machine its turns may still be under way: the request shows it either way.
    EXPECT_EQ(OpenTalkingForm("10002", true), a.data());
    EXPECT_TRUE(uitest::PumpUntil([&] { return a && a->isVisible(); }, 5000));
    ASSERT_TRUE(a);
    ASSERT_TRUE(uitest::PumpUntil([&] { return !ShownBodies(*a->WebBrowser).empty(); }, 20000));
    EXPECT_EQ(ShownBodies(*a->WebBrowser), (std::vector<std::string> {"meanwhile"}));

    // Hidden and asked for again before its own turns came: the later request wins.
    delete a.data();
    QPointer<TTalkingForm> b = OpenTalkingForm("10002", false);
    ASSERT_TRUE(b);
    b->hide();
    EXPECT_EQ(OpenTalkingForm("10002", true), b.data());
    EXPECT_TRUE(uitest::PumpUntil([&] { return b && b->isVisible(); }, 5000));
}

// The turns after: the window shows once (raised when either request asked for it), and its
// view holds what arrived before it was ready, then what came later, in order.
TEST_F(TalkingFormTest, AWindowShowsOnTheNextTurnWithWhatArrivedMeanwhile)
{
    hostA_->ChatSettings().ShowHistoryInNewWindow = false;
    SetChatHost(hostA_.get());
    QPointer<TTalkingForm> a = OpenTalkingForm("10002", false);
    ASSERT_TRUE(a);
    TShows shows;
    a->installEventFilter(&shows);
    hostA_->Router().ReceivedMessage(Message("10002", "10001", "first", NowAsDateTime()));
    EXPECT_EQ(OpenTalkingForm("10002", true), a.data());
    EXPECT_FALSE(a->isVisible());
    ASSERT_TRUE(uitest::PumpUntil([&] { return a->isVisible(); }, 5000));
    EXPECT_FALSE(a->isMinimized()) << "the second request asked for the window in front";
    hostA_->Router().ReceivedMessage(Message("10002", "10001", "second", NowAsDateTime() + 1e-6));
    ASSERT_TRUE(uitest::PumpUntil([&] { return a->IsViewReady() && ShownBodies(*a->WebBrowser).size() >= 2; }, 20000));
    EXPECT_EQ(ShownBodies(*a->WebBrowser), (std::vector<std::string> {"first", "second"}));
    EXPECT_EQ(shows.Count, 1);
    EXPECT_FALSE(shows.SeenMinimised);
    EXPECT_TRUE(hostA_->UnreadQueue().Empty());
}

TEST_F(TalkingFormTest, ManyUnreadAppearOverSeveralTurnsAndLeaveTheQueueOnlyAsShown)
{
    // More than one turn's worth: what arrives meanwhile comes behind them, and a window that
    // goes before the last is shown leaves the rest unread.
    constexpr int kCount = 300;
    hostA_->ChatSettings().ShowHistoryInNewWindow = false;
    // One chunk a turn, however fast the machine.
    const std::chrono::milliseconds slice = TTalkingForm::UnreadSlice();
    TTalkingForm::UnreadSlice() = std::chrono::milliseconds(0);
    struct Restore {
        std::chrono::milliseconds was;
        ~Restore() { TTalkingForm::UnreadSlice() = was; }
    } restore { slice };
    const TDateTime now = NowAsDateTime();
    auto receive = [&](const std::string& prefix, int n) {
        for (int i = 0; i < n; ++i)
            hostA_->Router().ReceivedMessage(Message("10002", "10001", prefix + std::to_string(i), now + i / 1e7));
    };
    receive("q", kCount);
    SetChatHost(hostA_.get());
    QPointer<TTalkingForm> a = OpenTalkingForm("10002", true);
    ASSERT_TRUE(a);
    ASSERT_TRUE(uitest::PassesUntil([&] { return a->WebBrowser->AppendedBlocks() >= 1; }));
    ASSERT_FALSE(a->IsViewReady()) << "every unread message was shown in the first turn";
    const size_t left = UnreadCount(hostA_->UnreadQueue(), "10002");
    ASSERT_GT(left, 0u);
    ASSERT_LT(left, static_cast<size_t>(kCount));
    a->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_FALSE(a);
    uitest::PumpUntil([] { return false; }, 200);
    EXPECT_EQ(UnreadCount(hostA_->UnreadQueue(), "10002"), left);
    EXPECT_TRUE(hostA_->StoppedUserFlashes.empty()) << "the contact still has unread messages";

    a = OpenTalkingForm("10002", true);
    ASSERT_TRUE(a);
    ASSERT_TRUE(uitest::PassesUntil([&] { return a->WebBrowser->AppendedBlocks() >= 1; }));
    ASSERT_FALSE(a->IsViewReady());
    receive("late", 3);
    ASSERT_TRUE(uitest::PumpUntil([&] { return a->IsViewReady() && a->WebBrowser->AppendedBlocks() >= left + 3; }, 30000));
    std::vector<std::string> expected;
    for (size_t i = kCount - left; i < static_cast<size_t>(kCount); ++i)
        expected.push_back("q" + std::to_string(i));
    for (int i = 0; i < 3; ++i)
        expected.push_back("late" + std::to_string(i));
    EXPECT_EQ(ShownBodies(*a->WebBrowser), expected);
    EXPECT_TRUE(hostA_->UnreadQueue().Empty());
    EXPECT_EQ(hostA_->StoppedUserFlashes, std::vector<std::string> {"10002"});
}

TEST_F(TalkingFormTest, SendLimitsThroughTheWindow)
{
    TTalkingForm* a = Open(*hostA_, "10002");
    ASSERT_TRUE(a);
    Send(*a, **a_, "first");
    // Within a second: only the notice, the text stays.
    clock_->Advance(999);
    Type(*a, "second");
    a->btSendClick();
    EXPECT_EQ(a->RichEdInputer->toPlainText().toStdString(), "second");
    EXPECT_EQ((**a_).Chat().PendingMessages.Count(), 0u);
    clock_->Advance(1);
    Send(*a, **a_, "second");
    clock_->Advance(kSendIntervalMs);
    // Blank input is refused with its text.
    Type(*a, "  \n ");
    a->btSendClick();
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0], a->Texts().StrSorryCannotSendEmpty);
    // Too long: refused, kept.
    Type(*a, std::string(3865, 'x'));
    a->btSendClick();
    ASSERT_EQ(boxes_.size(), 2u);
    EXPECT_EQ(boxes_[1], a->Texts().StrSorryWriteMsgOverlong);
    EXPECT_EQ(a->RichEdInputer->toPlainText().size(), 3865);
    // A send the client refuses keeps the typed text.
    TClientStateForTests::Rights(**a_) = std::string(36, '0');
    Type(*a, "refused");
    a->btSendClick();
    ASSERT_EQ(boxes_.size(), 3u);
    EXPECT_EQ(a->RichEdInputer->toPlainText().toStdString(), "refused");
    ASSERT_TRUE(uitest::PumpUntil([&] { return a->WebBrowser->AppendedBlocks() >= 3; }, 10000));
    const std::string text = chatui::Evaluate(*a->WebBrowser, "document.body.innerText").toString().toStdString();
    EXPECT_NE(text.find("抱歉，您发送消息的速度太快了！"), std::string::npos);
    EXPECT_EQ(ShownBodies(*a->WebBrowser), (std::vector<std::string> {"first", "second"}));
}

TEST_F(TalkingFormTest, TypingNoticesAndShakes)
{
    TTalkingForm* a = Open(*hostA_, "10002");
    TTalkingForm* b = Open(*hostB_, "10001");
    ASSERT_TRUE(a && b);
    Type(*a, "h");
    ASSERT_TRUE(uitest::PumpUntil([&] { return !b->lblState->text().isEmpty(); }, 10000));
    EXPECT_TRUE(b->lblState->text().endsWith(QString::fromStdString(b->Texts().StrWritingText)));
    a->RichEdInputer->clear();
    ASSERT_TRUE(uitest::PumpUntil([&] { return b->lblState->text().isEmpty(); }, 10000));

    a->spbShakeWindowClick();
    ASSERT_TRUE(uitest::PumpUntil([&] {
        return chatui::Evaluate(*b->WebBrowser, "document.body.innerText").toString().contains(
            QString::fromStdString(b->Texts().StrUserSendYouOneShake));
    }, 10000));
    // Again within five minutes: refused here, nothing sent.
    clock_->Advance(kShakeIntervalMs - 1);
    a->spbShakeWindowClick();
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0], a->Texts().StrSorryCannotHourlySendShake);
    clock_->Advance(1);
    a->spbShakeWindowClick();
    EXPECT_EQ(boxes_.size(), 1u);
    ASSERT_TRUE(uitest::PumpUntil([&] {
        return chatui::Evaluate(*b->WebBrowser, "document.body.innerText").toString().count(
                   QString::fromStdString(b->Texts().StrUserSendYouOneShake)) == 2;
    }, 10000));
}

TEST_F(TalkingFormTest, AShakeOpensTheClosedWindowAndShowsOnce)
{
    TTalkingForm* a = Open(*hostA_, "10002");
    ASSERT_TRUE(a);
    a->spbShakeWindowClick();
    ASSERT_TRUE(uitest::PumpUntil([&] { return FindTalkingForm("10001") != nullptr; }, 10000));
    TTalkingForm* b = FindTalkingForm("10001");
    ASSERT_TRUE(uitest::PumpUntil([&] {
        return b->IsViewReady() && chatui::Evaluate(*b->WebBrowser, "document.body.innerText").toString().contains(
            QString::fromStdString(b->Texts().StrUserSendYouOneShake));
    }, 20000));
    EXPECT_EQ(&b->Host(), hostB_.get());
}

TEST_F(TalkingFormTest, AnUnknownFaceWaitsIsAskedForOnceAndAppearsWhenItArrives)
{
    TTalkingForm* a = Open(*hostA_, "10002");
    TTalkingForm* b = Open(*hostB_, "10001");
    ASSERT_TRUE(a && b);
    const std::string id = "0123456789abcdef0123456789abcdef";
    // The sender has the face among its own; only the receiver waits for it.
    uitest::TempFolder own;
    hostA_->CustomFiles[id] = own.Write(id + ".png", "png");
    Send(*a, **a_, "[IMG:" + id + "] x [IMG:" + id + "][IMG:" + id + "]");
    ASSERT_TRUE(uitest::PumpUntil([&] {
        return chatui::Evaluate(*b->WebBrowser, "document.getElementsByTagName('img').length").toInt() == 3;
    }, 10000));
    auto asked = [&] {
        size_t n = 0;
        for (const auto& f : b_->Link()->Received())
            n += f.Type == mtPleaseSendFace;
        return n;
    };
    ASSERT_TRUE(uitest::PumpUntil([&] { return asked() >= 1; }, 10000));
    uitest::PumpUntil([] { return false; }, 200);
    EXPECT_EQ(asked(), 1u) << "three pictures, one request";
    EXPECT_EQ(WaitingFaces().Count(), 3u);

    uitest::TempFolder faces;
    const std::string file = faces.Write(id + ".png", "png");
    FaceFileReceived(file);
    EXPECT_EQ(WaitingFaces().Count(), 0u);
    ASSERT_TRUE(uitest::PumpUntil([&] {
        return chatui::Evaluate(*b->WebBrowser, "(function(){var n=0,im=document.getElementsByTagName('img');"
                                               "for(var i=0;i<im.length;i++)if(im[i].getAttribute('src').indexOf('" + id
                + "')>=0)n++;return n;})()")
                   .toInt()
            == 3;
    }, 10000));
    EXPECT_EQ(chatui::Evaluate(*b->WebBrowser, chatui::ActiveContentScript()).toString().toStdString(), "");
}

TEST_F(TalkingFormTest, HistoryPaneShowsTheNewestTwentyOldestFirst)
{
    const TDateTime now = NowAsDateTime();
    for (int i = 0; i < 25; ++i)
        historyA_.AddMessage(Message(i % 2 ? "10001" : "10002", i % 2 ? "10002" : "10001", "h" + std::to_string(i), now - 1 + i / 1000.0));
    TTalkingForm* a = Open(*hostA_, "10002");
    ASSERT_TRUE(a);
    a->spbHistoryClick();
    ASSERT_TRUE(a->HistoryPane());
    ASSERT_TRUE(uitest::PumpUntil([&] { return a->HistoryPane()->ShownRows() >= 0; }, 20000));
    EXPECT_EQ(a->HistoryPane()->ShownRows(), 20);
    std::vector<std::string> expected;
    for (int i = 5; i < 25; ++i)
        expected.push_back("h" + std::to_string(i));
    ASSERT_TRUE(uitest::PumpUntil([&] { return ShownBodies(*a->HistoryPane()->WebBrowser).size() == 20; }, 10000));
    EXPECT_EQ(ShownBodies(*a->HistoryPane()->WebBrowser), expected);
    a->spbHistoryClick();
    EXPECT_FALSE(a->HistoryPane());
}

TEST_F(TalkingFormTest, RegistryFindsOpensAndCascades)
{
    SetChatHost(hostA_.get());
    TTalkingForm* first = OpenTalkingForm("ABC", true);
    EXPECT_EQ(OpenTalkingForm("abc", true), first);
    EXPECT_EQ(FindTalkingForm("Abc"), first);
    TTalkingForm* team = OpenTeamTalkingForm(1001, false);
    ASSERT_TRUE(team && team != first);
    EXPECT_EQ(FindTalkingForm("1001"), nullptr);
    EXPECT_EQ(FindTeamTalkingForm(1001), team);
    ASSERT_TRUE(uitest::PumpUntil([&] { return team->isVisible(); }));
    EXPECT_TRUE(team->isMinimized()) << "a window opened without activation waits minimised";
    TTalkingForm* second = OpenTalkingForm("xyz", true);
    EXPECT_EQ(second->pos(), team->pos() + QPoint(20, 20));
    EXPECT_EQ(GetTalkingFormCount(), 3);
    // A team I am not in: its number as caption, the not-a-member hint, the input disabled.
    uitest::PumpUntil([] { return false; }, 50);
    EXPECT_EQ(team->windowTitle().toStdString(), "1001 - " + team->Texts().StrTeamTalk);
    EXPECT_FALSE(team->pnlClient->isEnabled());
    EXPECT_NE(team->LblHint->text().toStdString().find("1001"), std::string::npos);
    CloseAllTalkingForms();
    EXPECT_EQ(GetTalkingFormCount(), 0);
}

// The font dialog belongs to its window: a font chosen in it reaches the input, and a window
// that a client event frees while the dialog is open (a login as someone else frees the old
// account's windows) takes the dialog with it; nothing is left pointing at either.
TEST_F(TalkingFormTest, TheFontDialogGoesWithAWindowAClientEventCloses)
{
    SetChatHost(hostA_.get());
    QPointer<TTalkingForm> form = OpenTalkingForm("10002", true);
    ASSERT_TRUE(form);
    form->spbFont->click();
    QPointer<QFontDialog> dialog = qobject_cast<QFontDialog*>(form->FontDialog());
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->parentWidget(), form.data());
    // A second click brings the same dialog forward.
    form->spbFont->click();
    EXPECT_EQ(form->FontDialog(), dialog.data());
    QFont chosen = form->RichEdInputer->font();
    chosen.setPointSize(chosen.pointSize() + 5);
    dialog->setCurrentFont(chosen);
    dialog->accept();
    EXPECT_EQ(form->RichEdInputer->font().pointSize(), chosen.pointSize());
    ASSERT_TRUE(uitest::PumpUntil([&] { return dialog.isNull(); }, 2000)) << "a closed dialog frees itself";

    form->spbFont->click();
    dialog = qobject_cast<QFontDialog*>(form->FontDialog());
    ASSERT_TRUE(dialog);
    TClientStateForTests::SetLoginName(**a_, "10003");
    SetTalkingFormsConnected(true);
    EXPECT_TRUE(form.isNull());
    EXPECT_TRUE(dialog.isNull());
    EXPECT_EQ(GetTalkingFormCount(), 0);
    uitest::PumpUntil([] { return false; }, 50);
    TClientStateForTests::SetLoginName(**a_, "10001");
}

TEST_F(TalkingFormTest, HeaderAndHintFollowThePeer)
{
    TTalkingForm* a = Open(*hostA_, "10002");
    ASSERT_TRUE(a);
    a->RebuildHeader();
    EXPECT_TRUE(a->lblDest->text().startsWith(QString::fromStdString(a->Texts().StrSendTo + ": ")));
    EXPECT_TRUE(a->pnlClient->isEnabled());
    // The peer goes offline: the hint says so.
    TTalvaneUser* peer = (**a_).Users().FindUser("10002");
    ASSERT_TRUE(peer);
    peer->LoginState = stOffline;
    peer->Watchword = "<b>not markup</b>";
    a->RebuildHeader();
    EXPECT_FALSE(a->pnlHint->isHidden());
    EXPECT_EQ(a->LblHint->text().toStdString(), a->Texts().StrReverCanNotRestoreBeState + "(离线)");
    EXPECT_EQ(a->lblDest->textFormat(), Qt::PlainText);
    EXPECT_TRUE(a->lblDest->toolTip().contains("<b>not markup</b>"));
}

// Logged in, a spare window is built on a quiet turn, out of sight of the finders and counts;
// the next new window is that very window, showing its peer, its history and what came
// unread, and another spare follows. Logging out frees it and no other is built until the
// next login.
TEST_F(TalkingFormTest, TheSpareWindowIsTheNextOneOpenedAndOutOfSightUntilThen)
{
    const TDateTime now = NowAsDateTime();
    for (int i = 0; i < 2; ++i)
        historyA_.AddMessage(Message("10002", "10001", "old" + std::to_string(i), now - 1 + i / 100.0));
    SetChatHost(hostA_.get());
    SetTalkingFormsConnected(true);
    ASSERT_TRUE(uitest::PumpUntil([] { return SpareTalkingForm() != nullptr; }, 10000));
    QPointer<TTalkingForm> spare = SpareTalkingForm();
    EXPECT_FALSE(spare->isVisible());
    EXPECT_EQ(GetTalkingFormCount(), 0);
    EXPECT_TRUE(TalkingForms().empty());
    EXPECT_EQ(FindTalkingForm(""), nullptr);
    EXPECT_EQ(FindTeamTalkingForm(0), nullptr);
    EXPECT_EQ(hostA_->Router().Windows().FindUserWindow(""), nullptr);
    CloseTalkingForms();
    ApplySendKeyToTalkingForms();
    EXPECT_TRUE(spare);

    // Settings stored after it was built reach it when it is taken.
    hostA_->ChatSettings().Geometry = TRect {140, 120, 140 + 640, 120 + 420};
    hostA_->ChatSettings().CtrlEnterSendMessage = true;
    hostA_->Router().ReceivedMessage(Message("10002", "10001", "unread", now));
    TTalkingForm* a = OpenTalkingForm("10002", true);
    EXPECT_EQ(a, spare.data()) << "the spare is the window opened";
    EXPECT_EQ(FindTalkingForm("10002"), a);
    EXPECT_EQ(GetTalkingFormCount(), 1);
    EXPECT_EQ(a->OwnerLoginName(), "10001");
    EXPECT_EQ(a->pos(), QPoint(140, 120));
    EXPECT_EQ(a->height(), 420);
    EXPECT_TRUE(a->actCtrlEnter->isChecked());
    ASSERT_TRUE(uitest::PumpUntil([&] { return a->isVisible() && a->IsViewReady(); }, 20000));
    EXPECT_TRUE(a->windowTitle().contains("10002"));
    ASSERT_TRUE(uitest::PumpUntil([&] { return ShownBodies(*a->WebBrowser).size() >= 3; }, 10000));
    EXPECT_EQ(ShownBodies(*a->WebBrowser), (std::vector<std::string> {"old0", "old1", "unread"}));
    EXPECT_TRUE(hostA_->UnreadQueue().Empty());

    ASSERT_TRUE(uitest::PumpUntil([&] { return SpareTalkingForm() && SpareTalkingForm() != a; }, 10000));
    QPointer<TTalkingForm> next = SpareTalkingForm();
    EXPECT_EQ(TalkingForms(), std::vector<TTalkingForm*> {a});
    TTalkingForm* b = OpenTeamTalkingForm(1001, false);
    EXPECT_EQ(b, next.data()) << "a team window takes the spare too";
    EXPECT_TRUE(b->IsTeam());

    // Logging out: the windows go, the spare too, and none is built meanwhile.
    ASSERT_TRUE(uitest::PumpUntil([&] { return SpareTalkingForm() && SpareTalkingForm() != b; }, 10000));
    next = SpareTalkingForm();
    SetTalkingFormsConnected(false);
    EXPECT_TRUE(next.isNull());
    CloseAllTalkingForms();
    uitest::PumpUntil([] { return false; }, 800);
    EXPECT_EQ(SpareTalkingForm(), nullptr);
    EXPECT_EQ(GetTalkingFormCount(), 0);
    SetTalkingFormsConnected(true);
    ASSERT_TRUE(uitest::PumpUntil([] { return SpareTalkingForm() != nullptr; }, 10000));
    CloseAllTalkingForms();
    EXPECT_EQ(SpareTalkingForm(), nullptr) << "closing every window frees the spare";
}

// A spare built under other looks or for someone else is never the next window: it is freed
// (at once when the change is announced) and the window opened has the looks of now.
TEST_F(TalkingFormTest, ASpareBuiltUnderOtherLooksOrOwnerIsNotTheNextWindow)
{
    constexpr ui::TColor kBefore = 0xC08040, kAfter = 0x3060A0;
    struct {
        const char* name;
        std::function<void()> change;
        bool freedAtOnce;
        ui::TColor color;
        std::string owner;
    } rows[] = {
        { "colour changed and announced", [&] { hostA_->SetUIMainColor(kAfter); ApplyTalkingFormsSkinColor(kAfter); },
            true, kAfter, "10001" },
        { "colour changed unannounced", [&] { hostA_->SetUIMainColor(kAfter); }, false, kAfter, "10001" },
        { "skin announced", [&] { SetTalkingFormsSkinName("VistaMainForm"); }, true, kBefore, "10001" },
        { "logged in as another", [&] { TClientStateForTests::SetLoginName(**a_, "10003"); }, false, kBefore, "10003" },
        { "another host between", [&] { SetChatHost(hostB_.get()); SetChatHost(hostA_.get()); }, true, kBefore, "10001" },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        hostA_->SetUIMainColor(kBefore);
        TClientStateForTests::SetLoginName(**a_, "10001");
        SetChatHost(hostA_.get());
        SetTalkingFormsConnected(true);
        ASSERT_TRUE(uitest::PumpUntil([] { return SpareTalkingForm() != nullptr; }, 10000));
        QPointer<TTalkingForm> spare = SpareTalkingForm();
        row.change();
        EXPECT_EQ(spare.isNull(), row.freedAtOnce);
        TTalkingForm* a = OpenTalkingForm("10002", false);
        ASSERT_TRUE(a);
        EXPECT_TRUE(spare.isNull()) << "a stale spare goes";
        EXPECT_NE(a, spare.data());
        EXPECT_EQ(a->WindowColor(), row.color);
        EXPECT_EQ(a->OwnerLoginName(), row.owner);
        CloseAllTalkingForms();
    }
    TClientStateForTests::SetLoginName(**a_, "10001");
}

// A link lost and restored by itself keeps the spare, as does the colour every login announces
// again; a logout, or a reconnection given up, frees it. A spare kept is the next window.
TEST_F(TalkingFormTest, TheSpareOutlivesALinkRestoredByItselfButNotALogout)
{
    struct {
        const char* name;
        std::function<void()> step;
        bool kept;
    } rows[] = {
        { "cut off and restored", [] { SetTalkingFormsConnected(false, true); SetTalkingFormsConnected(true); }, true },
        { "colour announced unchanged", [&] { ApplyTalkingFormsSkinColor(hostA_->UIMainColor()); }, true },
        { "logged out", [] { SetTalkingFormsConnected(false); }, false },
        { "reconnection given up", [] { SetTalkingFormsConnected(false, true); SetTalkingFormsConnected(false); }, false },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SetChatHost(hostA_.get());
        SetTalkingFormsConnected(true);
        ASSERT_TRUE(uitest::PumpUntil([] { return SpareTalkingForm() != nullptr; }, 10000));
        QPointer<TTalkingForm> spare = SpareTalkingForm();
        row.step();
        EXPECT_EQ(!spare.isNull(), row.kept);
        if (row.kept) {
            EXPECT_EQ(SpareTalkingForm(), spare.data());
            EXPECT_EQ(OpenTalkingForm("10002", false), spare.data());
        }
        CloseAllTalkingForms();
    }
}

// A file offered from one window appears as a block in the peer's window (opened for it);
// what the peer does with its links reaches the sender's block.
TEST_F(TalkingFormTest, TheTeamMemberListShowsScrollsAndFollowsItsMembers)
{
    TTalvaneClient& client = **a_;
    auto team = std::make_unique<TTalvaneTeam>(&client);
    team->TeamID = 1001;
    team->TeamCaption = "项目组";
    team->Creater = "10002";
    std::string members;
    for (int i = 1; i <= 20; ++i)
        members += "1000" + std::to_string(i) + "\n";
    team->Members = members;
    TTalvaneTeam* shown = TClientStateForTests::Teams(client).Add("1001", std::move(team));
    // Half the members online (10001 and 10002 are, on the server).
    for (int i = 3; i <= 20; ++i) {
        TTalvaneUser* user = client.Users().FindUser("1000" + std::to_string(i));
        ASSERT_TRUE(user);
        user->LoginState = i % 2 ? stOnline : stOffline;
    }
    SetChatHost(hostA_.get());
    TTalkingForm* form = OpenTeamTalkingForm(1001, true);
    ASSERT_TRUE(form && form->FTeamMembersView);
    form->resize(640, 480);
    // It shows a few turns after it opens.
    ASSERT_TRUE(uitest::PumpUntil([&] { return form->isVisible(); }, 5000));
    uitest::PumpUntil([] { return false; }, 100);
    ui::TTalvaneContacterListView& view = *form->FTeamMembersView;
    ASSERT_EQ(view.Items().Count(), 20);
    const int online = view.OnlineNumeric();
    EXPECT_EQ(form->lblTeamMemberCount->text().toStdString(),
        form->Texts().StrActor + "(" + std::to_string(online) + "/20)");

    // The caption sits on the list, and the list fills the panel down to its bottom and scrolls.
    const QRect caption = form->lblTeamMemberCount->geometry();
    const QRect list = view.geometry();
    EXPECT_LE(list.top() - caption.bottom(), 8) << "an empty band between the caption and the list";
    EXPECT_GE(list.bottom(), form->pnlTeamMembers->height() - 8) << "the list stops short of its panel";
    EXPECT_LT(view.height(), 20 * view.RowHeight());
    EXPECT_TRUE(view.ScrollBar()->Layout().visible) << "twenty rows without a scroll bar";
    EXPECT_TRUE(view.ScrollBar()->isVisible());

    // A selected row is a light bar: its text stays readable.
    view.Items()[0]->SetSelected(true);
    const QImage rows = view.ListBox()->grab().toImage();
    const QColor bar = rows.pixelColor(rows.width() - 6, view.RowHeight() / 2);
    EXPECT_GT(qGray(bar.rgb()), 160) << "selected row painted " << bar.name().toStdString();

    // A member goes offline and another leaves the team: the rows and the count follow.
    const int firstOnline = [&] {
        for (int i = 0; i < view.Items().Count(); ++i)
            if (view.Items()[i]->LoginState() == ui::TContactPresence::Online)
                return i;
        return -1;
    }();
    ASSERT_GE(firstOnline, 0);
    const QString goingLogin = view.Items().Get(firstOnline);
    TTalvaneUser* going = client.Users().FindUser(goingLogin.toStdString());
    ASSERT_TRUE(going);
    going->LoginState = stOffline;
    UpdateTalkingFormsUser(*going);
    ASSERT_GE(view.Items().IndexOf(goingLogin), 0);
    EXPECT_EQ(view.Items()[view.Items().IndexOf(goingLogin)]->LoginState(), ui::TContactPresence::Offline);
    EXPECT_EQ(view.OnlineNumeric(), online - 1);
    shown->Members = ListWithoutName(shown->Members, "100020");
    UpdateTeamTalkingForm(*shown);
    EXPECT_EQ(view.Items().Count(), 19);
    EXPECT_LT(view.Items().IndexOf(QStringLiteral("100020")), 0);
    EXPECT_EQ(form->lblTeamMemberCount->text().toStdString(),
        form->Texts().StrActor + "(" + std::to_string(online - 1) + "/19)");
    CloseAllTalkingForms();
}

// The side panes of a user window: each pane's menu shows its head image, its card or its
// video, the panel beside the conversation as wide as the wider page; the cards show the two
// users; a GIF head moves only while the main window's setting says so.
TEST_F(TalkingFormTest, TheSidePanesShowTheirPagesCardsAndMovingHeads)
{
    TTalvaneClient& client = **a_;
    TTalvaneUser* peer = client.Users().FindUser("10002");
    ASSERT_TRUE(peer);
    peer->TrueName = "李娜";
    TTalkingForm* form = Open(*hostA_, "10002");
    ASSERT_TRUE(form);
    form->ShowMyInfo();
    EXPECT_EQ(form->cardYour->TrueNameEdit()->text(), QStringLiteral("李娜"));

    const auto choose = [form](const char* item) {
        QAction* a = form->findChild<QAction*>(QString::fromLatin1(item));
        ASSERT_TRUE(a) << item;
        a->trigger();
    };
    const struct {
        const char* item;
        bool mine;
        const char* page;
        int panelWidth;
    } steps[] = {
        { "miMyCard", true, "cardMine", 200 },
        { "miMyHeadImage", true, "tsMyHeadImage", 114 },
        { "miYourVideo", false, "tsYourVideo", 260 },   // 240*180 unless chosen otherwise
        { "miYour160", false, "tsYourVideo", 180 },
        { "miYourCard", false, "cardYour", 200 },
        { "miYourHeadImage", false, "tsYourHeadImage", 114 },
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.item);
        choose(step.item);
        QStackedWidget* pages = step.mine ? form->pgcMyInfo : form->pgcYourInfo;
        EXPECT_EQ(pages->currentWidget()->objectName(), QString::fromLatin1(step.page));
        EXPECT_EQ(form->pnlUserInformation->maximumWidth(), step.panelWidth);
        EXPECT_TRUE(form->findChild<QAction*>(QString::fromLatin1(step.item))->isChecked());
    }
    // The video picture keeps its chosen size inside its border.
    choose("miYourVideo");
    const QLabel* video = form->findChild<QLabel*>("ImgYourVideo");
    ASSERT_TRUE(video);
    EXPECT_EQ(video->size(), QSize(160, 120));
    choose("miYourHeadImage");

    // A two-frame GIF as the peer's head.
    const unsigned char gif[] = {
        'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF,
        0x21, 0xFF, 0x0B, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 0, 0, 0,
        0x21, 0xF9, 4, 0, 10, 0, 0, 0, 0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 0x01, 0,
        0x21, 0xF9, 4, 0, 10, 0, 0, 0, 0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x4C, 0x01, 0, 0x3B,
    };
    const std::string bytes(reinterpret_cast<const char*>(gif), sizeof gif);
    peer->HeadImageFileType = 1;
    peer->HeadImageHashValue = MD5Hex(bytes);
    const std::string headFile = peer->GetHeadImageFileName();
    ASSERT_FALSE(headFile.empty());
    std::filesystem::create_directories(std::filesystem::path(headFile).parent_path());
    {
        std::ofstream out(headFile, std::ios::binary);
        out << bytes;
    }
    ASSERT_EQ(peer->GetHeadImageFileName(), headFile);
    ASSERT_TRUE(std::filesystem::exists(headFile));
    for (bool animate : { true, false, true }) {
        SCOPED_TRACE(animate);
        hostA_->ChatSettings().ShowGIFInTalkingForm = animate;
        ReloadTalkingFormsGifHeadImages();
        QMovie* movie = form->tsYourHeadImage->movie();
        EXPECT_EQ(movie != nullptr, animate);
        if (movie)
            EXPECT_EQ(movie->state(), QMovie::Running);
        else
            EXPECT_FALSE(form->tsYourHeadImage->pixmap().isNull());
    }
    CloseAllTalkingForms();
}

TEST_F(TalkingFormTest, TheToolBarButtonsNeitherOverlapNorHideBesideTheSidePanes)
{
    TTalkingForm* form = Open(*hostA_, "10002");
    ASSERT_TRUE(form);
    const std::vector<ui::TTalvaneSpeedButton*> peerButtons { form->spbAddUser, form->spbSendFile, form->spbAudio,
        form->spbVideo, form->spbRemoteControl, form->spbSendFolder };
    // What is wrong with the bar as laid out now; empty when every button is whole and apart.
    const auto faults = [&] {
        std::vector<std::string> found;
        std::vector<ui::TTalvaneSpeedButton*> shown;
        for (auto* b : form->pnlToolBar->findChildren<ui::TTalvaneSpeedButton*>())
            if (b->isVisible())
                shown.push_back(b);
        for (auto* b : peerButtons)
            if (!b->isVisible())
                found.push_back(b->objectName().toStdString() + " hidden");
        for (size_t i = 0; i < shown.size(); ++i) {
            const QRect r = shown[i]->geometry();
            if (r.width() < shown[i]->AutoWidth())
                found.push_back(shown[i]->objectName().toStdString() + " narrower than its caption");
            if (!form->pnlToolBar->rect().contains(r))
                found.push_back(shown[i]->objectName().toStdString() + " outside the bar");
            for (size_t j = i + 1; j < shown.size(); ++j)
                if (r.intersects(shown[j]->geometry()))
                    found.push_back(shown[i]->objectName().toStdString() + " over " + shown[j]->objectName().toStdString());
        }
        const QRect bar(form->pnlToolBar->mapTo(form, QPoint()), form->pnlToolBar->size());
        const QRect side(form->pnlUserInformation->mapTo(form, QPoint()), form->pnlUserInformation->size());
        if (form->pnlUserInformation->isVisible() && bar.intersects(side))
            found.push_back("bar under the side pane");
        return found;
    };
    const char* panes[] = { "miYourHeadImage", "miMyCard", "miYourVideo" };   // 114, 200 and 260 wide
    const int widths[] = { 300, 498, 560, 900 };
    for (const char* pane : panes) {
        QAction* a = form->findChild<QAction*>(QString::fromLatin1(pane));
        ASSERT_TRUE(a) << pane;
        a->trigger();
        for (int width : widths) {
            SCOPED_TRACE(std::string(pane) + " at " + std::to_string(width));
            form->resize(width, 420);
            uitest::PumpUntil([&] { return faults().empty(); }, 3000);
            for (const std::string& fault : faults())
                ADD_FAILURE() << fault;
            EXPECT_GE(form->width(), std::min(width, 498));
        }
    }
    // The window gives the room back once the wide pane goes (260 wide, the heads 114).
    form->resize(300, 420);
    uitest::PumpUntil([&] { return faults().empty(); }, 3000);
    const int wide = form->width();
    for (const char* pane : { "miMyHeadImage", "miYourHeadImage" })
        form->findChild<QAction*>(QString::fromLatin1(pane))->trigger();
    const int least = std::max(498, wide - (260 - 114));
    EXPECT_TRUE(uitest::PumpUntil([&] {
        form->resize(300, 420);
        return form->width() <= least;
    }, 3000)) << form->width() << " over " << least;
    EXPECT_TRUE(faults().empty());
    CloseAllTalkingForms();
}

// A low window: the conversation gives way first, the input and 发送 stay whole; the input
// keeps its height while the window changes and there is room.
TEST_F(TalkingFormTest, AtSmallSizesTheConversationGivesWayToTheInputAndSend)
{
    TTalkingForm* form = Open(*hostA_, "10002");
    ASSERT_TRUE(form);
    const auto whole = [&](QWidget* w) {
        const QRect r(w->mapTo(form, QPoint()), w->size());
        return w->isVisible() && !r.isEmpty() && form->contentsRect().contains(r);
    };
    form->resize(698, 476);
    uitest::PumpUntil([] { return false; }, 100);
    const int input = form->pnlInputer->height();
    EXPECT_GE(input, 108);
    // Down to the height where caption, menu and tool bar leave the input its one line.
    for (int height : { 400, 300, 220, 180, 170 }) {
        SCOPED_TRACE(height);
        form->resize(698, height);
        uitest::PumpUntil([&] { return whole(form->btSend) && whole(form->RichEdInputer); }, 2000);
        EXPECT_EQ(form->height(), height);
        const std::string sizes = "input "
            + std::to_string(form->pnlInputer->height()) + " (needs " + std::to_string(form->pnlInputer->minimumSizeHint().height())
            + "), display " + std::to_string(form->pnlDisplayer->height()) + ", send at "
            + std::to_string(form->btSend->mapTo(form, QPoint()).y());
        EXPECT_TRUE(whole(form->btSend)) << sizes;
        EXPECT_TRUE(whole(form->RichEdInputer)) << sizes;
        EXPECT_GE(form->RichEdInputer->height(), form->RichEdInputer->fontMetrics().height()) << "a line of text";
        if (height >= 400)
            EXPECT_EQ(form->pnlInputer->height(), input) << "the conversation gave the height";
        else
            EXPECT_LT(form->pnlDisplayer->height(), 108);
    }
    // Tall again: the conversation takes the room back.
    form->resize(698, 476);
    uitest::PumpUntil([] { return false; }, 100);
    EXPECT_GE(form->pnlDisplayer->height(), 108);
    EXPECT_TRUE(whole(form->btSend));
    CloseAllTalkingForms();
}

TEST(TalkingFormTexts, EveryKeyIsInTheLanguageFile)
{
    platform::IniFile file;
    ASSERT_TRUE(file.Load(std::string(TALVANE_SOURCE_DIR) + "/dist/Languages/CHT.ini"));
    for (const auto& [key, member] : TTalkingFormTexts::Keys())
        EXPECT_TRUE(file.HasKey("TTalkingForm", key)) << key;
    EXPECT_TRUE(file.HasKey("THistoryForm", "btMore.Caption"));
    TTalkingFormTexts texts;
    ASSERT_TRUE(texts.Load(std::string(TALVANE_SOURCE_DIR) + "/dist/Languages/CHT.ini"));
    EXPECT_EQ(texts.StrYouSendOneShake, "您给 %s 发送了一个闪屏震动。");
    EXPECT_EQ(texts.StrSendMsgTimeOut, "消息发送超时");
    for (const char* key : TMissionTexts::ShareKeys())
        EXPECT_TRUE(file.HasKey("ShareUtils", key)) << key;
    TMissionTexts missions;
    ASSERT_TRUE(LoadShareUtilsLanguage(std::string(TALVANE_SOURCE_DIR) + "/dist/Languages/CHT.ini", missions));
    EXPECT_EQ(missions["StrReceivFileDefaultDir"], "接受并将此文件保存至默认目录 %s 接受");
}

// The conversation saved as text and as HTML where the save dialog says, under the proposed
// name; always on top for every window at once; invitations refused while sessions run or
// past the team's size.
TEST_F(TalkingFormTest, SavingKeepingOnTopAndRefusedInvitations)
{
    TTalkingForm* a = Open(*hostA_, "10002");
    TTalkingForm* other = Open(*hostA_, "10003");
    ASSERT_TRUE(a && other);
    Send(*a, **a_, "保存测试 <b>x</b>");
    ASSERT_TRUE(uitest::PumpUntil([&] { return !ShownBodies(*a->WebBrowser).empty(); }, 20000));

    const TTalkingForm::TSaveDialog saved = TTalkingForm::SaveDialog();
    std::vector<std::string> proposed;
    TTalkingForm::SaveDialog() = [&](QWidget*, const std::string& name, std::function<void(const std::string&)> answer) {
        proposed.push_back(name);
        answer(folder_.File(proposed.size() == 1 ? "saved.txt" : "saved.html"));
    };
    auto read = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    };
    a->SaveConversation(false);
    ASSERT_TRUE(uitest::PumpUntil([&] { return read(folder_.File("saved.txt")).find("<b>x</b>") != std::string::npos; }, 20000))
        << read(folder_.File("saved.txt"));
    a->SaveConversation(true);
    ASSERT_TRUE(uitest::PumpUntil([&] { return read(folder_.File("saved.html")).find("&lt;b&gt;x&lt;/b&gt;") != std::string::npos; }, 20000))
        << read(folder_.File("saved.html"));
    TTalkingForm::SaveDialog() = saved;
    EXPECT_NE(read(folder_.File("saved.txt")).find("保存测试"), std::string::npos);
    EXPECT_EQ(read(folder_.File("saved.html")).find("<b>x"), std::string::npos) << "the peer's text stays text";
    ASSERT_EQ(proposed.size(), 2u);
    EXPECT_EQ(proposed[0].rfind(a->windowTitle().toStdString() + "_", 0), 0u) << proposed[0];
    EXPECT_EQ(proposed[0].substr(proposed[0].size() - 4), ".TXT");
    EXPECT_EQ(proposed[1].substr(proposed[1].size() - 5), ".Html");

    a->actAlwayOnTop->trigger();
    for (TTalkingForm* w : { a, other }) {
        EXPECT_TRUE(w->actAlwayOnTop->isChecked());
        EXPECT_TRUE(w->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    }
    EXPECT_TRUE(hostA_->ChatSettings().TalkingFormAlwaysOnTop);
    other->actAlwayOnTop->trigger();
    for (TTalkingForm* w : { a, other })
        EXPECT_FALSE(w->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_FALSE(hostA_->ChatSettings().TalkingFormAlwaysOnTop);

    a->TalkRequestSent(conversation::TTalkKind::Audio);
    boxes_.clear();
    a->InviteUsers({ "10003" });
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_NE(boxes_[0].find("1 个任务"), std::string::npos) << boxes_[0];
    a->TalkStopped(conversation::TTalkKind::Audio, true);
    std::vector<std::string> many;
    for (int i = 0; i < 499; ++i)
        many.push_back("u" + std::to_string(i));
    boxes_.clear();
    a->InviteUsers(many);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_NE(boxes_[0].find("500"), std::string::npos) << boxes_[0];
    CloseAllTalkingForms();
}

namespace {

std::string ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// What a folder holds besides the given names (a save's temporary files would show here).
std::vector<std::string> OtherFiles(const std::string& folder, const std::vector<std::string>& known)
{
    std::vector<std::string> others;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (std::find(known.begin(), known.end(), name) == known.end())
            others.push_back(name);
    }
    return others;
}

// The resolution of the first page picture of a PDF: its width in pixels over the width of the
// page in inches (a PDF measures in points, 72 an inch); 0 when either is missing.
double PagePictureDpi(const std::string& pdf)
{
    const size_t width = pdf.find("/Width ");
    const size_t box = pdf.find("/MediaBox [0 0 ");
    if (width == std::string::npos || box == std::string::npos)
        return 0;
    const double points = std::strtod(pdf.c_str() + box + 15, nullptr);
    return points > 0 ? std::strtod(pdf.c_str() + width + 7, nullptr) * 72 / points : 0;
}

} // namespace

// Printing goes through the print dialog's answer into the window's printer (here a PDF
// file) and reports once the pages are out; a print asked for while one runs is not
// started; a cancelled dialog prints nothing. Saving replaces an older file whole, leaves no
// temporary file, and a save that cannot be written says so and leaves nothing.
TEST_F(TalkingFormTest, PrintingToAPdfAndSavingOverAnOlderFile)
{
    TTalkingForm* a = Open(*hostA_, "10002");
    ASSERT_TRUE(a);
    Send(*a, **a_, "打印测试 print me");
    ASSERT_TRUE(uitest::PumpUntil([&] { return !ShownBodies(*a->WebBrowser).empty(); }, 20000));

    const std::string folder = folder_.File("printed");
    std::filesystem::create_directories(folder);
    const std::string pdf = folder + "/chat.pdf";
    const TTalkingForm::TPrintDialog savedDialog = TTalkingForm::PrintDialog();
    int asked = 0;
    bool answer = false;
    TTalkingForm::PrintDialog() = [&](QWidget*, QPrinter& printer, std::function<void(bool)> done) {
        ++asked;
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(QString::fromStdString(pdf));
        // Answered later, as the real dialog does.
        QTimer::singleShot(0, [done, ok = answer] { done(ok); });
    };
    std::vector<bool> printed;
    a->OnPrinted = [&](bool ok) { printed.push_back(ok); };

    a->PrintConversation();
    ASSERT_TRUE(uitest::PumpUntil([&] { return asked == 1; }, 5000));
    uitest::PumpUntil([] { return false; }, 300);
    EXPECT_FALSE(std::filesystem::exists(pdf)) << "a cancelled dialog printed";
    EXPECT_TRUE(printed.empty());

    answer = true;
    a->PrintConversation();
    ASSERT_TRUE(uitest::PumpUntil([&] { return asked == 2; }, 5000));
    a->PrintConversation();   // while the first print runs
    ASSERT_TRUE(uitest::PumpUntil([&] { return !printed.empty(); }, 30000));
    EXPECT_TRUE(printed[0]);
    const std::string bytes = ReadWholeFile(pdf);
    EXPECT_EQ(bytes.rfind("%PDF-", 0), 0u) << bytes.substr(0, 16);
    EXPECT_GT(bytes.size(), 1000u);
    // The view paints pages as pictures: at the printer's own 1200 dpi one page took longer
    // than the wait above on a busy machine.
    EXPECT_GT(PagePictureDpi(bytes), 100.0);
    EXPECT_LE(PagePictureDpi(bytes), 300.0);
    uitest::PumpUntil([] { return false; }, 1000);
    EXPECT_EQ(printed.size(), 1u) << "a second print started while the first ran";
    TTalkingForm::PrintDialog() = savedDialog;

    // Saving over an older, longer file: the new text whole, no leftovers.
    const std::string target = folder + "/saved.txt";
    {
        std::ofstream old(target, std::ios::binary);
        old << std::string(100000, 'x');
    }
    const TTalkingForm::TSaveDialog savedSave = TTalkingForm::SaveDialog();
    std::string where = target;
    TTalkingForm::SaveDialog() = [&](QWidget*, const std::string&, std::function<void(const std::string&)> done) { done(where); };
    a->SaveConversation(false);
    ASSERT_TRUE(uitest::PumpUntil([&] { return ReadWholeFile(target).find("打印测试") != std::string::npos; }, 20000));
    EXPECT_EQ(ReadWholeFile(target).find('x' + std::string(50, 'x')), std::string::npos) << "the older file's tail stayed";
    EXPECT_EQ(OtherFiles(folder, { "chat.pdf", "saved.txt" }), std::vector<std::string> {});

    boxes_.clear();
    where = folder + "/no-such-folder/saved.txt";
    a->SaveConversation(true);
    ASSERT_TRUE(uitest::PumpUntil([&] { return !boxes_.empty(); }, 20000)) << "a failed save said nothing";
    EXPECT_FALSE(std::filesystem::exists(where));
    TTalkingForm::SaveDialog() = savedSave;
    CloseAllTalkingForms();
}

// The advertisement pane: the server's page at the server's width beside the tool bar, the
// window kept wide enough for it; new values reload every open window; a link to elsewhere
// opens in the desktop's browser while the pane stays; no web address, no pane.
TEST_F(TalkingFormTest, TheAdvertisementPaneShowsTheServersPageAndFollowsItsChanges)
{
    HttpTestServer http;
    http.Set("/talk.html", { .body = "<html><body>ad</body></html>", .headers = { "Content-Type: text/html" } });
    http.Set("/other.html", { .body = "<html><body>other</body></html>", .headers = { "Content-Type: text/html" } });
    TServerService& services = (**a_).Services();
    services.TalkingFormAdEnabled = true;
    services.TalkingFormAdURL = http.Url("/talk.html");
    services.TalkingFormAdWidth = 120;
    TTalkingForm* a = Open(*hostA_, "10002");
    ASSERT_TRUE(a);
    TChatAdPane* pane = a->AdPane();
    ASSERT_TRUE(pane);
    ASSERT_TRUE(uitest::PumpUntil([&] { return pane->Loaded(); }, 30000)) << "the page did not load";
    EXPECT_EQ(a->pnlAdvertisement->width(), 120);
    EXPECT_GE(a->minimumWidth(), 120 + kChatAdWindowRoom);
    EXPECT_TRUE(pane->View()->isVisibleTo(a));
    EXPECT_FALSE(pane->Cover()->isVisibleTo(a));
    EXPECT_LE(a->pnlToolBar->height(), 80) << "the page made the tool bar tall";

    std::vector<QUrl> opened;
    ui::SetAddressOpener([&](const QUrl& url) {
        opened.push_back(url);
        return true;
    });
    std::vector<std::string> ways;
    pane->OnNavigation = [&](const std::string&, const char* where) { ways.push_back(where); };
    pane->View()->page()->runJavaScript(
        QString::fromStdString("location.href='" + http.Url("/other.html") + "'"), QWebEngineScript::ApplicationWorld);
    ASSERT_TRUE(uitest::PumpUntil([&] { return !opened.empty(); }, 20000)) << "the link went nowhere";
    EXPECT_EQ(opened[0].toString().toStdString(), http.Url("/other.html"));
    EXPECT_EQ(ways, std::vector<std::string> { "outside" });
    uitest::PumpUntil([] { return false; }, 300);
    EXPECT_EQ(pane->View()->url().toString().toStdString(), http.Url("/talk.html")) << "the pane left its page";
    ui::SetAddressOpener({});

    // New values reach the open window: narrower, then none (an address that is no web one).
    services.TalkingFormAdWidth = 90;
    ReloadTalkingFormsAdvertisement();
    ASSERT_TRUE(uitest::PumpUntil([&] { return pane->Loaded(); }, 30000));
    EXPECT_EQ(a->pnlAdvertisement->width(), 90);
    services.TalkingFormAdURL = "file:///etc/passwd";
    ReloadTalkingFormsAdvertisement();
    EXPECT_FALSE(pane->Shape().Shown);
    EXPECT_EQ(a->pnlAdvertisement->maximumWidth(), 0);
    EXPECT_FALSE(a->pnlAdvertisement->isVisibleTo(a));
    CloseAllTalkingForms();
}

// The print preview opens over the window (no loop of its own) and draws the conversation.
TEST_F(TalkingFormTest, ThePrintPreviewDrawsTheConversation)
{
    TTalkingForm* a = Open(*hostA_, "10002");
    ASSERT_TRUE(a);
    Send(*a, **a_, "预览测试 preview me");
    ASSERT_TRUE(uitest::PumpUntil([&] { return !ShownBodies(*a->WebBrowser).empty(); }, 20000));
    a->PrintPreview();
    QPrintPreviewDialog* preview = nullptr;
    ASSERT_TRUE(uitest::PumpUntil([&] { return (preview = a->findChild<QPrintPreviewDialog*>()) && preview->isVisible(); }, 20000))
        << "no preview";
    auto* pages = preview->findChild<QPrintPreviewWidget*>();
    ASSERT_TRUE(pages);
    ASSERT_TRUE(uitest::PumpUntil([&] { return pages->pageCount() >= 1; }, 20000));
    QPointer<QPrintPreviewDialog> gone(preview);
    preview->reject();
    ASSERT_TRUE(uitest::PumpUntil([&] { return !gone; }, 5000));
    CloseAllTalkingForms();
}

namespace {

// Qt's warnings while a test runs (from any thread), passed on to the handler before.
class TQtWarnings {
public:
    TQtWarnings()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            heard_.clear();
        }
        before_ = qInstallMessageHandler(&TQtWarnings::Hear);
    }
    ~TQtWarnings() { qInstallMessageHandler(before_); }
    static std::vector<std::string> Heard()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return heard_;
    }

private:
    static void Hear(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            heard_.push_back(text.toStdString());
        }
        if (before_)
            before_(type, context, text);
    }
    static inline QtMessageHandler before_ = nullptr;
    static inline std::mutex mutex_;
    static inline std::vector<std::string> heard_;
};

// A named pipe the printer writes into: the test reads it only when it wants to, so Qt's
// print thread is held inside the print (its pipe is one page long) until then.
class TPrintPipe {
public:
    explicit TPrintPipe(const std::string& path)
    {
        ::mkfifo(path.c_str(), 0600);
        fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
        ::fcntl(fd_, F_SETPIPE_SZ, 4096);
        notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { Readable(); });
    }
    ~TPrintPipe()
    {
        notifier_.reset();
        ::close(fd_);
    }
    bool Open() const { return fd_ >= 0; }
    // Pages began to come; nothing read yet.
    bool Flowing() const { return flowing_; }
    void Drain()
    {
        draining_ = true;
        notifier_->setEnabled(true);
    }
    bool Ended() const { return ended_; }
    const std::string& Bytes() const { return bytes_; }

private:
    void Readable()
    {
        if (!draining_) {
            flowing_ = true;
            notifier_->setEnabled(false);
            return;
        }
        char buffer[65536];
        ssize_t n;
        while ((n = ::read(fd_, buffer, sizeof buffer)) > 0)
            bytes_.append(buffer, size_t(n));
        if (n == 0) {   // the writer, once there, has closed its end
            ended_ = true;
            notifier_->setEnabled(false);
        }
    }
    int fd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
    bool flowing_ = false, draining_ = false, ended_ = false;
    std::string bytes_;
};

} // namespace

// A window that goes while its view prints: Qt paints into the window's printer from a thread
// of its own until the view reports, so printer and view outlive the window until then; the
// pages still all go out, and then both are freed.
TEST_F(TalkingFormTest, AWindowThatGoesWhileItPrintsLeavesThePrintToFinish)
{
    struct TCase {
        const char* name;
        bool closed;           // closed by the user, else deleted by the program
        bool oncePagesFlow;    // once Qt's thread paints, else at once (the engine still lays out)
    };
    const TCase cases[] = {
        { "deleted while the pages go out", false, true },
        { "closed while the pages go out", true, true },
        { "deleted before any page is out", false, false },
    };
    const TTalkingForm::TPrintDialog savedDialog = TTalkingForm::PrintDialog();
    const std::string folder = folder_.File("printed-while-closing");
    std::filesystem::create_directories(folder);
    int n = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TQtWarnings warnings;
        const int printersBefore = ui::TViewPrinter::PrintersAlive();
        QPointer<TTalkingForm> a = Open(*hostA_, "10002");
        ASSERT_TRUE(a);
        // Several pages, so the print is long enough to be caught half way.
        std::string paragraph = "<div><p>";
        for (int i = 0; i < 120; ++i)
            paragraph += "打印 words to fill the page ";
        paragraph += "</p></div>";
        for (int i = 0; i < 12; ++i)
            a->WebBrowser->AppendBlock(paragraph, false);
        ASSERT_TRUE(uitest::PumpUntil([&] {
            return chatui::Evaluate(*a->WebBrowser, "document.body.children.length").toInt() >= 12;
        }, 20000));

        const std::string path = folder + "/print-" + std::to_string(++n) + ".pdf";
        TPrintPipe pipe(path);
        ASSERT_TRUE(pipe.Open());
        TTalkingForm::PrintDialog() = [&](QWidget*, QPrinter& printer, std::function<void(bool)> done) {
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(QString::fromStdString(path));
            done(true);
        };
        bool heard = false;
        a->OnPrinted = [&](bool) { heard = true; };
        QPointer<QWidget> view = a->WebBrowser;
        a->PrintConversation();
        if (c.oncePagesFlow) {
            ASSERT_TRUE(uitest::PumpUntil([&] { return pipe.Flowing(); }, 60000)) << "no page came";
        }
        if (c.closed) {
            a->close();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        } else {
            delete a.data();
        }
        ASSERT_FALSE(a);
        EXPECT_EQ(ui::TViewPrinter::PrintersAlive(), printersBefore + 1) << "the printer went with the window";
        ASSERT_TRUE(view);
        EXPECT_FALSE(view->isVisible());

        pipe.Drain();
        ASSERT_TRUE(uitest::PumpUntil([&] { return pipe.Ended(); }, 60000)) << "the print never ended";
        EXPECT_TRUE(uitest::PumpUntil([&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return !view && ui::TViewPrinter::PrintersAlive() == printersBefore;
        }, 30000)) << "the view or the printer stayed after the print";
        EXPECT_FALSE(heard) << "a gone window heard its print";
        const std::string& bytes = pipe.Bytes();
        EXPECT_EQ(bytes.rfind("%PDF-", 0), 0u) << bytes.substr(0, 16);
        EXPECT_NE(bytes.find("%%EOF", bytes.size() > 64 ? bytes.size() - 64 : 0), std::string::npos) << "the PDF is cut short";
        // Far more than the pipe holds: the print thread was indeed held half way.
        EXPECT_GT(bytes.size(), 64u * 1024);
        for (const std::string& w : TQtWarnings::Heard())
            EXPECT_EQ(w.find("paint device"), std::string::npos) << w;
    }
    TTalkingForm::PrintDialog() = savedDialog;
}

// The talk windows' clients with the media library's talks (the sound switches and the
// video quality are theirs); boxes may go direct, so real talks carry their streams.
