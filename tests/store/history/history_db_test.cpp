// The history database on real SQLite databases (in memory, and files where the file itself
// matters): paging, the newest rows, the short-message forms, login names, recent senders,
// search, the stored text form and its key, failing inserts.
#include "store/history/TalvaneDBHistory.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <thread>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/Log.h"
#include "platform/MainThread.h"
#include "tests/support/SocketTestSupport.h"
#include "core/session/TalvaneClient.h"
#include "core/net/TalvaneClientCrypto.h"

using namespace talvane;
using sockettest::TempDir;

namespace {

// Most tests on the in-memory database use this pair: kMe is the login it is opened for, kPeer the
// other side of the conversation.
const std::string kMe = "10001";
const std::string kPeer = "10002";
// One unit is one day, so kT0 + i dates message i and kT0 + 40.5 falls between messages 40 and 41.
const TDateTime kT0 = 45000.0;  // 2023-03-15

// Keeps the rows in the order the query gave them, so a comparison with an expected list checks
// the order as well as the content.
std::vector<std::string> Texts(const std::vector<history::TMessageSearchResult>& rows)
{
    std::vector<std::string> texts;
    for (const auto& r : rows)
        texts.push_back(r.Message);
    return texts;
}

// "c<first>" .. "c<last>"
std::vector<std::string> Range(const char* prefix, int first, int last)
{
    // A last below first gives an empty list. The paging cases with no rows need this: firstRow 0
    // and items 0 become the range 0 to -1.
    std::vector<std::string> texts;
    for (int i = first; i <= last; ++i)
        texts.push_back(prefix + std::to_string(i));
    return texts;
}

// Runs sql on a file through a connection of its own (what another program would see).
void RawExec(const std::string& file, const std::string& sql)
{
    sqlite3* db = nullptr;
    // ASSERT returns from this helper only; the test that called it goes on with its next line,
    // already marked as failed.
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    EXPECT_EQ(rc, SQLITE_OK) << (error ? error : "");
    // SQLite allocates the error text and the caller has to release it with SQLite's own function,
    // which accepts null when there was no error.
    sqlite3_free(error);
    sqlite3_close(db);
}

// Gives the first column of the first row, or an empty string when the statement can't be prepared
// or yields no row. A loop that polls a count can therefore treat a failed look as "not there yet"
// and try again.
std::string RawText(const std::string& file, const std::string& sql)
{
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    sqlite3_stmt* stmt = nullptr;
    std::string text;
    // The text pointer belongs to the statement and dies with sqlite3_finalize, so it is copied
    // into a string first.
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
        text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return text;
}

class HistoryDbTest : public ::testing::Test {
protected:
    // A ":memory:" database lives as long as its connection, so each test starts with empty
    // tables, and opening it again inside a test throws the old rows away.
    void SetUp() override { db.Open(":memory:", kMe); }

    // A conversation of `count` messages "c1".."c<count>" between kMe and kPeer in both
    // directions, at kT0 + i days, with rows of every other kind between them that a
    // conversation query must leave out.
    void AddConversation(int count)
    {
        // Every third round adds four rows that share a login or even the whole pair with the
        // conversation. For count 45 that is 15 rounds and 60 extra rows, so a query that lets one
        // kind through shows a RecordCount above 45.
        for (int i = 1; i <= count; ++i) {
            // Even numbers are sent by kMe and odd ones by kPeer, so a query that looks at one
            // direction only would return about half the messages.
            bool mine = i % 2 == 0;
            ASSERT_TRUE(db.AddMessage(-1, mine ? kMe : kPeer, mine ? kPeer : kMe, kT0 + i, "font", "c" + std::to_string(i)));
            if (i % 3 == 0) {
                db.AddMessage(-1, "10003", kMe, kT0 + i, "", "other peer");
                db.AddMessage(1001, kPeer, kMe, kT0 + i, "", "team row of the same pair");
                // The two insert methods order their arguments differently: here the number
                // follows the logins and the text comes before the time.
                db.AddSMSMessage(kPeer, kMe, -2, "short message", kT0 + i);
                db.AddSMSMessage("13800000000", kMe, -3, "mobile", kT0 + i);
            }
        }
    }

