// Block streams: one file from one client to another through a peer-to-peer box, cut into
// numbered blocks of 1,024 bytes (relayed by the server) or 4,096 bytes (direct link). Each
// block travels as one complete zlib stream; a send thread keeps at most ten blocks
// unacknowledged and sends a block again only when its acknowledgement is overdue. The
// receiving side writes blocks at their offsets in any order, acknowledges each, and keeps
// in a resume file how many bytes from the start are complete, so that a later transfer of
// the same file continues there.
//
// Control messages go over the server connection: the receiver asks for the stream with
// mtFastStreamStart (67) and reports the end with mtFastStreamFinished (68). Data and
// acknowledgements go through the box: mtFastStreamData (65), mtFastStreamAck (66).
//
// Ownership: a client's transmitters live in its TFastStreamRegistry, which holds them by
// shared_ptr from creation until Free (or FreeAll at logout). Whoever else keeps one keeps a
// shared_ptr; a freed transmitter ignores everything that still reaches it.
//
// Threads (each member says more):
// - creation, StartReceive, Free, CheckTimeOut, the 67/68 handlers and every event: main
//   thread (a direct box's start of a file the window covers is served on the server
//   connection's read thread, and a late end dropped there);
// - the 65/66 handlers run on the thread that reads the box's link: the server
//   connection's receive thread for a relayed box, the link's receive thread for a direct
//   one; the registry and each transmitter's state are guarded for that;
// - the send thread reads the file, compresses and sends;
// - a folder sender makes a small file's blocks on the main thread while its announcement
//   travels (PrepareBlocks), and sends them there when the start came first.
#pragma once
#include "core/net/ServerDispatcher.h"
#include "core/net/TalvaneProtocol.h"
#include "platform/MainThread.h"
#include "core/streams/TalvanePtoPBox.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

typedef struct z_stream_s z_stream;
struct iovec;

namespace talvane {

class TTalvaneClient;
class TFastStreamRegistry;
class TFastStreamTransmitter;
class TSendStreamThread;

using TFastStreamPtr = std::shared_ptr<TFastStreamTransmitter>;

// ---- files ----

// An open file of a stream (the data file, or the receiver's resume file). Closed when the
// last holder lets go, so a send thread that still reads never sees its descriptor reused.
// Threads: ReadAt/WriteAt from any thread (positional, no shared offset).
class TStreamFile {
public:
    // Throws std::system_error with the system's message.
    static std::shared_ptr<TStreamFile> OpenRead(const std::string& Path);
    // Opens for reading and writing, creating the file when missing; the content stays.
    static std::shared_ptr<TStreamFile> OpenWrite(const std::string& Path);
    ~TStreamFile();
    TStreamFile(const TStreamFile&) = delete;
    TStreamFile& operator=(const TStreamFile&) = delete;

