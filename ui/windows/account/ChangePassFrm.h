// The change-password window: the old password, the new one and its confirmation, checked
// here and handed to the client; then the wait for the server's answer with a countdown on
// the OK button (closing refused meanwhile). It takes the client's password-change answer
// over while it exists. Passwords are neither trimmed nor logged. Main thread only.
#pragma once
#include <QPointer>
#include <QTimer>

#include <string>
#include <vector>

#include "ui/windows/account/AccountDialog.h"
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

class TChangePassForm : public TAccountDialog {
    Q_OBJECT
public:
    explicit TChangePassForm(QWidget* owner = nullptr);
    ~TChangePassForm() override;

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

    static std::vector<std::string> TextKeys();

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    std::vector<ui::TTalvaneButton*> SkinnedButtons() const override;

private:
    void SetButtonsEnabled(bool enabled);
    void TakeClientEvent();
    void GiveClientEventBack();
    TPasswordChangeWait wait_;
    TTalvaneClient* client_ = nullptr;
    bool tookEvent_ = false;
};

} // namespace talvane::windows