    history::TTalvaneDBHistory db;
};

// ---- paging ----

struct PageCase {
    // The first three fields go into the query, the others are what must come back. Page numbers
    // and rows count from 1; an empty result has 0 for all its counters.
    int rows, pageSize, page;
    int recordCount, pageCount, pageIndex;
    int firstRow, items;  // "c<firstRow>" onwards
};

TEST_F(HistoryDbTest, PagesComeInAscendingOrderWithClampedIndexes)
{
    // A page below 1 is read as page 1 and one past the end as the last page. With 45 rows of 20 a
    // page there are 3 pages, so page 1000000 becomes page 3 and holds the 5 rows c41 to c45.
    const PageCase cases[] = {
        { 45, 20, 1, 45, 3, 1, 1, 20 },
        { 45, 20, 2, 45, 3, 2, 21, 20 },
        { 45, 20, 3, 45, 3, 3, 41, 5 },   // the remainder only
        { 45, 20, 0, 45, 3, 1, 1, 20 },
        { 45, 20, -1, 45, 3, 1, 1, 20 },
        { 45, 20, 1000000, 45, 3, 3, 41, 5 },
        { 45, 1000000, 0, 45, 1, 1, 1, 45 },  // the export: everything at once
        { 45, 7, 4, 45, 7, 4, 22, 7 },        // the middle page
        { 100, 20, 1, 100, 5, 1, 1, 20 },
        { 100, 20, 2, 100, 5, 2, 21, 20 },
        { 100, 20, 3, 100, 5, 3, 41, 20 },
        { 100, 20, 4, 100, 5, 4, 61, 20 },
        { 100, 20, 5, 100, 5, 5, 81, 20 },
        { 100, 20, 0, 100, 5, 1, 1, 20 },
        { 100, 20, -1, 100, 5, 1, 1, 20 },
        { 100, 20, 1000000, 100, 5, 5, 81, 20 },
        { 100, 1, 50, 100, 100, 50, 50, 1 },
        { 100, 1, 51, 100, 100, 51, 51, 1 },
        { 0, 20, 1, 0, 0, 0, 0, 0 },
        { 0, 20, 1000000, 0, 0, 0, 0, 0 },
        { 0, 20, -1, 0, 0, 0, 0, 0 },
    };
    // No case has -1 rows, so the first one always builds its data. Cases with the same row count
    // stand together in the table and share one database; a case out of order would work but cost
    // a rebuild.
    int built = -1;
    for (const auto& c : cases) {
        SCOPED_TRACE("rows " + std::to_string(c.rows) + " size " + std::to_string(c.pageSize) + " page " + std::to_string(c.page));
        if (built != c.rows) {
            // Opening again drops the previous conversation; without it the 100 messages would be
            // added to the 45 already there.
            db.Open(":memory:", kMe);
            AddConversation(c.rows);
            built = c.rows;
        }
        // The 0 after the page number selects the paged form; a positive value there asks for that
        // many newest rows instead, as the tests below do.
        auto r = db.GetMessages(-1, kPeer, c.pageSize, c.page, 0, history::kHistoryAllTime, kMe);
        EXPECT_EQ(r.RecordCount, c.recordCount);
        EXPECT_EQ(r.PageCount, c.pageCount);
        EXPECT_EQ(r.PageIndex, c.pageIndex);
        EXPECT_EQ(Texts(r.Items), Range("c", c.firstRow, c.firstRow + c.items - 1));
        // Starting at 1 compares each row with the one before it and does nothing for pages of no
        // or one row.
        for (size_t i = 1; i < r.Items.size(); ++i)
            EXPECT_LT(r.Items[i - 1].ID, r.Items[i].ID);
    }
}

TEST_F(HistoryDbTest, APageSizeBelowOneIsRefused)
{
    AddConversation(5);
    // Zero would divide by nothing when pages are counted and a negative size has no meaning, so
    // both paged queries must throw rather than return an empty page that looks like an empty
    // history.
    for (int size : { 0, -1, -20 }) {
        EXPECT_THROW(db.GetMessages(-1, kPeer, size, 1, 0, history::kHistoryAllTime, kMe), history::EDBHistoryError) << size;
        EXPECT_THROW(db.GetSystemMessages(1, size, history::kHistoryAllTime), history::EDBHistoryError) << size;
    }
    // The newest-N form has no pages.
    EXPECT_EQ(db.GetMessages(-1, kPeer, 0, 1, 3, history::kHistoryAllTime, kMe).Items.size(), 3u);
}

TEST_F(HistoryDbTest, NewestRowsComeNewestFirstWithoutCounters)
{
    AddConversation(45);
    struct Case {
        int top;
        std::vector<std::string> texts;
    } cases[] = {
        { 5, { "c45", "c44", "c43", "c42", "c41" } },
        { 1, { "c45" } },
        { 20, {} },
        { 1000, {} },
    };
    // The long lists are filled in after the table is built, because they come from Range turned
    // around. 20 rows out of 45 are c45 down to c26; asking for 1000 gives all 45.
    cases[2].texts = Range("c", 26, 45);
    std::reverse(cases[2].texts.begin(), cases[2].texts.end());
    cases[3].texts = Range("c", 1, 45);
    std::reverse(cases[3].texts.begin(), cases[3].texts.end());
    for (const auto& c : cases) {
        auto r = db.GetMessages(-1, kPeer, 20, 1, c.top, history::kHistoryAllTime, kMe);
        EXPECT_EQ(Texts(r.Items), c.texts) << c.top;
        // The newest-rows form leaves the counters at 0 even though rows came back, so a caller
        // must look at Items and not at RecordCount here.
        EXPECT_EQ(r.RecordCount, 0);
        EXPECT_EQ(r.PageCount, 0);
        EXPECT_EQ(r.PageIndex, 0);
    }
    auto r = db.GetMessages(-1, kPeer, 20, 1, 2, history::kHistoryAllTime, kMe).Items;
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].Sender, kPeer);  // c45: odd rows come from the peer
    EXPECT_EQ(r[0].Receiver, kMe);
    EXPECT_EQ(r[0].TeamID, -1);
    EXPECT_EQ(r[0].SendDateTime, kT0 + 45);
    EXPECT_EQ(r[0].Font, "font");
    EXPECT_EQ(r[1].Sender, kMe);
}

TEST_F(HistoryDbTest, SinceLeavesOutOlderRowsInEveryForm)
{
    AddConversation(45);
    // The time limit applies before the pages are counted: 5 rows are later than day 40.5, they
    // make one page, and page 1000000 is clamped to that page 1 and not to the 3 pages of the
    // whole conversation.
    auto page = db.GetMessages(-1, kPeer, 20, 1000000, 0, kT0 + 40.5, kMe);
    EXPECT_EQ(page.RecordCount, 5);
    EXPECT_EQ(page.PageCount, 1);
    EXPECT_EQ(Texts(page.Items), Range("c", 41, 45));
    // The limit equals the time of c43, so c43, c44 and c45 come back; a strict comparison would
    // give 2.
    EXPECT_EQ(db.GetMessages(-1, kPeer, 20, 1, 20, kT0 + 43, kMe).Items.size(), 3u) << ">= includes the day itself";
    EXPECT_EQ(db.GetMessages(-1, kPeer, 20, 1, 0, kT0 + 100, kMe).RecordCount, 0);
}

// ---- short messages and teams ----

