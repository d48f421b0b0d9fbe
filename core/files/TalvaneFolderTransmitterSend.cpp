// Folder transfer: the items of one offer for one recipient, and the sender's walk over the tree.
#include "core/files/TalvaneFolderTransmitterParts.h"

#include <system_error>

namespace talvane {

// =========================================================================================
// TTalvaneFolderFileTransmitter
// =========================================================================================

TTalvaneFolderFileTransmitter::TTalvaneFolderFileTransmitter(TFastStreamRegistry& Registry_, TTalvaneFolderTransmitter& Folder_,
    std::string PeerLogin_, bool IsSender_)
    : TFastStreamTransmitter(Registry_, std::move(PeerLogin_), IsSender_ ? tdSend : tdReceive, nullptr)
    , Folder(&Folder_)
    , IsSender(IsSender_)
{
    OwnsBox = false;
    OnProgress = [this](TFastStreamTransmitter&, int Speed) { FileProgress(Speed); };
    OnError = [this](TFastStreamTransmitter&, const std::string& Text) { FileError(Text); };
}

TTalvaneFolderFileTransmitter::~TTalvaneFolderFileTransmitter() = default;

void TTalvaneFolderFileTransmitter::SendBox(const std::vector<uint8_t>& Frame)
{
    if (FolderBox)
        FolderBox->SendData(Frame);
}

void TTalvaneFolderFileTransmitter::AskNext()
{
    // The end of the file before goes ahead of the answer, as it did when it was sent at once.
    SendHeldEnd();
    if (Folder)
        SendBox(BuildFolderNextItem(PeerLogin, Folder->Service.OwnLogin(), Folder->FolderId));
}

void TTalvaneFolderFileTransmitter::StartWalk()
{
    CurrentNode = -1;
    WalkNext();
}

void TTalvaneFolderFileTransmitter::WalkNext()
{
    if (freed_ || !Folder || Stopped)
        return;
    auto self = Self();
    // Items that are done at once (a file that cannot be opened) do not recurse: the loop
    // moves on until an item waits for the peer.
    for (;;) {
        ++CurrentNode;
        if (CurrentNode >= static_cast<int>(Folder->TreeView.size())) {
            const auto failed = static_cast<uint32_t>(FailedItems.size());
            SendBox(BuildFolderCompleted(PeerLogin, Folder->FolderId, failed));
            auto* folder = Folder;
            const std::string login = PeerLogin;
            if (folder->OnFinished)
                folder->OnFinished(*folder, login, static_cast<int>(failed));
            Free();
            return;
        }
        SendItem();
        if (freed_ || Stopped || !Folder || CurrentNode < 0)
            return;
        // SendItem leaves CurrentPath set and FileFinished false when it waits.
        if (!FileFinished)
            return;
    }
}

void TTalvaneFolderFileTransmitter::SendItem()
{
    const auto& tree = Folder->TreeView;
    const auto& node = tree[static_cast<size_t>(CurrentNode)];
    ++ItemsDone;
    if (!node.IsFile) {
        CurrentPath = FolderNodeWirePath(tree, static_cast<size_t>(CurrentNode));
        FileFinished = false;
        SendBox(BuildFolderCreateDirectory(PeerLogin, Folder->FolderId, CurrentPath));
        if (Folder->OnSendingDirectory)
            Folder->OnSendingDirectory(*Folder, PeerLogin, CurrentPath);
        return;
    }
    SendFile(FolderNodeWirePath(tree, static_cast<size_t>(CurrentNode)), FolderNodeLocalPath(tree, static_cast<size_t>(CurrentNode)));
}

void TTalvaneFolderFileTransmitter::SendFile(const std::string& Relative, const std::string& Local)
{
    CurrentPath = Relative;
    TargetPath = Local;
    tries_ = 0;
    step_ = TStep::Open;
    OpenForSending();
}

void TTalvaneFolderFileTransmitter::OpenForSending()
{
    std::shared_ptr<TStreamFile> file;
    for (;;) {
        if (freed_ || !Folder)
            return;
        if (step_ == TStep::Open) {
            try {
                file = TStreamFile::OpenRead(TargetPath);
                break;
            } catch (const std::system_error&) {
                platform::LogCaught(platform::LogLevel::Warning, "folder", "opening a folder item");
            }
            step_ = TStep::OpenAnswered;
            FileFinished = false;
            // Without anyone to ask, the file is skipped rather than tried for ever.
            if (!Folder->OnOpenFileFailed && !Folder->OnAsk)
                OpenFailedAction = faSkip;
            else if (!Ask(TFolderQuestion::OpenFileFailed, OpenFailedAction))
                return;
            continue;
        }
        // OpenAnswered
        if (OpenFailedAction == faStop) {
            step_ = TStep::None;
            Stopped = true;
            return;
        }
        if (OpenFailedAction == faSkip || OpenFailedAction == faSkip4 || ++tries_ >= kMaxRetries) {
            step_ = TStep::None;
            if (std::find(FailedItems.begin(), FailedItems.end(), CurrentPath) == FailedItems.end())
                FailedItems.push_back(CurrentPath);
            FileFinished = true;   // done at once: the walk goes on
            return;
        }
        step_ = TStep::Open;
    }
    step_ = TStep::None;
    ResetForNextFile(file);
    Registry.RenewId(*this);
    FileFinished = false;
    // Over a direct box the file's blocks are made while its announcement and the peer's
    // start travel, not after the start comes: here, once the announcement is out.
    auto announce = [this] { SendBox(BuildFolderFileStart(PeerLogin, Folder->FolderId, Id, Size(), CurrentPath)); };
    if (FolderBox && (FolderBox->Mode() == bmTCPIn || FolderBox->Mode() == bmTCPOut))
        PrepareBlocks(kDirectBlockSize, announce);
    else
        announce();
    // The sending window shows each file as it starts, as the receiving one does.
    if (Folder->OnFileStarted)
        Folder->OnFileStarted(*Folder, PeerLogin, CurrentPath);
}

bool TTalvaneFolderFileTransmitter::Ask(TFolderQuestion Question, uint8_t& Action)
{
    auto* folder = Folder;
    if (folder->OnAsk) {
        asking_ = true;
        answerSlot_ = &Action;
        inAsk_ = true;
        folder->OnAsk(*folder, PeerLogin, Question, TargetPath, Action);
        inAsk_ = false;
        return !asking_ && !freed_ && Folder;
    }
    switch (Question) {
    case TFolderQuestion::OpenFileFailed:
        if (folder->OnOpenFileFailed) folder->OnOpenFileFailed(*folder, TargetPath, Action);
        break;
    case TFolderQuestion::FileExists:
        if (folder->OnFileExists) folder->OnFileExists(*folder, TargetPath, Action);
        break;
    case TFolderQuestion::DeleteFileFailed:
        if (folder->OnDeleteFileFailed) folder->OnDeleteFileFailed(*folder, TargetPath, Action);
        break;
    case TFolderQuestion::DiskFull:
        if (folder->OnDiskFull) folder->OnDiskFull(*folder, TargetPath, Action);
        break;
    }
    return !freed_ && Folder;
}

void TTalvaneFolderFileTransmitter::Answer(uint8_t Action)
{
    if (!asking_ || freed_ || !Folder)
        return;
    asking_ = false;
    if (answerSlot_)
        *answerSlot_ = Action;
    answerSlot_ = nullptr;
    if (inAsk_)
        return;     // answered inside OnAsk: the asker goes on
    auto self = Self();
    if (IsSender) {
        OpenForSending();
        // A file done at once (skipped) lets the walk go on; one that started waits for its end.
        if (!freed_ && Folder && !Stopped && FileFinished && step_ == TStep::None)
            WalkNext();
        return;
    }
    ContinueReceive();
}

void TTalvaneFolderFileTransmitter::FileProgress(int Speed)
{
    if (Folder && Folder->OnFileProgress)
        Folder->OnFileProgress(*Folder, PeerLogin, CurrentPath, Transferred(), Size(), Speed);
}

void TTalvaneFolderFileTransmitter::FileError(const std::string&)
{
    if (!IsSender || !Folder || freed_)
        return;
    // The file is skipped as failed; the walk goes on.
    if (std::find(FailedItems.begin(), FailedItems.end(), CurrentPath) == FailedItems.end())
        FailedItems.push_back(CurrentPath);
    FileFinished = true;
    auto self = Self();
    platform::Queue([self] { self->WalkNext(); });
}


void TTalvaneFolderFileTransmitter::OnLastAck(bool Direct, uint32_t Attempt)
{
    if (!IsSender || !Direct)
        return;
    std::weak_ptr<TFastStreamTransmitter> weak = weak_from_this();
    platform::Queue([weak, Attempt] {
        auto self = weak.lock();
        if (!self)
            return;
        auto& t = static_cast<TTalvaneFolderFileTransmitter&>(*self);
        if (!t.freed_ && t.Folder && !t.FileFinished)
            t.CompleteOnLastAck(Attempt);
    });
}


void TTalvaneFolderFileTransmitter::Free()
{
    if (freed_)
        return;
    SendHeldEnd();
    freed_ = true;
    auto self = Self();
    if (Folder) {
        Folder->RemoveFileTransmitter(this);
        Folder = nullptr;
    }
    if (FolderBox) {
        try {
            Registry.Boxes().FreeBox(FolderBox);
        } catch (...) {
            platform::LogCaught(platform::LogLevel::Warning, "folder", "freeing the box of a folder item");
        }
        FolderBox.reset();
    }
    Registry.Free(self);
}

} // namespace talvane
