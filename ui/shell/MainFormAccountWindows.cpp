// The main window's side of the account windows: what they ask of it (client, the mail-check
// settings and their saver, the operator's web server, the title, the update folder and
// proxy) and their closing at logout.
#include "ui/shell/MainFrm.h"

#include "core/session/TalvaneClient.h"
#include "ui/shell/ContactPages.h"
#include "ui/windows/account/AccountWindows.h"
#include "ui/windows/download/DownloadWindows.h"

namespace win = talvane::windows;

namespace talvane::shell {

void TMainForm::BindAccountWindows()
{
    win::TAccountWindowsHost& host = win::AccountWindowsHost();
    host.Client = [this] { return client_.get(); };
    host.MainWindow = [this]() -> QWidget* { return this; };
    host.MailSettings = [this] { return settings_->Default; };
    host.SaveMailSettings = [this](const talvane::settings::TDefaultConfig& config) {
        const talvane::settings::TDefaultConfig before = settings_->Default;
        settings_->Default = config;
        try {
            settings_->SaveDefaultConfig();
        } catch (...) {
            settings_->Default = before;
            throw;   // the window reports it
        }
    };
    host.OperatorWebServer = [this] { return contactPages_ ? contactPages_->Settings.MakerWebServer : std::string(); };
    host.ApplicationTitle = [this] { return texts_["Application.Title"]; };
    host.UpdateFolder = [] { return talvane::GetProgramFolder(); };
    host.Proxy = [] {
        const auto& proxy = win::DownloadHost().Proxy;
        return proxy ? proxy() : platform::HttpProxy {};
    };
    teardown_.Add("account windows", [] { win::CloseSessionAccountWindows(); });
}

} // namespace talvane::shell
