// The main window's own files: DefaultConfig (with the geometry clamping and the POP3
// password), AutoUpdateConfig, SearchEngine and StyleConfig with its rules.
#include "platform/Log.h"
#include "store/settings/MainSettings.h"
#include "store/settings/MainWindowConfig.h"
#include "platform/SavedPassword.h"
#include "tests/store/settings/SettingsFixture.h"

using namespace talvane::settings;
using namespace settings_test;
using platform::XmlElement;

namespace {

const std::string kMachine = "OS-test-machine";

class MainWindowFiles : public SettingsFolder {
public:
    TDefaultConfig LoadDefault(TLoadReport* out = nullptr)
    {
        TLoadReport report;
        TDefaultConfig c = LoadDefaultConfig(folders_, kMachine, report);
        if (out) *out = report;
        return c;
    }
};

// ---- DefaultConfig.XML ----
TEST_F(MainWindowFiles, DefaultConfigShippedValues)
{
    TLoadReport report;
    TDefaultConfig c = LoadDefault(&report);
    EXPECT_TRUE(report.Problems.empty()) << report.Problems.front();
    EXPECT_TRUE(report.Added.empty());
    EXPECT_EQ(c.SkinName, "Vista");
    EXPECT_EQ(c.UIMainColor, 15511618);
    EXPECT_EQ((std::array{c.MainFormLeft, c.MainFormTop, c.MainFormWidth, c.MainFormHeight}), (std::array{442, 63, 263, 597}));
    EXPECT_EQ((std::array{c.TalkingFormLeft, c.TalkingFormTop, c.TalkingFormWidth, c.TalkingFormHeight}),
        (std::array{334, 118, 540, 476}));
    EXPECT_EQ((std::array{c.SMSFormLeft, c.SMSFormTop, c.SMSFormWidth, c.SMSFormHeight}), (std::array{282, 164, 460, 410}));
    EXPECT_TRUE(c.ShowMainFormOnStart);
    EXPECT_TRUE(c.AutoHideMainForm);
    EXPECT_FALSE(c.AlwaysOnTop);
    EXPECT_FALSE(c.AutoShowRequestMessage);
    EXPECT_FALSE(c.LockIEToolBar);
    EXPECT_FALSE(c.ShowBrowser);
    EXPECT_EQ(c.POP3Port, 110);
    EXPECT_EQ(c.POP3NavigateType, 0);
    EXPECT_EQ(c.POP3Server + c.POP3User + c.POP3Pass + c.POP3URL + c.POP3PostFields, "");
    // The shipped file is what the program would write for those values.
    TDefaultConfig shipped = c;
    SaveDefaultConfig(folders_, shipped, kMachine);
    EXPECT_EQ(LoadDefault(), shipped);
}

// An older file, written before the later elements existed, loads with every value it has
// and gains the others at their defaults, in one save, before anything else writes to it.
TEST_F(MainWindowFiles, DefaultConfigOlderFileGainsLaterElements)
{
    const std::string path = ProgramPath(kDefaultConfigFile);
    const char* later[] = {"LockIEToolBar", "ShowBrowser", "SMSFormLeft", "SMSFormTop", "SMSFormWidth",
        "SMSFormHeight", "AutoHideMainForm", "AutoShowRequestMessage", "POP3Server", "POP3Port", "POP3User",
        "POP3Pass", "POP3URL", "POP3NavigateType", "POP3PostFields"};
    Edit(path, [&](XmlElement root) {
        for (const char* name : later) root.Child(name).Remove();
        root.Child("AlwaysOnTop").SetValue("True");
        root.Child("MainFormLeft").SetValue("100");
        root.Child("SkinName").SetValue("Xp");
    });
    TLoadReport report;
    TDefaultConfig c = LoadDefault(&report);
    EXPECT_EQ(report.Added.size(), std::size(later));
    EXPECT_TRUE(c.AlwaysOnTop);
    EXPECT_EQ(c.MainFormLeft, 100);
    EXPECT_EQ(c.SkinName, "Xp");
    EXPECT_EQ(c.SMSFormWidth, -1);
    EXPECT_TRUE(c.AutoHideMainForm);
    for (const char* name : later) EXPECT_NE(AttributeIn(path, name), "<no element>") << name;
    EXPECT_EQ(AttributeIn(path, "SMSFormLeft"), "-1");
    EXPECT_EQ(AttributeIn(path, "AlwaysOnTop"), "True");
    EXPECT_EQ(AttributeIn(path, "POP3Port"), "110");
    // The writer then finds everything it sets.
    c.ShowBrowser = true;
    SaveDefaultConfig(folders_, c, kMachine);
    EXPECT_EQ(LoadDefault(), c);
}

TEST_F(MainWindowFiles, DefaultConfigCases)
{
    const std::string path = ProgramPath(kDefaultConfigFile);
    struct Case {
        const char* name;
        std::function<void(XmlElement)> edit;
        std::function<void(const TDefaultConfig&, const TLoadReport&)> check;
    };
    const Case cases[] = {
        {"bad number keeps its default, the rest loads",
            [](XmlElement r) {
                r.Child("MainFormTop").SetValue("abc");
                r.Child("MainFormLeft").SetValue("10");
            },
            [](const TDefaultConfig& c, const TLoadReport& rep) {
                EXPECT_EQ(c.MainFormTop, 63);
                EXPECT_EQ(c.MainFormLeft, 10);
                EXPECT_EQ(rep.BadValues, std::vector<std::string>{"MainFormTop/@Value"});
            }},
        {"port and navigate type outside their range",
            [](XmlElement r) {
                r.Child("POP3Port").SetValue("70000");
                r.Child("POP3NavigateType").SetValue("5");
                r.Child("POP3Server").SetValue("mail.example.com");
            },
            [](const TDefaultConfig& c, const TLoadReport& rep) {
                EXPECT_EQ(c.POP3Port, 110);
                EXPECT_EQ(c.POP3NavigateType, 0);
                EXPECT_EQ(c.POP3Server, "mail.example.com");
                EXPECT_EQ(rep.BadValues.size(), 2u);
            }},
        {"booleans in any letter case and as numbers",
            [](XmlElement r) {
                r.Child("AlwaysOnTop").SetValue("TRUE");
                r.Child("ShowBrowser").SetValue("1");
                r.Child("AutoHideMainForm").SetValue("false");
            },
            [](const TDefaultConfig& c, const TLoadReport& rep) {
                EXPECT_TRUE(c.AlwaysOnTop);
                EXPECT_TRUE(c.ShowBrowser);
                EXPECT_FALSE(c.AutoHideMainForm);
                EXPECT_TRUE(rep.BadValues.empty());
            }},
        {"a bad boolean keeps its default",
            [](XmlElement r) { r.Child("AutoHideMainForm").SetValue("maybe"); },
            [](const TDefaultConfig& c, const TLoadReport& rep) {
                EXPECT_TRUE(c.AutoHideMainForm);
                EXPECT_EQ(rep.BadValues.size(), 1u);
            }},
        {"an element without its Value attribute is completed",
            [](XmlElement r) { r.Child("UIMainColor").RemoveAttribute("Value"); },
            [&](const TDefaultConfig& c, const TLoadReport& rep) {
                EXPECT_EQ(c.UIMainColor, kDefaultUIMainColor);
                EXPECT_EQ(rep.Added, std::vector<std::string>{"UIMainColor/@Value"});
                EXPECT_EQ(AttributeIn(path, "UIMainColor"), std::to_string(kDefaultUIMainColor));
            }},
        {"Chinese texts survive the code page",
            [](XmlElement r) { r.Child("POP3User").SetValue("张三"); },
            [](const TDefaultConfig& c, const TLoadReport&) { EXPECT_EQ(c.POP3User, "张三"); }},
    };
    const std::string shipped = ReadFile(path);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        WriteFile(path, shipped);
        Edit(path, k.edit);
        TLoadReport report;
        TDefaultConfig c = LoadDefault(&report);
        k.check(c, report);
    }
}

