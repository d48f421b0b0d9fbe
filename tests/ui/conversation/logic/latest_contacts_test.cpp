// The latest-contacts page at login, from a real history file that an earlier session's
// message router wrote: who wrote to the own login, newest first, each once, known users
// only, never oneself, at most twenty; nothing without an open history. During the session the
// senders noted over a turn move their rows once, and the page ends as moving at every message.
#include "ui/conversation/logic/LatestContacts.h"
#include "ui/conversation/logic/MessageRouter.h"

#include "tests/support/SocketTestSupport.h"
#include "store/history/TalvaneDBHistory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <sstream>

using namespace talvane;
using namespace talvane::conversation;

namespace {

// No chat window is open and none opens: every message waits in the queue.
class TNoWindows : public IRoutedChatWindows {
public:
    IRoutedChatWindow* FindUserWindow(const std::string&) override { return nullptr; }
    IRoutedChatWindow* FindTeamWindow(int32_t) override { return nullptr; }
    IRoutedChatWindow* OpenUserWindow(const std::string&, bool) override { return nullptr; }
    IRoutedChatWindow* OpenTeamWindow(int32_t, bool) override { return nullptr; }
};

const std::string kMe = "me";

class LatestContactsTest : public ::testing::Test {
protected:
    std::string File() const { return dir_.File("MessageHistory.DAT"); }

    // One session of kMe: the router stores what the client hands it, then the history closes.
    void Session(bool autoSave, const std::function<void(TMessageRouter&)>& messages)
    {
        history::TTalvaneDBHistory history;
        history.Open(File(), kMe);
        TUnreadQueue unread, silent;
        TNoWindows windows;
        TMessageRouter router(unread, silent, windows);
        router.Settings.AutoSaveMessage = autoSave;
        router.OwnLogin = [] { return kMe; };
        router.History = [&] { return &history; };
        router.TeamAlertType = [](int32_t) { return std::optional<uint8_t>(0); };
        messages(router);
        history.Close();
    }

    static TTalvaneMessage Message(const std::string& from, const std::string& to)
    {
        TTalvaneMessage m(from, to, "\"Arial\", 9, [], [clBlack]", "hello");
        m.SendDateTime = 46000.5;
        return m;
    }

    // What the next login shows, with the users the client knows by then.
    std::vector<std::string> NextLogin(const std::set<std::string>& known)
    {
        history::TTalvaneDBHistory history;
        history.Open(File(), kMe);
        return LatestContactsFromHistory(&history, kMe, [&](const std::string& login) { return known.count(login) > 0; });
    }

    sockettest::TempDir dir_;
};

} // namespace

TEST_F(LatestContactsTest, TheNextLoginShowsWhoWroteLastNewestFirstOnceEach)
{
    for (bool autoSave : { true, false }) {
        SCOPED_TRACE(autoSave ? "saved" : "not saved");
        std::filesystem::remove(File());
        Session(autoSave, [](TMessageRouter& r) {
            r.ReceivedMessage(Message("ann", kMe));
            r.ReceivedMessage(Message("bob", kMe));
            // Own messages from another place, to a peer and to oneself.
            r.ReceivedMessage(Message(kMe, "cat"));
            r.ReceivedMessage(Message("stranger", kMe));
            r.ReceivedMessage(Message("ANN", kMe));
            r.ReceivedMessage(Message("Me", kMe));
            // Team messages and failed sends are not someone writing to me.
            r.HandleTeamMessage(TTalvaneTeamMessage(7, "dan", "\"Arial\", 9, [], [clBlack]", "team"), false);
            r.SendMessageFailed(Message(kMe, "eve"));
        });
        const std::vector<std::string> expected = autoSave ? std::vector<std::string> { "ANN", "bob" }
                                                           : std::vector<std::string> {};
        EXPECT_EQ(NextLogin({ "ann", "ANN", "bob", "cat", "dan", "eve", "me", "Me" }), expected);
    }
}

TEST_F(LatestContactsTest, TheTwentyNewestSendersBoundThePageAndAnUnknownOneLeavesItsPlaceEmpty)
{
    Session(true, [](TMessageRouter& r) {
        for (int i = 1; i <= 25; ++i)
            r.ReceivedMessage(Message("s" + std::to_string(i), kMe));
    });
    std::set<std::string> everyone;
    std::vector<std::string> newest20;
    for (int i = 25; i >= 1; --i) {
        everyone.insert("s" + std::to_string(i));
        if (i > 5)
            newest20.push_back("s" + std::to_string(i));
    }
    EXPECT_EQ(NextLogin(everyone), newest20);

    // Two of the newest twenty are unknown: eighteen rows, none from the older five.
    everyone.erase("s24");
    everyone.erase("s10");
    std::vector<std::string> expected;
    for (const std::string& login : newest20)
        if (login != "s24" && login != "s10")
            expected.push_back(login);
    EXPECT_EQ(NextLogin(everyone), expected);
}

