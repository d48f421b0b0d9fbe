#include "core/streams/FastStreamTransmitter.h"
#include "core/streams/FastStreamWire.h"
#include "platform/Log.h"

#include "platform/Encoding.h"
#include "platform/MainThread.h"
#include "core/contacts/TalvaneLists.h"
#include "platform/Tick.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <shared_mutex>
#include <sys/stat.h>
#include <sys/uio.h>
#include <system_error>
#include <unistd.h>
#include <zlib.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif
namespace talvane {

// =========================================================================================
// Transmitter
// =========================================================================================

TFastStreamTransmitter::TFastStreamTransmitter(TFastStreamRegistry& Registry_, std::string PeerLogin_,
    TTransmitDirection Direction_, std::shared_ptr<TStreamFile> FileStream, int64_t Size_, uint32_t PeerId_,
    std::shared_ptr<TStreamFile> ResumeStream)
    : Direction(Direction_)
    , PeerLogin(std::move(PeerLogin_))
    , Client(Registry_.Client())
    , Registry(Registry_)
{
    batch_.resize(kReceiveBatch);
    loginGbk_ = LoginBytes(PeerLogin);
    loginGbkExact_ = platform::GbkToUtf8Lenient(loginGbk_) == PeerLogin;
    file_ = std::move(FileStream);
    if (file_) {
        if (Direction == tdReceive) {
            size_ = std::max<int64_t>(Size_, 0);
            PeerId = PeerId_;
            resume_ = std::move(ResumeStream);
            resumeOffset_ = ReadResumeOffset(resume_.get(), size_);
        } else {
            size_ = file_->Size();
        }
    }
    transferred_ = resumeOffset_;
}

TFastStreamTransmitter::~TFastStreamTransmitter() = default;

int64_t TFastStreamTransmitter::Size() const
{
    std::lock_guard lock(mutex_);
    return size_;
}
uint16_t TFastStreamTransmitter::BlockSize() const
{
    std::lock_guard lock(mutex_);
    return blockSize_;
}
uint32_t TFastStreamTransmitter::BlockCount() const
{
    std::lock_guard lock(mutex_);
    return table_.Count();
}
int64_t TFastStreamTransmitter::ResumeOffset() const
{
    std::lock_guard lock(mutex_);
    return resumeOffset_;
}
int64_t TFastStreamTransmitter::Transferred() const
{
    std::lock_guard lock(mutex_);
    return transferred_;
}
int64_t TFastStreamTransmitter::ContiguousBytes() const
{
    std::lock_guard lock(mutex_);
    return contiguousBytes_;
}
uint32_t TFastStreamTransmitter::FirstUnwrittenBlock() const
{
    std::lock_guard lock(mutex_);
    return table_.Base();
}
platform::Tick TFastStreamTransmitter::StartTick() const
{
    std::lock_guard lock(mutex_);
    return startTick_;
}
platform::Tick TFastStreamTransmitter::LastActivityTick() const
{
    std::lock_guard lock(mutex_);
    return lastActivityTick_;
}
bool TFastStreamTransmitter::SendThreadRunning() const
{
    std::lock_guard lock(mutex_);
    return (thread_ && !thread_->Finished()) || (sendingAtOnce_ && table_.Base() < table_.Count());
}
TPtoPBoxPtr TFastStreamTransmitter::Box() const
{
    std::lock_guard lock(mutex_);
    return box_;
}
std::shared_ptr<TStreamFile> TFastStreamTransmitter::FileStream() const
{
    std::lock_guard lock(mutex_);
    return file_;
}
std::shared_ptr<TStreamFile> TFastStreamTransmitter::ResumeStream() const
{
    std::lock_guard lock(mutex_);
    return resume_;
}

bool TFastStreamTransmitter::FromOwnBox(TTalvanePtoPBox* ViaBox, const std::string& Login) const
{
    if (ViaBox) {
        std::lock_guard lock(mutex_);
        return box_.get() == ViaBox;
    }
    // Relayed by the server, which writes the sender's login in the frame.
    return SameText(Login, PeerLogin);
}

bool TFastStreamTransmitter::FromOwnBoxRaw(TTalvanePtoPBox* ViaBox, const std::string& LoginGbk) const
{
    // The peer's own bytes name it whenever they convert back to its login exactly.
    if (!ViaBox && loginGbkExact_ && LoginGbk == loginGbk_)
        return true;
    return FromOwnBox(ViaBox, ViaBox ? std::string() : platform::GbkToUtf8Lenient(LoginGbk));
}

void TFastStreamTransmitter::ResetCounters()
{
    transferred_ = resumeOffset_;
    contiguousBytes_ = 0;
    receivedNew_ = 0;
    blocksToReceive_ = 0;
    tableBuilt_ = false;
    completing_ = false;
    batchCount_ = 0;
    startTick_ = lastActivityTick_ = lastProgressTick_ = windowStartTick_ = 0;
    windowBase_ = 0;
    inFlight_.clear();
    nextNew_ = 0;
    ++attempt_;
}

void TFastStreamTransmitter::BuildBlockTable()
{
    const uint32_t count = static_cast<uint32_t>((size_ + blockSize_ - 1) / blockSize_);
    // Only whole blocks count as held: a resume offset from an attempt with another block
    // size is taken down to this attempt's block boundary (the whole file stays whole).
    int64_t held = resumeOffset_ >= size_ ? size_ : resumeOffset_ / blockSize_ * blockSize_;
    if (Direction == tdReceive && file_) {
        // A data file shorter than what the resume file claims cannot hold those bytes.
        const int64_t had = file_->Size();
        if (had < held)
            held = 0;
        // Nothing beyond the held prefix is trusted: the rest reads as zeros (a hole) until
        // written, so blocks of zeros need no write. An empty file is not sized now: the blocks
        // written grow it, and the first block of zeros left as a hole sizes it.
        sizePending_ = had == 0 && size_ > 0;
        if (!sizePending_) {
            try {
                file_->ClearFrom(held, had, size_);
            } catch (const std::system_error&) {
                platform::LogCaught(platform::LogLevel::Warning, "stream", "sizing the received file");
            }
        }
    }
    const uint32_t doneBelow = held >= size_ ? count : static_cast<uint32_t>(held / blockSize_);
    resumeOffset_ = held;
    transferred_ = held;
    contiguousBytes_ = held;
    resumeWritten_ = held;
    resumeWrittenTick_ = platform::GetTickCount64();
    table_.Reset(count, doneBelow);
    blocksToReceive_ = count - doneBelow;
    receivedNew_ = 0;
    windowBase_ = held;
    batchCount_ = 0;
    inFlight_.clear();
    nextNew_ = doneBelow;
    tableBuilt_ = true;
}

void TFastStreamTransmitter::StartReceive()
{
    if (Direction != tdReceive || destroyed_ || finished_)
        return;
    int64_t size, resume;
    std::shared_ptr<TStreamFile> file;
    {
        std::lock_guard lock(mutex_);
        size = size_;
        resume = resumeOffset_;
        file = file_;
    }
    if (!file)
        return;
    if (size == 0 || (resume >= size && file->Size() >= size)) {
        CompleteAtOnce();
        return;
    }
    TPtoPBoxPtr box = box_;
    if (!box) {
        opening_ = true;
        box = Registry.Boxes().CreateBox(PeerLogin, false, true);
        if (!box) {
            opening_ = false;
            Abort(kDisconnectedText);
            return;
        }
        {
            std::lock_guard lock(mutex_);
            box_ = box;
        }
        // The start waits for a direct link (or its bound), then lets it settle; the main
        // thread goes on meanwhile.
        const auto& o = Registry.Options();
        std::weak_ptr<TFastStreamTransmitter> weak = weak_from_this();
        box->WhenDirectOrAfter(o.BoxWaitMs, [weak, settle = o.BoxSettleMs] {
            auto self = weak.lock();
            if (!self || !self->opening_ || self->destroyed_)
                return;
            if (settle == 0) {
                self->ContinueReceive(true);
                return;
            }
            self->openTimer_.Start(settle, [weak] {
                if (auto self = weak.lock())
                    self->ContinueReceive(true);
            });
        });
        return;
    }
    ContinueReceive(false);
}

void TFastStreamTransmitter::ContinueReceive(bool afterWait)
{
    TPtoPBoxPtr box;
    {
        std::lock_guard lock(mutex_);
        box = box_;
    }
    if (!box || destroyed_ || (afterWait && (!opening_ || box->Destroying())))
        return;
    const bool direct = box->Mode() == bmTCPIn || box->Mode() == bmTCPOut;
    // Small frames each way: the link must not hold them back waiting for the peer's ACK.
    if (direct)
        box->SetNoDelay(1);
    {
        std::lock_guard lock(mutex_);
        blockSize_ = direct ? kDirectBlockSize : kDefaultBlockSize;
        BuildBlockTable();
    }
    opening_ = false;
    SendStart();
}

void TFastStreamTransmitter::SendStart()
{
    uint32_t boxId;
    uint16_t bs;
    int64_t resume;
    {
        std::lock_guard lock(mutex_);
        boxId = box_ ? box_->BoxID : 0;
        bs = blockSize_;
        resume = resumeOffset_;
    }
    if (Registry.Host().SendToServer)
        Registry.Host().SendToServer(BuildFastStreamStart(PeerLogin, PeerId, boxId, bs, resume));
}

void TFastStreamTransmitter::CompleteAtOnce()
{
    {
        std::lock_guard lock(mutex_);
        // The file holds exactly the announced bytes, whatever an earlier attempt left.
        if (Direction == tdReceive && file_) {
            try {
                file_->Truncate(size_);
            } catch (const std::system_error&) {
                platform::LogCaught(platform::LogLevel::Warning, "stream", "trimming a complete file");
            }
        }
        transferred_ = size_;
        contiguousBytes_ = size_;
        completing_ = true;
    }
    ended_ = true;
    if (Registry.Host().SendToServer)
        Registry.Host().SendToServer(BuildFastStreamFinished(PeerLogin, PeerId));
    DoCompletedOnce();
}

void TFastStreamTransmitter::RestartReceive(int64_t NewSize, std::shared_ptr<TStreamFile> File, std::shared_ptr<TStreamFile> Resume)
{
    if (Direction != tdReceive || destroyed_)
        return;
    StopSendThread();
    {
        std::lock_guard lock(mutex_);
        file_ = std::move(File);
        resume_ = std::move(Resume);
        size_ = std::max<int64_t>(NewSize, 0);
        blockSize_ = kDefaultBlockSize;
        resumeOffset_ = ReadResumeOffset(resume_.get(), size_);
        ResetCounters();
    }
    ended_ = false;
    finished_ = false;
    opening_ = false;
    int64_t size, resume;
    std::shared_ptr<TStreamFile> file;
    TPtoPBoxPtr box;
    {
        std::lock_guard lock(mutex_);
        size = size_;
        resume = resumeOffset_;
        file = file_;
        box = box_;
    }
    if (!file)
        return;
    if (size == 0 || (resume >= size && file->Size() >= size)) {
        CompleteAtOnce();
        return;
    }
    {
        std::lock_guard lock(mutex_);
        if (box)
            blockSize_ = box->Mode() == bmTCPIn || box->Mode() == bmTCPOut ? kDirectBlockSize : kDefaultBlockSize;
        BuildBlockTable();
    }
    SendStart();
}

void TFastStreamTransmitter::ResetForNextFile(std::shared_ptr<TStreamFile> File)
{
    if (Direction != tdSend || destroyed_)
        return;
    StopSendThread();
    std::lock_guard lock(mutex_);
    DropPrepared();
    file_ = std::move(File);
    size_ = file_ ? file_->Size() : 0;
    blockSize_ = kDefaultBlockSize;
    resumeOffset_ = 0;
    ResetCounters();
    ended_ = false;
    finished_ = false;
}

void TFastStreamTransmitter::BindBox(uint32_t BoxID)
{
    auto box = Registry.Boxes().ByID(BoxID);
    std::lock_guard lock(mutex_);
    box_ = std::move(box);
}

void TFastStreamTransmitter::OnStartRequest(const TFastStreamStart& Start, TPtoPBoxPtr FoundBox)
{
    if (destroyed_)
        return;
    StopSendThread();
    if (FoundBox && (FoundBox->Mode() == bmTCPIn || FoundBox->Mode() == bmTCPOut))
        FoundBox->SetNoDelay(1);
    std::shared_ptr<TSendStreamThread> thread;
    bool emptyFile, atOnce = false;
    {
        std::lock_guard lock(mutex_);
        if (prepState_ != TPrepState::None) {
            ++PreparedDropped;
            DropPrepared();
        }
        box_ = FoundBox;
        blockSize_ = Start.BlockSize;
        resumeOffset_ = Start.ResumeOffset;
        sendLevel_ = file_ ? BlockLevelFor(file_->Path()) : clDefault;
        BuildBlockTable();
        tableId_ = Start.Id;
        emptyFile = size_ == 0;
        if (!emptyFile) {
            const platform::Tick now = platform::GetTickCount64();
            startTick_ = lastActivityTick_ = lastProgressTick_ = windowStartTick_ = now;
            // No box of that ID: nothing is sent, and the watchdog ends the transfer.
            if (box_ && file_ && table_.Count() > 0) {
                if (table_.Count() - table_.Base() <= static_cast<uint32_t>(kInitialCredit)) {
                    atOnce = true;
                    sendingAtOnce_ = true;
                } else {
                    thread = std::make_shared<TSendStreamThread>(shared_from_this(), box_, file_, 0, table_.Count() - 1,
                        std::max<uint32_t>(Registry.Options().ResendTimeoutMs, 1));
                    thread_ = thread;
                }
            }
        }
    }
    ended_ = false;
    finished_ = false;
    if (emptyFile) {
        DoCompletedOnce();
        return;
    }
    if (atOnce)
        SendWindowAtOnce();
    else if (thread)
        thread->Start();
}

void TFastStreamTransmitter::SendWindowAtOnce()
{
    // The main thread's compressor and buffers stay warm from file to file. A stop comes from
    // the main thread too, so it never finds this loop under way.
    static thread_local TBlockSender sender;
    static const std::atomic<bool> notStopped { false };
    SendNewBlocks(sender, nullptr, notStopped);
    std::weak_ptr<TFastStreamTransmitter> weak = weak_from_this();
    resendTimer_.Start(std::max<uint32_t>(Registry.Options().ResendTimeoutMs, 1), [weak] {
        if (auto self = weak.lock())
            self->HandOverToThread();
    });
}

bool TFastStreamTransmitter::StartAtOnceHere(const TFastStreamStart& Start, const TPtoPBoxPtr& FoundBox)
{
    bool waits = false, prepared = false;
    TPreparedJob job;
    TPreparedBlocks blocks;
    {
        std::lock_guard lock(mutex_);
        // Only a fresh start of a file the window covers; a repeated start, a send under way
        // or an empty file go the main thread's way.
        if (destroyed_ || finished_ || ended_ || thread_ || sendingAtOnce_ || !file_ || size_ <= 0
            || size_ > static_cast<int64_t>(kInitialCredit) * Start.BlockSize)
            return false;
        box_ = FoundBox;
        blockSize_ = Start.BlockSize;
        resumeOffset_ = Start.ResumeOffset;
        sendLevel_ = BlockLevelFor(file_->Path());
        BuildBlockTable();
        tableId_ = Start.Id;
        const platform::Tick now = platform::GetTickCount64();
        startTick_ = lastActivityTick_ = lastProgressTick_ = windowStartTick_ = now;
        sendingAtOnce_ = true;
        atOnceStop_ = false;
        if (prepState_ != TPrepState::None) {
            if (prepJob_.Attempt == attempt_ && prepJob_.BlockSize == blockSize_ && prepJob_.PeerId == PeerId && table_.Base() == 0) {
                if (prepState_ == TPrepState::Working) {
                    prepStartWaits_ = true;
                } else {
                    job = prepJob_;
                    blocks = std::move(prepBlocks_);
                    DropPrepared();
                    prepared = true;
                }
            } else {
                ++PreparedDropped;
                DropPrepared();
            }
        }
        waits = prepStartWaits_;
    }
    FoundBox->SetNoDelay(1);
    // The blocks still being made are sent by the thread that makes them.
    if (waits)
        return true;
    if (prepared) {
        SendPrepared(job, std::move(blocks), atOnceStop_);
        return true;
    }
    // A direct link loses nothing: a block that falls due all the same is handed to a send
    // thread by the watchdog's step, so no resend timer is armed from here.
    static thread_local TBlockSender sender;
    SendNewBlocks(sender, nullptr, atOnceStop_);
    return true;
}

void TFastStreamTransmitter::PrepareBlocks(uint16_t BlockSize, const std::function<void()>& Announce)
{
    platform::AssertMainThread();
    if (Direction != tdSend || destroyed_ || BlockSize == 0) {
        Announce();
        return;
    }
    TPreparedJob id;
    std::shared_ptr<TStreamFile> file;
    int level = clDefault;
    int64_t size = 0;
    {
        std::lock_guard lock(mutex_);
        DropPrepared();
        if (file_ && size_ > 0 && size_ <= static_cast<int64_t>(kInitialCredit) * BlockSize) {
            prepState_ = TPrepState::Working;
            prepJob_.Attempt = attempt_;
            prepJob_.PeerId = PeerId;
            prepJob_.BlockSize = BlockSize;
            id = prepJob_;
            file = file_;
            size = size_;
            level = BlockLevelFor(file_->Path());
        }
    }
    Announce();
    if (!file)
        return;
    // The blocks are made once the announcement is out, while it travels and the peer answers,
    // with no thread to wake. A start that comes meanwhile leaves the send to PreparedDone.
    try {
        static thread_local TBlockSender sender;
        TPreparedBlocks blocks;
        const auto count = static_cast<uint32_t>((size + BlockSize - 1) / BlockSize);
        const bool ok = sender.Prepare(*file, loginGbk_, id.PeerId, level, count, BlockSize, size, blocks.Raw, blocks.Frames);
        blocks.Blocks = ok ? count : 0;
        file.reset();
        PreparedDone(id, std::move(blocks));
    } catch (...) {
        platform::LogCaught(platform::LogLevel::Warning, "stream", "preparing the blocks of an announced file");
        std::lock_guard lock(mutex_);
        DropPrepared();
    }
}

bool TFastStreamTransmitter::BlocksPrepared() const
{
    std::lock_guard lock(mutex_);
    return prepState_ == TPrepState::Ready;
}

void TFastStreamTransmitter::DropPrepared()
{
    ++prepJob_.Generation;
    prepState_ = TPrepState::None;
    prepStartWaits_ = false;
    prepBlocks_.Blocks = 0;
    prepBlocks_.Raw.clear();
    prepBlocks_.Frames.clear();
}

void TFastStreamTransmitter::PreparedDone(const TPreparedJob& Job, TPreparedBlocks Blocks)
{
    {
        std::lock_guard lock(mutex_);
        if (prepState_ != TPrepState::Working || prepJob_.Generation != Job.Generation)
            return;   // dropped meanwhile
        if (!prepStartWaits_) {
            if (Blocks.Blocks == 0) {
                DropPrepared();   // the start reads the file itself
            } else {
                prepBlocks_ = std::move(Blocks);
                prepState_ = TPrepState::Ready;
            }
            return;
        }
        DropPrepared();
    }
    // The start came meanwhile and left the send here.
    SendPrepared(Job, std::move(Blocks), atOnceStop_);
}

void TFastStreamTransmitter::SendPrepared(const TPreparedJob& Job, TPreparedBlocks Blocks, const std::atomic<bool>& Stop)
{
    static thread_local TBlockSender sender;
    static thread_local std::vector<uint8_t> now;
    std::shared_ptr<TStreamFile> file;
    bool same;
    {
        std::lock_guard lock(mutex_);
        if (ended_ || !file_ || !box_ || thread_ || !sendingAtOnce_ || attempt_ != Job.Attempt)
            return;
        file = file_;
        same = Blocks.Blocks > 0 && Blocks.Blocks == table_.Count() && table_.Base() == 0 && nextNew_ == 0 && inFlight_.empty()
            && blockSize_ == Job.BlockSize && PeerId == Job.PeerId && static_cast<int64_t>(Blocks.Raw.size()) == size_;
    }
    // What goes is what the file holds as its start comes, as when the blocks are made then.
    if (same) {
        now.resize(Blocks.Raw.size());
        same = file->ReadAt(now.data(), now.size(), 0) && std::memcmp(now.data(), Blocks.Raw.data(), now.size()) == 0;
    }
    if (!same) {
        ++PreparedDropped;
        SendNewBlocks(sender, nullptr, Stop);
        return;
    }
    TPtoPBoxPtr box;
    {
        std::lock_guard lock(mutex_);
        if (ended_ || !file_ || !box_ || thread_ || !sendingAtOnce_ || attempt_ != Job.Attempt || nextNew_ != 0 || !inFlight_.empty())
            return;
        const platform::Tick tick = platform::GetTickCount64();
        uint32_t block;
        uint32_t count = 0;
        while (count < Blocks.Blocks && PickNewBlock(Blocks.Blocks - 1, tick, block))
            ++count;
        if (count != Blocks.Blocks)
            return;   // cannot happen: the window covers the file
        box = box_;
    }
    std::lock_guard boxLock(box->Lock);
    if (Stop)
        return;
    BlocksSent += Blocks.Blocks;
    box->SendOwnData(Blocks.Frames);
    ++PreparedUsed;
}

void TFastStreamTransmitter::HandOverToThread()
{
    std::shared_ptr<TSendStreamThread> thread;
    {
        std::lock_guard lock(mutex_);
        if (!sendingAtOnce_ || ended_ || thread_ || !box_ || !file_ || table_.Base() >= table_.Count())
            return;
        thread = std::make_shared<TSendStreamThread>(shared_from_this(), box_, file_, 0, table_.Count() - 1,
            std::max<uint32_t>(Registry.Options().ResendTimeoutMs, 1));
        thread_ = thread;
    }
    thread->Start();
}

void TFastStreamTransmitter::OnBlockData(const TFastStreamData& Data)
{
    const bool inRead = TReadBatch::Open();
    bool ack = false;
    bool batched = false;
    bool complete = false;
    bool speedDue = false;
    std::string error;
    uint32_t attempt, peerId;
    {
        std::lock_guard lock(mutex_);
        if (!tableBuilt_ || completing_ || ended_ || transferred_ >= size_)
            return;
        attempt = attempt_;
        peerId = PeerId;
        if (Data.Block >= table_.Count()) {
            ++Registry.Refused;
            return;
        }
        const int64_t offset = static_cast<int64_t>(Data.Block) * blockSize_;
        const auto length = static_cast<uint32_t>(std::min<int64_t>(blockSize_, size_ - offset));
        const platform::Tick now = platform::GetTickCount64();
        if (table_.Flags(Data.Block) & TBlockTable::Acknowledged) {
            // Received before: acknowledged again, counted once.
            lastActivityTick_ = now;
            AppendFastStreamAck(pendingAcks_, loginGbk_, PeerId, Data.Block);
            ++pendingAckCount_;
            ack = true;
        } else if (!table_.Tracked(Data.Block)) {
            // Too far ahead of the written prefix: not taken now; the sender sends it again.
            ++Registry.Refused;
            return;
        } else {
            if (batchCount_ == static_cast<int>(batch_.size()))
                batch_.emplace_back();
            TBatchEntry& e = batch_[batchCount_];
            const int got = inflater_.Inflate(Data.Data, Data.Count, e.Data, length);
            if (got != static_cast<int>(length)) {
                error = kBadBlockText;
            } else {
                e.Block = Data.Block;
                e.Length = length;
                e.Zero = AllZero(e.Data, length);
                ++batchCount_;
                table_.Set(Data.Block, TBlockTable::Acknowledged);
                transferred_ += length;
                ++receivedNew_;
                if (receivedNew_ == 1)
                    startTick_ = lastProgressTick_ = windowStartTick_ = now;
                lastActivityTick_ = now;
                AppendFastStreamAck(pendingAcks_, loginGbk_, PeerId, Data.Block);
                ++pendingAckCount_;
                ack = true;
                if (receivedNew_ >= blocksToReceive_) {
                    if (FlushBatch(error)) {
                        completing_ = true;
                        complete = true;
                    }
                } else if (batchCount_ == (inRead ? kReadBatch : kReceiveBatch)) {
                    FlushBatch(error);
                }
                batched = inRead && batchCount_ > 0;
            }
        }
        speedDue = platform::TickElapsed(now, lastProgressTick_, kSpeedIntervalMs + 1);
    }
    if (!error.empty()) {
        QueueAbort(error);
        return;
    }
    if (complete) {
        // Ended before the acknowledgement leaves: a sender that moves on at it may announce
        // its next file, and the start of that file, before this thread goes on here.
        ended_ = true;
        // Ahead of the end, which the main thread sends.
        FlushAcks();
        auto self = shared_from_this();
        // A sender may announce its next file as soon as it has the last acknowledgement:
        // the end belongs to this attempt only.
        platform::Queue([self, attempt, peerId] {
            if (self->destroyed_ || self->finished_)
                return;
            {
                std::lock_guard lock(self->mutex_);
                if (self->attempt_ != attempt)
                    return;
            }
            self->SendEnd(peerId);
            self->DoCompletedOnce();
        });
        return;
    }
    // The blocks of one read are written in one go at its end, then their acknowledgements
    // leave joined: a write per block or two costs a system call each.
    if (inRead && (ack || batched)) {
        if (!TReadBatch::Asked(&pendingAcks_))
            TReadBatch::AtEnd(&pendingAcks_, [self = shared_from_this()] { self->FlushRead(); });
    } else if (ack) {
        FlushAcks();
    }
    if (speedDue)
        QueueSpeedUpdateDue();
}

void TFastStreamTransmitter::FlushRead()
{
    std::string error;
    {
        std::lock_guard lock(mutex_);
        if (batchCount_ > 0) {
            if (ended_ || !tableBuilt_)
                batchCount_ = 0;   // stopped meanwhile: the resume offset holds what was written
            else
                FlushBatch(error);
        }
    }
    if (!error.empty()) {
        QueueAbort(error);
        return;
    }
    FlushAcks();
}

void TFastStreamTransmitter::FlushAcks()
{
    std::vector<uint8_t> acks;
    TPtoPBoxPtr box;
    uint32_t count;
    {
        std::lock_guard lock(mutex_);
        if (pendingAcks_.empty())
            return;
        acks.swap(pendingAcks_);
        pendingAcks_.swap(spareAcks_);
        count = pendingAckCount_;
        pendingAckCount_ = 0;
        box = box_;
    }
    if (box) {
        box->SendOwnData(acks);
        AcksSent += count;
    }
    acks.clear();
    std::lock_guard lock(mutex_);
    if (spareAcks_.capacity() < acks.capacity())
        spareAcks_.swap(acks);
}

bool TFastStreamTransmitter::FlushBatch(std::string& ErrorText)
{
    try {
        for (int i = 0; i < batchCount_;) {
            // Neighbouring blocks go in one write.
            int run = 0;
            iovec parts[kReadBatch];
            while (i + run < batchCount_ && !batch_[i + run].Zero
                && (run == 0 || (batch_[i + run].Block == batch_[i].Block + static_cast<uint32_t>(run) && batch_[i + run - 1].Length == blockSize_))) {
                parts[run] = { batch_[i + run].Data, batch_[i + run].Length };
                ++run;
            }
            if (run > 0) {
                if (!file_)
                    throw std::system_error(EBADF, std::generic_category(), "file closed");
                file_->WriteAt(parts, run, static_cast<int64_t>(batch_[i].Block) * blockSize_);
            } else {
                run = 1;   // a block of zeros is left as a hole
                if (sizePending_) {
                    if (!file_)
                        throw std::system_error(EBADF, std::generic_category(), "file closed");
                    file_->Truncate(size_);
                    sizePending_ = false;
                }
            }
            for (int k = 0; k < run; ++k)
                table_.Set(batch_[i + k].Block, TBlockTable::Written);
            i += run;
        }
        batchCount_ = 0;
        const uint32_t base = table_.Advance(TBlockTable::Written);
        contiguousBytes_ = std::min<int64_t>(static_cast<int64_t>(base) * blockSize_, size_);
        // The resume file is rewritten per MiB or second of progress and at the end, not per
        // batch: what it holds is never more than what is written, only sometimes less.
        const platform::Tick now = platform::GetTickCount64();
        if (contiguousBytes_ >= size_ || contiguousBytes_ - resumeWritten_ >= kResumeWriteBytes
            || (contiguousBytes_ > resumeWritten_ && platform::TickElapsed(now, resumeWrittenTick_, kResumeWriteMs)))
            WriteResume();
        return true;
    } catch (const std::system_error& e) {
        // The failed transfer reports ErrorText with its end.
        batchCount_ = 0;
        ErrorText = e.code().message();
        return false;
    }
}

void TFastStreamTransmitter::WriteResume()
{
    resumeWritten_ = contiguousBytes_;
    resumeWrittenTick_ = platform::GetTickCount64();
    if (!resume_)
        return;
    uint8_t b[8];
    const auto v = static_cast<uint64_t>(contiguousBytes_);
    for (int i = 0; i < 8; ++i)
        b[i] = static_cast<uint8_t>(v >> (8 * i));
    resume_->WriteAt(b, 8, 0);
}

void TFastStreamTransmitter::OnBlockAck(uint32_t AckId, uint32_t Block, bool Direct)
{
    bool last = false;
    bool speedDue = false;
    uint32_t attempt;
    {
        std::lock_guard lock(mutex_);
        // A folder's next file renews the Id on the main thread while a late acknowledgement
        // of the file before, found under the old Id, may still be on its way here: it must
        // not count for the blocks of the new file.
        if ((!thread_ && !sendingAtOnce_) || ended_ || !tableBuilt_ || AckId != tableId_)
            return;
        const platform::Tick now = platform::GetTickCount64();
        lastActivityTick_ = now;
        speedDue = platform::TickElapsed(now, lastProgressTick_, kSpeedIntervalMs + 1);
        if (Block >= table_.Count())
            return;
        inFlight_.erase(std::remove_if(inFlight_.begin(), inFlight_.end(), [&](const TInFlight& f) { return f.Block == Block; }),
            inFlight_.end());
        if (!(table_.Flags(Block) & TBlockTable::Acknowledged) && table_.Tracked(Block)) {
            table_.Set(Block, TBlockTable::Acknowledged);
            const int64_t offset = static_cast<int64_t>(Block) * blockSize_;
            transferred_ += std::min<int64_t>(blockSize_, size_ - offset);
            // Only the acknowledgement that takes the last block in sees this.
            last = table_.Advance(TBlockTable::Acknowledged) >= table_.Count();
        }
        attempt = attempt_;
    }
    if (last) {
        OnLastAck(Direct, attempt);
        sendWake_.notify_all();
    }
    // The blocks the acknowledgements of one read free leave from here, joined at the end of
    // the read: waking the send thread for each would add a thread switch to every round
    // trip. It is woken when another thread was sending here and may have looked at the
    // window already.
    if (!TReadBatch::Asked(&ackSendMutex_)) {
        TReadBatch::AtEnd(&ackSendMutex_, [self = shared_from_this()] {
            if (!self->SendOnAck())
                self->sendWake_.notify_all();
        });
    }
    if (speedDue)
        QueueSpeedUpdateDue();
}

void TFastStreamTransmitter::QueueSpeedUpdateDue()
{
    if (speedQueued_.exchange(true))
        return;
    std::weak_ptr<TFastStreamTransmitter> weak = shared_from_this();
    platform::Queue([weak] {
        if (auto self = weak.lock()) {
            self->speedQueued_ = false;
            self->UpdateSpeed();
        }
    });
}

void TFastStreamTransmitter::UpdateSpeed()
{
    int speed;
    {
        std::lock_guard lock(mutex_);
        if (!file_ || destroyed_)
            return;
        const platform::Tick now = platform::GetTickCount64();
        const uint64_t elapsed = platform::TickDiff(now, windowStartTick_);
        const double bytes = static_cast<double>(transferred_ - windowBase_);
        const double perSecond = elapsed ? bytes / (elapsed / 1000.0) : 0.0;
        lastProgressTick_ = now;
        if (elapsed >= kSpeedWindowMs) {
            windowStartTick_ = now - elapsed / 2;
            windowBase_ = transferred_ - (transferred_ - windowBase_) / 2;
        }
        speed = static_cast<int>(std::llround(std::llround(perSecond) * 1.2));
    }
    if (OnProgress)
        OnProgress(*this, speed);
}

void TFastStreamTransmitter::CheckTimeOut()
{
    if (destroyed_ || finished_)
        return;
    sendWake_.notify_all();   // the send thread looks at overdue blocks on the same clock
    bool expired, overdue;
    {
        std::lock_guard lock(mutex_);
        const platform::Tick now = platform::GetTickCount64();
        expired = startTick_ != 0 && file_ && lastActivityTick_ != 0 && platform::TickDiff(now, lastActivityTick_) > kWatchdogMs;
        overdue = sendingAtOnce_ && !thread_ && !inFlight_.empty()
            && platform::TickElapsed(now, inFlight_.front().SentTick, std::max<uint32_t>(Registry.Options().ResendTimeoutMs, 1));
    }
    if (expired)
        Abort(kDisconnectedText);
    else if (overdue)
        HandOverToThread();
}

void TFastStreamTransmitter::QueueAbort(const std::string& ErrorText)
{
    ended_ = true;
    auto self = shared_from_this();
    platform::Queue([self, ErrorText] { self->Abort(ErrorText); });
}

void TFastStreamTransmitter::Abort(const std::string& ErrorText)
{
    if (destroyed_ || finished_)
        return;
    finished_ = true;
    ended_ = true;
    StopSendThread();
    CloseFiles();
    if (OwnsBox)
        ReleaseBox();
    if (OnError)
        OnError(*this, ErrorText);
}

void TFastStreamTransmitter::CompleteReceivedNow()
{
    platform::AssertMainThread();
    uint32_t peerId;
    {
        std::lock_guard lock(mutex_);
        if (Direction != tdReceive || !completing_)
            return;
        peerId = PeerId;
    }
    if (destroyed_ || finished_)
        return;
    SendEnd(peerId);
    DoCompletedOnce();
}

void TFastStreamTransmitter::SendEnd(uint32_t EndPeerId)
{
    if (Registry.Host().SendToServer)
        Registry.Host().SendToServer(BuildFastStreamFinished(PeerLogin, EndPeerId));
}

bool TFastStreamTransmitter::CompleteOnLastAck(uint32_t Attempt)
{
    platform::AssertMainThread();
    if (Direction != tdSend || destroyed_ || finished_)
        return false;
    {
        std::lock_guard lock(mutex_);
        if (attempt_ != Attempt || !tableBuilt_ || table_.Count() == 0 || table_.Base() < table_.Count())
            return false;
    }
    Registry.ExpectLateEnd(PeerLogin, Id);
    DoCompletedOnce();
    return true;
}

void TFastStreamTransmitter::DoCompletedOnce()
{
    if (destroyed_ || finished_)
        return;
    DoCompleted();
}

void TFastStreamTransmitter::DoCompleted()
{
    finished_ = true;
    ended_ = true;
    StopSendThread();
    CloseFiles();
    if (OwnsBox)
        ReleaseBox();
}

void TFastStreamTransmitter::CloseFiles()
{
    std::lock_guard lock(mutex_);
    // A transfer that stops keeps what it holds for the next attempt.
    if (Direction == tdReceive && resume_ && tableBuilt_ && contiguousBytes_ > resumeWritten_) {
        try {
            WriteResume();
        } catch (const std::system_error&) {
            platform::LogCaught(platform::LogLevel::Warning, "stream", "writing the resume offset of a stopped transfer");
        }
    }
    file_.reset();
    resume_.reset();
}

void TFastStreamTransmitter::ReleaseBox()
{
    TPtoPBoxPtr box;
    {
        std::lock_guard lock(mutex_);
        box.swap(box_);
    }
    if (box) {
        try {
            Registry.Boxes().FreeBox(box);
        } catch (...) {
            platform::LogCaught(platform::LogLevel::Warning, "stream", "freeing the box of a block stream");
        }
    }
}

void TFastStreamTransmitter::StopSendThread()
{
    std::shared_ptr<TSendStreamThread> thread;
    {
        std::lock_guard lock(mutex_);
        thread.swap(thread_);
        sendingAtOnce_ = false;
        atOnceStop_ = true;
        // Under the lock: the thread sees the flag at its next look at the window, and no
        // wake-up is lost between its look and its wait.
        if (thread)
            thread->Terminate();
    }
    resendTimer_.Stop();
    if (!thread)
        return;
    sendWake_.notify_all();
    // No wait here (the main thread may be the caller): a stopped thread sends nothing more,
    // since it looks at the flag under the box's lock before each block, so a block of its own
    // still under way goes out before anything sent after this call. Its join is left to the
    // pump.
    thread->Stop();
}

void TFastStreamTransmitter::Destroy()
{
    if (destroyed_.exchange(true))
        return;
    ended_ = true;
    StopSendThread();
    {
        std::lock_guard lock(mutex_);
        DropPrepared();
    }
    CloseFiles();
    Registry.Unregister(this);
    opening_ = false;
    if (OwnsBox)
        ReleaseBox();
}

} // namespace talvane
