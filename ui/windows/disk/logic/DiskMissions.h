// The network-disk page's transfer missions as a state machine with two queues, uploads and
// downloads. Each queue runs one mission at a time, from its top; a mission waits, runs, and
// ends finished, failed or cancelled (ended missions stay listed, the newest kept). Cancelling
// everything says which running missions the disk client must stop: every one of them.
// A folder is a mission too: once its disk directory (upload) or local folder (download) is
// there, it ends and its content takes its place at the top of the queue, sub-folders first,
// so a tree is walked depth first, one level inside the other.
// No Qt, no client: the page controller drives it. Main thread.
#pragma once
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace talvane::windows::disk {

enum class TMissionDirection { Upload = 0, Download = 1 };
enum class TMissionState { Waiting, Running, Finished, Failed, Cancelled };
enum class TMissionKind { Folder = 0, File = 1 };

// What a running folder mission does next, decided from what the disk client's tree holds.
// None: wait for the answer to the request made already.
enum class TFolderStep { None, OpenParent, Create, OpenFolder, Expand, Fail };
struct TFolderView {
    bool ParentKnown = false;     // upload: the receiving directory is in the tree
    bool ParentLoaded = false;    // ... and its listing is complete
    bool ParentCurrent = false;   // ... and it is the client's current directory
    bool FolderKnown = false;     // the folder's own disk directory is in the tree
    bool FolderLoaded = false;    // ... and its listing is complete
    TFolderStep Asked = TFolderStep::None;   // the last request made for this mission
};
// An upload finds or creates its directory inside the receiving one (new directories are made
// in the current one), then lists it, then expands.
TFolderStep FolderUploadStep(const TFolderView& v);
// A download lists its disk directory, then expands.
TFolderStep FolderDownloadStep(const TFolderView& v);

struct TDiskMission {
    std::string Key;            // unique among the missions of its queue
    TMissionDirection Direction = TMissionDirection::Upload;
    TMissionState State = TMissionState::Waiting;
    TMissionKind Kind = TMissionKind::File;
    uint32_t DirectoryId = 0;   // upload: the disk directory receiving the item; folder download: the disk folder
    uint32_t FileId = 0;        // download: the disk file
    std::string LocalPath;      // upload: the local file or folder; download: the target file or folder
    std::string Name;           // the file's name as shown
    int64_t Done = 0, Total = 0;
    uint64_t StartedAt = 0;     // clock of the page, in ms
    std::string Error;
    TFolderStep Asked = TFolderStep::None;   // a running folder's last request
    bool Active() const { return State == TMissionState::Waiting || State == TMissionState::Running; }
};

// What the disk client must stop when everything is cancelled.
struct TCancelAllPlan {
    std::vector<std::string> RunningUploads;   // mission keys
    std::vector<uint32_t> RunningDownloads;    // file IDs
    bool Any() const { return !RunningUploads.empty() || !RunningDownloads.empty(); }
};

// One entry of a folder being expanded. Upload: Id is unused (the content goes into the
// folder's disk directory); download: the disk file's or directory's ID, LocalPath the target.
struct TFolderItem {
    TMissionKind Kind = TMissionKind::File;
    uint32_t Id = 0;
    std::string LocalPath;
    std::string Name;
    int64_t Size = 0;
};

// The last answer of the replace question, kept until forgotten.
enum class TReplaceAnswer { None = -1, Yes = 6, YesToAll = 10, No = 7, Cancel = 2 };

class TDiskMissionQueue {
public:
    // Ended missions kept for display per queue; older ones go.
    static constexpr size_t kEndedKept = 200;
    // Active missions per queue at most (a peer or a drop of many files cannot grow it without end).
    static constexpr size_t kActiveLimit = 10000;

    // The upload's key: kind, directory and path run together. Nothing when the same upload is
    // already waiting or running, or the queue is full.
    std::optional<std::string> AddUpload(uint32_t directoryId, const std::string& localPath, const std::string& name,
        TMissionKind kind = TMissionKind::File);
    // Downloads have no duplicate test; the key is a counter. Nothing when the queue is full.
    std::optional<std::string> AddDownload(uint32_t fileId, const std::string& localPath, const std::string& name);
    // The disk directory into the local folder (which the mission creates).
    std::optional<std::string> AddFolderDownload(uint32_t directoryId, const std::string& localFolder, const std::string& name);
    // The running folder mission key ends finished and items take its place, in order, ahead of
    // every other waiting mission. Upload items go into directoryId; one queued already (or
    // past the limit) is left out. Returns how many were queued; 0 also when key is no
    // running folder.
    size_t ExpandFolder(TMissionDirection d, const std::string& key, uint32_t directoryId, const std::vector<TFolderItem>& items);

    // The mission to start: the first waiting one when none of the queue runs; it is marked
    // running. nullptr otherwise.
    TDiskMission* StartNext(TMissionDirection d, uint64_t now);
    TDiskMission* Running(TMissionDirection d);
    TDiskMission* Find(TMissionDirection d, const std::string& key);
    TDiskMission* FindRunningDownload(uint32_t fileId);

    void Progress(TMissionDirection d, const std::string& key, int64_t done, int64_t total);
    // A running or waiting mission ends; false when it is not active (already ended).
    bool Finish(TMissionDirection d, const std::string& key);
    bool Fail(TMissionDirection d, const std::string& key, const std::string& error);
    // Cancels one mission; true when it was running (the client must stop it).
    bool Cancel(TMissionDirection d, const std::string& key);
    // Puts a failed or running mission back to waiting at the top (retry).
    bool Retry(TMissionDirection d, const std::string& key);
    // Cancels every active mission of both queues; returns what runs at the client.
    TCancelAllPlan CancelAll();
    // Drops the ended missions from the lists.
    void ClearEnded();

    const std::deque<TDiskMission>& Missions(TMissionDirection d) const { return lists_[int(d)]; }
    size_t ActiveCount(TMissionDirection d) const;
    bool AnyActive() const { return ActiveCount(TMissionDirection::Upload) + ActiveCount(TMissionDirection::Download) > 0; }

    TReplaceAnswer ReplaceAnswer = TReplaceAnswer::None;

private:
    void TrimEnded(TMissionDirection d);
    bool End(TMissionDirection d, const std::string& key, TMissionState state, const std::string& error);
    std::deque<TDiskMission> lists_[2];
    uint64_t nextDownload_ = 1;
};

const char* MissionStateName(TMissionState s);

} // namespace talvane::windows::disk
