// The advertisement pane beside a chat window's tool bar: whether it shows, the address it
// loads and its width, from what the server sent; and where a navigation in it goes.
// Any thread (plain values).
#pragma once
#include <string>

namespace talvane::conversation {

// A pane wider than this would squeeze the conversation: a larger width is cut to it.
inline constexpr int kChatAdMaxWidth = 400;
// The window keeps this much beside the pane.
inline constexpr int kChatAdWindowRoom = 288;

struct TChatAdShape {
    bool Shown = false;
    std::string Address;   // the address as sent, blanks around it trimmed
    int Width = 0;         // 0 while hidden
    bool operator==(const TChatAdShape&) const = default;
};

// Shown only when the server enabled it with an http or https address and a width above 0.
TChatAdShape ChatAdShape(bool enabled, const std::string& url, int width);

// Its own address (letter case ignored) and the engine's first blank page stay in the pane;
// other web addresses go to the desktop's browser; anything else goes nowhere.
enum class TChatAdNavigation { Stay, OutsideBrowser, Refused };
TChatAdNavigation ChatAdNavigation(const std::string& requested, const std::string& adAddress);

// The least width of a window that shows a pane this wide.
int ChatAdWindowMinWidth(int paneWidth);

} // namespace talvane::conversation
