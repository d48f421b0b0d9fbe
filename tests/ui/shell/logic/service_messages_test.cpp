// System messages from arrival to the queue, custom messages read as system messages, and the
// friend behind a short message's number.
#include "ui/shell/logic/ServiceMessages.h"

#include <gtest/gtest.h>

#include <map>

using namespace talvane::shell;

namespace {

// These tests follow system messages through the pacer: Received takes a message in or drops it,
// Tick counts the delays down, and a message that is due goes to the ShowNow or Queue callback.
// The fixture turns each callback into a line of a trail, so a test can compare what happened and
// in which order. Storing and listing belong to Received and come before any Tick. Two further
// tests read custom message text into system messages and look up a short message's sender among
// the friends.
TSystemMessageRef Message(uint32_t id, int16_t delay, bool popUp, uint8_t maxPerDay = 0)
{
    auto m = std::make_shared<talvane::TTalvaneSystemMessage>();
    m->MessageID = id;
    m->DelayTime = delay;
    m->PopUp = popUp;
    m->MaxShowTimes = maxPerDay;
    m->Title = "t" + std::to_string(id);
    return m;
}

// The callbacks capture this, so a fixture must stay where it was built: those of a copy would
// still write into the first one's trail and shown.
struct TPacerFixture {
    TSystemMessagePacer pacer;
    std::map<uint32_t, int> shown;
    std::vector<std::string> trail;   // "store 1", "log 1", "show 1", "queue 1"
    TPacerFixture(int alertType, bool autoSave = true)
    {
        pacer.Settings.AlertType = alertType;
        pacer.Settings.AutoSaveMessage = autoSave;
        // operator[] adds a missing id with 0, so a message not shown yet counts as shown zero
        // times.
        pacer.ShownToday = [this](uint32_t id) { return shown[id]; };
        pacer.Store = [this](const talvane::TTalvaneSystemMessage& m) { trail.push_back("store " + std::to_string(m.MessageID)); };
        pacer.AddToEventLog = [this](const TSystemMessageRef& m) { trail.push_back("log " + std::to_string(m->MessageID)); };
        pacer.ShowNow = [this](const TSystemMessageRef& m) {
            // A message that is queued doesn't raise this count; the daily limit is tested against
            // showings alone.
            ++shown[m->MessageID];
            trail.push_back("show " + std::to_string(m->MessageID));
        };
        pacer.Queue = [this](const TSystemMessageRef& m) { trail.push_back("queue " + std::to_string(m->MessageID)); };
    }
};

} // namespace

TEST(SystemMessagePacer, TheUsersAlertTypeDecidesWhereAMessageGoes)
{
    struct Case {
        int alertType;
        bool popUp;
        bool autoSave;
        std::vector<std::string> trail;
    };
    const Case cases[] = {
        { 0, true, true, { "store 7", "log 7", "show 7" } },     // as the message says
        { 0, false, true, { "store 7", "log 7", "queue 7" } },
        { 1, true, true, { "store 7", "log 7", "queue 7" } },    // always the queue
        { 2, false, true, { "store 7", "log 7", "show 7" } },    // always shown
        { 3, true, true, { "store 7", "log 7" } },               // stored and listed only
        { 4, true, true, {} },                                   // ignored, not even stored
        { 0, false, false, { "log 7", "queue 7" } },             // not saved without AutoSave
    };
    for (const Case& c : cases) {
        TPacerFixture f(c.alertType, c.autoSave);
        f.pacer.Received(Message(7, 0, c.popUp));
        // With a delay of 0 a single Tick is enough to bring the message out.
        f.pacer.Tick();
        EXPECT_EQ(f.trail, c.trail) << "alert type " << c.alertType << " pop-up " << c.popUp;
        // Types 3 and 4 neither show nor queue the message, and they must not leave it waiting
        // either.
        EXPECT_TRUE(f.pacer.Waiting().empty());
    }
}

TEST(SystemMessagePacer, ADailyLimitDropsTheMessageOnceReachedWithoutStoringIt)
{
    TPacerFixture f(0);
    f.pacer.Received(Message(5, 0, true, 1));
    f.pacer.Tick();
    // Cleared so that the trail holds only what the second message causes.
    f.trail.clear();
    // The first message raised shown[5] to 1, which is its limit. The second is therefore turned
    // away on arrival: Received answers false, and neither Store nor the event log is called.
    EXPECT_FALSE(f.pacer.Received(Message(5, 0, true, 1)));
    f.pacer.Tick();
    EXPECT_TRUE(f.trail.empty());
    // Without a limit it comes as often as it is sent.
    f.pacer.Received(Message(6, 0, true, 0));
    // Two waiting messages with the same number don't replace each other; both are shown.
    f.pacer.Received(Message(6, 0, true, 0));
    f.pacer.Tick();
    EXPECT_EQ(f.shown[6], 2);
}

