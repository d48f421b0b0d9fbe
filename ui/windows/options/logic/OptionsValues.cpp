/*
 * Reads the client and the settings into the plain values the option pages show, and holds the
 * small rules for login-bound pages, hot keys, display names and proxy ports. LoadOptionsValues
 * fills what is available without a session first and returns early when there is none;
 * LoadOwnRecord and the remaining reads need client, settings and login. Numbers are brought into
 * the range of their fields on the way in. HotKeyChoice and HotKeyToSave are counterparts, one
 * turning a stored code into check box and edit, the other turning them back.
 */
#include "ui/windows/options/logic/OptionsValues.h"

#include <algorithm>

#include "core/contacts/TalvaneClientContacts.h"
#include "core/contacts/TalvaneLists.h"
#include "core/net/TalvaneProxy.h"
#include "core/session/TalvaneClient.h"
#include "core/session/TalvaneClientSession.h"
#include "core/session/TalvaneClientSettings.h"
#include "core/teams/TalvaneClientServices.h"
#include "core/users/TalvaneUser.h"
#include "core/users/TalvaneUsersText.h"
#include "store/settings/MainSettings.h"

namespace talvane::windows::options {

bool PageNeedsLogin(int page)
{
    switch (page) {
    case opGeneral:
    case opAutoUpdate:
    case opConnect:
    case opWindow:
        return false;
    // A page not named above counts as login-bound, so a new page that works without a session
    // must be added to the list.
    default:
        return true;
    }
}

bool OptionsLoggedIn(const TOptionsContext& context)
{
    // Even an assumed login needs a client, so callers may use the client whenever this returns
    // true.
    if (context.Client && context.AssumeLoggedIn) return true;
    // A login whose connection has dropped does not count as a session.
    return context.Client && context.Client->Session().Logined() && context.Client->Connected();
}

bool DisplayNameAllowed(const std::string& name)
{
    // Looks for forbidden characters only; an empty name passes.
    return name.find_first_of(kDisplayNameForbidden) == std::string::npos;
}

std::string DisplayNameNote(const std::string& lead)
{
    // The characters listed in the order the note has always shown them.
    return lead + "：\r\n\r\n\\ / : * \" < > | # & . )";
}

// Types 1 and 2 replace whatever was typed: 9000 becomes 1080 or 808. For any other type 9000
// stays.
int ProxyPortForType(int proxyType, int typedPort)
{
    if (proxyType == 1) return 1080;
    if (proxyType == 2) return 808;
    return typedPort;
}

std::optional<char> HotKeyEditKey(uint32_t typed)
{
    // Lower case is moved to upper case by its distance from 'a': 'q' is 113, less 97 plus 65
    // gives 81, 'Q'. Digits and other keys give nullopt.
    if (typed >= 'a' && typed <= 'z') return static_cast<char>(typed - 'a' + 'A');
    if (typed >= 'A' && typed <= 'Z') return static_cast<char>(typed);
    return std::nullopt;
}

void HotKeyChoice(uint32_t stored, char defaultKey, bool& useDefault, std::string& edit)
{
    // Either case of a stored letter is accepted: 120 ('x') becomes 88 and matches the default
    // 'X'.
    const uint32_t upper = stored >= 'a' && stored <= 'z' ? stored - 'a' + 'A' : stored;
    useDefault = upper == static_cast<uint32_t>(defaultKey);
    edit.clear();
    // A code outside A to Z, such as 0 for no key, leaves the edit empty with the default off.
    if (!useDefault && upper >= 'A' && upper <= 'Z') edit = std::string(1, static_cast<char>(upper));
}

uint32_t HotKeyToSave(bool useDefault, char defaultKey, const std::string& edit)
{
    if (useDefault) return static_cast<uint32_t>(defaultKey);
    const std::string text = TrimText(edit);
    // An empty edit is saved as 0, which HotKeyChoice shows as an empty edit again.
    if (text.empty()) return 0;
    // Only the first character counts: "qw" is saved as 81, 'Q'.
    const char c = text[0];
    return static_cast<uint32_t>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
}

std::string SelectedAutoResponse(const TAutoResponseValues& values)
{
    // Covers a selection of -1 and an index past the end of the list; both give an empty text.
    if (values.Selected < 0 || values.Selected >= static_cast<int>(values.Texts.size())) return {};
    return TrimText(values.Texts[static_cast<size_t>(values.Selected)]);
}

namespace {

int OptionsClamp(int value, int low, int high) { return std::clamp(value, low, high); }

// Needs a client. Without an own user record the name, picture and card keep their defaults, while
// the leave, busy and camera settings are still read.
void LoadOwnRecord(const TOptionsContext& context, TOptionsValues& v)
{
    TTalvaneClient& client = *context.Client;
    if (TTalvaneUser* me = client.Session().MyUser()) {
        v.Personal.DisplayName = me->GetShowName();
        v.Personal.Watchword = me->Watchword;
        v.Personal.HeadImage = me->GetHeadImageFileName();
        TCardValues& c = v.Card;
        c.UserName = me->LoginName;
        // A value above 2 is shown as 2; for Secret below it falls back to 0.
        c.Sex = me->Sex <= 2 ? me->Sex : 2;
        c.TrueName = me->TrueName;
        c.Age = OptionsClamp(me->Age, 0, 100);
        c.Company = me->Company;
        c.Branch = me->Branch;
        c.Duty = me->Duty;
        c.Calling = me->Calling;
        c.Country = me->Country;
        c.Province = me->Province;
        c.City = me->City;
        c.Tel = me->Tel;
        c.Mobile = me->Mobile;
        c.Email = me->Email;
        c.Post = me->Post;
        c.Address = me->Address;
        c.URL = me->URL;
        c.Intro = me->Intro;
        c.Secret = me->Secret <= 2 ? me->Secret : 0;
    }
    v.Personal.AutoLeave = client.Settings().AutoLeave();
    v.Personal.AutoLeaveInterval = OptionsClamp(client.Settings().AutoLeaveInterval(), 1, 60);
    v.Personal.AutoBusy = client.Settings().AutoBusy();
    v.Personal.ShareCamera = client.Settings().ShareCamera();
}

} // namespace

TOptionsValues LoadOptionsValues(const TOptionsContext& context)
{
    TOptionsValues v;
    v.LoggedIn = OptionsLoggedIn(context);
    settings::TMainSettings* s = context.Settings;
    TTalvaneClient* client = context.Client;

    if (client) {
        TClientSettings& cs = client->Settings();
        v.General.AutoStart = cs.AutoStart();
        TConnectValues& c = v.Connect;
        c.ServerAddress = cs.LoginServerAddress();
        c.ServerPort = OptionsClamp(cs.LoginServerPort(), 1, 65536);   // the spin edit's range
        const TProxy& p = client->Proxy();
        // A type above 2 has no choice on the page and is shown as 0.
        c.ProxyType = static_cast<int>(p.ProxyType()) <= 2 ? static_cast<int>(p.ProxyType()) : 0;
        c.ProxyAddress = p.Address();
        c.ProxyPort = OptionsClamp(p.Port(), 1, 65535);
        c.ProxyUserName = p.Username();
        c.ProxyPassword = p.Password();
        c.ProxyDomain = p.Domain();
        c.AutoConnect = cs.AutoConnect();
        // An interval of 45 is shown as 30. The clamped number is in the loaded values too, so
        // clamping alone does not mark the page as changed.
        c.AutoConnectInterval = OptionsClamp(cs.AutoConnectInterval(), 1, 30);
        c.AutoConnectTimes = OptionsClamp(cs.AutoConnectTimes(), 1, 30);
        c.MainListenPort = OptionsClamp(cs.MainListenPort(), 1, 65535);
        c.UserPort80 = cs.UserPort80();
        c.UserPort443 = cs.UserPort443();
    }
    if (s) {
        v.General.ShowMainFormOnStart = s->Default.ShowMainFormOnStart;
        v.AutoUpdate.AutoUpdate = s->AutoUpdate.AutoUpdate;
        v.Window.AutoHide = s->Default.AutoHideMainForm;
        v.Window.AlwaysOnTop = s->Default.AlwaysOnTop;
        v.Window.AutoShowRequest = s->Default.AutoShowRequestMessage;
    }
    // What follows belongs to a session and uses both pointers without further checks.
    if (!v.LoggedIn || !client || !s) return v;

    v.UserSearch = client->Services().WebSearchEnabled;
    LoadOwnRecord(context, v);
    v.HintAndSound = s->HintAndSound;
    v.ReceiveFile = s->ReceiveFile;
    v.Safe = s->Safe;
    HotKeyChoice(static_cast<uint32_t>(s->HotKeys.ReadMessage), 'X', v.HotKeys.ReadDefault, v.HotKeys.ReadKey);
    HotKeyChoice(static_cast<uint32_t>(s->HotKeys.CopyScreen), 'S', v.HotKeys.CopyDefault, v.HotKeys.CopyKey);
    v.HotKeys.CtrlEnterSend = s->Style.CtrlEnterSendMessage;
    for (const auto& entry : s->WebPanels) v.WebTabs.Panels.push_back(*entry.Object);

    v.AutoResponse.Texts = s->OfflineAutoResponse.Texts;
    const std::string current = TrimText(client->Services().MyOfflineAutoResponse);
    if (!current.empty()) {
        // The service's text may be missing from the local list. It is then appended so that it
        // can be selected: with three other texts it gets index 3.
        auto at = std::find(v.AutoResponse.Texts.begin(), v.AutoResponse.Texts.end(), current);
        if (at == v.AutoResponse.Texts.end()) {
            v.AutoResponse.Texts.push_back(current);
            // push_back may move the elements, so the old iterator cannot be used any more.
            at = v.AutoResponse.Texts.end() - 1;
        }
        v.AutoResponse.Selected = static_cast<int>(at - v.AutoResponse.Texts.begin());
    }
    v.AutoResponse.Enabled = client->Services().MyOfflineAutoResponseEnabled;

    // An unknown mode above 3 is shown as 0.
    v.AddFriend.Mode = client->Contacts().AddFriendMode <= 3 ? client->Contacts().AddFriendMode : 0;
    v.AddFriend.Question = client->Contacts().AddFriendQuestion;
    v.AddFriend.Answer = client->Contacts().AddFriendAnswer;
    return v;
}

} // namespace talvane::windows::options
