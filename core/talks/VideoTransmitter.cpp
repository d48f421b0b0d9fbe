// Video talks: set-up over the server, camera, H.263 and frames in parts through a box.
#include "core/talks/VideoTransmitter.h"
#include "platform/Log.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/MainThread.h"
#include "platform/SyntheticMedia.h"
#include "core/contacts/TalvaneLists.h"
#include "platform/Tick.h"
#include "platform/VideoCapture.h"

namespace talvane {

// ---------------------------------------------------------------------------------------
// Pure rules
// ---------------------------------------------------------------------------------------
TVideoSendStep VideoSendPass(TVideoSendCounters& c, size_t queued)
{
    // The difference is taken in 64-bit signed numbers because LastAcked can be negative: with
    // FrameNumber 7 and LastAcked -1000 it gives 1007, which an unsigned subtraction would spoil.
    const int64_t unacked = static_cast<int64_t>(c.FrameNumber) - c.LastAcked;
    if (unacked >= kVideoMaxUnacked && !c.Paused) {
        c.Paused = true;
        c.PauseRounds = 0;
    } else if (unacked < kVideoMaxUnacked && c.Paused) {
        c.Paused = false;
        c.PauseRounds = 0;
    }
    if (c.Paused) {
        // Each paused pass uses up one round, so waiting covers rounds 0 to kVideoMaxPauseRounds
        // inclusive before the codec is restarted. Nothing is reset here: the caller must reopen
        // the compressor, whose fresh counters end the pause.
        if (c.PauseRounds <= kVideoMaxPauseRounds) {
            ++c.PauseRounds;
            return TVideoSendStep::Wait;
        }
        return TVideoSendStep::Restart;
    }
    // A picture is taken only when two are queued, so one stays behind after the oldest is
    // removed.
    return queued < 2 ? TVideoSendStep::Wait : TVideoSendStep::Take;
}

void VideoAckArrived(TVideoSendCounters& c, uint32_t ack)
{
    // 0xFFFFFFFF is no frame number but the peer's request to start over. The extreme values make
    // the next VideoSendPass keep the pause and return Restart at once, as long as both limits lie
    // below 1000.
    if (ack == 0xFFFFFFFFu) {
        c.LastAcked = -1000;
        c.Paused = true;
        c.PauseRounds = 1000;
    } else {
        c.LastAcked = ack;
    }
}

std::vector<std::pair<size_t, size_t>> VideoFrameParts(size_t size)
{
    // The parts follow each other without gaps and only the last may be shorter: a size of two
    // full parts plus one byte gives three parts, the last one byte long. Size 0 gives no parts.
    std::vector<std::pair<size_t, size_t>> parts;
    for (size_t offset = 0; offset < size; offset += kVideoPartSize)
        parts.emplace_back(offset, std::min(kVideoPartSize, size - offset));
    return parts;
}

bool ParseVideoFramePart(const TFrame& frame, TVideoFramePart& out)
{
    // The fields must be read in the order BuildVideoFramePart writes them. When the reader throws
    // on a bad body, out may already be partly filled, so callers must not use it after false.
    try {
        auto r = frame.Reader();
        out.LoginName = r.ShortString();
        out.Big = r.Byte() == 1;
        out.FrameNumber = r.U32();
        out.Key = r.Byte() == 1;
        out.Size = r.U16();
        out.PartCount = r.Byte();
        out.PartNumber = r.Byte();
        out.Data = r.RestRaw();
        return true;
    } catch (const std::exception& e) {
        LogRefusedFrame("video", frame.Type, std::string("malformed body: ") + e.what());   // the caller counts it
        return false;
    }
}

std::vector<uint8_t> BuildVideoFramePart(const std::string& peer, bool big, uint32_t frameNumber, bool key,
    uint16_t size, uint8_t partCount, uint8_t partNumber, const uint8_t* data, size_t len)
{
    // The frame size travels in 16 bits and the part count and number in one byte each, so the
    // caller must keep the frame and its number of parts within those widths; the casts in Execute
    // would cut larger values silently.
    return TFrameWriter(mtVideoFramePart)
        .ShortString(peer)
        .Byte(big ? 1 : 0)
        .U32(frameNumber)
        .Byte(key ? 1 : 0)
        .U16(size)
        .Byte(partCount)
        .Byte(partNumber)
        .Bytes(data, len)
        .Finish();
}

void TVideoReassembly::Clear()
{
    // lastDecoded_ is left as it is, so dropping a half-gathered frame does not lose the place in
    // the sequence. Later parts of a dropped frame other than frame 0 no longer match frameNumber_
    // and come back as OutOfOrder.
    key_ = false;
    frameNumber_ = 0;
    size_ = 0;
    received_ = 0;
    data_.clear();
    have_.clear();
}

void TVideoReassembly::Decoded()
{
    // The number must be saved before Clear sets frameNumber_ to 0.
    lastDecoded_ = frameNumber_;
    Clear();
}

TVideoReassembly::TResult TVideoReassembly::Add(const TVideoFramePart& part)
{
    // Part 0 opens a new record and discards whatever was gathered before, so it has to arrive
    // ahead of the other parts of its frame.
    if (part.PartNumber == 0) {
        Clear();
        key_ = part.Key;
        frameNumber_ = part.FrameNumber;
        size_ = part.Size;
        if (size_ > static_cast<int32_t>(kVideoMaxFrameBytes)) {
            Clear();
            return TResult::Refused;
        }
        data_.assign(static_cast<size_t>(size_), 0);
        have_.assign(static_cast<size_t>(size_), false);
    }
    // Only the frame right after the last decoded one is accepted: after frame 6, parts of frame
    // 7. A key frame gets no exception. The second test turns away parts whose part 0 was not the
    // latest to open the record.
    if (lastDecoded_ + 1 != static_cast<int64_t>(part.FrameNumber) || frameNumber_ != part.FrameNumber)
        return TResult::OutOfOrder;
    // Only parts that lie inside the frame record and fill bytes not yet filled are taken.
    const size_t n = part.Data.size();
    const size_t size = static_cast<size_t>(size_);
    if (size == 0 || part.PartCount == 0 || part.PartNumber >= part.PartCount || n == 0 || n > size) {
        Clear();
        return TResult::Refused;
    }
    // The last part may be shorter, so it is placed from the end of the frame; the others sit at
    // their number times their own length. With size 2500 and parts of 1000, 1000 and 500 bytes,
    // part 1 goes to 1000 and part 2 to 2500 - 500 = 2000.
    const size_t offset = part.PartNumber + 1 == part.PartCount ? size - n : static_cast<size_t>(part.PartNumber) * n;
    if (offset > size - n) {
        Clear();
        return TResult::Refused;
    }
    // A repeated or overlapping part throws away the whole frame. Since no byte is counted twice,
    // received_ equals the number of filled bytes, and reaching size_ means the frame has no
    // holes.
    for (size_t i = offset; i < offset + n; ++i) {
        if (have_[i]) {
            Clear();
            return TResult::Refused;
        }
        have_[i] = true;
    }
    std::memcpy(data_.data() + offset, part.Data.data(), n);
    received_ += static_cast<int32_t>(n);
    return received_ == size_ ? TResult::Complete : TResult::Incomplete;
}

TBitmap DibToBitmap(const uint8_t* bits, size_t len, int width, int height)
{
    TBitmap bmp;
    bmp.Width = width;
    bmp.Height = height;
    bmp.PixelFormat = TBitmap::pf24bit;
    const size_t stride = platform::PictureRowSize(width);
    bmp.Stride = static_cast<int>(stride);
    bmp.Pixels.assign(stride * static_cast<size_t>(height), 0);
    for (int y = 0; y < height; ++y) {
        // Source rows run bottom-up and the bitmap's top-down, so row 0 of 3 is read from source
        // row 2. With a stride of 12 and only 30 bytes given, that row starts at 24 and gets 6
        // bytes; whatever the input does not reach stays zero.
        const size_t from = stride * static_cast<size_t>(height - 1 - y);
        if (from >= len) continue;
        std::memcpy(bmp.Pixels.data() + stride * static_cast<size_t>(y), bits + from, std::min(stride, len - from));
    }
    return bmp;
}

namespace {

const TTalkKind kVideoTalk {
    mtVideoRequest,
    mtVideoResponse,
    mtVideoCancel,
    mtVideoStop,
    mtVideoConnected,
};

std::vector<uint8_t> AckFrame(const std::string& peer, uint32_t frameNumber)
{
    return TFrameWriter(mtVideoFrameAck).ShortString(peer).U32(frameNumber).Finish();
}

bool CameraReported(const TTalkHost& host)
{
    return host.HasCamera() || platform::SyntheticMediaForced();
}

} // namespace

// ---------------------------------------------------------------------------------------
// TSendVideoThread
// ---------------------------------------------------------------------------------------
TSendVideoThread::TSendVideoThread(std::shared_ptr<TVideoTransmitter> transmitter)
    : LoginName(transmitter->LoginName)
    , transmitter_(transmitter)
    , unit_(transmitter->Unit().shared_from_this())
    , box_(transmitter->Box)
    , cameraReported_(CameraReported(transmitter->Unit().Host()))
{
}

void TSendVideoThread::Start()
{
    // The lambda holds a shared pointer to this object, so it outlives Execute even if the talk
    // lets go of it. The channel is stored first because Execute needs it to reach the main
    // thread.
    thread_.Start(
        [self = shared_from_this()](const platform::HandOffChannel& channel) {
            self->channel_ = channel;
            self->Execute();
        },
        platform::TThreadHolds::Itself);
}

void TSendVideoThread::Stop()
{
    // The flag goes up before the thread is stopped, so that Execute leaves its loops and skips
    // main-thread calls that have not yet run.
    terminated_ = true;
    thread_.Stop();
}

TSendVideoThread::~TSendVideoThread() { thread_.Stop(); }

bool TSendVideoThread::Sleep(uint32_t ms)
{
    // The wait is cut into slices of at most 10 ms so a stop is noticed quickly: 25 ms becomes 10,
    // 10 and 5. False means the thread was told to stop.
    for (uint32_t slept = 0; slept < ms && !terminated_; slept += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min<uint32_t>(10, ms - slept)));
    return !terminated_;
}

