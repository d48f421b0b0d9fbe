// The message router without a window: messages reach an open, ready window or the unread
// queue (in arrival order, bounded per conversation, under user or team keys), with one
// contact flash, tray flash and sound per conversation; team alert types; typing notices and
// shakes; the history written to a real database.
#include "ui/conversation/logic/MessageRouter.h"

#include "store/history/TalvaneDBHistory.h"
#include "platform/MainThread.h"

#include <gtest/gtest.h>

#include <map>
#include <tuple>

using namespace talvane;
using namespace talvane::conversation;
namespace st = talvane::conversation;

namespace {

// A chat window as the router sees it: what it was asked to show.
class TWindow : public IRoutedChatWindow {
public:
    bool Ready = true;
    int Alerts = 0, Shakes = 0;
    std::vector<std::string> Shown;   // message texts ("!" in front when failed)
    std::vector<bool> Typing;
    TTickGate Gate;

    bool IsViewReady() const override { return Ready; }
    void Alert() override { ++Alerts; }
    void ShowUserMessage(const TTalvaneMessage& m, bool failed) override { Shown.push_back((failed ? "!" : "") + m.MessageStr); }
    void ShowTeamMessage(const TTalvaneTeamMessage& m, bool failed) override { Shown.push_back((failed ? "!" : "") + m.MessageStr); }
    void ShowInputting(bool typing) override { Typing.push_back(typing); }
    void ShowReceivedShake() override { ++Shakes; }
    TTickGate& ReceivedShakeGate() override { return Gate; }
};

class TWindows : public IRoutedChatWindows {
public:
    std::map<std::string, TWindow> Users;
    std::map<int32_t, TWindow> Teams;
    // What opening makes (a window whose view is not ready yet, as a new one is).
    bool OpenedReady = false;
    std::vector<std::string> Opened;

    IRoutedChatWindow* FindUserWindow(const std::string& login) override
    {
        auto it = Users.find(login);
        return it == Users.end() ? nullptr : &it->second;
    }
    IRoutedChatWindow* FindTeamWindow(int32_t teamID) override
    {
        auto it = Teams.find(teamID);
        return it == Teams.end() ? nullptr : &it->second;
    }
    IRoutedChatWindow* OpenUserWindow(const std::string& login, bool activate) override
    {
        Opened.push_back(login + (activate ? "+" : ""));
        Users[login].Ready = OpenedReady;
        return &Users[login];
    }
    IRoutedChatWindow* OpenTeamWindow(int32_t teamID, bool activate) override
    {
        Opened.push_back("team " + std::to_string(teamID) + (activate ? "+" : ""));
        Teams[teamID].Ready = OpenedReady;
        return &Teams[teamID];
    }
};

class MessageRouterTest : public ::testing::Test {
protected:
    MessageRouterTest() : router_(unread_, silent_, windows_)
    {
        history_.Open(":memory:", "me");
        router_.OwnLogin = [] { return std::string("me"); };
        router_.History = [this] { return &history_; };
        router_.TeamAlertType = [this](int32_t team) -> std::optional<uint8_t> {
            auto it = alertTypes_.find(team);
            return it == alertTypes_.end() ? std::nullopt : std::optional<uint8_t>(it->second);
        };
        router_.FlashUser = [this](const std::string& login) { flashes_.push_back(login); };
        router_.FlashTeam = [this](int32_t team) { flashes_.push_back("team " + std::to_string(team)); };
        router_.StartTrayFlash = [this] { ++trayFlashes_; };
        router_.PlayMessageSound = [this] { ++sounds_; };
        router_.RefreshTeamItem = [this](int32_t team) { refreshed_.push_back(team); };
        router_.NoteLatestContact = [this](const std::string& login) { latest_.push_back(login); };
        // Recorded with the flashes so far: the sender is on a list before its row flashes.
        router_.KnowSender = [this](const std::string& login) { known_.push_back(login + "/" + std::to_string(flashes_.size())); };
    }