TEST_F(HistoryDbTest, ShortMessageFormsAndTeams)
{
    // Chat and short messages alternate and all carry the same time, so the expected order can
    // come only from the order of insertion, not from the dates or from listing one kind after the
    // other.
    db.AddMessage(-1, kMe, kPeer, kT0, "f", "chat 1");
    db.AddSMSMessage(kMe, kPeer, -2, "sms 1", kT0);
    db.AddMessage(-1, kPeer, kMe, kT0, "f", "chat 2");
    db.AddSMSMessage(kPeer, kMe, -2, "sms 2", kT0);
    db.AddMessage(-1, kMe, "10003", kT0, "f", "chat with another");
    db.AddSMSMessage(kMe, "10003", -2, "sms with another", kT0);
    db.AddMessage(1001, kPeer, kMe, kT0, "f", "team");
    db.AddSMSMessage(kMe, "13800000000", -3, "typed 1", kT0);
    db.AddSMSMessage("13900000000", kMe, -3, "typed 2", kT0);

    // The number chooses the rule: -1 is the pair's chat, -2 the chat and short messages of the
    // pair, -3 the typed phone numbers without regard to the logins, and a positive number is a
    // team, also without logins.
    struct Case {
        int32_t team;
        std::string a, b;
        std::vector<std::string> texts;
    } cases[] = {
        { -2, kPeer, kMe, { "chat 1", "sms 1", "chat 2", "sms 2" } },  // chat and short messages together
        { -1, kPeer, kMe, { "chat 1", "chat 2" } },
        { -3, "", "", { "typed 1", "typed 2" } },        // every typed number, whatever the logins
        { -3, "nobody", "x", { "typed 1", "typed 2" } },
        { 1001, "", "", { "team" } },
        { 1002, "", "", {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.team);
        auto page = db.GetMessages(c.team, c.a, 20, 1, 0, history::kHistoryAllTime, c.b);
        EXPECT_EQ(Texts(page.Items), c.texts);
        EXPECT_EQ(page.RecordCount, int(c.texts.size()));
    }
    // The top form merges the same two kinds. Each row keeps the number it was stored with, so the
    // caller can still tell a short message (-2) from a chat row (-1).
    auto newest = db.GetMessages(-2, kPeer, 20, 1, 3, history::kHistoryAllTime, kMe);
    EXPECT_EQ(Texts(newest.Items), (std::vector<std::string> { "sms 2", "chat 2", "sms 1" }));
    EXPECT_EQ(newest.Items[0].TeamID, -2);
    EXPECT_EQ(newest.Items[0].Font, "");
    EXPECT_EQ(newest.Items[1].TeamID, -1);

    // Negative numbers mark kinds of messages and are not teams, so the list holds 1001 alone.
    EXPECT_EQ(db.GetTeamIDs(), std::vector<int32_t> { 1001 });
    // Despite its name the method also takes the special numbers. Deleting -3 must leave the four
    // rows of the pair, two chat and two short messages, where they are.
    db.DeleteTeamMessages(-3);
    EXPECT_EQ(db.GetMessages(-3, "", 20, 1, 0, history::kHistoryAllTime, "").RecordCount, 0);
    EXPECT_EQ(db.GetMessages(-2, kPeer, 20, 1, 0, history::kHistoryAllTime, kMe).RecordCount, 4);
}

TEST_F(HistoryDbTest, PagesOfTheShortMessageUnionMergeByRowOrder)
{
    // Odd rows are chat and even rows short messages, so every page has to draw on both kinds. The
    // team rows in between make sure the row IDs of the pair are not consecutive.
    for (int i = 1; i <= 45; ++i) {
        if (i % 2)
            db.AddMessage(-1, kPeer, kMe, kT0 + i, "", "u" + std::to_string(i));
        else
            db.AddSMSMessage(kMe, kPeer, -2, "u" + std::to_string(i), kT0 + i);
        db.AddMessage(1001, kPeer, kMe, kT0 + i, "", "team");
    }
    for (int page : { 1, 2, 3 }) {
        auto r = db.GetMessages(-2, kPeer, 20, page, 0, history::kHistoryAllTime, kMe);
        EXPECT_EQ(r.RecordCount, 45);
        EXPECT_EQ(r.PageCount, 3);
        // Page 3 expects 20 * 2 + 1 = 41 up to the smaller of 45 and 60, so the last page stops at
        // the real end.
        EXPECT_EQ(Texts(r.Items), Range("u", 20 * (page - 1) + 1, std::min(45, 20 * page))) << page;
    }
}

TEST_F(HistoryDbTest, TeamNumbersWithHistory)
{
    // 1003 is stored twice to show that a team is listed once, and the numbers go in unsorted to
    // show that the list comes back ascending.
    for (int32_t team : { 1003, -1, 1001, -2, 1003, -3, 7 })
        db.AddMessage(team, kPeer, kMe, kT0, "", "x");
    EXPECT_EQ(db.GetTeamIDs(), (std::vector<int32_t> { 7, 1001, 1003 }));
    db.DeleteTeamMessages(1003);
    EXPECT_EQ(db.GetTeamIDs(), (std::vector<int32_t> { 7, 1001 }));
}

// ---- login names ----

TEST_F(HistoryDbTest, LoginsWithQuotesAndMixedCase)
{
    const std::string quoted = "O'Brien";
    // Pasted into the SQL text, this login would end the quoted value and make the condition true
    // for every row. Bound as a value it matches just the row stored under this exact name.
    const std::string hostile = "x' OR '1'='1";
    db.AddMessage(-1, quoted, "Me", kT0, "", "1");
    db.AddMessage(-1, "me", "o'brien", kT0, "", "2");
    db.AddMessage(-1, "O'BRIEN", "ME", kT0, "", "3");
    db.AddSMSMessage("o'Brien", "me", -2, "sms", kT0);
    // Differs from the other spellings by the missing quote only, so it shows that logins are
    // compared without regard to case but with every character counted.
    db.AddMessage(-1, "OBrien", "me", kT0, "", "no quote");
    db.AddMessage(-1, hostile, "me", kT0, "", "hostile");
    db.AddMessage(-1, "10005", "me", kT0, "", "other");

    EXPECT_EQ(Texts(db.GetMessages(-1, "o'BRIEN", 20, 1, 0, history::kHistoryAllTime, "mE").Items),
        (std::vector<std::string> { "1", "2", "3" }));
    EXPECT_EQ(Texts(db.GetMessages(-1, hostile, 20, 1, 0, history::kHistoryAllTime, "me").Items),
        std::vector<std::string> { "hostile" });
    EXPECT_EQ(db.SearchMessages(-1, "O'brien", "2", false, "me").size(), 1u);
    // A lone quote in a login must give an empty result, not an SQL syntax error.
    EXPECT_EQ(db.GetMessages(-1, "x'", 20, 1, 0, history::kHistoryAllTime, "me").RecordCount, 0);

    db.DeleteUserMessages("o'BRIEN");
    EXPECT_EQ(Texts(db.GetMessages(-2, quoted, 20, 1, 0, history::kHistoryAllTime, "me").Items),
        std::vector<std::string> { "sms" }) << "short messages with the user stay";
    db.DeleteUserMessages(hostile);
    // The text of the removed row, "hostile", contains an "o" as well, so its absence proves that
    // it was deleted. The two rows left prove that the deletion took nothing else.
    EXPECT_EQ(Texts(db.SearchMessages(-1, "", "o", true, "")), (std::vector<std::string> { "no quote", "other" }));
}

TEST_F(HistoryDbTest, AConversationWithOneselfCountsEachRowOnce)
{
    // With the same login on both sides this row fits the pair in either direction. A query that
    // adds up the two directions would count or list it twice.
    db.AddMessage(-1, "Me", "me", kT0, "", "note");
    db.AddMessage(-1, "me", kPeer, kT0, "", "to peer");
    auto r = db.GetMessages(-1, "ME", 20, 1, 0, history::kHistoryAllTime, "me");
    EXPECT_EQ(r.RecordCount, 1);
    EXPECT_EQ(Texts(r.Items), std::vector<std::string> { "note" });
    EXPECT_EQ(db.GetMessages(-1, "ME", 20, 1, 5, history::kHistoryAllTime, "me").Items.size(), 1u);
    // "to peer" contains an "o" too, so a result of one row also shows that the search keeps to
    // the pair.
    EXPECT_EQ(db.SearchMessages(-1, "me", "o", false, "ME").size(), 1u);
}

// ---- recent senders ----

TEST_F(HistoryDbTest, RecentSendersAreDistinctReceivedChatSendersNewestFirst)
{
    // More senders than the limit of 20, so the list has to be cut at its old end.
    for (int i = 1; i <= 25; ++i)
        db.AddMessage(-1, "s" + std::to_string(i), kMe, kT0, "", "x");
    // S3 and s3 are one sender. The newest row decides both the place and the spelling, so S3
    // moves to the front and the old s3 is not listed again.
    db.AddMessage(-1, "S3", kMe, kT0, "", "again, other case");
    db.AddMessage(-1, kMe, "sent-to", kT0, "", "sent");
    db.AddMessage(1001, "team-member", kMe, kT0, "", "team");
    db.AddSMSMessage("sms-user", kMe, -2, "sms", kT0);
    db.AddMessage(-1, "to-someone-else", "10009", kT0, "", "x");

    // After S3 there is room for 19 names, s25 down to s7, so the loop ends before it would run
    // below s1. The sent row, the team row, the short message and the row for another receiver
    // must not appear.
    std::vector<std::string> expected { "S3" };
    for (int i = 25; expected.size() < 20; --i)
        if (i != 3)
            expected.push_back("s" + std::to_string(i));
    EXPECT_EQ(db.GetRecentSenders(kMe), expected);
    EXPECT_EQ(db.GetRecentSenders("10009"), std::vector<std::string> { "to-someone-else" });
    EXPECT_TRUE(db.GetRecentSenders("nobody").empty());
}

TEST_F(HistoryDbTest, RecentSendersLookAtTheNewestThousandRows)
{
    // The row is older than the 1000 that follow, so it lies just outside the rows looked at. The
    // last one added has i = 999 and comes from "a", which puts "a" before "b".
    db.AddMessage(-1, "old", kMe, kT0, "", "x");
    for (int i = 0; i < 1000; ++i)
        db.AddMessage(-1, i % 2 ? "a" : "b", kMe, kT0, "", "x");
    EXPECT_EQ(db.GetRecentSenders(kMe), (std::vector<std::string> { "a", "b" }));
    db.AddMessage(-1, kMe, "a", kT0, "", "sent rows do not push it out");
    // Taking away one received row leaves 999 newer ones, and the old row becomes number 1000. The
    // row sent by kMe just before does not count, or "old" would still be outside.
    db.DeleteMessage(db.GetMessages(-1, "b", 20, 1, 1, history::kHistoryAllTime, kMe).Items[0].ID);
    EXPECT_EQ(db.GetRecentSenders(kMe), (std::vector<std::string> { "a", "b", "old" }));
}

// ---- search ----

TEST_F(HistoryDbTest, SearchFindsSubstringsCaseSensitivelyInTableOrder)
{
    db.AddMessage(-1, kPeer, kMe, kT0, "f1", "大家你好啊");
    db.AddMessage(-1, kMe, kPeer, kT0, "", "Hello world");
    db.AddMessage(1001, kPeer, kMe, kT0, "", "hello 你好");
    db.AddSMSMessage(kPeer, kMe, -2, "你好 sms", kT0);
    db.AddMessage(-1, "10003", kMe, kT0, "", "你好 other");
    db.AddSMSMessage("13800000000", kMe, -3, "你好 typed", kT0);
    db.AddSMSMessage("13900000000", kMe, -3, "你好 typed 2", kT0);

    // The all flag makes the search ignore the number and both logins: with -1 given it still
    // returns team rows, short messages and typed numbers. An empty keyword finds nothing in
    // either mode, rather than everything.
    struct Case {
        int32_t team;
        std::string a, keyword;
        bool all;
        std::string b;
        std::vector<std::string> texts;
    } cases[] = {
        { -1, kPeer, "你好", false, kMe, { "大家你好啊" } },
        { -1, kPeer, "好啊", false, kMe, { "大家你好啊" } },
        { -1, kPeer, "Hello", false, kMe, { "Hello world" } },
        { -1, kPeer, "hello", false, kMe, {} },  // case-sensitive
        { -1, kPeer, "", false, kMe, {} },       // nothing for an empty keyword
        { 1001, "", "你好", false, "", { "hello 你好" } },
        // A user's search takes the chat and the short messages the user's pages show.
        { -2, kPeer, "你好", false, kMe, { "大家你好啊", "你好 sms" } },
        { -2, kPeer, "sms", false, kMe, { "你好 sms" } },
        // Searches keep the pair rule for the typed numbers too.
        { -3, "13800000000", "你好", false, kMe, { "你好 typed" } },
        { -1, "", "你好", true, "", { "大家你好啊", "hello 你好", "你好 sms", "你好 other", "你好 typed", "你好 typed 2" } },
        { -1, "", "", true, "", {} },
        { -1, "", "nowhere", true, "", {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keyword + " in " + std::to_string(c.team));
        EXPECT_EQ(Texts(db.SearchMessages(c.team, c.a, c.keyword, c.all, c.b)), c.texts);
    }
    // Rows of all kinds come back by rising ID, which fixes the indexes used below: found[0] is
    // the first chat row and found[1] the team row.
    auto found = db.SearchMessages(-1, "", "你好", true, "");
    for (size_t i = 1; i < found.size(); ++i)
        EXPECT_LT(found[i - 1].ID, found[i].ID);
    EXPECT_EQ(found[0].Sender, kPeer);
    EXPECT_EQ(found[0].Font, "f1");
    EXPECT_EQ(found[1].TeamID, 1001);
    // The manager deletes what it found by its row ID.
    db.DeleteMessage(found[1].ID);
    // The keyword was in six rows, so five are left after the deletion.
    EXPECT_EQ(db.SearchMessages(-1, "", "你好", true, "").size(), 5u);
}

// ---- system messages ----

TEST_F(HistoryDbTest, SystemMessagesRoundTripAndPage)
{
    TTalvaneSystemMessage m;
    // Above the largest signed 32-bit value: read back through a signed number it would come out
    // as -16, so this checks that the ID stays unsigned on the way through the database.
    m.MessageID = 0xFFFFFFF0u;
    m.MessageType = 1;
    m.PositionType = 2;
    m.Left = -5;
    m.Top = 10;
    m.Width = 300;
    m.Height = 200;
    m.Title = "通知";
    m.Content = "<b>系统</b> 'quoted'";
    m.Url = "http://example.com/a?b=1";
    m.AutoCloseTime = 30;
    ASSERT_TRUE(db.AddSystemMessage(m));
    // 44 more rows make 45. The first record is row 1 and t2 is row 2, so a title's number is also
    // its row's place, which the check of the last page relies on.
    for (int i = 2; i <= 45; ++i)
        db.AddSystemMessage(uint32_t(i), 0, 0, 0, 0, 10, 10, "t" + std::to_string(i), "", "", 0);

    auto page1 = db.GetSystemMessages(1, 20, history::kHistoryAllTime);
    EXPECT_EQ(page1.RecordCount, 45);
    EXPECT_EQ(page1.PageCount, 3);
    ASSERT_EQ(page1.Items.size(), 20u);
    // Refers into page1, whose time and row ID are used again further down, so page1 must stay
    // unchanged until the deletion.
    const auto& r = page1.Items[0];
    EXPECT_EQ(r.MessageID, 0xFFFFFFF0u);
    EXPECT_EQ(r.MessageType, 1);
    EXPECT_EQ(r.PositionType, 2);
    EXPECT_EQ(r.Left, -5);
    EXPECT_EQ(r.Top, 10);
    EXPECT_EQ(r.Width, 300);
    EXPECT_EQ(r.Height, 200);
    EXPECT_EQ(r.Title, "通知");
    EXPECT_EQ(r.Content, "<b>系统</b> 'quoted'");
    EXPECT_EQ(r.Url, "http://example.com/a?b=1");
    EXPECT_EQ(r.AutoCloseTime, 30);
    EXPECT_GT(r.SendDateTime, kT0) << "stored with the current time";

    auto last = db.GetSystemMessages(1000000, 20, history::kHistoryAllTime);
    EXPECT_EQ(last.PageIndex, 3);
    ASSERT_EQ(last.Items.size(), 5u);
    EXPECT_EQ(last.Items[0].Title, "t41");
    EXPECT_EQ(last.Items[4].Title, "t45");
    // One day after the first row was stored; the others were stored moments later, so none is
    // recent enough.
    EXPECT_EQ(db.GetSystemMessages(1, 20, r.SendDateTime + 1).RecordCount, 0);

    db.DeleteSystemMessage(r.ID);
    EXPECT_EQ(db.GetSystemMessages(1, 20, history::kHistoryAllTime).RecordCount, 44);
    db.DeleteAllSystemMessages();
    auto none = db.GetSystemMessages(1, 20, history::kHistoryAllTime);
    // An emptied table answers like an empty conversation, with zeros and not with page 1 of 1.
    EXPECT_EQ(none.RecordCount + none.PageCount + none.PageIndex, 0);
    EXPECT_TRUE(none.Items.empty());
}

// ---- records of the client's events ----

TEST_F(HistoryDbTest, RecordsOfTheClientsEventsGoUnderTheirNumbers)
{
    // The constructor takes sender, receiver, font and text; the time has to be set on the record
    // afterwards, and it is this time that the history stores.
    TTalvaneMessage chat(kPeer, kMe, "宋体,9", "hi");
    chat.SendDateTime = kT0;
    TTalvaneTeamMessage team(1001, kPeer, "", "team hi");
    team.SendDateTime = kT0 + 1;
    ASSERT_TRUE(db.AddMessage(chat));
    // A team message names its team and sender but no receiver, so the login that received it is
    // passed along and ends up in the Receiver column.
    ASSERT_TRUE(db.AddMessage(team, kMe));
    auto c = db.GetMessages(-1, kPeer, 20, 1, 0, history::kHistoryAllTime, kMe).Items;
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].Font, "宋体,9");
    auto t = db.GetMessages(1001, "", 20, 1, 0, history::kHistoryAllTime, "").Items;
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].Receiver, kMe);
    EXPECT_EQ(t[0].SendDateTime, kT0 + 1);
}