    const std::string& Path() const { return path_; }
    int64_t Size() const;
    // False when fewer than Count bytes could be read.
    bool ReadAt(void* Data, size_t Count, int64_t Offset) const;
    // Throws std::system_error with the system's message.
    void WriteAt(const void* Data, size_t Count, int64_t Offset);
    // The parts one after another from Offset, in one write where the system takes it.
    void WriteAt(const iovec* Parts, int Count, int64_t Offset);
    void Truncate(int64_t Length);
    // Leaves the file Length bytes long, its first Held bytes kept and the rest reading as
    // zeros; Had is its size now.
    void ClearFrom(int64_t Held, int64_t Had, int64_t Length);
    // Takes over an open descriptor (closed with the file); Size, when not negative, is what
    // the caller knows the file holds (a file it has just made), so nobody asks the system.
    static std::shared_ptr<TStreamFile> Adopt(int Fd, std::string Path, int64_t Size = -1);

private:
    TStreamFile(int Fd, std::string Path);
    int fd_;
    std::string path_;
    // The size while nothing has written since it was known; -1 when unknown.
    std::atomic<int64_t> knownSize_ { -1 };
};

// ---- compression ----

// Level indexes of Compress: 0 zlib level 0 (stored), 1 level 1, 2 zlib's default, 3 level 9.
enum TCompressLevel : int { clStored = 0, clFastest = 1, clDefault = 2, clMax = 3 };
// Replaces Stream by its zlib compression (one complete zlib stream). Any thread.
void Compress(std::vector<uint8_t>& Stream, int Level);
// The content of one complete zlib stream; throws TProtocolError when the data is not one,
// or when it would inflate to more than MaxOut bytes. Any thread.
std::vector<uint8_t> Decompress(const uint8_t* Data, size_t Count, size_t MaxOut);

// Reusable zlib states for block after block (one per thread).
class TBlockDeflater {
public:
    TBlockDeflater();
    ~TBlockDeflater();
    TBlockDeflater(const TBlockDeflater&) = delete;
    TBlockDeflater& operator=(const TBlockDeflater&) = delete;
    // Appends the compression of Data to Out as one complete zlib stream; a block that would
    // not shrink (no skew in its bytes, no repeats) goes stored at any level.
    void Deflate(const uint8_t* Data, size_t Count, int Level, std::vector<uint8_t>& Out);

private:
    z_stream* z_[4] = {};
};

class TBlockInflater {
public:
    TBlockInflater();
    ~TBlockInflater();
    TBlockInflater(const TBlockInflater&) = delete;
    TBlockInflater& operator=(const TBlockInflater&) = delete;
    // Inflates one complete zlib stream into Out (Capacity bytes); the inflated length, or
    // -1 when the data is not one complete stream or inflates to more than Capacity.
    int Inflate(const uint8_t* Data, size_t Count, uint8_t* Out, size_t Capacity);

private:
    z_stream* z_ = nullptr;
};

// The level a file is sent at: stored for names ending (case ignored) in .RAR, .ZIP, .JPG,
// zlib's default for every other file.
int BlockLevelFor(const std::string& Path);

// ---- the block table ----

// The per-block flags of one stream, kept for a sliding span of blocks so its memory does
// not grow with the file: every block below Base() is done; blocks from Base() to
// Base() + kSpan - 1 carry their own flags; blocks beyond are not tracked yet (the sender
// does not send them, the receiver refuses them until the span moves on).
// Threads: the owner's lock.
class TBlockTable {
public:
    static constexpr uint32_t kSpan = 65536;
    static constexpr uint8_t Acknowledged = 1;   // sending side: acknowledged; receiving: received
    static constexpr uint8_t Written = 2;        // receiving side: written to the file

    // Count blocks; the first DoneBelow are done (all flags set).
    void Reset(uint32_t Count, uint32_t DoneBelow);
    uint32_t Count() const { return count_; }
    uint32_t Base() const { return base_; }
    bool Tracked(uint32_t Block) const { return Block >= base_ && Block < count_ && Block - base_ < kSpan; }
    // Flags of a block: all for blocks below Base(), none for blocks beyond the span.
    uint8_t Flags(uint32_t Block) const;
    // Sets flags of a tracked block (ignored otherwise).
    void Set(uint32_t Block, uint8_t Flag);
    // Moves Base() over the blocks that have Flag; returns the new base.
    uint32_t Advance(uint8_t Flag);

private:
    uint32_t count_ = 0;
    uint32_t base_ = 0;
    std::vector<uint8_t> ring_;   // flags of block b at b % size
};

// ---- wire formats ----

struct TFastStreamData {
    std::string Login;     // UTF-8
    uint32_t Id = 0;
    uint32_t Block = 0;
    const uint8_t* Data = nullptr;   // into the frame's body
    size_t Count = 0;
};
struct TFastStreamStart {
    std::string Login;
    uint32_t Id = 0;
    uint32_t BoxID = 0;
    uint16_t BlockSize = 0;
    int64_t ResumeOffset = 0;
};
// Throw TProtocolError on a short body.
TFastStreamData ParseFastStreamData(const TFrame& Frame);
void ParseFastStreamAck(const TFrame& Frame, std::string& Login, uint32_t& Id, uint32_t& Block);
TFastStreamStart ParseFastStreamStart(const TFrame& Frame);
void ParseFastStreamFinished(const TFrame& Frame, std::string& Login, uint32_t& Id);
std::vector<uint8_t> BuildFastStreamAck(const std::string& Login, uint32_t Id, uint32_t Block);
std::vector<uint8_t> BuildFastStreamStart(const std::string& Login, uint32_t Id, uint32_t BoxID, uint16_t BlockSize, int64_t ResumeOffset);
std::vector<uint8_t> BuildFastStreamFinished(const std::string& Login, uint32_t Id);
// Data frames are built by the send thread into a buffer of its own (login bytes in GBK).
void BuildFastStreamData(std::vector<uint8_t>& Out, const std::string& LoginGbk, uint32_t Id, uint32_t Block,
    const uint8_t* Compressed, size_t Count);

// ---- the resume file ----

// The resume offset a resume file holds: exactly 8 bytes, a little-endian Int64. A file of
// another length is made 8 zero bytes and counts as 0; a value below 0 or above Size counts
// as 0. No file gives 0.
int64_t ReadResumeOffset(TStreamFile* Resume, int64_t Size);

// ---- registry ----

// What the streams of one client need of it. The client object fills these in; tests give
// a session of their own.
struct TFastStreamHost {
    // Sends a complete frame on the server connection. Any thread.
    std::function<void(std::vector<uint8_t> Frame)> SendToServer;
    // The session is connected and logged in. Any thread.
    std::function<bool()> LoggedIn;
};

struct TFastStreamOptions {
    // How long StartReceive waits for its box to go direct (real time), then settles.
    uint32_t BoxWaitMs = 3000;
    uint32_t BoxSettleMs = 100;
    // An unacknowledged block is sent again after this long (tick).
    uint32_t ResendTimeoutMs = 3000;
};

class TFastStreamRegistry {
public:
    static constexpr size_t kMaxTransmitters = 1024;

