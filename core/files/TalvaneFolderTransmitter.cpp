// Folder transfer: offers, the walk over the tree, and the items landing under the chosen root.
#include "core/files/TalvaneFolderTransmitter.h"
#include "platform/Log.h"

#include "platform/Encoding.h"
#include "platform/MainThread.h"
#include "platform/Tick.h"
#include "core/files/TalvaneFolderPaths.h"
#include "core/contacts/TalvaneLists.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <stdexcept>
#include <sys/stat.h>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace talvane {

namespace {

std::string Lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::string LastName(std::string Path)
{
    while (Path.size() > 1 && Path.back() == '/')
        Path.pop_back();
    const auto slash = Path.find_last_of('/');
    std::string name = slash == std::string::npos ? Path : Path.substr(slash + 1);
    // Trimmed; the whole text when nothing is left (the root of the file system).
    const auto b = name.find_first_not_of(" \t");
    const auto e = name.find_last_not_of(" \t");
    name = b == std::string::npos ? std::string() : name.substr(b, e - b + 1);
    return name.empty() ? Path : name;
}

std::string FolderOf(const std::string& Path)
{
    const auto slash = Path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : Path.substr(0, slash);
}

int64_t StatvfsFree(int Dir)
{
    struct statvfs st {};
    if (::fstatvfs(Dir, &st) != 0)
        return -1;
    return static_cast<int64_t>(st.f_bavail) * static_cast<int64_t>(st.f_frsize);
}

void Pause(uint32_t Ms)
{
    if (Ms)
        std::this_thread::sleep_for(std::chrono::milliseconds(Ms));
}

bool IsRecipient(const TTalvaneFolderTransmitter& F, const std::string& Login)
{
    for (const auto& r : F.Recipients)
        if (SameText(r, Login))
            return true;
    return false;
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

void AddTree(TFolderTree& Tree, const std::string& Dir, int Parent)
{
    DIR* d = ::opendir(Dir.c_str());
    if (!d)
        return;
    // The kind the listing gives spares a look at each folder; a file's size is looked up
    // beside its folder, not through its whole path.
    std::vector<std::pair<std::string, unsigned char>> entries;
    while (dirent* e = ::readdir(d)) {
        const std::string n = e->d_name;
        if (n != "." && n != "..")
            entries.emplace_back(n, e->d_type);
    }
    std::sort(entries.begin(), entries.end());
    for (const auto& [n, type] : entries) {
        bool folder = type == DT_DIR;
        int64_t size = 0;
        if (type == DT_REG || type == DT_UNKNOWN) {
            struct stat st {};
            if (::fstatat(::dirfd(d), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            folder = S_ISDIR(st.st_mode);
            if (!folder && !S_ISREG(st.st_mode))
                continue;
            size = st.st_size;
        } else if (!folder) {
            continue;   // links and other kinds are left out
        }
        if (folder) {
            Tree.push_back({ n, n, {}, false, Parent });
            AddTree(Tree, Dir + "/" + n, static_cast<int>(Tree.size()) - 1);
        } else {
            Tree.push_back({ n + "<" + std::to_string(size) + ">", n, {}, true, Parent });
        }
    }
    ::closedir(d);
}

} // namespace

// ---- the tree ----

bool AddFolderTreeItem(TFolderTree& Tree, const std::string& Path)
{
    struct stat st {};
    if (::stat(Path.c_str(), &st) != 0)
        return false;
    const std::string name = LastName(Path);
    if (S_ISDIR(st.st_mode)) {
        Tree.push_back({ Path, name, Path, false, -1 });
        AddTree(Tree, Path, static_cast<int>(Tree.size()) - 1);
        return true;
    }
    if (S_ISREG(st.st_mode)) {
        Tree.push_back({ Path + "<" + std::to_string(st.st_size) + ">", name, Path, true, -1 });
        return true;
    }
    return false;
}

std::string BuildFolderListing(const TFolderTree& Tree)
{
    std::string out;
    for (const auto& n : Tree) {
        if (n.Parent != -1)
            continue;
        out += platform::Utf8ToGbkLenient(n.IsFile ? n.Name : "<" + n.Name + ">");
        out += "\r\n";
    }
    return out;
}

std::string FolderNodeWirePath(const TFolderTree& Tree, size_t Index)
{
    std::vector<std::string> chain;
    for (int i = static_cast<int>(Index); i >= 0; i = Tree[static_cast<size_t>(i)].Parent)
        chain.push_back(Tree[static_cast<size_t>(i)].Name);
    std::string out;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        out += (out.empty() ? "" : "\\") + *it;
    std::string collapsed;
    for (char c : out)
        if (!(c == '\\' && !collapsed.empty() && collapsed.back() == '\\'))
            collapsed += c;
    return collapsed;
}

std::string FolderNodeLocalPath(const TFolderTree& Tree, size_t Index)
{
    std::vector<std::string> chain;
    int i = static_cast<int>(Index);
    for (; Tree[static_cast<size_t>(i)].Parent >= 0; i = Tree[static_cast<size_t>(i)].Parent)
        chain.push_back(Tree[static_cast<size_t>(i)].Name);
    std::string out = Tree[static_cast<size_t>(i)].Path;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        out += "/" + *it;
    return out;
}

// ---- wire formats ----

std::vector<uint8_t> BuildFolderRequest(const TFolderRequestChunk& C)
{
    return TFrameWriter(mtFolderRequest)
        .ShortString(C.Login)
        .U32(C.FolderId)
        .U16(C.Chunks)
        .U16(C.Index)
        .U32(C.ItemCount)
        .Bytes(C.Chunk)
        .Finish();
}

TFolderRequestChunk ParseFolderRequest(const TFrame& Frame)
{
    auto r = Frame.Reader();
    TFolderRequestChunk c;
    c.Login = r.ShortString();
    c.FolderId = r.U32();
    c.Chunks = r.U16();
    c.Index = r.U16();
    c.ItemCount = r.U32();
    c.Chunk = r.RestRaw();
    return c;
}

std::vector<uint8_t> BuildFolderSimple(uint8_t Type, const std::string& Login, uint32_t FolderId)
{
    return TFrameWriter(Type).ShortString(Login).U32(FolderId).Finish();
}

std::vector<uint8_t> BuildFolderReceiverReady(const std::string& Login, uint32_t FolderId, uint32_t BoxID, uint32_t TransmitterId)
{
    return TFrameWriter(mtFolderReceiverReady).ShortString(Login).U32(FolderId).U32(BoxID).U32(TransmitterId).Finish();
}

std::vector<uint8_t> BuildFolderCreateDirectory(const std::string& Login, uint32_t FolderId, const std::string& Path)
{
    return TFrameWriter(mtFolderCreateDirectory).ShortString(Login).U32(FolderId).LongTextRaw(platform::Utf8ToGbkLenient(Path)).Finish();
}

std::vector<uint8_t> BuildFolderFileStart(const std::string& Login, uint32_t FolderId, uint32_t TransmitterId, int64_t Size,
    const std::string& Path)
{
    return TFrameWriter(mtFolderFileStart)
        .ShortString(Login)
        .U32(FolderId)
        .U32(TransmitterId)
        .I64(Size)
        .LongTextRaw(platform::Utf8ToGbkLenient(Path))
        .Finish();
}

std::vector<uint8_t> BuildFolderNextItem(const std::string& Login, const std::string& OwnLogin, uint32_t FolderId)
{
    return TFrameWriter(mtFolderNextItem).ShortString(Login).ShortString(OwnLogin).U32(FolderId).Finish();
}

std::vector<uint8_t> BuildFolderCompleted(const std::string& Login, uint32_t FolderId, uint32_t FailedCount)
{
    return TFrameWriter(mtFolderCompleted).ShortString(Login).U32(FolderId).U32(FailedCount).Finish();
}

// =========================================================================================
// TTalvaneFolderTransmitter
// =========================================================================================

TTalvaneFolderTransmitter::TTalvaneFolderTransmitter(TTalvaneFolderService& Service_, uint32_t ItemCount_,
    uint32_t RemoteFolderId, bool IsSender_, std::vector<std::string> Recipients_, std::string Listing_)
    : Service(Service_)
    , ItemCount(ItemCount_)
    , FolderId(RemoteFolderId)
    , IsSender(IsSender_)
    , Listing(std::move(Listing_))
    , Recipients(std::move(Recipients_))
{
}

TTalvaneFolderTransmitter::~TTalvaneFolderTransmitter() = default;

void TTalvaneFolderTransmitter::SendListingToAll()
{
    platform::AssertMainThread();
    auto self = Self();
    for (const auto& r : std::vector<std::string>(Recipients))
        SendListing(r);
    if (OnListingSent)
        OnListingSent(*this);
}

void TTalvaneFolderTransmitter::SendListing(const std::string& LoginName)
{
    platform::AssertMainThread();
    std::vector<uint8_t> packed(Listing.begin(), Listing.end());
    Compress(packed, clMax);
    const size_t k = TTalvaneFolderService::kChunkSize;
    const size_t chunks = std::max<size_t>(1, (packed.size() + k - 1) / k);
    if (chunks > TTalvaneFolderService::kMaxListingChunks)
        throw std::runtime_error("listing too large");
    for (size_t i = 0; i < chunks; ++i) {
        TFolderRequestChunk c;
        c.Login = LoginName;
        c.FolderId = FolderId;
        c.Chunks = static_cast<uint16_t>(chunks);
        c.Index = static_cast<uint16_t>(i);
        c.ItemCount = ItemCount;
        const size_t from = i * k;
        c.Chunk.assign(reinterpret_cast<const char*>(packed.data()) + from, std::min(k, packed.size() - from));
        Service.Send(BuildFolderRequest(c));
        if (i + 1 < chunks)
            Pause(Service.PauseMs);
    }
}

void TTalvaneFolderTransmitter::CancelRecipient(const std::string& LoginName)
{
    platform::AssertMainThread();
    Service.Send(BuildFolderSimple(mtFolderCancel, LoginName, FolderId));
    // Nothing more goes to a recipient whose offer was withdrawn.
    if (auto t = FileTransmitterOf(LoginName))
        t->Free();
}

void TTalvaneFolderTransmitter::CancelAll()
{
    platform::AssertMainThread();
    auto self = Self();
    const auto list = Recipients;
    for (size_t i = 0; i < list.size(); ++i) {
        if (i)
            Pause(Service.PauseMs);
        CancelRecipient(list[i]);
    }
    if (OnAllCanceled)
        OnAllCanceled(*this);
}

void TTalvaneFolderTransmitter::SendReceiverCanceled()
{
    platform::AssertMainThread();
    if (!Finished && !Recipients.empty())
        Service.Send(BuildFolderSimple(mtFolderReceiverCancel, Recipients.front(), FolderId));
}

void TTalvaneFolderTransmitter::Answer(const std::string& LoginName, uint8_t Action)
{
    platform::AssertMainThread();
    if (auto t = FileTransmitterOf(LoginName))
        t->Answer(Action);
}

TFolderFilePtr TTalvaneFolderTransmitter::FileTransmitterOf(const std::string& LoginName) const
{
    for (const auto& [login, t] : FileTransmitters)
        if (SameText(login, LoginName))
            return t;
    return nullptr;
}

void TTalvaneFolderTransmitter::RemoveFileTransmitter(const TTalvaneFolderFileTransmitter* T)
{
    FileTransmitters.erase(std::remove_if(FileTransmitters.begin(), FileTransmitters.end(),
                               [&](const auto& e) { return e.second.get() == T; }),
        FileTransmitters.end());
}

void TTalvaneFolderTransmitter::Accept()
{
    platform::AssertMainThread();
    if (IsSender || Recipients.empty() || freed_)
        return;
    auto self = Self();
    const std::string sender = Recipients.front();
    Service.Send(BuildFolderSimple(mtFolderAccept, sender, FolderId));
    if (auto old = FileTransmitterOf(sender))
        old->Free();
    auto t = Service.Streams.Create<TTalvaneFolderFileTransmitter>(*this, sender, false);
    FileTransmitters.emplace_back(sender, t);

    auto box = Service.Streams.Boxes().CreateBox(sender, false, true);
    if (!box) {
        if (OnItemRefused)
            OnItemRefused(*this, "", "no box for the sender");
        return;
    }
    t->FolderBox = box;
    t->BindBox(box->BoxID);
    // The answer waits for a direct link (or its bound) while the main thread goes on.
    const uint32_t wait = Service.BoxWaitMs ? Service.BoxWaitMs : Service.Streams.Options().BoxWaitMs;
    std::weak_ptr<TTalvaneFolderTransmitter> weak = self;
    std::weak_ptr<TTalvaneFolderFileTransmitter> weakItem = t;
    box->WhenDirectOrAfter(wait, [weak, weakItem, box, sender] {
        auto folder = weak.lock();
        auto t = weakItem.lock();
        if (!folder || !t || folder->freed_ || box->Destroying() || folder->FileTransmitterOf(sender) != t)
            return;
        // The link's read events stay on its own thread: block data and acknowledgements are
        // taken there, and the folder's frames are handed to the main thread in order.
        if (box->Mode() == bmTCPIn || box->Mode() == bmTCPOut)
            box->SetNoDelay(1);
        folder->Service.Send(BuildFolderReceiverReady(sender, folder->FolderId, box->BoxID, t->Id));
        t->ReadySent = true;
        if (folder->OnConnected)
            folder->OnConnected(*folder, sender);
    });
}

void TTalvaneFolderTransmitter::Free()
{
    platform::AssertMainThread();
    if (freed_)
        return;
    auto self = Self();
    if (IsSender)
        CancelAll();
    else
        SendReceiverCanceled();
    freed_ = true;
    const auto list = FileTransmitters;
    FileTransmitters.clear();
    for (const auto& [login, t] : list) {
        t->Folder = nullptr;
        t->Free();
    }
    Service.Remove(this);
}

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
    // start travel, not after the start comes.
    if (FolderBox && (FolderBox->Mode() == bmTCPIn || FolderBox->Mode() == bmTCPOut))
        PrepareBlocks(kDirectBlockSize);
    SendBox(BuildFolderFileStart(PeerLogin, Folder->FolderId, Id, Size(), CurrentPath));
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
    if (names.empty() || FileSize < 0) {
        ++ItemsDone;
        refuse(names.empty() ? why : "negative file size");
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

void TTalvaneFolderFileTransmitter::Free()
{
    if (freed_)
        return;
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

// =========================================================================================
// TTalvaneFolderService
// =========================================================================================

TTalvaneFolderService::TTalvaneFolderService(TFastStreamRegistry& Streams_)
    : Streams(Streams_)
    , alive_(std::make_shared<bool>(true))
{
}

TTalvaneFolderService::~TTalvaneFolderService()
{
    FreeAll();
}

void TTalvaneFolderService::Send(std::vector<uint8_t> Frame)
{
    if (Streams.Host().SendToServer)
        Streams.Host().SendToServer(std::move(Frame));
}

TFolderPtr TTalvaneFolderService::Create(uint32_t ItemCount, uint32_t RemoteFolderId, bool IsSender,
    std::vector<std::string> Recipients, std::string Listing)
{
    platform::AssertMainThread();
    if (folders_.size() >= kMaxFolders)
        throw std::runtime_error("too many folder transfers");
    uint32_t id = RemoteFolderId;
    if (IsSender) {
        // Unpredictable and unique among the own offers: the ID is what a recipient names.
        for (;;) {
            id = RandomId32();
            if (!FindSending(id))
                break;
        }
    }
    auto f = std::make_shared<TTalvaneFolderTransmitter>(*this, ItemCount, id, IsSender, std::move(Recipients), std::move(Listing));
    folders_.push_back(f);
    return f;
}

void TTalvaneFolderService::Remove(const TTalvaneFolderTransmitter* Folder)
{
    folders_.erase(std::remove_if(folders_.begin(), folders_.end(), [&](const TFolderPtr& f) { return f.get() == Folder; }),
        folders_.end());
}

void TTalvaneFolderService::FreeAll()
{
    platform::AssertMainThread();
    while (!folders_.empty()) {
        auto f = folders_.back();
        f->Free();
        Remove(f.get());
    }
}

void TTalvaneFolderService::Refuse(uint32_t FolderId, const std::string& LoginName)
{
    platform::AssertMainThread();
    Send(BuildFolderSimple(mtFolderDecline, LoginName, FolderId));
}

TFolderPtr TTalvaneFolderService::FindSending(uint32_t FolderId) const
{
    for (const auto& f : folders_)
        if (f->IsSender && f->FolderId == FolderId)
            return f;
    return nullptr;
}

TFolderPtr TTalvaneFolderService::FindReceiving(uint32_t FolderId, const std::string& Sender) const
{
    for (const auto& f : folders_)
        if (!f->IsSender && f->FolderId == FolderId && !f->Recipients.empty() && SameText(f->Recipients.front(), Sender))
            return f;
    return nullptr;
}

void TTalvaneFolderService::BadListing(const std::string& Sender, uint32_t FolderId, const std::string& Why)
{
    ++Refused;
    LogRefusedFrame("folder", mtFolderRequest, "offer " + std::to_string(FolderId) + " from " + Sender + ": " + Why);
    const std::string key = Lower(Sender);
    buffers_.erase(std::remove_if(buffers_.begin(), buffers_.end(),
                       [&](const TListingBuffer& b) { return b.Sender == key && b.FolderId == FolderId; }),
        buffers_.end());
    if (OnBadRequest)
        OnBadRequest(Sender, FolderId, Why);
}

void TTalvaneFolderService::HandleListingChunk(const TFrame& Frame)
{
    TFolderRequestChunk c;
    try {
        c = ParseFolderRequest(Frame);
    } catch (const TProtocolError& e) {
        ++Refused;
        LogRefusedFrame("folder", Frame.Type, std::string("malformed body: ") + e.what());
        return;
    }
    if (c.Chunks == 0 || c.Chunks > kMaxListingChunks)
        return BadListing(c.Login, c.FolderId, "listing of " + std::to_string(c.Chunks) + " chunks");
    if (c.Index >= c.Chunks)
        return BadListing(c.Login, c.FolderId, "listing chunk " + std::to_string(c.Index) + " of " + std::to_string(c.Chunks));
    if (c.Chunk.empty() || c.Chunk.size() > kChunkSize)
        return BadListing(c.Login, c.FolderId, "listing chunk of " + std::to_string(c.Chunk.size()) + " bytes");
    const std::string key = Lower(c.Login);
    auto it = std::find_if(buffers_.begin(), buffers_.end(),
        [&](const TListingBuffer& b) { return b.Sender == key && b.FolderId == c.FolderId; });
    if (it == buffers_.end()) {
        if (buffers_.size() >= kMaxListingBuffers)
            buffers_.erase(buffers_.begin());   // the oldest unfinished offer goes
        TListingBuffer b;
        b.Sender = key;
        b.FolderId = c.FolderId;
        b.Chunks = c.Chunks;
        b.Have.assign(c.Chunks, false);
        buffers_.push_back(std::move(b));
        it = buffers_.end() - 1;
    } else if (it->Chunks != c.Chunks) {
        return BadListing(c.Login, c.FolderId, "listing chunk count changed");
    }
    const size_t at = static_cast<size_t>(c.Index) * kChunkSize;
    if (it->Data.size() < at + c.Chunk.size())
        it->Data.resize(at + c.Chunk.size());
    std::memcpy(it->Data.data() + at, c.Chunk.data(), c.Chunk.size());
    it->Have[c.Index] = true;
    if (std::find(it->Have.begin(), it->Have.end(), false) != it->Have.end())
        return;
    const std::string packed = std::move(it->Data);
    buffers_.erase(it);
    std::vector<uint8_t> listing;
    try {
        listing = Decompress(reinterpret_cast<const uint8_t*>(packed.data()), packed.size(), kMaxListingBytes);
    } catch (const TProtocolError& e) {
        // BadListing counts and logs it.
        return BadListing(c.Login, c.FolderId, std::string("listing refused: ") + e.what());
    }
    if (OnGettedSendFolderRequest)
        OnGettedSendFolderRequest(c.FolderId, c.ItemCount, platform::GbkToUtf8Lenient(std::string(listing.begin(), listing.end())), c.Login);
}

void TTalvaneFolderService::HandleSenderCanceled(const TFrame& Frame)
{
    std::string login;
    uint32_t id = 0;
    try {
        auto r = Frame.Reader();
        login = r.ShortString();
        id = r.U32();
    } catch (const TProtocolError& e) {
        ++Refused;
        LogRefusedFrame("folder", Frame.Type, std::string("malformed body: ") + e.what());
        return;
    }
    const std::string key = Lower(login);
    buffers_.erase(std::remove_if(buffers_.begin(), buffers_.end(),
                       [&](const TListingBuffer& b) { return b.Sender == key && b.FolderId == id; }),
        buffers_.end());
    if (OnCanceledSendFolder)
        OnCanceledSendFolder(id, login);
}

void TTalvaneFolderService::HandleReceiverConnect(const TFrame& Frame)
{
    std::string login;
    uint32_t id = 0, boxId = 0, peerId = 0;
    try {
        auto r = Frame.Reader();
        login = r.ShortString();
        id = r.U32();
        boxId = r.U32();
        peerId = r.U32();
    } catch (const TProtocolError& e) {
        ++Refused;
        LogRefusedFrame("folder", Frame.Type, std::string("malformed body: ") + e.what());
        return;
    }
    auto folder = FindSending(id);
    // Only a recipient of the offer gets its items.
    if (!folder || !IsRecipient(*folder, login)) {
        ++Refused;
        LogRefusedFrame("folder", Frame.Type, login + " is no recipient of folder " + std::to_string(id));
        return;
    }
    if (auto old = folder->FileTransmitterOf(login))
        old->Free();
    auto box = Streams.Boxes().FindBox(boxId, login);
    if (!box) {
        // A receiver without a listening port offers no box, so its box is unknown here: the
        // server relays it, and this side keeps one under its ID for the items and their
        // block streams to find (it goes with the recipient's items).
        box = Streams.Boxes().CreateBox(login, false, false);
        if (box)
            box->PeerBoxID = boxId;
    }
    if (!box) {
        ++Refused;
        LogRefusedFrame("folder", Frame.Type, "no box " + std::to_string(boxId) + " of " + login);
        return;
    }
    auto t = Streams.Create<TTalvaneFolderFileTransmitter>(*folder, login, true);
    folder->FileTransmitters.emplace_back(login, t);
    t->SetPeerId(peerId);
    t->FolderBox = box;
    t->BindBox(box->BoxID);
    if (box->Mode() == bmTCPIn || box->Mode() == bmTCPOut)
        box->SetNoDelay(1);
    t->StartWalk();
    if (folder->OnConnected)
        folder->OnConnected(*folder, login);
}

TFolderPtr TTalvaneFolderService::RecipientsFolder(const TFrame& Frame, std::string& Login)
{
    uint32_t id = 0;
    try {
        auto r = Frame.Reader();
        Login = r.ShortString();
        id = r.U32();
    } catch (const TProtocolError& e) {
        ++Refused;
        LogRefusedFrame("folder", Frame.Type, std::string("malformed body: ") + e.what());
        return nullptr;
    }
    // Only a recipient of the offer may answer for it.
    auto folder = FindSending(id);
    if (!folder || !IsRecipient(*folder, Login)) {
        ++Refused;
        LogRefusedFrame("folder", Frame.Type, Login + " is no recipient of folder " + std::to_string(id));
        return nullptr;
    }
    return folder;
}

void TTalvaneFolderService::HandleReceiverCanceled(const TFrame& Frame)
{
    std::string login;
    auto folder = RecipientsFolder(Frame, login);
    if (!folder)
        return;
    if (folder->OnReceiverCanceled)
        folder->OnReceiverCanceled(*folder, login);
    // Nothing more goes to a recipient who stopped.
    if (auto t = folder->FileTransmitterOf(login))
        t->Free();
}

void TTalvaneFolderService::HandleAccepted(const TFrame& Frame)
{
    std::string login;
    if (auto folder = RecipientsFolder(Frame, login); folder && folder->OnAccepted)
        folder->OnAccepted(*folder, login);
}

void TTalvaneFolderService::HandleRefused(const TFrame& Frame)
{
    std::string login;
    if (auto folder = RecipientsFolder(Frame, login); folder && folder->OnRefused)
        folder->OnRefused(*folder, login);
}

TFolderFilePtr TTalvaneFolderService::FileOfFrame(uint32_t FolderId, const std::string& Login, TTalvanePtoPBox* ViaBox,
    bool Sending)
{
    // A direct link names its peer by the box; the server writes the sender's login.
    const std::string peer = ViaBox ? ViaBox->PeerLogin : Login;
    auto folder = Sending ? FindSending(FolderId) : FindReceiving(FolderId, peer);
    if (!folder)
        return nullptr;
    auto t = folder->FileTransmitterOf(peer);
    if (!t || (ViaBox && t->FolderBox.get() != ViaBox))
        return nullptr;
    return t;
}

void TTalvaneFolderService::HandleBoxFrame(const TFrame& Frame, TTalvanePtoPBox* ViaBox)
{
    try {
        auto r = Frame.Reader();
        const std::string login = r.ShortString();
        switch (Frame.Type) {
        case mtFolderNextItem: {
            r.ShortStringRaw();   // the receiver's own login: the box or the server says who it is
            const uint32_t id = r.U32();
            auto t = FileOfFrame(id, login, ViaBox, true);
            if (!t) {
                ++Refused;
                LogRefusedFrame("folder", Frame.Type, "no sending item " + std::to_string(id) + " of " + login + " on its box");
                return;
            }
            t->WalkNext();
            return;
        }
        case mtFolderCreateDirectory: {
            const uint32_t id = r.U32();
            const std::string path = platform::GbkToUtf8Lenient(r.LongTextRaw());
            auto t = FileOfFrame(id, login, ViaBox, false);
            if (!t) {
                ++Refused;
                LogRefusedFrame("folder", Frame.Type, "no receiving item " + std::to_string(id) + " of " + login + " on its box");
                return;
            }
            t->HandleDirectory(path);
            return;
        }
        case mtFolderFileStart: {
            const uint32_t id = r.U32();
            const uint32_t senderId = r.U32();
            const int64_t size = r.I64();
            const std::string path = platform::GbkToUtf8Lenient(r.LongTextRaw());
            auto t = FileOfFrame(id, login, ViaBox, false);
            if (!t) {
                ++Refused;
                LogRefusedFrame("folder", Frame.Type, "no receiving item " + std::to_string(id) + " of " + login + " on its box");
                return;
            }
            t->HandleFile(senderId, size, path);
            return;
        }
        case mtFolderCompleted: {
            const uint32_t id = r.U32();
            const uint32_t failed = r.U32();
            auto t = FileOfFrame(id, login, ViaBox, false);
            if (!t || !t->Folder) {
                ++Refused;
                LogRefusedFrame("folder", Frame.Type, "no receiving item " + std::to_string(id) + " of " + login + " on its box");
                return;
            }
            auto folder = t->Folder->Self();
            // The last file, whole, is finished before the folder is.
            t->CompleteReceivedNow();
            if (folder->Freed())
                return;
            folder->Finished = true;
            if (folder->OnFinished)
                folder->OnFinished(*folder, t->PeerLogin, static_cast<int>(failed));
            folder->Free();
            return;
        }
        default:
            ++Refused;
            LogRefusedFrame("folder", Frame.Type, "unknown type on a folder link");
        }
    } catch (const TProtocolError& e) {
        ++Refused;
        LogRefusedFrame("folder", Frame.Type, std::string("malformed body: ") + e.what());
    }
}

void TTalvaneFolderService::RegisterHandlers(TServerDispatcher& Dispatcher)
{
    Dispatcher.Register(mtFolderRequest, [this](const TFrame& f) { HandleListingChunk(f); });
    Dispatcher.Register(mtFolderCancel, [this](const TFrame& f) { HandleSenderCanceled(f); });
    Dispatcher.Register(mtFolderReceiverReady, [this](const TFrame& f) { HandleReceiverConnect(f); });
    Dispatcher.Register(mtFolderReceiverCancel, [this](const TFrame& f) { HandleReceiverCanceled(f); });
    Dispatcher.Register(mtFolderAccept, [this](const TFrame& f) { HandleAccepted(f); });
    Dispatcher.Register(mtFolderDecline, [this](const TFrame& f) { HandleRefused(f); });
    for (uint8_t type : { mtFolderCompleted, mtFolderFileStart, mtFolderNextItem, mtFolderCreateDirectory })
        Dispatcher.Register(type, [this](const TFrame& f) { HandleBoxFrame(f, nullptr); });
    // Frames of a direct link are handled on the main thread, in arrival order.
    std::weak_ptr<bool> alive = alive_;
    auto onLink = [this, alive](TTalvanePtoPBox& Box, const TFrame& Frame, TBoxLinkKind) {
        TPtoPBoxPtr box = Box.shared_from_this();
        platform::Queue([this, alive, box, Frame] {
            if (alive.lock() && !box->Destroying())
                HandleBoxFrame(Frame, box.get());
        });
    };
    for (uint8_t type : { mtFolderCompleted, mtFolderFileStart, mtFolderNextItem, mtFolderCreateDirectory })
        Streams.Boxes().RegisterLinkHandler(type, onLink);
}

} // namespace talvane
