// The login panel and the session controls of the main window as plain logic: the panel's
// choices (presence, save password, automatic login), the login-name box with the saved
// login and the history menu, the login button, the login results, the reconnect countdown,
// the lost connection with its logout grace on the tick clock, and the one refresh that
// brings every control into line with the session. The widget (TLoginPanel) and the main
// window apply TLoginPanelControls after each call and answer the hooks.
// Main thread.
#pragma once
#include "ui/shell/logic/LoginSession.h"
#include "ui/shell/logic/MainFormTexts.h"
#include "platform/Tick.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class IniFile;
}

namespace talvane::shell {

inline constexpr size_t kLoginHistoryMenuMax = 20;
inline constexpr size_t kOtherStateMaxChars = 16;
inline constexpr uint32_t kLogoutGraceMs = 8000;

// ---- presence choices ----
struct TPresenceChoice {
    std::string Name;        // object name of the menu entry or action
    std::string Caption;
    uint8_t State = 1;       // 1 online, 2 away, 3 hidden
    bool Away = false;       // an entry of the away submenu: its caption is the away text
    bool Other = false;      // asks for the away text
};

// Captions of the presence entries (section [TMainForm], "<Name>.Caption"); a missing key
// keeps the shipped caption.
class TPresenceCaptions {
public:
    TPresenceCaptions();
    void Load(const platform::IniFile& file);
    const std::string& Get(const std::string& name) const;

private:
    std::vector<std::pair<std::string, std::string>> captions_;
};

// The login panel's menu, top to bottom: online, the six away entries, other, hidden.
std::vector<TPresenceChoice> LoginPresenceChoices(const TPresenceCaptions& captions);
// The main window's ten presence actions in the order they are checked; the six away
// actions of TMainForm.RefreshStateActions come in its own order (meal before phone).
const std::vector<std::string>& AwayActionCheckOrder();
// The presence action to check: actOffline while logged out, actOnline, actHidden, the first
// away action whose caption begins with the away text, else actOtherState.
std::string CheckedPresenceAction(bool loggedIn, uint8_t state, const std::string& awayText,
    const TPresenceCaptions& captions);
// An answer of the other-state box: trimmed, at most 16 characters; nothing when blank.
std::optional<std::string> OtherStateText(const std::string& answer);

// ---- login history ----
struct THistoryEntry {
    std::string Caption;
    int Tag = 0;             // index into the client's login history
};
// One entry per name of the first twenty, each put on top: the twentieth comes first.
std::vector<THistoryEntry> LoginHistoryMenu(const std::vector<std::string>& users);

// ---- control states ----
struct TLoginPanelControls {
    // The panel's choices.
    uint8_t PanelLoginState = 1;
    std::string PanelLeaveText;
    bool PanelSavePassword = false;
    bool PanelAutoLogin = false;
    bool PasswordFromSaved = false;   // the password box shows the saved-password placeholder

    std::string LoginNameText;        // the login name box
    int LoginNameSets = 0;            // bumped whenever the logic sets the box
    int PasswordClears = 0;           // bumped whenever the logic empties the password box
    std::string PresenceCaption;
    int SavePasswordPicture = 0;      // 0 off, 1 on
    int AutoLoginPicture = 0;
    bool AutoLoginEnabled = false;
    bool PasswordEnabled = true;      // password title and box
    bool SavePasswordEnabled = true;
    bool LoginControlsVisible = true;
    bool RemoveInfoVisible = false;
    std::string LoginButtonCaption;
    bool LoginButtonVisible = true;
    bool LoginButtonEnabled = true;
    std::string StateLabel;
    bool StateLabelVisible = false;
    bool ReconnectVisible = false;

