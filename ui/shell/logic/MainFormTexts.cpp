/*
 * Keeps the main window's texts in a map filled from one section of the language file and looked
 * up by key. Load() goes through the fixed key list and replaces the whole map, so references
 * handed out by Get() end with the next Load(). To rename navigator pages after a language change,
 * the caller needs the old texts in a separate object, because NavigatorRenames() compares two
 * loaded sets.
 */
#include "ui/shell/logic/MainFormTexts.h"

#include "platform/IniFile.h"
#include "ui/controls/logic/LanguageTexts.h"

namespace talvane::shell {

const std::vector<std::string>& MainFormTextKeys()
{
    // Each string is both the key read from the file and the key Get() looks up, so the odd
    // spellings matter: with one changed only here, lookups under the old spelling would come back
    // empty.
    static const std::vector<std::string> keys {
        "Application.Title", "LVSystemMessage", "LVMyContacters", "LVFriends", "LVStrangers", "LVBlacklists",
        "LVLatests", "LVTeams", "LVSearch", "StrLogining", "StrLoginAs", "StrLoingButton", "StrCancelLoingButton",
        "StrLoginedDownloading", "StrDownloadContactersList", "StrLogout", "StrFilterKeyword", "StrSetEmail",
        "StrNotJionPOP3", "StrEmailCount", "StrWatchword", "StrLoingInServer", "StrJoinTempTeam", "StrJoinTeam",
        "StrRequestJoinTeam", "StrRevJoinTeam", "StrRefuseJoinTeam", "StrExcuse", "StrYou", "StrDisbandColloquy",
        "StrDisbandTeam", "StrCountTeamer", "StrCountMsg", "StrRealDisbandTeam", "StrHint", "StrRealExitOrDisbandTeam",
        "StrMainForm", "StrClickShowInfo", "StrDBClickTalk", "StrLoginError", "StrMustUpdateError", "StrVeError",
        "StrPasswordError", "StrOtherState", "StrWriteLeaveState", "StrWriteKeyWord", "StrWriteLoginName",
        "StrWritePassword", "StrCannotLoginServer", "StrMoveTo", "StrMoveToGroup", "StrBusyness", "StrUnLogined",
        "StrFindUpdate", "StrUnLoing", "StrDrop", "StrConfirmMoveToStrangerGroup", "StrConfirm",
        "StrConfirmMoveToBlacklistGroup", "StrLoadSkinError", "StrError", "StrSorryCanNotTalkMe", "StrColor",
        "StrUpdateTeamInfo", "StrLookTeamInfo", "StrSavePassword", "StrNotServer", "StrNetWork",
        "StrNetWordUnLoadFile", "StrNetWordLoadFile", "StrConfirmDelFriend", "StrConfirmDel",
        "StrConfirmFormGroupDelFriend", "StrConfirmLoginOut", "StrPleaseCloseRegWin", "StrDisConnectTautology",
        "StrMoreTalk", "StrSystemAwoke", "StrReEmail", "StrOnlineCount", "StrCacheDriMoreSize", "StrNothing",
        "StrExitMoreTalk", "StrExitMoreTeam", "StrConnecting", "StrConnected", "StrDisConnected", "StrDirName",
        "StrCreateTime", "StrFileName", "StrModTime", "StrSize", "StrCancel", "StrCannotOnOtherUserUnLoadFile",
        "StrSystemBusy", "StrOnLoading", "StrReDirName", "StrWriteNewDirName", "StrDirVentExpress", "StrBeingDir",
        "StrReFileName", "StrWriteNewFileName", "StrStrFileVentExpress", "StrBeingFile", "StrShare",
        "StrNewCreateDir", "StrWriteDirName", "StrUnLoadFileError", "StrUnLoad", "StrAlreadyTaskHit", "StrTask",
        "StrLoad", "StrDriFile", "StrNetWorkSizeDeficit", "StrSecond", "StrByte", "StrConfirmDelFile",
        "StrPlaseSelectDir", "StrLoadDriFile", "StrLoadFileError", "StrUnConnect", "StrYouSelf", "StrOfNetWork",
        "StrUnConnectNetWorkVeError", "StrUnConnectNetWorkUserError", "StrModRemark", "StrNewRemark",
        "StrRequestYouJionFriend", "StrYouAlreadyJionFriendList", "StrRefuseJionFrend", "StrConfirmExit", "StrFile",
        "StrView", "StrTool", "StrHelp", "StrZ1", "StrP1", "StrMyState", "StrLeave", "SystemFaceGroup",
        "NOFaceCategory", "StrBlankPage",
    };
    return keys;
}

const std::vector<std::string>& NavigatorNameKeys()
{
    // Each of these must also be in MainFormTextKeys(): a name that is not loaded reads as empty,
    // and NavigatorRenames() would pass over it.
    static const std::vector<std::string> keys { "LVSystemMessage", "LVMyContacters", "LVFriends", "LVStrangers",
        "LVBlacklists", "LVLatests", "LVTeams", "LVSearch" };
    return keys;
}

void TMainFormTexts::Load(const platform::IniFile& file)
{
    texts_.clear();
    for (const std::string& key : MainFormTextKeys())
        texts_[key] = ui::UnescapeLanguageText(file.ReadString(kMainFormSection, key));
}

// Returns a reference, so a key that is not found needs an empty string that outlives the call;
// the static one serves for that. The map's std::less<> lets find() take the string_view without
// building a std::string.
const std::string& TMainFormTexts::Get(std::string_view key) const
{
    static const std::string empty;
    auto it = texts_.find(key);
    return it == texts_.end() ? empty : it->second;
}

std::string TMainFormTexts::Format(std::string_view key, const std::string& argument) const
{
    // Only the first "%s" or "%d" is filled; any other "%" stays as it is (the texts are the
    // language file's, not a format string handed to printf).
    std::string text = Get(key);
    // Written as i + 1 < size() because size() - 1 would wrap round on an empty text. With "5",
    // "%d of %s" becomes "5 of %s": the return ends the search, so a "%s" inside the argument
    // stays as it is too. A text without a mark comes back unchanged and the argument is dropped.
    for (size_t i = 0; i + 1 < text.size(); ++i)
        if (text[i] == '%' && (text[i + 1] == 's' || text[i + 1] == 'd'))
            return text.substr(0, i) + argument + text.substr(i + 2);
    return text;
}

// The result is keyed by the old shown name, not by the text key: "Friends" changed to "Amis"
// gives the entry Friends -> Amis. An empty old name, as before the first Load(), identifies no
// page and is skipped. If two pages had the same old name, the later key in the list wins.
std::map<std::string, std::string> NavigatorRenames(const TMainFormTexts& before, const TMainFormTexts& after)
{
    std::map<std::string, std::string> renames;
    for (const std::string& key : NavigatorNameKeys())
        if (before[key] != after[key] && !before[key].empty())
            renames[before[key]] = after[key];
    return renames;
}

} // namespace talvane::shell