    // Boxes: the client's box list (outlives the registry). Main thread.
    TFastStreamRegistry(TPtoPBoxList& Boxes, TFastStreamHost Host, TTalvaneClient* Client = nullptr,
        TFastStreamOptions Options = {});
    // Frees every transmitter.
    ~TFastStreamRegistry();
    TFastStreamRegistry(const TFastStreamRegistry&) = delete;
    TFastStreamRegistry& operator=(const TFastStreamRegistry&) = delete;

    TPtoPBoxList& Boxes() const { return boxes_; }
    const TFastStreamHost& Host() const { return host_; }
    TTalvaneClient* Client() const { return client_; }
    TFastStreamOptions& Options() { return options_; }

    // Makes and registers a transmitter of class T (a TFastStreamTransmitter) with a fresh
    // Id: T's constructor takes the registry first. Throws std::runtime_error when the
    // registry is full. Main thread.
    template <class T, class... Args>
    std::shared_ptr<T> Create(Args&&... args)
    {
        auto t = std::make_shared<T>(*this, std::forward<Args>(args)...);
        Register(t);
        return t;
    }

    // Any thread.
    TFastStreamPtr Find(uint32_t Id) const;
    std::vector<TFastStreamPtr> GetTransmitters() const;
    size_t Count() const;

    // Gives a transmitter a fresh ID. A folder transfer does for each file it sends through the
    // same transmitter: acknowledgements come back on the box link and the end (68) on the
    // server connection, so a late acknowledgement of the last file could otherwise count for
    // the next one. Main thread.
    void RenewId(TFastStreamTransmitter& Transmitter);
    // A sender that moved on at the last acknowledgement of a direct box will still get the
    // peer's end (68) of that file through the server: it is dropped quietly when it comes,
    // and the ID is not handed out again meanwhile. Main thread.
    void ExpectLateEnd(const std::string& Login, uint32_t Id);
    // The destruction steps; the transmitter leaves the registry. Main thread.
    void Free(const TFastStreamPtr& Transmitter);
    // Logout and lost connection. Main thread.
    void FreeAll();
    // The state checker's step: CheckTimeOut on every transmitter. Main thread.
    void CheckTimeOuts();

    // ---- handlers (bodies without the header) ----
    // 65 and 66 from the server connection (a relayed box). The thread that reads it.
    void HandleBlockData(const TFrame& Frame);
    void HandleBlockAck(const TFrame& Frame);
    // 67 and 68 from the server connection. Main thread.
    void HandleStartRequest(const TFrame& Frame);
    void HandleFinished(const TFrame& Frame);
    // The same on the connection's read thread: a start of a file that fits in the window of
    // a direct box is served there and a late end dropped; anything else goes on to the main
    // thread's handler above, queued in the order the connection brought it.
    void HandleStartOnReadThread(const TFrame& Frame);
    void HandleFinishedOnReadThread(const TFrame& Frame);
    // 65 and 66 from a direct link of Box. The link's read thread.
    void HandleLinkFrame(TTalvanePtoPBox& Box, const TFrame& Frame);
    // Registers 65 to 68 with the server dispatcher and 65, 66 with the boxes' links.
    void RegisterHandlers(TServerDispatcher& Dispatcher);

