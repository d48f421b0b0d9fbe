// Remote control: a peer watches this user's screen and, when this user grants it, drives
// its keyboard and mouse. One TRemoteControlTransmitter per talk; the talks of a client live
// in its TRemoteControlRegistry. Invitation, answers and control hand-over (225-228,
// 235-239) go relayed over the server connection; screen size, regions, their
// acknowledgements and input (229-234) go through the talk's peer-to-peer box.
//
// Control rules: only the sharing side (the inviting one, whose screen is shown) grants
// control; a grant (225 with 1) received by the sharing side is refused. Input is replayed
// only on the sharing side, only while control is granted, only the eight mouse and key
// messages, clamped to the screen. Box frames act on the talk of the box they arrived on.
//
// Threads: everything belongs to the main thread unless marked. The screen thread only
// polls the capture object and sends through a box it holds weakly.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/InputReplay.h"
#include "platform/MainThread.h"
#include "platform/ScreenCapture.h"
#include "core/net/ServerDispatcher.h"
#include "core/talks/TalkSetup.h"
#include "core/streams/TalvanePtoPBox.h"
#include "core/common/TalvaneTypes.h"

namespace talvane {

class TRemoteControlRegistry;

constexpr size_t kRemoteBlockSize = 4096;
constexpr uint8_t kRemoteInitialCredit = 3;
// A received region may hold at most a 4096 x 4096 bitmap.
size_t MaxRemoteRegionBytes();

// ---- frames (pure; any thread). Login is the name written after the header. ----
std::vector<uint8_t> BuildRemoteControlFrame(uint8_t Type, const std::string& Login);          // 239 237 236 228 226 231
std::vector<uint8_t> BuildRemoteControlAnswer(uint8_t Type, const std::string& Login, bool Yes); // 238 227 225
std::vector<uint8_t> BuildRemoteControlConnected(const std::string& Login, uint32_t BoxID);       // 235
std::vector<uint8_t> BuildRemoteScreenSize(const std::string& Login, uint32_t Width, uint32_t Height, uint32_t Bits);
struct TRemoteRegionHeader {
    uint16_t Left = 0, Top = 0, Width = 0, Height = 0, BlockCount = 0;
    bool operator==(const TRemoteRegionHeader&) const = default;
};
std::vector<uint8_t> BuildRemoteRegionHeader(const std::string& Login, const TRemoteRegionHeader& H);
std::vector<uint8_t> BuildRemoteRegionBlock(const std::string& Login, uint16_t Number, const uint8_t* Data, size_t Count);
std::vector<uint8_t> BuildRemoteInput(const std::string& Login, const platform::InputMessage& M);
std::vector<uint8_t> BuildRemoteCursorPos(const std::string& Login, int32_t X, int32_t Y);

// Parsed bodies (the frame body without its header). Each throws TProtocolError on a short body.
struct TRemoteControlBody {
    uint8_t Type = 0;
    std::string Login;
    bool Yes = false;                     // 238 227 225
    uint32_t BoxID = 0;                   // 235
    uint32_t Width = 0, Height = 0, Bits = 0; // 234
    TRemoteRegionHeader Region;           // 233
    uint16_t BlockNumber = 0;             // 232
    std::string BlockData;                // 232
    platform::InputMessage Input;         // 230
    int32_t X = 0, Y = 0;                 // 229
};
TRemoteControlBody ParseRemoteControl(const TFrame& Frame);

// Region data: [uncompressed size uint32][zlib stream] of a BMP file.
std::vector<uint8_t> PackRemoteRegion(const std::vector<uint8_t>& Bmp);
// Nothing when malformed or when the stated size exceeds MaxBytes.
std::optional<std::vector<uint8_t>> UnpackRemoteRegion(const uint8_t* Data, size_t Count, size_t MaxBytes);
uint16_t RemoteBlockCount(size_t Bytes);

// ---- control hand-over (pure) ----
enum class TRemoteControlEvent : uint8_t {
    GrantLocal,     // this user allows control (225 with 1 sent)
    DeclineLocal,   // this user refuses or withdraws (225 with 0)
    CancelLocal,    // this user ends control (226)
    PeerAllow,      // 225 with 1 received
    PeerDeny,       // 225 with 0 received
    PeerCancel,     // 226 received
};
struct TRemoteControlStep {
    bool Allowed = false;   // the state afterwards
    bool Send = false;      // the frame of the local event goes out
    bool Fire = false;      // the event is reported
    bool operator==(const TRemoteControlStep&) const = default;
};
TRemoteControlStep RemoteControlTransition(bool IsSharer, bool Allowed, TRemoteControlEvent Event);

// Settings of a client's remote-control talks. Main thread; read when a screen thread or
// an input replay is opened, so a change applies to the next one.
struct TRemoteControlOptions {
    // The X display whose screen is shared and where the peer's input is replayed
    // (empty: $DISPLAY).
    std::string Display;
    // Without DAMAGE on that display, the whole screen is compared at most this often (ms).
    uint32_t CompareIntervalMs = 100;
    // Where the screen is read and the granted input goes; empty: the display above. Tests
    // and the gallery put fakes here (platform/FakeRemoteDesk.h).
    std::function<std::unique_ptr<platform::ScreenSource>()> MakeScreen;
    std::function<std::unique_ptr<platform::InputSink>()> MakeInput;
};

// The remote-control events: the shared ones of talks and these. Main thread; an empty one
// fires nothing.
struct TRemoteControlEvents : TTalkEvents {
    std::function<void(const std::string& Login)> Connectted;
    std::function<void(const std::string& Login, int Width, int Height)> ScreenSize;
    std::function<void(const std::string& Login, int Left, int Top, int Width, int Height, const TPoint& Cursor,
        const TBitmap& Picture)>
        ScreenImage;
    std::function<void(const std::string& Login, const TPoint& Cursor)> CursorPos;
    std::function<void(const std::string& Login)> SendedControlRequest;
    std::function<void(const std::string& Login)> GettedControlRequest;
    std::function<void(const std::string& Login, bool Accepted)> GettedControlResponse;
    std::function<void(const std::string& Login)> CancelControl;
    std::function<void(const std::string& Login, bool Allowed)> BeControlResponse;
};

// ---- the screen thread (sharing side) ----
// It keeps itself alive while it runs and holds what it uses (its capture, its own copy of
// the peer's name, the box only while it sends through it), so a stop never waits for it:
// the pump joins it once it has ended.
class TSendScreenThread : public std::enable_shared_from_this<TSendScreenThread> {
public:
    // Opens the capture on Options.Display; nullptr when there is no screen to capture.
    // PeerLogin is the watcher's name, written into every frame (the server relays by it).
    static std::shared_ptr<TSendScreenThread> Start(std::string PeerLogin, const TPtoPBoxPtr& Box, const TRemoteControlOptions& Options);
    ~TSendScreenThread();
    // Tells the thread to end; never waits. Main thread.
    void Stop();
    bool Ended() const { return ended_.load(); }
    // One more region may go (a 231 arrived). Any thread.
    void AddCredit();
    uint8_t Credit() const;
    uint64_t RegionsSent() const { return regionsSent_.load(); }
private:
    TSendScreenThread() = default;
    void Execute();
    void SendFormat();
    // Takes one credit and sends the polled region; false when there was nothing to send.
    bool SendRegion();
    void Send(const std::vector<uint8_t>& Frame);
    std::string login_;
    std::weak_ptr<TTalvanePtoPBox> box_;
    std::unique_ptr<platform::ScreenSource> capture_;
    mutable std::mutex lock_;
    std::condition_variable wake_;
    uint8_t credit_ = kRemoteInitialCredit;
    bool terminated_ = false;
    std::atomic<uint64_t> regionsSent_ { 0 };
    std::atomic<bool> ended_ { false };
    platform::OwnedThread thread_;
};

// ---- one talk ----
class TRemoteControlTransmitter {
public:
    TRemoteControlTransmitter(TRemoteControlRegistry& Registry, std::string LoginName, bool IsRequester);
    ~TRemoteControlTransmitter();

