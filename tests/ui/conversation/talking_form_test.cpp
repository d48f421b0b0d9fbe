// Chat windows of two real clients on the loopback messaging server, each with its own host:
// messages through the windows both ways, the unread queue while a window is closed, recent
// history at opening, the send limits, typing notices, shakes, faces that wait for their
// file, the history pane, the registry, the team member list and the window's language texts.
#include "core/files/TalvaneClientFiles.h"
#include "core/net/Wmd5.h"
#include "core/chat/TalvaneClientChat.h"
#include "core/session/ClientStateForTests.h"
#include "tests/support/ChatTestClient.h"
#include "core/files/PtoPFileTransmitter.h"
#include "tests/ui/conversation/support/ChatUiSupport.h"
#include "tests/ui/controls/support/UiTestSupport.h"

#include "ui/conversation/logic/ChatBlocks.h"
#include "ui/conversation/ChatAdPane.h"
#include "tests/support/HttpTestServer.h"
#include "core/teams/TalvaneClientServices.h"
#include "ui/controls/TalvaneMessageBox.h"
#include "ui/conversation/ChatView.h"
#include "ui/conversation/HistoryFrm.h"
#include "ui/conversation/MissionTexts.h"
#include "ui/controls/TalvaneOpener.h"
#include "ui/conversation/StandaloneChatHost.h"
#include "ui/conversation/TalkingForms.h"
#include "ui/conversation/WaitingFaces.h"
#include "ui/conversation/TalkingFrm.h"
#include "ui/conversation/VideoFrm.h"
#include "core/talks/TalvaneClientTalks.h"

#include "platform/IniFile.h"
#include "platform/Log.h"
#include "store/history/TalvaneDBHistory.h"
#include "ui/controls/TalvaneContacterListView.h"
#include "core/teams/TalvaneTeams.h"
#include "core/disk/TalvaneNetWorkDiskTree.h"
#include "ui/controls/TalvaneRichEdit.h"
#include "ui/controls/TalvaneUserCard.h"
#include "platform/Tick.h"
#include "core/users/TalvaneClientUsers.h"

#include <QMovie>
#include <QMimeData>
#include <QDropEvent>
#include <QStackedWidget>
#include <QAction>
#include <filesystem>
#include <QFontDialog>
#include <QLabel>
#include <QPointer>
#include <QWebEnginePage>
#include "core/talks/AudioTransmitter.h"
#include "core/talks/MediaLibrary.h"
#include "core/talks/VideoTransmitter.h"
#include "core/talks/ClientMedia.h"
#include "platform/SyntheticMedia.h"
#include "ui/controls/TalvaneButtons.h"
#include "ui/controls/TalvaneTrackBar.h"
#include <QDate>
#include <QImage>
#include <QMenu>
#include <QPrinter>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QWebEngineScript>
#include <QWebEngineView>
#include <QSocketNotifier>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace talvane;
using namespace talvane::conversation;

namespace {

// The message bodies a view shows, in order (each block's second DIV).
std::vector<std::string> ShownBodies(TChatView& view)
{
    const QVariant v = chatui::Evaluate(view, R"JS((function(){var out=[];var bs=document.body.children;
        for(var i=0;i<bs.length;i++){var d=bs[i].getElementsByTagName('div');
        if(d.length==2)out.push(d[1].innerText.trim());}return out.join('\n');})())JS");
    std::vector<std::string> bodies;
    const std::string all = v.toString().toStdString();
    if (all.empty())
        return bodies;
    size_t from = 0, at;
    while ((at = all.find('\n', from)) != std::string::npos) {
        bodies.push_back(all.substr(from, at - from));
        from = at + 1;
    }
    bodies.push_back(all.substr(from));
    return bodies;
}

// The header colours of the message blocks, in order.
std::string HeaderColours(TChatView& view)
{
    return chatui::Evaluate(view, R"JS((function(){var out=[];var bs=document.body.children;
        for(var i=0;i<bs.length;i++){var d=bs[i].getElementsByTagName('div');
        if(d.length==2)out.push(d[0].style.color);else out.push('rule');}return out.join(',');})())JS")
        .toString()
        .toStdString();
}

class TalkingFormTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        chatui::App();
        server_ = std::make_unique<chattest::TChatServer>(folder_);
        server_->Presence.MakeFriends("10001", "10002");
        a_ = chattest::Wired(*server_, "10001", std::vector<std::string> {"10002"}, Direct());
        b_ = chattest::Wired(*server_, "10002", std::vector<std::string> {"10001"}, Direct());
        ASSERT_TRUE(a_->Ready()) << a_->Failure();
        ASSERT_TRUE(b_->Ready()) << b_->Failure();
        historyA_.Open(":memory:", "10001");
        historyB_.Open(":memory:", "10002");
        hostB_ = std::make_unique<TStandaloneChatHost>(**b_);
        hostB_->SetHistory(&historyB_);
        hostA_ = std::make_unique<TStandaloneChatHost>(**a_);
        hostA_->SetHistory(&historyA_);
        TTalkingForm::InfoBox() = [this](QWidget*, const std::string&, const std::string& text) { boxes_.push_back(text); };
        // Sends are a second apart on the test clock; it starts where the real one is.
        clock_ = std::make_unique<platform::TestClock>(platform::GetTickCount64());
    }
    void TearDown() override
    {
        hostA_.reset();
        hostB_.reset();
        clock_.reset();
    }

    // Whether the clients' boxes may go direct (file data needs a direct box here).
    virtual bool Direct() const { return false; }

    // A window of host's client, opened under that host, with its view ready.
    TTalkingForm* Open(TStandaloneChatHost& host, const std::string& peer)
    {
        SetChatHost(&host);
        TTalkingForm* form = OpenTalkingForm(peer, true);
        EXPECT_TRUE(form);
        if (form)
            EXPECT_TRUE(uitest::PumpUntil([&] { return form->IsViewReady(); }, 20000));
        return form;
    }
    void Type(TTalkingForm& form, const std::string& text) { form.RichEdInputer->setPlainText(QString::fromStdString(text)); }
    // Sends through the window and waits until the server acknowledged it.
    void Send(TTalkingForm& form, TTalvaneClient& client, const std::string& text)
    {
        Type(form, text);
        form.btSendClick();
        ASSERT_TRUE(uitest::PumpUntil([&] { return client.Chat().PendingMessages.Count() == 0; }, 10000));
    }
    TTalvaneMessage Message(const std::string& from, const std::string& to, const std::string& text, TDateTime at)
    {
        TTalvaneMessage m(from, to, "\"宋体\", 9, [], [clBlack]", text);
        m.SendDateTime = at;
        return m;
    }

    testsupport::TProgramFolder folder_;
    std::unique_ptr<chattest::TChatServer> server_;
    std::unique_ptr<testsupport::TClientUnderTest> a_, b_;
    history::TTalvaneDBHistory historyA_, historyB_;
    std::unique_ptr<TStandaloneChatHost> hostA_, hostB_;
    std::unique_ptr<platform::TestClock> clock_;
    std::vector<std::string> boxes_;
};

} // namespace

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
    EXPECT_EQ(OpenTalkingForm("10002", true), a.data());
    EXPECT_TRUE(a->isVisible());
    ASSERT_TRUE(uitest::PumpUntil([&] { return !ShownBodies(*a->WebBrowser).empty(); }, 20000));
    EXPECT_EQ(ShownBodies(*a->WebBrowser), (std::vector<std::string> {"meanwhile"}));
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
class FileMissionWindowsTest : public TalkingFormTest {
protected:
    bool Direct() const override { return true; }
    void SetUp() override
    {
        TalkingFormTest::SetUp();
        // Transfers wait on the real clock (boxes, acknowledgements).
        clock_.reset();
        recv_ = folder_.File("recv");
        std::filesystem::create_directories(recv_);
        hostB_->ChatSettings().RecvFileDir = recv_;
        hostA_->ChatSettings().UseCacheDir = hostB_->ChatSettings().UseCacheDir = false;
        hostB_->ChatSettings().RecvFileSafeLevel = 2;
        question_ = TTalkingForm::QuestionBox();
    }
    std::string WriteFile(const std::string& name, size_t size, std::filesystem::perms perms = std::filesystem::perms::owner_read
            | std::filesystem::perms::owner_write)
    {
        const std::string path = folder_.File(name);
        std::ofstream out(path, std::ios::binary);
        for (size_t i = 0; i < size; ++i)
            out.put(char((i * 7919 + i / 253) & 0xff));
        out.close();
        std::filesystem::permissions(path, perms);
        return path;
    }
    static std::string Slurp(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // a offers the file; b's window opens with the offer (unless refused at once). Returns
    // both missions' ids.
    std::pair<std::string, std::string> Offer(const std::string& path, bool shown = true)
    {
        a = Open(*hostA_, "10002");
        if (!a)
            return {};
        // Dropped on the view, as the user sends a file.
        QMimeData mime;
        mime.setUrls({ QUrl::fromLocalFile(QString::fromStdString(path)) });
        QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(a->WebBrowser, &enter);
        EXPECT_TRUE(enter.isAccepted());
        QDropEvent drop(QPointF(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(a->WebBrowser, &drop);
        EXPECT_EQ(a->FileMissions().Count(), 1u);
        if (a->FileMissions().Count() != 1)
            return {};
        const std::string sent = a->FileMissions().All()[0]->MissionId();
        if (!shown)
            return { sent, "" };
        EXPECT_TRUE(uitest::PumpUntil([&] {
            b = nullptr;
            for (TTalkingForm* form : TalkingForms())
                if (&form->Host() == hostB_.get() && form->LoginName() == "10001")
                    b = form;
            return b && b->FileMissions().Count() == 1;
        }, 20000)) << "no offer in the peer's window";
        if (!b || b->FileMissions().Count() != 1)
            return {};
        EXPECT_TRUE(uitest::PumpUntil([&] { return b->IsViewReady(); }, 20000));
        return { sent, b->FileMissions().All()[0]->MissionId() };
    }
    std::string Text(TTalkingForm& form, const std::string& id)
    {
        return chatui::Evaluate(*form.WebBrowser,
            "(function(){var e=document.getElementById('" + id + "');return e?e.innerText:'(none)';})()")
            .toString()
            .toStdString();
    }
    void Click(TTalkingForm& form, const std::string& link) { form.ExecuteChatLink(QUrl(QString::fromStdString(link))); }

    void TearDown() override
    {
        CloseAllTalkingForms();
        ui::SetAddressOpener({});
        TTalkingForm::QuestionBox() = question_;
        TalkingFormTest::TearDown();
    }

    std::string recv_;
    TTalkingForm::TQuestionBox question_;
    TTalkingForm* a = nullptr;
    TTalkingForm* b = nullptr;
};

TEST_F(FileMissionWindowsTest, AFileSentAndAcceptedArrivesByteIdenticalWithoutTheExecutableBit)
{
    // A name that is markup and a script's extension, with the executable bit at the sender.
    const std::string name = "<img src=x onerror=alert(1)> 报告.sh";
    const std::string path = WriteFile(name, 3 * 1024 * 1024 + 17, std::filesystem::perms::owner_all);
    auto [sent, got] = Offer(path);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(Text(*b, "Percent_" + got), "等待对方回应...");
    // Only the mission's own links, which carry its id and nothing else.
    const std::string active = chatui::Evaluate(*b->WebBrowser, chatui::ActiveContentScript()).toString().toStdString();
    EXPECT_EQ(active,
        "href=about:blankTFAccept_" + got + "\nhref=about:blankTFSaveAs_" + got + "\nhref=about:blankTFDecline_" + got);

    Click(*b, "about:blankTFAccept_" + got);
    const std::string target = recv_ + "/" + name;
    ASSERT_TRUE(uitest::PumpUntil([&] { return b->FileMissions().Count() == 0 && a->FileMissions().Count() == 0; }, 60000))
        << "the transfer did not end: " << Text(*a, "Percent_" + sent) << " / " << Text(*b, "Percent_" + got);
    ASSERT_TRUE(std::filesystem::exists(target));
    EXPECT_TRUE(Slurp(target) == Slurp(path)) << "received bytes differ";
    const auto perms = std::filesystem::status(target).permissions();
    EXPECT_EQ(perms & (std::filesystem::perms::owner_exec | std::filesystem::perms::group_exec | std::filesystem::perms::others_exec),
        std::filesystem::perms::none);
    EXPECT_EQ(Text(*b, "Percent_" + got), "已完成");
    EXPECT_EQ(Text(*a, "Percent_" + sent), "已完成");
    EXPECT_NE(Text(*a, "Action" + sent).find("文件发送完毕"), std::string::npos);
    // The received file's links name the mission; an unknown id opens nothing.
    std::vector<QUrl> opened;
    ui::SetAddressOpener([&](const QUrl& url) {
        opened.push_back(url);
        return true;
    });
    Click(*b, "about:blankPath://_" + got);
    Click(*b, "about:blankPath://_999");
    Click(*b, "about:blankFile://_/etc/passwd");
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].toLocalFile().toStdString() + "/", std::filesystem::path(recv_ + "/").string());
    // A script asks before it opens.
    std::vector<std::string> questions;
    TTalkingForm::QuestionBox() = [&](QWidget*, const std::string&, const std::string& text, std::function<void(bool)> answer) {
        questions.push_back(text);
        answer(false);
    };
    Click(*b, "about:blankFile://_" + got);
    EXPECT_EQ(questions.size(), 1u);
    EXPECT_EQ(opened.size(), 1u);
}

TEST_F(FileMissionWindowsTest, ADeclinedAndAWithdrawnOfferEndInBothWindows)
{
    const std::string path = WriteFile("plan.txt", 500);
    auto [sent, got] = Offer(path);
    ASSERT_FALSE(got.empty());
    EXPECT_NE(Text(*b, "Image_" + got), "(none)");
    Click(*b, "TFDecline_" + got);
    EXPECT_EQ(b->FileMissions().Count(), 0u);
    EXPECT_EQ(Text(*b, "Percent_" + got), "您已拒绝接受此文件");
    ASSERT_TRUE(uitest::PumpUntil([&] { return a->FileMissions().Count() == 0; }, 20000)) << "the sender heard nothing";
    EXPECT_EQ(Text(*a, "Percent_" + sent), "对方拒绝接受此文件");
    // The link of the ended offer does nothing now.
    Click(*b, "about:blankTFAccept_" + got);
    EXPECT_EQ(b->FileMissions().Count(), 0u);

    a->SendFiles({ path });
    ASSERT_EQ(a->FileMissions().Count(), 1u);
    const std::string again = a->FileMissions().All()[0]->MissionId();
    ASSERT_TRUE(uitest::PumpUntil([&] { return b->FileMissions().Count() == 1; }, 20000));
    const std::string offered = b->FileMissions().All()[0]->MissionId();
    Click(*a, "about:blankTFCancel_" + again);
    EXPECT_EQ(a->FileMissions().Count(), 0u);
    EXPECT_EQ(Text(*a, "Percent_" + again), "您已取消发送此文件");
    ASSERT_TRUE(uitest::PumpUntil([&] { return b->FileMissions().Count() == 0; }, 20000)) << "the withdrawal did not arrive";
    EXPECT_EQ(Text(*b, "Percent_" + offered), "对方已取消发送此文件");
    std::error_code ec;
    EXPECT_TRUE(std::filesystem::is_empty(recv_, ec));
    CloseAllTalkingForms();
}

TEST_F(FileMissionWindowsTest, ProgramsAreRefusedAtTheDefaultSafetyLevel)
{
    hostB_->ChatSettings().RecvFileSafeLevel = 1;
    const std::string path = WriteFile("setup.EXE", 100);
    auto [sent, got] = Offer(path, false);
    ASSERT_FALSE(sent.empty());
    ASSERT_TRUE(uitest::PumpUntil([&] { return a->FileMissions().Count() == 0; }, 20000));
    EXPECT_EQ(Text(*a, "Percent_" + sent), "对方拒绝接受此文件");
    CloseAllTalkingForms();
}

TEST_F(FileMissionWindowsTest, ClosingTheWindowStopsATransferUnderWay)
{
    const std::string path = WriteFile("big.bin", 64 * 1024 * 1024);
    auto [sent, got] = Offer(path);
    ASSERT_FALSE(got.empty());
    Click(*b, "about:blankTFAccept_" + got);
    ASSERT_EQ(b->GetMissionCount(), 1);
    delete b;
    ASSERT_TRUE(uitest::PumpUntil([&] { return a->FileMissions().Count() == 0; }, 30000)) << "the sender kept going";
    const std::string text = Text(*a, "Percent_" + sent);
    EXPECT_TRUE(text == "对方中断了此文件的传输" || text == "已完成") << text;
    if (text != "已完成")
        EXPECT_FALSE(std::filesystem::exists(recv_ + "/big.bin")) << "a stopped transfer left its target";
    CloseAllTalkingForms();
}

// Closing the window while a transfer runs asks first, once, with the count of running
// tasks: Cancel leaves the transfer running; OK ends it and the window goes.
TEST_F(FileMissionWindowsTest, ClosingWithATransferRunningAsksFirst)
{
    const std::string path = WriteFile("long.bin", 64 * 1024 * 1024);
    auto [sent, got] = Offer(path);
    ASSERT_FALSE(got.empty());
    Click(*b, "about:blankTFAccept_" + got);
    ASSERT_EQ(b->GetMissionCount(), 1);
    std::vector<ui::TMessageBoxCall> asked;
    ui::TBoxAnswer answer;
    ui::SetMessageBoxHandler([&](const ui::TMessageBoxCall& call, ui::TBoxAnswer a) {
        asked.push_back(call);
        answer = std::move(a);
    });
    QPointer<TTalkingForm> window(b);
    b->close();
    b->close();   // asked again while the box is up: no second box
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].Text, "当前窗口还有 1 个任务未结束，确定要关闭窗口吗？");
    EXPECT_EQ(asked[0].Buttons, ui::TBoxButtons::OkCancel);
    answer(ui::TBoxResult::Cancel);
    uitest::PumpUntil([] { return false; }, 200);
    ASSERT_TRUE(window) << "Cancel closed the window";
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->GetMissionCount(), 1) << "Cancel ended the transfer";

    window->close();
    ASSERT_EQ(asked.size(), 2u);
    answer(ui::TBoxResult::Ok);
    ASSERT_TRUE(uitest::PumpUntil([&] { return !window; }, 20000)) << "OK kept the window";
    ui::SetMessageBoxHandler({});
    ASSERT_TRUE(uitest::PumpUntil([&] { return a->FileMissions().Count() == 0; }, 30000)) << "the sender kept going";
    CloseAllTalkingForms();
}

