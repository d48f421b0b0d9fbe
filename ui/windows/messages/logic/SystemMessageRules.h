// Where a system message window opens and what its details address becomes. Positions are
// relative to the work area's origin. Any thread.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace talvane::windows {

// How the server places a system message window.
enum : uint8_t { kSysMsgCentred = 0, kSysMsgPopUp = 1, kSysMsgAt = 2 };
// What it shows.
enum : uint8_t { kSysMsgHtml = 0, kSysMsgPage = 1 };

struct TSysMsgRect {
    int Left = 0, Top = 0, Width = 0, Height = 0;
    bool operator==(const TSysMsgRect&) const = default;
};

struct TSysMsgPlacement {
    TSysMsgRect Rect;
    bool PopUp = false;   // stays on top, cannot be dragged, slides in and out
    bool operator==(const TSysMsgPlacement&) const = default;
};

// previous: the newest open window of the same position type. nullopt for an unknown type
// (nothing is shown). Pop-ups stack upward 3 pixels apart from the bottom-right corner and
// start a new column to the left when the next would leave the top.
std::optional<TSysMsgPlacement> PlaceSystemMessage(uint8_t positionType, int workWidth, int workHeight,
    const TSysMsgRect& asked, const std::optional<TSysMsgRect>& previous);

// The details button shows when a text message has an address.
bool SystemMessageHasDetails(uint8_t messageType, std::string_view url);

// The login placeholders filled into a details address, ignoring case. Only http and https
// addresses are filled: the password never goes to another kind of address.
struct TLoginPlaceholders {
    std::string LoginName;
    std::string Password;          // as typed
    std::string PasswordOnServer;  // the form the client sends
    std::string MD5Password;       // lower-case hex of the typed password
};
std::string FillLoginPlaceholders(std::string_view url, const TLoginPlaceholders& values);

} // namespace talvane::windows
