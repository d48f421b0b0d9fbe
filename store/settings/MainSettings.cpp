#include "store/settings/MainSettings.h"

namespace talvane::settings {

TMainSettings::TMainSettings(std::string programFolder, std::string machineKey)
    : machineKey_(std::move(machineKey))
{
    folders_.ProgramFolder = std::move(programFolder);
}

void TMainSettings::SetUser(std::string userFolder, std::string loginName)
{
    folders_.UserFolder = std::move(userFolder);
    loginName_ = std::move(loginName);
}

// ---- program folder ----
TLoadReport TMainSettings::LoadDefaultConfig()
{
    TLoadReport report;
    Default = settings::LoadDefaultConfig(folders_, machineKey_, report);
    Style.SkinName = Default.SkinName;
    Style.UIMainColor = Default.UIMainColor;
    return report;
}

void TMainSettings::SaveDefaultConfig() { settings::SaveDefaultConfig(folders_, Default, machineKey_); }

void TMainSettings::SetShowMainFormOnStart(bool value)
{
    if (Default.ShowMainFormOnStart == value) return;
    Default.ShowMainFormOnStart = value;
    SaveDefaultConfig();
}

TLoadReport TMainSettings::LoadAutoUpdateConfig()
{
    TLoadReport report;
    AutoUpdate = settings::LoadAutoUpdateConfig(folders_, report);
    return report;
}

void TMainSettings::SaveAutoUpdateConfig() { settings::SaveAutoUpdateConfig(folders_, AutoUpdate); }

TLoadReport TMainSettings::LoadSearchEngines()
{
    TLoadReport report;
    SearchEngines = settings::LoadSearchEngines(folders_, report);
    return report;
}

void TMainSettings::SaveSearchEngines() { settings::SaveSearchEngines(folders_, SearchEngines); }

void TMainSettings::SetSkinName(const std::string& name)
{
    Default.SkinName = name;
    Style.SkinName = name;
}

void TMainSettings::SetUIMainColor(int color)
{
    Default.UIMainColor = color;
    Style.UIMainColor = color;
}

// ---- per user ----
TSettingsReports TMainSettings::LoadAfterLogin(const TAfterLoginContext& context)
{
    SetUser(context.UserFolder, context.LoginName);
    TSettingsReports reports;
    auto step = [&](const char* file, auto read) {
        TLoadReport report;
        try {
            report = read();
        } catch (const std::exception& e) {
            // The readers replace what they cannot read; what is left is the folder itself.
            report.Note(std::string(file) + ": " + e.what() + "; the defaults stay");
        }
        reports.emplace_back(file, std::move(report));
    };
    step(kGroupConfigFile, [&] { return LoadGroupConfig(); });
    step(kStyleConfigFile, [&] { return LoadStyleConfig(context.OrganisationServer); });
    step(kHotKeyConfigFile, [&] { return LoadHotKeyConfig(); });
    step(kHintAndSoundConfigFile, [&] { return LoadHintAndSoundConfig(); });
    step(kReceiveFileConfigFile, [&] { return LoadReceiveFileConfig(); });
    step(kSafeConfigFile, [&] { return LoadSafeConfig(); });
    step(kInputConfigFile, [&] { return LoadInputConfig(context.WindowFont, context.FaceGroupNames); });
    step(kOfflineAutoResponseConfigFile, [&] { return LoadOfflineAutoResponseConfig(); });
    return reports;
}

TLoadReport TMainSettings::LoadStyleConfig(bool organisationServer)
{
    TLoadReport report;
    TStyleConfig style = settings::LoadStyleConfig(folders_, report);
    ApplyStyleRules(style, organisationServer);
    Style = style;
    if (Default.SkinName != style.SkinName || Default.UIMainColor != style.UIMainColor) {
        Default.SkinName = style.SkinName;
        Default.UIMainColor = style.UIMainColor;
        try {
            SaveDefaultConfig();
        } catch (const SettingsError& e) {
            report.Note(e.what());      // logs it
        }
    }
    return report;
}

void TMainSettings::SaveStyleConfig() { settings::SaveStyleConfig(folders_, Style); }

void TMainSettings::SetTalkingFormAlwaysOnTop(bool value)
{
    Style.TalkingFormAlwaysOnTop = value;
    SaveStyleConfig();
}

void TMainSettings::SetCtrlEnterSendMessage(bool value)
{
    Style.CtrlEnterSendMessage = value;
    SaveStyleConfig();
}

TLoadReport TMainSettings::LoadGroupConfig()
{
    TLoadReport report;
    Group = settings::LoadGroupConfig(folders_, report);
    return report;
}

void TMainSettings::SaveShowGroup() { settings::SaveShowGroup(folders_, Group.ShowGroup); }
void TMainSettings::SaveGroups(const TGroupMemberFilter& filter) { settings::SaveGroups(folders_, Group.Groups, filter); }

TLoadReport TMainSettings::LoadSafeConfig()
{
    TLoadReport report;
    Safe = settings::LoadSafeConfig(folders_, report);
    return report;
}

void TMainSettings::SaveSafeConfig() { settings::SaveSafeConfig(folders_, Safe); }

TLoadReport TMainSettings::LoadReceiveFileConfig()
{
    TLoadReport report;
    ReceiveFile = settings::LoadReceiveFileConfig(folders_, report);
    return report;
}

void TMainSettings::SaveReceiveFileConfig() { settings::SaveReceiveFileConfig(folders_, ReceiveFile); }

TLoadReport TMainSettings::LoadHintAndSoundConfig()
{
    TLoadReport report;
    HintAndSound = settings::LoadHintAndSoundConfig(folders_, report);
    return report;
}

void TMainSettings::SaveHintAndSoundConfig() { settings::SaveHintAndSoundConfig(folders_, HintAndSound); }

TLoadReport TMainSettings::LoadHotKeyConfig()
{
    TLoadReport report;
    HotKeys = settings::LoadHotKeyConfig(folders_, report);
    return report;
}

void TMainSettings::SaveHotKeyConfig() { settings::SaveHotKeyConfig(folders_, HotKeys); }

TLoadReport TMainSettings::LoadInputConfig(const TFontData& windowFont, const TFaceGroupNames& names)
{
    TLoadReport report;
    Input = settings::LoadInputConfig(folders_, windowFont, names, report);
    return report;
}

void TMainSettings::SaveInputFont() { settings::SaveInputFont(folders_, Input.InputFont); }

void TMainSettings::SetInputFont(const TFontData& font)
{
    Input.InputFont = font;
    SaveInputFont();
}

void TMainSettings::SaveCustomFaces() { settings::SaveCustomFaces(folders_, Input); }

TLoadReport TMainSettings::LoadOfflineAutoResponseConfig()
{
    TLoadReport report;
    OfflineAutoResponse = settings::LoadOfflineAutoResponseConfig(folders_, report);
    return report;
}

void TMainSettings::SaveOfflineAutoResponseConfig()
{
    settings::SaveOfflineAutoResponseConfig(folders_, OfflineAutoResponse);
}

TLoadReport TMainSettings::LoadWebPanels()
{
    TLoadReport report;
    settings::LoadWebPanels(folders_, loginName_, WebPanels, report);
    return report;
}

bool TMainSettings::SaveWebPanels() { return settings::SaveWebPanels(folders_, loginName_, WebPanels); }

int TMainSettings::GetSystemMessageCounter(uint32_t messageID)
{
    return TSystemMessagesCounter(folders_, today_).GetSystemMessageCounter(messageID);
}

void TMainSettings::IncSystemMessageCounter(uint32_t messageID)
{
    TSystemMessagesCounter(folders_, today_).IncSystemMessageCounter(messageID);
}

} // namespace talvane::settings