TEST_F(MainWindowFiles, DefaultConfigRoundTripKeepsElementsItDoesNotKnow)
{
    const std::string path = ProgramPath(kDefaultConfigFile);
    Edit(path, [](XmlElement r) { r.AddChild("LaterSetting").SetValue("7"); });
    TDefaultConfig c;
    c.SkinName = "Xp";
    c.UIMainColor = -2147483633;   // a system colour
    c.AlwaysOnTop = c.ShowBrowser = c.LockIEToolBar = c.AutoShowRequestMessage = true;
    c.AutoHideMainForm = c.ShowMainFormOnStart = false;
    c.MainFormLeft = -20, c.MainFormTop = 5, c.MainFormWidth = 300, c.MainFormHeight = 700;
    c.TalkingFormLeft = 1, c.TalkingFormTop = 2, c.TalkingFormWidth = 3, c.TalkingFormHeight = 4;
    c.SMSFormLeft = 5, c.SMSFormTop = 6, c.SMSFormWidth = 7, c.SMSFormHeight = 8;
    c.POP3Server = "pop.example.com", c.POP3Port = 995, c.POP3User = "用户", c.POP3Pass = "p\"<&>'w";
    c.POP3URL = "https://mail.example.com/?a=1&b=2", c.POP3NavigateType = 1, c.POP3PostFields = "u=[%LoginName%]";
    SaveDefaultConfig(folders_, c, kMachine);
    EXPECT_EQ(LoadDefault(), c);
    EXPECT_EQ(AttributeIn(path, "LaterSetting"), "7");
    EXPECT_EQ(Load(path).Encoding(), "gb2312");
}

