// The mission queues as a state machine: one running mission per queue from the top, ended
// missions kept in the list, duplicates refused, retry, and cancel-all naming every running
// mission the disk client must stop.
#include <gtest/gtest.h>

#include "ui/windows/disk/logic/DiskMissions.h"

using namespace talvane::windows::disk;

namespace {

// Checks the mission queue and the folder steps as plain logic, with no server and no window. A
// mission is added as waiting, started by StartNext and ended by Finish, Fail, Cancel or, for a
// folder, ExpandFolder; uploads and downloads are kept in separate lists. Most checks compare a
// whole list written out as text, so a wrong order shows up as well as a wrong state. The folder
// steps need no queue: they are worked out from a view of the tree alone.
constexpr auto Up = TMissionDirection::Upload;
constexpr auto Down = TMissionDirection::Download;

// Joins the state names with one blank, in list order, as in "running waiting waiting". An empty
// list gives an empty string.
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
        // The place the mission had when it was added, not its place now; -1 for StartNext, which
        // picks the mission itself.
        int index;
        const char* states;
        bool result;   // what the call returned (StartNext: a mission was started)
    };
    // The rows build on each other: each one starts from the queue the row before has left, so
    // adding or moving a row changes what the later ones must expect.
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
    // Copied before the first step, while list order and adding order are still the same.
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
        // StartNext returns the started mission or null, the other calls a bool; both become one
        // result for the table.
        case StartNext: got = q.StartNext(Down, 1000) != nullptr; break;
        case Finish: got = q.Finish(Down, key); break;
        case Fail: got = q.Fail(Down, key, "broken"); break;
        case Cancel: got = q.Cancel(Down, key); break;
        case Retry: got = q.Retry(Down, key); break;
        }
        EXPECT_EQ(got, s.result) << "step " << n;
        EXPECT_EQ(States(q, Down), s.states) << "step " << n;
    }
    // After the last step all three missions have ended, and the steps on the downloads have left
    // the uploads untouched.
    EXPECT_EQ(q.ActiveCount(Down), 0u);
    EXPECT_TRUE(States(q, Up).empty());
}

TEST(DiskMissions, UploadsOfTheSameFileIntoTheSameDirectoryQueueOnce)
{
    TDiskMissionQueue q;
    // An upload is the same only if both directory and path match. The lines below change one of
    // them at a time, and the path check tells A.txt from a.txt.
    EXPECT_TRUE(q.AddUpload(7, "/home/u/a.txt", "a.txt"));
    EXPECT_FALSE(q.AddUpload(7, "/home/u/a.txt", "a.txt")) << "already queued";
    EXPECT_TRUE(q.AddUpload(8, "/home/u/a.txt", "a.txt")) << "another directory";
    EXPECT_TRUE(q.AddUpload(7, "/home/u/A.txt", "A.txt")) << "another file";
    // Starts the topmost waiting mission, which is a.txt for directory 7, the one added again
    // below.
    TDiskMission* m = q.StartNext(Up, 5);
    ASSERT_NE(m, nullptr);
    EXPECT_FALSE(q.AddUpload(7, "/home/u/a.txt", "a.txt")) << "running";
    ASSERT_TRUE(q.Finish(Up, m->Key));
    EXPECT_TRUE(q.AddUpload(7, "/home/u/a.txt", "a.txt")) << "ended: it may go again";
    // Three missions, not four: adding the file again has dropped its finished entry, leaving
    // a.txt for 8, A.txt for 7 and the new a.txt for 7.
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
    // Set only to show that CancelAll forgets it; otherwise a "yes to all" would carry over to
    // later missions.
    q.ReplaceAnswer = TReplaceAnswer::YesToAll;
    const TCancelAllPlan plan = q.CancelAll();
    // Uploads are named by key, downloads by their file ID on the disk, here 9. The waiting
    // missions b and d are cancelled too but not named, since the client has nothing to stop for
    // them.
    EXPECT_EQ(plan.RunningUploads, std::vector<std::string> { upKey });
    EXPECT_EQ(plan.RunningDownloads, std::vector<uint32_t> { 9 });
    EXPECT_EQ(States(q, Up), "cancelled cancelled");
    EXPECT_EQ(States(q, Down), "cancelled cancelled");
    EXPECT_FALSE(q.AnyActive());
    EXPECT_EQ(q.ReplaceAnswer, TReplaceAnswer::None) << "the answer is forgotten";
    EXPECT_FALSE(q.CancelAll().Any()) << "nothing runs any more";
    // Cancelled missions count as ended, so both lists become empty.
    q.ClearEnded();
    EXPECT_TRUE(q.Missions(Up).empty());
    EXPECT_TRUE(q.Missions(Down).empty());
}

