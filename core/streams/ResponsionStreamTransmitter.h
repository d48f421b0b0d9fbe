// Acknowledged streams: one file over an existing connection (the server connection or the
// network-disk connection) in blocks of at most 2,048 bytes, one block in flight: the
// writing side acknowledges every block with the next offset, and the reading side sends the
// next block only when that acknowledgement arrives.
//
// TResponsionStreamTransmitter holds the mechanism (IDs, the two registries, blocks,
// acknowledgements, progress, cancel); the subclasses (FileTransmitter.h,
// TeamFaceTransmitter.h, HeadImageTransmitter.h, NetWorkFileTransmitter.h) add the opening
// handshake and the naming of one kind of stream each.
//
// Ownership: the registry owns every transmitter. Create and HandleStart return a pointer
// that stays valid until the stream completes, is refused, purged or freed (Free); keep the
// Id rather than the pointer across events.
//
// Threads: main thread (the connections deliver their frames there, the idle purge runs
// synchronised with it), except HandleAckOnReadThread: the network-disk connection moves its
// uploads on from its receive thread. The registry's lock guards what that touches.
#pragma once
#include "core/net/BlockingTCPClient.h"
#include "core/net/ServerDispatcher.h"
#include "core/net/TalvaneProtocol.h"
#include "platform/Tick.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace talvane {

class TResponsionStreamTransmitter;

// The two registries of one client (by own ID and by peer ID). Each client object (and the
// network-disk client) has its own, so two clients live side by side in one process.
class TResponsionStreamRegistry {
public:
    static constexpr uint32_t kIdleMs = 120000;
    // Bound on live transmitters: requests beyond it are not answered.
    static constexpr size_t kMaxTransmitters = 512;

    TResponsionStreamRegistry() = default;
    ~TResponsionStreamRegistry();
    TResponsionStreamRegistry(const TResponsionStreamRegistry&) = delete;
    TResponsionStreamRegistry& operator=(const TResponsionStreamRegistry&) = delete;

    TResponsionStreamTransmitter* FindByOwnId(uint32_t Id) const;
    TResponsionStreamTransmitter* FindByPeerId(uint32_t Id) const;
    // False (nothing registered) when another transmitter holds that peer ID.
    bool RegisterByPeerId(uint32_t Id, TResponsionStreamTransmitter* Transmitter);
    std::vector<TResponsionStreamTransmitter*> GetTransmittersByOwnId() const;
    std::vector<TResponsionStreamTransmitter*> GetTransmittersByPeerId() const;
    size_t Count() const { return byOwn_.size(); }
    bool Full() const { return byOwn_.size() >= kMaxTransmitters; }

    // Frees a transmitter (its entries leave both lists, its file is closed). Nothing happens
    // for one that is no longer registered.
    void Free(TResponsionStreamTransmitter* Transmitter);
    // The periodic check: frees every transmitter idle for more than kIdleMs.
    void PurgeIdle();
    // Logout and lost connection: network-disk uploads are cancelled first, then every
    // transmitter is freed.
    void FreeAll();

    // An unpredictable ID, never 0, unique among the live own IDs.
    uint32_t NewId() const;
    // Takes ownership and registers under the own ID.
    TResponsionStreamTransmitter* Add(std::unique_ptr<TResponsionStreamTransmitter> Transmitter);

    // mtStreamData (19) and mtStreamAck (20) of any connection.
    void HandleData(const TFrame& Frame);
    void HandleAck(const TFrame& Frame);
    // An acknowledgement of a network-disk upload on the connection's receive thread: the
    // next block leaves from there. False when the main thread must take it (HandleAck):
    // another stream's, the last one (the upload completes), or one due for a progress
    // event. Body: the frame's body where the connection's buffer holds it.
    bool HandleAckOnReadThread(const uint8_t* Body, size_t Length);

private:
    friend class TResponsionStreamTransmitter;
    // Held by whoever changes the lists (main thread) and around every block an upload
    // sends, so the receive thread never sees a transmitter go from under it.
    mutable std::mutex lock_;
    std::vector<std::pair<uint32_t, std::unique_ptr<TResponsionStreamTransmitter>>> byOwn_;
    std::vector<std::pair<uint32_t, TResponsionStreamTransmitter*>> byPeer_;
};