// The POP3 password is stored enciphered like the saved login password.
TEST_F(MainWindowFiles, Pop3PasswordIsStoredEnciphered)
{
    const std::string path = ProgramPath(kDefaultConfigFile);
    TDefaultConfig c = LoadDefault();
    c.POP3Pass = "secret-1";
    SaveDefaultConfig(folders_, c, kMachine);
    const std::string stored = AttributeIn(path, "POP3Pass");
    EXPECT_TRUE(platform::IsEncryptedSavedPassword(stored)) << stored;
    EXPECT_EQ(ReadFile(path).find("secret-1"), std::string::npos);
    EXPECT_EQ(LoadDefault().POP3Pass, "secret-1");

    // A plain one left by an older release reads and is rewritten enciphered at once.
    Edit(path, [](XmlElement r) { r.Child("POP3Pass").SetValue("plain-2"); });
    EXPECT_EQ(LoadDefault().POP3Pass, "plain-2");
    EXPECT_TRUE(platform::IsEncryptedSavedPassword(AttributeIn(path, "POP3Pass")));
    EXPECT_EQ(ReadFile(path).find("plain-2"), std::string::npos);
    EXPECT_EQ(LoadDefault().POP3Pass, "plain-2");

    // One enciphered on another machine cannot be used here.
    TLoadReport report;
    TDefaultConfig other = LoadDefaultConfig(folders_, "OS-other-machine", report);
    EXPECT_EQ(other.POP3Pass, "");
    EXPECT_FALSE(report.Problems.empty());
}

TEST_F(MainWindowFiles, DamagedOrMissingProgramFilesAreReplacedAndKept)
{
    const std::string path = ProgramPath(kDefaultConfigFile);
    const std::string damaged = "<DefaultConfig><SkinName Value=\"Xp\"";
    WriteFile(path, damaged);
    TLoadReport report;
    platform::LogCapture log;
    TDefaultConfig c = LoadDefault(&report);
    EXPECT_TRUE(log.Has("settings", "kept as " + path + ".bak")) << log.Dump();
    EXPECT_EQ(c, TDefaultConfig{});
    EXPECT_EQ(report.KeptAs, path + ".bak");
    EXPECT_EQ(ReadFile(path + ".bak"), damaged);
    EXPECT_EQ(LoadDefault(), TDefaultConfig{});   // the new file reads without complaint

    // A second damaged file is kept beside the first.
    WriteFile(path, "garbage");
    LoadDefault(&report);
    EXPECT_EQ(report.KeptAs, path + ".2.bak");
    EXPECT_EQ(ReadFile(path + ".bak"), damaged);

    fs::remove(ProgramPath(kAutoUpdateConfigFile));
    TLoadReport autoReport;
    EXPECT_TRUE(LoadAutoUpdateConfig(folders_, autoReport).AutoUpdate);
    EXPECT_EQ(AttributeIn(ProgramPath(kAutoUpdateConfigFile), "AutoUpdate"), "True");
}

