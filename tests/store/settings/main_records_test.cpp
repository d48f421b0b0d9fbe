// The unread-queue keys and entries, and the network-disk missions.
#include <gtest/gtest.h>

#include <set>

#include "store/settings/MainRecords.h"
#include "platform/Tick.h"

using namespace talvane;
using namespace talvane::settings;

namespace {

TEST(UnreadKeys, Forms)
{
    EXPECT_EQ(TeamMessageKey(12), std::string(37, '_') + "TeamMessage_12");
    EXPECT_EQ(SMSMessageKey("10002"), std::string(38, '_') + "SMSMessage_10002");
    EXPECT_EQ(SystemMessageKey(4000000000u), std::string(35, '_') + "SystemMessage_4000000000");
    EXPECT_EQ(kAddFriendKey, std::string(40, '_') + "AddFriend_");
    EXPECT_EQ(kJoinTeamKey, std::string(42, '_') + "JoinTeam_");

    struct Case {
        std::string key;
        TUnreadKind kind;
    };
    const Case cases[] = {
        {"10001", TUnreadKind::UserMessages},
        {"TeamMessage_12", TUnreadKind::UserMessages},              // no underscores: a login name
        {std::string(36, '_') + "TeamMessage_12", TUnreadKind::UserMessages},
        {TeamMessageKey(-3), TUnreadKind::TeamMessages},
        {std::string(37, '_') + "teammessage_1", TUnreadKind::UserMessages},   // case counts
        {SMSMessageKey(""), TUnreadKind::SMSMessage},
        {SystemMessageKey(1), TUnreadKind::SystemMessage},
        {std::string(kAddFriendKey), TUnreadKind::AddFriend},
        {std::string(kJoinTeamKey), TUnreadKind::JoinTeam},
    };
    for (const Case& k : cases) EXPECT_EQ(UnreadKindOfKey(k.key), k.kind) << k.key;

    EXPECT_EQ(TeamOfKey(TeamMessageKey(12)), 12);
    EXPECT_EQ(TeamOfKey(TeamMessageKey(-7)), -7);
    EXPECT_FALSE(TeamOfKey("12"));
    EXPECT_FALSE(TeamOfKey(TeamMessageKey(1) + "x"));
    EXPECT_FALSE(TeamOfKey(std::string(kTeamMessageKeyPrefix)));
}

std::unique_ptr<TTalvaneMessage> Message(const std::string& from, const std::string& text)
{
    return std::make_unique<TTalvaneMessage>(from, "10001", "", text);
}

TEST(UnreadQueue, EntriesInArrivalOrderOwningTheirMessages)
{
    TUnreadQueue q;
    q.AddUserMessage("10002", Message("10002", "one"), false);
    q.AddTeamMessage(std::make_unique<TTalvaneTeamMessage>(12, "10003", "", "team"), false);
    q.Add(SMSMessageKey("10004"), TNotReadSMSMessage{"13800000000", "sms 1", 40000.5});
    q.Add(SMSMessageKey("10004"), TNotReadSMSMessage{"13800000000", "sms 2", 40000.6});   // one entry each
    q.AddUserMessage("10002", Message("10002", "two"), true);   // joins the peer's list, which keeps its place
    q.Add(std::string(kJoinTeamKey), TNotReadJoinTeam{12, "10005", "let me in"});
    ASSERT_EQ(q.Count(), 5u);
    EXPECT_EQ(q.KeyAt(0), "10002");
    EXPECT_EQ(q.IndexOf(TeamMessageKey(12)), 1);

    // Login names compare without letter case.
    auto* mine = std::get_if<TNotReadMessages>(q.Find("10002"));
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(mine, std::get_if<TNotReadMessages>(q.Find("10002")));
    q.AddUserMessage("Alice", Message("Alice", "a"), false);
    q.AddUserMessage("ALICE", Message("ALICE", "b"), false);
    EXPECT_EQ(std::get<TNotReadMessages>(*q.Find("alice")).size(), 2u);

    ASSERT_EQ(mine->size(), 2u);
    EXPECT_EQ((*mine)[0].Message->MessageStr, "one");
    EXPECT_TRUE((*mine)[1].SendFailed);

    // The chat window takes a peer's messages over, with their ownership.
    std::optional<TUnreadItem> taken = q.Take("10002");
    ASSERT_TRUE(taken);
    TNotReadMessages messages = std::move(std::get<TNotReadMessages>(*taken));
    EXPECT_EQ(messages[1].Message->MessageStr, "two");
    EXPECT_FALSE(q.Find("10002"));
    EXPECT_FALSE(q.Take("10002"));

    // The tray takes the newest entry.
    auto last = q.TakeLast();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->first, "Alice");
    last = q.TakeLast();
    EXPECT_EQ(std::get<TNotReadJoinTeam>(last->second).TeamID, 12);
    EXPECT_EQ(std::get<TNotReadSMSMessage>(*q.Take(SMSMessageKey("10004"))).SMSContent, "sms 1");
    EXPECT_EQ(std::get<TNotReadSMSMessage>(*q.Take(SMSMessageKey("10004"))).SMSContent, "sms 2");
    q.Clear();
    EXPECT_TRUE(q.Empty());
    EXPECT_FALSE(q.TakeLast());
}