void TSendVideoThread::Execute()
{
    TVideoTalks& u = *unit_;
    // Talk methods run on the main thread, and the checks are made there, at the moment of the
    // call, because the talk may be freed while the call waits its turn. The weak pointer keeps
    // this thread from prolonging the talk's life.
    auto onMain = [this](void (TVideoTransmitter::*fn)()) {
        channel_.Synchronize([this, fn] {
            auto t = transmitter_.lock();
            if (t && !terminated_ && !t->Freed) ((*t).*fn)();
        });
    };
    try {
        bool requester = false;
        if (auto t = transmitter_.lock()) requester = t->IsRequester;
        // The inviting side answers the peer's connected notice with its own whether or not
        // it has a camera: the answering side connects only on it, and may have one itself.
        if (requester) {
            // Only a side that sends waits for the direct link (its pictures' size).
            for (uint32_t pass = 0; cameraReported_ && pass < u.Options.DirectWaitPasses && box_ && box_->Mode() == bmServer; ++pass)
                if (!Sleep(10)) break;
            // SendBig has to be settled before the compressor opens and the camera starts, as both
            // take their picture size from it. A box that goes through the server means small
            // pictures.
            u.SendBig = box_ && box_->Mode() != bmServer;
            {
                std::lock_guard lock(u.SendLock);
                u.CloseCompressor();
                u.OpenCompressor();
            }
            if (!terminated_) onMain(&TVideoTransmitter::SendConnected);
        }
        if (!terminated_) onMain(&TVideoTransmitter::StartCapture);
        bool capturing = false;
        // Without a camera the loop is skipped and this thread ends, while the talk itself stays
        // up and goes on receiving.
        if (auto t = transmitter_.lock()) capturing = t->Capturing;
        while (capturing && !terminated_ && u.Active()) {
            std::vector<uint8_t> data;
            bool key = false, big = false;
            uint32_t frameNumber = 0;
            {
                std::unique_lock lock(u.SendLock);
                u.DropOverflowedQueue();
                TVideoSendStep step = VideoSendPass(u.Counters, u.Queue.size());
                // Reopening the compressor empties the queue and zeroes the counters, so the step
                // is worked out again and sending resumes at frame 0. The peer's HandleFrameData
                // takes part 0 of frame 0 as the sign to renew its decoder.
                if (step == TVideoSendStep::Restart) {
                    u.CloseCompressor();
                    u.OpenCompressor();
                    ++u.Restarts;
                    step = u.Queue.size() < 2 ? TVideoSendStep::Wait : TVideoSendStep::Take;
                }
                if (step == TVideoSendStep::Wait) {
                    // The lock is released before sleeping; otherwise CaptureFrame could not add
                    // the pictures this loop is waiting for.
                    lock.unlock();
                    Sleep(50);
                    continue;
                }
                std::vector<uint8_t> raw = std::move(u.Queue.front());
                u.Queue.pop_front();
                platform::EncodedFrame enc;
                // Encoding stays under SendLock because SetQuality may replace the encoder from
                // another thread.
                bool ok = u.Encoder && u.Encoder->Encode(raw.data(), raw.size(), enc);
                // A failed, empty or oversized frame is not sent. The codec starts afresh, with
                // frame numbers from 0, so the peer is not left waiting for a number that never
                // comes.
                if (!ok || enc.data.size() > kVideoMaxFrameBytes || enc.data.empty()) {
                    u.CloseCompressor();
                    u.OpenCompressor();
                    ++u.Restarts;
                    lock.unlock();
                    Sleep(50);
                    continue;
                }
                data = std::move(enc.data);
                key = enc.key;
                big = u.SendBig;
                frameNumber = u.Counters.FrameNumber;
            }
            auto parts = VideoFrameParts(data.size());
            for (size_t i = 0; i < parts.size(); ++i) {
                // Checked before each part, so a talk that ends in the middle of a frame stops
                // sending without finishing it.
                if (terminated_ || !u.Active() || !box_) break;
                auto frame = BuildVideoFramePart(LoginName, big, frameNumber, key, static_cast<uint16_t>(data.size()),
                    static_cast<uint8_t>(parts.size()), static_cast<uint8_t>(i), data.data() + parts[i].first,
                    parts[i].second);
                {
                    std::lock_guard boxLock(box_->Lock);
                    box_->SendData(frame);
                }
                ++u.PartsSent;
                u.BytesSent += frame.size();
                // The pause spaces the parts out: a frame of 4 parts takes about 200 ms to send.
                // SendLock is not held meanwhile, so pictures and acknowledgements still get in.
                Sleep(50);
            }
            ++u.FramesSent;
            std::lock_guard lock(u.SendLock);
            // The number moves on only after the part loop, so all parts of one frame carry the
            // same number and the next frame follows by exactly one, as TVideoReassembly::Add
            // demands.
            ++u.Counters.FrameNumber;
        }
    } catch (...) {
        platform::LogCaught(platform::LogLevel::Warning, "video", "video send pass");
    }
    finished_ = true;
    platform::WakeMainThread();
}

