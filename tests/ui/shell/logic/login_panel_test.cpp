// The login panel and the session controls against a fake session: control states per
// session state, the presence menu, the saved login, the history menu, the login button and
// results, the lost connection with its grace on the test clock and the reconnect countdown.
#include "ui/shell/logic/LoginPanelRules.h"
#include "platform/IniFile.h"
#include "core/session/TalvaneClient.h"
#include "platform/Tick.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

using namespace talvane::shell;

namespace {

// Loads the language file the text checks compare against. EXPECT reports a failed load but does
// not end the function, so the file object is returned either way and the test runs on.
platform::IniFile Language()
{
    platform::IniFile file;
    EXPECT_TRUE(file.Load(std::string(TALVANE_PROGRAM_DIR) + "/Languages/CHT.ini"));
    return file;
}

// Getters return the public fields, which tests set directly to put the session in any state.
// Commands append a line to calls, with their arguments spelled out where they take any, so a test
// can check what was sent and in which order. Only a few commands change fields as well; logging
// in does not, so a test that needs a logged-in session sets logined and connected itself.
class TFakeSession : public ILoginSession {
public:
    std::string lastLoginName;
    bool hasSavedPassword = false;
    // State 1 is 在线 in StateName, so a test that sets no presence starts online.
    uint8_t loginState = 1;
    std::string leaveMessage;
    bool autoLogin = false;
    std::vector<std::string> users;
    bool logging = false, registering = false, logined = false, connected = false, autoConnecting = false;
    uint8_t serverKind = 0;
    bool userSearchRight = false;
    std::vector<std::string> calls;
    bool refuseLogin = false;

    std::string LastLoginName() const override { return lastLoginName; }
    bool HasSavedPassword() const override { return hasSavedPassword; }
    uint8_t LoginState() const override { return loginState; }
    std::string LeaveMessage() const override { return leaveMessage; }
    // Stores the presence without adding to calls, so tests check it through the two fields.
    void SetLoginPresence(uint8_t state, const std::string& text) override
    {
        loginState = state;
        leaveMessage = text;
    }
    bool AutoLogin() const override { return autoLogin; }
    void SetAutoLogin(bool value) override
    {
        // Only a real change is recorded. Writing back the value already held leaves calls
        // untouched, so checks for an empty list still hold.
        if (value != autoLogin)
            calls.push_back(value ? "SetAutoLogin(1)" : "SetAutoLogin(0)");
        autoLogin = value;
    }
    std::vector<std::string> LoginedUsers() const override { return users; }
    // Drops the name and the saved password along with the list, so a panel that reads the session
    // again afterwards finds no saved login to offer.
    void ClearLoginHistory() override
    {
        calls.push_back("ClearLoginHistory");
        users.clear();
        lastLoginName.clear();
        hasSavedPassword = false;
    }
    void ClearSavedPassword() override
    {
        calls.push_back("ClearSavedPassword");
        hasSavedPassword = false;
    }
    bool IsLogging() const override { return logging; }
    bool IsRegistering() const override { return registering; }
    bool Logined() const override { return logined; }
    bool Connected() const override { return connected; }
    bool IsAutoConnecting() const override { return autoConnecting; }
    uint8_t ServerKind() const override { return serverKind; }
    bool UserSearchRight() const override { return userSearchRight; }
    // Reads the same field as LoginState, so in this fake the presence kept for the next login and
    // the current one cannot differ.
    uint8_t CurrentLoginState() const override { return loginState; }
    std::string CurrentLeaveMessage() const override { return leaveMessage; }
    std::string StateName(uint8_t state) const override
    {
        // Indexed by state, 0 to 3. A state of 4 or more gives an empty string instead of reading
        // past the table.
        static const char* names[] = { "离线", "在线", "离开", "隐身" };
        return state < 4 ? names[state] : "";
    }
    void Login(const std::string& name, const std::string& password, uint8_t state, const std::string& text,
        bool save) override
    {
        // Throws before the call is recorded, so a refused login leaves nothing in calls.
        if (refuseLogin)
            throw std::runtime_error("正在登录过程中...");
        // Name, password, state, away text and the save flag as 1 or 0. With no away text two
        // commas meet, as in "Login(10001, pw ,1,,0)".
        calls.push_back("Login(" + name + "," + password + "," + std::to_string(state) + "," + text + ","
            + (save ? "1" : "0") + ")");
    }
    void LoginWithSavedPassword() override { calls.push_back("LoginWithSavedPassword"); }
    void ReLogin() override { calls.push_back("ReLogin"); }
    void CancelLogin() override { calls.push_back("CancelLogin"); }
    void StopAutoConnect() override { calls.push_back("StopAutoConnect"); }
    void Logout() override
    {
        // Clears both flags, so a test can recognise a logout by the state as well as by the
        // recorded call.
        calls.push_back("Logout");
        logined = false;
        connected = false;
    }
    // Only records the request; loginState and leaveMessage keep their values.
    void ChangeLoginState(uint8_t state, const std::string& text) override
    {
        calls.push_back("ChangeLoginState(" + std::to_string(state) + "," + text + ")");
    }
};

struct TBox {
    std::string Text, Caption;
};

// Shared setup: one fake session, the loaded texts and one rules object whose message boxes are
// collected. Tests that run a table of independent rows often build their own session and rules
// instead, so that no row inherits state from the one before.
class LoginPanel : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The rules object already exists when the texts are loaded here, so it has to see strings
        // that arrive after its construction.
        texts.Load(Language());
        rules.ShowBox = [this](const std::string& text, const std::string& caption) { boxes.push_back({ text, caption }); };
        rules.TearDownSession = [this] { ++teardowns; };
        rules.SessionShown = [this] { ++shown; };
    }
    // Returns a reference to the live controls, so each use after an action shows the new state.
    const TLoginPanelControls& c() const { return rules.Controls(); }

    TFakeSession session;
    TMainFormTexts texts;
    // Members are built in declaration order, so session and texts must stay above rules, which
    // takes both.
    TLoginPanelRules rules { session, texts };
    std::vector<TBox> boxes;
    int teardowns = 0, shown = 0;
};

} // namespace

