// Folder transfer: a selection of folders and files sent to one or more contacts in one go.
//
// The sender offers a listing of the top-level items (zlib level 9, cut into chunks of 8,192
// bytes, type 224 over the server connection); each recipient accepts (221) or declines
// (222). An accepting recipient opens a peer-to-peer box and says so (219); the sender then
// walks its tree depth first through that box: a folder is created at the recipient (218,
// answered by 217), a file is announced (216) and streamed as a block stream on the same box;
// the sender moves on by itself when a file is complete (the peer's end, 68, or over a direct
// box already its last acknowledgement: the recipient acknowledges the last block once the
// file is written, and handles what the link brings in order). The end (215) carries the number of
// items that failed to go out. 220 and 223 are the two kinds of cancel.
//
// What a peer sends only ever lands under the folder the receiving user picked: paths are
// mapped by MapFolderPath, no link inside that folder is followed, and frames 215-218 count
// only when they come through the box (or, relayed, from the login) of the transfer they name.
//
// Ownership: a client's folder transmitters live in its TTalvaneFolderService (by shared_ptr)
// from creation until Free. Each folder file transmitter lives in the block-stream registry
// and in its folder's FileTransmitters until Free.
//
// Threads: everything here runs on the main thread (offering, answering, cancelling and
// freeing assert it in debug builds). A direct link's read events stay on its own thread:
// block data and acknowledgements are taken there (inside TFastStreamTransmitter), and the
// folder's frames are handed over to the main thread in arrival order, after anything the
// block stream queued for the frames before them (a file's end before the next file's
// announcement). OnLastAck runs on the acknowledgement's thread and only queues.
#pragma once
#include "core/streams/FastStreamTransmitter.h"
#include "core/files/TalvaneFolderPaths.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace talvane {

class TTalvaneFolderService;
class TTalvaneFolderTransmitter;
class TTalvaneFolderFileTransmitter;
using TFolderPtr = std::shared_ptr<TTalvaneFolderTransmitter>;
using TFolderFilePtr = std::shared_ptr<TTalvaneFolderFileTransmitter>;

// ---- the tree of items (the sending window's tree view) ----

// One node, in depth-first order. Parent is the index of the parent node, -1 at the top.
// Text is what the tree shows (a top-level folder: its full path; a top-level file: its full
// path followed by "<size>"; below a folder: the name, a file's followed by "<size>"). Name is
// the node's name, kept apart so that a name holding "<" stays whole.
struct TFolderTreeNode {
    std::string Text;
    std::string Name;
    std::string Path;        // top-level nodes: the full local path
    bool IsFile = false;
    int Parent = -1;
};
using TFolderTree = std::vector<TFolderTreeNode>;

// Adds a local folder (with everything below it, names sorted) or a file as a top-level item.
// Links are not followed; other kinds of entries are left out. Returns false when Path is
// neither a folder nor a file. Any thread.
bool AddFolderTreeItem(TFolderTree& Tree, const std::string& Path);
// The listing of the top-level items: a file by its name, a folder by "<name>", one line each
// (CR LF), in GBK. Any thread.
std::string BuildFolderListing(const TFolderTree& Tree);
// The wire path of a node ("top\sub\file") and, for a file, its local path. Any thread.
std::string FolderNodeWirePath(const TFolderTree& Tree, size_t Index);
std::string FolderNodeLocalPath(const TFolderTree& Tree, size_t Index);

// ---- wire formats ----

struct TFolderRequestChunk {
    std::string Login;       // UTF-8
    uint32_t FolderId = 0;
    uint16_t Chunks = 0;
    uint16_t Index = 0;
    uint32_t ItemCount = 0;
    std::string Chunk;
};
std::vector<uint8_t> BuildFolderRequest(const TFolderRequestChunk& Chunk);
// Throw TProtocolError on a short body.
TFolderRequestChunk ParseFolderRequest(const TFrame& Frame);
// 220, 221, 222, 223: [login][FolderId].
std::vector<uint8_t> BuildFolderSimple(uint8_t Type, const std::string& Login, uint32_t FolderId);
std::vector<uint8_t> BuildFolderReceiverReady(const std::string& Login, uint32_t FolderId, uint32_t BoxID, uint32_t TransmitterId);
std::vector<uint8_t> BuildFolderCreateDirectory(const std::string& Login, uint32_t FolderId, const std::string& Path);
std::vector<uint8_t> BuildFolderFileStart(const std::string& Login, uint32_t FolderId, uint32_t TransmitterId, int64_t Size,
    const std::string& Path);
