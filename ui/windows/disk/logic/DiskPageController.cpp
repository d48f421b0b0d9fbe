/*
 * Drives the disk client from two mission queues and reports back to the page through the Host
 * callbacks. Queueing calls add missions; ProcessUploads and ProcessDownloads start the next one,
 * and the client handlers set in Bind record its end and call them again, so each transfer pulls
 * in its successor. Folder missions advance step by step as listings arrive, moving the client's
 * current directory, which ReturnHome restores once neither queue runs. A replace question halts
 * its queue through asking_, and generation_ makes answers to withdrawn questions harmless.
 * Downloads go to a temporary file that is renamed to its target on success.
 */
#include "ui/windows/disk/logic/DiskPageController.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/disk/TalvaneNetWorkDiskClient.h"
#include "platform/Log.h"
#include "platform/Tick.h"
#include "ui/windows/disk/logic/DiskPageRules.h"

namespace talvane::windows::disk {

namespace {

std::string DiskBaseName(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "/home/a.txt" gives "/home", "/a.txt" gives "/", and a bare "a.txt" gives ".", so the result can
// be used directly as the folder of a temporary file.
std::string DiskFolderOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

void LogDisk(platform::LogLevel level, const std::string& text) { platform::Log(level, "disk page", text); }

// The last element of a local path, trailing separators ignored.
std::string DiskUploadName(std::string path)
{
    // "/home/a//" becomes "/home/a" and yields "a". The size test keeps a lone "/" from becoming
    // empty here; it has no name to offer and QueueUpload refuses it.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path == "/" ? std::string() : DiskBaseName(path);
}

// The folder a download fills: made when missing; an entry there that is not a folder (a
// link above all, which could lead out of the chosen folder) refuses the download.
bool DiskMakeLocalFolder(const std::string& path)
{
    // Makes one level only, so the parent must exist. Expansion provides that, as a folder is made
    // before the missions for its content are queued.
    if (::mkdir(path.c_str(), 0755) == 0)
        return true;
    struct stat st {};
    if (errno == EEXIST && ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return true;
    LogDisk(platform::LogLevel::Warning, "no local folder " + path + ": " + std::strerror(errno));
    return false;
}

} // namespace

// Lists one level, sub-folders before files, as the mission queue expects for its depth-first
// walk. Sorting makes the order independent of what readdir delivers. The folder path must not be
// empty, because its last character is inspected.
std::vector<TFolderItem> LocalFolderItems(const std::string& folder)
{
    std::vector<TFolderItem> folders, files;
    DIR* d = ::opendir(folder.c_str());
    if (!d) {
        LogDisk(platform::LogLevel::Warning, "cannot read the folder " + folder + ": " + std::strerror(errno));
        return {};
    }
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string path = folder + (folder.back() == '/' ? "" : "/") + name;
        struct stat st {};
        // lstat reports a link as a link, so a link to a directory is not queued as a folder and a
        // link cycle cannot make the walk endless.
        if (::lstat(path.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            folders.push_back({ TMissionKind::Folder, 0, path, name, 0 });
            continue;
        }
        // The second stat replaces st with the link's target: a link to a regular file is uploaded
        // with the target's size, while a link to a directory fails the regular-file test below.
        // Broken links are skipped.
        if (S_ISLNK(st.st_mode) && ::stat(path.c_str(), &st) != 0)
            continue;
        if (S_ISREG(st.st_mode))
            files.push_back({ TMissionKind::File, 0, path, name, int64_t(st.st_size) });
    }
    ::closedir(d);
    auto byName = [](const TFolderItem& a, const TFolderItem& b) { return a.Name < b.Name; };
    std::sort(folders.begin(), folders.end(), byName);
    std::sort(files.begin(), files.end(), byName);
    folders.insert(folders.end(), std::make_move_iterator(files.begin()), std::make_move_iterator(files.end()));
    return folders;
}

TDiskDropRefusal DiskDropRefusalFor(bool ownDisk, bool anyMissionActive)
{
    // Ownership is tested before activity, so a drop on another user's disk gives OtherUser even
    // while missions run.
    if (!ownDisk)
        return TDiskDropRefusal::OtherUser;
    return anyMissionActive ? TDiskDropRefusal::Busy : TDiskDropRefusal::None;
}

// A missing port outranks everything else. An existing or pending connection is kept when it
// belongs to the same login, and replaced otherwise.
TDiskShowAction DiskShowActionFor(uint16_t port, bool busy, const std::string& connectedLogin, const std::string& ownLogin)
{
    if (port == 0)
        return TDiskShowAction::NoServer;
    if (!busy)
        return TDiskShowAction::Connect;
    return SameLogin(connectedLogin, ownLogin) ? TDiskShowAction::Nothing : TDiskShowAction::ReconnectAs;
}

// ---------------------------------------------------------------- temporary file

TDiskTempFile::~TDiskTempFile() { Discard(); }

// The file is made in the target's own folder because rename cannot move a file across file
// systems. A temporary file still held from before is removed first.
bool TDiskTempFile::Create(const std::string& folder)
{
    Discard();
    std::string pattern = folder;
    if (pattern.empty() || pattern.back() != '/')
        pattern += '/';
    pattern += ".ostrelo-download-XXXXXX";
    // mkostemp writes the chosen name over the X characters, so it needs a writable,
    // null-terminated buffer rather than the string's constant data.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    const int fd = ::mkostemp(buf.data(), O_CLOEXEC);
    if (fd < 0) {
        LogDisk(platform::LogLevel::Warning, "no temporary file in " + folder + ": " + std::strerror(errno));
        return false;
    }
    ::close(fd);
    // The descriptor is closed already; the empty file keeps the name taken until the download is
    // written to this path.
    path_ = buf.data();
    return true;
}

bool TDiskTempFile::Commit(const std::string& target)
{
    if (path_.empty())
        return false;
    // The file was written 0600 by us; it takes the usual mode of a saved file.
    ::chmod(path_.c_str(), 0644);
    // rename replaces an existing target in one step, so the old file stays whole until the new
    // one is complete. A link at the target is replaced itself, not followed.
    if (::rename(path_.c_str(), target.c_str()) != 0) {
        LogDisk(platform::LogLevel::Warning, "could not move the download to " + target + ": " + std::strerror(errno));
        Discard();
        return false;
    }
    // Forgetting the path hands the file over; otherwise the next Discard, or the destructor,
    // would try to unlink it.
    path_.clear();
    return true;
}

// May be called repeatedly: with no path held it does nothing.
void TDiskTempFile::Discard()
{
    if (!path_.empty())
        ::unlink(path_.c_str());
    path_.clear();
}

// ---------------------------------------------------------------- controller

TDiskPageController::TDiskPageController(TTalvaneNetWorkDiskClient& client)
    : client_(client)
{
    // The handlers capture this, so the controller must stay at its address while they are set.
    Bind();
}

TDiskPageController::~TDiskPageController()
{
    // A replace answer compares this number with the one it captured before it touches the
    // controller, so a question still open when the page goes is answered into nothing.
    ++*generation_[0];
    ++*generation_[1];
    // The client may outlive the page: it calls nothing of this object any more.
    client_.OnConnectStateChanged = nullptr;
    client_.OnLoginFailed = nullptr;
    client_.OnLoginResult = nullptr;
    client_.OnDirectoryListReady = nullptr;
    client_.OnNewDirResult = nullptr;
    client_.OnRenamedDir = nullptr;
    client_.OnRenamedFile = nullptr;
    client_.OnDeleteResult = nullptr;
    client_.OnUploadedFile = nullptr;
    client_.OnUploadFileAborted = nullptr;
    client_.OnUploadingFile = nullptr;
    client_.OnGettedUsedSpaceSize = nullptr;
    client_.OnNoSpace = nullptr;
    client_.OnDownloadFileCompleted = nullptr;
    client_.OnDownloadFileAborted = nullptr;
    client_.OnDownloadFileTransmitting = nullptr;
    // Transfers are stopped after the handlers are gone, so the reports of these cancellations
    // cannot start further missions during destruction. The client must still be alive here.
    if (missions_.Running(TMissionDirection::Download))
        client_.CancelDownload();
    for (const TDiskMission& m : missions_.Missions(TMissionDirection::Upload))
        if (m.State == TMissionState::Running)
            client_.CancelUpload(m.Key);
}

uint64_t TDiskPageController::Now() const { return Host.Now ? Host.Now() : platform::GetTickCount64(); }

void TDiskPageController::MissionsChanged()
{
    if (Host.MissionsChanged)
        Host.MissionsChanged();
}

bool TDiskPageController::OwnDisk() const { return SameLogin(client_.DiskOwner(), OwnLogin); }

// The handlers look up the Host callbacks at the time of each call, so the host may set or change
// them after construction.
void TDiskPageController::Bind()
{
    auto listing = [this] {
        if (Host.ListingChanged)
            Host.ListingChanged();
    };
    auto state = [this] {
        if (Host.StateChanged)
            Host.StateChanged();
    };
    client_.OnConnectStateChanged = [this, state](TTalvaneNetWorkDiskClient* c) {
        // A change of connection ends the validity of an earlier "yes to all". When the client is
        // neither logged in nor connecting, remaining missions are cancelled rather than left
        // waiting for answers.
        missions_.ReplaceAnswer = TReplaceAnswer::None;
        if (!c->LoggedIn() && !c->Connecting() && missions_.AnyActive())
            CancelAll();
        if (c->Connecting())
            failure_.clear();
        state();
    };
    client_.OnLoginFailed = [this, state](TTalvaneNetWorkDiskClient*, const std::exception& e) {
        failure_ = e.what();
        state();
    };
    client_.OnLoginResult = [this, state](TTalvaneNetWorkDiskClient* c, uint8_t r) {
        loginResult_ = r;
        if (r == 0)
            c->OpenDirectory(c->CurrentDirectory(), true);
        state();
    };
    client_.OnDirectoryListReady = [this, listing](TTalvaneNetWorkDiskClient*) {
        // The page is refreshed first, then running folders look at the tree again, since the new
        // listing may be what they were waiting for.
        listing();
        AdvanceFolders();
    };
    client_.OnNewDirResult = [this, listing](TTalvaneNetWorkDiskClient*, TTalvaneNetWorkDiskDirectory*) {
        listing();
        AdvanceFolders();
    };
    client_.OnRenamedDir = [listing](TTalvaneNetWorkDiskClient*, TTalvaneNetWorkDiskDirectory*) { listing(); };
    client_.OnRenamedFile = [listing](TTalvaneNetWorkDiskClient*, TTalvaneNetWorkDiskFile*) { listing(); };
    client_.OnDeleteResult = [listing, state](TTalvaneNetWorkDiskClient*, const std::string&) {
        listing();
        state();
    };
    client_.OnGettedUsedSpaceSize = [state](TTalvaneNetWorkDiskClient*) { state(); };
    client_.OnNoSpace = [this, state](TTalvaneNetWorkDiskClient*) {
        // The queues are emptied before the host is told, so no further upload starts while the
        // user reads the message.
        CancelAll();
        state();
        if (Host.NoSpace)
            Host.NoSpace();
    };
    client_.OnUploadingFile = [this](TTalvaneNetWorkDiskClient*, TNetWorkFileTransmitter* t, int64_t position) {
        missions_.Progress(TMissionDirection::Upload, t->MissionId, position, t->Size);
        MissionsChanged();
    };
    client_.OnUploadedFile = [this, listing, state](TTalvaneNetWorkDiskClient*, TTalvaneNetWorkDiskFile*, const std::string& key) {
        // The mission must end before ProcessUploads runs, because StartNext hands out nothing
        // while one is still marked running.
        missions_.Finish(TMissionDirection::Upload, key);
        listing();
        state();
        MissionsChanged();
        ProcessUploads();
    };
    client_.OnUploadFileAborted = [this](TTalvaneNetWorkDiskClient*, const std::string& key) {
        // A mission cancelled here is ended already; one the client gave up on failed.
        if (missions_.Fail(TMissionDirection::Upload, key, "aborted"))
            LogDisk(platform::LogLevel::Info, "an upload was aborted by the disk client");
        MissionsChanged();
        ProcessUploads();
    };
    client_.OnDownloadFileTransmitting = [this](TTalvaneNetWorkDiskClient*, TTalvaneNWDFileDownloader* d) {
        // The client identifies a download by file ID, the queue by key; with one download running
        // at a time the ID is enough to match them. Reports for any other file change no mission.
        if (TDiskMission* m = missions_.FindRunningDownload(d->FileId))
            missions_.Progress(TMissionDirection::Download, m->Key, d->Position.load(), d->Size.load());
        MissionsChanged();
    };
    client_.OnDownloadFileCompleted = [this](TTalvaneNetWorkDiskClient*, TTalvaneNWDFileDownloader* d) {
        DownloadEnded(d->FileId, d->Completed.load(), d->ErrorText);
    };
    client_.OnDownloadFileAborted = [this](TTalvaneNetWorkDiskClient*, TTalvaneNWDFileDownloader* d) {
        DownloadEnded(d->FileId, false, d->ErrorText.empty() ? std::string("aborted") : d->ErrorText);
    };
}

// The own login is stored even when no connection is made, as OwnDisk compares against it. A new
// connection made here opens the user's own disk, since the login is also passed as owner.
TDiskShowAction TDiskPageController::Show(
    const std::string& server, uint16_t port, const std::string& login, const std::string& password)
{
    OwnLogin = login;
    const bool busy = client_.LoggedIn() || client_.Connecting();
    const TDiskShowAction action = DiskShowActionFor(port, busy, client_.LoginName(), login);
    if (action == TDiskShowAction::Connect || action == TDiskShowAction::ReconnectAs) {
        if (action == TDiskShowAction::ReconnectAs)
            client_.Disconnect();
        ConnectTo(server, port, login, password, login);
    }
    return action;
}

void TDiskPageController::ConnectTo(const std::string& server, uint16_t port, const std::string& login,
    const std::string& password, const std::string& owner)
{
    OwnLogin = login;
    failure_.clear();
    // -1 stands for no answer yet and differs from every value the 8-bit login result can bring,
    // including 0.
    loginResult_ = -1;
    client_.Connection().SetServerAddress(server);
    client_.Connection().SetServerPort(port);
    client_.Login(login, password, owner);
}

bool TDiskPageController::QueueUpload(const std::string& localPath, bool start)
{
    TTalvaneNetWorkDiskDirectory* dir = client_.CurrentDirectory();
    if (!dir)
        return false;
    struct stat st {};
    // stat follows links, so a link to a folder given by the user is queued as a folder. A path
    // that cannot be examined is queued as a file with its total left at 0.
    const bool known = ::stat(localPath.c_str(), &st) == 0;
    const bool folder = known && S_ISDIR(st.st_mode);
    const std::string name = DiskUploadName(localPath);
    if (name.empty())
        return false;
    auto key = missions_.AddUpload(dir->ID(), localPath, name, folder ? TMissionKind::Folder : TMissionKind::File);
    if (!key)
        return false;
    if (known && !folder)
        missions_.Find(TMissionDirection::Upload, *key)->Total = st.st_size;
    MissionsChanged();
    if (start)
        ProcessUploads();
    return true;
}

bool TDiskPageController::QueueDownload(const TTalvaneNetWorkDiskFile& file, const std::string& folder, bool start)
{
    const auto target = DiskLocalTarget(folder, file.Name);
    if (!target) {
        LogDisk(platform::LogLevel::Warning, "a disk file whose name would leave the chosen folder was refused");
        return false;
    }
    return QueueDownloadAs(file, *target, start);
}

// Nothing is started until the whole drop is queued. Entries that are neither regular files nor
// folders, such as sockets, are left out, as are paths that cannot be examined.
TDiskDropRefusal TDiskPageController::Drop(const std::vector<std::string>& localPaths)
{
    const TDiskDropRefusal refusal = DiskDropRefusalFor(OwnDisk(), missions_.AnyActive());
    if (refusal == TDiskDropRefusal::None)
        for (const std::string& path : localPaths)
            if (struct stat st {}; ::stat(path.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)))
                QueueUpload(path, false);
    ProcessUploads();
    return refusal;
}

bool TDiskPageController::QueueDownload(const TTalvaneNetWorkDiskDirectory& directory, const std::string& folder, bool start)
{
    const auto target = DiskLocalTarget(folder, directory.Name);
    if (!target) {
        LogDisk(platform::LogLevel::Warning, "a disk folder whose name would leave the chosen folder was refused");
        return false;
    }
    // No total is set: the amount of data is not known until the folder's listing is expanded into
    // separate missions.
    if (!missions_.AddFolderDownload(directory.ID(), *target, directory.Name))
        return false;
    MissionsChanged();
    if (start)
        ProcessDownloads();
    return true;
}

bool TDiskPageController::QueueDownloadAs(const TTalvaneNetWorkDiskFile& file, const std::string& localFile, bool start)
{
    // The mission shows the name of the local file, which may differ from the file's name on the
    // disk.
    auto key = missions_.AddDownload(file.ID(), localFile, DiskBaseName(localFile));
    if (!key)
        return false;
    missions_.Find(TMissionDirection::Download, *key)->Total = file.Size;
    MissionsChanged();
    if (start)
        ProcessDownloads();
    return true;
}

void TDiskPageController::ProcessUploads()
{
    // The mission in question is already marked running though its transfer has not begun; the
    // answer or a cancellation resumes the queue.
    if (asking_[0])
        return;
    // Missions that cannot start fail one after the other; the first that starts ends the loop.
    while (TDiskMission* m = missions_.StartNext(TMissionDirection::Upload, Now())) {
        if (m->Kind == TMissionKind::Folder) {
            MissionsChanged();
            // True means the folder still waits for the disk, and AdvanceFolders carries on later.
            // False means it was expanded or failed, so the loop takes the next mission, which may
            // be the folder's own first item.
            if (AdvanceFolder(TMissionDirection::Upload))
                return;
            continue;
        }
        // A file of the same name in the receiving directory: the user decides.
        const TTalvaneNetWorkDiskDirectory* dir = client_.Tree().FindDirectory(m->DirectoryId);
        // The test sees what the tree holds: when the receiving directory is not in it, no
        // conflict is found and the upload starts without a question.
        bool conflict = false;
        if (dir)
            for (const auto& f : dir->Files)
                if (SameLogin(f->Name, m->Name))
                    conflict = true;
        // Without an AskReplace callback, or after "yes to all", the file is replaced unasked.
        if (conflict && missions_.ReplaceAnswer != TReplaceAnswer::YesToAll && Host.AskReplace) {
            asking_[0] = true;
            MissionsChanged();
            // The key is kept instead of the pointer, since the list may change before the user
            // answers.
            const std::string key = m->Key;
            Host.AskReplace(m->Name, [this, key, gen = generation_[0], at = *generation_[0]](TReplaceAnswer a) {
                if (*gen != at)
                    return;
                asking_[0] = false;
                missions_.ReplaceAnswer = a;
                TDiskMission* mission = missions_.Find(TMissionDirection::Upload, key);
                // The mission may have ended while the question was open; the queue then simply
                // moves on.
                if (!mission || mission->State != TMissionState::Running)
                    return ProcessUploads();
                // Cancel gives up everything in both queues, whereas No drops this one file and
                // continues with the next.
                if (a == TReplaceAnswer::Cancel)
                    return CancelAll();
                if (a == TReplaceAnswer::No)
                    missions_.Cancel(TMissionDirection::Upload, key);
                else if (StartUpload(*mission))
                    return;
                MissionsChanged();
                ProcessUploads();
            });
            return;
        }
        if (StartUpload(*m))
            return;
    }
    // Once the queue has run dry, the used space is asked for again, since uploads may have
    // changed it.
    if (!missions_.Running(TMissionDirection::Upload))
        client_.GetUsedSpaceSize();
    MissionsChanged();
    ReturnHome();
}

// On success the mission stays running until the client reports it uploaded or aborted. On failure
// it has ended, and m may have been trimmed from the list.
bool TDiskPageController::StartUpload(TDiskMission& m)
{
    // A same-named file on the disk is replaced by the server once the new one is complete,
    // so a failed upload leaves the old file in place.
    const bool started = client_.UploadFile(m.LocalPath, m.DirectoryId, m.Key) != nullptr;
    if (!started)
        missions_.Fail(TMissionDirection::Upload, m.Key, "cannot start");
    MissionsChanged();
    return started;
}

void TDiskPageController::ProcessDownloads()
{
    if (asking_[1])
        return;
    while (TDiskMission* m = missions_.StartNext(TMissionDirection::Download, Now())) {
        if (m->Kind == TMissionKind::Folder) {
            MissionsChanged();
            if (AdvanceFolder(TMissionDirection::Download))
                return;
            continue;
        }
        struct stat st {};
        // lstat also finds a broken link at the target, which counts as an existing entry and
        // leads to the question.
        const bool exists = ::lstat(m->LocalPath.c_str(), &st) == 0;
        if (exists && missions_.ReplaceAnswer != TReplaceAnswer::YesToAll && Host.AskReplace) {
            asking_[1] = true;
            MissionsChanged();
            const std::string key = m->Key;
            Host.AskReplace(m->Name, [this, key, gen = generation_[1], at = *generation_[1]](TReplaceAnswer a) {
                if (*gen != at)
                    return;
                asking_[1] = false;
                missions_.ReplaceAnswer = a;
                TDiskMission* mission = missions_.Find(TMissionDirection::Download, key);
                if (!mission || mission->State != TMissionState::Running)
                    return ProcessDownloads();
                if (a == TReplaceAnswer::Cancel)
                    return CancelAll();
                if (a == TReplaceAnswer::No)
                    missions_.Cancel(TMissionDirection::Download, key);
                else if (StartDownload(*mission))
                    return;
                MissionsChanged();
                ProcessDownloads();
            });
            return;
        }
        if (StartDownload(*m))
            return;
    }
    MissionsChanged();
    ReturnHome();
}

// Returns true while the running folder waits for an answer, and false when it has ended or no
// folder runs, which tells the caller to process the queue again.
bool TDiskPageController::AdvanceFolder(TMissionDirection d)
{
    const bool up = d == TMissionDirection::Upload;
    // A request whose answer comes at once (a loaded directory made current) asks again here.
    for (int round = 0; round < 8; ++round) {
        TDiskMission* m = missions_.Running(d);
        if (!m || m->Kind != TMissionKind::Folder)
            return false;
        // Opening directories moves the client away from what the user was looking at, so the
        // place is noted once, before the first request. An ID is kept because the tree may be
        // rebuilt meanwhile.
        if (!homeSet_ && client_.CurrentDirectory()) {
            homeDirectory_ = client_.CurrentDirectory()->ID();
            homeSet_ = true;
        }
        TTalvaneNetWorkDiskTree& tree = client_.Tree();
        // An upload knows its parent and must look for the folder by name among the
        // sub-directories; a download knows the folder's own ID and needs no parent.
        TTalvaneNetWorkDiskDirectory* parent = up ? tree.FindDirectory(m->DirectoryId) : nullptr;
        TTalvaneNetWorkDiskDirectory* folder = up ? nullptr : tree.FindDirectory(m->DirectoryId);
        if (parent)
            for (const auto& sub : parent->SubDirectories)
                if (SameLogin(sub->Name, m->Name))
                    folder = sub.get();
        TFolderView v;
        v.ParentKnown = parent != nullptr;
        v.ParentLoaded = parent && parent->Loaded;
        v.ParentCurrent = parent && parent == client_.CurrentDirectory();
        v.FolderKnown = folder != nullptr;
        v.FolderLoaded = folder && folder->Loaded;
        v.Asked = m->Asked;
        // Without a login no answer would come, so the mission fails instead of waiting.
        const TFolderStep step = client_.LoggedIn() ? (up ? FolderUploadStep(v) : FolderDownloadStep(v)) : TFolderStep::Fail;
        const std::string key = m->Key;
        switch (step) {
        case TFolderStep::None:
            return true;
        case TFolderStep::Fail:
            missions_.Fail(d, key, client_.LoggedIn() ? "folder gone" : "not connected");
            MissionsChanged();
            return false;
        case TFolderStep::Expand: {
            std::vector<TFolderItem> items;
            if (up) {
                items = LocalFolderItems(m->LocalPath);
            } else {
                // The local folder must exist before its content is queued, because each file's
                // temporary file is created inside it.
                if (!DiskMakeLocalFolder(m->LocalPath)) {
                    missions_.Fail(d, key, "cannot write");
                    MissionsChanged();
                    return false;
                }
                // Sub-folders go in before files, matching the order LocalFolderItems gives
                // uploads. An entry whose name yields no target is left out, and the rest of the
                // folder still comes down.
                for (const auto& sub : folder->SubDirectories) {
                    if (auto target = DiskLocalTarget(m->LocalPath, sub->Name))
                        items.push_back({ TMissionKind::Folder, sub->ID(), *target, sub->Name, 0 });
                    else
                        LogDisk(platform::LogLevel::Warning, "a disk folder whose name would leave its local folder was left out");
                }
                for (const auto& f : folder->Files) {
                    if (auto target = DiskLocalTarget(m->LocalPath, f->Name))
                        items.push_back({ TMissionKind::File, f->ID(), *target, f->Name, f->Size });
                    else
                        LogDisk(platform::LogLevel::Warning, "a disk file whose name would leave its local folder was left out");
                }
            }
            // The directory ID matters for uploads, whose items all go into this folder; download
            // items carry their own IDs.
            missions_.ExpandFolder(d, key, folder->ID(), items);
            MissionsChanged();
            return false;
        }
        case TFolderStep::OpenParent:
        case TFolderStep::OpenFolder:
        case TFolderStep::Create: {
            // The mission may move in its list while the client answers: only the key is kept.
            m->Asked = step;
            // The client may answer inside the call below. AdvanceFolders then just sets
            // advanceAgain_ instead of entering this method a second time, and the loop takes
            // another round.
            advancing_ = true;
            advanceAgain_ = false;
            bool sent = true;
            // The new directory lands in the client's current one; FolderUploadStep gives Create
            // only when that is the parent.
            if (step == TFolderStep::Create)
                sent = client_.NewDirectory(m->Name);
            else
                client_.OpenDirectory(step == TFolderStep::OpenParent ? parent : folder, false);
            advancing_ = false;
            if (!sent) {
                missions_.Fail(d, key, "cannot create the folder");
                MissionsChanged();
                return false;
            }
            // No answer came during the call, so the mission waits for the listing or
            // new-directory handler.
            if (!advanceAgain_)
                return true;
            break;
        }
        }
    }
    return true;
}

void TDiskPageController::AdvanceFolders()
{
    if (advancing_) {
        advanceAgain_ = true;
        return;
    }
    // One listing may serve a folder in either queue, so both are tried. Once a folder has ended,
    // its queue is processed to start what follows.
    for (TMissionDirection d : { TMissionDirection::Upload, TMissionDirection::Download }) {
        const TDiskMission* m = missions_.Running(d);
        if (!m || m->Kind != TMissionKind::Folder || AdvanceFolder(d))
            continue;
        if (d == TMissionDirection::Upload)
            ProcessUploads();
        else
            ProcessDownloads();
    }
}

void TDiskPageController::ReturnHome()
{
    // Either queue may still depend on the current directory, so the way back waits until both are
    // idle.
    if (!homeSet_ || missions_.Running(TMissionDirection::Upload) || missions_.Running(TMissionDirection::Download))
        return;
    // Cleared before opening, so that the next folder mission notes a fresh starting place, even
    // if this one has disappeared from the tree.
    homeSet_ = false;
    TTalvaneNetWorkDiskDirectory* home = client_.Tree().FindDirectory(homeDirectory_);
    if (home && home != client_.CurrentDirectory() && client_.LoggedIn())
        client_.OpenDirectory(home, false);
}

bool TDiskPageController::StartDownload(TDiskMission& m)
{
    // The login is checked first, so no temporary file is made while offline. One temp_ is enough,
    // as downloads run one at a time.
    if (!client_.LoggedIn() || !temp_.Create(DiskFolderOf(m.LocalPath))) {
        missions_.Fail(TMissionDirection::Download, m.Key, client_.LoggedIn() ? "cannot write" : "not connected");
        MissionsChanged();
        return false;
    }
    client_.DownloadFile(m.FileId, temp_.Path());
    MissionsChanged();
    return true;
}

void TDiskPageController::DownloadEnded(uint32_t fileId, bool ok, const std::string& error)
{
    TDiskMission* m = missions_.FindRunningDownload(fileId);
    if (!m)
        return;   // a download the page no longer waits for
    // Copied because ending the mission may trim it from the list, key included.
    const std::string key = m->Key;
    // A complete transfer that cannot be moved to its target counts as failed with "cannot write";
    // otherwise the client's own error text is kept.
    if (ok && temp_.Commit(m->LocalPath)) {
        missions_.Finish(TMissionDirection::Download, key);
    } else {
        temp_.Discard();
        missions_.Fail(TMissionDirection::Download, key, ok ? std::string("cannot write") : error);
    }
    MissionsChanged();
    ProcessDownloads();
}

void TDiskPageController::CancelMission(TMissionDirection d, const std::string& key)
{
    const int q = int(d);
    const TDiskMission* m = missions_.Find(d, key);
    // Read before Cancel, which may trim the mission and leave m dangling. A running folder has no
    // transfer at the client, so it needs no stop there.
    const bool folder = m && m->Kind == TMissionKind::Folder;
    // Cancel returns true for a mission that was running; a waiting one just leaves the queue.
    // What was running is either an open question, to be withdrawn, or a real transfer, to be
    // stopped.
    if (missions_.Cancel(d, key) && !folder) {
        if (asking_[q]) {
            // The replace question was about this mission, which never started: its answer goes.
            ++*generation_[q];
            asking_[q] = false;
        } else if (d == TMissionDirection::Upload) {
            client_.CancelUpload(key);
        } else {
            client_.CancelDownload();
            temp_.Discard();
        }
    }
    MissionsChanged();
    if (d == TMissionDirection::Upload)
        ProcessUploads();
    else
        ProcessDownloads();
}

void TDiskPageController::RetryMission(TMissionDirection d, const std::string& key)
{
    const TDiskMission* m = missions_.Find(d, key);
    // The queue's own Retry would also take running and finished missions; here failed ones alone
    // are restarted.
    if (!m || m->State != TMissionState::Failed || !missions_.Retry(d, key))
        return;
    MissionsChanged();
    if (d == TMissionDirection::Upload)
        ProcessUploads();
    else
        ProcessDownloads();
}

void TDiskPageController::CancelAll()
{
    // Open questions of both queues are withdrawn together, and clearing asking_ lets the queues
    // start again later.
    ++*generation_[0];
    ++*generation_[1];
    asking_[0] = asking_[1] = false;
    // The missions are marked cancelled before the client is told, so abort reports set off by the
    // calls below find nothing active and cannot record a failure.
    const TCancelAllPlan plan = missions_.CancelAll();
    // Every running mission is stopped at the client, not only the first.
    for (const std::string& key : plan.RunningUploads) {
        // An exception from one cancellation must not keep the remaining transfers from being
        // stopped.
        try {
            client_.CancelUpload(key);
        } catch (const std::exception& e) {
            LogDisk(platform::LogLevel::Warning, std::string("cancelling an upload: ") + e.what());
        }
    }
    if (!plan.RunningDownloads.empty()) {
        client_.CancelDownload();
        temp_.Discard();
    }
    MissionsChanged();
    ReturnHome();
}

} // namespace talvane::windows::disk