// A received file goes to the user's virus scanner, a real script here, as one argument of
// its own: a name full of shell words reaches it whole and runs none of them.
TEST_F(FileMissionWindowsTest, AReceivedFileIsScannedWithTheUsersScannerAsOneArgument)
{
    const std::string marker = folder_.File("scanned.txt");
    const std::string scanner = folder_.File("scan virus.sh");
    {
        std::ofstream script(scanner);
        script << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" \"$2\" > '" << marker << "'\nexit 3\n";
    }
    std::filesystem::permissions(scanner, std::filesystem::perms::owner_all);
    hostB_->ChatSettings().ScanVirus = true;
    hostB_->ChatSettings().ScanVirusProgram = "\"" + scanner + "\" --quick";
    std::vector<std::pair<std::string, int>> scans;
    TTalkingForm::VirusScanDone() = [&](const std::string& file, int code) { scans.emplace_back(file, code); };

    const std::string name = "a b; touch pwned $(touch pwned2) `touch pwned3`.txt";
    const std::string path = WriteFile(name, 4000);
    auto [sent, got] = Offer(path);
    ASSERT_FALSE(got.empty());
    Click(*b, "about:blankTFAccept_" + got);
    ASSERT_TRUE(uitest::PumpUntil([&] { return !scans.empty(); }, 60000)) << "no scan ran";
    TTalkingForm::VirusScanDone() = {};
    const std::string target = recv_ + "/" + name;
    EXPECT_EQ(scans[0], std::make_pair(target, 3));
    EXPECT_EQ(Slurp(marker), "2\n--quick\n" + target + "\n");
    for (const char* left : { "pwned", "pwned2", "pwned3" }) {
        EXPECT_FALSE(std::filesystem::exists(left)) << left;
        EXPECT_FALSE(std::filesystem::exists(recv_ + "/" + left)) << left;
    }
    // Scanning off: nothing runs for the next file.
    hostB_->ChatSettings().ScanVirus = false;
    std::filesystem::remove(marker);
    a->SendFiles({ WriteFile("second.txt", 10) });
    ASSERT_TRUE(uitest::PumpUntil([&] { return b->FileMissions().Count() == 1; }, 20000));
    const std::string second = b->FileMissions().All()[0]->MissionId();
    Click(*b, "about:blankTFAccept_" + second);
    ASSERT_TRUE(uitest::PumpUntil([&] { return b->FileMissions().Count() == 0; }, 60000));
    uitest::PumpUntil([] { return false; }, 300);
    EXPECT_FALSE(std::filesystem::exists(marker)) << "a scan ran with scanning off";
    CloseAllTalkingForms();
}

