// The password-recovery window: the operator's password-reset page in a web view with a
// status strip below it. The view is made only when there is an address to show (http or
// https); otherwise the strip says so. A window of its own (own taskbar entry). Main thread.
#pragma once
#include <string>
#include <vector>

#include "ui/controls/TalvaneSkinFrm.h"

class QLabel;
class QWebEngineView;

namespace talvane::windows {

class TFindPasswordForm : public ui::TTalvaneSkinForm {
    Q_OBJECT
public:
    TFindPasswordForm();

    void LoadLanguage(const std::string& fileName) override;
    void ApplySkinColor(ui::TColor color) override;

    // The address it shows (empty when the operator's server is not known).
    const std::string& PageAddress() const { return address_; }
    void SetStatusText(const std::string& text);

    QWebEngineView* WebBrowser1 = nullptr;
    QLabel* Panel1 = nullptr;
    QWidget* pnlClient = nullptr;

    static std::vector<std::string> TextKeys();
    std::string Text(const char* key) const;

private:
    std::string languageFile_;
    std::string address_;
};

// The reset page on the operator's server: server + "/ResetPassword/Default.aspx" for an http
// or https server (a trailing "/" is not doubled); empty for anything else.
std::string PasswordResetPage(const std::string& server);

} // namespace talvane::windows
