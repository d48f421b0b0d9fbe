// File missions: one file offered between the two sides of a user window, shown as a block
// with a progress bar and the links that answer it (accept, save as, decline; cancel an own
// offer; stop a transfer under way), following the transfer's events to a closing text and a
// notice. Pictures (kind 1) have no block and are received one at a time per window.
//
// A mission talks to its transfer through IFileTransfer and answers offers through
// IFileAnswers, so the state machine runs against fakes in tests; the window binds them to
// the client's file transmitters. A mission that ends (whatever its state) is marked Ended and
// leaves the list at the next Sweep; its transfer is released with it.
// Any thread (one at a time).
#pragma once
#include "ui/conversation/logic/MissionBlocks.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvane::conversation {

// ---- sizes ----
// An offered file's size: "%0.1f MB" above 1,048,576 bytes, the byte count and the byte word
// up to 1,024 bytes, whole kilobytes between.
std::string FileSizeText(int64_t size, std::string_view byteWord);
// An amount in the progress line: bytes below a kilobyte (never "0 KB"), else whole KB.
std::string AmountText(int64_t amount, std::string_view byteWord);
// Bytes a second: "%0.1f MB/s" above 1,000,000, whole bytes up to 1,000, "%0.1f KB/s" between.
std::string SpeedText(int64_t speed, std::string_view byteWord, std::string_view secondWord);
// Percent done (0..100), 0 for an empty file.
int PercentDone(int64_t done, int64_t size);

// ---- names ----
// The clean base name of what a peer offered: no folders, no control characters, no leading
// dots or blanks; "" when nothing usable is left.
std::string CleanFileName(const std::string& offeredName);
// Where an offered file lands: the clean base name of what the peer sent, inside the folder
// (joined with a separator); "" when no usable name is left.
std::string ReceiveTarget(const std::string& folder, const std::string& offeredName);
// Opening this file is a risk the user confirms first (programs, scripts, desktop entries).
bool OpeningAsksFirst(const std::string& path);

// ---- the transfer as a mission sees it ----
class IFileTransfer {
public:
    virtual ~IFileTransfer() = default;   // releases the transmitter
    virtual int64_t Transferred() const = 0;
    // Where the received file lands (receiving side).
    virtual std::string TargetPath() const = 0;
    // Stops a transfer under way (either side): tells the peer.
    virtual void CancelReceiving() = 0;
    // Withdraws an own offer not yet answered: tells the peer.
    virtual void CancelSending() = 0;
};

class TFileMission;

// Answers to a peer's offers (through the client).
class IFileAnswers {
public:
    virtual ~IFileAnswers() = default;
    // Says yes and starts receiving into target; throws std::exception when the receiving
    // files cannot be made. The window hooks the transfer's events to the mission's id.
    virtual std::unique_ptr<IFileTransfer> Accept(TFileMission& mission, const std::string& target) = 0;
    // Says no (nothing when logged out).
    virtual void Refuse(const TFileMission& mission) = 0;
};

struct TFileOffer {
    bool Incoming = true;
    uint8_t Kind = 0;             // 0 a file, 1 a picture (a face)
    std::string FileName;         // incoming: the name as offered; own: the local path
    std::string FileKey;
    int64_t FileSize = 0;
    uint32_t PeerTransferId = 0;  // incoming: the sender's transfer id
    std::string PreviewFile;      // "" or a picture file
};

// Pictures the blocks use (files of the program folder).
struct TFileIcons {
    std::string File, FileClose;
};

class TFileMission {
public:
    enum class TState { Offered, Transferring, Moving, Completed, Refused, Cancelled, Interrupted, Failed };

    TFileMission(std::string missionId, TFileOffer offer, std::string peerName, IMissionView& view,
        const TMissionTexts& texts, const TFileIcons& icons);

    const std::string& MissionId() const { return id_; }
    const TFileOffer& Offer() const { return offer_; }
    bool Incoming() const { return offer_.Incoming; }
    bool IsPicture() const { return offer_.Kind != 0; }
    bool Accepted() const { return accepted_; }
    bool Finished() const { return state_ == TState::Moving || state_ == TState::Completed; }
    bool Ended() const { return ended_; }
    TState State() const { return state_; }
    // The received file, once complete.
    const std::string& ReceivedPath() const { return received_; }
    std::string PercentId() const { return "Percent_" + id_; }
    std::string CompletedId() const { return "Completed_" + id_; }
    std::string UndoneId() const { return "Undone_" + id_; }
    IFileTransfer* Transfer() const { return transfer_.get(); }
    // An own offer's transmitter, set when the offer went out.
    void SetTransfer(std::unique_ptr<IFileTransfer> transfer) { transfer_ = std::move(transfer); }

    // The offer block (files only).
    void ShowOffer();
    // Accepts into target; "" or the error text (the block keeps what it showed).
    std::string Accept(const std::string& target, IFileAnswers& answers);
    void Decline(IFileAnswers& answers);
    // Stops a transfer under way from this side.
    void Stop();
    // The offer was withdrawn: by this side (an own offer) or by the sender (incoming).
    void Cancel();

    // ---- the transfer's events ----
    void TransferAccepted();
    void TransferRefused();
    void TransferCanceled();
    void TransferProgress(int64_t speed);
    void TransferMoving();
    // receivedPath: where the file now is (receiving side).
    void TransferCompleted(const std::string& receivedPath);
    void TransferError(const std::string& text);

private:
    void ShowTransferring();
    void ShowRefused();
    void ShowInterrupted(bool bySelf);
    void End(TState state);
    void Attention();
    void SetBar(int percent);
    std::string Red(const std::string& text) const;

    std::string id_;
    TFileOffer offer_;
    std::string peerName_;
    IMissionView& view_;
    const TMissionTexts& texts_;
    TFileIcons icons_;
    TState state_ = TState::Offered;
    bool accepted_ = false;
    bool ended_ = false;
    std::string received_;
    std::unique_ptr<IFileTransfer> transfer_;
};

// The file missions of one window, in creation order, and the received files their links
// still open.
class TFileMissions {
public:
    // Makes a mission with a new id (from tick) and adds it.
    TFileMission& Add(uint64_t tick, TFileOffer offer, std::string peerName, IMissionView& view,
        const TMissionTexts& texts, const TFileIcons& icons);
    TFileMission* Find(std::string_view missionId) const;
    TFileMission* FindIncoming(uint32_t peerTransferId) const;
    size_t Count() const { return missions_.size(); }
    const std::vector<std::unique_ptr<TFileMission>>& All() const { return missions_; }
    // Takes ended missions out (their transfers released); a completed received file stays
    // listed for its links.
    void Sweep();

    // The next waiting picture to receive when none is being received; null otherwise.
    TFileMission* NextPicture() const;
    // Ends every mission as a closing window does: unanswered incoming offers declined, own
    // offers withdrawn, transfers under way stopped, the rest only freed.
    void EndAll(IFileAnswers& answers);

    // A received file by the id of the mission that brought it; "" when unknown.
    std::string ReceivedFile(std::string_view missionId) const;

    static constexpr size_t kMaxReceivedFiles = 500;

private:
    std::vector<std::unique_ptr<TFileMission>> missions_;
    std::vector<std::pair<std::string, std::string>> received_;
};

} // namespace talvane::conversation
