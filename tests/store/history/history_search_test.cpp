// The background search on a history file: its results equal the direct search, progress
// and rows reach the main thread, messages are stored while it reads, and cancelling or
// destroying it stops the worker without a late event.
#include "store/history/HistorySearch.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "platform/Log.h"
#include "platform/MainThread.h"
#include "tests/support/SocketTestSupport.h"
#include "platform/Tick.h"

using namespace talvane;
using sockettest::TempDir;

namespace {

// Fills a history file with generated messages, runs a background search over it and compares what
// arrives with db.SearchMessages on the same data. The usual path is Watch, Start, then
// PumpUntilFinished: the handlers fill the Seen record during that pump, so results can be checked
// only after it. Timing is steered by a fake tick source and, in the cancel test, by a dispatcher
// that holds the worker.
const TDateTime kT0 = 45000.0;

class HistorySearchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::RestartMainThread();
        platform::SetMainThread();
        platform::ProcessMessages();
        db.Open(dir.File("MessageHistory.DAT"), "alice");
    }
    // The tests install lambdas that capture a local tick by reference, so the source has to be
    // dropped once the test body has ended.
    void TearDown() override { platform::SetTickSource({}); }

    // rows messages, one in seven holding the keyword, chat with bob and team 1001 mixed.
    void Fill(int rows)
    {
        for (int i = 0; i < rows; ++i) {
            // Rows 0, 7, 14 and so on hold the keyword. Odd rows go to the chat with bob and even
            // rows to team 1001, and as 7 is odd the keyword falls in both by turns: 0 in the
            // team, 7 in the chat, 14 in the team.
            std::string text = (i % 7 == 0 ? "会议 " : "text ") + std::to_string(i);
            if (i % 2)
                ASSERT_TRUE(db.AddMessage(-1, "bob", "alice", kT0 + i, "", text));
            else
                ASSERT_TRUE(db.AddMessage(1001, "bob", "alice", kT0 + i, "", text));
        }
    }

    // Events of one search, as the window would see them.
    struct Seen {
        std::vector<history::TMessageSearchResult> rows;
        std::vector<std::pair<int64_t, int64_t>> progress;
        bool finished = false;
        // Starts as Failed so that a search that reported no end cannot pass for a completed one.
        history::THistorySearch::TEnd end = history::THistorySearch::TEnd::Failed;
        std::string error;
    };
    // The handlers keep a reference to seen, so it must live as long as events can arrive. Rows
    // are appended because OnFound may come in several batches.
    void Watch(history::THistorySearch& search, Seen& seen)
    {
        search.OnFound = [&](std::vector<history::TMessageSearchResult>&& rows) {
            EXPECT_TRUE(platform::IsMainThread());
            for (auto& r : rows)
                seen.rows.push_back(std::move(r));
        };
        search.OnProgress = [&](int64_t read, int64_t total) { seen.progress.emplace_back(read, total); };
        search.OnFinished = [&](history::THistorySearch::TEnd end, const std::string& error) {
            seen.finished = true;
            seen.end = end;
            seen.error = error;
        };
    }
    bool PumpUntilFinished(const Seen& seen)
    {
        return platform::ProcessMessagesFor(20000, [&] { return seen.finished; });
    }

    // Members are destroyed in reverse order, so db goes before the folder that holds its file.
    TempDir dir;
    history::TTalvaneDBHistory db;
};

std::vector<int32_t> IDs(const std::vector<history::TMessageSearchResult>& rows)
{
    std::vector<int32_t> ids;
    for (const auto& r : rows)
        ids.push_back(r.ID);
    return ids;
}

TEST_F(HistorySearchTest, FindsWhatTheDirectSearchFindsWithProgress)
{
    Fill(3000);
    // A clock that moves on every look, so the worker reports in many batches.
    uint32_t tick = 0;
    platform::SetTickSource([&] { return tick += 40; });
    // The scopes are the whole history, the chat of two people and one team. The rows hold "bob"
    // while the case asks for "BOB", so that search must ignore letter case to find anything.
    struct Case {
        int32_t team;
        std::string a;
        bool all;
        std::string b;
    } cases[] = { { -1, "", true, "" }, { -1, "BOB", false, "alice" }, { 1001, "", false, "" } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.team);
        history::THistorySearch search;
        Seen seen;
        Watch(search, seen);
        search.Start(db, c.team, c.a, "会议", c.all, c.b);
        EXPECT_TRUE(search.Running());
        ASSERT_TRUE(PumpUntilFinished(seen));
        EXPECT_FALSE(search.Running());
        EXPECT_EQ(seen.end, history::THistorySearch::TEnd::Completed) << seen.error;
        auto direct = db.SearchMessages(c.team, c.a, "会议", c.all, c.b);
        // Without this, two empty results would count as equal.
        EXPECT_FALSE(direct.empty());
        EXPECT_EQ(IDs(seen.rows), IDs(direct));
        ASSERT_GT(seen.progress.size(), 1u);
        // The total counts the messages in scope, not the matches: 3000 for the whole history,
        // 1500 for the odd or the even half.
        const int64_t total = c.all ? 3000 : 1500;
        EXPECT_EQ(seen.progress.back(), std::make_pair(total, total));
        for (size_t i = 1; i < seen.progress.size(); ++i)
            EXPECT_LE(seen.progress[i - 1].first, seen.progress[i].first);
    }
}