std::vector<uint8_t> BuildFolderNextItem(const std::string& Login, const std::string& OwnLogin, uint32_t FolderId);
std::vector<uint8_t> BuildFolderCompleted(const std::string& Login, uint32_t FolderId, uint32_t FailedCount);

// ---- action codes ----
// The byte the Action events set: see TTalvaneFolderFileTransmitter for what each means.
enum : uint8_t {
    faDefault = 0, faOverwrite = 1, faOverwriteAll = 2, faSkip = 3, faSkip4 = 4, faIntoDataFile = 5, faStop = 6, faAgain = 7,
};

// The four questions an item can raise (each has its Action event too).
enum class TFolderQuestion : uint8_t { OpenFileFailed, FileExists, DeleteFileFailed, DiskFull };

// ---- one offer on one side ----

class TTalvaneFolderTransmitter : public std::enable_shared_from_this<TTalvaneFolderTransmitter> {
public:
    // Use TTalvaneFolderService::Create. Main thread.
    TTalvaneFolderTransmitter(TTalvaneFolderService& Service, uint32_t ItemCount, uint32_t RemoteFolderId, bool IsSender,
        std::vector<std::string> Recipients, std::string Listing);
    ~TTalvaneFolderTransmitter();

    TTalvaneFolderService& Service;
    bool Finished = false;
    uint32_t ItemCount = 0;
    uint32_t FolderId = 0;
    const bool IsSender;
    std::string Listing;                      // GBK text; empty on the receiving side
    std::vector<std::string> Recipients;      // receiving side: the sender only
    std::vector<std::pair<std::string, TFolderFilePtr>> FileTransmitters;
    TFolderTree TreeView;                     // sending side, unchanged while the walk runs
    std::string RootFolder;                   // receiving side, set before Accept

    // Events, main thread (Action is set by the handler).
    std::function<void(TTalvaneFolderTransmitter&)> OnListingSent;
    std::function<void(TTalvaneFolderTransmitter&)> OnAllCanceled;
    std::function<void(TTalvaneFolderTransmitter&, const std::string& LoginName)> OnAccepted;
    std::function<void(TTalvaneFolderTransmitter&, const std::string& LoginName)> OnRefused;
    std::function<void(TTalvaneFolderTransmitter&, const std::string& LoginName)> OnReceiverCanceled;
    std::function<void(TTalvaneFolderTransmitter&, const std::string& LoginName)> OnConnected;
    std::function<void(TTalvaneFolderTransmitter&, const std::string& LoginName, const std::string& Path)> OnSendingDirectory;
    std::function<void(TTalvaneFolderTransmitter&, const std::string& Path)> OnDirectoryCreated;
    // Both sides: a file item starts (the sender after announcing it, the receiver on its
    // announcement).
    std::function<void(TTalvaneFolderTransmitter&, const std::string& LoginName, const std::string& Path)> OnFileStarted;
    // Mind the order: bytes done, the file's size, then the speed in bytes per second (not
    // speed first).
    std::function<void(TTalvaneFolderTransmitter&, const std::string& LoginName, const std::string& Path, int64_t Transferred,
        int64_t Size, int Speed)> OnFileProgress;
    std::function<void(TTalvaneFolderTransmitter&, const std::string& LoginName, const std::string& Path, int64_t Size)> OnFileFinished;
    std::function<void(TTalvaneFolderTransmitter&, const std::string& Path, uint8_t& Action)> OnFileExists;
    std::function<void(TTalvaneFolderTransmitter&, const std::string& Path, uint8_t& Action)> OnDeleteFileFailed;
    std::function<void(TTalvaneFolderTransmitter&, const std::string& Path, uint8_t& Action)> OnOpenFileFailed;
    std::function<void(TTalvaneFolderTransmitter&, const std::string& LoginName, int FailedCount)> OnFinished;
    std::function<void(TTalvaneFolderTransmitter&, const std::string& Path, uint8_t& Action)> OnDiskFull;
    // Receiving side: an item the sender named that cannot be placed under RootFolder (its path
    // climbs out, holds control characters or over-long names, or passes through a link), or
    // whose data file cannot be made. The item is skipped (217); Why says why.
    std::function<void(TTalvaneFolderTransmitter&, const std::string& Path, const std::string& Why)> OnItemRefused;
    // Questions asked without waiting: when set it takes the place of OnOpenFileFailed,
    // OnFileExists, OnDeleteFileFailed and OnDiskFull. Action is the value the event would
    // have found on entry. The item waits (nothing more goes or is read for that peer) until
    // Answer brings the action; an answer given inside this call goes on at once.
    std::function<void(TTalvaneFolderTransmitter&, const std::string& LoginName, TFolderQuestion Question,
        const std::string& Path, uint8_t Action)> OnAsk;