// The send button's refusal says why under the send-file error's caption: the same file
// chosen again while its first offer is open.
TEST_F(FileMissionWindowsTest, AFileTheClientRefusesShowsTheSendFileErrorCaption)
{
    a = Open(*hostA_, "10002");
    ASSERT_TRUE(a);
    const TTalkingForm::TOpenDialog saved = TTalkingForm::OpenDialog();
    const std::string path = WriteFile("twice.txt", 10);
    TTalkingForm::OpenDialog() = [&](QWidget*, std::function<void(const std::vector<std::string>&)> answer) { answer({ path }); };
    std::vector<std::string> captions;
    TTalkingForm::InfoBox() = [&](QWidget*, const std::string& caption, const std::string&) { captions.push_back(caption); };
    a->spbSendFileClick();
    EXPECT_TRUE(captions.empty());
    a->spbSendFileClick();
    TTalkingForm::OpenDialog() = saved;
    EXPECT_EQ(a->FileMissions().Count(), 1u);
    EXPECT_EQ(captions, std::vector<std::string> { "发送文件时出错" });
    CloseAllTalkingForms();
}

// Talks reach the peer's window through routing: an invitation opens its block, a second one
// closes the first, the answer, the connection, the video's frames and the end follow.
class TalkMissionWindowsTest : public TalkingFormTest {
protected:
    TTalkingForm* WindowOf(TStandaloneChatHost& host, const std::string& peer)
    {
        for (TTalkingForm* form : TalkingForms())
            if (&form->Host() == &host && form->LoginName() == peer)
                return form;
        return nullptr;
    }
    std::string Text(TTalkingForm& form, const std::string& id)
    {
        return chatui::Evaluate(*form.WebBrowser,
            "(function(){var e=document.getElementById('" + id + "');return e?e.innerText:'(none)';})()")
            .toString()
            .toStdString();
    }
    void TearDown() override
    {
        CloseAllTalkingForms();
        TalkingFormTest::TearDown();
    }
};

