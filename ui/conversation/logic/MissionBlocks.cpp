#include "ui/conversation/logic/MissionBlocks.h"

#include "core/chat/HtmlEscape.h"
#include "core/common/TalvaneTypes.h"
#include "platform/IniFile.h"
#include "ui/controls/logic/LanguageTexts.h"

#include <algorithm>
#include <cctype>

namespace talvane::conversation {

const std::string& TMissionTexts::operator[](std::string_view key) const
{
    static const std::string none;
    const auto it = Share.find(key);
    return it == Share.end() ? none : it->second;
}

const std::vector<const char*>& TMissionTexts::ShareKeys()
{
    static const std::vector<const char*> keys {
        "StrImage", "StrFileIsAtBestrow", "StrStraightOpenFileDanger",
        // files
        "StrWantYouSendFile", "StrYouWantXSendFile", "StrWaitResponse", "StrReceivFileDefaultDir",
        "StrReceivFileOtherDir", "StrRefuseReceivThisFile", "StrCancelSendThisFile", "StrAtConnecting",
        "StrIntermitFile", "StrAlreadyUnLoad", "StrOdd", "StrSpeed", "StrSendSendDoneWitMovingFile",
        "StrOffTheStocks", "StrFileReceiveDoneWith", "StrFileSendDoneWith", "StrOpenFileDir",
        "StrYouReceiveFile", "StrOpenFile", "StrFileSendXDoneWith", "StrStoped", "StrFileSendError",
        "StrYouAbortiveSendFile", "StrTalkerAbortiveSendFile", "StrAbortived", "StrAbortivedFile",
        "StrYouRefuseFile", "StrTalkerRefuseFile", "StrRefuseFile", "StrRefuse", "StrRefuseAfterwards",
        "StrYouCancelSendFile", "StrTalkerCancelSendFile", "StrCancelSendFile", "StrSystemReceiveError",
        // audio and video talks
        "StrInviteUserAudioTalkWait", "StrInviteYouVAudioTalk", "StrBasedingUserAudioTalk", "StrAtUserToAudioTalk",
        "StrAcceptedAudioTalk", "StrEndAudioTalk", "StrCancelAudioTalk", "StrInviteUserVideoTalkWait",
        "StrInviteYouVideoTalk", "StrBasedingUserVideoTalk", "StrAtUserToVideoTalk", "StrAcceptedVideoTalk",
        "StrRefuseVideoTalk", "StrEndVideoTalk", "StrCancelVideoTalk", "StrNoCameraForVideoTalk", "StrEnd",
        // remote assistance
        "StrInvitedHandWait", "StrHandStarted", "StrInProcessOfHand", "StrAcceptHand", "StrAcceptedHandConfirm",
        "StrLookYouDesktop", "StrRefuseAcceptHand", "StrEndHand", "StrCancelAcceptHand", "StrUnCommand",
        "StrYouAcceptCommandPlaseWait", "StrInviteYouCommand", "StrAcceptedConfirm", "StrAcceptedHandWaitConfirm",
        "StrRefuseYouAcceptCommand", "StrAcceptedHand", "StrCancelCommand", "StrCancelCommandOrRelease",
    };
    return keys;
}

bool LoadShareUtilsLanguage(const std::string& languageFile, TMissionTexts& texts)
{
    bool loaded = false;
    LoadShareUtilsLanguage(*platform::SharedIniFile(languageFile, &loaded), texts);
    return loaded;
}

void LoadShareUtilsLanguage(const platform::IniFile& file, TMissionTexts& texts)
{
    texts.Share.clear();
    for (const char* key : TMissionTexts::ShareKeys())
        texts.Share[key] = ui::UnescapeLanguageText(file.ReadString("ShareUtils", key));
}

bool IsAutoBusy(uint8_t presence, bool autoStateActive, std::string_view awayText, std::string_view busyWord)
{
    auto lower = [](unsigned char c) { return std::tolower(c); };
    return presence == stLeave && autoStateActive && !busyWord.empty() && awayText.size() == busyWord.size()
        && std::equal(awayText.begin(), awayText.end(), busyWord.begin(),
            [&](char a, char b) { return lower(static_cast<unsigned char>(a)) == lower(static_cast<unsigned char>(b)); });
}

std::string NewMissionId(uint64_t tick, const std::function<bool(const std::string&)>& taken)
{
    std::string id = std::to_string(tick);
    while (taken && taken(id))
        id = std::to_string(++tick);
    return id;
}

std::string MissionBlockOpen(const std::string& iconFile, std::string_view imageId, int iconSize,
    std::string_view iconAlign)
{
    const std::string size = std::to_string(iconSize);
    return "<table width=\"100%\" style=\"font-size:9pt;border:0px; padding:2px; color:#000000; "
           "margin-top:2px;margin-bottom:5px;\"><tr><td><img id=\""
        + HtmlAttribute(imageId) + "\" src=\"" + FileUrl(iconFile) + "\" width=\"" + size + "\" height=\"" + size
        + "\" align=\"" + HtmlAttribute(iconAlign) + "\"> ";
}

std::string MissionBlockClose()
{
    return "<hr width=\"68\" noshade size=\"1px\" color=\"#ABABAB\" align=\"left\"></td></tr></table>";
}

std::string MissionNoticeHtml(std::string_view color, const std::string& iconFile, std::string_view iconAlign,
    std::string_view peerName, std::string_view textHtml)
{
    std::string html = "<div style=\"color:" + HtmlAttribute(color) + "\"><img src=\"" + FileUrl(iconFile)
        + "\" align=\"" + HtmlAttribute(iconAlign) + "\"> ";
    if (!peerName.empty())
        html += HtmlText(peerName) + " ";
    html += std::string(textHtml) + "</div>";
    return html;
}

std::string SetInnerHtmlScript(std::string_view elementId, std::string_view html)
{
    return "(function(id,h){var e=document.getElementById(id);if(!e)return false;e.innerHTML=h;return true;})("
        + JsString(elementId) + "," + JsString(html) + ")";
}

std::string SetStyleScript(std::string_view elementId, std::string_view property, std::string_view value)
{
    return "(function(id,p,v){var e=document.getElementById(id);if(!e)return false;e.style.setProperty(p,v);"
           "return true;})("
        + JsString(elementId) + "," + JsString(property) + "," + JsString(value) + ")";
}

std::string SetSourceScript(std::string_view elementId, std::string_view file)
{
    return "(function(id,src){var e=document.getElementById(id);if(!e)return false;e.setAttribute('src',src);"
           "return true;})("
        + JsString(elementId) + "," + JsString(FileUrl(file)) + ")";
}

std::string KeepTextScript(std::string_view elementId, std::string_view suffix)
{
    return "(function(id,s){var e=document.getElementById(id);if(!e)return false;e.textContent=e.textContent+s;"
           "return true;})("
        + JsString(elementId) + "," + JsString(suffix) + ")";
}

} // namespace talvane::conversation