TEST(DiskMissions, ProgressAndEndedMissionsAreBounded)
{
    TDiskMissionQueue q;
    // Ends 20 missions more than the list keeps, so the size check fails if old ones are not
    // dropped.
    for (size_t i = 0; i < TDiskMissionQueue::kEndedKept + 20; ++i) {
        auto key = q.AddDownload(uint32_t(i + 1), "/tmp/f", "f");
        ASSERT_TRUE(key);
        TDiskMission* m = q.StartNext(Down, 0);
        ASSERT_NE(m, nullptr);
        q.Progress(Down, *key, 50, 100);
        EXPECT_EQ(m->Done, 50);
        EXPECT_EQ(m->Total, 100);
        // Finished while Done stands at 50 of 100: finishing has to raise it to the total, which
        // the check after the loop reads as 100.
        q.Finish(Down, *key);
    }
    EXPECT_EQ(q.Missions(Down).size(), TDiskMissionQueue::kEndedKept);
    EXPECT_EQ(q.Missions(Down).back().Done, 100) << "a finished mission is complete";
    // Progress of an ended mission changes nothing.
    const std::string last = q.Missions(Down).back().Key;
    q.Progress(Down, last, 1, 2);
    EXPECT_EQ(q.Missions(Down).back().Done, 100);
}

TEST(DiskMissions, FolderStepsFollowWhatTheTreeHolds)
{
    using S = TFolderStep;
    struct Case {
        const char* what;
        TFolderView v;   // ParentKnown, ParentLoaded, ParentCurrent, FolderKnown, FolderLoaded, Asked
        S upload, download;
    };
    // Asked holds the step already requested, so that it is not requested twice: None as a result
    // means wait. An upload needs a known parent and may open it or create the folder in it. A
    // download looks only at the folder itself and fails when that is unknown.
    const Case cases[] = {
        { "nothing known", { false, false, false, false, false, S::None }, S::Fail, S::Fail },
        { "parent not listed yet", { true, false, false, false, false, S::None }, S::OpenParent, S::Fail },
        { "parent asked for", { true, false, false, false, false, S::OpenParent }, S::None, S::Fail },
        { "parent listed elsewhere", { true, true, false, false, false, S::None }, S::OpenParent, S::Fail },
        { "parent current, no folder", { true, true, true, false, false, S::None }, S::Create, S::Fail },
        { "creation asked for", { true, true, true, false, false, S::Create }, S::None, S::Fail },
        { "creation asked, parent moved", { true, true, false, false, false, S::Create }, S::None, S::Fail },
        { "folder there, not listed", { true, true, true, true, false, S::None }, S::OpenFolder, S::OpenFolder },
        { "folder there, created by us", { true, true, true, true, false, S::Create }, S::OpenFolder, S::OpenFolder },
        { "folder asked for", { true, true, false, true, false, S::OpenFolder }, S::None, S::None },
        { "folder listed", { true, true, false, true, true, S::OpenFolder }, S::Expand, S::Expand },
        { "download folder listed, parent unknown", { false, false, false, true, true, S::None }, S::Fail, S::Expand },
        { "download folder not listed", { false, false, false, true, false, S::None }, S::Fail, S::OpenFolder },
    };
    for (const Case& c : cases) {
        // For example, with the parent current and no folder the upload step is Create; once Asked
        // is Create it is None; when the folder appears, still unlisted, it is OpenFolder.
        EXPECT_EQ(FolderUploadStep(c.v), c.upload) << c.what;
        EXPECT_EQ(FolderDownloadStep(c.v), c.download) << c.what;
    }
}