TEST_F(TalkMissionWindowsTest, AnAudioInvitationOpensTheWindowAndASecondOneClosesTheFirst)
{
    TTalvaneClient& b = **b_;
    b.Talks().DoGettedAudioTransmiteRequest("10001");
    TTalkingForm* w = nullptr;
    ASSERT_TRUE(uitest::PumpUntil([&] { return (w = WindowOf(*hostB_, "10001")) && w->TalkMission(conversation::TTalkKind::Audio); }, 20000));
    ASSERT_TRUE(uitest::PumpUntil([&] { return w->IsViewReady(); }, 20000));
    const std::string first = w->TalkMission(conversation::TTalkKind::Audio)->MissionId();
    EXPECT_NE(Text(*w, "Action" + first).find("邀请您开始音频对话"), std::string::npos) << Text(*w, "Action" + first);
    EXPECT_EQ(w->GetMissionCount(), 1);

    b.Talks().DoGettedAudioTransmiteRequest("10001");
    ASSERT_TRUE(uitest::PumpUntil([&] { return w->TalkMission(conversation::TTalkKind::Audio)->MissionId() != first; }, 20000));
    const std::string second = w->TalkMission(conversation::TTalkKind::Audio)->MissionId();
    EXPECT_NE(Text(*w, "Action" + first).find("(已拒绝)"), std::string::npos) << Text(*w, "Action" + first);
    // The old block's links are gone; the old id does nothing.
    w->ExecuteChatLink(QUrl(QString::fromStdString("about:blankAHAccept_" + first)));
    EXPECT_EQ(w->TalkMission(conversation::TTalkKind::Audio)->MissionId(), second);

    b.Talks().DoGettedCancelAudioTransmite("10001");
    ASSERT_TRUE(uitest::PumpUntil([&] { return !w->TalkMission(conversation::TTalkKind::Audio); }, 20000));
    EXPECT_NE(Text(*w, "Action" + second).find("(取消)"), std::string::npos) << Text(*w, "Action" + second);
    EXPECT_EQ(w->GetMissionCount(), 0);
}

TEST_F(TalkMissionWindowsTest, AVideoTalkShowsItsFramesAndItsWindowOnlyHidesWhenClosed)
{
    TTalvaneClient& b = **b_;
    TTalkingForm* w = Open(*hostB_, "10001");
    ASSERT_TRUE(w);
    b.Talks().DoSendedVideoTransmiteRequest("10001");
    ASSERT_TRUE(uitest::PumpUntil([&] { return w->TalkMission(conversation::TTalkKind::Video) != nullptr; }, 20000));
    const std::string id = w->TalkMission(conversation::TTalkKind::Video)->MissionId();
    EXPECT_NE(Text(*w, "Action" + id).find("您已邀请"), std::string::npos) << Text(*w, "Action" + id);

    b.Talks().DoGettedVideoTransmiteResponse("10001", true);
    b.Talks().DoGettedVideoTransmiteConnectted("10001", false, false);
    ASSERT_TRUE(uitest::PumpUntil([&] {
        return w->TalkMission(conversation::TTalkKind::Video)->State() == TTalkMission::TState::Talking;
    }, 20000));
    EXPECT_NE(Text(*w, "Action" + id).find("进行视频对话"), std::string::npos) << Text(*w, "Action" + id);

    TBitmap frame;
    frame.Width = 160;
    frame.Height = 120;
    frame.PixelFormat = TBitmap::pf24bit;
    frame.Stride = 160 * 3;
    frame.Pixels.assign(size_t(frame.Stride) * 120, 0x80);
    b.Talks().DoReceivedVideoImage("10001", frame);
    auto* picture = w->findChild<QLabel*>(QStringLiteral("ImgYourVideo"));
    ASSERT_TRUE(picture);
    ASSERT_TRUE(uitest::PumpUntil([&] { return !picture->pixmap().isNull(); }, 20000));

    w->ToggleVideoForm();
    QPointer<TVideoForm> video = VideoForm();
    ASSERT_TRUE(video);
    EXPECT_TRUE(video->isVisible());
    b.Talks().DoReceivedVideoImage("10001", frame);
    ASSERT_TRUE(uitest::PumpUntil([&] { return !video->ImgYourVideo->pixmap().isNull(); }, 20000));
    video->close();
    ASSERT_TRUE(video) << "closing the video window frees it";
    EXPECT_FALSE(video->isVisible());

    b.Talks().DoGettedStopVideoTransmite("10001", false);
    ASSERT_TRUE(uitest::PumpUntil([&] { return !w->TalkMission(conversation::TTalkKind::Video); }, 20000));
    EXPECT_NE(Text(*w, "Action" + id).find("(已结束)"), std::string::npos) << Text(*w, "Action" + id);
    EXPECT_FALSE(video) << "the talk's end takes the video window";
    EXPECT_FALSE(w->spbVideo->isEnabled()) << "a new video talk waits a moment";
}

// A relayed talk's 176*144 pictures: the first one sets both panes to 160*120 and every
// picture fills its pane edge to edge, with no black band beside it.
TEST_F(TalkMissionWindowsTest, VideoPicturesFillTheirPanes)
{
    TTalvaneClient& b = **b_;
    TTalkingForm* w = Open(*hostB_, "10001");
    ASSERT_TRUE(w);
    b.Talks().DoSendedVideoTransmiteRequest("10001");
    ASSERT_TRUE(uitest::PumpUntil([&] { return w->TalkMission(conversation::TTalkKind::Video) != nullptr; }, 20000));
    b.Talks().DoGettedVideoTransmiteResponse("10001", true);
    b.Talks().DoGettedVideoTransmiteConnectted("10001", false, false);
    TBitmap frame;
    frame.Width = 176;
    frame.Height = 144;
    frame.PixelFormat = TBitmap::pf24bit;
    frame.Stride = 176 * 3;
    frame.Pixels.assign(size_t(frame.Stride) * 144, 0x80);
    for (const char* name : { "ImgYourVideo", "ImgMyVideo" }) {
        SCOPED_TRACE(name);
        const bool mine = std::string(name) == "ImgMyVideo";
        mine ? b.Talks().DoCapturedVideoImage("10001", frame) : b.Talks().DoReceivedVideoImage("10001", frame);
        auto* picture = w->findChild<QLabel*>(QString::fromLatin1(name));
        ASSERT_TRUE(picture);
        ASSERT_TRUE(uitest::PumpUntil([&] { return !picture->pixmap().isNull(); }, 20000));
        EXPECT_EQ(picture->size(), QSize(160, 120));
        EXPECT_EQ(picture->pixmap().size(), picture->size());
        EXPECT_TRUE(w->findChild<QAction*>(QString::fromLatin1(mine ? "miMy160" : "miYour160"))->isChecked());
        const QImage drawn = picture->grab().toImage();
        int black = 0;
        for (int y = 0; y < drawn.height(); ++y)
            for (int x = 0; x < drawn.width(); ++x)
                black += qGray(drawn.pixel(x, y)) < 40;
        EXPECT_EQ(black, 0) << "pixels of black band in a " << drawn.width() << "x" << drawn.height() << " picture";
    }
    b.Talks().DoGettedStopVideoTransmite("10001", false);
}

