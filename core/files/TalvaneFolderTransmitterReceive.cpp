// Folder transfer: the receiver's items, each placed under the chosen root and put in place whole.
#include "core/files/TalvaneFolderTransmitterParts.h"

#include "core/net/TalvaneSocket.h"
#include "platform/Tick.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <system_error>
#include <unistd.h>

namespace talvane {

namespace {

int64_t StatvfsFree(int Dir)
{
    struct statvfs st {};
    if (::fstatvfs(Dir, &st) != 0)
        return -1;
    return static_cast<int64_t>(st.f_bavail) * static_cast<int64_t>(st.f_frsize);
}

// The names of a wire path, checked (see MapFolderPath), or empty with Why set.
std::vector<std::string> WireNames(const std::string& WirePath, std::string& Why)
{
    const std::string rel = MapFolderPath("", WirePath, Why);
    std::vector<std::string> names;
    if (rel.empty())
        return names;
    size_t at = 1;
    while (at <= rel.size()) {
        const auto next = rel.find('/', at);
        names.push_back(rel.substr(at, next == std::string::npos ? std::string::npos : next - at));
        if (next == std::string::npos)
            break;
        at = next + 1;
    }
    return names;
}

} // namespace

void TTalvaneFolderFileTransmitter::DoCompleted()
{
    TFastStreamTransmitter::DoCompleted();
    if (!Folder || freed_ || FileFinished)
        return;
    auto self = Self();
    const int64_t size = Size();
    if (IsSender) {
        FileFinished = true;
        if (Folder->OnFileFinished)
            Folder->OnFileFinished(*Folder, PeerLogin, CurrentPath, size);
        WalkNext();
        return;
    }
    if (!itemFolder_)
        return;
    const int dir = itemFolder_->Fd();
    // The target is replaced in one step by the complete data (a link there is replaced, not
    // followed). A data file that is gone leaves the item unfinished.
    const bool renamed = ::renameat(dir, (itemName_ + ".DATA").c_str(), dir, itemName_.c_str()) == 0;
    const int err = errno;
    if (!renamed && err == ENOENT)
        return;
    FileFinished = true;
    if (resumeBeside_)
        ::unlinkat(dir, (itemName_ + ".RSUM").c_str(), 0);
    if (!renamed) {
        const std::string why = std::strerror(err);
        if (Folder->OnItemRefused)
            Folder->OnItemRefused(*Folder, CurrentPath, why);
        return;
    }
    if (Folder->OnFileFinished)
        Folder->OnFileFinished(*Folder, PeerLogin, CurrentPath, size);
}

void TTalvaneFolderFileTransmitter::SendEnd(uint32_t EndPeerId)
{
    const bool direct = FolderBox && (FolderBox->Mode() == bmTCPIn || FolderBox->Mode() == bmTCPOut);
    if (IsSender || !direct || !Folder || freed_) {
        TFastStreamTransmitter::SendEnd(EndPeerId);
        return;
    }
    SendHeldEnd();
    heldEnd_ = BuildFastStreamFinished(PeerLogin, EndPeerId);
    // Behind what is queued now, and once more behind what that queued: a sender that moves
    // on at the last acknowledgement has announced its next file by then.
    std::weak_ptr<TFastStreamTransmitter> weak = weak_from_this();
    platform::Queue([weak] {
        platform::Queue([weak] {
            if (auto self = weak.lock())
                static_cast<TTalvaneFolderFileTransmitter&>(*self).SendHeldEnd();
        });
    });
}

void TTalvaneFolderFileTransmitter::SendHeldEnd()
{
    if (heldEnd_.empty())
        return;
    std::vector<uint8_t> end;
    end.swap(heldEnd_);
    if (Registry.Host().SendToServer)
        Registry.Host().SendToServer(std::move(end));
}

void TTalvaneFolderFileTransmitter::HandleDirectory(const std::string& WirePath)
{
    if (!Folder || freed_)
        return;
    auto self = Self();
    CompleteReceivedNow();
    if (freed_ || !Folder)
        return;
    std::string why;
    const auto names = WireNames(WirePath, why);
    const bool placed = !names.empty() && ItemFolder(names, names.size(), why);
    ++ItemsDone;
    AskNext();
    if (!placed) {
        if (Folder->OnItemRefused)
            Folder->OnItemRefused(*Folder, WirePath, why);
        return;
    }
    if (Folder->OnDirectoryCreated)
        Folder->OnDirectoryCreated(*Folder, WirePath);
}

void TTalvaneFolderFileTransmitter::HandleFile(uint32_t SenderId, int64_t FileSize, const std::string& WirePath)
{
    if (!Folder || freed_ || Stopped)
        return;
    auto self = Self();
    auto* folder = Folder;
    // The end of the file before and this file's start leave in one write.
    TSendJoin join(TSendJoin::kOnMainToo);
    // The file before, whole, is finished first (renamed, reported, its end sent).
    CompleteReceivedNow();
    if (freed_ || !Folder || Stopped)
        return;
    StopSendThread();
    SetPeerId(SenderId);
    FileFinished = false;
    CurrentPath = WirePath;
    // A new item ends whatever question the last one left open.
    asking_ = false;
    answerSlot_ = nullptr;
    step_ = TStep::None;
    auto refuse = [&](const std::string& why) {
        AskNext();
        if (folder->OnItemRefused)
            folder->OnItemRefused(*folder, WirePath, why);
    };
    std::string why;
    const auto names = WireNames(WirePath, why);
    if (names.empty() || FileSize < 0 || FileSize > kMaxStreamSize) {
        ++ItemsDone;
        refuse(names.empty() ? why : FileSize < 0 ? "negative file size" : "file size beyond what a stream carries");
        return;
    }
    auto dir = ItemFolder(names, names.size() - 1, why);
    const std::string& name = names.back();
    struct stat st {};
    const bool exists = dir && ::fstatat(dir->Fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    ++ItemsDone;
    if (!dir || (exists && S_ISDIR(st.st_mode))) {
        refuse(dir ? "a folder of that name is in the way" : why);
        return;
    }
    itemFolder_ = dir;
    itemName_ = name;
    std::string target = root_->Path();
    for (const auto& n : names)
        target += "/" + n;
    TargetPath = target;
    DataFile = target + ".DATA";
    ResumeFile = target + ".RSUM";
    if (folder->OnFileStarted)
        folder->OnFileStarted(*folder, PeerLogin, WirePath);
    if (freed_ || !Folder)
        return;

    itemSize_ = FileSize;
    tries_ = 0;
    step_ = exists ? TStep::Exists : TStep::Room;
    ContinueReceive();
}

void TTalvaneFolderFileTransmitter::ContinueReceive()
{
    auto self = Self();
    for (;;) {
        if (freed_ || !Folder || Stopped || !itemFolder_)
            return;
        auto* folder = Folder;
        switch (step_) {
        case TStep::None:
        case TStep::Open:
        case TStep::OpenAnswered:
            break;
        case TStep::Exists:
            step_ = TStep::ExistsAnswered;
            if (FileExistsAction != faOverwriteAll && !Ask(TFolderQuestion::FileExists, FileExistsAction))
                return;
            continue;
        case TStep::ExistsAnswered:
            switch (FileExistsAction) {
            case faOverwrite:
            case faOverwriteAll:
                step_ = TStep::Remove;
                tries_ = 0;
                continue;
            case faSkip:
            case faSkip4:
                step_ = TStep::None;
                AskNext();
                return;
            case faStop:
                step_ = TStep::None;
                Stopped = true;
                return;
            default:
                step_ = TStep::Room;
                tries_ = 0;
                continue;
            }
        case TStep::Remove: {
            // unlink removes a link itself, never what it points to.
            const auto& remove = folder->Service.RemoveFile;
            const int dir = itemFolder_->Fd();
            const bool removed = (remove ? remove(TargetPath) : ::unlinkat(dir, itemName_.c_str(), 0)) == 0 || errno == ENOENT;
            if (removed) {
                step_ = TStep::Room;
                tries_ = 0;
                continue;
            }
            step_ = TStep::RemoveAnswered;
            deleteAction_ = 0;
            if (!Ask(TFolderQuestion::DeleteFileFailed, deleteAction_))
                return;
            continue;
        }
        case TStep::RemoveAnswered:
            if (deleteAction_ == faAgain && ++tries_ < kMaxRetries) {
                step_ = TStep::Remove;
                continue;
            }
            if (deleteAction_ == faSkip) {
                step_ = TStep::None;
                AskNext();
                return;
            }
            if (deleteAction_ == faStop) {
                step_ = TStep::None;
                Stopped = true;
                return;
            }
            step_ = TStep::Room;   // into the data file
            tries_ = 0;
            continue;
        case TStep::Room: {
            const auto& freeSpace = folder->Service.FreeSpace;
            const int64_t free = freeSpace ? freeSpace(FolderOf(DataFile)) : FreeBeside();
            if (free < 0 || free >= itemSize_) {
                if (!freeSpace && freeBytes_ >= 0)
                    freeBytes_ -= itemSize_;
                step_ = TStep::None;
                break;
            }
            freeBytes_ = -1;   // asked again after the question, from the file system
            step_ = TStep::RoomAnswered;
            if (!Ask(TFolderQuestion::DiskFull, DiskFullAction))
                return;
            continue;
        }
        case TStep::RoomAnswered: {
            const uint8_t action = DiskFullAction;
            if (action == faSkip || action == faSkip4 || (action == faAgain && ++tries_ >= kMaxRetries)) {
                step_ = TStep::None;
                AskNext();
                return;
            }
            if (action == faStop) {
                step_ = TStep::None;
                Stopped = true;
                return;
            }
            if (action == faAgain) {
                step_ = TStep::Room;
                continue;
            }
            step_ = TStep::None;
            break;
        }
        }
        break;
    }

    // A file that fits in one block arrives whole or not at all: a resume offset says nothing
    // about it, so none is kept (making, writing and removing it cost more than the file).
    const bool direct = FolderBox && (FolderBox->Mode() == bmTCPIn || FolderBox->Mode() == bmTCPOut);
    const bool oneBlock = itemSize_ <= (direct ? kDirectBlockSize : kDefaultBlockSize);
    const int dir = itemFolder_->Fd();
    const std::string& name = itemName_;
    std::shared_ptr<TStreamFile> data, resume;
    try {
        // A file made here is known to be empty: its size needs no look.
        bool made = false;
        const int fd = OpenPlainAt(dir, name + ".DATA", DataFile, &made);
        data = TStreamFile::Adopt(fd, DataFile, made ? 0 : -1);
        // Only a data file from an earlier attempt can have a resume file beside it.
        resumeBeside_ = !oneBlock || !made;
        if (!oneBlock) {
            const int rfd = OpenPlainAt(dir, name + ".RSUM", ResumeFile, &made);
            resume = TStreamFile::Adopt(rfd, ResumeFile, made ? 0 : -1);
        }
    } catch (const std::system_error& e) {
        // Answered to the peer and reported through OnItemRefused, which the windows log.
        AskNext();
        if (Folder && Folder->OnItemRefused)
            Folder->OnItemRefused(*Folder, CurrentPath, e.what());
        return;
    }
    SendHeldEnd();
    RestartReceive(itemSize_, std::move(data), std::move(resume));
}

int64_t TTalvaneFolderFileTransmitter::FreeBeside()
{
    // Asking the file system for each of many small files costs more than the file: the last
    // answer for the same folder stands for a moment, less what the items since have taken.
    // An item the estimate has no room for asks again before any question.
    const uint64_t now = platform::GetTickCount64();
    if (freeFolder_ != itemFolder_ || freeBytes_ < itemSize_ || platform::TickElapsed(now, freeTick_, kFreeSpaceFreshMs)) {
        freeFolder_ = itemFolder_;
        freeTick_ = now;
        freeBytes_ = StatvfsFree(itemFolder_->Fd());
        return freeBytes_;
    }
    return freeBytes_;
}

TFolderHandlePtr TTalvaneFolderFileTransmitter::ItemFolder(const std::vector<std::string>& Names, size_t Count, std::string& Why)
{
    if (!root_)
        root_ = std::make_unique<TFolderRoot>(Folder->RootFolder);
    return root_->Folder(Names, Count, Why);
}

} // namespace talvane