    // Commands.
    bool LoginAsEnabled = false;
    bool LoginAsVisible = false;
    std::string LoginAsCaption;
    bool RegEnabled = true;
    bool OptionsEnabled = true;       // the connection-settings command follows it
    bool LogoutEnabled = false;       // the session commands follow it
    bool OrganisationServer = false;  // hides large and medium head images, strangers, blacklist,
                                      // registration and show-tree
    bool FindUsersEnabled = true;     // the user search: always on a friends network, by the
                                      // session's right on an organisation server
    bool SessionMenusVisible = false;
    bool ContactAreaVisible = false;
    bool LogoutPanelVisible = true;
    bool LoginTimerRunning = false;
};

// What a click of the login button did.
enum class TLoginClickAction { CancelLogin, StopAutoConnect, LoginAs, Logout, Login, Refused };

class TLoginPanelRules {
public:
    TLoginPanelRules(ILoginSession& session, const TMainFormTexts& texts);

    const TLoginPanelControls& Controls() const { return c_; }

    // ---- hooks (each may stay empty) ----
    std::function<void(const std::string& text, const std::string& caption)> ShowBox;
    // Asks and returns at once; answer(yes) comes later (not at all when the box goes unanswered).
    std::function<void(const std::string& text, const std::string& caption, std::function<void(bool yes)> answer)> AskYesNo;
    std::function<bool()> RegistrationWindowOpen;
    // actLogoutExecute of the main window (asks before closing chat windows); empty: log out.
    std::function<void()> LogoutCommand;
    // Opens the update window on an http or https address; it downloads, it never runs.
    std::function<void(const std::string& address)> OpenUpdateWindow;
    // Result 0 (or 1 kept): the main window's steps after a successful login.
    std::function<void()> LoginSucceeded;
    // The tray shows the offline picture (reconnect countdown).
    std::function<void()> TrayOffline;
    // Step 7 of the refresh: the main window frees the session's windows and lists.
    std::function<void()> TearDownSession;
    // Step 6 of the refresh: chat and short-message windows enabled.
    std::function<void()> SessionShown;
    // Steps 1 to 4 of a lost connection (registration picture, filter, web application, mail).
    std::function<void()> ConnectionLostSteps;

    // ---- the panel ----
    void RefreshLoginStateButton();
    void ShowLoginControls(bool visible);
    void LoginNameChanged(const std::string& text);
    void PasswordEntered();
    void SavePasswordClicked();
    void AutoLoginClicked();
    void ChoosePresence(uint8_t state, const std::string& awayText);
    // The other-state box's answer (nothing when cancelled).
    void OtherStateAnswered(const std::optional<std::string>& answer);
    std::vector<THistoryEntry> HistoryMenu() const;
    void HistoryChosen(int tag);
    // "清除登录历史记录(&C)..." and "删除我的信息".
    void ClearLoginHistory();
    // The reconnect label: a new login with the session's name and password.
    void ReconnectClicked();

    // ---- the login button and the presence actions ----
    TLoginClickAction LoginClicked(const std::string& loginName, const std::string& password);
    void LoginAs();
    void PresenceAction(uint8_t state, const std::string& awayText);

    // ---- the session ----
    void RefreshSessionControls();
    void LoginResult(uint8_t result, const std::string& message, bool autoUpdate);
    void LoginFailed(const std::string& what);
    void LoginStateChanged();
    void ReConnectExecute(int seconds);
    void Disconnected();
    // The logout grace on the tick clock: true (and the session logged out) once 8 s passed.
    bool CheckLogoutTimeout();
    bool LogoutTimeoutRunning() const { return logoutTimeoutRunning_; }

private:
    void Box(const std::string& text, const std::string& caption);
    // The answer to the offer of a newer version (result 1): update or go on with the session.
    void UpdateAnswered(bool yes, const std::string& address);
    void Guard(const char* what, const std::function<void()>& step);
    void SetLoginName(const std::string& text);
    void ClearPasswordBox();

    ILoginSession& s_;
    const TMainFormTexts& t_;
    TLoginPanelControls c_;
    bool logoutTimeoutRunning_ = false;
    platform::Tick logoutTimeoutStart_ = 0;
    // An answer that comes after the rules are gone finds this expired.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// An update address the update window may take: http or https only.
bool IsUpdateAddress(const std::string& address);

} // namespace talvane::shell
