// The main window's side of the message windows: what they ask of it (client, history,
// settings, other windows) and the routes into them (system messages, short messages and
// their results, alerts, the message manager).
#include "ui/shell/MainFrm.h"

#include "core/net/Wmd5.h"
#include "core/session/TalvaneClient.h"
#include "core/session/TalvaneClientSession.h"
#include "core/teams/TalvaneClientServices.h"
#include "platform/Log.h"
#include "store/history/TalvaneDBHistory.h"
#include "ui/controls/TalvaneOpener.h"
#include "ui/conversation/TalkingForms.h"
#include "ui/shell/ContactPages.h"
#include "ui/shell/MainFormChat.h"
#include "ui/windows/contacts/ContactWindows.h"
#include "ui/windows/contacts/SeeInformationFrm.h"
#include "ui/windows/contacts/UserPickerFrm.h"
#include "ui/windows/download/DownloadWindows.h"
#include "ui/windows/messages/AlertFrm.h"
#include "ui/windows/messages/MessageWindows.h"
#include "ui/windows/messages/MessagesManagerFrm.h"
#include "ui/conversation/ChatView.h"
#include "core/common/MyUtils.h"
#include "ui/conversation/logic/ChatFaces.h"
#include "ui/windows/messages/SMSFrm.h"
#include "ui/windows/messages/SystemMessageFrm.h"

#include <QListWidget>

namespace conv = talvane::conversation;
namespace win = talvane::windows;