    static TTalvaneMessage Message(const std::string& from, const std::string& to, const std::string& text)
    {
        TTalvaneMessage m(from, to, "\"Arial\", 9, [], [clBlack]", text);
        m.SendDateTime = 46000.5;
        return m;
    }
    static TTalvaneTeamMessage TeamMessage(int32_t team, const std::string& from, const std::string& text)
    {
        TTalvaneTeamMessage m(team, from, "\"Arial\", 9, [], [clBlack]", text);
        m.SendDateTime = 46000.5;
        return m;
    }
    std::vector<std::string> Texts(const TNotReadMessages& list)
    {
        std::vector<std::string> texts;
        for (const auto& n : list)
            texts.push_back((n.SendFailed ? "!" : "") + n.Message->MessageStr);
        return texts;
    }
    size_t StoredWith(const std::string& peer)
    {
        return size_t(history_.GetMessages(-1, "me", 100, 1, 0, 0, peer).RecordCount);
    }

    TUnreadQueue unread_, silent_;
    TWindows windows_;
    history::TTalvaneDBHistory history_;
    TMessageRouter router_;
    std::map<int32_t, uint8_t> alertTypes_;
    std::vector<std::string> flashes_, latest_, known_;
    std::vector<int32_t> refreshed_;
    int trayFlashes_ = 0, sounds_ = 0;
};

} // namespace