    // ---- sending side ----
    void SendListingToAll();
    void SendListing(const std::string& LoginName);
    void CancelRecipient(const std::string& LoginName);
    void CancelAll();
    // ---- receiving side ----
    // Sends 221, opens the box (waiting a bounded time for it to go direct) and sends 219.
    void Accept();
    void SendReceiverCanceled();

    // The answer to the question that login's item waits on (see OnAsk); nothing when none
    // waits. Main thread.
    void Answer(const std::string& LoginName, uint8_t Action);

    // The file transmitter of a login, or null.
    TFolderFilePtr FileTransmitterOf(const std::string& LoginName) const;
    void RemoveFileTransmitter(const TTalvaneFolderFileTransmitter* T);
    // The destruction steps (223 to every recipient, or 220 unless finished), then every file
    // transmitter goes and the transmitter leaves the service. Main thread.
    void Free();
    bool Freed() const { return freed_; }
    TFolderPtr Self() { return shared_from_this(); }

private:
    bool freed_ = false;
};

// ---- the items of one offer for one recipient ----
//
// Action codes (the last answer of each question is kept from item to item):
//   OnFileExists: 1 delete the target and receive, 2 the same and do not ask again, 3 or 4 skip,
//     6 stop, 0/5/7 receive into the data file (the target is replaced once the data is whole).
//   OnDeleteFileFailed (starts at 0 each time): 7 delete again, 3 skip, 6 stop, others receive
//     into the data file.
//   OnOpenFileFailed: 3 or 4 skip (counted as failed), 6 stop, others open again.
//   OnDiskFull: 3 or 4 skip, 6 stop, 7 check again, others receive anyway.
// "Again" is tried at most kMaxRetries times for one item; then the item is skipped (a sending
// side's item counted as failed). To stop is to send nothing further until one side cancels.
class TTalvaneFolderFileTransmitter : public TFastStreamTransmitter {
public:
    static constexpr int kMaxRetries = 16;

    // Use TFastStreamRegistry::Create. Main thread.
    TTalvaneFolderFileTransmitter(TFastStreamRegistry& Registry, TTalvaneFolderTransmitter& Folder, std::string PeerLogin,
        bool IsSender);
    ~TTalvaneFolderFileTransmitter() override;

    std::vector<std::string> FailedItems;     // sending side, relative paths, each once
    int ItemsDone = 0;
    TTalvaneFolderTransmitter* Folder;        // null once the folder let go of it
    const bool IsSender;
    bool ReadySent = false;
    TPtoPBoxPtr FolderBox;
    int CurrentNode = -1;                     // index into the folder's TreeView
    bool FileFinished = false;
    bool Stopped = false;                     // an action said stop
    uint8_t FileExistsAction = 0, OpenFailedAction = 0, DiskFullAction = 0;
    std::string CurrentPath;                  // wire path of the current item
    std::string TargetPath;                   // sending: local path; receiving: written to
    std::string DataFile, ResumeFile;

