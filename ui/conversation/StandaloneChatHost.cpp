/*
 * Runs chat windows without a main window, answering what they ask from its own fields and
 * recording the flashes the router asks for instead of showing them. The constructor registers the
 * host and binds the client's chat events to the router. The destructor deletes the host's windows
 * and takes the handlers off again, so the client must outlive the host.
 */
#include "ui/conversation/StandaloneChatHost.h"

#include "ui/conversation/logic/ChatFaces.h"
#include "ui/conversation/logic/PictureFaces.h"
#include "ui/conversation/TalkingForms.h"
#include "ui/conversation/TalkingFrm.h"

#include "core/chat/TalvaneClientChat.h"
#include "core/chat/HtmlEscape.h"
#include "core/session/TalvaneClient.h"
#include "core/session/TalvaneClientSession.h"
#include "core/session/TalvaneClientSettings.h"
#include "core/teams/TalvaneClientTeams.h"

namespace talvane::conversation {

TStandaloneChatHost::TStandaloneChatHost(TTalvaneClient& client) : client_(client)
{
    SetChatHost(this);
    windows_ = MakeRoutedChatWindows(*this);
    // Needs windows_ filled first, as it is dereferenced here; declared after windows_, the router
    // is also destroyed before it.
    router_ = std::make_unique<TMessageRouter>(unread_, silent_, *windows_);
    router_->OwnLogin = [this] { return client_.Session().LoginName(); };
    // Read at each call, so a history set after construction is still found.
    router_->History = [this] { return history_; };
    router_->TeamAlertType = [this](int32_t teamID) -> std::optional<uint8_t> {
        if (TTalvaneTeam* team = client_.Teams().FindTeam(teamID))
            return team->AlertType;
        return std::nullopt;
    };
    router_->FlashUser = [this](const std::string& login) { Flashed.push_back(login); };
    // The prefix tells teams from contacts in the one list: team 7 is recorded as "team:7".
    router_->FlashTeam = [this](int32_t team) { Flashed.push_back("team:" + std::to_string(team)); };
    router_->StartTrayFlash = [this] { ++TrayFlashes; };
    BindChatEvents(client_, *router_);
}

TStandaloneChatHost::~TStandaloneChatHost()
{
    // Walks a copy, so a form leaving the list as it is deleted cannot upset the loop. Windows of
    // another host stay open.
    for (TTalkingForm* form : std::vector<TTalkingForm*>(TalkingForms()))
        if (&form->Host() == this)
            delete form;
    // Cleared while the router still exists: members are destroyed only after this body, and a
    // later event must not reach a router that is gone.
    client_.Chat().OnReceivedMessage = nullptr;
    client_.Chat().OnSendedMessage = nullptr;
    client_.Chat().OnSendMessageFailed = nullptr;
    client_.Teams().OnReceivedTeamMessage = nullptr;
    client_.Teams().OnSendedTeamMessage = nullptr;
    client_.Teams().OnSendTeamMessageFailed = nullptr;
    client_.Chat().OnInputting = nullptr;
    client_.Chat().OnShakeWindow = nullptr;
    client_.Teams().OnDownloadTeamFace = nullptr;
    // Another host may have registered since; its registration is left alone.
    if (ChatHost() == this)
        SetChatHost(nullptr);
}

std::string TStandaloneChatHost::FaceText(int faceIndex)
{
    if (faceIndex >= kPictureFaceBase)
        return ChatPictureFaces().Text(faceIndex);
    if (faceIndex >= 0 && static_cast<size_t>(faceIndex) < BuiltIn.size())
        return BuiltIn[static_cast<size_t>(faceIndex)].ShortCut;
    // Custom faces are numbered on from the built-in ones in the map's key order: with 3 built-in
    // faces, ids "a" and "b" are 3 and 4. Adding an id that sorts earlier shifts those after it. A
    // negative or too large index matches none and gives an empty text.
    size_t i = BuiltIn.size();
    for (const auto& [id, file] : CustomFiles)
        if (static_cast<int>(i++) == faceIndex)
            return FaceTag(id);
    return {};
}

std::vector<IChatHost::TInputFace> TStandaloneChatHost::InputFaces()
{
    std::vector<TInputFace> faces;
    for (size_t i = 0; i < BuiltIn.size(); ++i)
        faces.push_back({static_cast<int>(i), BuiltIn[i].ShortCut, BuiltIn[i].FileName});
    return faces;
}

std::string TStandaloneChatHost::LanguageFile() { return GetProgramFolder() + "Languages/CHT.ini"; }

std::string TStandaloneChatHost::MainText(const std::string& key)
{
    // An entry in Texts wins over the default, even an empty one.
    if (auto it = Texts.find(key); it != Texts.end())
        return it->second;
    static const std::map<std::string, std::string> defaults = {
        {"StrHint", "提示"}, {"StrError", "错误"}, {"StrMoreTalk", "多人对话"}, {"StrFile", "文件(&F)"},
        {"StrView", "查看(&V)"}, {"StrTool", "工具(&T)"}, {"StrHelp", "帮助(&H)"},
        {"StrCancel", "取消"}, {"StrByte", "字节"}, {"StrSecond", "秒"}};
    auto it = defaults.find(key);
    return it == defaults.end() ? std::string() : it->second;
}

std::string TStandaloneChatHost::CustomFaceFile(std::string_view faceId) const
{
    auto it = CustomFiles.find(std::string(faceId));
    return it == CustomFiles.end() ? std::string() : it->second;
}

std::string TStandaloneChatHost::ReceivedFaceFile(std::string_view faceId) const
{
    const std::string folder = ReceivedFolder.empty() ? client_.Settings().GetReceivedFacesFolder() : ReceivedFolder;
    return FindReceivedFaceFile(folder, faceId);
}

} // namespace talvane::conversation