TEST_F(MessageRouterTest, AUserMessageGoesToItsReadyWindowElseToTheQueue)
{
    struct Case {
        const char* name;
        bool windowOpen, windowReady;
        std::string from, to;
        bool shownInWindow;
        std::string queuedUnder;
    } cases[] = {
        { "ready window", true, true, "bob", "me", true, "" },
        { "window still loading", true, false, "bob", "me", false, "bob" },
        { "no window", false, false, "bob", "me", false, "bob" },
        // My own message (sent from another place) belongs to the conversation with its receiver.
        { "own message, no window", false, false, "ME", "bob", false, "bob" },
        { "own message, ready window", true, true, "me", "bob", true, "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        unread_.Clear();
        windows_.Users.clear();
        flashes_.clear();
        latest_.clear();
        known_.clear();
        if (c.windowOpen)
            windows_.Users["bob"].Ready = c.windowReady;
        router_.ReceivedMessage(Message(c.from, c.to, "hi"));
        if (c.windowOpen) {
            EXPECT_EQ(windows_.Users["bob"].Shown.size(), c.shownInWindow ? 1u : 0u);
            EXPECT_EQ(windows_.Users["bob"].Alerts, c.shownInWindow ? 1 : 0);
        }
        EXPECT_EQ(unread_.Count(), c.queuedUnder.empty() ? 0u : 1u);
        if (!c.queuedUnder.empty()) {
            EXPECT_EQ(unread_.KeyAt(0), c.queuedUnder);
            EXPECT_EQ(flashes_, std::vector<std::string> { "bob" });
        }
        // Only someone else's message makes a latest contact, and a stranger when on no list.
        EXPECT_EQ(latest_.empty(), c.from != "bob");
        EXPECT_EQ(known_, c.from == "bob" ? std::vector<std::string> { "bob/0" } : std::vector<std::string> {});
    }
    // Every one of them went to the history.
    EXPECT_EQ(StoredWith("bob"), std::size(cases));
}

// A message handed over (as the client hands its received and failed ones) waits in the queue
// as itself, not as a copy; shown in a window it is freed there, and the sender's note still
// names the sender.
TEST_F(MessageRouterTest, AMessageHandedOverWaitsAsItselfAndItsNoteOutlivesIt)
{
    const struct {
        const char* name;
        bool windowReady, failed;
    } cases[] = {
        { "received, no window", false, false },
        { "received, ready window", true, false },
        { "failed, no window", false, true },
        { "failed, ready window", true, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        unread_.Clear();
        windows_.Users.clear();
        latest_.clear();
        if (c.windowReady)
            windows_.Users["bob"].Ready = true;
        auto message = std::make_unique<TTalvaneMessage>(c.failed ? Message("me", "bob", "handed") : Message("bob", "me", "handed"));
        const TTalvaneMessage* handed = message.get();
        if (c.failed)
            router_.SendMessageFailed(std::move(message));
        else
            router_.ReceivedMessage(std::move(message));
        if (c.windowReady) {
            EXPECT_EQ(windows_.Users["bob"].Shown, std::vector<std::string> { c.failed ? "!handed" : "handed" });
            EXPECT_EQ(unread_.Count(), 0u);
        } else {
            const auto* list = std::get_if<TNotReadMessages>(unread_.Find("bob"));
            ASSERT_TRUE(list);
            ASSERT_EQ(list->size(), 1u);
            EXPECT_EQ(list->front().Message.get(), handed);
            EXPECT_EQ(list->front().SendFailed, c.failed);
        }
        EXPECT_EQ(latest_, c.failed ? std::vector<std::string> {} : std::vector<std::string> { "bob" });
    }
    // Nothing handed over: nothing routed.
    latest_.clear();
    router_.ReceivedMessage(std::unique_ptr<TTalvaneMessage>());
    router_.SendMessageFailed(std::unique_ptr<TTalvaneMessage>());
    EXPECT_EQ(unread_.Count(), 0u);
    EXPECT_TRUE(latest_.empty());
}

TEST_F(MessageRouterTest, MessagesWaitInArrivalOrderWithOneAlertPerConversation)
{
    router_.ReceivedMessage(Message("bob", "me", "b1"));
    router_.ReceivedMessage(Message("carol", "me", "c1"));
    router_.ReceivedMessage(Message("bob", "me", "b2"));
    router_.SendMessageFailed(Message("me", "bob", "mine"));
    router_.ReceivedMessage(Message("bob", "me", "b3"));

    // One entry per peer, in the order their first message came.
    ASSERT_EQ(unread_.Count(), 2u);
    EXPECT_EQ(unread_.KeyAt(0), "bob");
    EXPECT_EQ(unread_.KeyAt(1), "carol");
    EXPECT_EQ(flashes_, (std::vector<std::string> { "bob", "carol" }));
    EXPECT_EQ(trayFlashes_, 2);
    EXPECT_EQ(sounds_, 2);
    EXPECT_EQ(UnreadCount(unread_, "BOB"), 4u);

    // The window takes its peer's messages oldest first, the failed one marked; the rest stay.
    EXPECT_EQ(Texts(TakeUserUnread(unread_, "bob")), (std::vector<std::string> { "b1", "b2", "!mine", "b3" }));
    EXPECT_EQ(UnreadCount(unread_, "bob"), 0u);
    ASSERT_EQ(unread_.Count(), 1u);
    EXPECT_EQ(unread_.KeyAt(0), "carol");

    // After the window took them, the next message alerts again.
    router_.ReceivedMessage(Message("bob", "me", "b4"));
    EXPECT_EQ(trayFlashes_, 3);
    EXPECT_EQ(unread_.KeyAt(1), "bob");
}

TEST_F(MessageRouterTest, AConversationKeepsOnlyItsNewestUnreadMessages)
{
    const size_t extra = 5;
    for (size_t i = 0; i < kMaxUnreadPerConversation + extra; ++i)
        router_.ReceivedMessage(Message("bob", "me", std::to_string(i)));
    router_.ReceivedMessage(Message("carol", "me", "c"));
    EXPECT_EQ(UnreadCount(unread_, "bob"), kMaxUnreadPerConversation);
    std::vector<std::string> texts = Texts(TakeUserUnread(unread_, "bob"));
    ASSERT_EQ(texts.size(), kMaxUnreadPerConversation);
    EXPECT_EQ(texts.front(), std::to_string(extra));
    EXPECT_EQ(texts.back(), std::to_string(kMaxUnreadPerConversation + extra - 1));
    // The bound is per conversation, and the history keeps every message.
    EXPECT_EQ(UnreadCount(unread_, "carol"), 1u);
    EXPECT_EQ(StoredWith("bob"), kMaxUnreadPerConversation + extra);
}

TEST_F(MessageRouterTest, ATeamKeepsOnlyItsNewestUnreadMessagesInEitherList)
{
    // Alert type 0 queues with the unread messages, 2 keeps them silently.
    alertTypes_[7] = 0;
    alertTypes_[8] = 2;
    const size_t extra = 3;
    for (size_t i = 0; i < kMaxUnreadPerConversation + extra; ++i) {
        router_.HandleTeamMessage(TeamMessage(7, "bob", std::to_string(i)), false);
        router_.HandleTeamMessage(TeamMessage(8, "bob", std::to_string(i)), false);
    }
    EXPECT_EQ(UnreadCount(unread_, silent_, 7), kMaxUnreadPerConversation);
    EXPECT_EQ(UnreadCount(unread_, silent_, 8), kMaxUnreadPerConversation);
    TTakenTeamUnread queued = TakeTeamUnread(unread_, silent_, 7);
    TTakenTeamUnread silent = TakeTeamUnread(unread_, silent_, 8);
    ASSERT_TRUE(silent.Queued.empty() && queued.Silent.empty());
    for (const TNotReadTeamMessages* list : {&queued.Queued, &silent.Silent}) {
        ASSERT_EQ(list->size(), kMaxUnreadPerConversation);
        EXPECT_EQ(list->front().TeamMessage->MessageStr, std::to_string(extra));
        EXPECT_EQ(list->back().TeamMessage->MessageStr, std::to_string(kMaxUnreadPerConversation + extra - 1));
    }
}

TEST_F(MessageRouterTest, TeamAndUserMessagesNeverShareAKey)
{
    alertTypes_[7] = 0;
    router_.ReceivedMessage(Message("7", "me", "from user 7"));
    router_.HandleTeamMessage(TeamMessage(7, "bob", "in team 7"), false);
    ASSERT_EQ(unread_.Count(), 2u);
    EXPECT_EQ(unread_.KeyAt(0), "7");
    EXPECT_EQ(unread_.KeyAt(1), st::TeamMessageKey(7));
    EXPECT_EQ(flashes_, (std::vector<std::string> { "7", "team 7" }));

    EXPECT_EQ(UnreadCount(unread_, silent_, 7), 1u);
    EXPECT_EQ(UnreadCount(unread_, "7"), 1u);
    // Taking the team's leaves the user's, and the other way round.
    TTakenTeamUnread team = TakeTeamUnread(unread_, silent_, 7);
    ASSERT_EQ(team.Queued.size(), 1u);
    EXPECT_EQ(team.Queued[0].TeamMessage->MessageStr, "in team 7");
    ASSERT_EQ(unread_.Count(), 1u);
    EXPECT_EQ(Texts(TakeUserUnread(unread_, "7")), std::vector<std::string> { "from user 7" });
    EXPECT_TRUE(unread_.Empty());
}

TEST_F(MessageRouterTest, TeamAlertTypes)
{
    struct Case {
        const char* name;
        std::optional<uint8_t> alertType;   // nothing: a team the client does not list
        bool windowOpen;
        std::string from;
        bool openedReady;
        // Expected
        size_t queued, silent, shown;
        std::vector<std::string> opened;
        bool stored, flashed, refreshed;
    } cases[] = {
        { "0 receive and alert", 0, false, "bob", false, 1, 0, 0, {}, true, true, false },
        { "0 with a ready window", 0, true, "bob", false, 0, 0, 1, {}, true, false, false },
        { "1 pops the window up, not ready yet", 1, false, "bob", false, 1, 0, 0, { "team 5+" }, true, false, false },
        { "1 pops the window up, ready", 1, false, "bob", true, 0, 0, 1, { "team 5+" }, true, false, false },
        { "2 counts silently", 2, false, "bob", false, 0, 1, 0, {}, true, false, true },
        { "2 with the window open", 2, true, "bob", false, 0, 0, 1, {}, true, false, false },
        { "3 history only", 3, false, "bob", false, 0, 0, 0, {}, true, false, false },
        { "4 blocks others", 4, true, "bob", false, 0, 0, 0, {}, false, false, false },
        { "4 keeps my own", 4, true, "me", false, 0, 0, 1, {}, true, false, false },
        { "4 queues my own with no window", 4, false, "me", false, 1, 0, 0, {}, true, true, false },
        { "unknown team", std::nullopt, true, "bob", false, 0, 0, 0, {}, false, false, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        unread_.Clear();
        silent_.Clear();
        windows_.Teams.clear();
        windows_.Opened.clear();
        windows_.OpenedReady = c.openedReady;
        flashes_.clear();
        refreshed_.clear();
        alertTypes_.clear();
        if (c.alertType)
            alertTypes_[5] = *c.alertType;
        if (c.windowOpen)
            windows_.Teams[5].Ready = true;
        const size_t storedBefore = size_t(history_.GetMessages(5, "", 100, 1, 0, 0, "").RecordCount);

        router_.HandleTeamMessage(TeamMessage(5, c.from, "x"), false);

        EXPECT_EQ(UnreadCount(unread_, TUnreadQueue {}, 5), c.queued);
        EXPECT_EQ(UnreadCount(TUnreadQueue {}, silent_, 5), c.silent);
        EXPECT_EQ(windows_.Teams.count(5) ? windows_.Teams[5].Shown.size() : 0u, c.shown);
        EXPECT_EQ(windows_.Opened, c.opened);
        EXPECT_EQ(size_t(history_.GetMessages(5, "", 100, 1, 0, 0, "").RecordCount) - storedBefore, c.stored ? 1u : 0u);
        EXPECT_EQ(!flashes_.empty(), c.flashed);
        EXPECT_EQ(!refreshed_.empty(), c.refreshed);
    }
}

TEST_F(MessageRouterTest, SwitchesTurnOffHistoryFlashAndSound)
{
    router_.Settings.AutoSaveMessage = false;
    router_.Settings.FlashImageOnGetMessage = false;
    router_.Settings.PlaySoundOnGetMessage = false;
    router_.ReceivedMessage(Message("bob", "me", "quiet"));
    EXPECT_EQ(UnreadCount(unread_, "bob"), 1u);
    EXPECT_TRUE(flashes_.empty());
    EXPECT_EQ(sounds_, 0);
    // The tray still shows that something waits.
    EXPECT_EQ(trayFlashes_, 1);
    EXPECT_EQ(StoredWith("bob"), 0u);
}

TEST_F(MessageRouterTest, TypingNoticesAndShakes)
{
    // Typing notices reach an open window only; nothing opens for them.
    router_.Inputting("bob", true);
    EXPECT_TRUE(windows_.Opened.empty());
    windows_.Users["bob"];
    router_.Inputting("bob", true);
    router_.Inputting("bob", false);
    EXPECT_EQ(windows_.Users["bob"].Typing, (std::vector<bool> { true, false }));

    // A shake opens the peer's window activated and shows once in five minutes; a tick of 0
    // is a time like any other.
    windows_.OpenedReady = true;
    router_.ShakeWindow("carol", 0);
    EXPECT_EQ(windows_.Opened, std::vector<std::string> { "carol+" });
    router_.ShakeWindow("carol", 299999);
    router_.ShakeWindow("carol", 300000);
    EXPECT_EQ(windows_.Users["carol"].Shakes, 2);

    router_.Settings.ShowShakeWindow = false;
    router_.ShakeWindow("dave", 1000);
    EXPECT_EQ(windows_.Users.count("dave"), 0u);
}

// The recent history a new window shows before its unread messages: the rows that are those
// messages (same sender in any case, time and text; each unread message takes one row) are
// left out, and the newest five others come back oldest first.
TEST(RecentHistoryRows, LeavesOutEachUnreadMessageOnceAndKeepsTheNewestFive)
{
    struct Case {
        const char* name;
        std::vector<std::string> rows;   // newest first: "sender time text"
        std::vector<std::string> unread;
        std::vector<std::string> kept;   // texts, oldest first
    };
    const std::vector<Case> cases = {
        { "no unread: the newest five", { "bob 9 r9", "bob 8 r8", "me 7 r7", "bob 6 r6", "bob 5 r5", "bob 4 r4" }, {},
            { "r5", "r6", "r7", "r8", "r9" } },
        { "unread rows go, older rows fill in", { "bob 9 u2", "bob 8 u1", "bob 7 r7", "bob 6 r6" },
            { "bob 8 u1", "bob 9 u2" }, { "r6", "r7" } },
        { "sender in another case is the same", { "BOB 9 u", "bob 8 r" }, { "bob 9 u" }, { "r" } },
        { "another time is another message", { "bob 9 u", "bob 8 u" }, { "bob 9 u" }, { "u" } },
        { "another sender is another message", { "carol 9 u" }, { "bob 9 u" }, { "u" } },
        { "two equal unread take two equal rows, not a third", { "bob 9 u", "bob 9 u", "bob 9 u" },
            { "bob 9 u", "bob 9 u" }, { "u" } },
        { "an unread message not stored yet takes nothing", { "bob 8 r" }, { "bob 9 u" }, { "r" } },
    };
    auto split = [](const std::string& s) {
        const size_t a = s.find(' '), b = s.find(' ', a + 1);
        return std::tuple { s.substr(0, a), std::stod(s.substr(a + 1, b - a - 1)), s.substr(b + 1) };
    };
    for (const Case& c : cases) {
        std::vector<history::TMessageSearchResult> rows;
        for (const std::string& r : c.rows) {
            auto [sender, time, text] = split(r);
            history::TMessageSearchResult row;
            row.Sender = sender;
            row.SendDateTime = time;
            row.Message = text;
            rows.push_back(row);
        }
        std::vector<TUnreadKey> unread;
        for (const std::string& u : c.unread) {
            auto [sender, time, text] = split(u);
            unread.push_back({ sender, time, text });
        }
        std::vector<std::string> kept;
        for (const history::TMessageSearchResult& row : RecentHistoryRows(rows, unread))
            kept.push_back(row.Message);
        EXPECT_EQ(kept, c.kept) << c.name;
    }
}

// A window's recent history read on the history's writer thread: the rows reach the reader
// once, only while it still wants them; one read at a time.
TEST(RecentHistoryRead, RowsReachOnlyAReaderThatStillWantsThem)
{
    platform::RestartMainThread();
    platform::SetMainThread();
    platform::ProcessMessages();
    history::TTalvaneDBHistory history;
    history.Open(":memory:", "me");
    for (int i = 0; i < 3; ++i)
        history.AddMessage(history::kHistoryUserMessage, "bob", "me", 45000.0 + i, "", "r" + std::to_string(i));
    history.AddMessage(7, "carol", "me", 45000.0, "", "team row");

    enum class TThen { Wait, Cancel, Destroy, StartAgain };
    struct Case {
        const char* name;
        int32_t team;
        TThen then;
        std::vector<std::string> arrived;   // texts, newest first; empty: nothing arrived
        std::vector<TUnreadKey> unread = {};
    };
    const std::vector<Case> cases = {
        { "a chat's rows, newest first", 0, TThen::Wait, { "r2", "r1", "r0" } },
        { "the unread ones left out", 0, TThen::Wait, { "r2", "r0" }, { { "BOB", 45001.0, "r1" } } },
        { "a team's rows", 7, TThen::Wait, { "team row" } },
        { "cancelled: dropped", 0, TThen::Cancel, {} },
        { "destroyed: dropped", 0, TThen::Destroy, {} },
        { "a second start while one is under way is refused", 0, TThen::StartAgain, { "r2", "r1", "r0" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int arrivals = 0;
        std::vector<std::string> texts;
        auto arrived = [&](std::vector<history::TMessageSearchResult>&& rows) {
            ++arrivals;
            for (const auto& r : rows)
                texts.push_back(r.Message);
        };
        {
            auto held = history.HoldWriter();
            auto read = std::make_unique<TRecentHistoryRead>();
            ASSERT_TRUE(read->Start(history, c.team, "me", "bob", c.unread, arrived));
            EXPECT_TRUE(read->Pending());
            if (c.then == TThen::StartAgain) {
                EXPECT_FALSE(read->Start(history, c.team, "me", "bob", c.unread, arrived));
                EXPECT_EQ(history.ReadsWaiting(), 1u);
            }
            if (c.then == TThen::Cancel)
                read->Cancel();
            if (c.then == TThen::Destroy)
                read.reset();
            held.unlock();
            ASSERT_TRUE(platform::ProcessMessagesFor(10000, [&] { return history.ReadsWaiting() == 0; }));
            // The reply is handed over just after the read: a moment more for it to land.
            platform::ProcessMessagesFor(100, [&] { return arrivals > 0; });
            if (read)
                EXPECT_FALSE(read->Pending());
        }
        EXPECT_EQ(arrivals, c.arrived.empty() ? 0 : 1);
        EXPECT_EQ(texts, c.arrived);
    }
    TRecentHistoryRead closed;
    history.Close();
    EXPECT_FALSE(closed.Start(history, 0, "me", "bob", {}, [](auto&&) { }));
    EXPECT_FALSE(closed.Pending());
}

// The unread messages queued after a mark are told apart from those before it, also once the
// list is at its bound and older ones go; when the marked message itself went, the whole list
// counts.
TEST(UnreadKeys, AfterAMarkOnlyWhatQueuedLaterUnlessTheListIsAtItsBound)
{
    TUnreadQueue unread, silent;
    auto add = [&](const std::string& text) {
        unread.AddUserMessage("bob", std::make_unique<TTalvaneMessage>("bob", "me", "", text), false);
    };
    auto texts = [](const std::vector<TUnreadKey>& keys) {
        std::vector<std::string> out;
        for (const TUnreadKey& k : keys)
            out.push_back(k.Text);
        return out;
    };
    add("a");
    add("b");
    const TUnreadMark mark = MarkUnread(unread, silent, 0, "bob");
    EXPECT_EQ(texts(UnreadKeys(unread, silent, 0, "bob")), (std::vector<std::string> { "a", "b" }));
    EXPECT_TRUE(UnreadKeys(unread, silent, 0, "bob", mark).empty());
    add("c");
    EXPECT_EQ(texts(UnreadKeys(unread, silent, 0, "bob", mark)), std::vector<std::string> { "c" });
    EXPECT_TRUE(UnreadKeys(unread, silent, 0, "carol", mark).empty());

    TTalvaneTeamMessage team(7, "carol", "", "t0");
    unread.AddTeamMessage(std::make_unique<TTalvaneTeamMessage>(team), false);
    silent.AddTeamMessage(std::make_unique<TTalvaneTeamMessage>(team), false);
    const TUnreadMark teamMark = MarkUnread(unread, silent, 7, "");
    team.MessageStr = "t1";
    silent.AddTeamMessage(std::make_unique<TTalvaneTeamMessage>(team), false);
    EXPECT_EQ(texts(UnreadKeys(unread, silent, 7, "", teamMark)), std::vector<std::string> { "t1" });

    auto* list = std::get_if<TNotReadMessages>(unread.Find("bob"));
    ASSERT_TRUE(list);
    while (list->size() < kMaxUnreadPerConversation)
        add("fill");
    list->erase(list->begin());   // "a" goes, as the bound drops the oldest
    add("last");
    std::vector<std::string> after = texts(UnreadKeys(unread, silent, 0, "bob", mark));
    ASSERT_EQ(after.size(), kMaxUnreadPerConversation - 1);
    EXPECT_EQ(after.front(), "c");
    EXPECT_EQ(after.back(), "last");
    list->erase(list->begin());   // and then "b", the marked one
    add("later");
    EXPECT_EQ(UnreadKeys(unread, silent, 0, "bob", mark).size(), kMaxUnreadPerConversation);
}
