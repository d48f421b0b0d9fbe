// What the tray icon does: which window a double-click (or the read-message hot key, or the
// tray menu's read-message entry) opens for the newest unread entry, which menu a single
// click pops up, and which picture the flashing icon shows.
// Plain functions over the unread queue's keys. Main thread.
#pragma once
#include <cstdint>
#include <string>

namespace talvane::shell {

enum class TTrayTarget {
    MainWindow,        // the queue is empty
    ShortMessage,      // the short-message window of Argument (a login name, may be empty)
    TeamChat,          // the chat window of team Argument
    SystemMessage,     // show the system message of the entry
    AddFriendRequest,  // the friend-request dialog of the entry
    JoinTeamRequest,   // the team-join dialog of the entry
    UserChat,          // the chat window of login name Argument
};

struct TTrayDispatch {
    TTrayTarget Target = TTrayTarget::MainWindow;
    std::string Argument;
    // The entry leaves the queue here (even when its window fails to open); user, team and
    // short-message entries stay for the window that shows them to take over.
    bool RemoveEntry = false;
};

// The dispatch for the newest entry's key; nullptr: the queue is empty.
TTrayDispatch DispatchUnreadKey(const std::string* newestKey);

enum class TTrayMenu { None, Presence, Tray };

// What a single click pops up: nothing while the update window is open, the presence menu
// while logged in and connected, else the tray menu.
TTrayMenu MenuForTrayClick(bool updateWindowOpen, bool loggedInAndConnected);
// What the right button pops up.
TTrayMenu MenuForTrayRightClick(bool updateWindowOpen);

// Pictures of the tray icon.
enum class TTrayPicture {
    Presence,        // the own presence (offline, online, away, hidden)
    Blank,           // the dark half of a flash
    UserMessage,
    TeamMessage,
    SystemMessage,
    ShortMessage,
    Request,         // friend and team-join requests
};

TTrayPicture PictureForUnreadKey(const std::string& key);

// One 350 ms step of the tray flashing.
struct TTrayFlashStep {
    bool Stop = false;                               // stop the timer, show the presence
    TTrayPicture Picture = TTrayPicture::Presence;
};

// The flashing for the newest entry: the entry's picture and the blank alternate (phase
// counts the steps); it stops once the queue is empty or the session is gone.
TTrayFlashStep TrayFlashStep(const std::string* newestKey, bool loggedInAndConnected, uint32_t phase);

} // namespace talvane::shell
