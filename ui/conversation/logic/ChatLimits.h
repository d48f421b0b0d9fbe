// The limits of the chat input: one message a second, the weighted length limit, blank input,
// typing notices at most every five seconds, a shake at most every five minutes. Every time
// is a tick of the injectable clock (platform/Tick.h); a gate that never fired has no tick
// ("never"), so nothing is refused right after the program starts.
// Main thread (the gates belong to one chat window); the functions may run on any thread.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Tick.h"

namespace talvane::conversation {

inline constexpr uint32_t kSendIntervalMs = 1000;
inline constexpr size_t kMessageMaxLength = 3800;   // the input's own limit
inline constexpr size_t kMessageSendLimit = 3864;   // longest weighted length that is sent
inline constexpr uint32_t kTypingNoticeIntervalMs = 5000;
inline constexpr uint32_t kTypingNoticeShownMs = 5200;
inline constexpr uint32_t kShakeIntervalMs = 300000;
// A face tag counts this much; a built-in face its shortcut's length.
inline constexpr size_t kFaceTagWeight = 38;

// The last time something happened, or never.
class TTickGate {
public:
    // True when it never fired or at least ms passed since.
    bool Elapsed(platform::Tick now, uint64_t ms) const;
    void Mark(platform::Tick now) { last_ = now; }
    std::optional<platform::Tick> Last() const { return last_; }

private:
    std::optional<platform::Tick> last_;
};

// Blanks and control characters off both ends, as the input's text is trimmed.
std::string_view TrimBlanks(std::string_view text);

// Length of a text as the limits count it: bytes of its GBK form (a character without one
// counts as one byte).
size_t WeightedTextLength(std::string_view text);

// One picture in the input: its face index and where it stands (an offset in UTF-16 units
// into the input's plain text, in which each picture takes one unit, as the rich edit has it).
struct TInputPicture {
    int FaceIndex = 0;
    size_t Position = 0;
};

// The text a picture is sent as: a built-in face's shortcut, else a face tag; "" for an index
// that names no face (the picture is then left out).
using TPictureText = std::function<std::string(int faceIndex)>;

// The weighted length of the input: its trimmed text (pictures left out) plus each picture's
// text length.
size_t WeightedInputLength(std::u16string_view plainText, const std::vector<TInputPicture>& pictures,
    const TPictureText& pictureText);

// The input's text with each picture replaced by its text, as UTF-8.
std::string PicturesToText(std::u16string_view plainText, const std::vector<TInputPicture>& pictures,
    const TPictureText& pictureText);

// What pressing send does.
enum class TSendVerdict {
    TooFast,      // less than a second since the last send: the too-fast notice, nothing else
    NoPeer,       // a user window whose peer the client does not know: nothing at all
    LinkKind,     // "/P2PType" in a user window: show the link kind, clear the input
    TooLong,      // the weighted length passes the limit: refuse, keep the input
    Empty,        // nothing but blanks once pictures became text: refuse, keep the input
    NotGbk,       // a character the wire's GBK cannot carry: refuse, keep the input
    Send,         // send Text
};

struct TSendRequest {
    platform::Tick Now = 0;
    bool TeamWindow = false;
    bool PeerKnown = false;          // user windows: the client has a record of the peer
    std::u16string PlainText;        // the input's text, a character per picture
    std::vector<TInputPicture> Pictures;
};

struct TSendDecision {
    TSendVerdict Verdict = TSendVerdict::Send;
    std::string Text;                // Send: the trimmed text to send, line breaks as CR LF;
                                     // Empty: the converted input
};

// Every line break (CR, LF or CR LF) as CR LF, as peers send them on the wire.
std::string CrLfLineBreaks(std::string_view text);

TSendDecision DecideSend(const TTickGate& lastSend, const TSendRequest& request, const TPictureText& pictureText);

// The input's maximum length after a change: its trimmed length plus what the weighted limit
// still allows.
size_t InputMaxLength(size_t trimmedLength, size_t weightedLength);

// A typing notice to send after the input changed, or none.
struct TTypingFacts {
    platform::Tick Now = 0;
    bool TeamWindow = false;
    bool InputEmpty = true;
    bool MyRecord = false;       // the client has my own record
    bool MeHidden = false;       // my state is hidden
    bool PeerKnown = false;
};
// Returns the notice (true: typing, false: stopped) and marks the gate when one is due.
std::optional<bool> TypingNoticeDue(TTickGate& lastNotice, const TTypingFacts& facts);

// The shake button.
enum class TShakeVerdict {
    TooSoon,      // within five minutes of the last own shake
    NoPeer,       // nothing at all
    PeerAbsent,   // the peer is offline or hidden: refused, the five minutes do not start
    Shake,        // the gate is marked: show it and send it
};
TShakeVerdict DecideShake(TTickGate& lastShake, platform::Tick now, bool peerKnown, uint8_t peerState);

// A shake from the peer is shown when five minutes passed since the last one this window
// showed (marks the gate when so).
bool ReceivedShakeDue(TTickGate& lastReceived, platform::Tick now);

// The diagnostic command typed into a user window.
bool IsLinkKindCommand(std::u16string_view plainText);

} // namespace talvane::conversation
