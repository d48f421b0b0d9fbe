// What a chat window shows beside a running talk: the microphone's and the speaker's level
// meters with their on/off switches, and the names and formats of saved video snapshots.
// Plain values; main thread in use.
#pragma once
#include <string>
#include <string_view>

namespace talvane::conversation {

// The two level meters of an audio talk. A meter shows the newest level of its side while
// the talk is connected and that side's switch is on; a switched-off side, or no connected
// talk, shows 0 whatever levels still arrive.
class TAudioMeters {
public:
    static constexpr int kMaxLevel = 65535;   // the meters' full scale

    // A level as a meter shows it: negative ones as 0, loud ones clipped at full scale.
    static int MeterLevel(int level);

    void Connected();     // the talk is connected: levels count from now on
    void Ended();         // the talk is over: both meters drop to 0
    void MicrophoneLevel(int level);
    void SpeakerLevel(int level);
    void SetMicrophoneOn(bool on);
    void SetSpeakerOn(bool on);

    bool Running() const { return running_; }
    bool MicrophoneOn() const { return micOn_; }
    bool SpeakerOn() const { return spkOn_; }
    int Microphone() const { return mic_; }
    int Speaker() const { return spk_; }

private:
    bool running_ = false;
    bool micOn_ = true, spkOn_ = true;
    int mic_ = 0, spk_ = 0;
};

// The name a video snapshot's save dialog proposes: the photo word, "_", the date, ".BMP";
// characters a file name cannot carry (a date's slashes among them) become safe ones.
std::string SnapshotFileName(std::string_view photoWord, std::string_view date);
// The picture format of a chosen snapshot path, by its extension (case ignored): "JPG" for
// .jpg and .jpeg, "PNG" for .png, "BMP" for anything else.
const char* SnapshotFormat(std::string_view path);

} // namespace talvane::conversation