class TResponsionStreamTransmitter {
public:
    static constexpr int BlockSize = 2048;
    static constexpr uint32_t kProgressEveryMs = 500;

    virtual ~TResponsionStreamTransmitter();
    TResponsionStreamTransmitter(const TResponsionStreamTransmitter&) = delete;
    TResponsionStreamTransmitter& operator=(const TResponsionStreamTransmitter&) = delete;

    uint32_t Id = 0;
    uint32_t PeerId = 0;
    int64_t Size = 0;
    bool IsReceiver = false;
    std::atomic<bool> Stopped { false };
    std::atomic<platform::Tick> LastProgressTick { 0 };
    std::atomic<platform::Tick> LastActivityTick { 0 };
    TBlockingTCPClient* Connection = nullptr;   // not owned
    TResponsionStreamRegistry& Registry;
    std::function<void(TResponsionStreamTransmitter& Sender, int64_t Position)> OnProgress;

    // Stops the stream: no block and no acknowledgement leaves any more, DoCanceled runs and
    // mtCancelStream goes out with the own Id. Does not free the transmitter.
    void Cancel();
    // The receiving side's target path.
    const std::string& GetLocalFileName() const { return localFileName_; }
    bool FileOpen() const { return fd_ >= 0; }

protected:
    // Base construction: a fresh Id; a receiver takes the announced size and peer ID.
    TResponsionStreamTransmitter(TResponsionStreamRegistry& Registry, TBlockingTCPClient* Connection,
        bool IsReceiver, uint32_t PeerId, int64_t Size, int Fd);

    virtual void SendData(const void* Data, int Len);
    virtual void DoCompleted() = 0;
    virtual void DoCanceled() { }
    // A sender whose next block the read thread sends on each acknowledgement, and whose
    // peer is told when the registry frees everything (the network-disk upload).
    virtual bool AnsweredOnReadThread() const { return false; }

    void SendBlock(int64_t Offset);
    void DoProgress(int64_t Position);
    void CloseFile();
    // Completion: file closed, DoCompleted, transmitter freed. `this` is gone afterwards.
    void Complete();
    // Answer to the request: the peer's ID is known now; the first block goes out.
    void Started(uint32_t AnsweringId);

    std::string localFileName_;

private:
    friend class TResponsionStreamRegistry;
    void OnData(int64_t Offset, const uint8_t* Data, int Count);
    void OnAck(int64_t Next);

    // Reads the file at Offset into readAhead_, at least Count bytes; throws when it cannot.
    void FillReadAhead(int64_t Offset, int Count);

    int fd_ = -1;
    // Sending side: the offset the next acknowledgement must name (under the registry's lock).
    int64_t inFlightEnd_ = -1;
    // Sending side, under the registry's lock: the file read in pieces of many blocks, so that
    // a block costs no read of its own beside the send and the acknowledgement.
    static constexpr int kReadAhead = 128 * 1024;
    std::vector<uint8_t> readAhead_;
    int64_t readAheadAt_ = 0;   // file offset of readAhead_[0]
    std::vector<uint8_t> blockRoom_;   // the frame of the block in flight, under the same lock
};

// Helpers shared by the subclasses.
namespace responsion {
// Opens a file for reading; raises ETalvaneError-like std::runtime_error when it cannot.
int OpenForReading(const std::string& Path, int64_t& Size);
// Creates (or truncates) a file for writing; -1 on failure.
int CreateForWriting(const std::string& Path);
// The name without its folder (separators of either kind).
std::string ExtractFileName(const std::string& Path);
// A name a peer or the server announced is used only when it is a plain file name: not
// empty, no separator, no control character, not "." or "..".
bool IsPlainFileName(const std::string& Name);
// Another live receiving transmitter writes this path.
bool TargetBusy(const TResponsionStreamRegistry& Registry, const std::string& Path);
} // namespace responsion

} // namespace talvane
