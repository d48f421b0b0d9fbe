// Video talks: a two-way camera exchange with one contact. The invitation, answer, cancel,
// stop and connected notice (77 to 81) travel over the server connection; the H.263 frames
// (82, in parts of at most 6,000 bytes) and their acknowledgements (83) through a peer box.
//
// One talk is active per client: the codec, the camera, the frame queue and the counters
// belong to the client's TVideoTalks, so two clients in one process never share them.
//
// Threads:
// - TVideoTransmitter, TVideoTalks' registry and the client entry points: main thread;
// - the camera delivers frames on its capture thread (CaptureFrame: queue only);
// - TSendVideoThread encodes and sends (encoder and counters under SendLock);
// - 82 and 83 run on the box's link thread or, relayed, on the main thread (decoder and
//   reassembly under DecodeLock).
#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/H263Codec.h"
#include "core/net/ServerDispatcher.h"
#include "platform/MainThread.h"
#include "core/talks/TalkSetup.h"
#include "core/streams/TalvanePtoPBox.h"
#include "core/common/TalvaneTypes.h"

namespace platform {
class VideoCapture;
}

namespace talvane {

class TVideoTalks;

// ---- the pure rules of the sender and the receiver (any thread, no state of their own) ----

inline constexpr size_t kVideoPartSize = 6000;
inline constexpr size_t kVideoMaxFrameBytes = 8180;   // the sender's limit
inline constexpr size_t kVideoRecordBytes = 10244;    // the receiver's reassembly room
inline constexpr size_t kVideoMaxQueuedFrames = 100;
inline constexpr int64_t kVideoMaxUnacked = 20;
inline constexpr uint32_t kVideoMaxPauseRounds = 100;
inline constexpr uint32_t kVideoRestartRequestMs = 3000;

struct TVideoSendCounters {
    uint32_t FrameNumber = 0;
    int64_t LastAcked = -1;
    bool Paused = false;
    uint32_t PauseRounds = 0;
};

enum class TVideoSendStep : uint8_t {
    Wait,      // sleep 50 ms and try again
    Restart,   // close and reopen the compressor, then go on with the pass
    Take,      // take the oldest queued frame and send it
};

// Steps 2 to 4 of one pass of the send loop: the pause rule, then whether a frame is taken.
// queued is the number of raw frames waiting. Restart is returned once per long pause; the
// caller reopens the compressor (counters reset) and calls again.
TVideoSendStep VideoSendPass(TVideoSendCounters& c, size_t queued);
// An acknowledgement from the peer: -1 (0xFFFFFFFF) asks for a restart.
void VideoAckArrived(TVideoSendCounters& c, uint32_t ack);

// The frame queue's two bounds. The camera's side: a frame is queued unless the sender is
// paused or more than kVideoMaxQueuedFrames wait already (so at most 101 raw frames are held).
inline bool VideoQueueTakes(size_t queued, bool paused) { return !paused && queued <= kVideoMaxQueuedFrames; }
// The sender's side: with kVideoMaxQueuedFrames or more waiting (the link cannot keep up) it
// drops them all and restarts its compressor, keeping its counters.
inline bool VideoQueueOverflowed(size_t queued) { return queued >= kVideoMaxQueuedFrames; }

// The picture quality chosen for the frames sent: smoother pictures cost fewer bytes a
// second, clearer ones more; every level keeps the frame limit the receiver can take.
enum class TVideoQuality : uint8_t { Smooth, Standard, Clear };
platform::H263Settings VideoQualitySettings(TVideoQuality quality);
// A stored number back to a level; anything unknown is the standard one.
TVideoQuality VideoQualityFromNumber(int number);

// The parts of a compressed frame: (offset, length) each.
std::vector<std::pair<size_t, size_t>> VideoFrameParts(size_t size);

// One parsed 82.
struct TVideoFramePart {
    std::string LoginName;
    bool Big = false;
    uint32_t FrameNumber = 0;
    bool Key = false;
    uint16_t Size = 0;
    uint8_t PartCount = 0;
    uint8_t PartNumber = 0;
    std::string Data;
};
// False when the body is shorter than its fields.
bool ParseVideoFramePart(const TFrame& frame, TVideoFramePart& out);
std::vector<uint8_t> BuildVideoFramePart(const std::string& peer, bool big, uint32_t frameNumber, bool key,
    uint16_t size, uint8_t partCount, uint8_t partNumber, const uint8_t* data, size_t len);

// The receiver's reassembly of one frame, with the order rule.
class TVideoReassembly {
public:
    enum class TResult : uint8_t {
        Incomplete,      // part taken, more to come
        Complete,        // the whole frame is in Data()
        OutOfOrder,      // not the expected frame: dropped; the caller may ask for a restart
        Refused,         // a size above the limit, or a part outside the frame: frame dropped
    };
    // Part 0 of frame 0 resets LastDecoded (the caller reopens its decoder first: Reopened()).
    TResult Add(const TVideoFramePart& part);
    // The compressed frame once Complete; Decoded() then records it and clears the record.
    const std::vector<uint8_t>& Data() const { return data_; }
    void Decoded();
    void Clear();
    void ResetSequence() { Clear(); lastDecoded_ = -1; }
    int64_t LastDecoded() const { return lastDecoded_; }
    uint32_t FrameNumber() const { return frameNumber_; }
    bool Key() const { return key_; }

private:
    bool key_ = false;
    uint32_t frameNumber_ = 0;
    int32_t size_ = 0;
    int32_t received_ = 0;
    std::vector<uint8_t> data_;
    std::vector<bool> have_;   // bytes already written (a part sent twice is refused)
    int64_t lastDecoded_ = -1;
};

// ---- the talk ----

class TVideoTransmitter;

// The send thread of one talk: waits for a direct box (inviting side), starts the camera on
// the main thread, then compresses the queued frames and sends them. Created, started and
// stopped on the main thread; it keeps itself alive while it runs and holds what it uses (the
// talks' state, the box, whether a camera was there when it started), reaching the talk only
// through its hand-offs, which a stop refuses. So a stop never waits for it: the pump joins
// it once it has ended.
class TSendVideoThread : public std::enable_shared_from_this<TSendVideoThread> {
public:
    TSendVideoThread(std::shared_ptr<TVideoTransmitter> transmitter);
    ~TSendVideoThread();
    void Start();
    // Terminates it and drops a hand-off it still waits for (81, the camera); never waits.
    void Stop();
    void Terminate() { terminated_ = true; }
    bool Terminated() const { return terminated_; }
    bool Finished() const { return finished_; }
    const std::string LoginName;

private:
    void Execute();
    bool Sleep(uint32_t ms);   // false once terminated
    std::weak_ptr<TVideoTransmitter> transmitter_;
    std::shared_ptr<TVideoTalks> unit_;
    TPtoPBoxPtr box_;
    const bool cameraReported_;
    std::atomic<bool> terminated_ { false };
    std::atomic<bool> finished_ { false };
    platform::OwnedThread thread_;
    platform::HandOffChannel channel_;   // the thread's own, set when it starts
};

class TVideoTransmitter : public TTalk, public std::enable_shared_from_this<TVideoTransmitter> {
public:
    // Use TVideoTalks::Create.
    TVideoTransmitter(TVideoTalks& unit, std::string loginName, bool isRequester);
    ~TVideoTransmitter() override;