    // Frames refused (unknown ID, wrong box or login, block out of range, bad block size).
    std::atomic<uint64_t> Refused { 0 };
    // Ends (68) that came after their sender had moved on, dropped quietly.
    std::atomic<uint64_t> LateEnds { 0 };
    static constexpr size_t kMaxLateEnds = 256;

private:
    friend class TFastStreamTransmitter;
    void Register(const TFastStreamPtr& Transmitter);
    void Unregister(const TFastStreamTransmitter* Transmitter);
    uint32_t NewId() const;   // with mutex_ held
    // True when an end (68) of Id from Login is one ExpectLateEnd awaits: it is taken off
    // the list and counted, and the caller drops the frame. Any thread.
    bool TakeLateEnd(const std::string& Login, uint32_t Id);
    // A sender that completed at the peer's end (68) before its last acknowledgements came
    // (they take the direct link, the end the server): those still on their way are dropped
    // quietly. With mutex_ held / any thread.
    void ExpectLateAcks(const std::string& Login, uint32_t Id);
    bool LateAck(const std::string& LoginGbk, uint32_t Id) const;
    void DataArrived(const TFrame& Frame, TTalvanePtoPBox* ViaBox);
    void ToMainThreadInOrder(const TFrame& Frame, void (TFastStreamRegistry::*Handler)(const TFrame&));
    void AckArrived(const TFrame& Frame, TTalvanePtoPBox* ViaBox);

    TPtoPBoxList& boxes_;
    TFastStreamHost host_;
    TTalvaneClient* client_;
    TFastStreamOptions options_;
    mutable std::mutex mutex_;
    std::vector<TFastStreamPtr> list_;   // creation order; IDs unique
    struct TLateEnd {
        std::string Login;
        uint32_t Id;
    };
    std::deque<TLateEnd> lateEnds_;       // oldest first, at most kMaxLateEnds
    std::deque<TLateEnd> lateAcks_;       // the same for acknowledgements (login in GBK)
};

// Reads, compresses and sends blocks of a stream (the scratch space of one sending thread).
// Threads: one at a time.
class TBlockSender {
public:
    // One block in one write. False when the file could not be read or Stop was set before
    // the send. A block that goes is counted in Sent (and Resent, when given) before it
    // leaves, so whoever sees its effect at the peer also sees it counted.
    bool Send(const TStreamFile& File, TTalvanePtoPBox& Box, const std::string& LoginGbk, uint32_t PeerId, int Level,
        uint32_t Block, int64_t Offset, size_t Length, const std::atomic<bool>& Stop, std::atomic<uint64_t>& Sent,
        std::atomic<uint64_t>* Resent = nullptr);
    // Several blocks joined into one write: Begin starts it, Add reads and compresses one
    // behind those added before (false when the file could not be read), Flush sends them all
    // unless Stop was set, counting them first as Send does.
    void Begin();
    bool Add(const TStreamFile& File, const std::string& LoginGbk, uint32_t PeerId, int Level, uint32_t Block,
        int64_t Offset, size_t Length);
    // Count neighbouring blocks from First, read in one go.
    bool AddRun(const TStreamFile& File, const std::string& LoginGbk, uint32_t PeerId, int Level, uint32_t First,
        uint32_t Count, uint16_t BlockSize, int64_t FileSize);
    bool Flush(TTalvanePtoPBox& Box, const std::atomic<bool>& Stop, std::atomic<uint64_t>& Sent,
        std::atomic<uint64_t>* Resent = nullptr);
    // The first Count blocks of a file as AddRun makes them, kept instead of sent: Raw takes
    // the bytes read, Frames the data frames joined. False when the file could not be read.
    bool Prepare(const TStreamFile& File, const std::string& LoginGbk, uint32_t PeerId, int Level, uint32_t Count,
        uint16_t BlockSize, int64_t FileSize, std::vector<uint8_t>& Raw, std::vector<uint8_t>& Frames);

private:
    void Pack(const uint8_t* Data, size_t Length, const std::string& LoginGbk, uint32_t PeerId, int Level, uint32_t Block);
    TBlockDeflater deflater_;
    std::vector<uint8_t> raw_, joined_;
    uint64_t blocks_ = 0;
};

// ---- the transmitter ----

class TFastStreamTransmitter : public std::enable_shared_from_this<TFastStreamTransmitter> {
public:
    static constexpr uint16_t kDefaultBlockSize = 1024;
    // The most a stream carries: its block count is 32 bits at the smallest block size. A peer's
    // larger size is refused before a stream is made for it.
    static constexpr int64_t kMaxStreamSize = static_cast<int64_t>(UINT32_MAX) * kDefaultBlockSize;
    static constexpr uint16_t kDirectBlockSize = 4096;
    static constexpr int kReceiveBatch = 2;
    // Within one read of a link the blocks are held for one joined write at its end (or
    // sooner once this many wait), not written two by two.
    static constexpr int kReadBatch = 16;
    static constexpr int kInitialCredit = 10;
    static constexpr uint32_t kSpeedIntervalMs = 550;
    static constexpr uint32_t kSpeedWindowMs = 3000;
    static constexpr uint32_t kWatchdogMs = 30000;
    // The receiver rewrites its resume file once the written prefix grew by this much or
    // this long (tick) after the last write, and when the transfer ends or stops.
    static constexpr int64_t kResumeWriteBytes = 1 << 20;
    static constexpr uint32_t kResumeWriteMs = 1000;
    inline static const char* const kDisconnectedText = "连接已断开";
    // A block that does not inflate to its exact length ends the transfer with this text.
    inline static const char* const kBadBlockText = "数据块损坏";

