// What the account windows (change password, mail-check settings, password recovery, update
// window, about box) ask of the rest of the program, and how the rest opens them. The main
// window plugs its client and settings in once; an unset call does nothing or takes the
// default. They share the message windows' look, texts and work area. Main thread only.
#pragma once
#include <functional>
#include <string>

#include "platform/Http.h"
#include "store/settings/MainWindowConfig.h"

class QWidget;

namespace talvane {
class TTalvaneClient;
}

namespace talvane::windows {

class TAboutForm;
class TAutoUpdateForm;
class TChangePassForm;
class TFindPasswordForm;
class TPop3ServerForm;

struct TAccountWindowsHost {
    std::function<TTalvaneClient*()> Client;
    // The main window (owner of the dialogs it opens).
    std::function<QWidget*()> MainWindow;
    // The mail-check settings as kept in DefaultConfig.XML, and their saver: it stores the
    // values and writes the file, and throws when the file cannot be written (the values in
    // force then stay as they were).
    std::function<settings::TDefaultConfig()> MailSettings;
    std::function<void(const settings::TDefaultConfig&)> SaveMailSettings;
    // The operator's web server (http or https) that holds the password-reset page.
    std::function<std::string()> OperatorWebServer;
    // The application title of the language file.
    std::function<std::string()> ApplicationTitle;
    // Where the update's set-up file goes (ends with '/'; the program folder unless set) and
    // the proxy of the download (direct unless set).
    std::function<std::string()> UpdateFolder;
    std::function<platform::HttpProxy()> Proxy;
};

TAccountWindowsHost& AccountWindowsHost();
TTalvaneClient* AccountClient();

// Each opens its window (or brings the open one up) and returns at once.
TChangePassForm* ShowChangePassForm();
TChangePassForm* ChangePassForm();
// The mail-check settings over owner (the main window when null); saved runs after OK once
// the values are stored and written (the mail check starts again with them).
TPop3ServerForm* ShowPop3ServerForm(QWidget* owner = nullptr, std::function<void()> saved = {});
TPop3ServerForm* Pop3ServerForm();
TFindPasswordForm* ShowFindPasswordForm();
TFindPasswordForm* FindPasswordForm();
// The update window downloading url; while one is open another call does nothing.
TAutoUpdateForm* ShowAutoUpdate(const std::string& url);
TAutoUpdateForm* AutoUpdateForm();
TAboutForm* ShowAboutForm();
TAboutForm* AboutForm();

// At logout: the windows that need the session go (change password, mail-check settings);
// the update window keeps its download.
void CloseSessionAccountWindows();
// Every account window (the program ends).
void CloseAllAccountWindows();

// [TMainForm] texts the account windows share (the hint, error and confirmation captions).
std::string AccountMainText(const std::string& key, const std::string& fallback);

} // namespace talvane::windows