// Other tests compare a control with texts[key]. If a key were absent, both sides could be empty
// and agree, so this test insists that each text exists.
TEST_F(LoginPanel, TheLanguageFileHasEveryTextThePanelReads)
{
    for (const char* key : { "StrLogining", "StrLoginAs", "StrLoingButton", "StrCancelLoingButton", "StrLogout",
             "StrSavePassword", "StrHint", "StrLoginError", "StrFindUpdate", "StrMustUpdateError", "StrVeError",
             "StrPasswordError", "StrCannotLoginServer", "StrWriteLoginName", "StrWritePassword",
             "StrPleaseCloseRegWin", "StrDisConnectTautology", "StrOtherState", "StrWriteLeaveState", "StrUnLoing" })
        EXPECT_FALSE(texts[key].empty()) << key;
    platform::IniFile file = Language();
    // The default captions serve only to obtain the item names. Each caption is then read from the
    // file itself, so a built-in default cannot hide a missing entry.
    for (const auto& choice : LoginPresenceChoices(TPresenceCaptions()))
        EXPECT_FALSE(file.ReadString(kMainFormSection, choice.Name + ".Caption").empty()) << choice.Name;
}

// Each row sets the session flags, refreshes once and compares the whole panel with the expected
// columns.
TEST_F(LoginPanel, ControlStatesFollowTheSessionState)
{
    struct Row {
        const char* name;
        bool logging, registering, logined, connected, saved, autoConnecting;
        // expected
        bool loginControls, loginButton;
        // Compared only when the button is visible; the "logged in" row hides it, so its key is
        // never checked.
        const char* buttonKey;
        // Some columns stand for several controls: reg covers registration and options, loginAs
        // covers enabled and visible, and contactArea covers the contact area, the session menus,
        // the inverse of the logout panel and which hook fires.
        bool passwordEnabled, loginAs, reg, logout, contactArea, timer;
    };
    // A saved password brings up the "login as" form only when nothing else is going on: "logged
    // out, saved" shows it, while "logging in, saved" and "logged in" do not. Being logged in
    // without a link gives the login controls back, unless a reconnect is running, which leaves
    // just the cancel button.
    const Row rows[] = {
        { "logged out", false, false, false, false, false, false, true, true, "StrLoingButton", true, false, true, false, false, false },
        { "logged out, saved", false, false, false, false, true, false, true, true, "StrLoingButton", false, true, true, false, false, false },
        { "logging in", true, false, false, false, false, false, false, true, "StrCancelLoingButton", true, false, false, false, false, true },
        { "logging in, saved", true, false, false, false, true, false, false, true, "StrCancelLoingButton", true, false, false, false, false, true },
        { "registering", false, true, false, false, false, false, true, true, "StrLoingButton", true, false, false, false, false, false },
        { "logged in", false, false, true, true, true, false, false, false, "StrLoingButton", true, false, true, true, true, false },
        { "logged in, no link", false, false, true, false, false, false, true, true, "StrLoingButton", true, false, true, false, false, false },
        { "reconnecting", false, false, true, false, false, true, false, true, "StrCancelLoingButton", true, false, true, false, false, false },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TFakeSession s;
        s.logging = row.logging;
        s.registering = row.registering;
        s.logined = row.logined;
        s.connected = row.connected;
        s.hasSavedPassword = row.saved;
        s.autoConnecting = row.autoConnecting;
        s.lastLoginName = "10001";
        TLoginPanelRules r(s, texts);
        int down = 0, up = 0;
        r.TearDownSession = [&] { ++down; };
        r.SessionShown = [&] { ++up; };
        // Where the panel came from must not matter: a logged-in panel first.
        if (row.logined && row.connected)
            r.ShowLoginControls(false);
        // Puts the panel into the countdown before the refresh, which has to keep the cancel
        // button and the hidden login controls.
        if (row.autoConnecting)
            r.ReConnectExecute(3);
        r.RefreshSessionControls();
        const auto& k = r.Controls();
        EXPECT_EQ(k.LoginControlsVisible, row.loginControls);
        EXPECT_EQ(k.LoginButtonVisible, row.loginButton);
        if (row.loginButton) {
            EXPECT_EQ(k.LoginButtonCaption, texts[row.buttonKey]);
        }
        EXPECT_EQ(k.PasswordEnabled, row.passwordEnabled);
        EXPECT_EQ(k.LoginAsEnabled, row.loginAs);
        EXPECT_EQ(k.LoginAsVisible, row.loginAs);
        EXPECT_EQ(k.RegEnabled, row.reg);
        EXPECT_EQ(k.OptionsEnabled, row.reg);
        EXPECT_EQ(k.LogoutEnabled, row.logout);
        EXPECT_EQ(k.ContactAreaVisible, row.contactArea);
        EXPECT_EQ(k.LogoutPanelVisible, !row.contactArea);
        EXPECT_EQ(k.SessionMenusVisible, row.contactArea);
        EXPECT_EQ(k.LoginTimerRunning, row.timer);
        EXPECT_EQ(k.LoginNameText, "10001");
        // The counters also cover the preparing calls above, so a row allows one hook call in
        // total: SessionShown with the contact area, TearDownSession without it.
        EXPECT_EQ(up, row.contactArea ? 1 : 0);
        EXPECT_EQ(down, row.contactArea ? 0 : 1);
        if (row.logging) {
            EXPECT_EQ(k.StateLabel, texts["StrLogining"]);
        }
        // With a saved login the caption carries the name. The other branch is reached by "logged
        // out" and "registering", where the dots stand in for a name.
        if (row.loginAs) {
            EXPECT_EQ(k.LoginAsCaption, texts.Format("StrLoginAs", "10001"));
        } else if (!row.logging && !row.logined) {
            EXPECT_EQ(k.LoginAsCaption, texts.Format("StrLoginAs", " ... "));
        }
    }
}