TEST(DiskMissions, AFolderIsWalkedDepthFirstAheadOfTheRestOfItsLevel)
{
    TDiskMissionQueue q;
    const auto top = q.AddUpload(1, "/u/top", "top", TMissionKind::Folder);
    ASSERT_TRUE(top);
    ASSERT_TRUE(q.AddUpload(1, "/u/after.txt", "after.txt"));
    EXPECT_FALSE(q.AddUpload(1, "/u/top", "top", TMissionKind::Folder)) << "queued already";
    EXPECT_TRUE(q.AddUpload(1, "/u/top", "top")) << "a file of that path is another mission";
    EXPECT_EQ(top->front(), '0') << "the key starts with the kind";
    // The folder must be running before it can be expanded.
    ASSERT_NE(q.StartNext(Up, 0), nullptr);
    // An unknown key adds nothing and returns 0.
    EXPECT_EQ(q.ExpandFolder(Up, "nothing", 5, {}), 0u);
    // Each item gives its kind, its ID on the disk, path, name and size. Files to be uploaded have
    // no disk ID yet, hence 0.
    const std::vector<TFolderItem> items {
        { TMissionKind::Folder, 0, "/u/top/sub", "sub", 0 },
        { TMissionKind::File, 0, "/u/top/a.txt", "a.txt", 3 },
        { TMissionKind::File, 0, "/u/after.txt", "after.txt", 3 },   // queued for another directory: goes
    };
    // The 5 is the folder's own directory on the disk, and its items go there. Expanding also
    // finishes the folder and puts the items right behind it, ahead of what was queued before.
    EXPECT_EQ(q.ExpandFolder(Up, *top, 5, items), 3u);
    auto listed = [&] {
        std::string out;
        for (const TDiskMission& m : q.Missions(Up))
            out += std::string(out.empty() ? "" : " ") + m.Name + ":" + std::to_string(m.DirectoryId) + ":"
                + MissionStateName(m.State);
        return out;
    };
    EXPECT_EQ(listed(), "top:1:finished sub:5:waiting a.txt:5:waiting after.txt:5:waiting after.txt:1:waiting top:1:waiting");
    // The sub-folder runs next; its content comes before its parent's files.
    TDiskMission* sub = q.StartNext(Up, 0);
    ASSERT_NE(sub, nullptr);
    ASSERT_EQ(sub->Name, "sub");
    EXPECT_EQ(sub->Kind, TMissionKind::Folder);
    // Kept because the key is needed once more below, after this folder has ended.
    const std::string subKey = sub->Key;
    EXPECT_EQ(q.ExpandFolder(Up, subKey, 6, { { TMissionKind::File, 0, "/u/top/sub/deep.txt", "deep.txt", 1 } }), 1u);
    // The list still holds a.txt of the parent folder, but deep.txt was put in front of it: this
    // is the depth-first order.
    EXPECT_EQ(q.StartNext(Up, 0)->Name, "deep.txt");

    // An empty folder ends without touching the missions behind it.
    {
        TDiskMissionQueue e;
        const auto empty = e.AddUpload(1, "/u/empty", "empty", TMissionKind::Folder);
        e.AddUpload(1, "/u/x", "x");
        e.AddUpload(1, "/u/y", "y");
        ASSERT_NE(e.StartNext(Up, 0), nullptr);
        EXPECT_EQ(e.ExpandFolder(Up, *empty, 2, {}), 0u);
        std::string names;
        for (const TDiskMission& m : e.Missions(Up))
            names += m.Name + ":" + m.Key + " ";
        // The keys show how they are built: kind, directory, path. So "01/u/empty" is a folder (0)
        // for directory 1, and "11/u/x" a file (1) for the same directory. This is why a file and
        // a folder of one path do not clash.
        EXPECT_EQ(names, "empty:01/u/empty x:11/u/x y:11/u/y ");
    }
    // Expanding only applies to a running folder.
    EXPECT_EQ(q.ExpandFolder(Up, subKey, 6, items), 0u);

    // A downloaded folder's items carry their disk IDs and their own keys.
    ASSERT_TRUE(q.AddFolderDownload(40, "/home/d/top", "top"));
    TDiskMission* down = q.StartNext(Down, 0);
    ASSERT_NE(down, nullptr);
    EXPECT_EQ(down->Kind, TMissionKind::Folder);
    EXPECT_EQ(down->DirectoryId, 40u);
    // The directory is given as 0 here; the items' own IDs decide where each one ends up, as the
    // checks below show.
    EXPECT_EQ(q.ExpandFolder(Down, down->Key, 0,
                  { { TMissionKind::Folder, 41, "/home/d/top/in", "in", 0 }, { TMissionKind::File, 42, "/home/d/top/f", "f", 9 } }),
        2u);
    const auto& downs = q.Missions(Down);
    ASSERT_EQ(downs.size(), 3u);
    // A folder's ID goes into DirectoryId and its FileId stays 0; a file's ID goes into FileId,
    // and its size becomes the total.
    EXPECT_EQ(downs[1].DirectoryId, 41u);
    EXPECT_EQ(downs[1].FileId, 0u);
    EXPECT_EQ(downs[2].FileId, 42u);
    EXPECT_EQ(downs[2].Total, 9);
    EXPECT_NE(downs[1].Key, downs[2].Key);
    // Nothing of a running folder runs at the client: cancel-all names none of it.
    TDiskMission* in = q.StartNext(Down, 0);
    ASSERT_EQ(in->Name, "in");
    // Only the downloads are checked, because deep.txt is still running among the uploads and
    // would be named there.
    EXPECT_TRUE(q.CancelAll().RunningDownloads.empty());
}