// ---------------------------------------------------------------------------------------
// TVideoTransmitter
// ---------------------------------------------------------------------------------------
TVideoTransmitter::TVideoTransmitter(TVideoTalks& unit, std::string loginName, bool isRequester)
    : TTalk(unit, std::move(loginName), isRequester)
    , unit_(unit)
{
}

TVideoTransmitter::~TVideoTransmitter() = default;

void TVideoTransmitter::SendResponse(bool accept)
{
    auto self = shared_from_this();
    if (!SendAnswer(accept)) return;
    // The talk becomes the active one before its box opens, since BoxReady and BindBox only
    // refresh whatever talk is active at that time.
    unit_.SetActive(self);
    // A short pause before the box, as the peer's side expects; the main thread goes on.
    std::weak_ptr<TVideoTransmitter> weak = self;
    acceptPause_.Start(unit_.Options.AcceptPauseMs, [weak] {
        if (auto t = weak.lock(); t && !t->Freed) t->OpenBox();
    });
}

void TVideoTransmitter::OpenBox()
{
    std::weak_ptr<TVideoTransmitter> weak = shared_from_this();
    OpenBoxThen(unit_.Options.OpenBoxPasses * 30, [weak] {
        if (auto t = weak.lock()) t->BoxReady();
    });
}