TEST_F(MainWindowFiles, AutoUpdateRoundTrip)
{
    TLoadReport report;
    EXPECT_TRUE(LoadAutoUpdateConfig(folders_, report).AutoUpdate);
    SaveAutoUpdateConfig(folders_, TAutoUpdateConfig{false});
    EXPECT_FALSE(LoadAutoUpdateConfig(folders_, report).AutoUpdate);
    Edit(ProgramPath(kAutoUpdateConfigFile), [](XmlElement r) { r.Child("AutoUpdate").Remove(); });
    SaveAutoUpdateConfig(folders_, TAutoUpdateConfig{false});
    EXPECT_FALSE(LoadAutoUpdateConfig(folders_, report).AutoUpdate);
}

// ---- geometry ----
TEST(ClampGeometry, Cases)
{
    const TWorkArea area{1920, 1040};
    const TFrameHalves frame{4, 15};
    struct Case {
        const char* name;
        std::function<void(TDefaultConfig&)> stored;
        std::function<void(const TDefaultConfig&)> check;
    };
    auto shipped = [] {
        TDefaultConfig c;
        c.SMSFormLeft = 282, c.SMSFormTop = 164, c.SMSFormWidth = 460, c.SMSFormHeight = 410;
        return c;
    };
    const Case cases[] = {
        {"on screen stays", [](TDefaultConfig&) {}, [&](const TDefaultConfig& c) { EXPECT_EQ(c, shipped()); }},
        {"no main size", [](TDefaultConfig& c) { c.MainFormHeight = 0, c.MainFormWidth = 0; },
            [](const TDefaultConfig& c) {
                EXPECT_EQ(c.MainFormHeight, 832);
                EXPECT_EQ(c.MainFormWidth, 258);
            }},
        {"fully left of the screen", [](TDefaultConfig& c) { c.MainFormLeft = -300; },
            [](const TDefaultConfig& c) { EXPECT_EQ(c.MainFormLeft, 0); }},
        {"just on screen at the left", [](TDefaultConfig& c) { c.MainFormLeft = 2 - 263 + 4; },
            [](const TDefaultConfig& c) { EXPECT_EQ(c.MainFormLeft, -257); }},
        {"beyond the right edge", [](TDefaultConfig& c) { c.MainFormLeft = 2000; },
            [](const TDefaultConfig& c) { EXPECT_EQ(c.MainFormLeft, 1920 - 263); }},
        {"above the screen", [](TDefaultConfig& c) { c.MainFormTop = -600; },
            [](const TDefaultConfig& c) { EXPECT_EQ(c.MainFormTop, 0); }},
        {"below the screen", [](TDefaultConfig& c) { c.MainFormTop = 1041; },
            [](const TDefaultConfig& c) { EXPECT_EQ(c.MainFormTop, 0); }},
        {"chat left of the screen", [](TDefaultConfig& c) { c.TalkingFormLeft = -5; },
            [](const TDefaultConfig& c) {
                EXPECT_EQ(c.TalkingFormLeft, (1920 - 540) / 2);
                EXPECT_EQ(c.TalkingFormTop, 118);
            }},
        {"chat without size", [](TDefaultConfig& c) { c.TalkingFormWidth = 0, c.TalkingFormHeight = -3, c.TalkingFormTop = 2000; },
            [](const TDefaultConfig& c) {
                EXPECT_EQ(c.TalkingFormWidth, 1152);
                EXPECT_EQ(c.TalkingFormHeight, 624);
                EXPECT_EQ(c.TalkingFormTop, (1040 - 624) / 2);
            }},
        {"short-message window never stored", [](TDefaultConfig& c) { c.SMSFormLeft = c.SMSFormTop = c.SMSFormWidth = c.SMSFormHeight = -1; },
            [](const TDefaultConfig& c) {
                EXPECT_EQ((std::array{c.SMSFormLeft, c.SMSFormTop, c.SMSFormWidth, c.SMSFormHeight}),
                    (std::array{(1920 - 460) / 2, (1040 - 410) / 2, 460, 410}));
            }},
        {"a window wider than the screen centres to a negative left",
            [](TDefaultConfig& c) { c.SMSFormWidth = 3000, c.SMSFormLeft = 5000; },
            [](const TDefaultConfig& c) { EXPECT_EQ(c.SMSFormLeft, (1920 - 3000) / 2); }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TDefaultConfig c = shipped();
        k.stored(c);
        ClampGeometry(c, area, frame);
        k.check(c);
    }
    // Rounding of the proportional sizes: to the nearest pixel.
    TDefaultConfig c;
    c.MainFormHeight = 0, c.TalkingFormWidth = 0, c.TalkingFormHeight = 0;
    ClampGeometry(c, TWorkArea{1366, 738}, frame);
    EXPECT_EQ(c.MainFormHeight, 590);     // 590.4
    EXPECT_EQ(c.TalkingFormWidth, 820);   // 819.6
    EXPECT_EQ(c.TalkingFormHeight, 443);  // 442.8
}

// ---- SearchEngine.XML ----
TEST_F(MainWindowFiles, SearchEngines)
{
    TLoadReport report;
    TSearchEngines e = LoadSearchEngines(folders_, report);
    ASSERT_EQ(e.Engines.size(), 3u);
    EXPECT_EQ(e.DefaultSearchEngine, 0);
    EXPECT_EQ(e.Engines[0].EngineName, "百度");
    EXPECT_NE(e.Engines[0].Address.find("%s"), std::string::npos);
    EXPECT_EQ(SearchEngineIconPath(folders_, e.Engines[1]), dir_ + "Images/SearchEngine/Bing.png");

    e.DefaultSearchEngine = 2;
    SaveSearchEngines(folders_, e);
    EXPECT_EQ(LoadSearchEngines(folders_, report), e);

    // A default outside the list is none; a missing or damaged file gives no engines and
    // is left as it is.
    Edit(ProgramPath(kSearchEngineFile), [](XmlElement r) { r.Child("Default").SetText("9"); });
    EXPECT_EQ(LoadSearchEngines(folders_, report).DefaultSearchEngine, -1);
    WriteFile(ProgramPath(kSearchEngineFile), "<SearchEngine><Engines>");
    TLoadReport damaged;
    EXPECT_EQ(LoadSearchEngines(folders_, damaged), TSearchEngines{});
    EXPECT_FALSE(damaged.Problems.empty());
    EXPECT_EQ(ReadFile(ProgramPath(kSearchEngineFile)), "<SearchEngine><Engines>");
    fs::remove(ProgramPath(kSearchEngineFile));
    EXPECT_EQ(LoadSearchEngines(folders_, damaged), TSearchEngines{});
    EXPECT_THROW(SaveSearchEngines(folders_, e), SettingsError);
}

// ---- StyleConfig.XML ----
TEST_F(MainWindowFiles, StyleConfigShippedAndCopied)
{
    TLoadReport report;
    TStyleConfig s = LoadStyleConfig(folders_, report);
    EXPECT_EQ(s, TStyleConfig{});
    EXPECT_TRUE(report.Problems.empty());
    EXPECT_TRUE(Exists(UserPath(kStyleConfigFile)));   // copied from the program folder
}

TEST(StyleRules, Cases)
{
    struct Case {
        bool organisation;
        bool showTree;
        int lvStyle;
        bool expectTree;
        int expectStyle;
    };
    const Case cases[] = {
        {false, true, 1, true, 2},   // the tree shows small head images
        {false, true, 3, true, 3},   // or none
        {false, true, 0, true, 2},
        {false, false, 1, false, 1},
        {false, false, 0, false, 0},
        {true, true, 1, false, 2},   // no tree on an organisation server, yet small images
        {true, false, 3, false, 3},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.organisation << k.showTree << k.lvStyle);
        TStyleConfig s;
        s.ShowTree = k.showTree;
        s.LVStyle = k.lvStyle;
        s.ShowGIFInMailForm = s.ShowGIFInTalkingForm = false;
        ApplyStyleRules(s, k.organisation);
        EXPECT_EQ(s.ShowTree, k.expectTree);
        EXPECT_EQ(s.LVStyle, k.expectStyle);
        EXPECT_TRUE(s.ShowGIFInMailForm && s.ShowGIFInTalkingForm);
        EXPECT_EQ(s.ShowStrangers, !k.organisation);
        EXPECT_EQ(s.ShowBlacklists, !k.organisation);
        EXPECT_TRUE(s.ShowTeams && s.ShowLatests);
    }
}

