// Everything the main window keeps in settings files, in one object it owns: the
// program-folder files read once while the window is made, the per-user files read after
// each login (when the friend list is complete), and the savers the window, the options
// window and the commands call when a value changes. The window applies what is read (skin,
// colour, geometry, views, hot keys); this object only reads, keeps and writes.
// Main thread.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "store/settings/InputConfig.h"
#include "store/settings/MainWindowConfig.h"
#include "store/settings/SettingsFile.h"
#include "store/settings/SystemMessagesCounter.h"
#include "store/settings/UserConfig.h"
#include "store/settings/WebPanels.h"

namespace talvane::settings {

// One report per file read, in reading order.
using TSettingsReports = std::vector<std::pair<std::string, TLoadReport>>;

// What the post-login load needs to know of the session and the window.
struct TAfterLoginContext {
    std::string UserFolder;          // ends with '/'
    std::string LoginName;
    bool OrganisationServer = false; // the client's ServerKind is 1
    TFontData WindowFont;            // the input font when the file's cannot be read
    TFaceGroupNames FaceGroupNames;  // from the language file
};

class TMainSettings {
public:
    // machineKey: the client's machine string (the key of the POP3 password).
    TMainSettings(std::string programFolder, std::string machineKey);

    // ---- program folder (read while the main window is made) ----
    TDefaultConfig Default;
    TAutoUpdateConfig AutoUpdate;
    TSearchEngines SearchEngines;

    // The file as stored; the window clamps the geometry with ClampGeometry before it uses it.
    TLoadReport LoadDefaultConfig();
    void SaveDefaultConfig();                    // throws SettingsError
    void SetShowMainFormOnStart(bool value);     // saves only when it changed
    TLoadReport LoadAutoUpdateConfig();
    void SaveAutoUpdateConfig();
    TLoadReport LoadSearchEngines();             // never throws
    void SaveSearchEngines();                    // writes the default engine
    // Skin and colour live in DefaultConfig and StyleConfig alike: set both here.
    void SetSkinName(const std::string& name);
    void SetUIMainColor(int color);

    // ---- per user (after login) ----
    TStyleConfig Style;                  // with ApplyStyleRules applied
    TGroupConfig Group;
    THotKeyConfig HotKeys;
    THintAndSoundConfig HintAndSound;
    TReceiveFileConfig ReceiveFile;
    TSafeConfig Safe;
    TInputConfig Input;
    TOfflineAutoResponseConfig OfflineAutoResponse;
    TWebPanelList WebPanels;

    // The post-login load: GroupConfig, StyleConfig, HotKeyConfig, HintAndSoundConfig,
    // ReceiveFileConfig, SafeConfig, InputConfig and OfflineAutoResponseConfig in this order.
    // Every file is read whole before anything is written; a file that cannot be read is
    // kept as .bak and replaced by the program folder's default. A skin or colour that
    // StyleConfig changes is taken into DefaultConfig, which is then saved. Never throws.
    TSettingsReports LoadAfterLogin(const TAfterLoginContext& context);

    TLoadReport LoadStyleConfig(bool organisationServer);
    void SaveStyleConfig();
    void SetTalkingFormAlwaysOnTop(bool value);  // stores and saves
    void SetCtrlEnterSendMessage(bool value);    // stores and saves
    TLoadReport LoadGroupConfig();
    void SaveShowGroup();
    void SaveGroups(const TGroupMemberFilter& filter);
    TLoadReport LoadSafeConfig();
    void SaveSafeConfig();
    TLoadReport LoadReceiveFileConfig();
    void SaveReceiveFileConfig();
    TLoadReport LoadHintAndSoundConfig();
    void SaveHintAndSoundConfig();
    TLoadReport LoadHotKeyConfig();
    void SaveHotKeyConfig();
    TLoadReport LoadInputConfig(const TFontData& windowFont, const TFaceGroupNames& names);
    void SaveInputFont();
    void SetInputFont(const TFontData& font);    // stores and saves
    void SaveCustomFaces();
    TLoadReport LoadOfflineAutoResponseConfig();
    void SaveOfflineAutoResponseConfig();
    // When the server's web tabs arrive; never throw (SaveWebPanels returns false on failure).
    TLoadReport LoadWebPanels();
    bool SaveWebPanels();

    // How often a system message was shown today, and count one more.
    int GetSystemMessageCounter(uint32_t messageID);
    void IncSystemMessageCounter(uint32_t messageID);
    // The counter's date source (tests).
    void SetDateSource(std::function<TCalendarDate()> today) { today_ = std::move(today); }

    const TSettingsFolders& Folders() const { return folders_; }
    const std::string& LoginName() const { return loginName_; }
    // The user's folder and login name for the per-user files (LoadAfterLogin sets them).
    void SetUser(std::string userFolder, std::string loginName);

private:
    TSettingsFolders folders_;
    std::string machineKey_;
    std::string loginName_;
    std::function<TCalendarDate()> today_ = LocalToday;
};

} // namespace talvane::settings
