/*
 * Turns user input and session events into one set of control states, c_, which the window reads
 * back through Controls. Clicks and typed names change the panel's choices, and
 * RefreshLoginStateButton carries them to the pictures and the session. Session events go mostly
 * through RefreshSessionControls, which derives the controls from what s_ reports at that moment.
 * A lost connection starts a grace period that ends by polling CheckLogoutTimeout; while it runs,
 * the refresh does not bring the login controls back. The free functions ahead of the class work
 * out menu entries, texts and the checked action from their arguments alone.
 */
#include "ui/shell/logic/LoginPanelRules.h"

#include "platform/IniFile.h"
#include "core/contacts/TalvaneLists.h"
#include "platform/Log.h"
#include "ui/shell/logic/TextFit.h"
#include "platform/Tick.h"

#include <algorithm>
#include <exception>

namespace talvane::shell {
namespace {

const std::vector<std::pair<std::string, std::string>>& ShippedPresenceCaptions()
{
    static const std::vector<std::pair<std::string, std::string>> captions {
        { "miLoginOnline", "在线(&O)" }, { "miLoginLeave", "离开(&E)" }, { "miLoginBusy", "忙碌" },
        { "miLoginWillBack", "马上回来" }, { "miLoginAway", "离开" }, { "miLoginPhone", "接听电话" },
        { "miLoginRepast", "外出就餐" }, { "miLoginMeeting", "参加会议" }, { "miLoginOther", "其它..." },
        { "miLoginHidden", "隐身(&H)" }, { "actOnline", "在线(&O)" }, { "actHidden", "隐身(&H)" },
        { "actOffline", "离线(&F)" }, { "actBusy", "忙碌" }, { "actWillBack", "马上回来" }, { "actLeave", "离开" },
        { "actPhone", "接听电话" }, { "actRepast", "外出就餐" }, { "actMeeting", "参加会议" },
        { "actOtherState", "其它..." },
    };
    return captions;
}


} // namespace

// =========================================================================================
// Presence choices
// =========================================================================================

TPresenceCaptions::TPresenceCaptions() : captions_(ShippedPresenceCaptions()) {}

void TPresenceCaptions::Load(const platform::IniFile& file)
{
    // captions_ starts as a copy of the shipped list and keeps its order, so one index serves
    // both. Defaults come from the shipped list, so a second Load with a key missing goes back to
    // the shipped caption, not to the one loaded before.
    const auto& shipped = ShippedPresenceCaptions();
    for (size_t i = 0; i < captions_.size(); ++i)
        captions_[i].second = file.ReadString(kMainFormSection, captions_[i].first + ".Caption", shipped[i].second);
}

const std::string& TPresenceCaptions::Get(const std::string& name) const
{
    // The result is a reference, so an unknown name needs an empty string that outlives the call.
    static const std::string empty;
    for (const auto& [key, caption] : captions_)
        if (key == name)
            return caption;
    return empty;
}

std::vector<TPresenceChoice> LoginPresenceChoices(const TPresenceCaptions& captions)
{
    std::vector<TPresenceChoice> choices;
    choices.push_back({ "miLoginOnline", captions.Get("miLoginOnline"), 1, false, false });
    for (const char* name : { "miLoginBusy", "miLoginWillBack", "miLoginAway", "miLoginPhone", "miLoginRepast",
             "miLoginMeeting" })
        choices.push_back({ name, captions.Get(name), 2, true, false });
    // This entry carries state 2 like the away entries but has Away false, because its caption is
    // a prompt and not a text to send.
    choices.push_back({ "miLoginOther", captions.Get("miLoginOther"), 2, false, true });
    choices.push_back({ "miLoginHidden", captions.Get("miLoginHidden"), 3, false, false });
    return choices;
}

const std::vector<std::string>& AwayActionCheckOrder()
{
    static const std::vector<std::string> order { "actBusy", "actWillBack", "actLeave", "actRepast", "actPhone",
        "actMeeting" };
    return order;
}

std::string CheckedPresenceAction(bool loggedIn, uint8_t state, const std::string& awayText,
    const TPresenceCaptions& captions)
{
    if (!loggedIn)
        return "actOffline";
    if (state == 1)
        return "actOnline";
    if (state == 3)
        return "actHidden";
    if (state != 2)
        return "actOffline";
    // Only the beginning of each caption is compared, and the first match wins. With the shipped
    // captions the text "外出" fails on actBusy, actWillBack and actLeave and then matches "外出就餐",
    // giving actRepast. A text longer than the caption cannot match, so free text ends at
    // actOtherState.
    for (const std::string& action : AwayActionCheckOrder())
        if (captions.Get(action).compare(0, awayText.size(), awayText) == 0)
            return action;
    return "actOtherState";
}

std::optional<std::string> OtherStateText(const std::string& answer)
{
    // Trimming comes before the length limit, so leading blanks do not use up any of the 16
    // characters.
    std::string text = TrimBlanks(answer);
    if (text.empty())
        return std::nullopt;
    return Utf8Left(text, kOtherStateMaxChars);
}

std::vector<THistoryEntry> LoginHistoryMenu(const std::vector<std::string>& users)
{
    std::vector<THistoryEntry> entries;
    size_t count = std::min(users.size(), kLoginHistoryMenuMax);
    // Each name goes in front of the earlier ones while its tag keeps the index in users: a, b, c
    // become c (2), b (1), a (0). With 25 names, only those at index 0 to 19 appear. HistoryChosen
    // relies on the tag, not on the position in the menu.
    for (size_t i = 0; i < count; ++i)
        entries.insert(entries.begin(), THistoryEntry { users[i], int(i) });
    return entries;
}

bool IsUpdateAddress(const std::string& address) { return IsWebAddress(address); }

// =========================================================================================
// The panel
// =========================================================================================

TLoginPanelRules::TLoginPanelRules(ILoginSession& session, const TMainFormTexts& texts) : s_(session), t_(texts)
{
    // The session and the texts are held by reference and must outlive this object.
    c_.LoginButtonCaption = t_["StrLoingButton"];
}

void TLoginPanelRules::Box(const std::string& text, const std::string& caption)
{
    if (ShowBox)
        ShowBox(text, caption);
}

// Runs a hook or session call whose failure must not stop the caller: an exception is logged and
// the steps after it still run. An empty hook is skipped, which is why callers pass hooks without
// testing them.
void TLoginPanelRules::Guard(const char* what, const std::function<void()>& step)
{
    if (!step)
        return;
    try {
        step();
    } catch (const std::exception& e) {
        platform::Log(platform::LogLevel::Warning, "login", std::string(what) + " failed: " + e.what());
    } catch (...) {
        platform::Log(platform::LogLevel::Warning, "login", std::string(what) + " failed");
    }
}

void TLoginPanelRules::SetLoginName(const std::string& text)
{
    c_.LoginNameText = text;
    // Counts up even when the text stays the same. LoginNameChanged stores typed text without
    // counting, so a name set from here can be told apart from one the user typed.
    ++c_.LoginNameSets;
}

void TLoginPanelRules::ClearPasswordBox()
{
    ++c_.PasswordClears;
}

// Brings captions, pictures and the session's login presence into line with the panel's choices.
// Call it after changing any of the Panel fields.
void TLoginPanelRules::RefreshLoginStateButton()
{
    c_.PresenceCaption = c_.PanelLoginState == 2 ? c_.PanelLeaveText : s_.StateName(c_.PanelLoginState);
    s_.SetLoginPresence(c_.PanelLoginState, c_.PanelLeaveText);
    c_.SavePasswordPicture = c_.PanelSavePassword ? 1 : 0;
    // Automatic login cannot stand without a saved password. Unticking save password therefore
    // drops it too, and ticking save password again does not bring it back. This must precede the
    // picture below, which is taken from the corrected value.
    c_.PanelAutoLogin = c_.PanelAutoLogin && c_.PanelSavePassword;
    c_.AutoLoginEnabled = c_.PanelSavePassword;
    c_.AutoLoginPicture = c_.PanelAutoLogin ? 1 : 0;
}

void TLoginPanelRules::ShowLoginControls(bool visible)
{
    c_.LoginControlsVisible = visible;
    c_.LoginButtonVisible = visible;
    // Showing the controls puts the button back to its login caption and hides the state label.
    // Hiding them takes the button away too, so a caller that wants a cancel button has to set it
    // up after this call.
    if (visible) {
        c_.LoginButtonCaption = t_["StrLoingButton"];
        c_.LoginButtonEnabled = true;
        c_.StateLabelVisible = false;
    }
    c_.RemoveInfoVisible = visible && s_.HasSavedPassword();
    // The box is only switched off here; switching it on again is left to the callers, since a
    // saved password may still be in use.
    if (c_.RemoveInfoVisible)
        c_.PasswordEnabled = false;
}

// Three cases: the saved login's name loads its choices and locks the password box; leaving that
// name resets the choices to online with nothing saved; going from one other name to another
// changes the text alone, so a typed password and the chosen options survive.
void TLoginPanelRules::LoginNameChanged(const std::string& text)
{
    c_.LoginNameText = text;
    if (s_.HasSavedPassword() && talvane::SameText(text, s_.LastLoginName())) {
        c_.PasswordEnabled = false;
        c_.SavePasswordEnabled = false;
        c_.PasswordFromSaved = true;
        c_.PanelLoginState = s_.LoginState();
        c_.PanelLeaveText = s_.LeaveMessage();
        c_.PanelSavePassword = true;
        c_.PanelAutoLogin = s_.AutoLogin();
        RefreshLoginStateButton();
    } else if (c_.PasswordFromSaved) {
        // The box held only the placeholder for the saved password, which must not be sent as the
        // password of a different name.
        ClearPasswordBox();
        c_.PasswordEnabled = true;
        c_.SavePasswordEnabled = true;
        c_.PasswordFromSaved = false;
        c_.PanelLoginState = 1;
        c_.PanelLeaveText.clear();
        c_.PanelSavePassword = false;
        c_.PanelAutoLogin = false;
        RefreshLoginStateButton();
    }
}

void TLoginPanelRules::PasswordEntered()
{
    Guard("saving the automatic login", [this] { s_.SetAutoLogin(c_.PanelAutoLogin); });
    RefreshLoginStateButton();
}

void TLoginPanelRules::SavePasswordClicked()
{
    c_.PanelSavePassword = !c_.PanelSavePassword;
    RefreshLoginStateButton();
}

void TLoginPanelRules::AutoLoginClicked()
{
    c_.PanelAutoLogin = !c_.PanelAutoLogin;
    // With save password off, a click turns the choice on, false is stored because of the combined
    // condition, and the refresh below turns the choice off again.
    Guard("saving the automatic login", [this] { s_.SetAutoLogin(c_.PanelAutoLogin && c_.PanelSavePassword); });
    RefreshLoginStateButton();
}

void TLoginPanelRules::ChoosePresence(uint8_t state, const std::string& awayText)
{
    c_.PanelLoginState = state;
    // Away text belongs to state 2 only; for other states it is emptied so that an old text does
    // not travel with the login.
    c_.PanelLeaveText = state == 2 ? awayText : std::string();
    RefreshLoginStateButton();
}

void TLoginPanelRules::OtherStateAnswered(const std::optional<std::string>& answer)
{
    if (!answer)
        return;
    if (auto text = OtherStateText(*answer))
        ChoosePresence(2, *text);
}

std::vector<THistoryEntry> TLoginPanelRules::HistoryMenu() const
{
    return LoginHistoryMenu(s_.LoginedUsers());
}

void TLoginPanelRules::HistoryChosen(int tag)
{
    std::vector<std::string> users = s_.LoginedUsers();
    // The history is read afresh, so it may have become shorter since the menu was built. A tag
    // outside it gives an empty name instead of reading past the end.
    std::string name = tag >= 0 && size_t(tag) < users.size() ? users[size_t(tag)] : std::string();
    SetLoginName(name);
    LoginNameChanged(name);
}

void TLoginPanelRules::ClearLoginHistory()
{
    // The history goes first because the calls below ask the session again for its saved password
    // and last login name.
    Guard("clearing the login history", [this] { s_.ClearLoginHistory(); });
    SetLoginName("");
    LoginNameChanged("");
    c_.LoginAsVisible = false;
    ShowLoginControls(true);
    RefreshSessionControls();
}

void TLoginPanelRules::ReconnectClicked()
{
    try {
        s_.ReLogin();
    } catch (const std::exception& e) {
        Box(e.what(), t_["StrHint"]);   // the user's to read: a refused login, already logged by the client
    }
}

// =========================================================================================
// The login button and the presence actions
// =========================================================================================

TLoginClickAction TLoginPanelRules::LoginClicked(const std::string& loginName, const std::string& password)
{
    // The first condition that holds decides the click, so an attempt or a countdown under way is
    // stopped before anything new starts. The saved login comes ahead of the typed one because the
    // password box then shows a placeholder. LoginAs is returned even if LoginAs() ended in a
    // message box.
    if (s_.IsLogging()) {
        s_.CancelLogin();
        return TLoginClickAction::CancelLogin;
    }
    if (s_.IsAutoConnecting()) {
        s_.StopAutoConnect();
        return TLoginClickAction::StopAutoConnect;
    }
    if (c_.PasswordFromSaved && c_.LoginAsVisible && c_.LoginAsEnabled) {
        LoginAs();
        return TLoginClickAction::LoginAs;
    }
    if (s_.Logined()) {
        if (LogoutCommand)
            LogoutCommand();
        else
            s_.Logout();
        return TLoginClickAction::Logout;
    }
    std::string name = TrimBlanks(loginName);
    if (name.empty()) {
        Box(t_["StrWriteLoginName"], t_["StrHint"]);
        return TLoginClickAction::Refused;
    }
    if (password.empty()) {
        Box(t_["StrWritePassword"], t_["StrHint"]);
        return TLoginClickAction::Refused;
    }
    try {
        // Stored before Login, inside the same try, so a failure in either step ends in the box
        // and Refused.
        s_.SetAutoLogin(c_.PanelAutoLogin && c_.PanelSavePassword);
        s_.Login(name, password, c_.PanelLoginState, c_.PanelLeaveText, c_.PanelSavePassword);
    } catch (const std::exception& e) {
        Box(e.what(), t_["StrHint"]);   // the user's to read: a refused login, already logged by the client
        return TLoginClickAction::Refused;
    }
    return TLoginClickAction::Login;
}

void TLoginPanelRules::LoginAs()
{
    if (RegistrationWindowOpen && RegistrationWindowOpen()) {
        Box(t_["StrPleaseCloseRegWin"], t_["StrHint"]);
        return;
    }
    try {
        s_.LoginWithSavedPassword();
    } catch (const std::exception& e) {
        Box(e.what(), t_["StrHint"]);   // the user's to read: a refused login, already logged by the client
    }
}

// Acts on the session directly and leaves the panel's own choice as it is, unlike ChoosePresence.
void TLoginPanelRules::PresenceAction(uint8_t state, const std::string& awayText)
{
    // The client ignores the change while logged out.
    s_.ChangeLoginState(state, state == 2 ? awayText : std::string());
}

// =========================================================================================
// The session
// =========================================================================================

void TLoginPanelRules::RefreshSessionControls()
{
    bool logging = s_.IsLogging();
    bool registering = s_.IsRegistering();
    bool logined = s_.Logined();
    // A session can be logged in without a link, as after a lost connection. The session's menus
    // and contact area need both.
    bool in = logined && s_.Connected();

    // 1.
    c_.LoginTimerRunning = logging;
    SetLoginName(s_.LastLoginName());

    // 2.
    if (logging) {
        c_.LoginAsEnabled = false;
        c_.StateLabel = t_["StrLogining"];
        c_.StateLabelVisible = true;
        ShowLoginControls(false);
        // ShowLoginControls(false) has just hidden the button, so it is brought back here as the
        // way to cancel.
        c_.LoginButtonVisible = true;
        c_.LoginButtonEnabled = true;
        c_.LoginButtonCaption = t_["StrCancelLoingButton"];
    } else {
        // When logged in, neither branch runs and the password fields keep the values they had
        // from the login.
        if (s_.HasSavedPassword() && !logined) {
            // The placeholder comes with the saved login's choices, as when its name is
            // typed: 保存密码 ticked, the automatic login and presence as saved.
            if (!c_.PasswordFromSaved)
                LoginNameChanged(s_.LastLoginName());
            c_.PasswordEnabled = false;
            c_.PasswordFromSaved = true;
            c_.LoginAsEnabled = true;
            c_.LoginAsCaption = t_.Format("StrLoginAs", s_.LastLoginName());
        } else if (!logined) {
            ClearPasswordBox();
            c_.PasswordEnabled = true;
            c_.PasswordFromSaved = false;
            c_.LoginAsEnabled = false;
            c_.LoginAsCaption = t_.Format("StrLoginAs", " ... ");
        }
        // The login panel comes back unless a reconnect counts down or the grace after a
        // lost connection runs.
        if (!in && !logoutTimeoutRunning_ && !s_.IsAutoConnecting())
            ShowLoginControls(true);
    }
    // Must follow the branches above, which settle whether the password comes from the saved
    // login.
    c_.SavePasswordEnabled = !c_.PasswordFromSaved;

    // 3.
    c_.RegEnabled = !logging && !registering;
    c_.OptionsEnabled = c_.RegEnabled;
    c_.LogoutEnabled = in && !logging && !registering;

    // 4.
    c_.ReconnectVisible = false;
    c_.LoginAsVisible = c_.LoginAsEnabled;

    // 5.
    c_.OrganisationServer = s_.ServerKind() == 1;
    c_.FindUsersEnabled = !c_.OrganisationServer || s_.UserSearchRight();
    c_.SessionMenusVisible = in;

    // 6. and 7.
    c_.ContactAreaVisible = in;
    c_.LogoutPanelVisible = !in;
    // One of the two hooks runs on every refresh, so TearDownSession is called again on each
    // refresh while logged out and has to cope with having nothing left to free.
    if (in)
        Guard("showing the session", SessionShown);
    else
        Guard("tearing the session down", TearDownSession);
}

void TLoginPanelRules::UpdateAnswered(bool yes, const std::string& address)
{
    // The window opens even if the logout throws, as each step has its own guard. After a refusal
    // or an unusable address, a session that is still logged in goes on to the LoginSucceeded
    // steps held back by LoginResult.
    if (yes && IsUpdateAddress(address)) {
        Guard("logging out for the update", [this] { s_.Logout(); });
        Guard("opening the update window", [&] {
            if (OpenUpdateWindow)
                OpenUpdateWindow(address);
        });
        return;
    }
    // A newer version without a usable address: the session goes on.
    if (yes)
        platform::Log(platform::LogLevel::Warning, "login", "update offered without an http or https address");
    // The link may have gone while the question was up: nothing is left to go on with.
    if (!s_.Logined()) {
        platform::Log(platform::LogLevel::Info, "login", "the session ended while the update was offered");
        return;
    }
    Guard("the steps after login", LoginSucceeded);
}

void TLoginPanelRules::LoginResult(uint8_t result, const std::string& message, bool autoUpdate)
{
    // The client reports no state change of its own with the result.
    RefreshSessionControls();
    // Has to come after the refresh, which sets this field from IsLogging.
    c_.LoginTimerRunning = false;
    switch (result) {
    case 1:
        // Without the flag or the hook, a newer version is not offered and result 1 goes on like
        // result 0. The lambda holds its own copy of the address and checks alive_ before it
        // touches this object, since the answer may come after the rules are destroyed.
        if (autoUpdate && AskYesNo) {
            // The session's steps wait for the answer, as they would behind a modal box.
            AskYesNo(t_["StrFindUpdate"], t_["StrHint"], [this, alive = std::weak_ptr<int>(alive_), message](bool yes) {
                if (alive.lock())
                    UpdateAnswered(yes, message);
            });
            return;
        }
        [[fallthrough]];
    case 0:
        Guard("the steps after login", LoginSucceeded);
        return;
    case 2:
        // Here the login did not succeed, so LoginSucceeded is not called. The update window needs
        // the flag, a usable address and the hook; if one is lacking, the user gets the message
        // box.
        if (autoUpdate && IsUpdateAddress(message) && OpenUpdateWindow) {
            Guard("opening the update window", [&] { OpenUpdateWindow(message); });
            return;
        }
        Box(t_["StrMustUpdateError"], t_["StrLoginError"]);
        return;
    case 3:
        Box(t_["StrVeError"], t_["StrLoginError"]);
        return;
    case 4:
        Box(t_["StrPasswordError"], t_["StrLoginError"]);
        // Must precede ShowLoginControls(true), which asks HasSavedPassword and would lock the
        // password box again. The fields are reset by hand because the refresh at the top ran
        // before the password was cleared.
        Guard("clearing the saved password", [this] { s_.ClearSavedPassword(); });
        c_.LoginAsVisible = false;
        c_.LoginAsEnabled = false;
        c_.PasswordFromSaved = false;
        c_.PasswordEnabled = true;
        c_.SavePasswordEnabled = true;
        ClearPasswordBox();
        ShowLoginControls(true);
        return;
    default:
        Box(message, t_["StrLoginError"]);
        return;
    }
}

void TLoginPanelRules::LoginFailed(const std::string& what)
{
    c_.LoginTimerRunning = false;
    RefreshSessionControls();
    Box(t_["StrCannotLoginServer"] + what, t_["StrLoginError"]);
}

void TLoginPanelRules::LoginStateChanged()
{
    // Cleared before the refresh, which would otherwise keep the login controls away. While the
    // session still counts as logged in, the grace goes on.
    if (!s_.Logined())
        logoutTimeoutRunning_ = false;
    RefreshSessionControls();
}

void TLoginPanelRules::ReConnectExecute(int seconds)
{
    c_.LoginTimerRunning = false;
    Guard("showing the offline tray picture", TrayOffline);
    // The seconds start on a line of their own: for 5 the argument is a line break followed by
    // "5".
    c_.StateLabel = t_.Format("StrDisConnectTautology", "\r\n" + std::to_string(seconds));
    c_.StateLabelVisible = true;
    ShowLoginControls(false);
    if (!c_.LoginButtonVisible) {
        c_.LoginButtonVisible = true;
        c_.LoginButtonEnabled = true;
        c_.LoginButtonCaption = t_["StrCancelLoingButton"];
    }
    // RefreshSessionControls clears this field, so it lasts only until the next refresh.
    c_.ReconnectVisible = true;
    // The countdown takes the place of the grace, so CheckLogoutTimeout will not log out in the
    // middle of it.
    logoutTimeoutRunning_ = false;
    if (!s_.IsAutoConnecting())
        Guard("stopping the reconnection", [this] { s_.StopAutoConnect(); });
}

void TLoginPanelRules::Disconnected()
{
    Guard("the steps of a lost connection", ConnectionLostSteps);
    // The controls are set directly, without RefreshSessionControls, so TearDownSession is not
    // called at this point.
    c_.StateLabel = t_["StrLogout"];
    c_.StateLabelVisible = true;
    ShowLoginControls(false);
    c_.ContactAreaVisible = false;
    c_.LogoutPanelVisible = true;
    c_.SessionMenusVisible = false;
    logoutTimeoutRunning_ = true;
    // A further loss starts the 8 seconds again from its own time.
    logoutTimeoutStart_ = platform::GetTickCount64();
}

// Needs regular calls, as nothing here runs by itself. With a start at tick 100000, a call at
// 105000 returns false and one at 109000 logs out and returns true.
bool TLoginPanelRules::CheckLogoutTimeout()
{
    if (!logoutTimeoutRunning_ || !platform::TickElapsed(platform::GetTickCount64(), logoutTimeoutStart_, kLogoutGraceMs))
        return false;
    // Cleared before Logout and the refresh: if still set, it would keep the login controls from
    // coming back and the next call would log out again.
    logoutTimeoutRunning_ = false;
    Guard("logging out after a lost connection", [this] { s_.Logout(); });
    RefreshSessionControls();
    return true;
}

} // namespace talvane::shell