// The option menus: my presence through the host's own actions, and the talk items, enabled
// only while a talk runs: the floating video window opens and checks, stopping the video ends
// the talk.
TEST_F(TalkMissionWindowsTest, TheOptionMenusOfferPresenceStopTheVideoAndFloatIt)
{
    QAction busy(QStringLiteral("忙碌"));
    busy.setObjectName(QStringLiteral("actBusy"));
    busy.setCheckable(true);
    hostB_->Presence = { &busy };
    TTalvaneClient& b = **b_;
    TTalkingForm* w = Open(*hostB_, "10001");
    ASSERT_TRUE(w);
    hostB_->Presence.clear();
    EXPECT_TRUE(w->ppMyOptions->actions().contains(&busy));
    EXPECT_FALSE(w->ppYourOptions->actions().contains(&busy));
    w->UpdateTalkMenuItems();
    for (QAction* item : { w->actStopVideo, w->miStopAudioTransmite, w->miShowVideoForm }) {
        ASSERT_TRUE(item);
        EXPECT_TRUE(item->isVisible()) << item->objectName().toStdString();
        EXPECT_FALSE(item->isEnabled()) << item->objectName().toStdString();
    }
    EXPECT_TRUE(w->ppYourOptions->actions().contains(w->actStopVideo));
    EXPECT_TRUE(w->ppMyOptions->actions().contains(w->actStopVideo));

    b.Talks().DoSendedVideoTransmiteRequest("10001");
    ASSERT_TRUE(uitest::PumpUntil([&] { return w->TalkMission(conversation::TTalkKind::Video) != nullptr; }, 20000));
    w->UpdateTalkMenuItems();
    EXPECT_FALSE(w->actStopVideo->isEnabled()) << "an invitation is no talk yet";
    b.Talks().DoGettedVideoTransmiteResponse("10001", true);
    b.Talks().DoGettedVideoTransmiteConnectted("10001", false, false);
    ASSERT_TRUE(uitest::PumpUntil([&] {
        return w->TalkMission(conversation::TTalkKind::Video)->State() == TTalkMission::TState::Talking;
    }, 20000));
    w->UpdateTalkMenuItems();
    EXPECT_TRUE(w->actStopVideo->isEnabled());
    EXPECT_TRUE(w->miShowVideoForm->isEnabled());
    EXPECT_FALSE(w->miStopAudioTransmite->isEnabled());

    w->miShowVideoForm->trigger();
    QPointer<TVideoForm> video = VideoForm();
    ASSERT_TRUE(video);
    EXPECT_TRUE(video->isVisible());
    w->UpdateTalkMenuItems();
    EXPECT_TRUE(w->miShowVideoForm->isChecked());
    auto* yourVideo = w->findChild<QAction*>(QStringLiteral("miYourVideo"));
    ASSERT_TRUE(yourVideo);
    EXPECT_FALSE(yourVideo->isEnabled()) << "the peer's video is in the floating window";
    w->miShowVideoForm->trigger();
    EXPECT_FALSE(video && video->isVisible());
    w->UpdateTalkMenuItems();
    EXPECT_FALSE(w->miShowVideoForm->isChecked());
    EXPECT_TRUE(yourVideo->isEnabled());

    w->actStopVideo->trigger();
    ASSERT_TRUE(uitest::PumpUntil([&] { return !w->TalkMission(conversation::TTalkKind::Video); }, 20000));
    w->UpdateTalkMenuItems();
    EXPECT_FALSE(w->actStopVideo->isEnabled());
    EXPECT_FALSE(w->miShowVideoForm->isEnabled());
}

TEST(VideoFrames, OnlyFramesThatHoldTogetherBecomePictures)
{
    const struct {
        int width, height, stride;
        TBitmap::TPixelFormat format;
        size_t bytes;
        bool picture;
    } cases[] = {
        { 4, 2, 12, TBitmap::pf24bit, 24, true },
        { 4, 2, 16, TBitmap::pf32bit, 32, true },
        { 4, 2, 4, TBitmap::pf8bit, 8, true },
        { 4, 2, 12, TBitmap::pf24bit, 23, false },   // short buffer
        { 4, 2, 8, TBitmap::pf24bit, 64, false },    // stride below a row
        { 0, 2, 12, TBitmap::pf24bit, 24, false },
        { 5000, 1, 15000, TBitmap::pf24bit, 15000, false },
    };
    for (const auto& c : cases) {
        TBitmap b;
        b.Width = c.width;
        b.Height = c.height;
        b.Stride = c.stride;
        b.PixelFormat = c.format;
        b.Pixels.assign(c.bytes, 0x40);
        b.Palette = { 0x00FF0000 };
        const QImage image = VideoFrameImage(b);
        EXPECT_EQ(!image.isNull(), c.picture) << c.width << "x" << c.height << " " << c.bytes;
    }
    TBitmap red;
    red.Width = red.Height = 1;
    red.Stride = 3;
    red.Pixels = { 0x00, 0x00, 0xFF };   // blue, green, red
    EXPECT_EQ(VideoFrameImage(red).pixelColor(0, 0), QColor(255, 0, 0));
}