    // Use TFastStreamRegistry::Create. FileStream may be null (a folder transfer opens files
    // later); Size, PeerId and ResumeStream count on the receiving side only. Main thread.
    TFastStreamTransmitter(TFastStreamRegistry& Registry, std::string PeerLogin, TTransmitDirection Direction,
        std::shared_ptr<TStreamFile> FileStream, int64_t Size = 0, uint32_t PeerId = 0,
        std::shared_ptr<TStreamFile> ResumeStream = nullptr);
    virtual ~TFastStreamTransmitter();
    TFastStreamTransmitter(const TFastStreamTransmitter&) = delete;
    TFastStreamTransmitter& operator=(const TFastStreamTransmitter&) = delete;

    // ---- identity ----
    uint32_t Id = 0;                      // set by the registry; changed only by RenewId
    std::atomic<uint32_t> PeerId { 0 };
    const TTransmitDirection Direction;
    const std::string PeerLogin;
    TTalvaneClient* Client = nullptr;
    TFastStreamRegistry& Registry;
    bool OwnsBox = true;                  // main thread; a folder transfer clears it

    // ---- state, any thread (a snapshot) ----
    int64_t Size() const;
    uint16_t BlockSize() const;
    uint32_t BlockCount() const;
    int64_t ResumeOffset() const;
    int64_t Transferred() const;
    int64_t ContiguousBytes() const;
    uint32_t FirstUnwrittenBlock() const;
    platform::Tick StartTick() const;
    platform::Tick LastActivityTick() const;
    bool Opening() const { return opening_.load(); }
    // A send thread runs, or blocks sent at once still wait for their acknowledgement.
    bool SendThreadRunning() const;
    TPtoPBoxPtr Box() const;
    std::shared_ptr<TStreamFile> FileStream() const;
    std::shared_ptr<TStreamFile> ResumeStream() const;
    bool Ended() const { return ended_.load(); }      // completed, aborted or freed

    // Counters for diagnostics and tests.
    std::atomic<uint64_t> BlocksSent { 0 };       // data frames sent, resends included
    std::atomic<uint64_t> BlocksResent { 0 };
    std::atomic<uint64_t> AcksSent { 0 };

    // ---- events, main thread ----
    std::function<void(TFastStreamTransmitter& Sender, int Speed)> OnProgress;
    std::function<void(TFastStreamTransmitter& Sender, const std::string& ErrorText)> OnError;