// The same rules object goes to kind 1 and back to 0, so a refresh has to clear the flag as well
// as set it.
TEST_F(LoginPanel, OrganisationServerHidesItsCommands)
{
    session.serverKind = 1;
    rules.RefreshSessionControls();
    EXPECT_TRUE(c().OrganisationServer);
    session.serverKind = 0;
    rules.RefreshSessionControls();
    EXPECT_FALSE(c().OrganisationServer);
}

TEST_F(LoginPanel, UserSearchFollowsServerKindAndRight)
{
    struct {
        uint8_t serverKind;
        bool right;
        bool enabled;
    } rows[] = {
        { 0, false, true },    // a friends network always searches
        { 0, true, true },
        { 1, false, false },   // an organisation server searches only with the right
        { 1, true, true },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << "kind " << int(row.serverKind) << " right " << row.right);
        session.serverKind = row.serverKind;
        session.userSearchRight = row.right;
        // The right is applied when a login result arrives, so the session must look logged in
        // before LoginResult(0) is called. The rows share one rules object, and the third must
        // turn off what the second turned on.
        session.logined = session.connected = true;
        rules.LoginResult(0, "", false);
        EXPECT_EQ(c().FindUsersEnabled, row.enabled);
    }
}

TEST_F(LoginPanel, PresenceMenuSetsThePanelAndTheNextLogin)
{
    TPresenceCaptions captions;
    captions.Load(Language());
    auto choices = LoginPresenceChoices(captions);
    // Nine entries: the eight in the table below and the "other" entry, which is checked
    // separately at index 7.
    ASSERT_EQ(choices.size(), 9u);
    struct Row {
        const char* name;
        uint8_t state;
        const char* away;        // expected away text
        const char* caption;     // expected caption of the panel's presence button
    };
    const Row rows[] = {
        { "miLoginOnline", 1, "", "在线" },
        { "miLoginBusy", 2, "忙碌", "忙碌" },
        { "miLoginWillBack", 2, "马上回来", "马上回来" },
        { "miLoginAway", 2, "离开", "离开" },
        { "miLoginPhone", 2, "接听电话", "接听电话" },
        { "miLoginRepast", 2, "外出就餐", "外出就餐" },
        { "miLoginMeeting", 2, "参加会议", "参加会议" },
        { "miLoginHidden", 3, "", "隐身" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Looked up by name, so the table does not depend on the menu order. The assertion after
        // it keeps the iterator from being used when nothing was found.
        auto it = std::find_if(choices.begin(), choices.end(), [&](const auto& ch) { return ch.Name == row.name; });
        ASSERT_NE(it, choices.end());
        EXPECT_EQ(it->State, row.state);
        // Only away entries pass their caption on as the away text. 忙碌 gives state 2 with text 忙碌,
        // and the button shows that text; 隐身 gives state 3 with no text, and the button shows the
        // state's name.
        rules.ChoosePresence(it->State, it->Away ? it->Caption : "");
        EXPECT_EQ(c().PanelLoginState, row.state);
        EXPECT_EQ(c().PanelLeaveText, row.away);
        EXPECT_EQ(c().PresenceCaption, row.caption);
        // The choice also reaches the session at once, without waiting for a login.
        EXPECT_EQ(session.loginState, row.state);
        EXPECT_EQ(session.leaveMessage, row.away);
    }
    EXPECT_TRUE(choices[7].Other);
    EXPECT_EQ(choices[7].Caption, "其它...");
}

// A usable answer becomes an away state with that text; a cancelled or blank one leaves the
// presence as it was.
TEST_F(LoginPanel, OtherStateTakesATrimmedAnswerOfAtMostSixteenCharacters)
{
    struct Row {
        const char* name;
        std::optional<std::string> answer;
        uint8_t state;
        const char* away;
    };
    // The limit counts characters, not bytes. In UTF-8 the twenty Chinese characters take 60 bytes
    // and the first sixteen take 48; a cut at 16 bytes would split the sixth character.
    const Row rows[] = {
        { "cancelled", std::nullopt, 3, "" },
        { "blanks only", std::string("   \t "), 3, "" },
        { "trimmed", std::string("  在开会  "), 2, "在开会" },
        { "twenty characters", std::string("一二三四五六七八九十一二三四五六七八九十"), 2, "一二三四五六七八九十一二三四五六" },
        { "twenty ASCII", std::string("abcdefghijklmnopqrst"), 2, "abcdefghijklmnop" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Every row starts hidden, so an answer that is turned down shows up as state 3 and cannot
        // be confused with the away state 2.
        rules.ChoosePresence(3, "");
        rules.OtherStateAnswered(row.answer);
        EXPECT_EQ(c().PanelLoginState, row.state);
        EXPECT_EQ(c().PanelLeaveText, row.away);
        // The button shows the away text only in the away state; the hidden rows have no text to
        // compare.
        if (row.state == 2) {
            EXPECT_EQ(c().PresenceCaption, row.away);
        }
    }
}

TEST_F(LoginPanel, TypingTheSavedLoginInAnyCaseShowsThePlaceholderAndAChangeClearsIt)
{
    session.lastLoginName = "Alice01";
    session.hasSavedPassword = true;
    session.loginState = 2;
    session.leaveMessage = "外出就餐";
    session.autoLogin = true;

    // Differs from the saved "Alice01" only in letter case, so the two must be compared without
    // regard to case. The match brings back the saved presence and ticks as well as the
    // placeholder.
    rules.LoginNameChanged("aLICE01");
    EXPECT_TRUE(c().PasswordFromSaved);
    EXPECT_FALSE(c().PasswordEnabled);
    EXPECT_FALSE(c().SavePasswordEnabled);
    EXPECT_EQ(c().PanelLoginState, 2);
    EXPECT_EQ(c().PresenceCaption, "外出就餐");
    EXPECT_EQ(c().SavePasswordPicture, 1);
    EXPECT_EQ(c().AutoLoginPicture, 1);
    EXPECT_TRUE(c().AutoLoginEnabled);

    // PasswordClears is a running count, so the test takes its value now and looks only at the
    // increase.
    int clears = c().PasswordClears;
    rules.LoginNameChanged("aLICE0");
    EXPECT_FALSE(c().PasswordFromSaved);
    EXPECT_TRUE(c().PasswordEnabled);
    EXPECT_TRUE(c().SavePasswordEnabled);
    // One clear, because the box held the placeholder of the saved password, which does not belong
    // to the new name.
    EXPECT_EQ(c().PasswordClears, clears + 1);
    // The presence belonged to the saved login, so leaving that name puts the panel back online.
    EXPECT_EQ(c().PanelLoginState, 1);
    EXPECT_EQ(c().PresenceCaption, "在线");
    EXPECT_EQ(c().SavePasswordPicture, 0);
    EXPECT_EQ(c().AutoLoginPicture, 0);

    // Another change that is not the saved login leaves a typed password alone.
    rules.LoginNameChanged("aLICE");
    // Neither "aLICE0" nor "aLICE" is the saved name, so there is no placeholder to remove.
    // Clearing here would wipe a typed password on each further edit of the name.
    EXPECT_EQ(c().PasswordClears, clears + 1);
}

// The panel as the program opens it, and as a logout leaves it: a saved password shows its
// placeholder only with 保存密码 ticked, and the automatic login as the client keeps it.
TEST_F(LoginPanel, TheSavedLoginTheSessionRefreshShowsTicksSavePassword)
{
    struct Row {
        const char* name;
        bool autoLogin;
        bool typedFirst;   // the box held another name before the refresh
    } rows[] = { { "start, no automatic login", false, false }, { "start, automatic login", true, false },
        { "another name was typed", false, true } };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TFakeSession s;
        s.lastLoginName = "10001";
        s.hasSavedPassword = true;
        s.autoLogin = row.autoLogin;
        // Differs from the default state 1, so finding 3 on the panel proves it was read from the
        // session.
        s.loginState = 3;
        TLoginPanelRules r(s, texts);
        // Typing 10002 moves the panel off the saved login; the refresh must bring back 10001 with
        // its placeholder and ticks.
        if (row.typedFirst)
            r.LoginNameChanged("10002");
        r.RefreshSessionControls();
        const auto& k = r.Controls();
        EXPECT_TRUE(k.PasswordFromSaved);
        EXPECT_TRUE(k.PanelSavePassword);
        EXPECT_EQ(k.SavePasswordPicture, 1);
        // The save tick is locked while the placeholder is shown, but the automatic login can
        // still be switched.
        EXPECT_FALSE(k.SavePasswordEnabled);
        EXPECT_EQ(k.AutoLoginPicture, row.autoLogin ? 1 : 0);
        EXPECT_TRUE(k.AutoLoginEnabled);
        EXPECT_EQ(k.PanelLoginState, 3) << "the saved login's presence";
        EXPECT_TRUE(s.autoLogin == row.autoLogin) << "showing the panel changes no setting";
    }
    // No saved password any more (a wrong password cleared it): no placeholder, the box editable.
    session.lastLoginName = "10001";
    // The saved login is shown first and taken away afterwards, so the second refresh has to undo
    // the placeholder and the locked controls instead of merely starting without them.
    session.hasSavedPassword = true;
    rules.RefreshSessionControls();
    session.hasSavedPassword = false;
    rules.RefreshSessionControls();
    EXPECT_FALSE(c().PasswordFromSaved);
    EXPECT_TRUE(c().PasswordEnabled);
    EXPECT_TRUE(c().SavePasswordEnabled);
}

// Automatic login depends on a saved password, so its tick cannot outlive the save tick.
TEST_F(LoginPanel, SavePasswordOffTurnsAutomaticLoginOffAndDisablesIt)
{
    // The fixture's session has no saved password and the tick starts off, so this first click
    // turns it on.
    rules.SavePasswordClicked();
    EXPECT_EQ(c().SavePasswordPicture, 1);
    EXPECT_TRUE(c().AutoLoginEnabled);
    rules.AutoLoginClicked();
    EXPECT_TRUE(c().PanelAutoLogin);
    EXPECT_EQ(c().AutoLoginPicture, 1);
    // Ticking automatic login reaches the session at once, before any login.
    EXPECT_TRUE(session.autoLogin);
    rules.SavePasswordClicked();
    EXPECT_EQ(c().SavePasswordPicture, 0);
    EXPECT_FALSE(c().PanelAutoLogin);
    EXPECT_FALSE(c().AutoLoginEnabled);
    EXPECT_EQ(c().AutoLoginPicture, 0);
    // Entering the password stores the panel's choice.
    rules.PasswordEntered();
    // The session had been set to true by the earlier click, so false here shows that the cleared
    // tick was written back.
    EXPECT_FALSE(session.autoLogin);
}

// The menu lists the session's names in reverse, and each entry's Tag is the index of its name in
// the session's list.
TEST_F(LoginPanel, HistoryMenuShowsAtMostTwentyTheTwentiethOnTop)
{
    struct Row {
        size_t names;
        size_t entries;
        const char* top;
        const char* bottom;
    };
    // With 25 names the menu takes indexes 0 to 19 and turns them round: u19 on top, u0 at the
    // bottom, and u20 to u24 left out.
    for (const Row& row : { Row { 0, 0, "", "" }, Row { 1, 1, "u0", "u0" }, Row { 20, 20, "u19", "u0" },
             Row { 25, 20, "u19", "u0" } }) {
        SCOPED_TRACE(row.names);
        session.users.clear();
        for (size_t i = 0; i < row.names; ++i)
            session.users.push_back("u" + std::to_string(i));
        auto menu = rules.HistoryMenu();
        ASSERT_EQ(menu.size(), row.entries);
        if (!menu.empty()) {
            EXPECT_EQ(menu.front().Caption, row.top);
            EXPECT_EQ(menu.back().Caption, row.bottom);
            EXPECT_EQ(session.users[size_t(menu.front().Tag)], menu.front().Caption);
        }
    }
    // The last row left 25 names in the session, so tag 3 still finds "u3".
    rules.HistoryChosen(3);
    EXPECT_EQ(c().LoginNameText, "u3");
    // The history shrank since the menu opened.
    session.users.resize(2);
    // Index 3 is now beyond the two names left. The stale entry must give an empty name and not
    // read outside the list.
    rules.HistoryChosen(3);
    EXPECT_EQ(c().LoginNameText, "");
}

TEST_F(LoginPanel, ClearingTheHistoryEmptiesTheNameAndShowsTheLoginControls)
{
    session.users = { "a", "b" };
    session.lastLoginName = "b";
    session.hasSavedPassword = true;
    // Brings the panel into the saved login first, so the checks after the clearing show a real
    // change.
    rules.RefreshSessionControls();
    EXPECT_TRUE(c().LoginAsVisible);
    EXPECT_TRUE(c().RemoveInfoVisible);
    // The session forgets the name and the password, and the panel must follow in the same call:
    // no refresh is made here before the checks.
    rules.ClearLoginHistory();
    EXPECT_EQ(session.calls.back(), "ClearLoginHistory");
    EXPECT_EQ(c().LoginNameText, "");
    EXPECT_FALSE(c().LoginAsVisible);
    EXPECT_TRUE(c().LoginControlsVisible);
    EXPECT_FALSE(c().RemoveInfoVisible);
    EXPECT_TRUE(c().PasswordEnabled);
}

// The button's meaning depends on the state: cancel a login, stop a reconnect, use the saved login
// or log out, and only then check the typed name and password.
TEST_F(LoginPanel, LoginButtonDoesTheFirstThatApplies)
{
    struct Row {
        const char* name;
        bool logging, autoConnecting, savedShown, logined;
        const char* loginName;
        const char* password;
        TLoginClickAction action;
        const char* call;        // last call on the session ("" none)
        const char* boxKey;      // "" no box
    };
    // The first two rows have every later condition set too, which proves their priority. No row
    // has a saved login shown and a logged-in session without a reconnect, so the order of those
    // two is not pinned here. The name is trimmed before the test for empty, so "   " is refused,
    // while the password keeps its blanks.
    const Row rows[] = {
        { "cancel a login", true, true, true, true, "x", "y", TLoginClickAction::CancelLogin, "CancelLogin", "" },
        { "stop a reconnect", false, true, true, true, "x", "y", TLoginClickAction::StopAutoConnect, "StopAutoConnect", "" },
        { "saved login", false, false, true, false, "10001", "", TLoginClickAction::LoginAs, "LoginWithSavedPassword", "" },
        { "log out", false, false, false, true, "", "", TLoginClickAction::Logout, "Logout", "" },
        { "empty name", false, false, false, false, "   ", "pw", TLoginClickAction::Refused, "", "StrWriteLoginName" },
        { "empty password", false, false, false, false, "10001", "", TLoginClickAction::Refused, "", "StrWritePassword" },
        { "trimmed name, untrimmed password", false, false, false, false, "  10001 ", " pw ", TLoginClickAction::Login,
            "Login(10001, pw ,1,,0)", "" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TFakeSession s;
        s.lastLoginName = "10001";
        s.hasSavedPassword = row.savedShown;
        TLoginPanelRules r(s, texts);
        std::vector<TBox> shownBoxes;
        r.ShowBox = [&](const std::string& text, const std::string& caption) { shownBoxes.push_back({ text, caption }); };
        // Refreshed while the session is still idle, so that the saved login is on show before the
        // flags change.
        r.RefreshSessionControls();
        // Set after the refresh, so LoginClicked has to ask the session for its state instead of
        // relying on what the panel last showed.
        s.logging = row.logging;
        s.autoConnecting = row.autoConnecting;
        s.logined = row.logined;
        s.connected = row.logined;
        EXPECT_EQ(r.LoginClicked(row.loginName, row.password), row.action);
        // For the refused rows the expected text is empty, which means that nothing at all was
        // called on the session.
        EXPECT_EQ(s.calls.empty() ? "" : s.calls.back(), std::string(row.call));
        if (*row.boxKey) {
            ASSERT_EQ(shownBoxes.size(), 1u);
            EXPECT_EQ(shownBoxes[0].Text, texts[row.boxKey]);
            EXPECT_EQ(shownBoxes[0].Caption, texts["StrHint"]);
        } else {
            EXPECT_TRUE(shownBoxes.empty());
        }
    }
}

TEST_F(LoginPanel, LoginWithThePanelsChoicesAndRefusals)
{
    rules.ChoosePresence(2, "参加会议");
    rules.SavePasswordClicked();
    rules.AutoLoginClicked();
    // Removes the SetAutoLogin entry made by the click above, so the list holds only what the
    // login causes.
    session.calls.clear();
    EXPECT_EQ(rules.LoginClicked("10002", "secret"), TLoginClickAction::Login);
    EXPECT_EQ(session.calls.back(), "Login(10002,secret,2,参加会议,1)");
    EXPECT_TRUE(session.autoLogin);

    // From here Login throws. The exception must not leave LoginClicked: its text goes into a box
    // and the result is Refused.
    session.refuseLogin = true;
    EXPECT_EQ(rules.LoginClicked("10002", "secret"), TLoginClickAction::Refused);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text, "正在登录过程中...");

    // The saved login while the registration window is open.
    TFakeSession s;
    s.lastLoginName = "10001";
    s.hasSavedPassword = true;
    TLoginPanelRules r(s, texts);
    std::vector<TBox> shownBoxes;
    r.ShowBox = [&](const std::string& text, const std::string& caption) { shownBoxes.push_back({ text, caption }); };
    // The open registration window blocks the login itself: the action is still LoginAs, but the
    // session gets no call and the user is asked to close that window.
    r.RegistrationWindowOpen = [] { return true; };
    r.RefreshSessionControls();
    EXPECT_EQ(r.LoginClicked("10001", ""), TLoginClickAction::LoginAs);
    EXPECT_TRUE(s.calls.empty());
    ASSERT_EQ(shownBoxes.size(), 1u);
    EXPECT_EQ(shownBoxes[0].Text, texts["StrPleaseCloseRegWin"]);
}

// Runs every result code through a logged-in session with a saved password, so a logout or a
// cleared password shows up as a change.
TEST_F(LoginPanel, LoginResults)
{
    struct Row {
        const char* name;
        uint8_t result;
        const char* message;
        bool autoUpdate, answerYes;
        bool asked, succeeded, loggedOut, savedCleared;
        const char* update;      // address given to the update window ("" none)
        const char* boxKey;      // "" none; "=" the server's message
    };
    const Row rows[] = {
        { "success", 0, "", false, false, false, true, false, false, "", "" },
        { "newer, no automatic update", 1, "http://u.example/setup.exe", false, true, false, true, false, false, "", "" },
        { "newer, declined", 1, "http://u.example/setup.exe", true, false, true, true, false, false, "", "" },
        { "newer, accepted", 1, "http://u.example/setup.exe", true, true, true, false, true, false, "http://u.example/setup.exe", "" },
        { "newer, accepted, no web address", 1, "file:///tmp/setup.sh", true, true, true, true, false, false, "", "" },
        { "must update, automatic", 2, "https://u.example/setup.exe", true, false, false, false, false, false, "https://u.example/setup.exe", "" },
        { "must update, not automatic", 2, "https://u.example/setup.exe", false, false, false, false, false, false, "", "StrMustUpdateError" },
        { "must update, no web address", 2, "\\\\host\\share\\setup.exe", true, false, false, false, false, false, "", "StrMustUpdateError" },
        { "version error", 3, "", false, false, false, false, false, false, "", "StrVeError" },
        { "wrong password", 4, "", false, false, false, false, false, true, "", "StrPasswordError" },
        { "other", 5, "账号已冻结", false, false, false, false, false, false, "", "=" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TFakeSession s;
        s.logined = s.connected = true;
        s.hasSavedPassword = true;
        TLoginPanelRules r(s, texts);
        std::vector<TBox> shownBoxes;
        int asked = 0, succeeded = 0;
        std::vector<std::string> updates;
        r.ShowBox = [&](const std::string& text, const std::string& caption) { shownBoxes.push_back({ text, caption }); };
        // The question does not block: the hook keeps the callback and returns, as an open window
        // would, and the test answers after LoginResult has finished.
        std::function<void(bool)> answer;
        r.AskYesNo = [&](const std::string& text, const std::string& caption, std::function<void(bool)> a) {
            ++asked;
            EXPECT_EQ(text, texts["StrFindUpdate"]);
            EXPECT_EQ(caption, texts["StrHint"]);
            answer = std::move(a);
        };
        r.OpenUpdateWindow = [&](const std::string& address) { updates.push_back(address); };
        r.LoginSucceeded = [&] { ++succeeded; };
        r.LoginResult(row.result, row.message, row.autoUpdate);
        EXPECT_EQ(asked, row.asked ? 1 : 0);
        if (answer) {
            // Nothing goes on while the question is up.
            EXPECT_EQ(succeeded, 0);
            EXPECT_TRUE(updates.empty());
            answer(row.answerYes);
        }
        EXPECT_EQ(succeeded, row.succeeded ? 1 : 0);
        // The session started logged in, so only an accepted update with a web address may have
        // logged it out.
        EXPECT_EQ(!s.logined, row.loggedOut);
        EXPECT_EQ(!s.hasSavedPassword, row.savedCleared);
        EXPECT_EQ(updates.empty() ? "" : updates[0], std::string(row.update));
        if (*row.boxKey) {
            ASSERT_EQ(shownBoxes.size(), 1u);
            // "=" cannot be a text key here; it marks the row whose box must repeat the server's
            // own message.
            EXPECT_EQ(shownBoxes[0].Text, std::string(row.boxKey) == "=" ? row.message : texts[row.boxKey]);
            EXPECT_EQ(shownBoxes[0].Caption, texts["StrLoginError"]);
        } else {
            EXPECT_TRUE(shownBoxes.empty());
        }
        // With the wrong password forgotten, the panel must return to typed entry; otherwise it
        // would go on offering a saved login that no longer exists.
        if (row.savedCleared) {
            EXPECT_FALSE(r.Controls().LoginAsVisible);
            EXPECT_TRUE(r.Controls().PasswordEnabled);
            EXPECT_TRUE(r.Controls().LoginControlsVisible);
        }
    }
}

// The update question stays up while the link may go and the panel may close: an answer
// then goes on with no session and reaches no rules that are gone.
TEST_F(LoginPanel, UpdateAnswerAfterTheSessionOrThePanelWentDoesNothing)
{
    for (const bool panelGone : { false, true }) {
        SCOPED_TRACE(panelGone ? "panel gone" : "session gone");
        TFakeSession s;
        s.logined = s.connected = true;
        // Held by pointer so that the test can destroy the rules while the callback lives on in
        // answer.
        auto r = std::make_unique<TLoginPanelRules>(s, texts);
        std::function<void(bool)> answer;
        int succeeded = 0;
        r->AskYesNo = [&](const std::string&, const std::string&, std::function<void(bool)> a) { answer = std::move(a); };
        r->LoginSucceeded = [&] { ++succeeded; };
        r->LoginResult(1, "http://update.example/setup.exe", true);
        ASSERT_TRUE(answer);
        // The session is gone in both rounds; the second also removes the panel.
        s.logined = s.connected = false;
        if (panelGone)
            r.reset();
        // Declining would normally let the login continue and call LoginSucceeded, as "newer,
        // declined" shows, so a count of zero proves that the answer was dropped.
        answer(false);
        EXPECT_EQ(succeeded, 0);
    }
}

TEST_F(LoginPanel, LoginFailureShowsTheReasonAfterThePrefix)
{
    session.logging = false;
    rules.LoginFailed("Connection refused");
    ASSERT_EQ(boxes.size(), 1u);
    // The reason follows the prefix directly; any separator has to be part of the language text.
    EXPECT_EQ(boxes[0].Text, texts["StrCannotLoginServer"] + "Connection refused");
    EXPECT_EQ(boxes[0].Caption, texts["StrLoginError"]);
    EXPECT_TRUE(c().LoginControlsVisible);
}

TEST_F(LoginPanel, LostConnectionHidesTheContactsAtOnceAndBringsThePanelBackAfterEightSeconds)
{
    // Created before the connection is lost, so the grace is measured on this clock and the test
    // need not wait.
    platform::TestClock clock;
    session.logined = session.connected = true;
    rules.RefreshSessionControls();
    ASSERT_TRUE(c().ContactAreaVisible);
    int lostSteps = 0;
    rules.ConnectionLostSteps = [&] {
        ++lostSteps;
        throw std::runtime_error("web browser gone");   // a failing step stops nothing
    };

    // Only the link goes; logined stays true, which sets a lost connection apart from a logout.
    session.connected = false;
    rules.Disconnected();
    EXPECT_EQ(lostSteps, 1);
    EXPECT_FALSE(c().ContactAreaVisible);
    EXPECT_TRUE(c().LogoutPanelVisible);
    EXPECT_EQ(c().StateLabel, texts["StrLogout"]);
    EXPECT_FALSE(c().LoginControlsVisible);
    EXPECT_TRUE(rules.LogoutTimeoutRunning());

    // The client reports its state change during the grace: the panel stays hidden.
    rules.RefreshSessionControls();
    // The same flags outside the grace give the login controls back, as in the row "logged in, no
    // link". The running grace is what keeps them hidden.
    EXPECT_FALSE(c().LoginControlsVisible);
    // One millisecond short of the limit: 7999 does nothing, and one more makes 8000, which
    // already counts as expired.
    clock.Advance(7999);
    EXPECT_FALSE(rules.CheckLogoutTimeout());
    EXPECT_FALSE(c().LoginControlsVisible);
    clock.Advance(1);
    // Returns true only for the check that ends the grace. That check logs the session out and
    // stops the timer, so the next one returns false.
    EXPECT_TRUE(rules.CheckLogoutTimeout());
    EXPECT_EQ(session.calls.back(), "Logout");
    EXPECT_TRUE(c().LoginControlsVisible);
    EXPECT_FALSE(rules.LogoutTimeoutRunning());
    EXPECT_FALSE(rules.CheckLogoutTimeout());
}

TEST_F(LoginPanel, ReconnectCountdownShowsTheSecondsAndACancelButton)
{
    platform::TestClock clock;
    int offline = 0;
    rules.TrayOffline = [&] { ++offline; };
    session.logined = true;
    session.autoConnecting = true;
    // Reports the loss while the client is already reconnecting, so the countdown below starts
    // from a lost connection.
    rules.Disconnected();
    for (int seconds : { 5, 4, 3 }) {
        SCOPED_TRACE(seconds);
        rules.ReConnectExecute(seconds);
        // The seconds go into the text on a line of their own, so the label ends its wording with
        // "\r\n5", then 4, then 3.
        EXPECT_EQ(c().StateLabel, texts.Format("StrDisConnectTautology", "\r\n" + std::to_string(seconds)));
        EXPECT_TRUE(c().StateLabelVisible);
        EXPECT_FALSE(c().LoginControlsVisible);
        EXPECT_TRUE(c().LoginButtonVisible);
        EXPECT_EQ(c().LoginButtonCaption, texts["StrCancelLoingButton"]);
        EXPECT_TRUE(c().ReconnectVisible);
        EXPECT_FALSE(rules.LogoutTimeoutRunning());   // the countdown replaces the grace
    }
    // One tray update for each countdown step, and none from the lost connection itself.
    EXPECT_EQ(offline, 3);
    // Counting down is display only: so far the session has been told neither to log in nor to
    // stop.
    EXPECT_TRUE(session.calls.empty());
    // The grace does not log out a session that reconnects.
    clock.Advance(60000);
    // 60000 is far beyond the 8000 of the grace, so a timer left running would have expired here.
    EXPECT_FALSE(rules.CheckLogoutTimeout());
    // The reconnect label starts a login at once.
    rules.ReconnectClicked();
    // The click does not wait for the countdown to reach zero.
    EXPECT_EQ(session.calls.back(), "ReLogin");
    // The client no longer counts as reconnecting: the countdown is stopped.
    session.autoConnecting = false;
    rules.ReConnectExecute(2);
    // A late countdown step must not bring the reconnect display back, so it is answered by
    // stopping the reconnect.
    EXPECT_EQ(session.calls.back(), "StopAutoConnect");
    // The login button then stops a waiting reconnect rather than logging in.
    session.autoConnecting = true;
    // logined is still true, yet the click neither logs out nor uses the typed name: a waiting
    // reconnect comes first.
    EXPECT_EQ(rules.LoginClicked("x", "y"), TLoginClickAction::StopAutoConnect);
}

// When the session turns out to be logged out during the grace there is nothing left to wait for,
// so the login controls return without the clock moving.
TEST_F(LoginPanel, LoggedOutStateChangeStopsTheGrace)
{
    platform::TestClock clock;
    session.logined = true;
    rules.Disconnected();
    session.logined = false;
    rules.LoginStateChanged();
    EXPECT_FALSE(rules.LogoutTimeoutRunning());
    EXPECT_TRUE(c().LoginControlsVisible);
}

TEST_F(LoginPanel, PresenceActionsAndWhichOneIsChecked)
{
    rules.PresenceAction(2, "接听电话");
    // Only the away state carries a text; for state 1 it is dropped, hence the empty place in
    // "ChangeLoginState(1,)".
    rules.PresenceAction(1, "ignored");
    EXPECT_EQ(session.calls[0], "ChangeLoginState(2,接听电话)");
    EXPECT_EQ(session.calls[1], "ChangeLoginState(1,)");

    TPresenceCaptions captions;
    struct Row {
        bool in;
        uint8_t state;
        const char* away;
        const char* action;
    };
    // Not being logged in gives actOffline. In state 2 the away text picks the action, and a text
    // that matches no caption is actOtherState. 离开一会儿 begins with 离开 but still counts as other, so
    // a matching beginning is not enough.
    for (const Row& row : { Row { false, 1, "", "actOffline" }, Row { true, 1, "", "actOnline" },
             Row { true, 3, "", "actHidden" }, Row { true, 2, "忙碌", "actBusy" }, Row { true, 2, "外出", "actRepast" },
             Row { true, 2, "接听电话", "actPhone" }, Row { true, 2, "在写代码", "actOtherState" },
             Row { true, 2, "离开一会儿", "actOtherState" } }) {
        SCOPED_TRACE(row.away);
        EXPECT_EQ(CheckedPresenceAction(row.in, row.state, row.away, captions), row.action);
    }
}
