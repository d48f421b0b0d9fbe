// A chat host without the main window: its own unread queues, settings and router, the
// program folder's language file, a history the owner may open. The tests, the gallery and
// the benches run chat windows on it; the program's main window is the real host.
// Main thread only.
#pragma once
#include "ui/conversation/ChatHost.h"
#include "ui/conversation/logic/MessageRouter.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace talvane::conversation {

class TStandaloneChatHost : public IChatHost, public IFaceSource {
public:
    // Sets itself as the chat host (windows opened from now on belong to it) and binds the
    // client's chat events to its router.
    explicit TStandaloneChatHost(TTalvaneClient& client);
    ~TStandaloneChatHost() override;

    TMessageRouter& Router() { return *router_; }
    void SetHistory(history::TTalvaneDBHistory* history) { history_ = history; }
    // Faces the host knows: built-in faces with shortcuts (index = position), custom faces.
    std::vector<TShortcutFace> BuiltIn;
    std::map<std::string, std::string> CustomFiles;   // face id -> file
    std::string ReceivedFolder;                       // "" : the client's received-faces folder
    std::map<std::string, std::string> Texts;         // main-window texts by key

    // What the windows asked of it.
    std::vector<std::string> StoppedUserFlashes;
    std::vector<int32_t> StoppedTeamFlashes;
    std::vector<std::string> Flashed;   // contacts and teams ("team:<id>") the router flashed
    int TrayFlashes = 0;
    int RecentItems = 0;

    // ---- IChatHost ----
    TTalvaneClient& Client() override { return client_; }
    TUnreadQueue& UnreadQueue() override { return unread_; }
    TUnreadQueue& SilentTeamMessages() override { return silent_; }
    history::TTalvaneDBHistory* History() override { return history_; }
    TChatSettings& ChatSettings() override { return settings_; }
    void SaveChatSettings() override { }
    const IFaceSource& Faces() override { return *this; }
    std::string FaceText(int faceIndex) override;
    std::vector<TInputFace> InputFaces() override;
    std::string LanguageFile() override;
    ui::TColor UIMainColor() override { return color_; }
    void SetUIMainColor(ui::TColor color) { color_ = color; }
    std::string SkinName() override { return "Vista"; }
    std::string MainText(const std::string& key) override;
    void StopUserItemFlash(const std::string& login) override { StoppedUserFlashes.push_back(login); }
    void StopTeamItemFlash(int32_t teamID) override { StoppedTeamFlashes.push_back(teamID); }
    void TeamInfoReady(int32_t) override { }
    void AddRecentMessageItem(bool, const std::string&, const std::string&, const std::string&, TDateTime) override
    {
        ++RecentItems;
    }
    void HideDockedMainForm() override { }
    std::vector<QAction*> PresenceActions() override { return Presence; }
    std::vector<QAction*> Presence;   // what the chat windows offer as presence items

    // ---- IFaceSource ----
    const std::vector<TShortcutFace>& BuiltInFaces() const override { return BuiltIn; }
    std::string CustomFaceFile(std::string_view faceId) const override;
    std::string ReceivedFaceFile(std::string_view faceId) const override;

private:
    TTalvaneClient& client_;
    TUnreadQueue unread_, silent_;
    history::TTalvaneDBHistory* history_ = nullptr;
    TChatSettings settings_;
    ui::TColor color_ = 0xC08040;
    std::unique_ptr<IRoutedChatWindows> windows_;
    std::unique_ptr<TMessageRouter> router_;
};

} // namespace talvane::conversation