// Reading the style file never writes a setting before it has read it: the chat-window
// settings at its end survive the load (and the page settings it applies).
TEST_F(MainWindowFiles, StyleLoadKeepsEverySettingItRead)
{
    TMainSettings settings(dir_, kMachine);
    settings.LoadDefaultConfig();
    settings.SetUser(folders_.UserFolder, "10001");
    const std::string path = UserPath(kStyleConfigFile);
    fs::copy_file(ProgramPath(kStyleConfigFile), path);
    Edit(path, [](XmlElement r) {
        r.Child("TalkingFormAlwaysOnTop").SetValue("True");
        r.Child("CtrlEnterSendMessage").SetValue("False");
        r.Child("ShowTeams").SetValue("False");
        r.Child("ShowGIFInTalkingForm").SetValue("False");
        r.Child("LVCaptionStyle").SetValue("2");
    });
    const std::string before = ReadFile(path);
    settings.LoadStyleConfig(false);
    EXPECT_TRUE(settings.Style.TalkingFormAlwaysOnTop);
    EXPECT_FALSE(settings.Style.CtrlEnterSendMessage);
    EXPECT_FALSE(settings.Style.ShowTeams);
    EXPECT_EQ(settings.Style.LVCaptionStyle, 2);
    EXPECT_TRUE(settings.Style.ShowGIFInTalkingForm);   // always plays
    EXPECT_EQ(ReadFile(path), before);                  // nothing written by the load
    settings.SaveStyleConfig();
    EXPECT_EQ(AttributeIn(path, "ShowGIFInTalkingForm"), "True");
    EXPECT_EQ(AttributeIn(path, "TalkingFormAlwaysOnTop"), "True");

    // On an organisation server strangers and blacklist are hidden, the tree is off.
    settings.LoadStyleConfig(true);
    EXPECT_FALSE(settings.Style.ShowTree);
    EXPECT_FALSE(settings.Style.ShowStrangers);
    EXPECT_FALSE(settings.Style.ShowBlacklists);
}

