// One file offered to one contact: the offer (61) with an optional preview picture, the answer
// (62), the withdrawal of an unanswered offer (63) and the stop of a transfer under way by
// either side (64) travel relayed over the server connection; the data itself is a block
// stream through a peer-to-peer box.
//
// The receiving side always writes into a data file <key>.DATA with its resume file
// <key>.RSUM (in the temporary folder, or else in the target's own folder) and moves the data
// file onto the target only once every byte is there, so an existing target survives an
// interrupted transfer and a later offer of the same file resumes where the last one stopped.
//
// Threads: everything here runs on the main thread, except the move thread, which only
// renames and copies and then reports through platform::Queue.
#pragma once
#include "core/streams/FastStreamTransmitter.h"
#include "platform/MainThread.h"
#include "core/common/TalvaneRecords.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace talvane {

class TPtoPFileTransmitter;
class TPtoPFileService;
using TPtoPFilePtr = std::shared_ptr<TPtoPFileTransmitter>;

// ---- names from peers ----

// Why a name a peer offered cannot be used as a file name, or empty when it can: a plain name
// with no separator ("/" or "\"), not "." or "..", no control character, no ":" and at most
// 255 bytes. Any thread.
std::string CheckOfferedFileName(const std::string& Name);
// A file key is exactly 32 lower-case hexadecimal characters (it names local files).
bool IsFileKey(const std::string& Key);
// The key of a local file: the MD5 of its path, its size in decimal and its last-write time
// text. Empty when the file cannot be read. Any thread.
std::string MakeFileKey(const std::string& Path, int64_t Size);

// ---- wire formats ----

struct TPtoPFileRequest {
    std::string Login;          // UTF-8
    uint8_t Kind = 0;
    uint32_t TransmitterId = 0;
    int64_t FileSize = 0;
    std::string FileKey;        // 32 hexadecimal characters
    std::string FileName;       // UTF-8, as sent (not yet checked)
    bool HasPreview = false;
    std::string Preview;        // the JPEG file's bytes
};
std::vector<uint8_t> BuildPtoPFileRequest(const TPtoPFileRequest& Request);
// Throws TProtocolError on a short body.
TPtoPFileRequest ParsePtoPFileRequest(const TFrame& Frame);
std::vector<uint8_t> BuildPtoPFileResponse(const std::string& Login, bool Accepted, uint32_t SenderId, uint32_t ReceiverId);
std::vector<uint8_t> BuildPtoPFileCancel(uint8_t Type, const std::string& Login, uint32_t Id);

// ---- the transmitter ----

class TPtoPFileTransmitter : public TFastStreamTransmitter {
public:
    // Sending side: FileName is the local file (opened read-only; throws std::system_error
    // when it cannot be), Size, PeerId and FileKey are found here. Receiving side: FileName is
    // the target path; the data and resume files are opened (created) in TempFolder, or in
    // the target's folder when TempFolder is not used or missing. Use TFastStreamRegistry::
    // Create. Main thread.
    TPtoPFileTransmitter(TFastStreamRegistry& Registry, TPtoPFileService& Service, bool UseTempFolder,
        std::string TempFolder, uint8_t Kind, std::string PeerLogin, TTransmitDirection Direction, std::string FileName,
        int64_t Size, uint32_t PeerId, std::string FileKey);
    ~TPtoPFileTransmitter() override;

    TPtoPFileService& Service;
    std::string FileName;
    std::string FileKey;
    uint8_t Kind = 0;
    bool Accepted = false, Refused = false, Canceled = false, Completed = false, Moving = false;
    bool UseTempFolder = false;
    std::string TempFolder;
    std::string DataFile, ResumeFile;
    bool HasPreview = false;
    std::string PreviewFile;
    // Set when the move into place failed (the data file stays for a later attempt).
    std::string MoveError;

    // Events, main thread.
    std::function<void(TPtoPFileTransmitter&)> OnAccepted, OnRefused, OnCanceled, OnCompleted, OnMovingFile;

    // Sends 63 with the own ID (an own offer not yet answered). Main thread.
    void CancelSending();
    // Stops a transfer under way: 64 to the peer, send thread stopped, files closed.
    void CancelReceiving();
    // The destruction steps: 64 or 63 as the state asks, then the block stream's. Main thread.
    void Free();
    TPtoPFilePtr Self() { return std::static_pointer_cast<TPtoPFileTransmitter>(shared_from_this()); }

