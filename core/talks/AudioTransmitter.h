// Audio talks: a two-way voice connection with one contact. Invitation, answer, cancel, stop
// and the connected notice (71 to 75) travel over the server connection; voice packets (76,
// 325 bytes of GSM 6.10: 5 blocks of 65 bytes, 200 ms) through a peer box.
//
// The sound devices, the switches and the level state belong to the client's TAudioTalks:
// one talk uses the devices at a time.
//
// Threads:
// - TAudioTransmitter, the registry, the switches and the client entry points: main thread;
// - the microphone delivers packets on its capture thread (MicrophoneData: queue, level);
// - TSendAudioThread drains its bounded queue through the box;
// - 76 runs on the box's link thread or, relayed, on the main thread (PlayLock).
// Levels reach the windows on the main thread.
#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/GsmCodec.h"
#include "platform/MainThread.h"
#include "core/net/ServerDispatcher.h"
#include "core/talks/TalkSetup.h"
#include "core/streams/TalvanePtoPBox.h"

namespace platform {
class WaveIn;
class WaveOut;
}

namespace talvane {

class TAudioTalks;
class TAudioTransmitter;

inline constexpr size_t kAudioPacketBytes = 325;
inline constexpr size_t kAudioLevelBufferBytes = 2000;
inline constexpr uint32_t kAudioOutputResetMs = 10000;
// Packets waiting to be sent (10 s of sound); older ones give way.
inline constexpr size_t kAudioMaxQueuedPackets = 50;

// The mean level of 8-bit PCM (128 = silence): (sum |s - 127| div count) / 127 x 65,535 x 3,
// rounded half to even. 0 for no samples.
int AudioLevel(const uint8_t* samples, size_t count);
// The playback reset rule: more than 10,000 ms since the last reset.
inline bool AudioOutputResetDue(platform::Tick now, platform::Tick lastReset) { return platform::TickDiff(now, lastReset) > kAudioOutputResetMs; }
// GSM blocks to 8-bit PCM into at most kAudioLevelBufferBytes samples; returns the count.
size_t GsmToPcm8(platform::GsmDecoder& decoder, const uint8_t* data, size_t len, uint8_t* out);

// The send thread of one talk. Created, started and stopped on the main thread; it keeps
// itself alive while it runs and holds what it uses (the talks' state, through which it finds
// the box of the talk that holds the devices), so a stop never waits for it: the pump joins
// it once it has ended.
class TSendAudioThread : public std::enable_shared_from_this<TSendAudioThread> {
public:
    explicit TSendAudioThread(std::shared_ptr<TAudioTransmitter> transmitter);
    ~TSendAudioThread();
    void Start();
    // Terminates it; never waits.
    void Stop();
    bool Terminated() const { return terminated_; }
    bool Ended() const { return ended_; }
    // Capture thread: a whole packet; the oldest gives way beyond the bound.
    void Add(const uint8_t* data, size_t len);
    size_t Queued() const;

private:
    void Execute();
    std::weak_ptr<TAudioTransmitter> transmitter_;
    std::shared_ptr<TAudioTalks> unit_;
    mutable std::mutex lock_;
    std::deque<std::vector<uint8_t>> packets_;
    std::atomic<bool> terminated_ { false };
    std::atomic<bool> ended_ { false };
    platform::OwnedThread thread_;
};

// Box is set on the main thread before Sending.
class TAudioTransmitter : public TTalk, public std::enable_shared_from_this<TAudioTransmitter> {
public:
    TAudioTransmitter(TAudioTalks& unit, std::string loginName, bool isRequester);
    ~TAudioTransmitter() override;

    std::shared_ptr<TSendAudioThread> SendThread;   // guarded by the unit's ThreadLock
    std::atomic<bool> Sending { false };

    // Main thread.
    void SendResponse(bool accept);
    void OpenBox();
    void SendConnected();
    void StartSending();
    // Send thread: one voice packet through the box (nothing without one).
    void SendAudioData(const std::vector<uint8_t>& packet);
    TAudioTalks& Unit() { return unit_; }

private:
    TAudioTalks& unit_;
};

// The audio family's events: the shared ones and these.
struct TAudioTalkEvents : TTalkEvents {
    std::function<void(const std::string& Login)> Connectted;
    // The levels of this side's microphone and of the peer's sound as played, on the main thread.
    std::function<void(const std::string& Login, int Level)> InVolume;
    std::function<void(const std::string& Login, int Level)> OutVolume;
};

struct TAudioTalkOptions {
    uint32_t OpenBoxPasses = 100;   // of 30 ms
};

// The audio talks of one client: registry (Find, Create, FreeAll, EndTalksExcept and the
// handlers of 71, 73 and 74 come with TTalkRegistry) and the sound devices.
class TAudioTalks : public TTalkRegistry<TAudioTalks, TAudioTransmitter>,
                    public std::enable_shared_from_this<TAudioTalks> {
public:
    // Boxes: the client's box list (outlives the talks).
    TAudioTalks(TPtoPBoxList& boxes, TTalkHost host, TAudioTalkEvents events);
    ~TAudioTalks();
    TAudioTalkOptions Options;
    const TTalkEvents& Events() const override { return events_; }

    // ---- registry: main thread ----
    void Free(const std::shared_ptr<TAudioTransmitter>& talk);

    // ---- devices: main thread ----
    void OpenDevices(const std::shared_ptr<TAudioTransmitter>& talk);
    void CloseDevices();
    bool InputOpen() const;
    bool OutputOpen() const;
    platform::WaveIn* Input() { return waveIn_.get(); }
    platform::WaveOut* Output() { return waveOut_.get(); }
    // The talk that opened the devices (levels and playback belong to its peer).
    std::shared_ptr<TAudioTransmitter> DevicesTalk() const;

    // Switches: any thread.
    std::atomic<bool> MicrophoneEnabled { true };
    std::atomic<bool> SpeakerEnabled { true };

    // ---- handlers (71-75 main thread; 76 any thread) ----
    void HandleConnected(const TFrame& f);
    // The peer accepted this side's invitation: this side's devices open.
    void AnswerAccepted(const std::shared_ptr<TAudioTransmitter>& talk) { OpenDevices(talk); }
    void HandleAudioData(const TFrame& f, TTalvanePtoPBox* fromBox);

    // Capture thread.
    void MicrophoneData(const uint8_t* data, size_t len);

    std::atomic<uint64_t> PacketsQueued { 0 }, PacketsSent { 0 }, PacketsPlayed { 0 }, ShortPackets { 0 },
        ForeignPackets { 0 }, OutputResets { 0 }, MalformedPackets { 0 };
    std::mutex ThreadLock;   // a talk's SendThread pointer

private:
    friend class TAudioTransmitter;
    void ReportInLevel(int level);
    const TAudioTalkEvents events_;
    mutable std::mutex devicesLock_;   // devicesTalk_, devicesPeer_, devicesBox_
    std::shared_ptr<TAudioTransmitter> devicesTalk_;
    std::string devicesPeer_;
    TPtoPBoxPtr devicesBox_;
    std::unique_ptr<platform::WaveIn> waveIn_;
    std::unique_ptr<platform::WaveOut> waveOut_;
    std::mutex playLock_;   // waveOut_ writes, lastReset_, playDecoder_
    platform::Tick lastReset_ = 0;
    platform::GsmDecoder micDecoder_;    // capture thread
    platform::GsmDecoder playDecoder_;   // under playLock_
};

} // namespace talvane
