// Audio talks: set-up over the server, GSM 6.10 sound through a box, level reports.
#include "core/talks/AudioTransmitter.h"
#include "platform/Log.h"

#include <chrono>
#include <cmath>
#include <cstring>

#include "platform/AudioDevice.h"
#include "platform/MainThread.h"
#include "core/contacts/TalvaneLists.h"
#include "platform/Tick.h"

namespace talvane {

// Takes 8-bit samples, averages their distance from 127 and scales the mean by 65535 * 3 / 127.
// The mean is a whole number, so sound that averages less than one step from 127 gives 0. A buffer
// of 128s has mean 1 and gives 1548; a buffer of 255s has mean 128 and gives 198153, so the result
// is not limited to 65535.
int AudioLevel(const uint8_t* samples, size_t count)
{
    if (count == 0) return 0;
    uint64_t sum = 0;
    for (size_t i = 0; i < count; ++i) sum += static_cast<uint64_t>(std::abs(static_cast<int>(samples[i]) - 127));
    const uint64_t mean = sum / count;
    return static_cast<int>(std::nearbyint(static_cast<double>(mean) / 127.0 * 65535.0 * 3.0));
}

// Decodes to 16-bit samples in a local buffer, then narrows them to one byte each. At most
// kAudioLevelBufferBytes samples are asked for, so out needs room for that many bytes. The return
// value is the number of samples written. Microphone and playback each pass a decoder of their
// own.
size_t GsmToPcm8(platform::GsmDecoder& decoder, const uint8_t* data, size_t len, uint8_t* out)
{
    int16_t pcm[kAudioLevelBufferBytes];
    const size_t n = decoder.Decode(data, len, pcm, kAudioLevelBufferBytes);
    platform::Pcm16ToPcm8(pcm, n, out);
    return n;
}

namespace {

const TTalkKind kAudioTalk {
    mtAudioRequest,
    mtAudioResponse,
    mtAudioCancel,
    mtAudioStop,
    mtAudioConnected,
};

} // namespace

// ---------------------------------------------------------------------------------------
// TSendAudioThread
// ---------------------------------------------------------------------------------------
TSendAudioThread::TSendAudioThread(std::shared_ptr<TAudioTransmitter> transmitter)
    : transmitter_(transmitter)
    , unit_(transmitter->Unit().shared_from_this())
{
}

TSendAudioThread::~TSendAudioThread() { terminated_ = true; }

void TSendAudioThread::Start()
{
    // The captured self keeps this object alive until Execute has returned, even when the talk has
    // already let go of it.
    thread_.Start(
        [self = shared_from_this()](const platform::HandOffChannel&) {
            self->Execute();
            self->ended_ = true;
        },
        platform::TThreadHolds::Itself);
}

void TSendAudioThread::Stop()
{
    // Set before the thread is stopped, so Execute leaves its loop at the next check; packets
    // still queued are not sent.
    terminated_ = true;
    thread_.Stop();
}

void TSendAudioThread::Add(const uint8_t* data, size_t len)
{
    std::lock_guard lock(lock_);
    // When sending falls behind, the oldest packet is dropped, so the queue never grows past its
    // limit and the newest sound is kept.
    if (packets_.size() >= kAudioMaxQueuedPackets) packets_.pop_front();
    packets_.emplace_back(data, data + len);
}

size_t TSendAudioThread::Queued() const
{
    std::lock_guard lock(lock_);
    return packets_.size();
}

void TSendAudioThread::Execute()
{
    while (!terminated_) {
        // One packet at most is taken per round, after a sleep of at least 10 ms. The flag is read
        // again afterwards because Stop may have been called meanwhile.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (terminated_) break;
        std::vector<uint8_t> packet;
        {
            std::lock_guard lock(lock_);
            if (packets_.empty()) continue;
            // The packet is moved out and the lock released before sending, so a slow send does
            // not hold up the microphone callback in Add.
            packet = std::move(packets_.front());
            packets_.pop_front();
        }
        try {
            // The talk is held only for the length of one send. If it is already gone the packet
            // is dropped, and a send that throws costs that packet but not the thread.
            if (auto t = transmitter_.lock(); t && !terminated_) t->SendAudioData(packet);
        } catch (...) {
            platform::LogCaught(platform::LogLevel::Warning, "audio", "sending audio data");
        }
    }
}

// ---------------------------------------------------------------------------------------
// TAudioTransmitter
// ---------------------------------------------------------------------------------------
TAudioTransmitter::TAudioTransmitter(TAudioTalks& unit, std::string loginName, bool isRequester)
    : TTalk(unit, std::move(loginName), isRequester)
    , unit_(unit)
{
}

TAudioTransmitter::~TAudioTransmitter() = default;

void TAudioTransmitter::SendResponse(bool accept)
{
    auto self = shared_from_this();
    if (!SendAnswer(accept)) return;
    // The devices are opened before the box, so the box noted with them may still be unset;
    // StartSending notes it again once the box is ready.
    unit_.OpenDevices(self);
    OpenBox();
}

void TAudioTransmitter::OpenBox()
{
    // The wait holds the talk weakly: a talk that ends meanwhile is not kept alive, sends no
    // notice and starts no thread.
    std::weak_ptr<TAudioTransmitter> weak = shared_from_this();
    OpenBoxThen(unit_.Options.OpenBoxPasses * 30, [weak] {
        if (auto t = weak.lock(); t && t->BoxOpened()) t->SendConnected();
    });
}

void TAudioTransmitter::SendConnected()
{
    SendConnectedNotice();
    StartSending();
    FireTalkEvent(unit_.events_.Connectted, LoginName);
}

void TAudioTransmitter::StartSending()
{
    {
        // Only the talk that holds the devices may set their box. This lock is released before
        // ThreadLock is taken, so the two are not nested here.
        std::lock_guard lock(unit_.devicesLock_);
        if (unit_.devicesTalk_.get() == this) unit_.devicesBox_ = Box;
    }
    std::lock_guard lock(unit_.ThreadLock);
    // A repeated call keeps the running thread instead of starting a second one.
    if (!SendThread) {
        SendThread = std::make_shared<TSendAudioThread>(shared_from_this());
        SendThread->Start();
    }
    // Opens the gate in MicrophoneData, which discards sound while this is false.
    Sending = true;
}

void TAudioTransmitter::SendAudioData(const std::vector<uint8_t>& packet)
{
    TPtoPBoxPtr box;
    {
        // The box is copied under the lock and used outside it: a direct link may stall for
        // kDirectSendStallMs (10 s), and both the microphone callback and incoming sound need
        // devicesLock_.
        std::lock_guard lock(unit_.devicesLock_);
        if (unit_.devicesTalk_.get() == this) box = unit_.devicesBox_;
    }
    if (!box) return;
    box->SendData(TFrameWriter(mtAudioData).ShortString(LoginName).Bytes(packet.data(), packet.size()).Finish());
    ++unit_.PacketsSent;
}

// ---------------------------------------------------------------------------------------
// TAudioTalks
// ---------------------------------------------------------------------------------------
TAudioTalks::TAudioTalks(TPtoPBoxList& boxes, TTalkHost host, TAudioTalkEvents events)
    : TTalkRegistry(boxes, std::move(host), kAudioTalk)
    , events_(std::move(events))
{
}

TAudioTalks::~TAudioTalks()
{
    // Off the main thread only a stopped send thread lets go of the last hold, after the
    // client freed every talk (and the devices with the talk that opened them).
    if (!platform::IsMainThread())
        return;
    FreeAll();
    CloseDevices();
}

std::shared_ptr<TAudioTransmitter> TAudioTalks::DevicesTalk() const
{
    std::lock_guard lock(devicesLock_);
    return devicesTalk_;
}

void TAudioTalks::Free(const std::shared_ptr<TAudioTransmitter>& talk)
{
    // A talk that is no longer registered has been freed already, so a second call does nothing.
    if (!Unregister(talk)) return;
    talk->Sending = false;
    try {
        // The devices go with the talk that opened them, however it ends.
        if (DevicesTalk() == talk) CloseDevices();
        std::shared_ptr<TSendAudioThread> thread;
        {
            std::lock_guard lock(ThreadLock);
            // Moving the pointer out under ThreadLock makes MicrophoneData find no thread; Stop
            // then runs without the lock that callback needs.
            thread = std::move(talk->SendThread);
        }
        if (thread) thread->Stop();
    } catch (...) {
        platform::LogCaught(platform::LogLevel::Warning, "audio", "ending the send thread of an audio talk");
    }
    talk->ReleaseBox();
}

void TAudioTalks::OpenDevices(const std::shared_ptr<TAudioTransmitter>& talk)
{
    const TTalkHost::TDevices devices = Host().ReadDevices();
    // One talk holds the devices at a time, so those of an earlier talk are closed first. The
    // settings are read before that: if reading throws, the earlier devices stay open.
    CloseDevices();
    MicrophoneEnabled = true;
    SpeakerEnabled = true;
    {
        std::lock_guard lock(devicesLock_);
        // The holder is recorded before the microphone opens, because MicrophoneData drops buffers
        // for which it finds no talk.
        devicesTalk_ = talk;
        devicesPeer_ = talk->LoginName;
        devicesBox_ = talk->Box;
    }
    try {
        auto in = std::make_unique<platform::WaveIn>();
        auto out = std::make_unique<platform::WaveOut>();
        // The microphone callback keeps this plain pointer, so the microphone has to be closed
        // before the unit goes away.
        TAudioTalks* unit = this;
        // A device that does not open leaves the talk without it (no pause: nothing to wait for).
        if (!in->Open(devices.Microphone, [unit](const uint8_t* d, size_t n) { unit->MicrophoneData(d, n); }))
            platform::Log(platform::LogLevel::Warning, "audio", "the microphone did not open");
        if (!out->Open(devices.Speaker))
            platform::Log(platform::LogLevel::Warning, "audio", "the speaker did not open");
        waveIn_ = std::move(in);
        {
            std::lock_guard lock(playLock_);
            // waveOut_ is either open or null, which lets HandleAudioData test the pointer alone.
            // waveIn_ is stored even if it did not open, hence the second test in InputOpen.
            waveOut_ = out->IsOpen() ? std::move(out) : nullptr;
            lastReset_ = platform::GetTickCount64();
        }
    } catch (...) {
        platform::LogCaught(platform::LogLevel::Warning, "audio", "opening the sound devices");
    }
}

void TAudioTalks::CloseDevices()
{
    // The microphone is closed first and with none of the unit's locks held, since its callback
    // takes devicesLock_ and ThreadLock. Calling this with nothing open is harmless.
    if (waveIn_) {
        waveIn_->Close();
        waveIn_.reset();
    }
    {
        std::lock_guard lock(playLock_);
        if (waveOut_) {
            waveOut_->Close();
            waveOut_.reset();
        }
    }
    std::lock_guard lock(devicesLock_);
    devicesTalk_.reset();
    devicesPeer_.clear();
    devicesBox_.reset();
}

bool TAudioTalks::InputOpen() const { return waveIn_ && waveIn_->IsOpen(); }

bool TAudioTalks::OutputOpen() const
{
    std::lock_guard lock(const_cast<std::mutex&>(playLock_));
    return waveOut_ && waveOut_->IsOpen();
}

void TAudioTalks::MicrophoneData(const uint8_t* data, size_t len)
{
    auto talk = DevicesTalk();
    if (!talk || !talk->Sending || !MicrophoneEnabled) return;
    std::shared_ptr<TSendAudioThread> thread;
    {
        std::lock_guard lock(ThreadLock);
        thread = talk->SendThread;
    }
    if (!thread) return;
    // Only whole packets are sent: a short buffer is never read past its end.
    if (len < kAudioPacketBytes) {
        ++ShortPackets;
    } else {
        // Only the first kAudioPacketBytes of a longer buffer are sent, though the level below is
        // measured over the whole buffer.
        thread->Add(data, kAudioPacketBytes);
        ++PacketsQueued;
    }
    uint8_t pcm[kAudioLevelBufferBytes];
    // The microphone delivers GSM data, so it is decoded here just to measure its level. Short
    // buffers are measured too, and one that decodes to nothing reports 0.
    const size_t n = GsmToPcm8(micDecoder_, data, len, pcm);
    ReportInLevel(n ? AudioLevel(pcm, n) : 0);
}

void TAudioTalks::ReportInLevel(int level)
{
    std::weak_ptr<TAudioTalks> weak = weak_from_this();
    platform::Queue([weak, level] {
        auto u = weak.lock();
        if (!u) return;
        // The talk is looked up when the queued call runs, so a level that arrives after the
        // devices were closed is dropped.
        auto t = u->DevicesTalk();
        if (t) FireTalkEvent(u->events_.InVolume, t->LoginName, level);
    });
}

// ---- server handlers (main thread) ----
void TAudioTalks::HandleConnected(const TFrame& f)
{
    uint32_t boxID = 0;
    auto t = ConnectedTalk(f, boxID);
    // Only the requester acts on this notice; the answering side starts sending from
    // SendConnected.
    if (!t || !t->IsRequester) return;
    // The box is bound before StartSending, which copies it for the send thread and for the check
    // of incoming sound.
    t->BindBox(boxID);
    try {
        FireTalkEvent(events_.Connectted, t->LoginName);
    } catch (...) {
        platform::LogCaught(platform::LogLevel::Warning, "audio", "connected event of an audio talk");
    }
    // The event handler may have freed the talk; starting now would create a thread after Free has
    // already done its stopping.
    if (!t->Freed) t->StartSending();
}

// ---- voice (any thread) ----
void TAudioTalks::HandleAudioData(const TFrame& f, TTalvanePtoPBox* fromBox)
{
    std::string login, data;
    try {
        auto r = f.Reader();
        login = r.ShortString();
        data = r.RestRaw();
    } catch (const std::exception& e) {
        ++MalformedPackets;
        LogRefusedFrame("audio", f.Type, std::string("malformed body: ") + e.what());
        return;
    }
    {
        // Sound is taken only from the peer of the talk that holds the devices.
        std::lock_guard lock(devicesLock_);
        // Over a direct link the box's own peer login decides, not the name in the frame: with
        // devicesPeer_ "anna", a frame from bob's box that names anna is counted as foreign. Once
        // devicesBox_ is set, it must also be that very box. Without a box, the name in the frame
        // is compared.
        const bool fromPeer = devicesTalk_
            && (fromBox ? SameText(fromBox->PeerLogin, devicesPeer_) && (!devicesBox_ || devicesBox_.get() == fromBox)
                        : SameText(login, devicesPeer_));
        if (!fromPeer) {
            ++ForeignPackets;
            return;
        }
    }
    if (!SpeakerEnabled) return;
    std::string peer;
    int level = 0;
    {
        // Held through the decoding as well, because frames may come on any thread and
        // playDecoder_ is shared between them.
        std::lock_guard lock(playLock_);
        if (!waveOut_) return;
        const platform::Tick now = platform::GetTickCount64();
        if (AudioOutputResetDue(now, lastReset_)) {
            waveOut_->Reset();
            lastReset_ = now;
            ++OutputResets;
        }
        const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
        // A failed write closes the output for good: later packets stop at the null test above
        // until OpenDevices runs again.
        if (!waveOut_->Write(bytes, data.size())) {
            waveOut_->Close();
            waveOut_.reset();
            return;
        }
        ++PacketsPlayed;
        uint8_t pcm[kAudioLevelBufferBytes];
        // The output is given the GSM bytes themselves; this decoding serves only the level
        // report.
        const size_t n = GsmToPcm8(playDecoder_, bytes, data.size(), pcm);
        level = n ? AudioLevel(pcm, n) : 0;
    }
    std::weak_ptr<TAudioTalks> weak = weak_from_this();
    platform::Queue([weak, level] {
        auto u = weak.lock();
        if (!u) return;
        auto t = u->DevicesTalk();
        if (t) FireTalkEvent(u->events_.OutVolume, t->LoginName, level);
    });
}

} // namespace talvane
