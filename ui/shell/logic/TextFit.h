// Text helpers of the main window's own profile strip and login panel: blanks trimmed as the
// system trims them, UTF-8 characters counted and cut whole, texts shortened with "..." to a
// width measured by the caller (the widget's font metrics; tests count characters), and the
// session's web addresses filled with the login.
// Any thread.
#pragma once
#include <cstddef>
#include <functional>
#include <string>

namespace talvane::shell {

// Removes control characters and blanks (bytes up to 0x20) at both ends.
std::string TrimBlanks(const std::string& text);
size_t Utf8Length(const std::string& text);
// The first count characters (never half a character).
std::string Utf8Left(const std::string& text, size_t count);

using TMeasure = std::function<int(const std::string& text)>;

// One step of shortening: a trailing "..." removed, then the last character, then "..." put on.
std::string ShortenOnce(const std::string& text);
// Shortens while the text is wider than maxWidth and has at least 4 characters.
// shortened tells whether anything was cut (the button then shows the full text as hint).
std::string FitToWidth(const std::string& text, int maxWidth, const TMeasure& measure, bool* shortened = nullptr);

// The own profile's display text: login + " - " + name + "(" + state + ")".
struct TProfileText {
    std::string Text;
    std::string Hint;          // the full text
    bool Shortened = false;
};
// While the display text is wider than maxWidth: the name is shortened when it has at least
// 4 characters, else the state when it has at least 4, else it stays as it is.
TProfileText FitProfileText(const std::string& loginName, const std::string& displayName, const std::string& state,
    int maxWidth, const TMeasure& measure);

// The state text of the profile: the away text when away, else the presence's name.
std::string ProfileStateText(uint8_t state, const std::string& awayText, const std::string& stateName);

// An address that starts with http:// or https:// (any letter case) and names something.
bool IsWebAddress(const std::string& address);

// A session address with "[%LoginName%]" and "[%Password%]" (lower-case MD5 hex of the password)
// filled in; only http and https addresses are filled, anything else gives an empty text.
std::string FillSessionAddress(const std::string& address, const std::string& loginName, const std::string& password);

} // namespace talvane::shell
