// The mission queues as a state machine: one running mission per queue from the top, ended
// missions kept in the list, duplicates refused, retry, and cancel-all naming every running
// mission the disk client must stop.
#include <gtest/gtest.h>

#include "ui/windows/disk/logic/DiskMissions.h"

using namespace talvane::windows::disk;

namespace {

constexpr auto Up = TMissionDirection::Upload;
constexpr auto Down = TMissionDirection::Download;

std::string States(const TDiskMissionQueue& q, TMissionDirection d)
{
    std::string out;
    for (const TDiskMission& m : q.Missions(d))
        out += std::string(out.empty() ? "" : " ") + MissionStateName(m.State);
    return out;
}

} // namespace

TEST(DiskMissions, TransitionsOfOneQueue)
{
    // Each step acts on the mission named by its index and leaves the queue in a state.
    enum Op { StartNext, Finish, Fail, Cancel, Retry };
    struct Step {
        Op op;
        int index;
        const char* states;
        bool result;   // what the call returned (StartNext: a mission was started)
    };
    const Step steps[] = {
        { StartNext, -1, "running waiting waiting", true },
        { StartNext, -1, "running waiting waiting", false },       // one at a time
        { Finish, 0, "finished waiting waiting", true },
        { Finish, 0, "finished waiting waiting", false },           // ended already
        { StartNext, -1, "finished running waiting", true },
        { Fail, 1, "finished failed waiting", true },
        { Retry, 1, "finished waiting waiting", true },             // back on top of the waiting ones
        { Cancel, 2, "finished waiting cancelled", false },          // waiting: nothing to stop
        { StartNext, -1, "finished running cancelled", true },
        { Cancel, 1, "finished cancelled cancelled", true },         // running: the client must stop it
        { Retry, 1, "finished cancelled cancelled", false },         // a cancelled mission stays so
        { StartNext, -1, "finished cancelled cancelled", false },
    };
    TDiskMissionQueue q;
    ASSERT_TRUE(q.AddDownload(1, "/tmp/a", "a"));
    ASSERT_TRUE(q.AddDownload(2, "/tmp/b", "b"));
    ASSERT_TRUE(q.AddDownload(3, "/tmp/c", "c"));
    std::vector<std::string> keys;
    for (const TDiskMission& m : q.Missions(Down))
        keys.push_back(m.Key);
    int n = 0;
    for (const Step& s : steps) {
        ++n;
        // Retry moves the mission within the list: find it by key.
        const std::string key = s.index >= 0 ? keys[size_t(s.index)] : std::string();
        bool got = false;
        switch (s.op) {
        case StartNext: got = q.StartNext(Down, 1000) != nullptr; break;
        case Finish: got = q.Finish(Down, key); break;
        case Fail: got = q.Fail(Down, key, "broken"); break;
        case Cancel: got = q.Cancel(Down, key); break;
        case Retry: got = q.Retry(Down, key); break;
        }
        EXPECT_EQ(got, s.result) << "step " << n;
        EXPECT_EQ(States(q, Down), s.states) << "step " << n;
    }
    EXPECT_EQ(q.ActiveCount(Down), 0u);
    EXPECT_TRUE(States(q, Up).empty());
}

TEST(DiskMissions, UploadsOfTheSameFileIntoTheSameDirectoryQueueOnce)
{
    TDiskMissionQueue q;
    EXPECT_TRUE(q.AddUpload(7, "/home/u/a.txt", "a.txt"));
    EXPECT_FALSE(q.AddUpload(7, "/home/u/a.txt", "a.txt")) << "already queued";
    EXPECT_TRUE(q.AddUpload(8, "/home/u/a.txt", "a.txt")) << "another directory";
    EXPECT_TRUE(q.AddUpload(7, "/home/u/A.txt", "A.txt")) << "another file";
    TDiskMission* m = q.StartNext(Up, 5);
    ASSERT_NE(m, nullptr);
    EXPECT_FALSE(q.AddUpload(7, "/home/u/a.txt", "a.txt")) << "running";
    ASSERT_TRUE(q.Finish(Up, m->Key));
    EXPECT_TRUE(q.AddUpload(7, "/home/u/a.txt", "a.txt")) << "ended: it may go again";
    EXPECT_EQ(States(q, Up), "waiting waiting waiting");
    // Downloads have no duplicate test.
    EXPECT_TRUE(q.AddDownload(3, "/tmp/x", "x"));
    EXPECT_TRUE(q.AddDownload(3, "/tmp/x", "x"));
}

TEST(DiskMissions, CancelAllNamesEveryRunningMission)
{
    TDiskMissionQueue q;
    q.AddUpload(1, "/a", "a");
    q.AddUpload(1, "/b", "b");
    q.AddDownload(9, "/tmp/c", "c");
    q.AddDownload(10, "/tmp/d", "d");
    TDiskMission* up = q.StartNext(Up, 1);
    TDiskMission* down = q.StartNext(Down, 1);
    ASSERT_TRUE(up && down);
    const std::string upKey = up->Key;
    q.ReplaceAnswer = TReplaceAnswer::YesToAll;
    const TCancelAllPlan plan = q.CancelAll();
    EXPECT_EQ(plan.RunningUploads, std::vector<std::string> { upKey });
    EXPECT_EQ(plan.RunningDownloads, std::vector<uint32_t> { 9 });
    EXPECT_EQ(States(q, Up), "cancelled cancelled");
    EXPECT_EQ(States(q, Down), "cancelled cancelled");
    EXPECT_FALSE(q.AnyActive());
    EXPECT_EQ(q.ReplaceAnswer, TReplaceAnswer::None) << "the answer is forgotten";
    EXPECT_FALSE(q.CancelAll().Any()) << "nothing runs any more";
    q.ClearEnded();
    EXPECT_TRUE(q.Missions(Up).empty());
    EXPECT_TRUE(q.Missions(Down).empty());
}

TEST(DiskMissions, ProgressAndEndedMissionsAreBounded)
{
    TDiskMissionQueue q;
    for (size_t i = 0; i < TDiskMissionQueue::kEndedKept + 20; ++i) {
        auto key = q.AddDownload(uint32_t(i + 1), "/tmp/f", "f");
        ASSERT_TRUE(key);
        TDiskMission* m = q.StartNext(Down, 0);
        ASSERT_NE(m, nullptr);
        q.Progress(Down, *key, 50, 100);
        EXPECT_EQ(m->Done, 50);
        EXPECT_EQ(m->Total, 100);
        q.Finish(Down, *key);
    }
    EXPECT_EQ(q.Missions(Down).size(), TDiskMissionQueue::kEndedKept);
    EXPECT_EQ(q.Missions(Down).back().Done, 100) << "a finished mission is complete";
    // Progress of an ended mission changes nothing.
    const std::string last = q.Missions(Down).back().Key;
    q.Progress(Down, last, 1, 2);
    EXPECT_EQ(q.Missions(Down).back().Done, 100);
}