    // The data and resume files a receiving transmitter would use. Any thread.
    static std::string DataFolderFor(bool UseTempFolder, const std::string& TempFolder, const std::string& FileName);

protected:
    void DoCompleted() override;

private:
    friend class TPtoPFileService;
    void StartMove();
    void MoveFinished(const std::string& Error);
    bool moveRunning_ = false;
    // Receiving without the temporary folder: the data and resume files lie beside the
    // target, where nothing resumes them, so an unfinished transfer takes them along.
    bool dataBesideTarget_ = false;
    // Moves the finished file into place; a copy under way when the transmitter goes is
    // joined by a later pump.
    platform::OwnedThread moveThread_;
};

// ---- the offers of one client ----

// Holds the handlers of 61 to 64 and the hooks the client gives. Main thread: offering,
// answering, cancelling and freeing assert it in debug builds.
class TPtoPFileService {
public:
    static constexpr size_t kMaxPendingPreviews = 64;

    explicit TPtoPFileService(TFastStreamRegistry& Streams);
    TFastStreamRegistry& Streams;

    // Hooks (may stay empty).
    std::function<bool()> CanSendFile;                               // empty: allowed
    std::function<bool(const std::string& Login)> IsBlacklisted;    // empty: nobody
    // Makes the 32 x 32 JPEG preview of a file; false when there is none (MakeFilePreview).
    std::function<bool(const std::string& Path, std::string& Jpeg)> MakePreview;
    // Previews are kept here as <key>.JPG, received ones and the sender's own (the sender's
    // named by the key of the path with size 0); empty: not kept. GetPreviewFolder, when
    // set, is asked each time instead (the folder belongs to the logged-in user).
    std::string PreviewFolder;
    std::function<std::string()> GetPreviewFolder;
    std::string TextSendFileDisabled = "StrSendFileDisabled";
    std::string TextCannotSendFile = "StrCannotSendFile %s";    // %s: the file name

    // Events.
    std::function<void(const TSendFileRequestInfo&)> OnGettedSendFileRequest;
    std::function<void(TPtoPFileTransmitter&)> OnSendedSendFileRequest;
    std::function<void(const std::string& Login, uint32_t Id)> OnCancelSendFile;
    // An offer that was refused on arrival (its name or key cannot be used); it is declined.
    std::function<void(const std::string& Login, const std::string& Name, const std::string& Why)> OnBadRequest;

    // Offers a file. Throws std::runtime_error with TextSendFileDisabled / TextCannotSendFile,
    // std::system_error when the file cannot be opened; none for a blacklisted login.
    TPtoPFilePtr SendFileRequest(bool UseTempFolder, const std::string& TempFolder, const std::string& LoginName,
        const std::string& FileName, uint8_t Kind);
    // Answers an offer; with Accept the receiving transmitter (Accepted set), else none. The
    // caller sets the events and calls StartReceive. Throws std::system_error when the data
    // file cannot be made.
    TPtoPFilePtr SendResponse(bool UseTempFolder, const std::string& TempFolder, uint8_t Kind, const std::string& LoginName,
        const std::string& FileName, const std::string& FileKey, int64_t Size, uint32_t PeerId, bool Accept);
    bool IsSending(const std::string& LoginName, const std::string& FileName) const;
    // Frees every file transfer (logout, lost connection), each with its own destruction
    // steps: while the session is up the peer hears 64 for a transfer under way and 63 for an
    // offer it has not answered. Main thread.
    void FreeAll();

    void HandleRequest(const TFrame& Frame);
    void HandleResponse(const TFrame& Frame);
    void HandleSenderCanceled(const TFrame& Frame);
    void HandleReceiverCanceled(const TFrame& Frame);
    void RegisterHandlers(TServerDispatcher& Dispatcher);

    std::atomic<uint64_t> Refused { 0 };
    // Sends a frame on the server connection.
    void Send(std::vector<uint8_t> Frame);

private:
    TPtoPFilePtr FindOwn(uint32_t Id, const std::string& Login) const;
    std::string PreviewFolderNow() const;
};

} // namespace talvane