TEST_F(HistoryDbTest, DeletedRowIDsAreNeverHandedOutAgain)
{
    db.AddMessage(-1, kPeer, kMe, kT0, "", "a");
    db.AddMessage(-1, kPeer, kMe, kT0, "", "b");
    auto rows = db.GetMessages(-1, kPeer, 20, 1, 0, history::kHistoryAllTime, kMe).Items;
    // The newest row is the one to delete: SQLite normally gives a new row the largest ID plus
    // one, so this is the case where a number could come back. A window still holding the old ID
    // would then delete the wrong message.
    db.DeleteMessage(rows[1].ID);
    db.AddMessage(-1, kPeer, kMe, kT0, "", "c");
    auto now = db.GetMessages(-1, kPeer, 20, 1, 0, history::kHistoryAllTime, kMe).Items;
    ASSERT_EQ(Texts(now), (std::vector<std::string> { "a", "c" }));
    EXPECT_GT(now[1].ID, rows[1].ID);
    db.DeleteMessage(rows[1].ID);  // a stale ID deletes nothing
    EXPECT_EQ(db.GetMessages(-1, kPeer, 20, 1, 0, history::kHistoryAllTime, kMe).RecordCount, 2);
}

// ---- the file, the key and the stored text ----

class HistoryFileTest : public ::testing::Test {
protected:
    // The order of the members matters: file is made from dir, and db, declared last, is destroyed
    // first, so the database is closed before its folder object goes away.
    TempDir dir;
    std::string file = dir.File("MessageHistory.DAT");
    history::TTalvaneDBHistory db;
};

