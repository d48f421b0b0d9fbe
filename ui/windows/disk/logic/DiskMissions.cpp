/*
 * Keeps the waiting, running and ended transfers of both directions and decides which one moves
 * next, without starting any transfer itself. A caller adds missions, takes the next one with
 * StartNext, feeds back Progress, and closes it with Finish, Fail or Cancel, after which StartNext
 * can hand out another. Folder missions go through the two step functions, which turn a snapshot
 * of the disk tree into one request or into Expand, and ExpandFolder then swaps the folder for its
 * content. Pointers returned from a queue point into its deque, so a call that inserts or erases
 * missions can invalidate them.
 */
#include "ui/windows/disk/logic/DiskMissions.h"

#include <algorithm>

namespace talvane::windows::disk {

// The tests run from the goal backwards: a loaded folder expands, a known one is opened, and a
// missing one needs a complete listing of its parent before it may be created. Asked turns a
// repeated request into None while its answer is pending.
TFolderStep FolderUploadStep(const TFolderView& v)
{
    if (!v.ParentKnown)
        return TFolderStep::Fail;
    if (v.FolderKnown)
        return v.FolderLoaded ? TFolderStep::Expand : v.Asked == TFolderStep::OpenFolder ? TFolderStep::None : TFolderStep::OpenFolder;
    // Whether the folder exists is known only from a complete listing of the parent.
    if (!v.ParentLoaded)
        return v.Asked == TFolderStep::OpenParent ? TFolderStep::None : TFolderStep::OpenParent;
    // Between the request and its answer the folder is still unknown; without this test each
    // listing that arrives meanwhile would create it again.
    if (v.Asked == TFolderStep::Create)
        return TFolderStep::None;
    // A new directory is made in the current one; a loaded parent becomes current at once.
    return v.ParentCurrent ? TFolderStep::Create : TFolderStep::OpenParent;
}

// Unlike an upload there is nothing to create: a disk folder absent from the tree fails the
// mission at once.
TFolderStep FolderDownloadStep(const TFolderView& v)
{
    if (!v.FolderKnown)
        return TFolderStep::Fail;
    if (v.FolderLoaded)
        return TFolderStep::Expand;
    return v.Asked == TFolderStep::OpenFolder ? TFolderStep::None : TFolderStep::OpenFolder;
}

std::optional<std::string> TDiskMissionQueue::AddUpload(
    uint32_t directoryId, const std::string& localPath, const std::string& name, TMissionKind kind)
{
    auto& list = lists_[int(TMissionDirection::Upload)];
    // A file /a/b.txt for directory 12 gets the key "112/a/b.txt", a folder at the same path
    // "012/a/b.txt". ExpandFolder builds its upload keys the same way, and the duplicate tests
    // depend on both staying equal.
    std::string key = (kind == TMissionKind::File ? "1" : "0") + std::to_string(directoryId) + localPath;
    if (ActiveCount(TMissionDirection::Upload) >= kActiveLimit)
        return std::nullopt;
    // Keys run together may meet (directory 1 + "2/x" and directory 12 + "/x"): a local path
    // is absolute, so "/" always starts it and the directory number ends before it.
    for (const TDiskMission& m : list)
        if (m.Active() && m.Key == key)
            return std::nullopt;
    // An ended mission of the same key leaves the list: the new one takes its place.
    list.erase(std::remove_if(list.begin(), list.end(), [&](const TDiskMission& m) { return m.Key == key; }), list.end());
    TDiskMission m;
    m.Key = key;
    m.Direction = TMissionDirection::Upload;
    m.Kind = kind;
    m.DirectoryId = directoryId;
    m.LocalPath = localPath;
    m.Name = name;
    list.push_back(std::move(m));
    return key;
}

std::optional<std::string> TDiskMissionQueue::AddDownload(uint32_t fileId, const std::string& localPath, const std::string& name)
{
    if (ActiveCount(TMissionDirection::Download) >= kActiveLimit)
        return std::nullopt;
    TDiskMission m;
    // The counter is not reset, so the same file queued twice gives two separate missions, and the
    // key of an ended download is not handed out again.
    m.Key = std::to_string(nextDownload_++);
    m.Direction = TMissionDirection::Download;
    m.FileId = fileId;
    m.LocalPath = localPath;
    m.Name = name;
    lists_[int(TMissionDirection::Download)].push_back(m);
    return m.Key;
}

std::optional<std::string> TDiskMissionQueue::AddFolderDownload(
    uint32_t directoryId, const std::string& localFolder, const std::string& name)
{
    auto key = AddDownload(0, localFolder, name);
    if (key) {
        // AddDownload has just appended the mission, so back() is the new one; it is turned into a
        // folder before anything can start it.
        TDiskMission& m = lists_[int(TMissionDirection::Download)].back();
        m.Kind = TMissionKind::Folder;
        m.DirectoryId = directoryId;
    }
    return key;
}

size_t TDiskMissionQueue::ExpandFolder(
    TMissionDirection d, const std::string& key, uint32_t directoryId, const std::vector<TFolderItem>& items)
{
    auto& list = lists_[int(d)];
    auto at = std::find_if(list.begin(), list.end(), [&](const TDiskMission& m) {
        return m.Key == key && m.Kind == TMissionKind::Folder && m.State == TMissionState::Running;
    });
    if (at == list.end())
        return 0;
    // Ending the folder before counting frees its own place: with 10000 active missions including
    // this one, one item still fits.
    at->State = TMissionState::Finished;
    std::vector<TDiskMission> added;
    size_t active = ActiveCount(d);
    for (const TFolderItem& item : items) {
        if (active >= kActiveLimit)
            break;
        TDiskMission m;
        m.Direction = d;
        m.Kind = item.Kind;
        m.LocalPath = item.LocalPath;
        m.Name = item.Name;
        m.Total = item.Size;
        if (d == TMissionDirection::Upload) {
            m.DirectoryId = directoryId;
            m.Key = (item.Kind == TMissionKind::File ? "1" : "0") + std::to_string(directoryId) + item.LocalPath;
            // An upload may repeat a mission already active in the queue or an earlier item of
            // this same expansion, so both lists are searched.
            const bool queued = std::any_of(list.begin(), list.end(), [&](const TDiskMission& x) { return x.Active() && x.Key == m.Key; })
                || std::any_of(added.begin(), added.end(), [&](const TDiskMission& x) { return x.Key == m.Key; });
            if (queued)
                continue;
        } else {
            m.Key = std::to_string(nextDownload_++);
            if (item.Kind == TMissionKind::File)
                m.FileId = item.Id;
            else
                m.DirectoryId = item.Id;
        }
        added.push_back(std::move(m));
        ++active;
    }
    // Ended missions of the same keys leave, as when queued one by one.
    if (d == TMissionDirection::Upload)
        list.erase(std::remove_if(list.begin(), list.end(), [&](const TDiskMission& x) {
            // The expanded folder itself is spared by its key, so it stays listed as finished.
            return !x.Active() && x.Key != key && std::any_of(added.begin(), added.end(), [&](const TDiskMission& a) { return a.Key == x.Key; });
        }), list.end());
    // Ahead of every waiting mission: the folder's content runs before the rest of its level.
    auto firstWaiting = std::find_if(list.begin(), list.end(), [](const TDiskMission& x) { return x.State == TMissionState::Waiting; });
    // An empty range inserted inside a deque self-moves the elements it would shift (an empty
    // folder emptied the missions behind it): nothing is inserted then.
    if (!added.empty())
        list.insert(firstWaiting, std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
    TrimEnded(d);
    return added.size();
}

TDiskMission* TDiskMissionQueue::Running(TMissionDirection d)
{
    for (TDiskMission& m : lists_[int(d)])
        if (m.State == TMissionState::Running)
            return &m;
    return nullptr;
}

// Handing out nothing while a mission runs is what keeps each queue to one transfer at a time.
TDiskMission* TDiskMissionQueue::StartNext(TMissionDirection d, uint64_t now)
{
    if (Running(d))
        return nullptr;
    for (TDiskMission& m : lists_[int(d)])
        if (m.State == TMissionState::Waiting) {
            m.State = TMissionState::Running;
            m.StartedAt = now;
            m.Done = 0;
            m.Error.clear();
            // A retried folder still carries its last request; left in place, the step functions
            // would answer None and wait for a reply nobody had asked for.
            m.Asked = TFolderStep::None;
            return &m;
        }
    return nullptr;
}

TDiskMission* TDiskMissionQueue::Find(TMissionDirection d, const std::string& key)
{
    for (TDiskMission& m : lists_[int(d)])
        if (m.Key == key)
            return &m;
    return nullptr;
}

TDiskMission* TDiskMissionQueue::FindRunningDownload(uint32_t fileId)
{
    TDiskMission* m = Running(TMissionDirection::Download);
    return m && m->FileId == fileId ? m : nullptr;
}

void TDiskMissionQueue::Progress(TMissionDirection d, const std::string& key, int64_t done, int64_t total)
{
    // Reports that arrive after the mission has ended change nothing. A total of 0 or less keeps
    // the size known from queueing.
    if (TDiskMission* m = Find(d, key); m && m->State == TMissionState::Running) {
        m->Done = std::max<int64_t>(done, 0);
        if (total > 0)
            m->Total = total;
    }
}

// The single way out for one active mission. The first end wins, so a late abort report cannot
// turn a cancelled mission into a failed one.
bool TDiskMissionQueue::End(TMissionDirection d, const std::string& key, TMissionState state, const std::string& error)
{
    TDiskMission* m = Find(d, key);
    if (!m || !m->Active())
        return false;
    m->State = state;
    m->Error = error;
    // The last progress report may fall short of the end, so a finished mission is shown complete.
    if (state == TMissionState::Finished && m->Total > 0)
        m->Done = m->Total;
    // Trimming may erase the mission just ended, so m and the caller's pointers to missions of
    // this queue must not be used afterwards.
    TrimEnded(d);
    return true;
}

bool TDiskMissionQueue::Finish(TMissionDirection d, const std::string& key) { return End(d, key, TMissionState::Finished, {}); }

bool TDiskMissionQueue::Fail(TMissionDirection d, const std::string& key, const std::string& error)
{
    return End(d, key, TMissionState::Failed, error);
}

bool TDiskMissionQueue::Cancel(TMissionDirection d, const std::string& key)
{
    TDiskMission* m = Find(d, key);
    // Read before End, which overwrites the state.
    const bool wasRunning = m && m->State == TMissionState::Running;
    End(d, key, TMissionState::Cancelled, {});
    return wasRunning;
}

bool TDiskMissionQueue::Retry(TMissionDirection d, const std::string& key)
{
    auto& list = lists_[int(d)];
    auto it = std::find_if(list.begin(), list.end(), [&](const TDiskMission& m) { return m.Key == key; });
    if (it == list.end() || it->State == TMissionState::Waiting || it->State == TMissionState::Cancelled)
        return false;
    // Copied first, because erase destroys the element the iterator points to.
    TDiskMission m = *it;
    list.erase(it);
    m.State = TMissionState::Waiting;
    m.Done = 0;
    m.Error.clear();
    // First among the waiting ones, so it runs next.
    auto firstWaiting = std::find_if(list.begin(), list.end(), [](const TDiskMission& x) { return x.Active(); });
    // With no active mission the iterator is end() and the retried one is appended.
    list.insert(firstWaiting, std::move(m));
    return true;
}

TCancelAllPlan TDiskMissionQueue::CancelAll()
{
    TCancelAllPlan plan;
    for (int d = 0; d < 2; ++d)
        for (TDiskMission& m : lists_[d]) {
            // A running folder waits for the disk's answers only: nothing of it runs at the client.
            if (m.State == TMissionState::Running && m.Kind == TMissionKind::File) {
                if (m.Direction == TMissionDirection::Upload)
                    plan.RunningUploads.push_back(m.Key);
                else
                    plan.RunningDownloads.push_back(m.FileId);
            }
            // Done after the plan has been filled, since the plan picks missions by their Running
            // state. Trimming waits until the loops are over, as erasing would upset the
            // iteration.
            if (m.Active())
                m.State = TMissionState::Cancelled;
        }
    TrimEnded(TMissionDirection::Upload);
    TrimEnded(TMissionDirection::Download);
    // A "yes to all" given for the cancelled batch must not silently replace files in the next
    // one.
    ReplaceAnswer = TReplaceAnswer::None;
    return plan;
}

void TDiskMissionQueue::ClearEnded()
{
    for (auto& list : lists_)
        list.erase(std::remove_if(list.begin(), list.end(), [](const TDiskMission& m) { return !m.Active(); }), list.end());
}

size_t TDiskMissionQueue::ActiveCount(TMissionDirection d) const
{
    const auto& list = lists_[int(d)];
    return size_t(std::count_if(list.begin(), list.end(), [](const TDiskMission& m) { return m.Active(); }));
}

// Erases from the front, where the older missions stand, and steps over active ones: with 203
// ended missions the first three of them go and 200 remain.
void TDiskMissionQueue::TrimEnded(TMissionDirection d)
{
    auto& list = lists_[int(d)];
    size_t ended = list.size() - ActiveCount(d);
    for (auto it = list.begin(); ended > kEndedKept && it != list.end();) {
        if (!it->Active()) {
            it = list.erase(it);
            --ended;
        } else {
            ++it;
        }
    }
}

const char* MissionStateName(TMissionState s)
{
    switch (s) {
    case TMissionState::Waiting: return "waiting";
    case TMissionState::Running: return "running";
    case TMissionState::Finished: return "finished";
    case TMissionState::Failed: return "failed";
    case TMissionState::Cancelled: return "cancelled";
    }
    return "?";
}

} // namespace talvane::windows::disk