    // ---- operations, main thread ----
    // Receiving side: opens the box, waits a bounded time for it to go direct (4,096-byte
    // blocks) and asks the sender for the stream (67). A 0-byte file, or one the resume file
    // holds whole, completes at once with 68 and no box.
    void StartReceive();
    // Receiving side, the next file on the same box: FileStream and ResumeStream as given.
    void RestartReceive(int64_t NewSize, std::shared_ptr<TStreamFile> File, std::shared_ptr<TStreamFile> Resume);
    // Sending side, the next file through the same transmitter.
    void ResetForNextFile(std::shared_ptr<TStreamFile> File);
    void SetPeerId(uint32_t Value) { PeerId = Value; }
    // Takes the box of that ID from the client's box list.
    void BindBox(uint32_t BoxID);
    // The watchdog: aborts with "连接已断开" when data flowed and then nothing came for
    // more than 30,000 ms. Also lets the send thread look at overdue blocks.
    void CheckTimeOut();
    // Ends the transfer with an error: OnError fires.
    void Abort(const std::string& ErrorText);
    // Main-thread speed report (OnProgress).
    void UpdateSpeed();
    // Stops the send thread without waiting for it (the caller may be the windows' thread):
    // it sends nothing after this call returns but a block already under way, and a later
    // pump joins it.
    void StopSendThread();
    // Sending side: Announce sends the file's announcement (it runs in every case); then a
    // file the window covers at BlockSize has its blocks read and compressed here while the
    // announcement travels and the peer answers. A start of that file (at that block size, from
    // its first byte) then sends them as they are when the file still holds the bytes they were
    // made from, checked as the start comes; otherwise it makes them afresh from what the file
    // holds. A start that comes while they are still being made leaves the send to this call:
    // no link's thread waits for it. Main thread.
    void PrepareBlocks(uint16_t BlockSize, const std::function<void()>& Announce);
    // Prepared sends used, and dropped (a changed file, another block size or resume offset).
    std::atomic<uint64_t> PreparedUsed { 0 };
    std::atomic<uint64_t> PreparedDropped { 0 };
    // The current file's blocks are prepared and wait for its start. Any thread.
    bool BlocksPrepared() const;

    // Receiving side: every block is in and acknowledged, and the completion the link's thread
    // queued has not run: it runs now (the end, 68, then DoCompleted). A sender that moves on
    // at the last acknowledgement may announce its next file before that queued call comes,
    // and the next file's start drops it. Main thread.
    void CompleteReceivedNow();

protected:
    // The transfer is complete. Subclasses call the inherited step first.
    virtual void DoCompleted();
    // Receiving side: sends the end (68) of the stream the peer knows as EndPeerId over the
    // server connection, as a completion does. Main thread.
    virtual void SendEnd(uint32_t EndPeerId);
    // Sending side, on the thread the acknowledgement came in on: every block of attempt
    // Attempt is acknowledged, the last one over a direct link when Direct. The end (68)
    // still completes the transfer unless the subclass does sooner.
    virtual void OnLastAck(bool Direct, uint32_t Attempt) { (void)Direct; (void)Attempt; }
    // Completes the sending side now when every block of attempt Attempt is acknowledged and
    // it has not ended; the peer's end of it is then expected late. Main thread.
    bool CompleteOnLastAck(uint32_t Attempt);

private:
    friend class TFastStreamRegistry;
    friend class TSendStreamThread;