TEST_F(HistoryFileTest, OpenCreatesTheFileAndItsTablesAndKeepsRows)
{
    ASSERT_FALSE(std::filesystem::exists(file));
    db.Open(file, "alice");
    EXPECT_TRUE(db.Active());
    EXPECT_EQ(db.FileName(), file);
    ASSERT_TRUE(db.AddMessage(-1, "bob", "alice", kT0, "", "kept"));
    db.Close();
    EXPECT_FALSE(db.Active());
    // Write-ahead logging is recorded in the file itself, so a separate connection still sees it
    // after the history has closed.
    EXPECT_EQ(RawText(file, "PRAGMA journal_mode"), "wal");
    db.Open(file, "alice");
    EXPECT_EQ(Texts(db.GetMessages(-1, "bob", 20, 1, 0, history::kHistoryAllTime, "alice").Items),
        std::vector<std::string> { "kept" });
}

TEST_F(HistoryFileTest, FilesThatAreNoHistoryAreRefused)
{
    struct Case {
        const char* what;
        std::function<void(const std::string&)> make;
    } cases[] = {
        { "not a database", [](const std::string& f) { std::ofstream(f) << std::string("\0\1\0\0Standard Jet DB\0", 20) << std::string(4096, 'J'); } },
        { "another table shape", [](const std::string& f) { RawExec(f, "CREATE TABLE Messages (x INTEGER)"); } },
        { "a folder that does not exist", [](const std::string&) { } },
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The third case is recognised by its position, so a new case put before it would get the
        // missing folder in its place.
        std::string path = ++n == 3 ? dir.File("missing/MessageHistory.DAT") : dir.File("h" + std::to_string(n));
        c.make(path);
        // A working database is open first, so the check after the failed Open can tell a closed
        // history from one that kept its old file.
        db.Open(":memory:", "alice");
        EXPECT_THROW(db.Open(path, "alice"), history::EDBHistoryError);
        EXPECT_FALSE(db.Active()) << "the previous file is closed, nothing half-open stays";
    }
}