    std::atomic<bool> Connected { false };
    std::atomic<bool> Capturing { false };
    std::shared_ptr<TSendVideoThread> SendThread;
    // Set by the window that shows the talk, so the video window finds its chat window; the
    // core never reads it. Main thread.
    std::uintptr_t OwnerTag = 0;

    // Main thread.
    void SendResponse(bool accept);
    // Makes this side's box; once it went direct (or its wait ran out) the talk is connected.
    void OpenBox();
    void BindBox(uint32_t boxID);
    void StartCapture();
    void SendConnected() { SendConnectedNotice(); }
    TVideoTalks& Unit() { return unit_; }

private:
    void BoxReady();
    TVideoTalks& unit_;
    platform::MainThreadTimer acceptPause_;
};

// The video family's events: the shared ones and these.
struct TVideoTalkEvents : TTalkEvents {
    std::function<void(const std::string& Login, bool SendBig, bool ReceiveBig)> Connectted;
    // A picture from the peer or from this side's camera, on the main thread.
    std::function<void(const std::string& Login, const TBitmap& Picture)> ReceivedImage;
    std::function<void(const std::string& Login, const TBitmap& Picture)> CapturedImage;
    // The talk is connected but this side has no camera to send from (none reported, or it
    // would not open): the peer sees no picture from here. Main thread.
    std::function<void(const std::string& Login)> NoCamera;
};

struct TVideoTalkOptions {
    uint32_t AcceptPauseMs = 250;
    uint32_t OpenBoxPasses = 100;      // of 30 ms
    uint32_t DirectWaitPasses = 501;   // of 10 ms, inviting side's send thread
};

// The video talks of one client: registry (Find, Create, FreeAll, EndTalksExcept and the
// handlers of 77, 79 and 80 come with TTalkRegistry) and the state one active talk uses.
class TVideoTalks : public TTalkRegistry<TVideoTalks, TVideoTransmitter>,
                    public std::enable_shared_from_this<TVideoTalks> {
public:
    // Boxes: the client's box list (outlives the talks).
    TVideoTalks(TPtoPBoxList& boxes, TTalkHost host, TVideoTalkEvents events);
    ~TVideoTalks();
    TVideoTalkOptions Options;
    const TTalkEvents& Events() const override { return events_; }

    // ---- registry: main thread ----
    // Takes the talk out of the registry and releases everything it holds. Idempotent.
    void Free(const std::shared_ptr<TVideoTransmitter>& talk);
    std::shared_ptr<TVideoTransmitter> Active() const;
    void SetActive(const std::shared_ptr<TVideoTransmitter>& talk);

    // ---- handlers (77-81 main thread; 82, 83 any thread). fromBox: the direct link's
    // box, null when relayed (the login in the body is then the server's word for the
    // sender).
    void HandleConnected(const TFrame& f);
    // The peer accepted this side's invitation: the talk becomes the active one.
    void AnswerAccepted(const std::shared_ptr<TVideoTransmitter>& talk) { SetActive(talk); }
    void HandleFrameData(const TFrame& f, TTalvanePtoPBox* fromBox);
    void HandleFrameAck(const TFrame& f, TTalvanePtoPBox* fromBox);

    // ---- sender state (SendLock) ----
    std::mutex SendLock;
    TVideoSendCounters Counters;
    std::deque<std::vector<uint8_t>> Queue;
    std::unique_ptr<platform::H263Encoder> Encoder;
    std::atomic<bool> SendBig { false };
    void OpenCompressor();    // SendLock held, with the chosen quality
    // The quality of the frames sent from now on: an open compressor is opened again with it
    // (its next frame a key frame), the frame counters kept. Any thread.
    void SetQuality(TVideoQuality quality);
    TVideoQuality Quality() const { return quality_.load(); }
    void CloseCompressor();   // SendLock held
    // Step 1 of a send pass: a full queue is dropped and the compressor reopened, the counters
    // kept. True when that happened. SendLock held.
    bool DropOverflowedQueue();
    // Capture thread: one camera picture.
    void CaptureFrame(const uint8_t* bits, size_t len);

    // ---- camera: main thread ----
    bool CaptureOpen() const;
    void ReleaseCapture();
    platform::VideoCapture* Capture() { return capture_.get(); }

    // ---- receiver state (DecodeLock) ----
    bool DecoderOpen() const { return decoderOpen_; }
    void OpenDecompressor();   // DecodeLock held
    void CloseDecompressor();  // DecodeLock held
    std::mutex DecodeLock;
    std::atomic<bool> ReceiveBig { false };

    // ---- counters (any thread) ----
    std::atomic<uint64_t> FramesSent { 0 }, PartsSent { 0 }, BytesSent { 0 }, FramesDecoded { 0 },
        AcksSent { 0 }, AcksReceived { 0 }, RestartRequests { 0 }, Restarts { 0 }, ForeignFrames { 0 },
        RefusedParts { 0 }, DecodeFailures { 0 }, QueueOverflows { 0 };

    // The active talk's peer and box for the link threads. Any thread.
    bool ActivePeer(std::string& login, TPtoPBoxPtr& box) const;

private:
    friend class TVideoTransmitter;
    friend class TSendVideoThread;
    bool FromPeer(const std::string& bodyLogin, TTalvanePtoPBox* fromBox, std::string& peer, TPtoPBoxPtr& box);
    enum TPictureKind : uint8_t { pkCaptured, pkReceived };
    // Hands a picture to the main thread's OnCapturedVideoImage or OnReceivedVideoImage.
    void FirePicture(TPictureKind kind, const uint8_t* bits, size_t len, int width, int height);

    const TVideoTalkEvents events_;
    mutable std::mutex activeLock_;
    std::shared_ptr<TVideoTransmitter> active_;
    std::string activePeer_;
    TPtoPBoxPtr activeBox_;
    std::unique_ptr<platform::VideoCapture> capture_;
    std::atomic<bool> decoderOpen_ { true };
    std::atomic<TVideoQuality> quality_ { TVideoQuality::Standard };
    std::unique_ptr<platform::H263Decoder> decoder_;
    TVideoReassembly record_;
    platform::Tick lastRestartRequest_ = 0;
    // Pictures for the main thread: the newest waits; one hand-off queued at a time.
    std::mutex pictureLock_;
    struct TPictureSlot {
        TBitmap Picture;
        bool Pending = false;
    } pictures_[2];
};

// A bottom-up BGR picture (Windows DIB) as a top-down 24-bit TBitmap.
TBitmap DibToBitmap(const uint8_t* bits, size_t len, int width, int height);

} // namespace talvane
