// The main window's side of the folder windows: what they ask of it (itself as owner, its
// chat windows, whether its tray shows) and the routes into them (the contact pages'
// send-folder action); folder offers reach them from the session's routing. At logout they
// all close.
#include "ui/shell/MainFrm.h"

#include "ui/conversation/TalkingForms.h"
#include "ui/shell/ContactPages.h"
#include "ui/windows/folder/FolderWindows.h"

namespace win = talvane::windows;

namespace talvane::shell {

void TMainForm::BindFolderWindows()
{
    win::TFolderWindowsHost& host = win::FolderWindowsHost();
    host.MainWindow = [this]() -> QWidget* { return this; };
    host.OpenTalkingForm = [](const std::string& login) { conversation::OpenTalkingForm(login, true); };
    host.TrayAvailable = [this] { return tray_->Available(); };
    contactPages_->Windows.SendFolder = [this](const std::vector<std::string>& logins) {
        win::ShowSendFolderForm(*client_, logins);
    };
    teardown_.Add("folder windows", [] { win::CloseAllFolderWindows(); });
}

} // namespace talvane::shell
