// The sound card's mixer, in place of the Windows mixer functions: the speakers' master volume
// and the microphone's recording level, on the 0..65535 scale of the volume controls.
//
// The ALSA backend opens and reads the mixer on a thread of its own, so the window that shows
// a volume never waits for a sound card or a sound server: Read answers from the values last
// seen and Write hands the value to that thread. Changes (made elsewhere, or the open
// finishing) make ChangeDescriptor readable; the window watches it (a socket notifier) and
// calls TakeChanges, then Read. A machine without a sound card ends in MixerState::NoMixer.
//
// Lines are found by what they do, not by one name: the master line is the playback volume
// of the speakers ("Master", else "Speaker", "PCM", "Headphone"... else the first playback
// volume that is not a source), the microphone line the capture volume of a microphone
// ("Mic", "Internal Mic"..., else the card's "Capture" level, else the first capture volume).
//
// Thread rules: a Mixer is used by one thread (the user-interface thread), which may be any
// thread but must be the same for every call; the backend's own thread is internal.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

enum class MixerLine { Master, Microphone };

enum class MixerState {
    Opening,  // the backend is still opening the mixer: no line yet
    Ready,    // open; HasLine tells which lines it has
    NoMixer,  // no sound card or mixer, or it failed (Error says why); stays so
};

constexpr int kMixerMaxVolume = 65535;

struct MixerVolume {
    int Left = -1;      // 0..kMixerMaxVolume
    int Right = -1;     // -1 for a mono line
    bool Mute = false;  // playback switched off, or capture not switched on
    bool operator==(const MixerVolume&) const = default;
};

class Mixer {
public:
    virtual ~Mixer() = default;

    virtual MixerState State() const = 0;
    virtual std::string Error() const = 0;
    virtual bool HasLine(MixerLine line) const = 0;
    // The line's volume as last seen; nullopt when the line is missing or the mixer is not ready.
    virtual std::optional<MixerVolume> Read(MixerLine line) const = 0;
    // Sets the line's volume (right < 0: every channel takes left). Returns false when the line
    // is missing or the mixer is not ready. The write itself happens on the backend's thread;
    // a Read right after it already answers the written value.
    virtual bool Write(MixerLine line, int left, int right = -1) = 0;
    // Readable while changes wait to be taken; -1 when the backend has none.
    virtual int ChangeDescriptor() const = 0;
    // Takes the waiting changes (the descriptor stops being readable). Never waits.
    virtual void TakeChanges() = 0;
};

// Opens the ALSA mixer of the named control device ("default": the card or sound server the
// machine plays on) on the backend's thread; returns at once in MixerState::Opening.
std::unique_ptr<Mixer> OpenAlsaMixer(const std::string& device = "default");

// The mixer the volume controls share: opened when first asked for, closed when the last
// user lets it go. Same thread as the users.
std::shared_ptr<Mixer> SharedMixer();
// Puts another mixer behind SharedMixer (tests, the gallery); nullptr restores the ALSA one.
void SetSharedMixerFactory(std::shared_ptr<Mixer> (*factory)());

// What the element chooser knows of one mixer element.
struct MixerElementInfo {
    std::string Name;
    int Index = 0;
    bool PlaybackVolume = false;
    bool CaptureVolume = false;
};
// The element that plays the line's part: an index into elements, or -1 when none does.
int ChooseMixerElement(MixerLine line, const std::vector<MixerElementInfo>& elements);

// Raw volume of an element with range [min, max] to the 0..kMixerMaxVolume scale and back
// (nearest; a range without steps reads as 0).
int MixerToScale(long raw, long min, long max);
long ScaleToMixer(int value, long min, long max);

// A mixer in memory for tests and the gallery. Its descriptor is a real one, so the window's
// socket notifier path runs as with the sound card.
class FakeMixer : public Mixer {
public:
    FakeMixer();
    ~FakeMixer() override;

    MixerState State() const override { return state_; }
    std::string Error() const override { return error_; }
    bool HasLine(MixerLine line) const override;
    std::optional<MixerVolume> Read(MixerLine line) const override;
    bool Write(MixerLine line, int left, int right = -1) override;
    int ChangeDescriptor() const override { return fd_; }
    void TakeChanges() override;

    // Set-up, without a change report.
    void SetState(MixerState state, std::string error = {});
    void SetLine(MixerLine line, std::optional<MixerVolume> volume);
    // A change made elsewhere: sets the volume and reports a change.
    void ChangeElsewhere(MixerLine line, MixerVolume volume);
    // The open finishing: the state changes and a change is reported.
    void FinishOpening(MixerState state, std::string error = {});
    // A write is reported back as a change, as the sound card does.
    void SetEchoWrites(bool echo) { echo_ = echo; }

    struct WriteCall {
        MixerLine Line;
        int Left, Right;
    };
    const std::vector<WriteCall>& Writes() const { return writes_; }
    int ChangesTaken() const { return taken_; }

private:
    void Signal();
    MixerState state_ = MixerState::Ready;
    std::string error_;
    std::optional<MixerVolume> lines_[2];
    std::vector<WriteCall> writes_;
    bool echo_ = false;
    int fd_ = -1;
    int taken_ = 0;
};

} // namespace platform
