/*
 * Keeps the client core's single set of language texts and refills it from a language file. A load
 * takes each value from the shared ini file, turns its escapes into characters, splits the two
 * name lists at commas and collects everything in a local copy. Only the last statement moves that
 * copy into the set that ClientTexts() hands out.
 */
#include "core/session/TalvaneClientTexts.h"

#include <sstream>
#include <vector>

#include "core/common/TalvaneTypes.h"
#include "platform/IniFile.h"

namespace talvane {

namespace {

// Empty items between commas count, but nothing follows a final comma: "a,,b" gives three items,
// "a,b," gives two and an empty text none.
std::vector<std::string> SplitComma(const std::string& text)
{
    std::vector<std::string> items;
    std::string item;
    std::istringstream in(text);
    while (std::getline(in, item, ',')) items.push_back(item);
    return items;
}

} // namespace

// ---------------------------------------------------------------------------------------
// Language texts
// ---------------------------------------------------------------------------------------
TTalvaneClientTexts& ClientTexts()
{
    // Built on the first call and kept until the program ends, so references to the set stay valid
    // across a language change, though the strings in it are replaced.
    static TTalvaneClientTexts texts;
    return texts;
}

namespace {

// "\n" becomes a line break, "\s" a blank; other backslashes stay.
std::string Unescape(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // The length test comes before the look ahead, so a backslash at the very end is copied as
        // it is. In two backslashes followed by n, the first stays and the second forms the line
        // break.
        if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == 'n' || text[i + 1] == 's')) {
            out += text[i + 1] == 'n' ? '\n' : ' ';
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

} // namespace

void LoadClientLanguage(const std::string& fileName)
{
    const std::shared_ptr<const platform::IniFile> ini = platform::SharedIniFile(fileName);
    auto read = [&](const char* key) { return Unescape(ini->ReadString("TalvaneClient", key)); };

    // Read everything into a copy first: a short list must not leave a mix of old and new.
    TTalvaneClientTexts texts = ClientTexts();
    std::vector<std::string> states = SplitComma(read("StateValues"));
    if (states.size() < 4)
        throw ETalvaneError("Language file: StateValues holds fewer than four names");
    std::vector<std::string> sexes = SplitComma(read("SexValues"));
    if (sexes.size() < 3)
        throw ETalvaneError("Language file: SexValues holds fewer than three names");
    // Names beyond the fourth state or third sex are ignored.
    for (int i = 0; i < 4; ++i) texts.StateNames[i] = states[i];
    for (int i = 0; i < 3; ++i) texts.SexNames[i] = sexes[i];

// The member's name doubles as the ini key, so renaming a member also changes the key looked up.
#define TALVANE_READ(key) texts.key = read(#key)
    TALVANE_READ(StrBusy);
    TALVANE_READ(StrLeave);
    TALVANE_READ(WaitServerResultTimeOut);
    TALVANE_READ(ServerDisconnected);
    TALVANE_READ(MustLogin);
    TALVANE_READ(StrIsLoging);
    TALVANE_READ(StrIsReging);
    TALVANE_READ(StrCannotRegInEnt);
    TALVANE_READ(StrInTeam);
    TALVANE_READ(StrLeaveTeam);
    TALVANE_READ(StrNotTeamManager);
    TALVANE_READ(StrIsTeamMember);
    TALVANE_READ(StrTeamIsFull);
    TALVANE_READ(StrCannotAddSelf);
    TALVANE_READ(StrUserIsInList);
    TALVANE_READ(StrCannotSendFile);
    TALVANE_READ(StrLoginDisabled);
    TALVANE_READ(StrCreateTeamDisabled);
    TALVANE_READ(StrSendMessageDisabled);
    TALVANE_READ(StrAddUserDisabled);
    TALVANE_READ(StrSendFileDisabled);
    TALVANE_READ(StrRecvFileDisabled);
    TALVANE_READ(StrSendVideoDisabled);
    TALVANE_READ(StrRecvVideoDisabled);
    TALVANE_READ(StrSendAudioDisabled);
    TALVANE_READ(StrRecvAudioDisabled);
    TALVANE_READ(StrSendScreenDisabled);
    TALVANE_READ(StrRecvScreenDisabled);
    TALVANE_READ(StrSendSMSDisabled);
    TALVANE_READ(StrModifyInformationDisabled);
    TALVANE_READ(StrModifyPasswordDisabled);
    TALVANE_READ(StrFriendListUnfinished);
#undef TALVANE_READ
    ClientTexts() = std::move(texts);
}

} // namespace talvane
