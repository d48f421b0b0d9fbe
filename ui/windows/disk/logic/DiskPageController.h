// The network-disk page without its widgets: it binds the disk client's events, decides when
// the page connects, and runs the transfer missions of TDiskMissionQueue at the client. A
// download lands in a temporary file the controller creates (with an unpredictable name) in
// the target's folder and is renamed into place once complete; a name from the server that
// would leave the chosen folder is refused. The page's widgets listen through Host.
//
// Threads: main thread only (the disk client delivers its events there).
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/windows/disk/logic/DiskMissions.h"

namespace talvane {
class TTalvaneNetWorkDiskClient;
class TTalvaneNetWorkDiskFile;
class TTalvaneNetWorkDiskDirectory;
}

namespace talvane::windows::disk {

// The content of a local folder to upload: its sub-folders, then its files, each by name.
// A link to a folder is left out (it may lead back up and never end); a link to a file is
// its file.
std::vector<TFolderItem> LocalFolderItems(const std::string& folder);

// Dropping on the file list: refused on another owner's disk and while any mission is active.
enum class TDiskDropRefusal { None, OtherUser, Busy };
TDiskDropRefusal DiskDropRefusalFor(bool ownDisk, bool anyMissionActive);

// What showing the page does.
enum class TDiskShowAction { NoServer, Nothing, Connect, ReconnectAs };
// port 0: no disk this session. busy: the client is connected or connecting, as connectedLogin.
TDiskShowAction DiskShowActionFor(uint16_t port, bool busy, const std::string& connectedLogin, const std::string& ownLogin);

// A file created in folder with a random name, removed again unless committed.
class TDiskTempFile {
public:
    TDiskTempFile() = default;
    ~TDiskTempFile();
    TDiskTempFile(const TDiskTempFile&) = delete;
    TDiskTempFile& operator=(const TDiskTempFile&) = delete;
    // Creates it (0600, never over an existing entry); false when the folder refuses.
    bool Create(const std::string& folder);
    // Renames it to target (replacing a file there, never following a link there).
    bool Commit(const std::string& target);
    void Discard();
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

struct TDiskPageHost {
    // The replace question for a file that exists already; answer once (maybe later).
    std::function<void(const std::string& fileName, std::function<void(TReplaceAnswer)> answer)> AskReplace;
    // The file list must show the client's current directory again.
    std::function<void()> ListingChanged;
    // Connection state, failure text or space changed.
    std::function<void()> StateChanged;
    std::function<void()> MissionsChanged;
    // The disk is full: the missions were cancelled.
    std::function<void()> NoSpace;
    // The page's clock in ms (speed of transfers); unset: the program's tick.
    std::function<uint64_t()> Now;
};

class TDiskPageController {
public:
    explicit TDiskPageController(TTalvaneNetWorkDiskClient& client);
    ~TDiskPageController();
    TDiskPageController(const TDiskPageController&) = delete;
    TDiskPageController& operator=(const TDiskPageController&) = delete;

    TDiskPageHost Host;
    TTalvaneNetWorkDiskClient& Client() { return client_; }
    TDiskMissionQueue& Missions() { return missions_; }

    // ---- connecting ----
    // Showing the page: connects to the own disk unless already there. The caller has put the
    // proxy into the client's connection.
    TDiskShowAction Show(const std::string& server, uint16_t port, const std::string& login, const std::string& password);
    // Logs in to owner's disk (the own one or a friend's).
    void ConnectTo(const std::string& server, uint16_t port, const std::string& login, const std::string& password,
        const std::string& owner);
    // The last login failure's text (empty after a success); the last login result.
    const std::string& FailureText() const { return failure_; }
    int LoginResult() const { return loginResult_; }
    bool OwnDisk() const;
    std::string OwnLogin;   // the messaging login, for OwnDisk

    // ---- missions ----
    // Queues the local file or folder for the current directory; false when it is queued
    // already.
    bool QueueUpload(const std::string& localPath, bool start = true);
    // Paths dropped on the file list: each existing file or folder is queued for the current
    // directory, then the uploads start. Nothing is queued when refused.
    TDiskDropRefusal Drop(const std::vector<std::string>& localPaths);
    // Queues the disk file for folder; false when its name would not stay in folder.
    bool QueueDownload(const TTalvaneNetWorkDiskFile& file, const std::string& folder, bool start = true);
    // Queues the disk directory, its files and sub-directories, into a new local folder of its
    // name in folder; false when its name would not stay in folder.
    bool QueueDownload(const TTalvaneNetWorkDiskDirectory& directory, const std::string& folder, bool start = true);
    // Queues the disk file into the exact local file the user chose.
    bool QueueDownloadAs(const TTalvaneNetWorkDiskFile& file, const std::string& localFile, bool start = true);
    void ProcessUploads();
    void ProcessDownloads();
    void CancelMission(TMissionDirection d, const std::string& key);
    // A failed mission goes back to the top of its queue and runs again.
    void RetryMission(TMissionDirection d, const std::string& key);
    // Stops every running mission at the client and cancels every waiting one.
    void CancelAll();

private:
    void Bind();
    uint64_t Now() const;
    // false (and the mission failed) when it could not start.
    bool StartUpload(TDiskMission& m);
    bool StartDownload(TDiskMission& m);
    void DownloadEnded(uint32_t fileId, bool ok, const std::string& error);
    void MissionsChanged();
    // Moves the running folder mission of that queue on; called again by every listing. false
    // when it ended (expanded or failed): the queue goes on.
    bool AdvanceFolder(TMissionDirection d);
    void AdvanceFolders();
    // Back to the directory the user was in before folders moved the listing.
    void ReturnHome();

    TTalvaneNetWorkDiskClient& client_;
    TDiskMissionQueue missions_;
    TDiskTempFile temp_;                  // the running download's
    std::string failure_;
    int loginResult_ = -1;
    bool asking_[2] = { false, false };   // a replace question is up for that queue
    bool advancing_ = false;              // a folder step is being taken (listings come back at once)
    bool advanceAgain_ = false;
    uint32_t homeDirectory_ = 0;          // where the listing was before folders moved it
    bool homeSet_ = false;
    // Answers to a question asked before the controller went, or before everything was
    // cancelled, find this changed and do nothing.
    // One per queue.
    std::shared_ptr<uint64_t> generation_[2] = { std::make_shared<uint64_t>(0), std::make_shared<uint64_t>(0) };
};

} // namespace talvane::windows::disk
