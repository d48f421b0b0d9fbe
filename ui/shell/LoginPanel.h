// The login panel of the main window: login name with its history menu, password, presence
// for the login, the save-password and automatic-login switches, the login button, the links
// (remove the stored login, network settings, help, registration, reconnect now) and the
// state label that shows logging in, the reconnect countdown and a lost connection. It also
// owns the ten presence actions the main window puts in its menus.
//
// The rules live in TLoginPanelRules; this widget only shows TLoginPanelControls and passes
// clicks on. The main window plugs it into its logout panel and forwards the client's session
// events to the handlers below. Main thread only.
#pragma once
#include "ui/shell/logic/LoginPanelRules.h"

#include <QFrame>
#include <QLabel>
#include <QTimer>

#include <functional>
#include <map>
#include <optional>
#include <string>

class QAction;
class QLineEdit;
class QMenu;
class QToolButton;

namespace talvane::ui {
class TTalvaneButton;
}

namespace talvane::shell {

// A label that acts as a link: underlined while the pointer is over it.
class TLinkLabel : public QLabel {
    Q_OBJECT
public:
    explicit TLinkLabel(const char* name, QWidget* parent);
Q_SIGNALS:
    void clicked();

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
};

class TLoginPanel : public QFrame {
    Q_OBJECT
public:
    TLoginPanel(ILoginSession& session, const TMainFormTexts& texts, QWidget* parent = nullptr);
    ~TLoginPanel() override;

    TLoginPanelRules& Rules() { return rules_; }
    // Captions of the panel's controls and presence entries (section [TMainForm]).
    void LoadLanguage(const std::string& fileName);

    // ---- the client's session events ----
    void RefreshSessionControls();
    void LoginResult(uint8_t result, const std::string& message, bool autoUpdate);
    void LoginFailed(const std::string& what);
    void LoginStateChanged();
    void ReConnectExecute(int seconds);
    void Disconnected();
    // Checks the presence action that matches the own presence.
    void RefreshStateActions();

    // ---- what the main window and the tests reach ----
    // actOnline, actHidden, actOffline, the six away actions and actOtherState.
    QAction* PresenceAction(const std::string& name) const;
    const std::vector<QAction*>& PresenceActions() const { return presenceActions_; }
    QAction* LoginAsAction() const { return actLoginAs_; }
    QMenu* LoginStateMenu() const { return ppLoginState_; }
    QMenu* HistoryMenu() const { return ppLoginedUsers_; }
    QLineEdit* LoginNameBox() const { return edLoginName_; }
    QLineEdit* PasswordBox() const { return edPassword_; }
    talvane::ui::TTalvaneButton* LoginButton() const { return btLogin_; }
    QToolButton* LoginStateButton() const { return btLoginState_; }
    QToolButton* SavePasswordButton() const { return btSavePassword_; }
    QToolButton* AutoLoginButton() const { return btAutoLogin_; }
    QLabel* StateLabel() const { return lblLoginState_; }
    TLinkLabel* ReconnectLabel() const { return lblReConnect_; }
    // Fills the history menu as opening it does (tests open it without a pop-up).
    void FillHistoryMenu();

    // ---- seams (defaults: the options window's connection page, the help page, the registration
    // and password-recovery windows; boxes and the input box go through their own seams) ----
    std::function<void()> OpenNetworkSettings;
    std::function<void()> OpenHelp;
    std::function<void()> OpenRegistration;
    // The "forgot password" link: the password-recovery window.
    std::function<void()> OpenFindPassword;

    void Apply();
    // Called after every Apply: the main window follows the panel's session state.
    std::function<void()> Applied;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Build();
    void BuildMenus();
    void LoginClicked();
    void ChooseOther(bool forLogin);

    TLoginPanelRules rules_;
    const TMainFormTexts& texts_;
    ILoginSession& session_;
    TPresenceCaptions captions_;
    int nameSets_ = -1;
    int passwordClears_ = -1;
    bool showingSaved_ = false;
    bool controlsShown_ = false;
    QTimer logoutGrace_;

    QLabel* lblLoginState_ = nullptr;
    QWidget* loginBox_ = nullptr;
    QLabel* lblLoginName_ = nullptr;
    QFrame* shpLoginName_ = nullptr;
    QLineEdit* edLoginName_ = nullptr;
    QToolButton* btLoginName_ = nullptr;
    QLabel* lblPassword_ = nullptr;
    QFrame* shpPassword_ = nullptr;
    QLineEdit* edPassword_ = nullptr;
    QLabel* lblLoginStateTitle_ = nullptr;
    QToolButton* btLoginState_ = nullptr;
    QToolButton* btSavePassword_ = nullptr;
    QToolButton* btAutoLogin_ = nullptr;
    talvane::ui::TTalvaneButton* btLogin_ = nullptr;
    TLinkLabel* lblDeleteMyInfo_ = nullptr;
    TLinkLabel* lblNetSet_ = nullptr;
    TLinkLabel* lblHelp_ = nullptr;
    TLinkLabel* lblRegister_ = nullptr;
    TLinkLabel* lblForgetPassword_ = nullptr;
    TLinkLabel* lblReConnect_ = nullptr;
    QMenu* ppLoginState_ = nullptr;
    QMenu* ppLoginedUsers_ = nullptr;
    QAction* miClearLoginHistory_ = nullptr;
    QAction* actLoginAs_ = nullptr;
    std::vector<QAction*> presenceActions_;
    std::map<std::string, QAction*> namedActions_;
};

} // namespace talvane::shell
