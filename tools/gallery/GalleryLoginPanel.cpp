// The login panel in its states (logged out, a saved login, logging in, the reconnect
// countdown, a lost connection) and the own profile strip per presence.
#include "tools/gallery/Gallery.h"

#include "platform/IniFile.h"
#include "ui/shell/LoginPanel.h"
#include "ui/shell/OwnProfile.h"
#include "ui/controls/TalvaneUIShared.h"

#include <QMenu>

namespace {

// A session that only holds the values the panel shows.
class TShownSession : public talvane::shell::ILoginSession {
public:
    std::string lastLoginName;
    // With every flag false the session is logged out, so a shot sets just the flags in which it
    // differs.
    bool saved = false, logging = false, logined = false, connected = false, autoConnecting = false;
    // An index into the names of StateName; 1 is 在线.
    uint8_t state = 1;
    std::string leave;

    std::string LastLoginName() const override { return lastLoginName; }
    bool HasSavedPassword() const override { return saved; }
    uint8_t LoginState() const override { return state; }
    std::string LeaveMessage() const override { return leave; }
    // The comma joins two assignments, so presence and leave text change together. LoginState and
    // CurrentLoginState both read this one value.
    void SetLoginPresence(uint8_t s, const std::string& l) override { state = s, leave = l; }
    // Shares its flag with HasSavedPassword, so a shot with a saved password also shows automatic
    // login as on, and SetAutoLogin cannot change it.
    bool AutoLogin() const override { return saved; }
    void SetAutoLogin(bool) override { }
    std::vector<std::string> LoginedUsers() const override { return { "10001", "10002", "20018" }; }
    void ClearLoginHistory() override { }
    void ClearSavedPassword() override { }
    bool IsLogging() const override { return logging; }
    bool IsRegistering() const override { return false; }
    bool Logined() const override { return logined; }
    bool Connected() const override { return connected; }
    bool IsAutoConnecting() const override { return autoConnecting; }
    uint8_t ServerKind() const override { return 0; }
    bool UserSearchRight() const override { return true; }
    uint8_t CurrentLoginState() const override { return state; }
    std::string CurrentLeaveMessage() const override { return leave; }
    // Numbers past the table give an empty name instead of reading beyond it: 2 gives 离开, 4 gives
    // "".
    std::string StateName(uint8_t s) const override
    {
        static const char* names[] = { "离线", "在线", "离开", "隐身" };
        return s < 4 ? names[s] : "";
    }
    // The actions do nothing, so whatever the panel calls while it is being shown leaves the
    // session's values as the shot set them.
    void Login(const std::string&, const std::string&, uint8_t, const std::string&, bool) override { }
    void LoginWithSavedPassword() override { }
    void ReLogin() override { }
    void CancelLogin() override { }
    void StopAutoConnect() override { }
    void Logout() override { }
    void ChangeLoginState(uint8_t, const std::string&) override { }
};

} // namespace

TALVANE_GALLERY_PAGE(TLoginPanel)
{
    const std::string language = talvane::ui::UIProgramFolder() + "Languages/CHT.ini";
    platform::IniFile file;
    file.Load(language);
    talvane::shell::TMainFormTexts texts;
    texts.Load(file);

    // Builds a fresh session and panel for each picture, so no state carries over from one to the
    // next. The session is declared first and so outlives the panel that refers to it; setup runs
    // after the language and size are set and just before the shot.
    auto shoot = [&](const char* name, const std::function<void(TShownSession&, talvane::shell::TLoginPanel&)>& setup) {
        TShownSession session;
        talvane::shell::TLoginPanel panel(session, texts);
        panel.LoadLanguage(language);
        panel.resize(240, 400);
        setup(session, panel);
        gallery.SaveWidget(panel, QString("TLoginPanel-") + name);
    };
    shoot("loggedout", [](TShownSession&, talvane::shell::TLoginPanel& p) { p.RefreshSessionControls(); });
    // The values go into the session before RefreshSessionControls reads them. The name is then
    // passed to the rules as if typed, and Apply brings their outcome to the controls.
    shoot("savedlogin", [](TShownSession& s, talvane::shell::TLoginPanel& p) {
        s.lastLoginName = "10001";
        s.saved = true;
        s.state = 2;
        s.leave = "外出就餐";
        p.RefreshSessionControls();
        p.Rules().LoginNameChanged("10001");
        p.Apply();
    });
    shoot("logging", [](TShownSession& s, talvane::shell::TLoginPanel& p) {
        s.logging = true;
        p.RefreshSessionControls();
    });
    // Logged in but not connected, with automatic reconnecting on. The loss is reported first,
    // then the countdown is given the value 42.
    shoot("reconnecting", [](TShownSession& s, talvane::shell::TLoginPanel& p) {
        s.logined = true;
        s.autoConnecting = true;
        p.Disconnected();
        p.ReConnectExecute(42);
    });
    // Differs from the reconnecting shot in that autoConnecting stays false and no countdown call
    // follows.
    shoot("lostconnection", [](TShownSession& s, talvane::shell::TLoginPanel& p) {
        s.logined = true;
        p.Disconnected();
    });
}

TALVANE_GALLERY_PAGE(TOwnProfile)
{
    struct Shot {
        const char* name;
        uint8_t state;
        const char* stateName;
        const char* away;
        const char* watchword;
        // Also picks the display name below: under 200 the long one is used, so the narrow shot at
        // 180 tests both texts against little room.
        int width;
    };
    for (const Shot& shot : { Shot { "online", 1, "在线", "", "今天天气不错", 260 },
             Shot { "away", 2, "离开", "外出就餐", "", 260 }, Shot { "hidden", 3, "隐身", "", "今天天气不错", 260 },
             Shot { "narrow", 1, "在线", "", "一条非常非常非常非常长的个性签名文字", 180 } }) {
        // A new strip for each shot, so nothing of the previous presence or texts remains.
        talvane::shell::TOwnProfile strip;
        strip.resize(shot.width, 56);
        talvane::shell::TOwnProfileFacts facts;
        facts.LoggedIn = true;
        facts.LoginName = "10001";
        facts.DisplayName = shot.width < 200 ? "一个很长的显示名称" : "张三";
        facts.State = shot.state;
        facts.StateName = shot.stateName;
        facts.AwayText = shot.away;
        facts.Watchword = shot.watchword;
        // The last text is a prompt to enter a watchword; the away shot is the one that passes an
        // empty Watchword.
        strip.Refresh(facts, "", false, "Ostrelo", "在此键入您的个性签名文字");
        gallery.SaveWidget(strip, QString("TOwnProfile-") + shot.name);
    }
}