    void BuildBlockTable();               // with mutex_ held
    void ResetCounters();                 // with mutex_ held
    void SendStart();
    // The receiving start once the box is ready (or its wait for it ran out).
    void ContinueReceive(bool afterWait);
    void CompleteAtOnce();
    // DoCompleted unless the transfer already ended that way or another.
    void DoCompletedOnce();
    void CloseFiles();
    void ReleaseBox();
    void Destroy();
    // Receiving side, with mutex_ held; false when a write failed (ErrorText set).
    bool FlushBatch(std::string& ErrorText);
    // Writes the written prefix into the resume file, with mutex_ held; throws as WriteAt.
    void WriteResume();
    void OnBlockData(const TFastStreamData& Data);
    // AckId: the Id the acknowledgement names, which a renewed stream no longer has.
    void OnBlockAck(uint32_t AckId, uint32_t Block, bool Direct);
    // Sending side, with mutex_ held: the next block to put on the wire (an overdue one
    // first, then the next new one the credit allows); false when none may go now.
    bool PickBlock(uint32_t LastBlock, platform::Tick Now, uint32_t ResendMs, uint32_t& Block, bool& Resend);
    // The same for a new block only.
    bool PickNewBlock(uint32_t LastBlock, platform::Tick Now, uint32_t& Block);
    // Sends the new blocks the credit allows with Sender, while the sending that called is
    // still the one under way: Thread's, or the at-once send's when Thread is null. Resends
    // are left to the send thread.
    void SendNewBlocks(TBlockSender& Sender, const TSendStreamThread* Thread, const std::atomic<bool>& Stop);
    // Sending side, on the thread an acknowledgement came in on: sends what it freed. False
    // when another thread was sending here (the send thread must then look).
    bool SendOnAck();
    // Receiving side: sends the acknowledgements taken since the last call in one write.
    void FlushAcks();
    // Receiving side, at the end of a read: writes the blocks it brought, then sends their
    // acknowledgements.
    void FlushRead();
    void OnStartRequest(const TFastStreamStart& Start, TPtoPBoxPtr Box);
    // A file whose blocks all fit in the window goes out from the main thread at once:
    // starting a thread would cost more than the file. A send thread takes over only when a
    // block falls due again (resendTimer_ or the watchdog's step).
    void SendWindowAtOnce();
    // The same from the read thread of the server connection for a direct box's fresh start
    // (StartAtOnceHere); false, changing nothing, when the start is not one.
    bool StartAtOnceHere(const TFastStreamStart& Start, const TPtoPBoxPtr& FoundBox);
    void HandOverToThread();
    // Queues a speed update on the main thread (one at a time); callers look whether one is
    // due under the lock they hold already.
    void QueueSpeedUpdateDue();
    void QueueAbort(const std::string& ErrorText);
    bool FromOwnBox(TTalvanePtoPBox* ViaBox, const std::string& Login) const;
    // The same for the login's bytes as the frame carries them (GBK).
    bool FromOwnBoxRaw(TTalvanePtoPBox* ViaBox, const std::string& LoginGbk) const;
    // Blocks made ahead of a start (see PrepareBlocks): what they were made for, and them.
    struct TPreparedJob {
        uint64_t Generation = 0;          // a drop moves it on: a job under way finds it gone
        uint32_t Attempt = 0;
        uint32_t PeerId = 0;
        uint16_t BlockSize = 0;
    };
    struct TPreparedBlocks {
        uint32_t Blocks = 0;              // 0: the file could not be read
        std::vector<uint8_t> Raw;         // the bytes they were made from
        std::vector<uint8_t> Frames;      // their data frames, joined
    };
    enum class TPrepState : uint8_t { None, Working, Ready };
    // With mutex_ held: forgets what was prepared.
    void DropPrepared();
    // The blocks of the job are made.
    void PreparedDone(const TPreparedJob& Job, TPreparedBlocks Blocks);
    // Sends the blocks of a start taken (blocks 0 onwards at Job's size): Blocks as they are
    // when the file still holds their bytes, else made afresh. Stop as SendNewBlocks.
    void SendPrepared(const TPreparedJob& Job, TPreparedBlocks Blocks, const std::atomic<bool>& Stop);

    mutable std::mutex mutex_;
    std::condition_variable sendWake_;   // acknowledgements, stop, time-outs (with mutex_)

