/*
 * Hands the edited option pages to the client, the settings and the host's side effects, and puts
 * the earlier state back when a saver throws. ApplyOptions drives it: ChangedPages picks the
 * pages, the checks and the folder trial may refuse, then file bytes, settings objects and client
 * values are kept aside and one saver runs per page. A saver signals failure by throwing. The
 * answer to that is PutClientBack, PutFilesBack and PutSettingsBack in this order, because the
 * client's setters save files again and the old bytes have to land after them.
 */
#include "ui/windows/options/logic/OptionsApply.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <unistd.h>

#include "core/contacts/TalvaneClientContacts.h"
#include "core/contacts/TalvaneLists.h"
#include "core/net/TalvaneProxy.h"
#include "core/session/TalvaneClient.h"
#include "core/session/TalvaneClientSession.h"
#include "core/session/TalvaneClientSettings.h"
#include "core/teams/TalvaneClientServices.h"
#include "core/users/TalvaneClientUsers.h"
#include "core/users/TalvaneUser.h"
#include "core/users/TalvaneUsersText.h"
#include "platform/Autostart.h"
#include "platform/BackgroundWrites.h"
#include "platform/Log.h"
#include "store/settings/MainSettings.h"

namespace fs = std::filesystem;

namespace talvane::windows::options {

namespace {

// The autostart entry the client writes (named after the program).
std::string OptionsAutostartFile()
{
    const std::string folder = platform::AutostartFolder();
    // Without an autostart folder the path is empty, and ApplyOptions then neither tries nor
    // remembers an entry file.
    return folder.empty() ? std::string() : folder + "/Ostrelo.desktop";
}

// Compares with what the service and the settings hold now, not with the values the page was
// filled from. The selected text is compared as its trimmed string, so a moved selection counts
// only when it leads to a different text.
bool AutoResponseDiffers(const TOptionsContext& context, const TAutoResponseValues& edited)
{
    const TServerService& services = context.Client->Services();
    if (edited.Enabled != services.MyOfflineAutoResponseEnabled) return true;
    if (edited.Texts != context.Settings->OfflineAutoResponse.Texts) return true;
    return SelectedAutoResponse(edited) != services.MyOfflineAutoResponse;
}

// ---- the savers, one a page ----

void SaveConnectPage(TOptionsContext& context, const TConnectValues& v)
{
    // Needs a client in the context but no settings object, which lets PutClientBack reuse this
    // saver with a context that carries nothing else.
    TClientSettings& cs = context.Client->Settings();
    TProxy& proxy = context.Client->Proxy();
    cs.SetLoginServerAddress(v.ServerAddress);
    cs.SetLoginServerPort(v.ServerPort);
    proxy.SetProxyType(static_cast<TProxyType>(v.ProxyType));
    proxy.SetAddress(v.ProxyAddress);
    proxy.SetPort(v.ProxyPort);
    proxy.SetUsername(v.ProxyUserName);
    proxy.SetPassword(v.ProxyPassword);
    proxy.SetDomain(v.ProxyDomain);
    cs.SetAutoConnect(v.AutoConnect);
    cs.SetAutoConnectInterval(v.AutoConnectInterval);
    cs.SetAutoConnectTimes(v.AutoConnectTimes);
    // Has to be worked out before the three setters below; after them the client would already
    // hold the new ports and the comparison would find no difference.
    const bool listenChanged = v.MainListenPort != cs.MainListenPort() || v.UserPort80 != cs.UserPort80()
        || v.UserPort443 != cs.UserPort443();
    // The note is for a running session only, and for a host that can show one. PutClientBack
    // passes a context without host calls, so a put-back stays silent.
    if (listenChanged && OptionsLoggedIn(context) && context.Host.ShowNote)
        context.Host.ShowNote(context.Texts.ConnectSetUpdate);
    cs.SetMainListenPort(v.MainListenPort);
    cs.SetUserPort80(v.UserPort80);
    cs.SetUserPort443(v.UserPort443);
}

void SaveGeneralPage(TOptionsContext& context, const TGeneralValues& v)
{
    // The client is optional here, the settings object is not.
    if (context.Client) context.Client->Settings().SetAutoStart(v.AutoStart);
    context.Settings->SetShowMainFormOnStart(v.ShowMainFormOnStart);
}

// Works on the key codes the two states would save, not on the raw fields. If the default X was
// loaded (88) and the user unticks it and types "x", both sides give 88 and nothing is written;
// typing "q" gives 81 and the key is handed on.
void SaveHotKeyPage(TOptionsContext& context, const THotKeyValues& loaded, const THotKeyValues& v)
{
    settings::TMainSettings& s = *context.Settings;
    const uint32_t read = HotKeyToSave(v.ReadDefault, 'X', v.ReadKey);
    const uint32_t copy = HotKeyToSave(v.CopyDefault, 'S', v.CopyKey);
    // The loaded side goes through the same conversion, so a stored code that the edit cannot show
    // is 0 on both sides and stays untouched until the user enters a key.
    if (read != HotKeyToSave(loaded.ReadDefault, 'X', loaded.ReadKey)) {
        if (context.Host.SetReadMessageHotKey) {
            // With a host call set, the new key is left to it entirely; the branch below stores
            // and saves the value only when no such call exists.
            context.Host.SetReadMessageHotKey(read);
        } else {
            s.HotKeys.ReadMessage = static_cast<int>(read);
            s.SaveHotKeyConfig();
        }
    }
    if (copy != HotKeyToSave(loaded.CopyDefault, 'S', loaded.CopyKey)) {
        if (context.Host.SetCopyScreenHotKey) {
            context.Host.SetCopyScreenHotKey(copy);
        } else {
            s.HotKeys.CopyScreen = static_cast<int>(copy);
            s.SaveHotKeyConfig();
        }
    }
    // Compared with the live setting, so the chat windows hear of the send key only when it really
    // changes, and after the new value is in place.
    if (v.CtrlEnterSend != s.Style.CtrlEnterSendMessage) {
        s.SetCtrlEnterSendMessage(v.CtrlEnterSend);
        if (context.Host.SendKeyChanged) context.Host.SendKeyChanged(v.CtrlEnterSend);
    }
}

void SaveWindowPage(TOptionsContext& context, const TWindowValues& v)
{
    settings::TDefaultConfig& d = context.Settings->Default;
    // The host hears of docking only on a change, with the new value already stored.
    if (v.AutoHide != d.AutoHideMainForm) {
        d.AutoHideMainForm = v.AutoHide;
        if (context.Host.AutoHideChanged) context.Host.AutoHideChanged(v.AutoHide);
    }
    if (v.AlwaysOnTop != d.AlwaysOnTop) {
        // The host call takes no value, it just toggles. It must therefore run only when the
        // edited value differs; a call on equal values would turn the state the wrong way round.
        // Without a host the value is set directly.
        if (context.Host.ToggleAlwaysOnTop)
            context.Host.ToggleAlwaysOnTop();
        else
            d.AlwaysOnTop = v.AlwaysOnTop;
    }
    d.AutoShowRequestMessage = v.AutoShowRequest;
    // Comes last so that one save covers the fields changed above.
    context.Settings->SaveDefaultConfig();
}

void SaveWebTabsPage(TOptionsContext& context, const TWebTabsValues& v)
{
    settings::TMainSettings& s = *context.Settings;
    // The list is rebuilt as a whole, so tabs that were removed, renamed or moved follow the
    // edited list without being matched one by one. Each panel is a fresh copy owned by the
    // settings; pointers to the former panel objects must not be kept across this call.
    s.WebPanels.Clear();
    for (const settings::TWebPanel& panel : v.Panels)
        s.WebPanels.Add(panel.Name, std::make_unique<settings::TWebPanel>(panel));
    // This save reports failure by its return value; it is turned into an exception so that
    // ApplyOptions puts the old list and file back. The tabs on screen are rebuilt only after a
    // good save.
    if (!s.SaveWebPanels()) throw settings::SettingsError("the web tabs cannot be saved");
    if (context.Host.BuildWebPanelTabs) context.Host.BuildWebPanelTabs();
}

void SaveAutoResponsePage(TOptionsContext& context, const TAutoResponseValues& v)
{
    // The page may differ from what was loaded and still match the live state, in which case
    // neither the file nor the service is touched.
    if (!AutoResponseDiffers(context, v)) return;
    context.Settings->OfflineAutoResponse.Texts = v.Texts;
    context.Settings->SaveOfflineAutoResponseConfig();
    // Sends the switch and the chosen text together. With no valid selection the text is empty.
    context.Client->Services().SetOfflineAutoResponse(v.Enabled, SelectedAutoResponse(v));
}

void SaveAddFriendPage(TOptionsContext& context, const TAddFriendValues& v)
{
    TContactService& contacts = context.Client->Contacts();
    // Trimmed before the comparison, so " Who? " against a stored "Who?" is no change and causes
    // no call.
    const std::string question = TrimText(v.Question), answer = TrimText(v.Answer);
    if (v.Mode != contacts.AddFriendMode || question != contacts.AddFriendQuestion || answer != contacts.AddFriendAnswer)
        contacts.SetAddFriendMode(static_cast<TTalvaneAddFriendMode>(v.Mode), question, answer);
}

void SavePersonalPage(TOptionsContext& context, const TPersonalValues& v)
{
    TTalvaneClient& client = *context.Client;
    TTalvaneUser* me = client.Session().MyUser();
    // Without an own user record the current picture counts as empty, so any chosen file is taken
    // as new.
    const std::string current = me ? me->GetHeadImageFileName() : std::string();
    if (!SameText(v.HeadImage, current)) {
        std::error_code ec;
        // Three cases: an existing file is uploaded, an empty name clears the picture, and a name
        // that is no regular file changes nothing. The error_code overload keeps a failed lookup
        // from throwing.
        if (!v.HeadImage.empty() && fs::is_regular_file(v.HeadImage, ec)) {
            // The host may turn the chosen picture into another file first; without that call the
            // chosen file goes up as it is.
            const std::string upload = context.Host.PrepareHeadImage ? context.Host.PrepareHeadImage(v.HeadImage) : v.HeadImage;
            client.Users().UploadHeadImage(upload);
        } else if (v.HeadImage.empty()) {
            client.Users().ClearHeadImage();
        }
    }
    const std::string name = TrimText(v.DisplayName), watchword = TrimText(v.Watchword);
    // Name and watchword travel in one call, so a change of either sends both. Without an own user
    // record there is nothing to compare with and they are sent regardless.
    if (!me || !SameText(name, me->GetShowName()) || !SameText(watchword, me->Watchword))
        client.Users().SetDisplayNameAndWatchword(name, watchword);
    // These four are set without a comparison; ApplyOptions gets here only when something on the
    // page differs.
    client.Settings().SetAutoLeave(v.AutoLeave);
    client.Settings().SetAutoLeaveInterval(v.AutoLeaveInterval);
    client.Settings().SetAutoBusy(v.AutoBusy);
    client.Settings().SetShareCamera(v.ShareCamera);
}

void SaveCardPage(TOptionsContext& context, const TCardValues& v)
{
    TTalvaneClient& client = *context.Client;
    TTalvaneUser* me = client.Session().MyUser();
    auto t = [](const std::string& s) { return TrimText(s); };
    // The whole card is sent, not just the changed fields. The e-mail comes from the user's own
    // record when there is one, so an edited value in the page's e-mail field is not what gets
    // sent.
    client.Users().ModifyMyInformation(v.Age, t(v.TrueName), t(v.Company), t(v.Branch), t(v.Duty), t(v.Calling),
        t(v.Country), t(v.Province), t(v.City), t(v.Tel), t(v.Mobile), me ? me->Email.str() : v.Email, t(v.Post),
        t(v.Address), t(v.URL), t(v.Intro), static_cast<uint8_t>(v.Sex), static_cast<uint8_t>(v.Secret));
}

// ---- what a failed apply puts back ----

struct TFileBefore {
    std::string Path;
    std::optional<std::string> Bytes;   // nullopt: the file was not there
};

std::optional<std::string> OptionsReadBytes(const std::string& path)
{
    // A save still in the queue is newer than the file on disk, so its bytes count as the current
    // content. Reading the disk first would remember an outdated state and put that back later.
    if (auto pending = platform::PendingWrite(path)) return pending;
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives nullopt, an empty one gives an empty string; PutFilesBack
    // removes the file in the first case and writes it empty in the second.
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Copies of the settings objects that the savers change in memory. A saver that changes a further
// object needs a member here, a line in TakeSettingsBefore and one in PutSettingsBack.
struct TSettingsBefore {
    settings::TDefaultConfig Default;
    settings::TAutoUpdateConfig AutoUpdate;
    settings::THintAndSoundConfig HintAndSound;
    settings::TReceiveFileConfig ReceiveFile;
    settings::TSafeConfig Safe;
    settings::THotKeyConfig HotKeys;
    settings::TStyleConfig Style;
    settings::TOfflineAutoResponseConfig OfflineAutoResponse;
    std::vector<settings::TWebPanel> WebPanels;
};

TSettingsBefore TakeSettingsBefore(const settings::TMainSettings& s)
{
    // The values are matched to the members by position, so this order has to follow the struct.
    TSettingsBefore b { s.Default, s.AutoUpdate, s.HintAndSound, s.ReceiveFile, s.Safe, s.HotKeys, s.Style,
        s.OfflineAutoResponse, {} };
    // The settings hold the panels through pointers. The objects themselves are copied, since
    // SaveWebTabsPage clears that list.
    for (const auto& entry : s.WebPanels) b.WebPanels.push_back(*entry.Object);
    return b;
}

// Changes memory only and saves nothing; the files get their bytes from PutFilesBack.
void PutSettingsBack(settings::TMainSettings& s, const TSettingsBefore& b)
{
    s.Default = b.Default;
    s.AutoUpdate = b.AutoUpdate;
    s.HintAndSound = b.HintAndSound;
    s.ReceiveFile = b.ReceiveFile;
    s.Safe = b.Safe;
    s.HotKeys = b.HotKeys;
    s.Style = b.Style;
    s.OfflineAutoResponse = b.OfflineAutoResponse;
    s.WebPanels.Clear();
    for (const settings::TWebPanel& panel : b.WebPanels)
        s.WebPanels.Add(panel.Name, std::make_unique<settings::TWebPanel>(panel));
}

void PutFilesBack(const std::vector<TFileBefore>& files)
{
    // The queued saves of the apply land first, so nothing written later undoes the put-back.
    platform::FlushWrites();
    for (const TFileBefore& f : files) {
        // Files that already hold their old content are not rewritten, and one that was missing
        // and still is counts as equal too.
        if (OptionsReadBytes(f.Path) == f.Bytes) continue;
        if (f.Bytes) {
            const std::string error = platform::WriteFileAtomically(f.Path, *f.Bytes);
            // An error is logged and the loop goes on, so one stubborn file does not keep the
            // others from being put back.
            if (!error.empty())
                platform::Log(platform::LogLevel::Error, "options", "cannot put back " + f.Path + ": " + error);
        } else {
            std::error_code ec;
            fs::remove(f.Path, ec);
            if (ec) platform::Log(platform::LogLevel::Error, "options", "cannot remove " + f.Path + ": " + ec.message());
        }
    }
}

// The client's values as they were; its setters save again, and the files' bytes from before
// are put back behind those saves.
void PutClientBack(const TOptionsContext& context, const TOptionsValues& before)
{
    if (!context.Client) return;
    // Holds the client alone: no host calls, hence no note to the user while values are being put
    // back.
    TOptionsContext quiet;
    quiet.Client = context.Client;
    try {
        SaveConnectPage(quiet, before.Connect);
        TClientSettings& cs = context.Client->Settings();
        cs.SetAutoStart(before.General.AutoStart);
        // Outside a session LoadOptionsValues leaves these fields at their defaults, and setting
        // them would overwrite the client's real values.
        if (before.LoggedIn) {
            cs.SetAutoLeave(before.Personal.AutoLeave);
            cs.SetAutoLeaveInterval(before.Personal.AutoLeaveInterval);
            cs.SetAutoBusy(before.Personal.AutoBusy);
            cs.SetShareCamera(before.Personal.ShareCamera);
        }
    } catch (const std::exception& e) {
        // The exception ends here, because ApplyOptions still has to put the files and the
        // settings objects back.
        platform::Log(platform::LogLevel::Error, "options", std::string("cannot put the client's settings back: ") + e.what());
    }
}

// A bare file name has no parent and gives an empty string, which FolderTakesFiles takes as the
// current folder.
std::string OptionsFolderOf(const std::string& path) { return fs::path(path).parent_path().string(); }

} // namespace

bool FolderTakesFiles(const std::string& folder, std::string* reason)
{
    std::string pattern = (folder.empty() ? std::string(".") : folder) + "/.options-XXXXXX";
    // mkstemp writes the final name into its argument, so it needs a writable buffer with a
    // terminating zero. It creates a file under an unused name, which means no existing file is
    // touched by the trial.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0) {
        // errno is read right after the failed call, before another call can change it.
        if (reason) *reason = std::strerror(errno);
        return false;
    }
    ::close(fd);
    ::unlink(name.data());
    return true;
}

std::string CheckBeforeQuestion(const TOptionsContext& context, const TOptionsValues& loaded, const TOptionsValues& edited)
{
    // Outside a session the display name was not loaded and will not be saved, so it is not
    // checked.
    if (loaded.LoggedIn && !DisplayNameAllowed(edited.Personal.DisplayName))
        return DisplayNameNote(context.Texts.DisplayNameCannotChar);
    return {};
}

std::vector<int> ChangedPages(const TOptionsValues& loaded, const TOptionsValues& edited)
{
    std::vector<int> pages;
    auto note = [&](int page, bool changed) {
        if (changed) pages.push_back(page);
    };
    // In the order the savers run.
    note(opConnect, !(loaded.Connect == edited.Connect));
    note(opGeneral, !(loaded.General == edited.General));
    note(opHintAndSound, !(loaded.HintAndSound == edited.HintAndSound));
    note(opReceiveFile, !(loaded.ReceiveFile == edited.ReceiveFile));
    note(opSafe, !(loaded.Safe == edited.Safe));
    note(opAutoUpdate, !(loaded.AutoUpdate == edited.AutoUpdate));
    note(opHotKey, !(loaded.HotKeys == edited.HotKeys));
    note(opWindow, !(loaded.Window == edited.Window));
    // The web tabs are judged by their flag, not by comparing lists; whoever edits the panels has
    // to set it, or the page is left out.
    note(opWebTabs, edited.WebTabs.Changed);
    note(opAutoResponse, !(loaded.AutoResponse == edited.AutoResponse));
    note(opAddFriend, !(loaded.AddFriend == edited.AddFriend));
    note(opPersonal, !(loaded.Personal == edited.Personal));
    note(opCard, !(loaded.Card == edited.Card));
    return pages;
}

std::vector<std::string> FilesOfPages(const TOptionsContext& context, const std::vector<int>& pages)
{
    std::vector<std::string> files;
    if (!context.Settings) return files;
    const settings::TSettingsFolders& f = context.Settings->Folders();
    // Folder and name are joined without a separator, so the folder strings must end with one.
    auto program = [&](const char* name) { files.push_back(f.ProgramFolder + name); };
    auto user = [&](const char* name) {
        // With no user folder the per-user files are left out instead of becoming bare names in
        // the current folder.
        if (!f.UserFolder.empty()) files.push_back(f.UserFolder + name);
    };
    for (int page : pages) {
        switch (page) {
        case opConnect: program("ClientConfig.XML"); program("ServerConfig.XML"); break;
        case opGeneral: program("ClientConfig.XML"); program(settings::kDefaultConfigFile); break;
        case opHintAndSound: user(settings::kHintAndSoundConfigFile); break;
        case opReceiveFile: user(settings::kReceiveFileConfigFile); break;
        case opSafe: user(settings::kSafeConfigFile); break;
        case opAutoUpdate: program(settings::kAutoUpdateConfigFile); break;
        case opHotKey: user(settings::kHotKeyConfigFile); user(settings::kStyleConfigFile); break;
        case opWindow: program(settings::kDefaultConfigFile); break;
        case opWebTabs: user(settings::kWebPanelsFile); break;
        case opAutoResponse: user(settings::kOfflineAutoResponseConfigFile); break;
        case opPersonal: user("PersonalConfig.XML"); break;
        default: break;     // the card lives on the server
        }
    }
    // Pages can share a file: connection and general both add ClientConfig.XML. unique drops only
    // neighbours, hence the sort. Each file is then remembered and put back once.
    std::sort(files.begin(), files.end());
    files.erase(std::unique(files.begin(), files.end()), files.end());
    return files;
}

TApplyOutcome ApplyOptions(TOptionsContext& context, TOptionsValues& loaded, const TOptionsValues& edited)
{
    TApplyOutcome outcome;
    const bool loggedIn = OptionsLoggedIn(context);

    // The pages to hand back: those that differ; the login-bound ones only while the session
    // that filled them is still there.
    std::vector<int> pages;
    // Both tests are needed. A session that began after the pages were filled has no loaded values
    // behind it, and one that has ended can no longer take them.
    for (int page : ChangedPages(loaded, edited))
        if (!PageNeedsLogin(page) || (loggedIn && loaded.LoggedIn)) pages.push_back(page);

    // ---- every check before anything is written ----
    auto refuse = [&](int page, std::string text) {
        outcome.Result = TApplyResult::Refused;
        outcome.Page = page;
        outcome.Text = std::move(text);
        return outcome;
    };
    if (std::string note = CheckBeforeQuestion(context, loaded, edited); !note.empty()) return refuse(opPersonal, note);
    if (loggedIn && loaded.LoggedIn && edited.AddFriend.Mode == amByQuestion
        && (TrimText(edited.AddFriend.Question).empty() || TrimText(edited.AddFriend.Answer).empty()))
        return refuse(opAddFriend, context.Texts.QSRECannotEmpty);
    // Both ends are accepted: 0 and 65535 pass, -1 and 65536 are refused.
    if (edited.Connect.ProxyPort < 0 || edited.Connect.ProxyPort > 65535)
        return refuse(opConnect, "端口号必须为0-65535之间的数值");

    std::vector<std::string> files = FilesOfPages(context, pages);
    // The autostart entry joins the files only when the client's value will really change, so an
    // unusable autostart folder cannot block an unrelated apply.
    const bool autostart = context.Client && std::find(pages.begin(), pages.end(), opGeneral) != pages.end()
        && edited.General.AutoStart != context.Client->Settings().AutoStart();
    // A set, so a folder shared by several files is tried once.
    std::set<std::string> folders;
    for (const std::string& file : files) folders.insert(OptionsFolderOf(file));
    if (autostart) {
        if (std::string entry = OptionsAutostartFile(); !entry.empty()) {
            std::error_code ec;
            // The folder may not exist yet. An error is not looked at here, since the trial below
            // fails on a missing folder and gives the reason.
            fs::create_directories(OptionsFolderOf(entry), ec);
            folders.insert(OptionsFolderOf(entry));
            files.push_back(entry);
        }
    }
    for (const std::string& folder : folders) {
        std::string reason;
        if (!FolderTakesFiles(folder, &reason)) {
            platform::Log(platform::LogLevel::Warning, "options", "settings folder " + folder + " takes no file: " + reason);
            // Page -1, because the folder belongs to no single page.
            return refuse(-1, context.Texts.CannotSaveSettings + "\r\n" + folder);
        }
    }

    // ---- the savers, in their fixed order ----
    std::vector<TFileBefore> before;
    // Taken after the last check and before the first saver. The autostart entry is in the list as
    // well, so a failed apply also undoes its creation or removal.
    for (const std::string& file : files) before.push_back({ file, OptionsReadBytes(file) });
    std::optional<TSettingsBefore> settingsBefore;
    if (context.Settings) settingsBefore = TakeSettingsBefore(*context.Settings);
    // Read afresh instead of using `loaded`, because the client's values may have moved on since
    // the pages were filled.
    const TOptionsValues clientBefore = LoadOptionsValues(context);

    int current = -1;
    try {
        for (int page : pages) {
            // Remembered before the saver runs, so the handler below can name the page that threw.
            current = page;
            switch (page) {
            case opConnect: SaveConnectPage(context, edited.Connect); break;
            case opGeneral: SaveGeneralPage(context, edited.General); break;
            case opHintAndSound:
                context.Settings->HintAndSound = edited.HintAndSound;
                context.Settings->SaveHintAndSoundConfig();
                break;
            case opReceiveFile:
                context.Settings->ReceiveFile = edited.ReceiveFile;
                context.Settings->SaveReceiveFileConfig();
                break;
            case opSafe:
                context.Settings->Safe = edited.Safe;
                context.Settings->SaveSafeConfig();
                break;
            case opAutoUpdate:
                context.Settings->AutoUpdate.AutoUpdate = edited.AutoUpdate.AutoUpdate;
                context.Settings->SaveAutoUpdateConfig();
                break;
            case opHotKey: SaveHotKeyPage(context, loaded.HotKeys, edited.HotKeys); break;
            case opWindow: SaveWindowPage(context, edited.Window); break;
            case opWebTabs: SaveWebTabsPage(context, edited.WebTabs); break;
            case opAutoResponse: SaveAutoResponsePage(context, edited.AutoResponse); break;
            case opAddFriend: SaveAddFriendPage(context, edited.AddFriend); break;
            case opPersonal: SavePersonalPage(context, edited.Personal); break;
            case opCard: SaveCardPage(context, edited.Card); break;
            default: break;
            }
            // Reached only when the saver returned; a page that throws is not listed.
            outcome.PagesWritten.push_back(page);
        }
    } catch (const std::exception& e) {
        platform::Log(platform::LogLevel::Warning, "options", "page " + std::to_string(current) + " was not saved: " + e.what());
        PutClientBack(context, clientBefore);
        PutFilesBack(before);
        if (settingsBefore) PutSettingsBack(*context.Settings, *settingsBefore);
        outcome.Result = TApplyResult::Failed;
        outcome.Page = current;
        outcome.Text = e.what();
        return outcome;
    }

    // An apply that found no difference does not call the host.
    if (!outcome.PagesWritten.empty() && context.Host.SettingsApplied) context.Host.SettingsApplied();
    const bool wasLoggedIn = loaded.LoggedIn;
    loaded = edited;
    // The session state stays that of the moment the pages were filled; it is not something the
    // user edited.
    loaded.LoggedIn = wasLoggedIn;
    // The flag would otherwise survive from `edited` and have the web tabs saved again on the next
    // apply.
    loaded.WebTabs.Changed = false;
    return outcome;
}

} // namespace talvane::windows::options
