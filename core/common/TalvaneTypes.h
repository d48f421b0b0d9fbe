// Types shared by the client core and the windows: presence and result enums, the error
// that carries a language text, and the small value types the events hand out.
#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace talvane {

class TTalvaneClient;

// Presence, one byte on the wire.
enum TTalvaneLoginState : uint8_t { stOffline = 0, stOnline = 1, stLeave = 2, stHidden = 3 };

enum TTalvaneLoginResultType : uint8_t {
    rtLoginOK = 0, rtCanUpdate = 1, rtMustUpdate = 2, rtVersionError = 3,
    rtAuthorizationError = 4, rtOther = 5
};

// The own add-friend authorisation (a question and its answer go with amByQuestion).
enum TTalvaneAddFriendMode : uint8_t { amAllCanAdd = 0, amNeedResponse = 1, amAllCannotAdd = 2, amByQuestion = 3 };

enum TTalvaneRegResultType : uint8_t {
    rgRegOK = 0, rgCanUpdate = 1, rgMustUpdate = 2, rgVersionError = 3,
    rgLoginNameExist = 4, rgOther = 5
};

// Refusals and failures of client operations. The text is either a language text of the
// "TalvaneClient" section or one of the fixed texts ("Load config error", "No saved password").
class ETalvaneError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr const char* kLoadConfigError = "Load config error";
inline constexpr const char* kNoSavedPassword = "No saved password";

// Days since 30 December 1899, the time of day as the fraction.
using TDateTime = double;

struct TPoint {
    int X = 0;
    int Y = 0;
};

// A picture handed to a video or screen event; valid during the event only.
struct TBitmap {
    enum TPixelFormat : uint8_t { pf8bit, pf24bit, pf32bit };
    int Width = 0;
    int Height = 0;
    TPixelFormat PixelFormat = pf24bit;
    int Stride = 0;                     // bytes per row
    std::vector<uint32_t> Palette;      // pf8bit only, 0x00RRGGBB
    std::vector<uint8_t> Pixels;        // rows top-down
};

} // namespace talvane