TEST(UnreadQueue, SystemMessagesAndRequests)
{
    TUnreadQueue q;
    auto sm = std::make_unique<TTalvaneSystemMessage>();
    sm->MessageID = 77;
    sm->Title = "notice";
    q.Add(SystemMessageKey(77), std::move(sm));
    q.Add(std::string(kAddFriendKey), TNotReadAddFriend{"10009", "hello"});
    EXPECT_EQ(std::get<TSystemMessageRef>(*q.Find(SystemMessageKey(77)))->Title, "notice");
    EXPECT_EQ(std::get<TNotReadAddFriend>(*q.Find(kAddFriendKey)).Tag, "hello");
}

// ---- network-disk missions ----
TEST(DiskMissions, DownloadKeysAreUniqueWithinOneTick)
{
    platform::TestClock clock(5000);
    TNetworkDiskMissions m;
    std::set<std::string> keys;
    for (int i = 0; i < 20; ++i) {
        TDownloadMission& d = m.AddDownload(1, "/tmp/in", 100 + i, "/tmp/in/f" + std::to_string(i));
        EXPECT_TRUE(keys.insert(d.Key).second) << d.Key;
    }
    EXPECT_EQ(*keys.begin(), "5000");
    EXPECT_EQ(m.Downloads().front()->Key, "5000");
    EXPECT_EQ(m.Downloads().back()->Key, "5019");
    // Later ticks step over keys still taken.
    clock.Set(5003);
    EXPECT_EQ(m.AddDownload(0, "/tmp/folder", 0, "").Key, "5020");
    // A removed key is free again.
    EXPECT_TRUE(m.RemoveDownload("5000"));
    EXPECT_FALSE(m.RemoveDownload("5000"));
    clock.Set(5000);
    TDownloadMission& again = m.AddDownload(1, "/tmp/in", 1, "/tmp/in/x");
    EXPECT_EQ(again.Key, "5000");
    EXPECT_EQ(again.FileId, 1u);
    EXPECT_EQ(m.FindDownload("5000"), &again);
    // Near the wrap of the tick the keys go on as decimal numbers.
    clock.Set(0xFFFFFFFFu);
    EXPECT_EQ(m.AddDownload(1, "/", 1, "/x").Key, "4294967295");
}

TEST(DiskMissions, TheSameUploadIsQueuedOnce)
{
    TNetworkDiskMissions m;
    TUploadMission* first = m.AddUpload(1, 42, "/home/u/a.txt");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->Key, "142/home/u/a.txt");
    EXPECT_EQ(m.AddUpload(1, 42, "/home/u/a.txt"), nullptr);
    EXPECT_NE(m.AddUpload(1, 43, "/home/u/a.txt"), nullptr);   // another directory
    EXPECT_NE(m.AddUpload(0, 42, "/home/u/a.txt"), nullptr);   // as a folder
    EXPECT_NE(m.AddUpload(1, 42, "/home/u/A.txt"), nullptr);   // another file here
    EXPECT_EQ(m.Uploads().size(), 4u);
    EXPECT_TRUE(m.RemoveUpload("142/home/u/a.txt"));
    EXPECT_NE(m.AddUpload(1, 42, "/home/u/a.txt"), nullptr);
    m.Clear();
    EXPECT_TRUE(m.Uploads().empty() && m.Downloads().empty());
}

TEST(Faces, Codes)
{
    EXPECT_TRUE(IsFaceCode("0123456789abcdefABCDEF0123456789"));
    EXPECT_FALSE(IsFaceCode("0123456789abcdefABCDEF012345678"));
    EXPECT_FALSE(IsFaceCode("0123456789abcdefABCDEF012345678g"));
    EXPECT_FALSE(IsFaceCode(""));
    TFace f("/a.gif", "/:00", "微笑", "", "默认表情");
    f.SetFileName("/b.gif");
    EXPECT_EQ(f.FileName, "/b.gif");
    EXPECT_EQ(f.Name, "微笑");
}

} // namespace
