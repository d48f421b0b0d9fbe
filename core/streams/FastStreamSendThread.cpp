// The sending side's thread: it picks, packs and sends blocks within the window the
// acknowledgements open.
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
// Send thread
// =========================================================================================

TSendStreamThread::TSendStreamThread(TFastStreamPtr Transmitter, TPtoPBoxPtr Box, std::shared_ptr<TStreamFile> File,
    uint32_t FirstBlock_, uint32_t LastBlock_, uint32_t ResendMs_)
    : FirstBlock(FirstBlock_)
    , LastBlock(LastBlock_)
    , ResendMs(ResendMs_)
    , transmitter_(std::move(Transmitter))
    , box_(std::move(Box))
    , file_(std::move(File))
{
}

TSendStreamThread::~TSendStreamThread() = default;

void TSendStreamThread::Start()
{
    // The thread keeps itself (and through it the transmitter, box and file) until it ends.
    thread_.Start(
        [self = shared_from_this()](const platform::HandOffChannel&) {
            try {
                self->Execute();
            } catch (...) {
                platform::LogCaught(platform::LogLevel::Warning, "stream", "send thread of a block stream");
                // An exception ends the thread.
            }
            self->transmitter_.reset();
            self->box_.reset();
            self->file_.reset();
            self->finished_ = true;
        },
        platform::TThreadHolds::Itself);
}

void TSendStreamThread::Stop()
{
    Terminate();
    thread_.Stop();
}

void TSendStreamThread::Terminate()
{
    terminated_ = true;
}

int TSendStreamThread::Credit() const
{
    auto t = transmitter_;
    if (!t)
        return 0;
    std::lock_guard lock(t->mutex_);
    return TFastStreamTransmitter::kInitialCredit - static_cast<int>(t->inFlight_.size());
}

bool TBlockSender::Send(const TStreamFile& File, TTalvanePtoPBox& Box, const std::string& LoginGbk, uint32_t PeerId, int Level,
    uint32_t Block, int64_t Offset, size_t Length, const std::atomic<bool>& Stop, std::atomic<uint64_t>& Sent,
    std::atomic<uint64_t>* Resent)
{
    Begin();
    return Add(File, LoginGbk, PeerId, Level, Block, Offset, Length) && Flush(Box, Stop, Sent, Resent);
}

void TBlockSender::Begin()
{
    joined_.clear();
    blocks_ = 0;
}

bool TBlockSender::Add(const TStreamFile& File, const std::string& LoginGbk, uint32_t PeerId, int Level, uint32_t Block,
    int64_t Offset, size_t Length)
{
    raw_.resize(Length);
    if (!File.ReadAt(raw_.data(), Length, Offset))
        return false;
    Pack(raw_.data(), Length, LoginGbk, PeerId, Level, Block);
    return true;
}

bool TBlockSender::AddRun(const TStreamFile& File, const std::string& LoginGbk, uint32_t PeerId, int Level, uint32_t First,
    uint32_t Count, uint16_t BlockSize, int64_t FileSize)
{
    const int64_t offset = static_cast<int64_t>(First) * BlockSize;
    const auto length = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(Count) * BlockSize, FileSize - offset));
    raw_.resize(length);
    if (length == 0 || !File.ReadAt(raw_.data(), length, offset))
        return false;
    for (uint32_t k = 0; k < Count && static_cast<size_t>(k) * BlockSize < length; ++k) {
        const size_t at = static_cast<size_t>(k) * BlockSize;
        Pack(raw_.data() + at, std::min<size_t>(BlockSize, length - at), LoginGbk, PeerId, Level, First + k);
    }
    return true;
}

void TBlockSender::Pack(const uint8_t* Data, size_t Length, const std::string& LoginGbk, uint32_t PeerId, int Level, uint32_t Block)
{
    // Compressed straight behind the room left for the header: no copy of the block.
    const size_t start = joined_.size();
    joined_.resize(start + IdBlockHeadSize(LoginGbk));
    try {
        deflater_.Deflate(Data, Length, Level, joined_);
        PutFastStreamDataHeader(joined_, start, LoginGbk, PeerId, Block);
    } catch (...) {
        joined_.resize(start);
        throw;      // the caller's; only the half-built block is taken back
    }
    ++blocks_;
}

bool TBlockSender::Flush(TTalvanePtoPBox& Box, const std::atomic<bool>& Stop, std::atomic<uint64_t>& Sent,
    std::atomic<uint64_t>* Resent)
{
    const uint64_t blocks = blocks_;
    blocks_ = 0;
    if (blocks == 0) {
        joined_.clear();
        return true;
    }
    std::lock_guard boxLock(Box.Lock);
    if (Stop) {
        joined_.clear();
        return false;
    }
    Sent += blocks;
    if (Resent)
        *Resent += blocks;
    Box.SendOwnData(joined_);
    joined_.clear();
    return true;
}

bool TBlockSender::Prepare(const TStreamFile& File, const std::string& LoginGbk, uint32_t PeerId, int Level, uint32_t Count,
    uint16_t BlockSize, int64_t FileSize, std::vector<uint8_t>& Raw, std::vector<uint8_t>& Frames)
{
    Begin();
    if (!AddRun(File, LoginGbk, PeerId, Level, 0, Count, BlockSize, FileSize)) {
        Begin();
        return false;
    }
    Raw.swap(raw_);
    Frames.swap(joined_);
    Begin();
    return true;
}

