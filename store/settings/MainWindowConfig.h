// The main window's own settings files: DefaultConfig.XML, AutoUpdateConfig.XML and
// SearchEngine.XML in the program folder, StyleConfig.XML in the user's folder; with the
// rules the window applies to what they hold (geometry clamped to the work area, the
// contact-view rules of an organisation server). Main thread.
#pragma once
#include <string>
#include <vector>

#include "store/settings/SettingsFile.h"

namespace talvane::settings {

inline constexpr const char* kDefaultConfigFile = "DefaultConfig.XML";
inline constexpr const char* kAutoUpdateConfigFile = "AutoUpdateConfig.XML";
inline constexpr const char* kSearchEngineFile = "SearchEngine.XML";
inline constexpr const char* kStyleConfigFile = "StyleConfig.XML";

inline constexpr int kDefaultUIMainColor = 15511618;

// DefaultConfig.XML. The defaults are those a file that lacks an element gets; the shipped
// file holds the same but for the short-message window (282, 164, 460 x 410), which a file
// without it gets as -1, placed by ClampGeometry.
struct TDefaultConfig {
    std::string SkinName = "Vista";
    int UIMainColor = kDefaultUIMainColor;
    bool AlwaysOnTop = false;
    bool AutoHideMainForm = true;
    bool AutoShowRequestMessage = false;
    bool LockIEToolBar = false;
    bool ShowMainFormOnStart = true;
    bool ShowBrowser = false;
    int MainFormLeft = 442, MainFormTop = 63, MainFormWidth = 263, MainFormHeight = 597;
    int TalkingFormLeft = 334, TalkingFormTop = 118, TalkingFormWidth = 540, TalkingFormHeight = 476;
    int SMSFormLeft = -1, SMSFormTop = -1, SMSFormWidth = -1, SMSFormHeight = -1;
    // The mailbox whose count the main window shows. The password is stored enciphered like
    // the saved login password (a plain one left by an older release still reads, and is
    // rewritten enciphered at once).
    std::string POP3Server;
    int POP3Port = 110;
    std::string POP3User;
    std::string POP3Pass;
    std::string POP3URL;
    int POP3NavigateType = 0;   // 0 plain navigation, 1 POST of the post fields
    std::string POP3PostFields;
    bool operator==(const TDefaultConfig&) const = default;
};

// The screen's work area (the desktop without the task bar) and the main window's frame:
// half the difference between its outer and client sizes.
struct TWorkArea {
    int Width = 0;
    int Height = 0;
};
struct TFrameHalves {
    int Width = 0;
    int Height = 0;
};

// Keeps the stored windows on the screen: sizes below 1 become defaults, windows off the
// work area come back onto it (the chat and short-message windows centred).
void ClampGeometry(TDefaultConfig& config, TWorkArea area, TFrameHalves frame);

// machineKey: the client's machine string, the key of the POP3 password.
TDefaultConfig LoadDefaultConfig(const TSettingsFolders& folders, const std::string& machineKey, TLoadReport& report);
// Throws SettingsError when the file cannot be saved.
void SaveDefaultConfig(const TSettingsFolders& folders, const TDefaultConfig& config, const std::string& machineKey);

// AutoUpdateConfig.XML.
struct TAutoUpdateConfig {
    bool AutoUpdate = true;   // a newer version reported at login is offered for download
    bool operator==(const TAutoUpdateConfig&) const = default;
};
TAutoUpdateConfig LoadAutoUpdateConfig(const TSettingsFolders& folders, TLoadReport& report);
void SaveAutoUpdateConfig(const TSettingsFolders& folders, const TAutoUpdateConfig& config);

// SearchEngine.XML: the engines of the browser's search box.
struct TSearchEngine {
    std::string EngineName;   // menu caption
    std::string Icon;         // file under Images/SearchEngine/ of the program folder
    std::string Address;      // search address, "%s" standing for the words
    bool operator==(const TSearchEngine&) const = default;
};
struct TSearchEngines {
    std::vector<TSearchEngine> Engines;
    int DefaultSearchEngine = -1;   // index into Engines, -1 none
    bool operator==(const TSearchEngines&) const = default;
};
// Never throws and never changes the file: a missing or damaged file gives what could be
// read (a default outside the list reads as -1).
TSearchEngines LoadSearchEngines(const TSettingsFolders& folders, TLoadReport& report);
// Writes the default engine only. Throws SettingsError when the file cannot be loaded or saved.
void SaveSearchEngines(const TSettingsFolders& folders, const TSearchEngines& engines);
// Full path of an engine's icon.
std::string SearchEngineIconPath(const TSettingsFolders& folders, const TSearchEngine& engine);

// StyleConfig.XML (per user).
struct TStyleConfig {
    std::string SkinName = "Vista";
    int UIMainColor = kDefaultUIMainColor;
    bool ShowTree = true;
    int LVStyle = 2;           // 0 big, 1 middle, 2 small head images, 3 none
    int LVCaptionStyle = 0;    // 0 display name, 1 login name, 2 both
    bool ShowStrangers = true, ShowBlacklists = true, ShowTeams = true, ShowLatests = true;
    bool ShowGIFInMailForm = true, ShowGIFInTalkingForm = true;
    bool TalkingFormAlwaysOnTop = false;
    bool CtrlEnterSendMessage = true;
    bool operator==(const TStyleConfig&) const = default;
};
// The file's values as stored; ApplyStyleRules gives what the window shows.
TStyleConfig LoadStyleConfig(const TSettingsFolders& folders, TLoadReport& report);
void SaveStyleConfig(const TSettingsFolders& folders, const TStyleConfig& config);
// No tree and no strangers or blacklist pages on an organisation server; the tree shows only
// small head images or none; animated head images always play.
void ApplyStyleRules(TStyleConfig& config, bool organisationServer);

} // namespace talvane::settings