TEST_F(HistorySearchTest, CancelStopsItAndMessagesAreStoredWhileItReads)
{
    Fill(3000);
    uint32_t tick = 0;
    platform::SetTickSource([&] { return tick += 200; });
    // The worker holds at its first report until the test has cancelled.
    std::mutex m;
    std::condition_variable cv;
    bool reported = false, release = false;
    // The worker hands its events to this function. The event is queued before the wait, and
    // reported makes the hold happen once, so later events pass straight through. The mutex, the
    // condition and the flags are declared before search, so they outlive it.
    history::THistorySearch search([&](std::function<void()> fn) {
        platform::Queue(std::move(fn));
        std::unique_lock lock(m);
        if (!reported) {
            reported = true;
            cv.notify_all();
            cv.wait(lock, [&] { return release; });
        }
    });
    Seen seen;
    Watch(search, seen);
    search.Start(db, -1, "", "text", true, "");
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return reported; }));
    }
    // The worker sits mid-read: a message arriving now is stored at once.
    EXPECT_TRUE(db.AddMessage(-1, "bob", "alice", kT0, "", "arrived during the search"));
    // The worker is still held here, and this same thread releases it below, so a Cancel that
    // waited for the worker would hang.
    search.Cancel();
    {
        std::lock_guard lock(m);
        release = true;
    }
    cv.notify_all();
    ASSERT_TRUE(PumpUntilFinished(seen));
    EXPECT_EQ(seen.end, history::THistorySearch::TEnd::Cancelled);
    // Of 3000 rows 429 hold the keyword and 2571 hold "text", which is 3000 * 6 / 7 in whole
    // numbers. Fewer rows show that the search stopped early.
    EXPECT_LT(seen.rows.size(), 3000u * 6 / 7);
    for (const auto& p : seen.progress)
        EXPECT_LT(p.first, 3000);
    EXPECT_EQ(db.SearchMessages(-1, "", "arrived", true, "").size(), 1u);
}

TEST_F(HistorySearchTest, DestroyingItMidSearchDropsTheLateEvents)
{
    Fill(2000);
    bool anyEvent = false;
    {
        history::THistorySearch search;
        search.OnFound = [&](auto&&) { anyEvent = true; };
        search.OnProgress = [&](int64_t, int64_t) { anyEvent = true; };
        search.OnFinished = [&](history::THistorySearch::TEnd, const std::string&) { anyEvent = true; };
        search.Start(db, -1, "", "text", true, "");
    }
    // The search is gone by now. Pumping gives events it had already queued their chance to run,
    // and anyEvent lives outside the block so that a late one could still be seen.
    platform::ProcessMessagesFor(200);
    EXPECT_FALSE(anyEvent);
}

TEST_F(HistorySearchTest, ANewStartReplacesTheRunningSearch)
{
    Fill(2000);
    history::THistorySearch search;
    Seen seen;
    Watch(search, seen);
    search.Start(db, -1, "", "text", true, "");
    // The second search differs in scope and keyword, so a row left over from the first would
    // break the comparison of IDs below.
    search.Start(db, 1001, "", "会议", false, "");
    ASSERT_TRUE(PumpUntilFinished(seen));
    EXPECT_EQ(seen.end, history::THistorySearch::TEnd::Completed);
    EXPECT_EQ(IDs(seen.rows), IDs(db.SearchMessages(1001, "", "会议", false, "")));
    // Only one end is reported: the first search's were dropped.
    seen.finished = false;
    platform::ProcessMessagesFor(100);
    EXPECT_FALSE(seen.finished);
}

TEST_F(HistorySearchTest, EmptyKeywordAndClosedOrPrivateHistories)
{
    Fill(10);
    history::THistorySearch search;
    Seen seen;
    Watch(search, seen);
    // An empty keyword completes with no rows instead of matching every message.
    search.Start(db, -1, "", "", true, "");
    ASSERT_TRUE(PumpUntilFinished(seen));
    EXPECT_EQ(seen.end, history::THistorySearch::TEnd::Completed);
    EXPECT_TRUE(seen.rows.empty());

    history::TTalvaneDBHistory memory;
    // An unopened history and one in memory are refused by Start itself with an exception, not
    // through OnFinished.
    EXPECT_THROW(search.Start(memory, -1, "", "x", true, ""), history::EDBHistoryError);
    memory.Open(":memory:", "alice");
    EXPECT_THROW(search.Start(memory, -1, "", "x", true, ""), history::EDBHistoryError);
}

TEST_F(HistorySearchTest, AFileThatVanishedEndsInFailure)
{
    history::THistorySearch search;
    Seen seen;
    Watch(search, seen);
    Fill(10);
    // The reader cannot open a file whose folder is gone; the writer's handle survives.
    std::filesystem::remove_all(dir.Path());
    platform::LogCapture log;
    // Unlike a closed history, a missing file does not make Start throw: the failure arrives as
    // the end event, with an error text and a log entry.
    search.Start(db, -1, "", "text", true, "");
    ASSERT_TRUE(PumpUntilFinished(seen));
    EXPECT_EQ(seen.end, history::THistorySearch::TEnd::Failed);
    EXPECT_FALSE(seen.error.empty());
    EXPECT_TRUE(log.Has("history", "search failed"));
}

} // namespace
