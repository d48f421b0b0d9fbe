// The main window's settings object: start-up reads, the post-login load and the savers
// it hands to the windows.
#include "store/settings/MainSettings.h"
#include "tests/store/settings/SettingsFixture.h"

using namespace talvane;
using namespace talvane::settings;
using namespace settings_test;
using platform::XmlElement;

namespace {

class MainSettingsTest : public SettingsFolder {
public:
    TAfterLoginContext Context(bool organisation = false)
    {
        TAfterLoginContext c;
        c.UserFolder = folders_.UserFolder;
        c.LoginName = "10001";
        c.OrganisationServer = organisation;
        return c;
    }
};

TEST_F(MainSettingsTest, FirstLoginCopiesEveryFileAndReadsTheShippedValues)
{
    TMainSettings s(dir_, "machine");
    EXPECT_TRUE(s.LoadDefaultConfig().Problems.empty());
    EXPECT_TRUE(s.LoadAutoUpdateConfig().Problems.empty());
    EXPECT_TRUE(s.LoadSearchEngines().Problems.empty());
    EXPECT_EQ(s.SearchEngines.Engines.size(), 3u);

    TSettingsReports reports = s.LoadAfterLogin(Context());
    std::vector<std::string> order;
    for (const auto& [file, report] : reports) {
        order.push_back(file);
        EXPECT_TRUE(report.Problems.empty()) << file << ": " << report.Problems.front();
        EXPECT_TRUE(Exists(UserPath(file))) << file;
    }
    EXPECT_EQ(order, (std::vector<std::string>{"GroupConfig.XML", "StyleConfig.XML", "HotKeyConfig.XML",
                         "HintAndSoundConfig.XML", "ReceiveFileConfig.XML", "SafeConfig.XML", "InputConfig.XML",
                         "OfflineAutoResponseConfig.XML"}));
    EXPECT_EQ(s.Group.Groups.size(), 3u);
    EXPECT_TRUE(s.Style.ShowTree);
    EXPECT_EQ(s.HotKeys.ReadMessage, 65);
    EXPECT_EQ(s.Safe.RecvFileSafeLevel, 1);
    EXPECT_EQ(s.Input.SystemFaceCount, 98);
    EXPECT_EQ(s.OfflineAutoResponse.Texts.size(), 2u);
    EXPECT_EQ(s.ReceiveFile.RecvFileDir, folders_.UserFolder + "ReceivedFiles/");
    EXPECT_EQ(s.LoginName(), "10001");
}

// One damaged file costs only its own values: it is kept as .bak, the shipped copy takes its
// place, and every other file loads as it is.
TEST_F(MainSettingsTest, ADamagedFileCostsOnlyItself)
{
    TMainSettings s(dir_, "machine");
    s.LoadDefaultConfig();
    s.LoadAfterLogin(Context());
    s.Safe.AllowURL = false;
    s.SaveSafeConfig();
    s.HotKeys.CopyScreen = 0;
    s.SaveHotKeyConfig();
    WriteFile(UserPath(kGroupConfigFile), "<GroupConfig><Groups><Group Name=\"");

    TMainSettings again(dir_, "machine");
    again.LoadDefaultConfig();
    TSettingsReports reports = again.LoadAfterLogin(Context());
    EXPECT_EQ(reports[0].second.KeptAs, UserPath(kGroupConfigFile) + ".bak");
    EXPECT_EQ(again.Group.Groups.size(), 3u);   // the shipped groups
    EXPECT_FALSE(again.Safe.AllowURL);
    EXPECT_EQ(again.HotKeys.CopyScreen, 0);
    for (size_t i = 1; i < reports.size(); ++i) EXPECT_TRUE(reports[i].second.KeptAs.empty());
}

TEST_F(MainSettingsTest, OrganisationServerRules)
{
    TMainSettings s(dir_, "machine");
    s.LoadDefaultConfig();
    s.LoadAfterLogin(Context(true));
    EXPECT_FALSE(s.Style.ShowTree);
    EXPECT_FALSE(s.Style.ShowStrangers);
    EXPECT_FALSE(s.Style.ShowBlacklists);
    EXPECT_EQ(s.Style.LVStyle, 2);
}

TEST_F(MainSettingsTest, SaversWriteWhatTheWindowsChanged)
{
    TMainSettings s(dir_, "machine");
    s.LoadDefaultConfig();
    s.LoadAfterLogin(Context());
    s.SetSkinName("Xp");
    s.SetUIMainColor(123);
    s.Default.POP3Pass = "pw";
    s.SaveDefaultConfig();
    s.SaveStyleConfig();
    s.SetInputFont(TFontData{"Arial", 11, 0, fsBold});
    s.Group.ShowGroup = true;
    s.SaveShowGroup();
    s.OfflineAutoResponse.Texts = {"稍后回复"};
    s.SaveOfflineAutoResponseConfig();
    s.HintAndSound.ShowHintOnOffline = true;
    s.SaveHintAndSoundConfig();
    s.ReceiveFile.ScanVirus = true;
    s.SaveReceiveFileConfig();
    s.AutoUpdate.AutoUpdate = false;
    s.SaveAutoUpdateConfig();

    TMainSettings again(dir_, "machine");
    again.LoadDefaultConfig();
    again.LoadAutoUpdateConfig();
    again.LoadAfterLogin(Context());
    EXPECT_EQ(again.Default.SkinName, "Xp");
    EXPECT_EQ(again.Default.POP3Pass, "pw");
    EXPECT_EQ(again.Style.UIMainColor, 123);
    EXPECT_EQ(again.Input.InputFont, (TFontData{"Arial", 11, 0, fsBold}));
    EXPECT_TRUE(again.Group.ShowGroup);
    EXPECT_EQ(again.OfflineAutoResponse.Texts, std::vector<std::string>{"稍后回复"});
    EXPECT_TRUE(again.HintAndSound.ShowHintOnOffline);
    EXPECT_TRUE(again.ReceiveFile.ScanVirus);
    EXPECT_FALSE(again.AutoUpdate.AutoUpdate);

    // Web panels and counters go through the same object.
    auto panel = std::make_unique<TWebPanel>();
    panel->Name = "p";
    panel->URL = "http://p/";
    again.WebPanels.Add("p", std::move(panel));
    EXPECT_TRUE(again.SaveWebPanels());
    s.LoadWebPanels();
    ASSERT_EQ(s.WebPanels.Count(), 1u);
    EXPECT_EQ(s.WebPanels.At(0)->URL, "http://p/");
    TCalendarDate day{2020, 2, 29};
    s.SetDateSource([&] { return day; });
    s.IncSystemMessageCounter(3);
    EXPECT_EQ(s.GetSystemMessageCounter(3), 1);
    day = {2020, 3, 1};
    EXPECT_EQ(s.GetSystemMessageCounter(3), 0);
}

// Before login there is no user folder: nothing lands in the current folder.
TEST_F(MainSettingsTest, PerUserFilesNeedALogin)
{
    const fs::path cwd = fs::current_path();
    fs::current_path(dir_);
    TMainSettings s(dir_, "machine");
    EXPECT_THROW(s.SaveStyleConfig(), SettingsError);
    EXPECT_THROW(s.IncSystemMessageCounter(1), SettingsError);
    EXPECT_EQ(s.GetSystemMessageCounter(1), 0);
    EXPECT_FALSE(s.SaveWebPanels());
    TAfterLoginContext none;
    for (const auto& [file, report] : s.LoadAfterLogin(none)) EXPECT_FALSE(report.Problems.empty()) << file;
    EXPECT_EQ(s.Group, TGroupConfig{});
    fs::current_path(cwd);
    for (const char* f : {"StyleConfig.XML", "SystemMessagesCounter.XML", "WebPanels.XML"})
        EXPECT_EQ(ReadFile(dir_ + f), ReadFile(std::string(TALVANE_SOURCE_DIR) + "/dist/" + f)) << f;
}

// A user folder that cannot be written still gives the values (from the shipped copies).
TEST_F(MainSettingsTest, UnwritableUserFolderStillLoads)
{
    if (geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
    fs::permissions(folders_.UserFolder, fs::perms::owner_read | fs::perms::owner_exec);
    TMainSettings s(dir_, "machine");
    s.LoadDefaultConfig();
    TSettingsReports reports = s.LoadAfterLogin(Context());
    fs::permissions(folders_.UserFolder, fs::perms::owner_all);
    EXPECT_EQ(s.Group.Groups.size(), 3u);
    EXPECT_EQ(s.HotKeys.ReadMessage, 65);
}

} // namespace