void TVideoTransmitter::BoxReady()
{
    auto self = shared_from_this();
    const bool goesOn = BoxOpened();
    unit_.SetActive(unit_.Active());   // refresh the box the link threads see
    if (!goesOn) return;
    unit_.SendBig = Box->Mode() != bmServer;
    {
        // The codec is reopened after SendBig is known and before the connected notice goes out,
        // the same order Execute keeps on the inviting side.
        std::lock_guard lock(unit_.SendLock);
        unit_.CloseCompressor();
        unit_.OpenCompressor();
    }
    SendConnected();
}

void TVideoTransmitter::BindBox(uint32_t boxID)
{
    TTalk::BindBox(boxID);
    unit_.SetActive(unit_.Active());
    if (Box) unit_.SendBig = Box->Mode() != bmServer;
}

void TVideoTransmitter::StartCapture()
{
    const TTalkHost::TDevices devices = unit_.Host().ReadDevices();
    unit_.ReleaseCapture();
    // From here HandleFrameData accepts parts, with or without a camera on this side. The decoder
    // itself is made when the first frame needs it.
    unit_.decoderOpen_ = true;
    Capturing = false;
    // Whatever stops the camera here, the talk goes on receiving; the user hears why no
    // picture leaves this side.
    auto saysWhenNone = [this] {
        if (Capturing || Freed) return;
        platform::Log(platform::LogLevel::Info, "video", "no camera for the video talk with " + LoginName);
        // This runs from the destructor of atEnd, where an escaping exception would end the
        // program, so the handler's errors are caught here.
        try {
            FireTalkEvent(unit_.events_.NoCamera, LoginName);
        } catch (...) {
            platform::LogCaught(platform::LogLevel::Warning, "video", "no-camera event of a video talk");
        }
    };
    // The guard runs the check on every way out: no camera, failed open, exception or success.
    // After success Capturing is true and it says nothing.
    struct TAtEnd {
        std::function<void()> Run;
        ~TAtEnd() { Run(); }
    } atEnd { saysWhenNone };
    if (!CameraReported(unit_.Host())) return;
    try {
        const bool big = unit_.SendBig;
        auto capture = std::make_unique<platform::VideoCapture>();
        // The callback keeps a plain pointer to the unit, so the capture must not outlive it. The
        // unit owns the capture, and Free closes it together with the active talk.
        TVideoTalks* unit = &unit_;
        if (!capture->Open(devices.Video, big ? platform::kVideoBigWidth : platform::kVideoSmallWidth,
                big ? platform::kVideoBigHeight : platform::kVideoSmallHeight,
                [unit](const uint8_t* bits, size_t len) { unit->CaptureFrame(bits, len); },
                platform::PictureLayout::BottomUpBgr24, 8))
            return;
        unit_.capture_ = std::move(capture);
        Capturing = true;
    } catch (...) {
        platform::LogCaught(platform::LogLevel::Warning, "video", "opening the camera");
        Capturing = false;
        unit_.ReleaseCapture();
    }
}