TEST_F(MainWindowFiles, StyleSkinAndColourGoToDefaultConfig)
{
    TMainSettings settings(dir_, kMachine);
    settings.LoadDefaultConfig();
    settings.SetUser(folders_.UserFolder, "10001");
    fs::copy_file(ProgramPath(kStyleConfigFile), UserPath(kStyleConfigFile));
    Edit(UserPath(kStyleConfigFile), [](XmlElement r) {
        r.Child("SkinName").SetValue("Xp");
        r.Child("UIMainColor").SetValue("255");
    });
    settings.LoadStyleConfig(false);
    EXPECT_EQ(settings.Default.SkinName, "Xp");
    EXPECT_EQ(settings.Default.UIMainColor, 255);
    EXPECT_EQ(AttributeIn(ProgramPath(kDefaultConfigFile), "SkinName"), "Xp");
    EXPECT_EQ(AttributeIn(ProgramPath(kDefaultConfigFile), "UIMainColor"), "255");

    settings.SetCtrlEnterSendMessage(false);
    settings.SetTalkingFormAlwaysOnTop(true);
    TLoadReport report;
    TStyleConfig stored = LoadStyleConfig(folders_, report);
    EXPECT_FALSE(stored.CtrlEnterSendMessage);
    EXPECT_TRUE(stored.TalkingFormAlwaysOnTop);
    EXPECT_EQ(stored.SkinName, "Xp");
}

TEST_F(MainWindowFiles, ShowMainFormOnStartSavesOnlyAChange)
{
    TMainSettings settings(dir_, kMachine);
    settings.LoadDefaultConfig();
    fs::remove(ProgramPath(kDefaultConfigFile));
    settings.SetShowMainFormOnStart(true);   // unchanged: nothing written
    EXPECT_FALSE(Exists(ProgramPath(kDefaultConfigFile)));
    settings.SetShowMainFormOnStart(false);
    EXPECT_EQ(AttributeIn(ProgramPath(kDefaultConfigFile), "ShowMainFormOnStart"), "False");
}

} // namespace
