// A conversation's own background picture and window colour, kept per contact or team in two
// files of the user folder (BackGroundImages.XML, WindowColors.XML; copied from the program
// folder when missing), and the colour menu built from the colour dialog's custom colours.
// Colours are Windows colour values: red in the low byte, then green, then blue.
// Plain functions: main thread (the files are the chat windows' alone).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace talvane::conversation {

inline constexpr const char* kBackgroundsFile = "BackGroundImages.XML";
inline constexpr const char* kWindowColorsFile = "WindowColors.XML";

// "U" + login for a user's window, "T" + the team number for a team's. "" when the login
// cannot name an element (it comes from the server: anything but letters, digits, '_', '-'
// and '.' is refused rather than written into the file).
std::string ChatLooksElement(bool team, const std::string& login, int32_t teamID);

// Where a conversation's looks are kept.
struct TChatLooksPlace {
    std::string UserFolder;      // ends with '/'
    std::string ProgramFolder;   // ends with '/'
    std::string Element;         // ChatLooksElement
};

// The user folder's file; copied from the program folder first when missing there. Throws
// std::runtime_error when neither exists.
std::string ChatLooksFile(const TChatLooksPlace& place, const char* fileName);

// The stored background: "" when none is stored, when its picture no longer exists, or when
// the file cannot be read (logged).
std::string LoadChatBackground(const TChatLooksPlace& place);
// Stores the path (empty: no background); the element is appended when missing. False, with
// a log line, when the file cannot be read or written.
bool SaveChatBackground(const TChatLooksPlace& place, const std::string& path);

struct TChatWindowColor {
    uint32_t Color = 0;
    bool Own = false;   // differs from the main colour
    bool operator==(const TChatWindowColor&) const = default;
};
// The stored colour; the main colour (not own) when none is stored, it is unreadable or the
// file cannot be read.
TChatWindowColor LoadChatWindowColor(const TChatLooksPlace& place, uint32_t mainColor);
bool SaveChatWindowColor(const TChatLooksPlace& place, uint32_t color);

// The colour menu's items from the colour dialog's custom colours, each "Color" + a letter +
// "=" + six hex digits of the colour value: in entry order, skipping "FFFFFF" (an empty slot)
// and entries that hold no six hex digits. Checked and disabled for the current colour.
struct TColorMenuItem {
    int Index = 0;      // the entry's number, shown after StrColor
    uint32_t Color = 0;
    bool Checked = false;
    bool Enabled = true;
    bool operator==(const TColorMenuItem&) const = default;
};
std::vector<TColorMenuItem> ChatColorMenuItems(const std::vector<std::string>& customColors, uint32_t current);
// The entry text of a colour at an index (what the colour dialog keeps).
std::string ChatCustomColorEntry(int index, uint32_t color);

} // namespace talvane::conversation