TEST(SystemMessagePacer, MessagesWaitForTheirDelayAndLeaveOldestFirst)
{
    TPacerFixture f(1);
    EXPECT_TRUE(f.pacer.Received(Message(1, 3, false)));
    EXPECT_TRUE(f.pacer.Received(Message(2, 1, false)));
    EXPECT_TRUE(f.pacer.Received(Message(3, 2, false)));
    // The store and log lines already came from Received, so from here on the trail holds only
    // what the ticks do.
    f.trail.clear();
    // Delays of 3, 1 and 2 bring out message 2 at the first Tick, 3 at the second and 1 at the
    // third. Tick answers true while messages are still waiting and false once the last has left.
    EXPECT_TRUE(f.pacer.Tick());
    EXPECT_EQ(f.trail, (std::vector<std::string> { "queue 2" }));
    EXPECT_TRUE(f.pacer.Tick());
    EXPECT_EQ(f.trail, (std::vector<std::string> { "queue 2", "queue 3" }));
    EXPECT_FALSE(f.pacer.Tick());
    EXPECT_EQ(f.trail, (std::vector<std::string> { "queue 2", "queue 3", "queue 1" }));
}

TEST(SystemMessagePacer, TheUsersOwnPlaceReplacesTheMessages)
{
    TPacerFixture f(0);
    f.pacer.Settings.UseSelfPosition = true;
    f.pacer.Settings.Position = 2;
    f.pacer.Settings.X = 10;
    f.pacer.Settings.Y = 20;
    f.pacer.Settings.Width = 300;
    f.pacer.Settings.Height = 200;
    auto m = Message(1, 5, true);
    m->Left = 500;
    // Received writes the user's place into this very object, not into a copy, so m can be read
    // afterwards. It happens on arrival: the delay is 5 and no Tick is called.
    f.pacer.Received(m);
    EXPECT_EQ(m->PositionType, 2);
    EXPECT_EQ(m->Left, 10);
    EXPECT_EQ(m->Top, 20);
    EXPECT_EQ(m->Width, 300);
    EXPECT_EQ(m->Height, 200);
}

TEST(CustomMessage, LinesBecomeASystemMessageOrNothing)
{
    struct Case {
        const char* content;
        bool read;
        bool popUp;
        int width, height;
        const char* title;
        const char* acknowledge;
    };
    const Case cases[] = {
        { "XQMB\r\nx\r\n你好\r\n", true, true, 268, 158, "系统提醒", "" },
        { "xqmb\nx\n你好\nx\nA17\n1", true, true, 1024, 700, "系统提醒", "A17" },   // full screen
        { "XQMB\nx\n你好\nx\nA17\n0", true, true, 268, 158, "系统提醒", "A17" },
        { "XQMB\nx\n", false },                       // two lines
        { "hello\nx\n你好\n", false },                // not ours
        // The long form needs lines 0 to 13: with 13 lines it is dropped.
        { "XQMB\nx\nbody\nx\n0\n1\n2\n3\n400\n300\ntitle\n9\nhttp://a/", false },
        { "XQMB\nx\nbody\nx\n0\n1\n2\n3\n400\n300\ntitle\n9\nhttp://a/\n15", true, false, 400, 300, "title", "" },
        { "XQMB\nx\nbody\nx\n1\n1\n2\n3\n400\n300\ntitle\n9\nhttp://a/\n15", true, true, 400, 300, "title", "" },
        { "XQMB\nx\nbody\nx\n1\n1\n2\nthree\n400\n300\ntitle\n9\nhttp://a/\n15", false },   // a bad number
    };
    for (const Case& c : cases) {
        const auto read = ReadCustomMessage(c.content, 77, { 1024, 700 });
        ASSERT_EQ(read.has_value(), c.read) << c.content;
        // Rows that expect no message leave their later members zero or null, and this continue
        // keeps them from being looked at.
        if (!read)
            continue;
        EXPECT_EQ(read->Message.MessageID, 77u);
        EXPECT_EQ(read->Message.PopUp, c.popUp) << c.content;
        EXPECT_EQ(read->Message.Width, c.width) << c.content;
        EXPECT_EQ(read->Message.Height, c.height) << c.content;
        EXPECT_EQ(read->Message.Title, c.title);
        EXPECT_EQ(read->Acknowledge, c.acknowledge);
        EXPECT_EQ(read->Message.DelayTime, 0);
    }
    const auto full = ReadCustomMessage("XQMB\nx\nbody\nx\n1\n4\n5\n6\n400\n300\ntitle\n9\nhttp://a/\n15", 1, { 0, 0 });
    ASSERT_TRUE(full);
    EXPECT_EQ(full->Message.Content, "body");
    EXPECT_EQ(full->Message.PositionType, 4);
    EXPECT_EQ(full->Message.Left, 5);
    EXPECT_EQ(full->Message.Top, 6);
    EXPECT_EQ(full->Message.MessageType, 9);
    EXPECT_EQ(full->Message.Url, "http://a/");
    EXPECT_EQ(full->Message.AutoCloseTime, 15);
}

TEST(ShortMessage, TheSenderIsTheFriendWithThatNumber)
{
    // The list's order matters: alice and bob share a number, and the earlier entry is the one
    // found.
    const std::vector<std::pair<std::string, std::string>> friends = {
        { "blank", "  " }, { "short", "12345" }, { "alice", "13800000000" }, { "bob", "13800000000" },
    };
    struct Case {
        const char* sender;
        const char* login;
    };
    // In the second row 1060578 stands in front of 12345, and the friend is still found. An empty
    // sender finds nobody, although the entry "blank" has a number made only of blanks.
    const Case cases[] = {
        { "13800000000", "alice" },          // the first of two
        { "106057812345", "short" },         // a short number behind the prefix
        { "12345", "short" },
        { "99999", "" },
        { "", "" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(ShortMessageFriend(c.sender, friends), c.login) << c.sender;
}