// The member list of a team window: every member a row with the count above it, twenty
// rows scroll in the window's own size, a selected row shows its text on a light bar, and
// the rows follow a member's presence and a member leaving the team.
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
class MediaTalkWindowsTest : public TalkMissionWindowsTest {
protected:
    bool Direct() const override { return true; }
    void SetUp() override
    {
        saved_ = ClientMediaParts();
        SetClientMediaParts(MediaLibraryParts());
        TalkMissionWindowsTest::SetUp();
    }
    void TearDown() override
    {
        TalkMissionWindowsTest::TearDown();
        SetClientMediaParts(saved_);
        platform::SetSyntheticMediaOptions({});
    }
    TClientMediaParts saved_;
};

// A real audio talk between the two windows over the loopback server, with the synthetic
// devices: the invitation from one window, the answer from the other's link; both windows'
// meters move with the talk's levels; the stop from the inviter's link hides them in both.
TEST_F(MediaTalkWindowsTest, ARealAudioTalkMovesTheMetersOfBothWindows)
{
    platform::SyntheticMediaOptions media;
    media.force = true;
    media.audioPacketMs = 50;
    media.toneSyllableHz = 3.0;
    platform::SetSyntheticMediaOptions(media);
    clock_.reset();   // the talk runs on the real clock
    TTalkingForm* wa = Open(*hostA_, "10002");
    ASSERT_TRUE(wa);
    wa->spbAudio->click();
    TTalkingForm* wb = nullptr;
    ASSERT_TRUE(uitest::PumpUntil([&] {
        return (wb = WindowOf(*hostB_, "10001")) && wb->IsViewReady() && wb->TalkMission(conversation::TTalkKind::Audio);
    }, 20000));
    const std::string id = wb->TalkMission(conversation::TTalkKind::Audio)->MissionId();
    wb->ExecuteChatLink(QUrl(QString::fromStdString("about:blankAHAccept_" + id)));
    ASSERT_TRUE(uitest::PumpUntil([&] { return wa->AudioMeters().Running() && wb->AudioMeters().Running(); }, 20000))
        << "the talk did not connect in both windows";
    ASSERT_TRUE(uitest::PumpUntil([&] {
        return wa->AudioMeters().Microphone() > 0 && wb->AudioMeters().Microphone() > 0 && wb->AudioMeters().Speaker() > 0;
    }, 20000)) << wa->AudioMeters().Microphone() << " " << wb->AudioMeters().Microphone() << " " << wb->AudioMeters().Speaker();
    EXPECT_TRUE(wa->MicrophoneVolume->isVisibleTo(wa));

    const std::string own = wa->TalkMission(conversation::TTalkKind::Audio)->MissionId();
    wa->ExecuteChatLink(QUrl(QString::fromStdString("about:blankAHStop_" + own)));
    ASSERT_TRUE(uitest::PumpUntil([&] { return !wa->AudioMeters().Running() && !wb->AudioMeters().Running(); }, 20000));
    EXPECT_FALSE(wb->MasterVolume->isVisibleTo(wb));
    EXPECT_EQ(wb->AudioMeters().Speaker(), 0);
}

// An audio talk's meters show its levels only while it is connected; a switched-off side
// drops to 0, stays there and turns the talks' switch off; the end hides the meters.
TEST_F(MediaTalkWindowsTest, AnAudioTalkShowsItsLevelsAndItsSwitchesSilenceThem)
{
    TTalvaneClient& b = **b_;
    TTalkingForm* w = Open(*hostB_, "10001");
    ASSERT_TRUE(w);
    b.Talks().DoSendedAudioTransmiteRequest("10001");
    ASSERT_TRUE(uitest::PumpUntil([&] { return w->TalkMission(conversation::TTalkKind::Audio) != nullptr; }, 20000));
    b.Talks().DoCalculatedWaveInVolume("10001", 900);
    EXPECT_EQ(w->AudioMeters().Microphone(), 0) << "levels before the talk connects";
    EXPECT_FALSE(w->spbMic->isVisibleTo(w));

    b.Talks().DoGettedAudioTransmiteResponse("10001", true);
    b.Talks().DoGettedAudioTransmiteConnectted("10001");
    ASSERT_TRUE(uitest::PumpUntil([&] { return w->AudioMeters().Running(); }, 20000));
    for (QWidget* gauge : std::initializer_list<QWidget*> { w->spbMic, w->spbSpk, w->MicrophoneVolume, w->MasterVolume })
        EXPECT_TRUE(gauge->isVisibleTo(w)) << gauge->objectName().toStdString();
    b.Talks().DoCalculatedWaveInVolume("10001", 1200);
    b.Talks().DoCalculatedWaveOutVolume("10001", 300000);
    b.Talks().DoCalculatedWaveInVolume("10003", 7);   // another peer's talk
    EXPECT_EQ(w->AudioMeters().Microphone(), 1200);
    EXPECT_EQ(w->AudioMeters().Speaker(), TAudioMeters::kMaxLevel);

    // The microphone's menu offers only its own items, stop enabled while it is on.
    w->spbMic->click();
    auto* menu = w->findChild<QMenu*>(QStringLiteral("ppAudioSet"));
    ASSERT_TRUE(menu);
    QAction* stop = w->findChild<QAction*>(QStringLiteral("miStopMicrophone"));
    QAction* resume = w->findChild<QAction*>(QStringLiteral("miResumeMicrophone"));
    ASSERT_TRUE(stop && resume);
    EXPECT_TRUE(stop->isEnabled());
    EXPECT_FALSE(resume->isEnabled());
    EXPECT_FALSE(w->findChild<QAction*>(QStringLiteral("miStopSpeaker"))->isVisible());
    menu->hide();
    stop->trigger();
    EXPECT_EQ(w->AudioMeters().Microphone(), 0);
    EXPECT_FALSE(AudioTalks(b.Talks()).MicrophoneEnabled.load());
    b.Talks().DoCalculatedWaveInVolume("10001", 5000);
    EXPECT_EQ(w->AudioMeters().Microphone(), 0) << "a switched-off microphone still showed a level";
    EXPECT_EQ(w->AudioMeters().Speaker(), TAudioMeters::kMaxLevel);
    w->spbMic->click();
    EXPECT_FALSE(stop->isEnabled());
    EXPECT_TRUE(resume->isEnabled());
    menu->hide();
    resume->trigger();
    EXPECT_TRUE(AudioTalks(b.Talks()).MicrophoneEnabled.load());

    b.Talks().DoGettedStopAudioTransmite("10001", false);
    ASSERT_TRUE(uitest::PumpUntil([&] { return !w->TalkMission(conversation::TTalkKind::Audio); }, 20000));
    EXPECT_FALSE(w->AudioMeters().Running());
    EXPECT_EQ(w->AudioMeters().Speaker(), 0);
    EXPECT_FALSE(w->spbMic->isVisibleTo(w));
    b.Talks().DoCalculatedWaveOutVolume("10001", 800);
    EXPECT_EQ(w->AudioMeters().Speaker(), 0) << "a late level after the end";
}

