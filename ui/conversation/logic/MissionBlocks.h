// What every mission of a chat window shares: its id, the texts of section [ShareUtils], the
// block a mission appends to the chat view (an icon, a span of text with the mission's links
// and a short rule), the one-line notices, and the view a mission changes its block through
// (by element id only: ids are the one tie between a mission and its markup).
// Any thread.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class IniFile;
}

namespace talvane::conversation {

// The texts of the missions: section [ShareUtils] of the language file, and the few of the
// main window's they share. A missing key is an empty text.
struct TMissionTexts {
    std::map<std::string, std::string, std::less<>> Share;
    std::string StrCancel, StrByte, StrSecond, StrHint, StrError;
    const std::string& operator[](std::string_view key) const;
    // Every [ShareUtils] key a mission reads.
    static const std::vector<const char*>& ShareKeys();
};

// Reads every mission key of section [ShareUtils] (unescaped) into texts, a missing key as an
// empty text; false when the file cannot be read.
bool LoadShareUtilsLanguage(const std::string& languageFile, TMissionTexts& texts);
// The same from a file already read.
void LoadShareUtilsLanguage(const platform::IniFile& file, TMissionTexts& texts);

// A mission id: decimal text of the tick, the next free number when a mission of the window
// already has it (ids stay decimal digits and unique in their window).
std::string NewMissionId(uint64_t tick, const std::function<bool(const std::string&)>& taken);
inline std::string ImageIdOf(std::string_view missionId) { return "Image_" + std::string(missionId); }
inline std::string ActionIdOf(std::string_view missionId) { return "Action" + std::string(missionId); }

// An invitation opens its window without taking the focus while the client has put the user
// in the busy state itself (a full-screen window in front): away, set automatically, with
// the busy word as the away text (compared without regard to case).
bool IsAutoBusy(uint8_t presence, bool autoStateActive, std::string_view awayText, std::string_view busyWord);

// What a mission does to its chat view.
class IMissionView {
public:
    virtual ~IMissionView() = default;
    // Appends a block and shows the end.
    virtual void AppendHtml(const std::string& html) = 0;
    virtual void SetInnerHtml(const std::string& id, const std::string& html) = 0;
    virtual void SetStyle(const std::string& id, const std::string& property, const std::string& value) = 0;
    virtual void SetPicture(const std::string& id, const std::string& file) = 0;
    // The element keeps its text and loses its links; "(status)" in dark red follows.
    virtual void EndBlock(const std::string& id, const std::string& status) = 0;
    // The element keeps its text and loses its links; the plain suffix follows (none when empty).
    virtual void KeepText(const std::string& id, const std::string& suffix) = 0;
    // Flashes the window and plays the message sound when the window is not in front.
    virtual void Attention() = 0;
};

// The opening of a mission block up to its text span's content: the table, the icon (a
// picture file) and the opening of the span.
std::string MissionBlockOpen(const std::string& iconFile, std::string_view imageId, int iconSize,
    std::string_view iconAlign);
// The closing of the span, the rule and the end of the table.
std::string MissionBlockClose();
// A notice line: the icon, the peer's name (plain) and the text (markup), in the colour.
std::string MissionNoticeHtml(std::string_view color, const std::string& iconFile, std::string_view iconAlign,
    std::string_view peerName, std::string_view textHtml);

// ---- scripts run in the view (false in the page when the element is gone) ----
std::string SetInnerHtmlScript(std::string_view elementId, std::string_view html);
std::string SetStyleScript(std::string_view elementId, std::string_view property, std::string_view value);
std::string SetSourceScript(std::string_view elementId, std::string_view file);
std::string KeepTextScript(std::string_view elementId, std::string_view suffix);

} // namespace talvane::conversation