TEST_F(HistoryFileTest, TextsAreStoredAsDesHexUnderTheLoginsKey)
{
    db.Open(file, "alice");
    db.AddMessage(-1, "bob", "alice", kT0, "", "秘密 text");
    db.AddSystemMessage(1, 0, 0, 0, 0, 0, 0, "title", "content", "url", 0);
    const std::string stored = RawText(file, "SELECT Message FROM Messages");
    // Looks at the raw column through a separate connection: upper-case hex digits and nothing
    // else, so no readable text reaches the file.
    EXPECT_EQ(stored.find_first_not_of("0123456789ABCDEF"), std::string::npos) << stored;
    // DES works in blocks of 8 bytes, which are 16 hex digits each; any other length could not be
    // deciphered whole.
    EXPECT_EQ(stored.size() % 16, 0u);
    // The key: eight characters of the login name's MD5 digest.
    EXPECT_EQ(DesDecipherHex(stored, Md5HexOf("alice").substr(8, 8)), "秘密 text");
    // System messages go through the cipher as well, not just the chat table.
    EXPECT_EQ(RawText(file, "SELECT Title FROM SystemMessages").find("title"), std::string::npos);

    // Either hex case reads.
    RawExec(file, "UPDATE Messages SET Message=lower(Message)");
    EXPECT_EQ(db.SearchMessages(-1, "", "秘密", true, "").size(), 1u);
}

TEST_F(HistoryFileTest, DamagedTextsReadAsRowsNotErrors)
{
    db.Open(file, "alice");
    db.AddMessage(-1, "bob", "alice", kT0, "", "fine");
    // Written past the history's own methods to put texts in the file that it would never store:
    // no hex at all, a text under another key, and three digits where a block needs 16.
    RawExec(file,
        "INSERT INTO Messages (TeamID,Sender,Receiver,SendDateTime,Font,Message) VALUES"
        " (-1,'bob','alice',45000,'','not hex at all'),"
        " (-1,'bob','alice',45000,'','" + DesEncipherHex("another key's text", "otherkey") + "'),"
        " (-1,'bob','alice',45000,'','ABC')");
    auto rows = db.GetMessages(-1, "bob", 20, 1, 0, history::kHistoryAllTime, "alice").Items;
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].Message, "fine");
    EXPECT_EQ(rows[1].Message, "");
    // Deciphering with the wrong key gives bytes that can't be foretold, so the check is only that
    // the original text does not appear and that the row is still returned.
    EXPECT_NE(rows[2].Message, "another key's text");
    EXPECT_EQ(rows[3].Message, "") << "less than a block";
    // A search deciphers its way past the damaged rows; one of them must not end it before or
    // after the good row.
    EXPECT_EQ(db.SearchMessages(-1, "", "fine", true, "").size(), 1u);
}

TEST_F(HistoryFileTest, TheKeyStaysWithTheUserWhoOpened)
{
    db.Open(file, "alice");
    db.AddMessage(-1, "bob", "alice", kT0, "", "alice's text");
    // Another user logs in (in this client or another) while a window still holds this
    // history: it reads and stores under the key of the user who opened it.
    EXPECT_EQ(Texts(db.GetMessages(-1, "bob", 20, 1, 0, history::kHistoryAllTime, "alice").Items),
        std::vector<std::string> { "alice's text" });
    EXPECT_TRUE(db.AddMessage(-1, "bob", "alice", kT0, "", "second"));
    EXPECT_EQ(db.SearchMessages(-1, "", "second", true, "").size(), 1u);

    // Logout closes it: nothing is read or stored until the next user's Open.
    db.Close();
    // On a closed history reads and deletions throw, while an insert returns false, leaves its
    // reason in LastInsertError and writes it to the log. Callers need to handle the two
    // differently.
    EXPECT_THROW(db.GetMessages(-1, "bob", 20, 1, 0, history::kHistoryAllTime, "alice"), history::EDBHistoryError);
    EXPECT_THROW(db.SearchMessages(-1, "", "x", true, ""), history::EDBHistoryError);
    EXPECT_THROW(db.DeleteMessage(1), history::EDBHistoryError);
    EXPECT_THROW(db.GetTeamIDs(), history::EDBHistoryError);
    platform::LogCapture log;
    EXPECT_FALSE(db.AddMessage(-1, "bob", "alice", kT0, "", "after logout"));
    EXPECT_NE(db.LastInsertError().find("not open"), std::string::npos) << db.LastInsertError();
    EXPECT_TRUE(log.Has("history", "not open"));
}

