// What the options window shows, page by page, as plain values: read from the client and the
// main window's settings, compared with what was read, and written back through their
// owners' setters and savers. No Qt: tests reach every page without a window.
// Main thread (the settings and the client belong to it).
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "store/settings/UserConfig.h"
#include "store/settings/WebPanels.h"

namespace talvane {
class TTalvaneClient;
}
namespace talvane::settings {
class TMainSettings;
}

namespace talvane::windows::options {

// The pages in list order; the index is also the page's place in the window.
enum TOptionsPage : int {
    opPersonal = 0,
    opGeneral,
    opHintAndSound,
    opReceiveFile,
    opAutoUpdate,
    opSafe,
    opConnect,
    opCard,
    opHotKey,
    opWindow,
    opWebTabs,
    opAutoResponse,
    opAddFriend,
    kOptionsPageCount
};
// Pages whose controls (all or some) work only in a session.
bool PageNeedsLogin(int page);

struct TPersonalValues {
    std::string DisplayName, Watchword;
    std::string HeadImage;              // full path, empty: none
    bool AutoLeave = false;
    int AutoLeaveInterval = 5;          // minutes, 1 to 60
    bool AutoBusy = false;
    bool ShareCamera = false;
    bool operator==(const TPersonalValues&) const = default;
};

struct TCardValues {
    std::string UserName;               // shown, never sent
    int Sex = 2;                        // 0 male, 1 female, 2 undisclosed
    std::string TrueName;
    int Age = 0;
    std::string Company, Branch, Duty, Calling, Country, Province, City, Tel, Mobile;
    std::string Email;                  // shown; sent as the record holds it
    std::string Post, Address, URL, Intro;
    int Secret = 0;                     // 0 friends, 1 everybody, 2 nobody
    bool operator==(const TCardValues&) const = default;
};

struct TGeneralValues {
    bool AutoStart = false;
    bool ShowMainFormOnStart = true;
    bool operator==(const TGeneralValues&) const = default;
};

struct TAutoUpdateValues {
    bool AutoUpdate = true;
    bool operator==(const TAutoUpdateValues&) const = default;
};

struct TConnectValues {
    std::string ServerAddress;
    int ServerPort = 0;
    int ProxyType = 0;                  // 0 none, 1 SOCKS 5, 2 HTTP
    std::string ProxyAddress;
    int ProxyPort = 0;
    std::string ProxyUserName;
    std::string ProxyPassword;          // never shown in the clear, never logged
    std::string ProxyDomain;
    bool AutoConnect = false;
    int AutoConnectInterval = 1, AutoConnectTimes = 1;
    int MainListenPort = 0;
    bool UserPort80 = false, UserPort443 = false;
    bool operator==(const TConnectValues&) const = default;
};

struct THotKeyValues {
    bool ReadDefault = true;            // Alt + X
    std::string ReadKey;                // the custom letter, "" none
    bool CopyDefault = true;            // Alt + S
    std::string CopyKey;
    bool CtrlEnterSend = true;
    bool operator==(const THotKeyValues&) const = default;
};

struct TWindowValues {
    bool AutoHide = true;
    bool AlwaysOnTop = false;
    bool AutoShowRequest = false;
    bool operator==(const TWindowValues&) const = default;
};

struct TWebTabsValues {
    std::vector<settings::TWebPanel> Panels;   // list order
    bool Changed = false;                      // any edit of the list
};

struct TAutoResponseValues {
    bool Enabled = false;
    std::vector<std::string> Texts;
    int Selected = -1;
    bool operator==(const TAutoResponseValues&) const = default;
};

struct TAddFriendValues {
    int Mode = 0;                       // TTalvaneAddFriendMode
    std::string Question, Answer;
    bool operator==(const TAddFriendValues&) const = default;
};

struct TOptionsValues {
    bool LoggedIn = false;              // the login-bound pages were read
    bool UserSearch = true;             // the session offers the add-friend page
    TPersonalValues Personal;
    TCardValues Card;
    TGeneralValues General;
    settings::THintAndSoundConfig HintAndSound;
    settings::TReceiveFileConfig ReceiveFile;
    TAutoUpdateValues AutoUpdate;
    settings::TSafeConfig Safe;
    TConnectValues Connect;
    THotKeyValues HotKeys;
    TWindowValues Window;
    TWebTabsValues WebTabs;
    TAutoResponseValues AutoResponse;
    TAddFriendValues AddFriend;
};

// What the main window does besides storing a value: registering hot keys, docking, the
// stay-on-top toggle, the chat windows' send key, the web tabs, notes. An unset member: the
// value is only stored and saved (hot keys and the send key) or nothing happens.
struct TOptionsHost {
    std::function<void(uint32_t key)> SetReadMessageHotKey;   // registers and saves
    std::function<void(uint32_t key)> SetCopyScreenHotKey;
    std::function<void(bool ctrlEnter)> SendKeyChanged;       // after it is stored and saved
    std::function<void(bool on)> AutoHideChanged;             // after the value is stored
    std::function<void()> ToggleAlwaysOnTop;                  // flips and saves the setting
    std::function<void()> BuildWebPanelTabs;
    // After an apply that stored values: whoever keeps a copy of them (the chat windows' receive
    // folder, virus scanner, sounds, safety level) takes them again.
    std::function<void()> SettingsApplied;
    std::function<void(const std::string& text)> ShowNote;
    // A picture the user chose becomes the file that is uploaded (cut, scaled, converted);
    // throws what a picture that cannot be read raises. Unset: the file goes as it is.
    std::function<std::string(const std::string& chosen)> PrepareHeadImage;
    // Is the own head image of that path an animated GIF (a window concern); unused here.
};

// The language texts the pages' rules show.
struct TOptionsTexts {
    std::string DisplayNameCannotChar = "昵称中不能出现下列任何字符之一";
    std::string QSRECannotEmpty = "身份验证问题和答案均不能为空";
    std::string ConnectSetUpdate = "接入连接设置的更改，将会在下次启动软件时生效！";
    std::string CannotSaveSettings = "设置无法保存，以下文件夹不可写入：";
};

struct TOptionsContext {
    TTalvaneClient* Client = nullptr;
    settings::TMainSettings* Settings = nullptr;
    TOptionsHost Host;
    TOptionsTexts Texts;
    // The pages of a session are shown without one (the gallery's pictures).
    bool AssumeLoggedIn = false;
};

// True while the client is logged in and its server connection open.
bool OptionsLoggedIn(const TOptionsContext& context);

// Every page read from its owners; the login-bound pages only in a session.
TOptionsValues LoadOptionsValues(const TOptionsContext& context);

// ---- rules of single controls ----
// Characters a display name may not hold, and the note that lists them.
inline constexpr const char* kDisplayNameForbidden = "\\/:*\"<>#&.)|";
bool DisplayNameAllowed(const std::string& name);
std::string DisplayNameNote(const std::string& lead);
// The proxy port a type change puts in its edit: SOCKS 5 1080, HTTP 808, none keeps it.
int ProxyPortForType(int proxyType, int typedPort);
// A key typed into a hot-key edit: the upper-case letter that replaces the edit's text, or
// nothing for any other key (Backspace included), which is dropped.
std::optional<char> HotKeyEditKey(uint32_t typed);
// What a stored hot key shows: the default button for its default letter, else the custom
// button with the letter ("" for none or a code outside A to Z).
void HotKeyChoice(uint32_t stored, char defaultKey, bool& useDefault, std::string& edit);
// What is saved: the default letter, the first letter of the edit, or 0 (no hot key).
uint32_t HotKeyToSave(bool useDefault, char defaultKey, const std::string& edit);

// The business-trip reply that is sent: the trimmed selected text, or "".
std::string SelectedAutoResponse(const TAutoResponseValues& values);

} // namespace talvane::windows::options
