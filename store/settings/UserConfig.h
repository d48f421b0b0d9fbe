// The per-user settings files of the main window (in the user's folder, each copied from the
// program folder when the user has none yet): GroupConfig, SafeConfig, ReceiveFileConfig,
// HintAndSoundConfig, HotKeyConfig and OfflineAutoResponseConfig. StyleConfig is in
// MainWindowConfig.h, InputConfig in InputConfig.h. Main thread.
#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "store/settings/SettingsFile.h"

namespace talvane::settings {

inline constexpr const char* kGroupConfigFile = "GroupConfig.XML";
inline constexpr const char* kSafeConfigFile = "SafeConfig.XML";
inline constexpr const char* kReceiveFileConfigFile = "ReceiveFileConfig.XML";
inline constexpr const char* kHintAndSoundConfigFile = "HintAndSoundConfig.XML";
inline constexpr const char* kHotKeyConfigFile = "HotKeyConfig.XML";
inline constexpr const char* kOfflineAutoResponseConfigFile = "OfflineAutoResponseConfig.XML";

// ---- GroupConfig.XML: custom friend groups ----
struct TFriendGroup {
    std::string Name;
    std::vector<std::string> Members;   // login names in display order
    bool operator==(const TFriendGroup&) const = default;
};
struct TGroupConfig {
    bool ShowGroup = false;
    std::vector<TFriendGroup> Groups;   // display order
    bool operator==(const TGroupConfig&) const = default;
};
// The groups come in the order of their Position attributes, whatever their order in the
// file; a group whose Position is missing, repeated or beyond the others keeps its place
// after them instead of failing the file.
TGroupConfig LoadGroupConfig(const TSettingsFolders& folders, TLoadReport& report);
void SaveShowGroup(const TSettingsFolders& folders, bool showGroup);
// Which members the group file keeps: friends only, and the own login name only on an
// organisation server (serverKind other than 0).
struct TGroupMemberFilter {
    std::function<bool(const std::string& loginName)> IsFriend;
    std::string OwnLoginName;
    int ServerKind = 0;
};
void SaveGroups(const TSettingsFolders& folders, const std::vector<TFriendGroup>& groups, const TGroupMemberFilter& filter);

// ---- SafeConfig.XML ----
struct TSafeConfig {
    int RecvFileSafeLevel = 1;   // 0 refuse every offer, 1 refuse programs, 2 show every offer
    bool AllowURL = true;
    bool ShowHistoryInNewWindow = true;
    bool AutoSaveMessage = true;
    bool operator==(const TSafeConfig&) const = default;
};
TSafeConfig LoadSafeConfig(const TSettingsFolders& folders, TLoadReport& report);
void SaveSafeConfig(const TSettingsFolders& folders, const TSafeConfig& config);
// True when an offer of this file is refused at once at this safety level.
bool RefusesFileOffer(int recvFileSafeLevel, std::string_view fileName);

// ---- ReceiveFileConfig.XML ----
struct TReceiveFileConfig {
    std::string RecvFileDir;
    bool UseCacheDir = true;
    std::string CacheDir;
    bool LimitCacheDirSize = true;
    int MaxSize = 1000;                 // megabytes
    bool AudoDeleteCacheFile = true;
    int Date = 30;                      // days
    bool ScanVirus = false;
    std::string Program;                // the virus scanner
    bool DontUseCacheFileOnBigFile = true;
    int Size = 20;                      // megabytes
    bool operator==(const TReceiveFileConfig&) const = default;
};
// After reading, a received-files folder that does not exist becomes the user's
// ReceivedFiles/ folder, and (with the cache in use) a missing cache folder the user's
// CacheFiles/ folder; both are created. Relative folders are taken in the user's folder.
TReceiveFileConfig LoadReceiveFileConfig(const TSettingsFolders& folders, TLoadReport& report);
void SaveReceiveFileConfig(const TSettingsFolders& folders, const TReceiveFileConfig& config);
// The scanner's command line as a list (program, received file), never through a shell;
// empty when scanning is off or the program is not there. A relative program is taken in
// the program folder.
std::vector<std::string> VirusScanCommand(const TReceiveFileConfig& config, const TSettingsFolders& folders,
    const std::string& receivedFile);

// ---- HintAndSoundConfig.XML ----
struct THintAndSoundConfig {
    bool FlashCaptionOnOnline = true;
    bool ShowHintOnOnline = true;
    bool ShowHintOnOffline = false;
    bool DontShowHintOnBusy = true;
    bool PlaySoundOnOnline = true;
    bool PlaySoundOnOffline = false;
    bool PlaySoundOnGetMessage = true;
    bool PlaySoundOnGetSystemMessage = true;
    bool FlashImageOnGetMessage = true;
    bool ShowShakeWindow = true;
    int SystemMessageAlertType = 0;     // 0 as each message says, 1 queue, 2 pop up, 3 store, 4 ignore
    bool UseSelfSystemMessageWindowPosition = false;
    bool UseSelfWebBrowserOpenURL = false;
    int SystemMessagePosition = 0;      // 0 to 2
    int SystemMessageWindowX = -1, SystemMessageWindowY = -1;   // -1 not set
    int SystemMessageWindowWidth = -1, SystemMessageWindowHeight = -1;
    // Sound files; relative ones are read as under the program folder.
    std::string OnlineSoundFile = "Sound/in.wav";
    std::string OfflineSoundFile = "Sound/out.wav";
    std::string MessageSoundFile = "Sound/type.wav";
    std::string SystemMessageSoundFile = "Sound/type.wav";
    bool operator==(const THintAndSoundConfig&) const = default;
};
THintAndSoundConfig LoadHintAndSoundConfig(const TSettingsFolders& folders, TLoadReport& report);
void SaveHintAndSoundConfig(const TSettingsFolders& folders, const THintAndSoundConfig& config);

// ---- HotKeyConfig.XML: Alt + key ----
struct THotKeyConfig {
    int ReadMessage = 65;   // virtual-key code, 0 none ('A')
    int CopyScreen = 83;    // 'S'
    bool operator==(const THotKeyConfig&) const = default;
};
THotKeyConfig LoadHotKeyConfig(const TSettingsFolders& folders, TLoadReport& report);
void SaveHotKeyConfig(const TSettingsFolders& folders, const THotKeyConfig& config);

// ---- OfflineAutoResponseConfig.XML: replies the server sends while the user is away ----
struct TOfflineAutoResponseConfig {
    std::vector<std::string> Texts;
    bool operator==(const TOfflineAutoResponseConfig&) const = default;
};
TOfflineAutoResponseConfig LoadOfflineAutoResponseConfig(const TSettingsFolders& folders, TLoadReport& report);
void SaveOfflineAutoResponseConfig(const TSettingsFolders& folders, const TOfflineAutoResponseConfig& config);

} // namespace talvane::settings