TEST_F(HistoryFileTest, AFailingInsertIsReportedAndTheNextOneClearsIt)
{
    db.Open(file, "alice");
    // The triggers imitate a full disk with its usual error text. They are added through a second
    // connection, and SQLite notices the changed schema, so they act on the history that is
    // already open. Only bob's rows are refused in Messages, which leaves dave's for the
    // successful insert.
    RawExec(file,
        "CREATE TRIGGER full BEFORE INSERT ON Messages WHEN NEW.Sender='bob'"
        " BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;"
        "CREATE TRIGGER fullsys BEFORE INSERT ON SystemMessages"
        " BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;");
    platform::LogCapture log;
    EXPECT_FALSE(db.AddMessage(-1, "bob", "alice", kT0, "", "refused"));
    EXPECT_NE(db.LastInsertError().find("disk is full"), std::string::npos) << db.LastInsertError();
    EXPECT_TRUE(log.Has("history", "disk is full")) << log.Dump();
    EXPECT_FALSE(log.Has("history", "refused")) << "the message text stays out of the log";
    // The trigger sits on Messages, so this refusal also shows that short messages are stored in
    // the same table as the chat.
    EXPECT_FALSE(db.AddSMSMessage("bob", "alice", -2, "refused", kT0));
    EXPECT_FALSE(db.AddSystemMessage(1, 0, 0, 0, 0, 0, 0, "t", "c", "u", 0));
    EXPECT_TRUE(db.AddMessage(-1, "dave", "alice", kT0, "", "stored"));
    EXPECT_EQ(db.LastInsertError(), "");
    // "refused" contains an "e" just as "stored" does, so one hit means that none of the refused
    // rows was kept.
    EXPECT_EQ(db.SearchMessages(-1, "", "e", true, "").size(), 1u);
}

// ---- messages queued for the writer thread ----

TTalvaneMessage Chat(const std::string& sender, const std::string& text)
{
    // The receiver is always alice, the login under which the file tests open the history.
    TTalvaneMessage m(sender, "alice", "", text);
    m.SendDateTime = kT0;
    return m;
}

TEST_F(HistoryFileTest, QueuedMessagesAreThereForTheNextReadInTheirOrder)
{
    db.Open(file, "alice");
    for (int i = 1; i <= 500; ++i)
        ASSERT_TRUE(db.QueueMessage(Chat("bob", "q" + std::to_string(i))));
    // A direct insert must wait for the queue to be stored first; otherwise q501 could get a lower
    // row ID than messages that came before it.
    ASSERT_TRUE(db.AddMessage(-1, "bob", "alice", kT0, "", "q501"));   // after every queued one
    EXPECT_EQ(Texts(db.GetMessages(-1, "bob", 1000, 1, 0, history::kHistoryAllTime, "alice").Items), Range("q", 1, 501));
    // The deletion follows at once, while rows may still be queued. If it did not store them
    // first, they would be written after it and the user's messages would come back.
    for (int i = 0; i < 10; ++i)
        db.QueueMessage(Chat("bob", "more"));
    db.DeleteUserMessages("bob");   // the queued ones too
    EXPECT_EQ(db.GetMessages(-1, "bob", 20, 1, 0, history::kHistoryAllTime, "alice").RecordCount, 0);
    TTalvaneTeamMessage team(1001, "bob", "", "team");
    team.SendDateTime = kT0;
    db.QueueMessage(team, "alice");
    // The list of teams is a read like the others, so it too has to include what was queued just
    // before.
    EXPECT_EQ(db.GetTeamIDs(), std::vector<int32_t> { 1001 });
}