    const std::string LoginName;
    TPtoPBoxPtr Box;
    const bool IsRequester;     // the sharing side
    bool Cancelled = false, Accepted = false, Refused = false, Stopped = false, Connected = false;
    bool ControlAllowed = false, OpeningBox = false;
    std::shared_ptr<TSendScreenThread> SendThread;
    // Watching side: the peer's screen.
    int PeerWidth = 0, PeerHeight = 0, PeerBits = 0;
    TPoint LastCursor;
    uint64_t ForgedGrantsRefused = 0;
    uint64_t InputsDropped = 0;
    uint64_t InputsReplayed = 0;

    void SendRequest();
    void SendResponse(bool Accept);
    void Cancel();
    void Stop();
    void SendControlRequest();
    void SendControlResponse(bool Accept);
    void SendBeControlResponse(bool Allow);
    void CancelControl();
    void SendInput(const platform::InputMessage& M);
    bool StartSendScreen();
    void OpenBox();

    // Inbound (already parsed).
    void HandleControl(const TRemoteControlBody& B);
    void HandleBox(const TRemoteControlBody& B);

private:
    friend class TRemoteControlRegistry;
    void SendServer(const std::vector<uint8_t>& Frame);
    void SendBox(const std::vector<uint8_t>& Frame);
    void ApplyControl(TRemoteControlEvent Event);
    void EndTalk();
    const TTalkHost& Host() const;
    const TRemoteControlEvents& Events() const;
    TRemoteControlRegistry& registry_;
    std::unique_ptr<platform::InputSink> replay_;
    TRemoteRegionHeader region_;
    std::vector<uint8_t> regionData_;
    size_t regionLength_ = 0;
    bool regionOpen_ = false;
    bool ended_ = false;
};

using TRemoteControlPtr = std::shared_ptr<TRemoteControlTransmitter>;

// The talks of one client.
class TRemoteControlRegistry : public std::enable_shared_from_this<TRemoteControlRegistry> {
public:
    static constexpr size_t kMaxTalks = 32;
    // Boxes: the client's box list (outlives the talks).
    TRemoteControlRegistry(TPtoPBoxList& Boxes, TTalkHost Host, TRemoteControlEvents Events);
    ~TRemoteControlRegistry();
    TRemoteControlRegistry(const TRemoteControlRegistry&) = delete;
    TRemoteControlRegistry& operator=(const TRemoteControlRegistry&) = delete;
    TPtoPBoxList& Boxes() const { return boxes_; }
    const TTalkHost& Host() const { return host_; }
    const TRemoteControlEvents& Events() const { return events_; }
    TRemoteControlOptions Options;

    // Null when kMaxTalks talks exist.
    TRemoteControlPtr Create(const std::string& LoginName, bool IsRequester);
    TRemoteControlPtr Find(const std::string& LoginName) const;    // the first of that peer
    TRemoteControlPtr ByBox(const TTalvanePtoPBox& Box) const;
    std::vector<TRemoteControlPtr> Talks() const;
    // Ends the talk (thread stopped, box freed) and removes it.
    void Free(const TRemoteControlPtr& Talk);
    // Every talk, last first (logout, lost connection).
    void FreeAll();
    // 225-239 on the server connection; 229-234 on the boxes' direct links.
    void RegisterHandlers(TServerDispatcher& Dispatcher, TPtoPBoxList& Boxes);
    // Inbound frames. Main thread.
    void HandleServerFrame(const TFrame& Frame);
    void HandleLinkFrame(const TPtoPBoxPtr& Box, const TFrame& Frame);
    uint64_t FramesRefused = 0;
private:
    TPtoPBoxList& boxes_;
    const TTalkHost host_;
    const TRemoteControlEvents events_;
    std::vector<TRemoteControlPtr> talks_;
};

} // namespace talvane
