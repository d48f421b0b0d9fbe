// Remote-control talks: frames, region packing, control hand-over, the screen thread and
// the per-client registry.
#include "core/talks/RemoteControlTransmitter.h"
#include "platform/Log.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include <zlib.h>

#include "platform/MainThread.h"
#include "platform/ScreenBitmap.h"
#include "core/net/TalvaneProtocol.h"

namespace talvane {

namespace {
// Runs remote-control talks, in which the requester shows its screen and the invited side watches
// and may be given control. Frames from the server connection or a box link enter the registry,
// are parsed into one body type and go to the talk, negotiation to HandleControl and screen or
// input traffic to HandleBox. On the sharing side a thread packs screen regions, cuts them into
// blocks and spends one credit per region; the watcher's acknowledgement brings the credit back. A
// talk needs its box before screen or input can flow. The thread shares its credit and stop flag
// with the main thread under its own lock.
TFrameWriter Start(uint8_t type, const std::string& login)
{
    TFrameWriter w(type);
    w.ShortString(login);
    return w;
}
// Logs whatever is thrown and carries on, so that one failing step does not skip the next: in
// EndTalk a failed ReleaseAll must not keep the box from being freed.
template <class F> void Quietly(F&& f)
{
    try {
        f();
    } catch (...) {
        platform::LogCaught(platform::LogLevel::Warning, "remote", "remote-control step");
    }
}
// Small frames (acknowledgements, input, a region's last block) must not wait for the
// peer's delayed acknowledgement. The direct link may come up (or be replaced) at any time
// after the connected notice, so this is applied to the current link at each use.
void NoDelay(TTalvanePtoPBox& box)
{
    // A relayed box is left alone. A failure is only logged, since the setting affects delay and
    // not content.
    if (box.Mode() != bmServer) Quietly([&] { box.SetNoDelay(1); });
}
} // namespace

// One byte per pixel, 4096 x 4096 = 16,777,216, plus the BMP header. The same limit bounds the
// block count a header may announce and the unpacked size a region may claim.
size_t MaxRemoteRegionBytes()
{
    // An 8-bit BMP of 4096 x 4096 pixels (rows already multiples of 4 bytes).
    return platform::kBmp8HeaderBytes + platform::kMaxBitmapPixels;
}

std::vector<uint8_t> BuildRemoteControlFrame(uint8_t Type, const std::string& Login) { return Start(Type, Login).Finish(); }
std::vector<uint8_t> BuildRemoteControlAnswer(uint8_t Type, const std::string& Login, bool Yes)
{
    return Start(Type, Login).Bool(Yes).Finish();
}
std::vector<uint8_t> BuildRemoteControlConnected(const std::string& Login, uint32_t BoxID)
{
    return Start(mtRemoteControlConnected, Login).U32(BoxID).Finish();
}
std::vector<uint8_t> BuildRemoteScreenSize(const std::string& Login, uint32_t Width, uint32_t Height, uint32_t Bits)
{
    return Start(mtRemoteControlScreenSize, Login).U32(Width).U32(Height).U32(Bits).Finish();
}
// The fields are 16 bits wide, so a region can have at most 65,535 blocks; SendRegion checks this
// before it fills the header.
std::vector<uint8_t> BuildRemoteRegionHeader(const std::string& Login, const TRemoteRegionHeader& H)
{
    return Start(mtRemoteControlRegionHeader, Login).U16(H.Left).U16(H.Top).U16(H.Width).U16(H.Height).U16(H.BlockCount).Finish();
}
// Anything beyond kRemoteBlockSize is cut off without notice, so the caller must slice the data
// itself. The parser refuses a longer block.
std::vector<uint8_t> BuildRemoteRegionBlock(const std::string& Login, uint16_t Number, const uint8_t* Data, size_t Count)
{
    return Start(mtRemoteControlRegionBlock, Login).U16(Number).Bytes(Data, std::min(Count, kRemoteBlockSize)).Finish();
}
std::vector<uint8_t> BuildRemoteInput(const std::string& Login, const platform::InputMessage& M)
{
    // 16 is the byte length of the four 32-bit fields that follow (4 x 4). The parser refuses a
    // smaller length, accepts a larger one and ignores the extra bytes.
    return Start(mtRemoteControlInput, Login).Byte(16).U32(M.message).U32(M.wParam).U32(M.lParam).U32(M.result).Finish();
}
std::vector<uint8_t> BuildRemoteCursorPos(const std::string& Login, int32_t X, int32_t Y)
{
    return Start(mtRemoteControlCursorPosition, Login).I32(X).I32(Y).Finish();
}

// Throws TProtocolError for an oversized block or a short input record, so callers parse inside a
// try block. Types without a case, such as a request, a cancel or an acknowledgement, yield just
// the type and the login.
TRemoteControlBody ParseRemoteControl(const TFrame& Frame)
{
    TRemoteControlBody b;
    b.Type = Frame.Type;
    TFrameReader r = Frame.Reader();
    b.Login = r.ShortString();
    switch (Frame.Type) {
    case mtRemoteControlResponse:
    case mtRemoteControlControlResponse:
    case mtRemoteControlBeControlResponse:
        // Any value other than 1 counts as no, so an odd byte can never grant anything.
        b.Yes = r.Byte() == 1;
        break;
    case mtRemoteControlConnected:
        b.BoxID = r.U32();
        break;
    case mtRemoteControlScreenSize:
        b.Width = r.U32();
        b.Height = r.U32();
        b.Bits = r.U32();
        break;
    case mtRemoteControlRegionHeader:
        b.Region.Left = r.U16();
        b.Region.Top = r.U16();
        b.Region.Width = r.U16();
        b.Region.Height = r.U16();
        b.Region.BlockCount = r.U16();
        break;
    case mtRemoteControlRegionBlock:
        b.BlockNumber = r.U16();
        b.BlockData = r.RestRaw();
        // HandleBox copies the whole block into a slot of kRemoteBlockSize bytes and relies on
        // this limit; without it the last slot could be overrun.
        if (b.BlockData.size() > kRemoteBlockSize) throw TProtocolError("region block too long");
        break;
    case mtRemoteControlInput: {
        const uint8_t len = r.Byte();
        if (len < 16) throw TProtocolError("input record too short");
        b.Input.message = r.U32();
        b.Input.wParam = r.U32();
        b.Input.lParam = r.U32();
        b.Input.result = r.U32();
        break;
    }
    case mtRemoteControlCursorPosition:
        b.X = r.I32();
        b.Y = r.I32();
        break;
    default:
        break;
    }
    return b;
}

// The result is the unpacked length in four bytes, lowest first, then the zlib stream. A length of
// 1,000 (0x3E8) is written as E8 03 00 00. An empty result means that compression failed.
std::vector<uint8_t> PackRemoteRegion(const std::vector<uint8_t>& Bmp)
{
    uLongf bound = compressBound(static_cast<uLong>(Bmp.size()));
    std::vector<uint8_t> out(4 + bound);
    const uint32_t n = static_cast<uint32_t>(Bmp.size());
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(n >> (8 * i));
    // bound goes in as the room available and comes back as the bytes written, which the resize
    // below depends on.
    if (compress2(out.data() + 4, &bound, Bmp.data(), static_cast<uLong>(Bmp.size()), Z_DEFAULT_COMPRESSION) != Z_OK)
        return {};
    out.resize(4 + bound);
    return out;
}

// Reverses PackRemoteRegion and returns nothing for input that is too short, too large or damaged.
std::optional<std::vector<uint8_t>> UnpackRemoteRegion(const uint8_t* Data, size_t Count, size_t MaxBytes)
{
    if (Count < 4) return std::nullopt;
    const uint32_t n = uint32_t(Data[0]) | uint32_t(Data[1]) << 8 | uint32_t(Data[2]) << 16 | uint32_t(Data[3]) << 24;
    // The length comes from the peer, so it is checked before memory is allocated for it.
    if (n == 0 || n > MaxBytes) return std::nullopt;
    std::vector<uint8_t> out(n);
    uLongf got = n;
    // The stream must fill exactly n bytes. A longer one makes uncompress fail, and a shorter one
    // is caught by comparing got with n.
    if (uncompress(out.data(), &got, Data + 4, static_cast<uLong>(Count - 4)) != Z_OK || got != n) return std::nullopt;
    return out;
}

// Rounds up: one full block gives 1, one byte more gives 2, and 0 bytes give 0. The result is 16
// bits wide, so the caller must first rule out more than 65,535 blocks.
uint16_t RemoteBlockCount(size_t Bytes)
{
    return static_cast<uint16_t>((Bytes + kRemoteBlockSize - 1) / kRemoteBlockSize);
}

// The rules of control as a pure function: the result says whether control is allowed afterwards,
// whether to send a frame and whether to fire an event. Local events are sent to the peer and peer
// events are not, otherwise the two sides would answer each other without end. A grant from the
// wrong side leaves the permission as it was.
TRemoteControlStep RemoteControlTransition(bool IsSharer, bool Allowed, TRemoteControlEvent Event)
{
    switch (Event) {
    case TRemoteControlEvent::GrantLocal:
        // Only the user whose screen is shown hands control over.
        if (!IsSharer) return { Allowed, false, false };
        return { true, true, true };
    case TRemoteControlEvent::DeclineLocal:
        return { false, true, true };
    case TRemoteControlEvent::CancelLocal:
        return { false, true, true };
    case TRemoteControlEvent::PeerAllow:
        // The watcher cannot grant itself control of this screen.
        if (IsSharer) return { Allowed, false, false };
        return { true, false, true };
    // Accepted in either role, because taking control away needs no permission.
    case TRemoteControlEvent::PeerDeny:
    case TRemoteControlEvent::PeerCancel:
        return { false, false, true };
    }
    return { Allowed, false, false };
}

// =========================================================================================
// Screen thread
// =========================================================================================

std::shared_ptr<TSendScreenThread> TSendScreenThread::Start(std::string PeerLogin, const TPtoPBoxPtr& Box, const TRemoteControlOptions& Options)
{
    platform::ScreenCaptureOptions options;
    options.display = Options.Display;
    options.compareIntervalMs = Options.CompareIntervalMs;
    std::unique_ptr<platform::ScreenSource> capture
        = Options.MakeScreen ? Options.MakeScreen() : platform::ScreenCapture::Create(options);
    // Without a screen source or a box no thread is made, and StartSendScreen reports false.
    if (!capture || !Box) return nullptr;
    std::shared_ptr<TSendScreenThread> t(new TSendScreenThread());
    t->login_ = std::move(PeerLogin);
    // Send locks this pointer for each frame, so a waiting screen thread does not keep a freed box
    // alive.
    t->box_ = Box;
    t->capture_ = std::move(capture);
    // The lambda holds its own reference to the object, so the talk can drop SendThread at once
    // while the loop is still finishing.
    t->thread_.Start(
        [self = t](const platform::HandOffChannel&) {
            self->Execute();
            self->ended_ = true;
        },
        platform::TThreadHolds::Itself);
    return t;
}

TSendScreenThread::~TSendScreenThread() = default;

void TSendScreenThread::Stop()
{
    {
        std::lock_guard lock(lock_);
        // Set under the lock so that the thread cannot test the flag, miss the wake-up and then go
        // to sleep.
        terminated_ = true;
    }
    wake_.notify_all();
    thread_.Stop();
}

// Called for each acknowledged region. The cap also absorbs late acknowledgements that arrive
// after Execute has refilled the credit by itself.
void TSendScreenThread::AddCredit()
{
    {
        std::lock_guard lock(lock_);
        // Never more than the window: a peer cannot make us flood it.
        if (credit_ < kRemoteInitialCredit) ++credit_;
    }
    wake_.notify_all();
}

uint8_t TSendScreenThread::Credit() const
{
    std::lock_guard lock(lock_);
    return credit_;
}

// The box is looked up anew for each frame. If it goes away in the middle of a region, the
// remaining blocks are dropped quietly.
void TSendScreenThread::Send(const std::vector<uint8_t>& Frame)
{
    auto box = box_.lock();
    if (!box || box->Destroying()) return;
    box->SendData(Frame);
}

void TSendScreenThread::SendFormat()
{
    const platform::ScreenRecord r = capture_->ReadRecord();
    // For a format change the record holds width, bits, height, while the frame wants width,
    // height, bits; hence the order 0, 2, 1.
    Send(BuildRemoteScreenSize(login_, uint32_t(r.value[0]), uint32_t(r.value[2]), uint32_t(r.value[1])));
}

// Returns true only when a whole region was handed to Send; on false, Execute pauses before the
// next poll.
bool TSendScreenThread::SendRegion()
{
    const platform::ScreenRecord r = capture_->ReadRecord();
    // Here the record holds left, top, right, bottom, with right and bottom exclusive: left 100
    // and right 300 give a width of 200.
    const int width = r.value[2] - r.value[0], height = r.value[3] - r.value[1];
    const uint8_t* pixels = capture_->RegionPixels(r);
    if (!pixels || width <= 0 || height <= 0) return false;
    // The source rows hold four bytes per pixel, and the BMP made from them holds one.
    const std::vector<uint8_t> bmp = platform::EncodeBmp8(pixels, size_t(width) * 4, width, height);
    const std::vector<uint8_t> packed = PackRemoteRegion(bmp);
    // Without this limit the 16-bit block count would wrap and the watcher would take a part for
    // the whole region.
    if (packed.empty() || packed.size() > size_t(0xFFFF) * kRemoteBlockSize) return false;
    TRemoteRegionHeader h { uint16_t(r.value[0]), uint16_t(r.value[1]), uint16_t(width), uint16_t(height), RemoteBlockCount(packed.size()) };
    if (auto box = box_.lock()) NoDelay(*box);
    {
        // Taken before the first frame goes: on a fast link the acknowledgement may be back
        // before this thread is done sending, and must find the credit already taken.
        std::lock_guard lock(lock_);
        if (credit_ > 0) --credit_;
    }
    Send(BuildRemoteRegionHeader(login_, h));
    // Blocks go in rising order because the watcher treats the highest number as the end of the
    // region. The counter cannot wrap, as BlockCount is at most 65,535.
    for (uint16_t i = 0; i < h.BlockCount; ++i) {
        const size_t at = size_t(i) * kRemoteBlockSize;
        // Only the last block may be shorter; its real size tells the watcher where the packed
        // data ends.
        Send(BuildRemoteRegionBlock(login_, i, packed.data() + at, std::min(kRemoteBlockSize, packed.size() - at)));
    }
    ++regionsSent_;
    return true;
}

void TSendScreenThread::Execute()
{
    // Sent before the first poll so that the watcher knows the screen's size before a region
    // arrives.
    Quietly([&] { SendFormat(); });
    uint32_t waits = 0;
    std::unique_lock lock(lock_);
    while (!terminated_) {
        // With no credit nothing is captured, so a slow watcher slows the sender down and regions
        // do not pile up.
        if (credit_ == 0) {
            wake_.wait_for(lock, std::chrono::milliseconds(50));
            // A lost acknowledgement must not stall the screen for good.
            if (++waits >= 100) {
                credit_ = kRemoteInitialCredit;
                waits = 0;
            }
            continue;
        }
        waits = 0;
        // Capturing and sending run without the lock, so AddCredit and Stop on the main thread
        // need not wait for a slow pass.
        lock.unlock();
        bool sent = false;
        try {
            const uint8_t result = capture_->Poll();
            if (result == platform::kScreenPollRegion)
                sent = SendRegion();
            else if (result == platform::kScreenPollFormat)
                SendFormat();
        } catch (...) {
            platform::LogCaught(platform::LogLevel::Warning, "remote", "screen send pass");
        }
        lock.lock();
        // After a region the next poll follows at once. After a format frame, an idle poll or an
        // error the thread rests for up to 10 ms, so it does not spin; a stop or a new credit
        // wakes it sooner.
        if (!sent && !terminated_) wake_.wait_for(lock, std::chrono::milliseconds(10));
    }
}

// =========================================================================================
// Talk
// =========================================================================================

TRemoteControlTransmitter::TRemoteControlTransmitter(TRemoteControlRegistry& Registry, std::string LoginName_, bool IsRequester_)
    : LoginName(std::move(LoginName_))
    , IsRequester(IsRequester_)
    , registry_(Registry)
{
}

TRemoteControlTransmitter::~TRemoteControlTransmitter() { EndTalk(); }

// Ends the talk without firing events, and can be called again: both Free and the destructor reach
// it, and the flag makes later calls return at once.
void TRemoteControlTransmitter::EndTalk()
{
    if (ended_) return;
    ended_ = true;
    OpeningBox = false;
    // Never waited for: it sends nothing once the box below is being freed.
    if (SendThread) SendThread->Stop();
    SendThread.reset();
    if (replay_) Quietly([&] { replay_->ReleaseAll(); });
    replay_.reset();
    regionData_.clear();
    if (Box) {
        // The member is emptied before FreeBox runs, so code reached from there finds a talk
        // without a box and SendBox does nothing.
        TPtoPBoxPtr box = std::move(Box);
        Box.reset();
        Quietly([&] { registry_.Boxes().FreeBox(box); });
    }
}

const TTalkHost& TRemoteControlTransmitter::Host() const { return registry_.Host(); }
const TRemoteControlEvents& TRemoteControlTransmitter::Events() const { return registry_.Events(); }

void TRemoteControlTransmitter::SendServer(const std::vector<uint8_t>& Frame) { Host().Send(Frame); }
// Drops the frame without an error when there is no box or it is being destroyed.
void TRemoteControlTransmitter::SendBox(const std::vector<uint8_t>& Frame)
{
    if (Box && !Box->Destroying()) Box->SendData(Frame);
}

void TRemoteControlTransmitter::SendRequest()
{
    if (Host().IsBlacklisted(LoginName)) return;
    SendServer(BuildRemoteControlFrame(mtRemoteControlRequest, LoginName));
    FireTalkEvent(Events().SendedRequest, LoginName);
}

// The answer goes out before OpenBox sends the connected notice, so the requester hears of the
// acceptance first. On a refusal the caller frees the talk.
void TRemoteControlTransmitter::SendResponse(bool Accept)
{
    SendServer(BuildRemoteControlAnswer(mtRemoteControlResponse, LoginName, Accept));
    Accepted = Accept;
    Refused = !Accept;
    FireTalkEvent(Events().GettedResponse, LoginName, Accept);
    if (Accept) OpenBox();
}

void TRemoteControlTransmitter::OpenBox()
{
    // The box works relayed by the server from the start and moves to a direct link by
    // itself, so the connected notice goes at once.
    Box = registry_.Boxes().CreateBox(LoginName, false, true);
    if (!Box) return;
    // The box number lets the requester find its own end of this box when the notice reaches
    // HandleControl.
    SendServer(BuildRemoteControlConnected(LoginName, Box->BoxID));
    Connected = true;
    FireTalkEvent(Events().Connectted, LoginName);
}

// Tells the peer and the listeners but frees nothing; TMediaTalks::Cancel does that afterwards.
void TRemoteControlTransmitter::Cancel()
{
    SendServer(BuildRemoteControlFrame(mtRemoteControlCancel, LoginName));
    Cancelled = true;
    FireTalkEvent(Events().GettedCancel, LoginName);
}

void TRemoteControlTransmitter::Stop()
{
    SendServer(BuildRemoteControlFrame(mtRemoteControlStop, LoginName));
    Stopped = true;
    // True means that this side stopped the talk; the registry passes false when the peer did.
    FireTalkEvent(Events().GettedStop, LoginName, true);
}

void TRemoteControlTransmitter::SendControlRequest()
{
    if (Host().IsBlacklisted(LoginName)) return;
    SendServer(BuildRemoteControlFrame(mtRemoteControlControlRequest, LoginName));
    FireTalkEvent(Events().SendedControlRequest, LoginName);
}

// Neither a control request nor this answer changes ControlAllowed; only ApplyControl does.
void TRemoteControlTransmitter::SendControlResponse(bool Accept)
{
    SendServer(BuildRemoteControlAnswer(mtRemoteControlControlResponse, LoginName, Accept));
    FireTalkEvent(Events().GettedControlResponse, LoginName, Accept);
}

// The single place where ControlAllowed changes. When the sharer grants control, the transition
// gives allowed, send, fire: a yes goes to the peer and BeControlResponse fires with true. The
// watcher then gets PeerAllow, which allows and fires but sends nothing back.
void TRemoteControlTransmitter::ApplyControl(TRemoteControlEvent Event)
{
    const bool was = ControlAllowed;
    const TRemoteControlStep s = RemoteControlTransition(IsRequester, ControlAllowed, Event);
    ControlAllowed = s.Allowed;
    // Runs only on the step from allowed to not allowed, so that input still held for the peer is
    // let go when control ends.
    if (was && !ControlAllowed && replay_) Quietly([&] { replay_->ReleaseAll(); });
    if (s.Send) {
        // A cancel has its own frame type; a grant and a decline share the answer frame, with the
        // new permission as its yes or no.
        if (Event == TRemoteControlEvent::CancelLocal)
            SendServer(BuildRemoteControlFrame(mtRemoteControlControlCancelled, LoginName));
        else
            SendServer(BuildRemoteControlAnswer(mtRemoteControlBeControlResponse, LoginName, s.Allowed));
    }
    // A grant from the wrong side ends here. A local one is ignored, and one from the peer is
    // counted and logged.
    if (!s.Fire) {
        if (Event == TRemoteControlEvent::PeerAllow) {
            ++ForgedGrantsRefused;
            LogRefusedFrame("remote", mtRemoteControlBeControlResponse, "a grant of control from " + LoginName + " that was never asked for");
        }
        return;
    }
    if (Event == TRemoteControlEvent::CancelLocal || Event == TRemoteControlEvent::PeerCancel)
        FireTalkEvent(Events().CancelControl, LoginName);
    else
        FireTalkEvent(Events().BeControlResponse, LoginName, ControlAllowed);
}

void TRemoteControlTransmitter::SendBeControlResponse(bool Allow)
{
    ApplyControl(Allow ? TRemoteControlEvent::GrantLocal : TRemoteControlEvent::DeclineLocal);
}

void TRemoteControlTransmitter::CancelControl() { ApplyControl(TRemoteControlEvent::CancelLocal); }

void TRemoteControlTransmitter::SendInput(const platform::InputMessage& M)
{
    // Only the watching side sends input, and only after the sharer's grant has arrived. Other
    // input is dropped without an event.
    if (!ControlAllowed || !Box || IsRequester) return;
    NoDelay(*Box);
    SendBox(BuildRemoteInput(LoginName, M));
}

bool TRemoteControlTransmitter::StartSendScreen()
{
    // One screen thread per talk: SendThread is reset only in EndTalk, so a second start returns
    // false.
    if (!IsRequester || !Box || SendThread) return false;
    // Frames name the peer: relayed ones would otherwise come back to this client.
    SendThread = TSendScreenThread::Start(LoginName, Box, registry_.Options);
    return SendThread != nullptr;
}

void TRemoteControlTransmitter::HandleControl(const TRemoteControlBody& B)
{
    switch (B.Type) {
    case mtRemoteControlConnected:
        Connected = true;
        // The accepting side has created the box, so the requester only looks it up by number and
        // login. A box it already has is kept.
        if (IsRequester && !Box) Box = registry_.Boxes().FindBox(B.BoxID, LoginName);
        FireTalkEvent(Events().Connectted, LoginName);
        break;
    case mtRemoteControlControlRequest:
        if (Host().IsBlacklisted(LoginName)) return;
        FireTalkEvent(Events().GettedControlRequest, LoginName);
        break;
    case mtRemoteControlControlResponse:
        FireTalkEvent(Events().GettedControlResponse, LoginName, B.Yes);
        break;
    case mtRemoteControlControlCancelled:
        ApplyControl(TRemoteControlEvent::PeerCancel);
        break;
    case mtRemoteControlBeControlResponse:
        ApplyControl(B.Yes ? TRemoteControlEvent::PeerAllow : TRemoteControlEvent::PeerDeny);
        break;
    default:
        break;
    }
}

// Takes the box traffic of both roles: screen frames count only for the watcher, acknowledgements
// and input only for the sharer. Frames for the other role are ignored.
void TRemoteControlTransmitter::HandleBox(const TRemoteControlBody& B)
{
    switch (B.Type) {
    case mtRemoteControlScreenSize:
        if (IsRequester) return;
        // Clamped before the conversion, so that a peer's 0xFFFFFFFF becomes 32,767 and not a
        // negative width.
        PeerWidth = int(std::min<uint32_t>(B.Width, 0x7FFF));
        PeerHeight = int(std::min<uint32_t>(B.Height, 0x7FFF));
        PeerBits = int(std::min<uint32_t>(B.Bits, 64));
        FireTalkEvent(Events().ScreenSize, LoginName, PeerWidth, PeerHeight);
        break;
    case mtRemoteControlRegionHeader: {
        if (IsRequester) return;
        // Data that does not compress grows a little, so the limit adds 1 percent and 64 bytes,
        // then one block for the remainder. Leaving out the BMP header, that is 16,777,216 +
        // 167,772 + 64 = 16,945,052 bytes before the division.
        const size_t maxBlocks = (MaxRemoteRegionBytes() + MaxRemoteRegionBytes() / 100 + 64) / kRemoteBlockSize + 1;
        // A count of 0 or one above the limit leaves the region closed, so nothing is allocated
        // and its blocks are ignored.
        regionOpen_ = B.Region.BlockCount > 0 && B.Region.BlockCount <= maxBlocks;
        region_ = B.Region;
        // A new header discards a region that was not finished.
        regionData_.clear();
        regionLength_ = 0;
        if (regionOpen_) regionData_.resize(size_t(B.Region.BlockCount) * kRemoteBlockSize);
        break;
    }
    case mtRemoteControlRegionBlock: {
        if (IsRequester || !regionOpen_ || B.BlockNumber >= region_.BlockCount) return;
        // Each number has a fixed slot in the buffer, so a repeated block overwrites itself and
        // the buffer does not grow.
        const size_t at = size_t(B.BlockNumber) * kRemoteBlockSize;
        std::memcpy(regionData_.data() + at, B.BlockData.data(), B.BlockData.size());
        regionLength_ = at + B.BlockData.size();
        // The highest number alone marks the end; blocks are not counted, so this depends on their
        // arriving in order. At that moment regionLength_ is the full packed size.
        if (B.BlockNumber + 1u != region_.BlockCount) return;
        // Closed before unpacking, so a repeated last block cannot fire the image or send the
        // acknowledgement twice.
        regionOpen_ = false;
        Quietly([&] {
            auto bmp = UnpackRemoteRegion(regionData_.data(), regionLength_, MaxRemoteRegionBytes());
            // Leaves only the lambda, so the acknowledgement below is still sent.
            if (!bmp) return;
            auto decoded = platform::DecodeBmp(bmp->data(), bmp->size());
            if (!decoded) return;
            TBitmap bitmap;
            bitmap.Width = decoded->width;
            bitmap.Height = decoded->height;
            bitmap.PixelFormat = TBitmap::pf32bit;
            bitmap.Stride = decoded->width * 4;
            bitmap.Pixels = std::move(decoded->pixels);
            FireTalkEvent(Events().ScreenImage, LoginName, region_.Left, region_.Top, region_.Width,
                region_.Height, LastCursor, bitmap);
        });
        // Acknowledged even when it failed to decode, so the credit comes back.
        if (Box) NoDelay(*Box);
        SendBox(BuildRemoteControlFrame(mtRemoteControlRegionAck, LoginName));
        regionData_.clear();
        // clear alone would keep the capacity, which can be some 16 MB, for as long as the talk
        // lasts.
        regionData_.shrink_to_fit();
        break;
    }
    case mtRemoteControlRegionAck:
        if (IsRequester && SendThread) SendThread->AddCredit();
        break;
    case mtRemoteControlInput:
        // The sharer relies on its own ControlAllowed, whatever the peer believes about its
        // permission.
        if (!IsRequester || !ControlAllowed) {
            // Once per talk: a peer that keeps sending would fill the log.
            if (InputsDropped++ == 0)
                LogRefusedFrame("remote", mtRemoteControlInput, "input from " + LoginName + " without control granted");
            return;
        }
        // Made on the first permitted input, so a talk in which control is never used creates no
        // replay object.
        if (!replay_)
            replay_ = registry_.Options.MakeInput ? registry_.Options.MakeInput()
                                                  : platform::InputReplay::Create(registry_.Options.Display);
        if (replay_ && replay_->Replay(B.Input))
            ++InputsReplayed;
        else
            ++InputsDropped;
        break;
    case mtRemoteControlCursorPosition:
        if (IsRequester) return;
        // An unchanged position fires no event. The stored one also goes along with each
        // ScreenImage event.
        if (B.X != LastCursor.X || B.Y != LastCursor.Y) {
            LastCursor = { B.X, B.Y };
            FireTalkEvent(Events().CursorPos, LoginName, LastCursor);
        }
        break;
    default:
        break;
    }
}

// =========================================================================================
// Registry
// =========================================================================================

TRemoteControlRegistry::TRemoteControlRegistry(TPtoPBoxList& Boxes, TTalkHost Host, TRemoteControlEvents Events)
    : boxes_(Boxes)
    , host_(std::move(Host))
    , events_(std::move(Events))
{
}

TRemoteControlRegistry::~TRemoteControlRegistry() { FreeAll(); }

TRemoteControlPtr TRemoteControlRegistry::Create(const std::string& LoginName, bool IsRequester)
{
    // At the limit null comes back and no talk is registered, so callers must test the result.
    if (talks_.size() >= kMaxTalks) return nullptr;
    auto t = std::make_shared<TRemoteControlTransmitter>(*this, LoginName, IsRequester);
    talks_.push_back(t);
    return t;
}

// With several talks for one login the earliest registered is returned.
TRemoteControlPtr TRemoteControlRegistry::Find(const std::string& LoginName) const
{
    for (const auto& t : talks_)
        if (SameText(t->LoginName, LoginName)) return t;
    return nullptr;
}

TRemoteControlPtr TRemoteControlRegistry::ByBox(const TTalvanePtoPBox& Box) const
{
    // Compares the objects' addresses, since a frame from a link is identified by its box and not
    // by the login in it.
    for (const auto& t : talks_)
        if (t->Box.get() == &Box) return t;
    return nullptr;
}

std::vector<TRemoteControlPtr> TRemoteControlRegistry::Talks() const { return talks_; }

// Talk must not refer to an element of talks_ itself: the erase would move another pointer into
// that place, or leave none, before EndTalk is called.
void TRemoteControlRegistry::Free(const TRemoteControlPtr& Talk)
{
    if (!Talk) return;
    auto it = std::find(talks_.begin(), talks_.end(), Talk);
    // Taken out of the list first, so that code reached from EndTalk no longer finds this talk.
    if (it != talks_.end()) talks_.erase(it);
    Talk->EndTalk();
}

void TRemoteControlRegistry::FreeAll()
{
    while (!talks_.empty()) {
        TRemoteControlPtr t = talks_.back();
        // Removed before it is ended, so the loop finishes even if EndTalk throws. The newest talk
        // goes first.
        talks_.pop_back();
        Quietly([&] { t->EndTalk(); });
    }
}

// Takes frames from the server connection. Only an invitation may arrive without a talk; other
// types must match one by login or are counted as refused.
void TRemoteControlRegistry::HandleServerFrame(const TFrame& Frame)
{
    TRemoteControlBody b;
    try {
        b = ParseRemoteControl(Frame);
    } catch (const std::exception& e) {
        ++FramesRefused;
        LogRefusedFrame("remote", Frame.Type, std::string("malformed body: ") + e.what());
        return;
    }
    if (b.Type == mtRemoteControlRequest) {
        if (host_.IsBlacklisted(b.Login)) return;
        if (!Create(b.Login, false)) return;
        FireTalkEvent(events_.GettedRequest, b.Login);
        return;
    }
    TRemoteControlPtr t = Find(b.Login);
    if (!t) {
        ++FramesRefused;
        LogRefusedFrame("remote", Frame.Type, "no talk with " + b.Login);
        return;
    }
    switch (b.Type) {
    case mtRemoteControlResponse:
        // Only the side that sent the invitation can receive an answer to it.
        if (!t->IsRequester) return;
        t->Accepted = b.Yes;
        t->Refused = !b.Yes;
        FireTalkEvent(events_.GettedResponse, b.Login, b.Yes);
        // A refusal ends the talk here. After a yes it stays registered and waits for the
        // connected notice.
        if (!b.Yes) Free(t);
        return;
    case mtRemoteControlCancel:
        t->Cancelled = true;
        // The event fires before Free, so a listener can still find the talk. The cases for the
        // answer and the stop keep the same order.
        FireTalkEvent(events_.GettedCancel, b.Login);
        Free(t);
        return;
    case mtRemoteControlStop:
        t->Stopped = true;
        FireTalkEvent(events_.GettedStop, b.Login, false);
        Free(t);
        return;
    case mtRemoteControlCursorPosition:
    case mtRemoteControlInput:
    case mtRemoteControlRegionAck:
    case mtRemoteControlRegionBlock:
    case mtRemoteControlRegionHeader:
    case mtRemoteControlScreenSize:
        // Relayed box frames carry the sender's login: its talk, and only once it is connected.
        if (!t->Connected) {
            ++FramesRefused;
            LogRefusedFrame("remote", Frame.Type, "screen frame before the talk with " + b.Login + " is connected");
            return;
        }
        t->HandleBox(b);
        return;
    default:
        t->HandleControl(b);
        return;
    }
}

// The box alone decides which talk receives the frame; the login in the body is parsed but not
// used for the choice.
void TRemoteControlRegistry::HandleLinkFrame(const TPtoPBoxPtr& Box, const TFrame& Frame)
{
    TRemoteControlPtr t = Box ? ByBox(*Box) : nullptr;
    if (!t) {
        ++FramesRefused;
        LogRefusedFrame("remote", Frame.Type, "no talk on this box");
        return;
    }
    TRemoteControlBody b;
    try {
        b = ParseRemoteControl(Frame);
    } catch (const std::exception& e) {
        ++FramesRefused;
        LogRefusedFrame("remote", Frame.Type, std::string("malformed body: ") + e.what());
        return;
    }
    t->HandleBox(b);
}

void TRemoteControlRegistry::RegisterHandlers(TServerDispatcher& Dispatcher, TPtoPBoxList& Boxes)
{
    // Relies on the family's type numbers forming one unbroken range from
    // mtRemoteControlBeControlResponse up to mtRemoteControlRequest. These handlers hold a plain
    // this, so the registry must outlive their use by the dispatcher.
    for (int type = mtRemoteControlBeControlResponse; type <= mtRemoteControlRequest; ++type)
        Dispatcher.Register(uint8_t(type), [this](const TFrame& f) { HandleServerFrame(f); });
    // The registry must already be owned by a shared pointer; otherwise this stays empty and link
    // frames are dropped.
    std::weak_ptr<TRemoteControlRegistry> weak = weak_from_this();
    auto onLink = [weak](TTalvanePtoPBox& Box, const TFrame& Frame, TBoxLinkKind) {
        // Link frames are handled on the main thread, in arrival order.
        TPtoPBoxPtr box = Box.shared_from_this();
        // The job runs later, so it owns a copy of the frame and a reference to the box. If the
        // registry has gone by then, the lock fails and the frame is dropped.
        platform::Queue([weak, box, Frame] {
            if (auto r = weak.lock()) r->HandleLinkFrame(box, Frame);
        });
    };
    // Only the screen, cursor, input and acknowledgement types are accepted from a link;
    // negotiation frames are taken from the server connection alone.
    for (int type = mtRemoteControlCursorPosition; type <= mtRemoteControlScreenSize; ++type)
        Boxes.RegisterLinkHandler(uint8_t(type), onLink);
}

} // namespace talvane