TEST_F(HistoryFileTest, AFloodIsStoredOffTheCallersThreadInFewTransactions)
{
    db.Open(file, "alice");
    constexpr int kMessages = 5000;
    for (int i = 0; i < kMessages; ++i)
        db.QueueMessage(Chat("bob", "flood " + std::to_string(i)));
    // Nobody reads: the writer stores them by itself.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The count is polled through a separate connection, because a read through db would itself
    // push the queue out and hide a writer that sleeps. That connection sees committed rows only,
    // and the deadline ends the wait if they never come.
    while (RawText(file, "SELECT COUNT(*) FROM Messages") != std::to_string(kMessages)
        && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(RawText(file, "SELECT COUNT(*) FROM Messages"), std::to_string(kMessages));
    EXPECT_GE(db.QueuedBatches(), 1u);
    // 5000 messages may take at most 500 transactions, an average of ten or more in each.
    EXPECT_LE(db.QueuedBatches(), uint64_t(kMessages / 10)) << "a burst goes in one transaction";
}

// Messages that come one at a time, a little apart as a flood's frames reach the windows'
// thread, gather for the writer: it takes them a few milliseconds' worth at a time, not each
// as it comes (each a wake of its thread and a transaction of its own).
TEST_F(HistoryFileTest, MessagesComingApartAreStoredAFewMillisecondsWorthAtATime)
{
    db.Open(file, "alice");
    constexpr int kMessages = 400;
    // Taken before the first message so that the measured time covers every batch the writer can
    // have made.
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kMessages; ++i) {
        db.QueueMessage(Chat("bob", "apart " + std::to_string(i)));
        // The pause lasts at least this long, so queuing 400 messages takes 40 ms or more and the
        // writer has many chances to wake too early.
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (RawText(file, "SELECT COUNT(*) FROM Messages") != std::to_string(kMessages) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const double elapsedMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(RawText(file, "SELECT COUNT(*) FROM Messages"), std::to_string(kMessages));
    // At most one batch per two milliseconds, however slow the machine made the queuing.
    EXPECT_LE(double(db.QueuedBatches()), elapsedMs / 2 + 1) << elapsedMs << " ms";
}

TEST_F(HistoryFileTest, CloseStoresWhatIsQueuedAndAClosedHistoryQueuesNothing)
{
    db.Open(file, "alice");
    for (int i = 0; i < 100; ++i)
        db.QueueMessage(Chat("bob", "x"));
    db.Close();
    // Read without any wait, so Close must not return before the queue is on disk.
    EXPECT_EQ(RawText(file, "SELECT COUNT(*) FROM Messages"), "100");
    platform::LogCapture log;
    EXPECT_FALSE(db.QueueMessage(Chat("bob", "late")));
    EXPECT_TRUE(log.Has("history", "not open"));
    db.Open(file, "alice");   // and the writer runs again
    db.QueueMessage(Chat("bob", "again"));
    // 100 rows from before the closing and one from after it; the late message was refused and is
    // not waiting somewhere to be stored now.
    EXPECT_EQ(db.GetMessages(-1, "bob", 200, 1, 0, history::kHistoryAllTime, "alice").RecordCount, 101);
}

TEST_F(HistoryFileTest, AQueuedRowTheDatabaseRefusesIsLoggedAndTheOthersKept)
{
    db.Open(file, "alice");
    RawExec(file,
        "CREATE TRIGGER full BEFORE INSERT ON Messages WHEN NEW.Sender='carol'"
        " BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;");
    platform::LogCapture log;
    // The refused row stands between two good ones that may share its transaction. RAISE(ABORT)
    // undoes the one statement and leaves the transaction open, so the writer can go on and commit
    // the others.
    db.QueueMessage(Chat("bob", "one"));
    db.QueueMessage(Chat("carol", "refused"));
    db.QueueMessage(Chat("bob", "two"));
    // QueueMessage returns before the insert is tried, so its result can't tell of this failure.
    // The queue is emptied here so that the log can be checked for it.
    db.StoreQueued();
    EXPECT_EQ(Texts(db.GetMessages(-1, "bob", 20, 1, 0, history::kHistoryAllTime, "alice").Items),
        (std::vector<std::string> { "one", "two" }));
    EXPECT_TRUE(log.Has("history", "disk is full")) << log.Dump();
    EXPECT_FALSE(log.Has("history", "refused")) << "the message text stays out of the log";
}

// ---- the newest rows read on the writer thread ----

class HistoryLaterReadTest : public HistoryFileTest {
protected:
    void SetUp() override
    {
        // The thread that runs the test has to count as the main thread, because the reply checks
        // IsMainThread and Wait pumps the messages through which the reply arrives. Earlier
        // messages are run off before the history opens.
        platform::RestartMainThread();
        platform::SetMainThread();
        platform::ProcessMessages();
        db.Open(file, "alice");
    }

    // The callback holds a reference to this, so it must live until the answer has come. It needs
    // no lock as long as callback and test run on the same thread, which OnMain records.
    struct TReply {
        bool Done = false;
        bool OnMain = false;
        std::vector<history::TMessageSearchResult> Rows;
        std::string Error;
    };
    // Starts a read of the newest count chat rows with bob; the reply lands in `reply`.
    bool Start(TReply& reply, int32_t count)
    {
        return db.ReadNewestLater(-1, "alice", count, history::kHistoryAllTime, "bob",
            [&reply](std::vector<history::TMessageSearchResult>&& rows, const std::string& error) {
                // Done may be set before the rows because the waiting code looks at it only after
                // the callback has returned on this thread.
                reply.Done = true;
                reply.OnMain = platform::IsMainThread();
                reply.Rows = std::move(rows);
                reply.Error = error;
            });
    }
    // Returns as soon as Done is set, or false after 20 seconds, so a lost reply fails the test
    // instead of hanging it.
    bool Wait(const TReply& reply) { return platform::ProcessMessagesFor(20000, [&] { return reply.Done; }); }
};

// Rows still queued for the writer when the read starts are in it, deciphered; the reply
// comes on the main thread, also for a read still waiting when the history closes.
TEST_F(HistoryLaterReadTest, AReadSeesTheRowsQueuedBeforeItAndIsAnsweredOnTheMainThread)
{
    ASSERT_TRUE(db.AddMessage(-1, "bob", "alice", kT0, "", "stored"));
    for (bool closeMeanwhile : { false, true }) {
        SCOPED_TRACE(closeMeanwhile ? "closed while it waits" : "open");
        TReply reply;
        {
            // The writer stands still until held goes out of scope at the closing brace. The
            // messages and the read are therefore sure to be waiting together, which would
            // otherwise depend on timing.
            auto held = db.HoldWriter();
            for (int i = 1; i <= 3; ++i)
                ASSERT_TRUE(db.QueueMessage(Chat("bob", "queued " + std::to_string(i))));
            ASSERT_TRUE(Start(reply, 3));
            EXPECT_EQ(db.ReadsWaiting(), 1u);
            // Gives a wrong early answer time to arrive; checking Done without running the
            // messages would prove nothing, as a reply needs them to be delivered.
            platform::ProcessMessagesFor(50);
            EXPECT_FALSE(reply.Done) << "answered while the writer was held";
        }
        if (closeMeanwhile) {
            // The read was accepted before the closing, so it still has to be answered with its
            // rows. The caller would otherwise wait forever for a reply.
            db.Close();
            EXPECT_FALSE(Start(reply, 3)) << "a closed history starts no read";
        }
        ASSERT_TRUE(Wait(reply));
        EXPECT_TRUE(reply.OnMain);
        EXPECT_EQ(reply.Error, "");
        // Three rows were asked for and three queued, newest first, so the row stored earlier
        // drops out and no queued one may be missing.
        EXPECT_EQ(Texts(reply.Rows), (std::vector<std::string> { "queued 3", "queued 2", "queued 1" }));
        EXPECT_EQ(db.ReadsWaiting(), 0u);
        // The deletion below needs an open history. It clears bob's rows so that the next round
        // starts with none of this round's.
        if (closeMeanwhile)
            db.Open(file, "alice");
        db.DeleteUserMessages("bob");
    }
}

TEST_F(HistoryLaterReadTest, AFailedReadIsAnsweredWithItsReason)
{
    RawExec(file, "DROP TABLE Messages");
    platform::LogCapture log;
    TReply reply;
    // Start reports only that the read was accepted. The missing table is found later on the
    // writer thread, so the failure arrives through the reply, with no rows and the reason in
    // Error.
    ASSERT_TRUE(Start(reply, 5));
    ASSERT_TRUE(Wait(reply));
    EXPECT_TRUE(reply.Rows.empty());
    EXPECT_NE(reply.Error.find("Messages"), std::string::npos) << reply.Error;
    EXPECT_TRUE(log.Has("history", "newest")) << log.Dump();
}

TEST(HistoryFileName, LivesInTheUsersFolder)
{
    // The folder is a setting shared by the whole test program, so it is put back to empty at the
    // end. EXPECT lets the test run on after a failure, and the reset is reached either way.
    SetProgramFolder("/opt/ostrelo/");
    EXPECT_EQ(history::TTalvaneDBHistory::FileNameFor("10001"), "/opt/ostrelo/Users/10001/MessageHistory.DAT");
    // Joined as it stands, this login would lead out of the Users folder. The name goes through
    // UserFolderName first, so each login stays in a folder of its own below Users.
    EXPECT_EQ(history::TTalvaneDBHistory::FileNameFor("../x"), "/opt/ostrelo/Users/" + UserFolderName("../x") + "/MessageHistory.DAT");
    SetProgramFolder("");
}

} // namespace