bool TFastStreamTransmitter::PickBlock(uint32_t LastBlock, platform::Tick Now, uint32_t ResendMs, uint32_t& Block, bool& Resend)
{
    Resend = false;
    if (!inFlight_.empty() && platform::TickElapsed(Now, inFlight_.front().SentTick, ResendMs)) {
        // Overdue: sent again, still holding its place in the window.
        TInFlight f = inFlight_.front();
        inFlight_.erase(inFlight_.begin());
        f.SentTick = Now;
        inFlight_.push_back(f);
        Block = f.Block;
        Resend = true;
        return true;
    }
    return PickNewBlock(LastBlock, Now, Block);
}

bool TFastStreamTransmitter::PickNewBlock(uint32_t LastBlock, platform::Tick Now, uint32_t& Block)
{
    const uint32_t lowest = table_.Base();
    if (nextNew_ < lowest)
        nextNew_ = lowest;
    while (nextNew_ <= LastBlock && (table_.Flags(nextNew_) & TBlockTable::Acknowledged))
        ++nextNew_;
    if (static_cast<int>(inFlight_.size()) < kInitialCredit && nextNew_ <= LastBlock && table_.Tracked(nextNew_)) {
        Block = nextNew_++;
        inFlight_.push_back({ Block, Now });
        return true;
    }
    return false;
}

void TFastStreamTransmitter::SendNewBlocks(TBlockSender& Sender, const TSendStreamThread* Thread, const std::atomic<bool>& Stop)
{
    // The blocks the credit allows leave joined in one write, neighbours read from the file
    // at once, the box's lock and the stop looked at once for all of them.
    std::shared_ptr<TStreamFile> file;
    TPtoPBoxPtr box;
    int level;
    uint16_t blockSize;
    int64_t size;
    uint32_t blocks[kInitialCredit];
    int count = 0;
    {
        std::lock_guard lock(mutex_);
        if (ended_ || !file_ || !box_ || table_.Count() == 0 || thread_.get() != Thread || (!Thread && !sendingAtOnce_))
            return;
        const uint32_t last = Thread ? Thread->LastBlock : table_.Count() - 1;
        const platform::Tick now = platform::GetTickCount64();
        while (count < kInitialCredit && PickNewBlock(last, now, blocks[count]))
            ++count;
        file = file_;
        box = box_;
        level = sendLevel_;
        blockSize = blockSize_;
        size = size_;
    }
    if (count == 0)
        return;
    const uint32_t peerId = PeerId;
    Sender.Begin();
    for (int i = 0; i < count;) {
        int run = 1;
        while (i + run < count && blocks[i + run] == blocks[i] + static_cast<uint32_t>(run))
            ++run;
        // A block that cannot be read stays unacknowledged: the watchdog ends the transfer.
        if (!Sender.AddRun(*file, loginGbk_, peerId, level, blocks[i], static_cast<uint32_t>(run), blockSize, size))
            break;
        i += run;
    }
    Sender.Flush(*box, Stop, BlocksSent);
}

bool TFastStreamTransmitter::SendOnAck()
{
    // One thread at a time; when another one sends here, the woken send thread takes this
    // acknowledgement's credit.
    std::unique_lock sending(ackSendMutex_, std::try_to_lock);
    if (!sending.owns_lock())
        return false;
    std::shared_ptr<TSendStreamThread> thread;
    {
        std::lock_guard lock(mutex_);
        thread = thread_;
    }
    // Blocks sent at once all fit in the window: only a send thread's stream has more.
    if (thread)
        SendNewBlocks(ackSender_, thread.get(), thread->terminated_);
    return true;
}

void TSendStreamThread::Execute()
{
    TFastStreamTransmitter& t = *transmitter_;
    const uint32_t peerId = t.PeerId;
    int level;
    {
        std::lock_guard lock(t.mutex_);
        level = t.sendLevel_;
    }
    const uint32_t resendMs = ResendMs;
    for (;;) {
        uint32_t block = 0;
        bool resend = false;
        int64_t offset = 0;
        size_t length = 0;
        // A block is picked and sent under the lock an acknowledgement sends under, so one
        // an acknowledgement picks later never overtakes it on the link.
        std::unique_lock sending(t.ackSendMutex_);
        {
            std::unique_lock lock(t.mutex_);
            for (;;) {
                if (terminated_ || t.ended_ || !t.file_)
                    return;
                if (t.table_.Base() > LastBlock)
                    return;   // every block acknowledged
                const platform::Tick now = platform::GetTickCount64();
                if (t.PickBlock(LastBlock, now, resendMs, block, resend))
                    break;
                // Acknowledgements send the blocks their credit frees themselves; this thread
                // fills the first window, sends overdue blocks again and notices the end.
                uint32_t waitMs = 1000;
                if (!t.inFlight_.empty()) {
                    const uint64_t age = platform::TickDiff(now, t.inFlight_.front().SentTick);
                    waitMs = std::min<uint32_t>(waitMs, age < resendMs ? resendMs - age : 1);
                }
                sending.unlock();
                t.sendWake_.wait_for(lock, std::chrono::milliseconds(waitMs));
                // The same order as an acknowledgement's: its lock first.
                lock.unlock();
                sending.lock();
                lock.lock();
            }
            offset = static_cast<int64_t>(block) * t.blockSize_;
            length = static_cast<size_t>(std::min<int64_t>(t.blockSize_, t.size_ - offset));
        }
        CurrentBlock = block;
        if (!sender_.Send(*file_, *box_, t.loginGbk_, peerId, level, block, offset, length, terminated_, t.BlocksSent,
                resend ? &t.BlocksResent : nullptr))
            return;
    }
}

} // namespace talvane
