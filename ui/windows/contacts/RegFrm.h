// The registration window: opens a registration connection through the client, shows the
// code picture the server sends, checks the entries (some on the server while the user
// types), sends the registration and shows the result; after a success the new account can
// log in at once. Passwords go as typed; one with a blank at either end is refused with its
// own message. One window at a time; while it is open it takes the client's registration
// events (the handlers it found are called first and put back when it goes). Main thread only.
#pragma once
#include <QPointer>
#include <QTimer>

#include <string>
#include <vector>

#include "core/session/TalvaneClientSession.h"
#include "ui/controls/TalvaneSkinFrm.h"
#include "ui/windows/contacts/logic/RegistrationRules.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QStackedWidget;

namespace talvane {
class TTalvaneClient;
}

namespace talvane::ui {
class TTalvaneButton;
class TTalvaneSpeedButton;
}

namespace talvane::windows {

class TRegForm : public ui::TTalvaneSkinForm {
    Q_OBJECT
public:
    enum TPage { pgConnecting = 0, pgForm = 1, pgResult = 2 };
    static constexpr int kHeartbeatMs = 15000;

    explicit TRegForm(QWidget* owner);
    ~TRegForm() override;

    void LoadLanguage(const std::string& fileName) override;
    void ApplySkinColor(ui::TColor color) override;

    int Page() const;
    void ShowPage(int page);
    // A new registration connection (and a new code picture); the entries stay.
    void Connect();
    void CodeImageArrived();
    void CheckField(TRegField field);
    void CheckAnswered(const std::string& procedure, const std::string& argument, const std::string& result);
    void Send();
    void RegResult(const std::string& loginName, uint8_t type, const std::string& message);
    void RegFailed(const std::string& message);
    void CancelClicked(ui::TTalvaneButton* button);
    void LoginNow();
    QTimer& Heartbeat() { return Timer2; }
    // Previews (the gallery) show the window without connecting.
    void SetConnectOnShow(bool value) { connectedOnce_ = !value; }

    QWidget* pnlClient = nullptr;
    QStackedWidget* pgPages = nullptr;
    QLabel* lblConnecting = nullptr;
    ui::TTalvaneButton *btCancel2 = nullptr, *btNetSet = nullptr;
    QGroupBox* GroupBoxReg = nullptr;
    QLineEdit *edUserName = nullptr, *edPassword = nullptr, *edConfirmPassword = nullptr, *edDisplayName = nullptr,
              *edAge = nullptr, *edPasswordQuestion = nullptr, *edPasswordAnswer = nullptr, *edEmail = nullptr,
              *edRegisterCode = nullptr;
    QComboBox *cbSex = nullptr, *cbProvince = nullptr, *cbCity = nullptr;
    QLabel* imgRegisterCode = nullptr;
    QLabel* lblNewCode = nullptr;
    ui::TTalvaneSpeedButton* spbState = nullptr;
    ui::TTalvaneButton *btOK = nullptr, *btCancel = nullptr;
    QLabel *lblLoginState = nullptr, *lblLoginName = nullptr;
    QCheckBox *cbSavePassword = nullptr, *cbAutoLogin = nullptr;
    ui::TTalvaneButton *btLogin = nullptr, *btCancel3 = nullptr;

    static std::vector<std::string> TextKeys();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::string Text(const char* key) const;
    void Hook(TTalvaneClient& client);
    void Unhook();
    void RestoreForm();
    void ShowState(bool good, const std::string& text);
    std::string FitEmail(const std::string& address) const;

    QTimer Timer2;
    std::string languageFile_;
    TTalvaneClient* hooked_ = nullptr;
    TTalvaneRegFailedEvent beforeFailed_;
    TTalvaneRegResultEvent beforeResult_;
    TNotifyEvent beforeCodeImage_;
    bool sending_ = false;      // a registration is sent and its result not yet in
    bool connectedOnce_ = false;
    std::string userName_;      // the user name sent
};

// Opens the registration window over owner (an open one is brought to the front) and starts
// its connection once shown.
TRegForm* ShowRegForm(QWidget* owner);
TRegForm* RegForm();

} // namespace talvane::windows