namespace talvane::shell {

namespace {

// Turns a system message into the window's arguments, all by value, with the id in decimal as the
// key. Both the pacer's route and the event log's double click use it, so a message looks the same
// either way.
win::TSystemMessageArgs SystemMessageArgs(const talvane::TTalvaneSystemMessage& m)
{
    win::TSystemMessageArgs a;
    a.Key = std::to_string(m.MessageID);
    a.MessageType = m.MessageType;
    a.PositionType = m.PositionType;
    a.Left = m.Left;
    a.Top = m.Top;
    a.Width = m.Width;
    a.Height = m.Height;
    a.Title = m.Title;
    a.Content = m.Content;
    a.Url = m.Url;
    a.AutoCloseTime = m.AutoCloseTime;
    return a;
}

} // namespace

// Fills the hosts through which the message and download windows reach this one. The lambdas look
// things up when called, so they follow later changes of session and settings. contactPages_ and
// eventLog_ must exist already, as they are used right away.
void TMainForm::BindMessageWindows()
{
    win::TMessageWindowsHost& host = win::MessageWindowsHost();
    // A plain pointer that stays owned by the main window; the same holds for the history below,
    // which can be null when none is open.
    host.Client = [this] { return client_.get(); };
    host.History = [this] { return dbHistory_.get(); };
    host.MainWindow = [this]() -> QWidget* { return this; };
    host.ContactListReady = [this] { return friendListLoaded_; };
    host.OpenURL = [this](const std::string& url) {
        // With the user's own browser setting on, the address opens in a tab and the main window
        // is then brought up, since the tab lives inside it.
        if (settings_->HintAndSound.UseSelfWebBrowserOpenURL) {
            OpenURLInTab(url, -1);
            OpenMainForm();
        } else {
            talvane::ui::OpenAddress(QString::fromStdString(url));
        }
    };
    // Read afresh at each call, so the values are those of the current session. The MD5 is taken
    // from the typed password, while PasswordOnServer is passed on as the session holds it.
    host.LoginPlaceholders = [this] {
        win::TLoginPlaceholders v;
        v.LoginName = client_->Session().LoginName();
        v.Password = client_->Session().Password();
        v.PasswordOnServer = client_->Session().PasswordOnServer;
        v.MD5Password = talvane::MD5Hex(client_->Session().Password());
        return v;
    };
    host.OpenTalkingForm = [this](const std::string& login) {
        if (Windows.OpenTalkingForm)
            Windows.OpenTalkingForm(login);
    };
    host.AllowURL = [this] { return settings_->Safe.AllowURL; };
    host.CtrlEnterSendMessage = [this] { return settings_->Style.CtrlEnterSendMessage; };
    // Does nothing when the value is unchanged or nobody is logged in. A failed save is only
    // logged, and the chat host is told in either case.
    host.SetCtrlEnterSendMessage = [this](bool on) {
        if (settings_->Style.CtrlEnterSendMessage == on || !client_->Session().Logined())
            return;
        try {
            settings_->SetCtrlEnterSendMessage(on);
        } catch (const std::exception& e) {
            platform::Log(platform::LogLevel::Warning, "messages", std::string("saving the send key failed: ") + e.what());
        }
        chatHost_->SettingsChanged();
    };
    host.AlwaysOnTop = [this] { return settings_->Default.AlwaysOnTop; };
    host.ShowGIFHeads = [this] { return settings_->Style.ShowGIFInMailForm; };
    host.MakeWebView = conversation::MakeMessageWebView;
    host.FriendGroups = [this] {
        std::vector<std::pair<std::string, std::vector<std::string>>> groups;
        // An empty list is the answer when the user has turned grouping off, as well as when there
        // are no contact pages.
        if (contactPages_ && contactPages_->Settings.ShowGroup)
            for (const talvane::contacts::TCustomGroup& g : contactPages_->Groups.All())
                groups.emplace_back(g.Name, g.Members);
        return groups;
    };
    host.MessageTextToHtml = [this](const std::string& text, bool links) {
        // Face codes can be resolved only through the chat host's face list; without it the text
        // is just escaped and linked.
        if (!chatHost_)
            return TextToHtml(text, links);
        conv::TFaceHtmlOptions options;
        options.Markup = conv::TFaceMarkup::Plain;
        options.ShowImages = true;
        options.MakeLinks = links;
        return conv::MessageTextToHtml(text, chatHost_->Faces(), options).Html;
    };
    host.ShowUserInformation = [](const std::string& login) { win::ShowUserInformation(login); };
    // The picker belongs to the contact windows; the message windows only get its choice.
    host.OpenUserPicker = [this](QWidget* owner, const std::vector<std::string>& preset,
                              win::TMessageWindowsHost::TPickedChanged changed) -> QWidget* {
        win::TPickerSource source;
        // Without a login the picker opens on an empty source instead of reading contacts from the
        // client.
        if (client_->Session().Logined())
            source = win::PickerSourceOf(*client_);
        auto* picker = new win::TSelUserForm(source, owner);
        picker->SetAllowSelectMyself(true);
        picker->CheckUsers(preset);
        // Set after CheckUsers, so that ticking the preset names is not reported back as a choice
        // by the user.
        picker->OnSelectedUsersChange = [changed](win::TSelUserForm& p) { changed(p.GetSelectedUsers().Items()); };
        const int top = 0;
        picker->resize(200, owner->height() - top);
        picker->DockTo(*owner, top);
        return picker;
    };
    // The download manager fetches through the client's proxy.
    win::DownloadHost().Proxy = [this] {
        platform::HttpProxy p;
        const TProxy& proxy = client_->Proxy();
        // Any type other than SOCKS5 or HTTP becomes None; address and login are copied
        // regardless.
        p.type = proxy.ProxyType() == ptSocks5 ? platform::HttpProxyType::Socks5
            : proxy.ProxyType() == ptHttp      ? platform::HttpProxyType::Http
                                               : platform::HttpProxyType::None;
        p.host = proxy.Address();
        p.port = uint16_t(proxy.Port());
        p.user = proxy.Username();
        p.password = proxy.Password();
        return p;
    };

    // The message manager from the contact rows.
    TContactWindows& w = contactPages_->Windows;
    w.ShowHistory = [](const std::string& login) { win::ShowMessagesManager()->SelectUser(login); };
    w.ShowTeamHistory = [](int32_t teamID) { win::ShowMessagesManager()->SelectTeam(teamID); };
    w.ShowNotifyAlert = [](const std::string& text) { win::ShowNotifyAlert(text); };
    w.ShowOnlineOfflineAlert = [](const std::string& login, bool) { win::ShowOnlineOfflineAlert(login); };

    // A short-message window takes over every queued short message once it is open.
    Windows.OpenSMSForm = [this](const std::string& login) {
        // The window comes first, because the messages are taken out of the queue below and need
        // somewhere to go.
        win::TSMSForm* form = win::OpenSMSForm(login, true);
        std::vector<win::TReceivedShortMessage> taken;
        // Each Take shifts the entries behind it, so the search starts again from the front. With
        // keys for short message A, a system message and short message B, the rounds take index 0,
        // then index 1, then find none and stop. Arrival order is kept.
        while (true) {
            int index = -1;
            for (size_t i = 0; i < unreadQueue_.Count() && index < 0; ++i)
                if (unreadQueue_.KeyAt(i).starts_with(conversation::kSMSMessageKeyPrefix))
                    index = int(i);
            if (index < 0)
                break;
            // A copy, since the key is still needed after Take has removed its entry.
            const std::string key = unreadQueue_.KeyAt(size_t(index));
            std::optional<conversation::TUnreadItem> item = unreadQueue_.Take(key);
            // What follows the prefix is the friend's login, empty when ReceivedShortMessage found
            // no match.
            if (auto* sms = item ? std::get_if<conversation::TNotReadSMSMessage>(&*item) : nullptr)
                taken.push_back({ key.substr(conversation::kSMSMessageKeyPrefix.size()), sms->SMSSender, sms->SMSContent,
                    sms->SMSDateTime });
        }
        if (!taken.empty())
            form->ShowUnreadSMS(taken);
    };
    client_->Services().OnSMSResult = [](talvane::TTalvaneClient&, uint32_t id, int result) { win::ShowSMSResult(id, result); };

    // One from the event log opens again.
    connect(eventLog_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
        const uint32_t id = uint32_t(item->data(Qt::UserRole).toULongLong());
        // The row carries just the id, so the message is looked up among the session's events;
        // entries without a system message are passed over.
        for (const TEventLogItem& e : sessionSystemMessages_.EventLog())
            if (e.SystemMessage && e.SystemMessage->MessageID == id) {
                // Shown directly and not through the pacer, so opening it again does not raise the
                // message's counter.
                win::ShowSystemMessage(SystemMessageArgs(*e.SystemMessage));
                return;
            }
    });

    teardown_.Add("message windows", [] {
        win::CloseAllSystemMessageForms();
        win::CloseAllSMSForms();
        win::CloseAllAlerts();
    });
}

// The pacer's ShowNow calls this after counting the message; other callers would show it
// uncounted.
void TMainForm::ShowQueuedSystemMessage(const talvane::TTalvaneSystemMessage& message)
{
    win::ShowSystemMessage(SystemMessageArgs(message));
}

} // namespace talvane::shell