    // Guarded by mutex_.
    std::shared_ptr<TStreamFile> file_;
    std::shared_ptr<TStreamFile> resume_;
    TPtoPBoxPtr box_;
    int64_t size_ = 0;
    uint16_t blockSize_ = kDefaultBlockSize;
    TBlockTable table_;
    int64_t resumeOffset_ = 0;
    int64_t transferred_ = 0;
    int64_t contiguousBytes_ = 0;
    int64_t resumeWritten_ = 0;           // what the resume file holds (receiving side)
    platform::Tick resumeWrittenTick_ = 0;
    uint32_t receivedNew_ = 0;            // blocks received in this attempt
    uint32_t blocksToReceive_ = 0;        // blocks not covered by the resume offset
    bool tableBuilt_ = false;
    uint32_t tableId_ = 0;                // sending side: the Id of the start that built the table
    bool completing_ = false;
    bool sizePending_ = false;            // receiving into an empty file not sized yet
    uint32_t attempt_ = 0;                // counts ResetCounters: one per file or start
    struct TBatchEntry {
        uint32_t Block = 0;
        uint32_t Length = 0;
        bool Zero = false;
        uint8_t Data[kDirectBlockSize];
    };
    std::vector<TBatchEntry> batch_;      // kReceiveBatch entries, up to kReadBatch within a read
    // Acknowledgements not sent yet: those of one read leave joined at its end.
    std::vector<uint8_t> pendingAcks_, spareAcks_;
    uint32_t pendingAckCount_ = 0;
    int batchCount_ = 0;
    TBlockInflater inflater_;
    platform::Tick startTick_ = 0, lastActivityTick_ = 0, lastProgressTick_ = 0, windowStartTick_ = 0;
    int64_t windowBase_ = 0;
    // Sending side: blocks sent and not acknowledged (at most kInitialCredit), oldest first.
    struct TInFlight {
        uint32_t Block;
        platform::Tick SentTick;
    };
    std::vector<TInFlight> inFlight_;
    uint32_t nextNew_ = 0;                // the next block never sent
    int sendLevel_ = clDefault;           // the compression level of the file being sent
    std::shared_ptr<TSendStreamThread> thread_;
    std::string loginGbk_;                // PeerLogin as the data frames carry it (fixed)
    bool loginGbkExact_ = false;          // loginGbk_ converts back to PeerLogin exactly
    std::mutex ackSendMutex_;             // one thread sends new blocks at a time (an ack's or the send thread)
    TBlockSender ackSender_;              // guarded by ackSendMutex_
    bool sendingAtOnce_ = false;          // blocks went out at once and are not all acknowledged
    // Set by a stop: blocks sent at once from a read thread look at it under the box's lock.
    std::atomic<bool> atOnceStop_ { false };
    platform::MainThreadTimer resendTimer_;
    // Guarded by mutex_: the blocks prepared for the current file.
    TPrepState prepState_ = TPrepState::None;
    TPreparedJob prepJob_;
    bool prepStartWaits_ = false;         // its start came while they were made
    TPreparedBlocks prepBlocks_;

    std::atomic<bool> opening_ { false };
    platform::MainThreadTimer openTimer_;   // the settle pause of a start
    std::atomic<bool> ended_ { false };      // no more frames are taken
    std::atomic<bool> finished_ { false };   // completed or aborted (main thread)
    std::atomic<bool> destroyed_ { false };
    std::atomic<bool> speedQueued_ { false };
};

// The send thread of one sending transmitter: blocks from FirstBlock to LastBlock, paced by
// the acknowledgements. It keeps the transmitter, the box and the file alive while it runs,
// and takes what it needs of the registry when it is made: a stopped thread may still run
// after the registry is gone.
class TSendStreamThread : public std::enable_shared_from_this<TSendStreamThread> {
public:
    TSendStreamThread(TFastStreamPtr Transmitter, TPtoPBoxPtr Box, std::shared_ptr<TStreamFile> File,
        uint32_t FirstBlock, uint32_t LastBlock, uint32_t ResendMs);
    ~TSendStreamThread();
    void Start();
    // Asks the thread to stop (any thread).
    void Terminate();
    // Terminates it; never waits (a send may still be held up by the link its owner
    // releases): the pump joins it once it has ended.
    void Stop();
    bool Finished() const { return finished_.load(); }

    const uint32_t FirstBlock, LastBlock;
    const uint32_t ResendMs;              // an unacknowledged block goes again after this long
    std::atomic<uint32_t> CurrentBlock { 0 };
    int Credit() const;                   // blocks that may still be put in flight

private:
    friend class TFastStreamTransmitter;
    void Execute();
    TFastStreamPtr transmitter_;
    TPtoPBoxPtr box_;
    std::shared_ptr<TStreamFile> file_;
    std::atomic<bool> terminated_ { false };
    std::atomic<bool> finished_ { false };
    platform::OwnedThread thread_;
    TBlockSender sender_;
};

} // namespace talvane