// ---------------------------------------------------------------------------------------
// TVideoTalks
// ---------------------------------------------------------------------------------------
TVideoTalks::TVideoTalks(TPtoPBoxList& boxes, TTalkHost host, TVideoTalkEvents events)
    : TTalkRegistry(boxes, std::move(host), kVideoTalk)
    , events_(std::move(events))
{
}

TVideoTalks::~TVideoTalks()
{
    // Off the main thread only a stopped send thread lets go of the last hold, after the
    // client freed every talk (and the camera with the active one).
    if (!platform::IsMainThread())
        return;
    FreeAll();
    ReleaseCapture();
}

std::shared_ptr<TVideoTransmitter> TVideoTalks::Active() const
{
    std::lock_guard lock(activeLock_);
    return active_;
}

void TVideoTalks::SetActive(const std::shared_ptr<TVideoTransmitter>& talk)
{
    // Peer name and box are copied under the lock so that other threads can read a matching pair
    // without touching the talk. The copy does not follow later changes: whoever changes the
    // talk's Box must call this again.
    std::lock_guard lock(activeLock_);
    active_ = talk;
    activePeer_ = talk ? talk->LoginName : std::string();
    activeBox_ = talk ? talk->Box : nullptr;
}

bool TVideoTalks::ActivePeer(std::string& login, TPtoPBoxPtr& box) const
{
    std::lock_guard lock(activeLock_);
    if (!active_) return false;
    login = activePeer_;
    box = activeBox_;
    return true;
}