    // Sending side: the first node, then the next after each item.
    void StartWalk();
    void WalkNext();
    // Receiving side, from the frames of the box.
    void HandleDirectory(const std::string& WirePath);
    void HandleFile(uint32_t SenderId, int64_t Size, const std::string& WirePath);
    // The item's question (OnAsk) is answered. Main thread.
    void Answer(uint8_t Action);
    // Receiving side over a direct link: the end (68) of the file before, held back a moment
    // (see SendEnd), goes now. Main thread.
    void SendHeldEnd();
    bool Asking() const { return asking_; }
    // The destruction steps: leaves the folder, frees the box, then the block stream's. Main
    // thread.
    void Free();
    TFolderFilePtr Self() { return std::static_pointer_cast<TTalvaneFolderFileTransmitter>(shared_from_this()); }

protected:
    void DoCompleted() override;
    // Receiving side over a direct link, where the sender moves on at the last acknowledgement:
    // the end waits for what the main thread already has queued (the next file's
    // announcement, most often), so that it leaves in one write with that file's start (67)
    // instead of costing the server and the sender a read and a wake of its own. It goes at
    // the latest once the main thread has run the calls queued behind it twice, and before
    // anything else this item sends.
    void SendEnd(uint32_t EndPeerId) override;
    // Sending side: over a direct box the walk moves on at the last acknowledgement instead
    // of waiting for the peer's end, which comes later through the server.
    void OnLastAck(bool Direct, uint32_t Attempt) override;

private:
    void SendItem();
    void SendFile(const std::string& Relative, const std::string& Local);
    // Sending side: opens the current file (asking when it cannot); false while the item
    // waits for an answer.
    void OpenForSending();
    // Receiving side: the current file's steps from where they stand (exists, delete, room,
    // open); returns when done or when a question waits.
    void ContinueReceive();
    // Asks (OnAsk, or the question's Action event at once); the answer goes into Action.
    // False while the answer is awaited.
    bool Ask(TFolderQuestion Question, uint8_t& Action);
    void SendBox(const std::vector<uint8_t>& Frame);
    void AskNext();
    void FileError(const std::string& Text);
    void FileProgress(int Speed);
    // Receiving side: the folder of the item's path (made where missing), or null with Why set.
    TFolderHandlePtr ItemFolder(const std::vector<std::string>& Names, size_t Count, std::string& Why);
    // Receiving side: the free bytes in the item's folder, -1 when unknown.
    int64_t FreeBeside();
    bool freed_ = false;
    // Receiving side: the root, opened at the first item; the folder the current item goes
    // into and its name there.
    std::unique_ptr<TFolderRoot> root_;
    TFolderHandlePtr itemFolder_;
    std::string itemName_;
    // A resume file may be beside the current item's data file (removed once it is whole).
    bool resumeBeside_ = true;
    // The steps of the current item and its question.
    enum class TStep : uint8_t { None, Exists, ExistsAnswered, Remove, RemoveAnswered, Room, RoomAnswered, Open, OpenAnswered };
    TStep step_ = TStep::None;
    int tries_ = 0;
    int64_t itemSize_ = 0;
    // The last free space asked of the file system, less the items let in since.
    static constexpr uint64_t kFreeSpaceFreshMs = 500;
    TFolderHandlePtr freeFolder_;
    int64_t freeBytes_ = -1;
    uint64_t freeTick_ = 0;
    uint8_t deleteAction_ = 0;
    bool asking_ = false, inAsk_ = false;
    uint8_t* answerSlot_ = nullptr;
    std::vector<uint8_t> heldEnd_;        // an end (68) held back, or empty
};

// ---- the folder offers of one client ----

class TTalvaneFolderService {
public:
    // Bounds on what peers can make this client keep.
    static constexpr size_t kMaxListingBuffers = 16;            // offers being collected at once
    static constexpr uint16_t kMaxListingChunks = 128;          // 1 MiB compressed
    static constexpr size_t kMaxListingBytes = 4u << 20;        // inflated
    static constexpr size_t kChunkSize = 8192;
    static constexpr size_t kMaxFolders = 256;

    explicit TTalvaneFolderService(TFastStreamRegistry& Streams);
    ~TTalvaneFolderService();
    TTalvaneFolderService(const TTalvaneFolderService&) = delete;
    TTalvaneFolderService& operator=(const TTalvaneFolderService&) = delete;

