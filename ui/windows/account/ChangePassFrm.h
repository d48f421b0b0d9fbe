// The change-password window: the old password, the new one and its confirmation, checked
// here and handed to the client; then the wait for the server's answer with a countdown on
// the OK button (closing refused meanwhile). It takes the client's password-change answer
// over while it exists. Passwords are neither trimmed nor logged. Main thread only.
#pragma once
#include <QPointer>
#include <QTimer>

#include <string>
#include <vector>

#include "ui/controls/TalvaneSkinFrm.h"
#include "ui/windows/account/logic/AccountRules.h"

class QLabel;
class QLineEdit;

namespace talvane {
class TTalvaneClient;
}

namespace talvane::ui {
class TTalvaneButton;
}

namespace talvane::windows {

class TChangePassForm : public ui::TTalvaneSkinForm {
    Q_OBJECT
public:
    explicit TChangePassForm(QWidget* owner = nullptr);
    ~TChangePassForm() override;

    void LoadLanguage(const std::string& fileName) override;
    void ApplySkinColor(ui::TColor color) override;

    // The OK button: the checks, then the request.
    void OkClicked();
    // One tick of the wait (the timer's; tests call it to skip the seconds).
    void TimerTick();
    // The client's answer.
    void ChangePasswordResult(bool changed);
    const TPasswordChangeWait& Wait() const { return wait_; }

    QLabel* imgTitle = nullptr;
    QLineEdit* edOldPassword = nullptr;
    QLineEdit* edPassword = nullptr;
    QLineEdit* edConfirmPassword = nullptr;
    ui::TTalvaneButton* btOK = nullptr;
    ui::TTalvaneButton* btCancel = nullptr;
    QTimer* TimerCheckResult = nullptr;
    QWidget* pnlClient = nullptr;

    static std::vector<std::string> TextKeys();
    std::string Text(const char* key) const;

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void SetButtonsEnabled(bool enabled);
    void TakeClientEvent();
    void GiveClientEventBack();
    TPasswordChangeWait wait_;
    std::string languageFile_;
    TTalvaneClient* client_ = nullptr;
    bool tookEvent_ = false;
};

} // namespace talvane::windows