void TVideoTalks::Free(const std::shared_ptr<TVideoTransmitter>& talk)
{
    // When Unregister returns false, nothing is released here.
    if (!Unregister(talk)) return;
    const bool wasActive = Active() == talk;
    talk->OpeningBox = false;
    try {
        // The send thread is stopped before the codec is closed, because Execute uses and may
        // reopen it.
        if (talk->SendThread) {
            talk->SendThread->Stop();
            talk->SendThread.reset();
        }
        // The camera and the codec go with the talk that uses them, however it ends.
        if (wasActive) {
            ReleaseCapture();
            {
                std::lock_guard lock(SendLock);
                CloseCompressor();
            }
            {
                std::lock_guard lock(DecodeLock);
                CloseDecompressor();
            }
            SetActive(nullptr);
        }
    } catch (...) {
        platform::LogCaught(platform::LogLevel::Warning, "video", "freeing a video talk");
    }
    // Outside the try block, so the box is given back even when stopping the thread or closing the
    // devices threw.
    talk->ReleaseBox();
}

bool TVideoTalks::CaptureOpen() const { return capture_ && capture_->IsOpen(); }

void TVideoTalks::ReleaseCapture()
{
    if (capture_) {
        capture_->Close();
        capture_.reset();
    }
}

platform::H263Settings VideoQualitySettings(TVideoQuality quality)
{
    platform::H263Settings s;   // the standard level
    // The byte limit holds for each quality level: Execute discards larger frames and the peer's
    // reassembly refuses them.
    s.maxFrameBytes = kVideoMaxFrameBytes;
    switch (quality) {
    case TVideoQuality::Smooth:
        s.quality = 3000;
        s.dataRate = 96000;
        break;
    case TVideoQuality::Clear:
        s.quality = 9000;
        s.dataRate = 256000;
        break;
    case TVideoQuality::Standard:
        break;
    }
    return s;
}

TVideoQuality VideoQualityFromNumber(int number)
{
    switch (number) {
    case static_cast<int>(TVideoQuality::Smooth): return TVideoQuality::Smooth;
    case static_cast<int>(TVideoQuality::Clear): return TVideoQuality::Clear;
    // Unknown numbers fall back to Standard, so a caller can pass any stored value.
    default: return TVideoQuality::Standard;
    }
}

void TVideoTalks::SetQuality(TVideoQuality quality)
{
    // Stored even when no encoder is open, so the next OpenCompressor picks it up.
    quality_ = quality;
    std::lock_guard lock(SendLock);
    if (!Encoder) return;
    // OpenCompressor zeroes the counters; putting them back lets the frame numbers run on. If 40
    // was next, it still is, and the acknowledgements on their way keep their meaning.
    const TVideoSendCounters saved = Counters;
    OpenCompressor();
    Counters = saved;
}

void TVideoTalks::OpenCompressor()
{
    // The caller must hold SendLock, which guards the encoder, counters and queue. If the codec
    // does not open, Encoder stays null and Execute treats the next picture it takes as failed and
    // tries again.
    const bool big = SendBig;
    auto enc = std::make_unique<platform::H263Encoder>(big ? platform::kVideoBigWidth : platform::kVideoSmallWidth,
        big ? platform::kVideoBigHeight : platform::kVideoSmallHeight, platform::PictureLayout::BottomUpBgr24,
        VideoQualitySettings(quality_));
    Encoder = enc->IsOpen() ? std::move(enc) : nullptr;
    Counters = {};
    Queue.clear();
}

void TVideoTalks::CloseCompressor()
{
    Encoder.reset();
    Queue.clear();
}

