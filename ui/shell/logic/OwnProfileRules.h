// The own profile strip's rules: which watchword an in-place edit sends, where the profile
// window opens beside the main window, and the texts the strip and the tray show.
// Main thread.
#pragma once
#include "ui/shell/logic/TextFit.h"

#include <cstdint>
#include <optional>
#include <string>

namespace talvane::shell {

// The watchword to send after an in-place edit: only while logged in, trimmed, and when it
// differs (letter case counts) from the current watchword and from the placeholder text.
std::optional<std::string> EditedWatchword(const std::string& edited, const std::string& current,
    const std::string& placeholder, bool loggedIn);

struct TPoint2 {
    int X = 0, Y = 0;
};
// The profile window beside the main window: on its left when it fits there (its width - 10
// less than the main window's left), else right of the contact panel; 50 pixels above the
// pointer.
TPoint2 ProfileWindowPosition(int profileWidth, int mainLeft, int contactPanelWidth, int cursorY);

struct TOwnProfileFacts {
    bool LoggedIn = false;
    std::string LoginName, DisplayName, Watchword;
    uint8_t State = 1;                 // 1 online, 2 away, 3 hidden
    std::string AwayText, StateName;   // StateName: the client's name of State
};

struct TOwnProfileTexts {
    TProfileText Name;                 // the name button: fitted text, full text as hint
    std::string Signature;             // full signature (the placeholder when blank)
    std::string SignatureShown;        // fitted
    bool SignatureShortened = false;
    std::string TrayHint;              // application title + " - " + the full display text
    bool AwayPicture = false;          // the away mark beside the head image
    bool GreyHead = false;             // hidden: the head image in grey
};

// stripWidth is the width of the profile strip; texts fit into stripWidth - 86.
TOwnProfileTexts OwnProfileTexts(const TOwnProfileFacts& facts, const std::string& applicationTitle,
    const std::string& watchwordPlaceholder, int stripWidth, const TMeasure& measure);

} // namespace talvane::shell