    TFastStreamRegistry& Streams;

    // Hooks (may stay empty).
    std::function<std::string()> OwnLoginName;
    // Free bytes on the file system of Path, or -1 when unknown (default: statvfs).
    std::function<int64_t(const std::string& Path)> FreeSpace;
    // Deletes a file (default: unlink, which never follows a link); 0 or -1 with errno set.
    std::function<int(const std::string& Path)> RemoveFile;
    // The pause between listing chunks and between withdrawals (ms).
    uint32_t PauseMs = 50;
    // How long Accept waits for the box to go direct (real time); 0: the block streams' wait.
    uint32_t BoxWaitMs = 0;

    // Events (the client's OnGettedSendFolderRequest and OnCanceledSendFolder).
    std::function<void(uint32_t FolderId, uint32_t ItemCount, const std::string& Listing, const std::string& SenderLogin)>
        OnGettedSendFolderRequest;
    std::function<void(uint32_t FolderId, const std::string& SenderLogin)> OnCanceledSendFolder;
    // A listing refused on arrival (bad chunk numbers, too large, not zlib).
    std::function<void(const std::string& SenderLogin, uint32_t FolderId, const std::string& Why)> OnBadRequest;

    // A new folder transmitter (a sending one gets a fresh FolderId). Throws std::runtime_error
    // when too many live. Main thread.
    TFolderPtr Create(uint32_t ItemCount, uint32_t RemoteFolderId, bool IsSender, std::vector<std::string> Recipients,
        std::string Listing);
    // Declines an offer (222).
    void Refuse(uint32_t FolderId, const std::string& LoginName);
    std::vector<TFolderPtr> Folders() const { return folders_; }
    // The sending folder of an ID, or the receiving one of an ID from that sender.
    TFolderPtr FindSending(uint32_t FolderId) const;
    TFolderPtr FindReceiving(uint32_t FolderId, const std::string& Sender) const;
    // Frees every folder transmitter (logout). Main thread.
    void FreeAll();

    // ---- handlers (bodies without the header). Main thread. ----
    void HandleListingChunk(const TFrame& Frame);       // 224
    void HandleSenderCanceled(const TFrame& Frame);     // 223
    void HandleReceiverConnect(const TFrame& Frame);    // 219
    void HandleReceiverCanceled(const TFrame& Frame);   // 220
    void HandleAccepted(const TFrame& Frame);           // 221
    void HandleRefused(const TFrame& Frame);            // 222
    // The sending folder a 220-222 frame names, when its login is among the recipients
    // (else counted as refused and null).
    TFolderPtr RecipientsFolder(const TFrame& Frame, std::string& Login);
    // 215-218: ViaBox is the box whose direct link carried the frame, null when the server
    // relayed it (its login is then the sender's).
    void HandleBoxFrame(const TFrame& Frame, TTalvanePtoPBox* ViaBox);
    // Registers 215-224 with the dispatcher and 215-218 with the boxes' links.
    void RegisterHandlers(TServerDispatcher& Dispatcher);

    void Send(std::vector<uint8_t> Frame);
    std::string OwnLogin() const { return OwnLoginName ? OwnLoginName() : std::string(); }
    // Frames refused (unknown folder, foreign box or login, bad chunk).
    uint64_t Refused = 0;

private:
    friend class TTalvaneFolderTransmitter;
    struct TListingBuffer {
        std::string Sender;      // lower case
        uint32_t FolderId = 0;
        uint16_t Chunks = 0;
        std::vector<bool> Have;
        std::string Data;
    };
    void Remove(const TTalvaneFolderTransmitter* Folder);
    void BadListing(const std::string& Sender, uint32_t FolderId, const std::string& Why);
    TFolderFilePtr FileOfFrame(uint32_t FolderId, const std::string& Login, TTalvanePtoPBox* ViaBox, bool Sending);

    std::vector<TFolderPtr> folders_;
    std::vector<TListingBuffer> buffers_;
    std::shared_ptr<bool> alive_;
};

} // namespace talvane
