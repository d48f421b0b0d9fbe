// The main window's side of the options window: what it asks of the main window (client,
// settings, the effects of hot keys, docking, stay-on-top, the send key and the web tabs) and
// the moments its pages are refilled (a login or logout, the business-trip answer, the own
// extended information).
#include "ui/shell/MainFrm.h"

#include "core/session/TalvaneClient.h"
#include "core/session/TalvaneClientSession.h"
#include "core/teams/TalvaneClientServices.h"
#include "core/users/TalvaneClientUsers.h"
#include "core/users/TalvaneUser.h"
#include "ui/conversation/TalkingForms.h"
#include "ui/windows/options/OptionsWindows.h"

#include <QCoreApplication>
#include <QDir>

namespace win = talvane::windows;

namespace talvane::shell {

void TMainForm::BindOptionsWindows()
{
    win::TOptionsWindowsHost& host = win::OptionsWindowsHost();
    host.Client = [this] { return client_.get(); };
    host.Settings = [this] { return settings_.get(); };
    host.MainWindow = [this]() -> QWidget* { return this; };
    host.ApplicationTitle = [] { return QCoreApplication::applicationName().toStdString(); };
    host.Effects.SetReadMessageHotKey = [this](uint32_t key) { SetReadMessageHotKey(key); };
    host.Effects.SetCopyScreenHotKey = [this](uint32_t key) { SetCopyScreenHotKey(key); };
    host.Effects.SendKeyChanged = [](bool) { talvane::conversation::ApplySendKeyToTalkingForms(); };
    host.Effects.AutoHideChanged = [this](bool) { UpdateDockState(); };
    host.Effects.ToggleAlwaysOnTop = [this] { ToggleAlwaysOnTop(); };
    host.Effects.BuildWebPanelTabs = [this] { BuildWebPanelTabs(); };
    host.Effects.SettingsApplied = [this] { ApplyChatSettings(); };
    host.Effects.PrepareHeadImage = [](const std::string& chosen) {
        return win::PrepareHeadImageFile(chosen, QDir::tempPath().toStdString() + "/");
    };

    // The pages follow the session: a login or logout refills them.
    client_->Session().OnLoginStateChanged = [before = std::move(client_->Session().OnLoginStateChanged)](
                                                 talvane::TTalvaneClient& c) {
        if (before)
            before(c);
        win::ReloadOptionsForm();
    };
    client_->Services().OnReceivedOfflineAutoResponseSet = [before = std::move(client_->Services().OnReceivedOfflineAutoResponseSet)](
                                                               talvane::TTalvaneClient& c, bool enabled, const std::string& text) {
        if (before)
            before(c, enabled, text);
        win::ReloadOptionsForm();
    };
    client_->Users().OnUserExInformationReady = [before = std::move(client_->Users().OnUserExInformationReady)](
                                                    talvane::TTalvaneClient& c, talvane::TTalvaneUser& user) {
        if (before)
            before(c, user);
        if (SameText(user.LoginName, c.Session().LoginName()))
            win::ReloadOptionsForm();
    };
    teardown_.Add("options window", [] { win::ReloadOptionsForm(); });
}

} // namespace talvane::shell