TEST_F(LatestContactsTest, NothingWithoutAnOpenHistoryOrForAnotherAccount)
{
    const auto anyone = [](const std::string&) { return true; };
    EXPECT_TRUE(LatestContactsFromHistory(nullptr, kMe, anyone).empty());
    history::TTalvaneDBHistory closed;
    EXPECT_TRUE(LatestContactsFromHistory(&closed, kMe, anyone).empty());

    Session(true, [](TMessageRouter& r) { r.ReceivedMessage(Message("ann", kMe)); });
    history::TTalvaneDBHistory history;
    history.Open(File(), kMe);
    EXPECT_EQ(LatestContactsFromHistory(&history, kMe, anyone), std::vector<std::string> { "ann" });
    EXPECT_TRUE(LatestContactsFromHistory(&history, "you", anyone).empty());
    history.Close();
    EXPECT_TRUE(LatestContactsFromHistory(&history, kMe, anyone).empty());
}

namespace {

// The page as moving a row to the top does it: an existing row (any case) moves, taking the
// new spelling; a new one comes in on top.
void MoveToTop(std::vector<std::string>& page, const std::string& login)
{
    std::erase_if(page, [&](const std::string& row) { return SameText(row, login); });
    page.insert(page.begin(), login);
}

std::vector<std::string> Words(const std::string& text)
{
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

} // namespace

// Bursts of messages, "|" where a turn ends: the page after the notes were applied turn by turn
// (at once when the notes fill) is the page after moving at every message.
TEST(LatestContactNotesTest, ThePageEndsAsMovingAtEveryMessage)
{
    std::string manyPeers, manyPeersTwice;
    for (size_t i = 0; i < TLatestContactNotes::kCapacity * 2 + 3; ++i)
        manyPeers += " p" + std::to_string(i);
    manyPeersTwice = manyPeers + " p5 p1" + manyPeers;
    const struct {
        const char* name;
        std::string page;    // before the burst, top first
        std::string burst;
    } cases[] = {
        { "one peer flooding", "x y", "a a a a a" },
        { "flood from the top row", "a x", "a a a" },
        { "two peers interleaved", "x", "a b a b a" },
        { "the earlier peer writes last", "x", "a b b b a" },
        { "three peers, the first last again", "b x c", "a b c a c b a" },
        { "a peer in other letter case", "Ann x", "ann bob ANN bob Ann" },
        { "over turns", "x y z", "a b | b a c | y a" },
        { "a turn of one", "a b c", "c | b | a" },
        { "more peers than the notes hold", "q", manyPeers },
        { "more peers, some again", "p7 q", manyPeersTwice },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> everyMessage = Words(c.page);
        std::vector<std::string> coalesced = everyMessage;
        TLatestContactNotes notes;
        auto apply = [&] {
            for (const std::string& login : notes.Take())
                MoveToTop(coalesced, login);
            EXPECT_TRUE(notes.Empty());
        };
        for (const std::string& word : Words(c.burst)) {
            if (word == "|") {
                apply();
                continue;
            }
            MoveToTop(everyMessage, word);
            notes.Note(word);
            if (notes.Full())
                apply();
        }
        apply();
        EXPECT_EQ(coalesced, everyMessage);
    }
}

// Each peer noted comes back once, in its latest spelling, however the notes repeat; only the
// first note after a take asks for a turn.
TEST(LatestContactNotesTest, EveryPeerNotedComesBackOnceAndOnlyTheFirstNoteAsksForATurn)
{
    TLatestContactNotes notes;
    EXPECT_TRUE(notes.Take().empty());
    std::vector<bool> asked;
    for (const char* login : { "a", "b", "a", "c", "B", "c", "c" })
        asked.push_back(notes.Note(login));
    EXPECT_EQ(asked, (std::vector<bool> { true, false, false, false, false, false, false }));
    EXPECT_EQ(notes.Take(), (std::vector<std::string> { "a", "B", "c" }));
    EXPECT_TRUE(notes.Note("a"));
    notes.Clear();
    EXPECT_TRUE(notes.Empty());
    EXPECT_TRUE(notes.Note("d"));
    EXPECT_EQ(notes.Take(), (std::vector<std::string> { "d" }));
}