void TVideoTalks::OpenDecompressor()
{
    // Called with DecodeLock held. A new decoder knows no earlier pictures, so the sequence is
    // reset with it, and the zeroed time lets the next restart request go out without waiting for
    // the interval.
    decoder_ = std::make_unique<platform::H263Decoder>();
    record_.ResetSequence();
    lastRestartRequest_ = 0;
    decoderOpen_ = true;
}

void TVideoTalks::CloseDecompressor()
{
    decoder_.reset();
    decoderOpen_ = false;
}

bool TVideoTalks::DropOverflowedQueue()
{
    // Call with SendLock held. Reopening the codec is what empties the queue; the counters are
    // kept, so unlike a restart the frame numbers go on and a pause stays in force.
    if (!VideoQueueOverflowed(Queue.size())) return false;
    const TVideoSendCounters saved = Counters;
    CloseCompressor();
    OpenCompressor();
    Counters = saved;
    ++QueueOverflows;
    return true;
}

void TVideoTalks::CaptureFrame(const uint8_t* bits, size_t len)
{
    auto t = Active();
    if (!t || !t->Connected) return;
    const bool big = SendBig;
    // The user's own picture is shown before the queue is tested, so the local view keeps moving
    // while sending is paused.
    FirePicture(pkCaptured, bits, len, big ? platform::kVideoBigWidth : platform::kVideoSmallWidth,
        big ? platform::kVideoBigHeight : platform::kVideoSmallHeight);
    std::lock_guard lock(SendLock);
    if (!VideoQueueTakes(Queue.size(), Counters.Paused)) return;
    Queue.emplace_back(bits, bits + len);
}

void TVideoTalks::FirePicture(TPictureKind kind, const uint8_t* bits, size_t len, int width, int height)
{
    TBitmap bmp = DibToBitmap(bits, len, width, height);
    std::lock_guard lock(pictureLock_);
    // The newest picture replaces one not yet delivered, and only one call per kind waits for the
    // main thread. If three pictures arrive before it runs, the handler gets the third alone, so a
    // slow handler builds up no backlog.
    pictures_[kind].Picture = std::move(bmp);
    if (pictures_[kind].Pending) return;
    pictures_[kind].Pending = true;
    std::weak_ptr<TVideoTalks> weak = weak_from_this();
    platform::Queue([weak, kind] {
        auto u = weak.lock();
        if (!u) return;
        TBitmap picture;
        {
            std::lock_guard lock(u->pictureLock_);
            picture = std::move(u->pictures_[kind].Picture);
            // Cleared together with taking the picture, under the same lock, so a picture arriving
            // right after this queues a new call.
            u->pictures_[kind].Pending = false;
        }
        auto t = u->Active();
        if (!t) return;
        // The talk goes on whatever the picture's handler does.
        try {
            FireTalkEvent(kind == pkReceived ? u->events_.ReceivedImage : u->events_.CapturedImage, t->LoginName,
                picture);
        } catch (...) {
            platform::LogCaught(platform::LogLevel::Warning, "video", "picture event of a video talk");
        }
    });
}

// ---- server handlers (main thread) ----
void TVideoTalks::HandleConnected(const TFrame& f)
{
    uint32_t boxID = 0;
    auto t = ConnectedTalk(f, boxID);
    if (!t) return;
    t->Connected = true;
    // The inviting side learns its box from this notice; the answering side opened its own in
    // OpenBox before sending its notice.
    if (t->IsRequester) t->BindBox(boxID);
    try {
        FireTalkEvent(events_.Connectted, t->LoginName, SendBig.load(), ReceiveBig.load());
    } catch (...) {
        platform::LogCaught(platform::LogLevel::Warning, "video", "connected event of a video talk");
    }
    // The event handler may have freed the talk, and a repeated connected notice must not start a
    // second send thread.
    if (!t->Freed && !t->SendThread) {
        t->SendThread = std::make_shared<TSendVideoThread>(t);
        t->SendThread->Start();
    }
}

