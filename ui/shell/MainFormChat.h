// The main window as the chat windows' host: its client, unread queue and history, the chat
// settings taken from its settings files, the faces of InputConfig, and the router that the
// client's chat events are bound to. Owned by TMainForm; main thread only.
#pragma once
#include "ui/conversation/ChatHost.h"
#include "ui/conversation/logic/MessageRouter.h"

#include "ui/controls/OncePerFrame.h"

#include <QIcon>
#include <QString>

#include <memory>
#include <string>
#include <vector>

namespace talvane::shell {

class TMainForm;

class TMainChatHost : public talvane::conversation::IChatHost, public talvane::conversation::IFaceSource {
public:
    // Becomes the chat host and binds the client's chat events to its router.
    explicit TMainChatHost(TMainForm& form);
    ~TMainChatHost() override;

    talvane::conversation::TMessageRouter& Router() { return *router_; }
    // The settings files were read (start, login): chat settings, router switches and faces.
    void SettingsChanged();

    // ---- IChatHost ----
    talvane::TTalvaneClient& Client() override;
    talvane::conversation::TUnreadQueue& UnreadQueue() override;
    talvane::conversation::TUnreadQueue& SilentTeamMessages() override { return silent_; }
    talvane::history::TTalvaneDBHistory* History() override;
    talvane::conversation::TChatSettings& ChatSettings() override { return chat_; }
    void SaveChatSettings() override;
    const IFaceSource& Faces() override { return *this; }
    std::string FaceText(int faceIndex) override;
    std::vector<TInputFace> InputFaces() override;
    std::string LanguageFile() override;
    talvane::ui::TColor UIMainColor() override;
    std::string SkinName() override;
    std::string MainText(const std::string& key) override;
    void StopUserItemFlash(const std::string& login) override;
    void StopTeamItemFlash(int32_t teamID) override;
    void TeamInfoReady(int32_t teamID) override;
    void AddRecentMessageItem(bool outgoing, const std::string& login, const std::string& text,
        const std::string& name, talvane::TDateTime sendTime) override;
    void HideDockedMainForm() override;
    std::vector<QAction*> PresenceActions() override;
    // The recent-messages list became visible.
    void RecentListShown();

    // ---- IFaceSource ----
    const std::vector<talvane::conversation::TShortcutFace>& BuiltInFaces() const override { return builtIn_; }
    std::string CustomFaceFile(std::string_view faceId) const override;
    std::string ReceivedFaceFile(std::string_view faceId) const override;

private:
    struct TRecentItem {
        bool Outgoing;
        QString Text, Login;
    };
    void ShowRecentItems();

    TMainForm& form_;
    // The recent-messages list changes at most once a frame, with its pictures read once.
    std::vector<TRecentItem> recentWaiting_;
    talvane::ui::TOncePerFrame recentUpdate_ { [this] { ShowRecentItems(); } };
    QIcon recentPictures_[2];
    bool recentPicturesRead_ = false;
    bool recentScrollWaits_ = false;
    talvane::conversation::TUnreadQueue silent_;
    talvane::conversation::TChatSettings chat_;
    std::vector<talvane::conversation::TShortcutFace> builtIn_;
    std::unique_ptr<talvane::conversation::IRoutedChatWindows> windows_;
    std::unique_ptr<talvane::conversation::TMessageRouter> router_;
};

} // namespace talvane::shell