// A video talk's snapshot saves the peer's picture as it was when asked, under the proposed
// safe name, in the format of the chosen extension; the quality items reach the client's
// video talks; the items leave with the talk.
TEST_F(MediaTalkWindowsTest, SnapshotsAndPictureQualityDuringAVideoTalk)
{
    TTalvaneClient& b = **b_;
    TTalkingForm* w = Open(*hostB_, "10001");
    ASSERT_TRUE(w);
    b.Talks().DoSendedVideoTransmiteRequest("10001");
    ASSERT_TRUE(uitest::PumpUntil([&] { return w->TalkMission(conversation::TTalkKind::Video) != nullptr; }, 20000));
    b.Talks().DoGettedVideoTransmiteResponse("10001", true);
    b.Talks().DoGettedVideoTransmiteConnectted("10001", false, false);

    auto frame = [](uint8_t grey) {
        TBitmap f;
        f.Width = 176;
        f.Height = 144;
        f.PixelFormat = TBitmap::pf24bit;
        f.Stride = 176 * 3;
        f.Pixels.assign(size_t(f.Stride) * 144, grey);
        return f;
    };
    b.Talks().DoReceivedVideoImage("10001", frame(0x40));
    auto* picture = w->findChild<QLabel*>(QStringLiteral("ImgYourVideo"));
    ASSERT_TRUE(uitest::PumpUntil([&] { return !picture->pixmap().isNull(); }, 20000));

    QAction* snapshot = w->findChild<QAction*>(QStringLiteral("miSaveYourVideoImageAs"));
    QAction* mySnapshot = w->findChild<QAction*>(QStringLiteral("miSaveMyVideoImageAs"));
    ASSERT_TRUE(snapshot && mySnapshot);
    w->SpbForYourInfo->click();
    EXPECT_TRUE(snapshot->isVisible());
    w->ppYourOptions->hide();
    w->SpbForMyInfo->click();
    EXPECT_FALSE(mySnapshot->isVisible()) << "no own picture yet";
    auto* quality = w->findChild<QMenu*>(QStringLiteral("miVideoSet"));
    ASSERT_TRUE(quality);
    EXPECT_TRUE(quality->menuAction()->isVisible());
    w->ppMyOptions->hide();

    const TTalkingForm::TSaveDialog savedSave = TTalkingForm::SaveDialog();
    std::vector<std::string> proposed;
    std::function<void(const std::string&)> pending;
    TTalkingForm::SaveDialog() = [&](QWidget*, const std::string& name, std::function<void(const std::string&)> done) {
        proposed.push_back(name);
        pending = std::move(done);
    };
    snapshot->trigger();
    ASSERT_EQ(proposed.size(), 1u);
    EXPECT_EQ(proposed[0], w->Texts().StrPhoto + "_" + QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")).toStdString() + ".BMP");
    // A later frame while the dialog is open does not change what is saved.
    b.Talks().DoReceivedVideoImage("10001", frame(0xE0));
    uitest::PumpUntil([] { return false; }, 200);
    const std::string shot = folder_.File("shot.png");
    pending(shot);
    QImage saved(QString::fromStdString(shot), "PNG");
    ASSERT_FALSE(saved.isNull()) << "not a PNG: " << shot;
    EXPECT_EQ(saved.size(), QSize(176, 144));
    EXPECT_EQ(qGray(saved.pixel(10, 10)), 0x40);
    TTalkingForm::SaveDialog() = savedSave;

    TVideoTalks& video = VideoTalks(b.Talks());
    QAction* clear = w->findChild<QAction*>(QStringLiteral("miVideoClear"));
    QAction* smooth = w->findChild<QAction*>(QStringLiteral("miVideoSmooth"));
    ASSERT_TRUE(clear && smooth);
    clear->trigger();
    EXPECT_EQ(video.Quality(), TVideoQuality::Clear);
    w->SpbForMyInfo->click();
    EXPECT_TRUE(clear->isChecked());
    w->ppMyOptions->hide();
    smooth->trigger();
    EXPECT_EQ(video.Quality(), TVideoQuality::Smooth);
    video.SetQuality(TVideoQuality::Standard);

    b.Talks().DoGettedStopVideoTransmite("10001", false);
    ASSERT_TRUE(uitest::PumpUntil([&] { return !w->TalkMission(conversation::TTalkKind::Video); }, 20000));
    w->SpbForYourInfo->click();
    EXPECT_FALSE(snapshot->isVisible()) << "a snapshot after the talk";
    w->ppYourOptions->hide();
    w->SpbForMyInfo->click();
    EXPECT_FALSE(quality->menuAction()->isVisible());
    w->ppMyOptions->hide();
}
