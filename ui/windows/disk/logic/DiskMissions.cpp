#include "ui/windows/disk/logic/DiskMissions.h"

#include <algorithm>

namespace talvane::windows::disk {

std::optional<std::string> TDiskMissionQueue::AddUpload(
    uint32_t directoryId, const std::string& localPath, const std::string& name)
{
    auto& list = lists_[int(TMissionDirection::Upload)];
    std::string key = "1" + std::to_string(directoryId) + localPath;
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
    m.Key = std::to_string(nextDownload_++);
    m.Direction = TMissionDirection::Download;
    m.FileId = fileId;
    m.LocalPath = localPath;
    m.Name = name;
    lists_[int(TMissionDirection::Download)].push_back(m);
    return m.Key;
}

TDiskMission* TDiskMissionQueue::Running(TMissionDirection d)
{
    for (TDiskMission& m : lists_[int(d)])
        if (m.State == TMissionState::Running)
            return &m;
    return nullptr;
}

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
    if (TDiskMission* m = Find(d, key); m && m->State == TMissionState::Running) {
        m->Done = std::max<int64_t>(done, 0);
        if (total > 0)
            m->Total = total;
    }
}

bool TDiskMissionQueue::End(TMissionDirection d, const std::string& key, TMissionState state, const std::string& error)
{
    TDiskMission* m = Find(d, key);
    if (!m || !m->Active())
        return false;
    m->State = state;
    m->Error = error;
    if (state == TMissionState::Finished && m->Total > 0)
        m->Done = m->Total;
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
    TDiskMission m = *it;
    list.erase(it);
    m.State = TMissionState::Waiting;
    m.Done = 0;
    m.Error.clear();
    // First among the waiting ones, so it runs next.
    auto firstWaiting = std::find_if(list.begin(), list.end(), [](const TDiskMission& x) { return x.Active(); });
    list.insert(firstWaiting, std::move(m));
    return true;
}

TCancelAllPlan TDiskMissionQueue::CancelAll()
{
    TCancelAllPlan plan;
    for (int d = 0; d < 2; ++d)
        for (TDiskMission& m : lists_[d]) {
            if (m.State == TMissionState::Running) {
                if (m.Direction == TMissionDirection::Upload)
                    plan.RunningUploads.push_back(m.Key);
                else
                    plan.RunningDownloads.push_back(m.FileId);
            }
            if (m.Active())
                m.State = TMissionState::Cancelled;
        }
    TrimEnded(TMissionDirection::Upload);
    TrimEnded(TMissionDirection::Download);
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