// ---- box handlers (any thread) ----
bool TVideoTalks::FromPeer(const std::string& bodyLogin, TTalvanePtoPBox* fromBox, std::string& peer, TPtoPBoxPtr& box)
{
    if (!ActivePeer(peer, box)) return false;
    // Frames count only from the active talk's peer: on a direct link its box, relayed the
    // sender the server names.
    if (fromBox) {
        if (!SameText(fromBox->PeerLogin, peer)) return false;
        // While the active talk has no box yet, the matching login alone is enough; once it has
        // one, frames from another box of the same peer are turned away.
        if (box && box.get() != fromBox) return false;
        return true;
    }
    return SameText(bodyLogin, peer);
}

void TVideoTalks::HandleFrameData(const TFrame& f, TTalvanePtoPBox* fromBox)
{
    if (!decoderOpen_) return;
    TVideoFramePart part;
    if (!ParseVideoFramePart(f, part)) {
        ++RefusedParts;
        return;
    }
    std::string peer;
    TPtoPBoxPtr box;
    if (!FromPeer(part.LoginName, fromBox, peer, box)) {
        ++ForeignFrames;
        return;
    }
    std::vector<uint8_t> picture;
    int width = 0, height = 0;
    uint32_t frameNumber = 0;
    {
        std::lock_guard lock(DecodeLock);
        // Tested again under the lock, because the decoder may have been closed since the first,
        // unlocked look.
        if (!decoderOpen_) return;
        ReceiveBig = part.Big;
        // Part 0 of frame 0 means the sender has started its codec anew, so the old decoder state
        // and sequence are dropped before the part is added.
        if (part.PartNumber == 0 && part.FrameNumber == 0) {
            CloseDecompressor();
            OpenDecompressor();
        }
        switch (record_.Add(part)) {
        case TVideoReassembly::TResult::Incomplete:
            return;
        case TVideoReassembly::TResult::Refused:
            ++RefusedParts;
            return;
        case TVideoReassembly::TResult::OutOfOrder: {
            const platform::Tick now = platform::GetTickCount64();
            // Every part of a frame that does not fit ends up here, so requests are limited to one
            // per interval; otherwise one lost frame would set off a stream of restarts.
            if (platform::TickDiff(now, lastRestartRequest_) > kVideoRestartRequestMs) {
                lastRestartRequest_ = now;
                ++RestartRequests;
                if (box) box->SendData(AckFrame(peer, 0xFFFFFFFFu));
            }
            return;
        }
        case TVideoReassembly::TResult::Complete:
            break;
        }
        if (!decoder_) decoder_ = std::make_unique<platform::H263Decoder>();
        width = part.Big ? platform::kVideoBigWidth : platform::kVideoSmallWidth;
        height = part.Big ? platform::kVideoBigHeight : platform::kVideoSmallHeight;
        frameNumber = record_.FrameNumber();
        const bool ok = decoder_->Decode(record_.Data().data(), record_.Data().size(), width, height, picture);
        // The frame counts as decoded even when the decoder failed, so the next number is still
        // accepted. No acknowledgement goes out then, but a later one makes up for it, as the
        // sender keeps only the last number it received.
        record_.Decoded();
        if (!ok) {
            ++DecodeFailures;
            return;
        }
    }
    ++FramesDecoded;
    FirePicture(pkReceived, picture.data(), picture.size(), width, height);
    // The acknowledgement goes out after DecodeLock is released. It is what keeps the peer
    // sending: too many unacknowledged frames make its VideoSendPass pause.
    if (box) {
        box->SendData(AckFrame(peer, frameNumber));
        ++AcksSent;
    }
}

void TVideoTalks::HandleFrameAck(const TFrame& f, TTalvanePtoPBox* fromBox)
{
    std::string login;
    uint32_t ack = 0;
    try {
        auto r = f.Reader();
        login = r.ShortString();
        ack = r.U32();
    } catch (const std::exception& e) {
        ++RefusedParts;
        LogRefusedFrame("video", f.Type, std::string("malformed body: ") + e.what());
        return;
    }
    std::string peer;
    TPtoPBoxPtr box;
    if (!FromPeer(login, fromBox, peer, box)) {
        ++ForeignFrames;
        return;
    }
    ++AcksReceived;
    // The send thread reads and changes the same counters under this lock, so a restart request
    // cannot slip in halfway through its decision.
    std::lock_guard lock(SendLock);
    VideoAckArrived(Counters, ack);
}

} // namespace talvane
