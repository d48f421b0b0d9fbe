// The per-user files: copied from the program folder, completed when older, replaced (and
// kept) when damaged; and each file's own rules.
#include <set>

#include "store/settings/MainSettings.h"
#include "tests/store/settings/SettingsFixture.h"
#include "store/settings/UserConfig.h"

using namespace talvane::settings;
using namespace settings_test;
using platform::XmlElement;

namespace {

// Adds nothing to the shared fixture; it only gives these tests a suite name of their own.
class UserFiles : public SettingsFolder { };

// Every file made of one element a setting, read and written the same way.
struct PlainFile {
    const char* file;
    // Decides which copy the tests work on: true means the file in the user's folder, first copied
    // there from the program folder, false means the program folder's own file.
    bool perUser;
    std::function<TLoadReport(const TSettingsFolders&)> loadAndSave;   // reads, then writes back what it read
};

// Turns a load and save pair into one table entry. T is deduced from both function pointers, so a
// reader and a writer of different config types do not compile together.
template <class T>
PlainFile Plain(const char* file, bool perUser, T (*load)(const TSettingsFolders&, TLoadReport&),
    void (*save)(const TSettingsFolders&, const T&))
{
    // The two function pointers are captured by value because the lambda is called long after
    // Plain has returned and its parameters are gone.
    return {file, perUser, [load, save](const TSettingsFolders& f) {
                TLoadReport report;
                T value = load(f, report);
                // Saving at once lets a test look at the file as the writer leaves it. The save is
                // not given the report, so what a test finds there comes from the load alone.
                save(f, value);
                return report;
            }};
}

// The group file and the offline reply file are not in this table: they hold lists rather than one
// element a setting, and have tests of their own further down.
std::vector<PlainFile> PlainFiles()
{
    return {
        {kDefaultConfigFile, false,
            [](const TSettingsFolders& f) {
                // This pair takes an extra argument, so it does not fit Plain's signatures. Load
                // and save must be given the same one. The load is an argument of the save, so it
                // has finished before the save starts writing.
                TLoadReport report;
                SaveDefaultConfig(f, LoadDefaultConfig(f, "m", report), "m");
                return report;
            }},
        Plain(kAutoUpdateConfigFile, false, LoadAutoUpdateConfig, SaveAutoUpdateConfig),
        Plain(kStyleConfigFile, true, LoadStyleConfig, SaveStyleConfig),
        Plain(kSafeConfigFile, true, LoadSafeConfig, SaveSafeConfig),
        Plain(kReceiveFileConfigFile, true, LoadReceiveFileConfig, SaveReceiveFileConfig),
        Plain(kHintAndSoundConfigFile, true, LoadHintAndSoundConfig, SaveHintAndSoundConfig),
        Plain(kHotKeyConfigFile, true, LoadHotKeyConfig, SaveHotKeyConfig),
    };
}

// Element and attribute pairs of a file, in order.
std::vector<std::pair<std::string, std::string>> Settings(const std::string& path)
{
    // Holds names only, never the values. Comparing two results therefore shows whether two files
    // have the same settings in the same order, not whether the settings are equal.
    std::vector<std::pair<std::string, std::string>> out;
    platform::XmlDocument doc;
    doc.LoadFromFile(path);
    // Only direct children of the root are looked at. An element gives one pair for each listed
    // attribute it has, in the order of this list rather than of the file: one with File and Value
    // gives Value first, then File.
    for (const XmlElement& e : doc.Root().Children())
        for (const char* a : {"Value", "Key", "File", "MaxSize", "Date", "Program", "Size"})
            if (e.Attribute(a)) out.emplace_back(e.Name(), a);
    return out;
}

// Taking out any one setting: the file still loads, gains that setting back, and every other
// value is left as it was.
TEST_F(UserFiles, EveryFileLoadsWithAnySettingMissing)
{
    for (const PlainFile& p : PlainFiles()) {
        const std::string path = p.perUser ? UserPath(p.file) : ProgramPath(p.file);
        // The copy may already be there, and without overwrite_existing copy_file throws in that
        // case.
        if (p.perUser) fs::copy_file(ProgramPath(p.file), path, fs::copy_options::overwrite_existing);
        // The untouched bytes are the starting point of each pass below, so that exactly one
        // setting is missing at a time and removals do not add up.
        const std::string shipped = ReadFile(path);
        const auto all = Settings(path);
        // With no settings found the loop below would run zero times and the test would pass
        // without having checked a thing.
        ASSERT_FALSE(all.empty()) << p.file;
        for (const auto& [element, attribute] : all) {
            SCOPED_TRACE(std::string(p.file) + " " + element + "/@" + attribute);
            WriteFile(path, shipped);
            // The captures with initialisers give the lambda plain references; not every compiler
            // lets it capture structured bindings by their own names.
            Edit(path, [&element = element, &attribute = attribute](XmlElement root) {
                XmlElement e = root.Child(element);
                // Value and Key stand for the element itself, so the whole element goes. For the
                // others only the attribute goes, which tests an element that is there but
                // incomplete. Removing an element that has both Value and File loses two settings
                // at once, which is why Added is only checked for not being empty.
                if (attribute == "Value" || attribute == "Key") e.Remove();
                else e.RemoveAttribute(attribute);
            });
            TLoadReport report = p.loadAndSave(folders_);
            EXPECT_FALSE(report.Added.empty());
            EXPECT_TRUE(report.KeptAs.empty());
            // Sizes are compared instead of the lists, because a setting that is added back may
            // land at another place in the file.
            EXPECT_EQ(Settings(path).size(), all.size());
        }
        // For a file that is not per user this path is the program folder's own copy, so the last
        // edit must not stay in it.
        WriteFile(path, shipped);
    }
}

// A value that cannot be read takes the default; the other values still load, and the
// file is not replaced.
TEST_F(UserFiles, EveryFileKeepsTheOtherValuesPastABadOne)
{
    for (const PlainFile& p : PlainFiles()) {
        const std::string path = p.perUser ? UserPath(p.file) : ProgramPath(p.file);
        if (p.perUser) fs::copy_file(ProgramPath(p.file), path, fs::copy_options::overwrite_existing);
        const std::string shipped = ReadFile(path);
        // The list is built once, before the first edit, and lives until the loop ends, so
        // rewriting the file inside the loop does not change what is visited.
        for (const auto& [element, attribute] : Settings(path)) {
            // The bad text used below would be a proper value for these settings, so no bad value
            // would be reported. POP3Port and POP3NavigateType begin with POP3 like the skipped
            // ones but are not free text, so they are still tested.
            if (attribute == "File" || attribute == "Program" || element == "SkinName" || element.ends_with("Dir") ||
                (element.starts_with("POP3") && element != "POP3Port" && element != "POP3NavigateType"))
                continue;   // texts: any text is a value
            SCOPED_TRACE(std::string(p.file) + " " + element + "/@" + attribute);
            WriteFile(path, shipped);
            Edit(path, [&element = element, &attribute = attribute](XmlElement root) {
                root.Child(element).SetAttribute(attribute, "not a value");
            });
            TLoadReport report = p.loadAndSave(folders_);
            // The whole list is compared, so one bad value must give one entry and no other
            // setting may be reported with it. For ShowShakeWindow the entry reads
            // "ShowShakeWindow/@Value".
            EXPECT_EQ(report.BadValues, std::vector<std::string>{element + "/@" + attribute});
            EXPECT_TRUE(report.KeptAs.empty());
            // The save after the load has to write the default over the bad text; otherwise the
            // same value would be reported again at the next start.
            EXPECT_NE(AttributeIn(path, element.c_str(), attribute.c_str()), "not a value");
        }
        WriteFile(path, shipped);
    }
}

// Elements a later release may add are left where they are by every writer.
TEST_F(UserFiles, EveryWriterKeepsElementsItDoesNotKnow)
{
    for (const PlainFile& p : PlainFiles()) {
        SCOPED_TRACE(p.file);
        const std::string path = p.perUser ? UserPath(p.file) : ProgramPath(p.file);
        if (p.perUser) fs::copy_file(ProgramPath(p.file), path, fs::copy_options::overwrite_existing);
        // The element goes in before the load, so it has to survive both steps: a writer that
        // built the file anew from its config type would lose it.
        Edit(path, [](XmlElement root) { root.AddChild("FromALaterRelease").SetAttribute("Value", "x"); });
        p.loadAndSave(folders_);
        EXPECT_EQ(AttributeIn(path, "FromALaterRelease"), "x");
    }
}

// A per-user file that cannot be read is kept as .bak and the program folder's copy takes
// its place; a user without the file gets that copy.
TEST_F(UserFiles, DamagedUserFilesAreKeptAndReplacedByTheShippedCopy)
{
    for (const PlainFile& p : PlainFiles()) {
        if (!p.perUser) continue;
        SCOPED_TRACE(p.file);
        const std::string path = UserPath(p.file);
        // Starts from a user without the file. Removing a file that is not there is no error for
        // fs::remove.
        fs::remove(path);
        EXPECT_TRUE(p.loadAndSave(folders_).Problems.empty());
        // The save has already run over the new copy, so only the opening bytes are compared, not
        // the whole text.
        EXPECT_EQ(ReadFile(path).substr(0, 30), ReadFile(ProgramPath(p.file)).substr(0, 30));
        // An element that is never closed makes the whole file unreadable, unlike a single bad
        // value, which leaves the file in place.
        WriteFile(path, "<Broken");
        TLoadReport report = p.loadAndSave(folders_);
        EXPECT_EQ(report.KeptAs, path + ".bak");
        EXPECT_EQ(ReadFile(path + ".bak"), "<Broken");
        EXPECT_EQ(Settings(path), Settings(ProgramPath(p.file)));
        // Without the program folder's copy either, the program's own defaults are written.
        fs::rename(ProgramPath(p.file), ProgramPath(p.file) + ".away");
        // With the user's file gone as well, the load has no copy left to start from and must use
        // the defaults in the code.
        fs::remove(path);
        p.loadAndSave(folders_);
        // The shipped copy still has its temporary name here. The defaults in the code must
        // produce the same settings in the same order as the shipped file, so a setting added to
        // one has to be added to the other.
        EXPECT_EQ(Settings(path), Settings(ProgramPath(p.file) + ".away"));
        fs::rename(ProgramPath(p.file) + ".away", ProgramPath(p.file));
    }
}

// ---- shipped values and round trips of each file ----
TEST_F(UserFiles, ShippedValues)
{
    // One report is passed to all the loads, so the single check at the end covers every file read
    // in this test.
    TLoadReport report;
    // The shipped file and the default member values of the config type must agree; a change to
    // one without the other fails here.
    EXPECT_EQ(LoadSafeConfig(folders_, report), TSafeConfig{});
    EXPECT_EQ(LoadHotKeyConfig(folders_, report), THotKeyConfig{});
    TReceiveFileConfig recv = LoadReceiveFileConfig(folders_, report);
    // The folder name is joined on without a separator, so UserFolder has to end in a slash.
    EXPECT_EQ(recv.RecvFileDir, folders_.UserFolder + "ReceivedFiles/");
    EXPECT_EQ(recv.CacheDir, folders_.UserFolder + "CacheFiles/");
    // The loader also creates the two folders; the test itself does not make them.
    EXPECT_TRUE(fs::is_directory(recv.RecvFileDir));
    EXPECT_TRUE(fs::is_directory(recv.CacheDir));
    // The outer parentheses are needed: the preprocessor would otherwise take the commas inside
    // the braces as separators between macro arguments.
    EXPECT_EQ((std::array{recv.MaxSize, recv.Date, recv.Size}), (std::array{1000, 30, 20}));
    EXPECT_TRUE(recv.UseCacheDir && recv.LimitCacheDirSize && recv.AudoDeleteCacheFile && recv.DontUseCacheFileOnBigFile);
    EXPECT_FALSE(recv.ScanVirus);
    THintAndSoundConfig hint = LoadHintAndSoundConfig(folders_, report);
    EXPECT_EQ(hint.OnlineSoundFile, dir_ + "Sound/in.wav");
    EXPECT_EQ(hint.OfflineSoundFile, dir_ + "Sound/out.wav");
    EXPECT_TRUE(hint.ShowHintOnOnline && !hint.ShowHintOnOffline && hint.DontShowHintOnBusy);
    EXPECT_TRUE(hint.PlaySoundOnOnline && !hint.PlaySoundOnOffline && hint.PlaySoundOnGetMessage);
    EXPECT_TRUE(hint.FlashCaptionOnOnline && hint.FlashImageOnGetMessage && hint.ShowShakeWindow);
    EXPECT_EQ(hint.SystemMessageWindowX, -1);
    EXPECT_EQ(LoadOfflineAutoResponseConfig(folders_, report).Texts,
        (std::vector<std::string>{"您好，我出差去了。", "您好，我出差去了，有事请电话联系。"}));
    TGroupConfig groups = LoadGroupConfig(folders_, report);
    EXPECT_FALSE(groups.ShowGroup);
    ASSERT_EQ(groups.Groups.size(), 3u);
    EXPECT_EQ(groups.Groups[0].Name, "家人");
    EXPECT_EQ(groups.Groups[2].Name, "同事");
    // The streamed part runs only when the expectation fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(report.Problems.empty()) << report.Problems.front();
}

// Starting from an older file that holds only one setting, each writer writes everything
// it has and the reader gives back exactly that.
TEST_F(UserFiles, RoundTripsFromAnOlderFile)
{
    // Writes a user file with a single element under a root named Old. The writer that follows
    // must add all its other elements itself and must replace the "0" stored here.
    auto older = [&](const char* file, const char* keep) {
        WriteFile(UserPath(file), std::string("<?xml version=\"1.0\" encoding=\"gb2312\"?><Old><") + keep +
            " Value=\"0\"/></Old>");
    };
    TLoadReport report;

    older(kSafeConfigFile, "AllowURL");
    // The values are given by position here, as for the hot keys and the receive settings below.
    // Reordering the fields of the type would silently assign them to other settings wherever the
    // types still convert.
    TSafeConfig safe{2, false, false, false};
    SaveSafeConfig(folders_, safe);
    EXPECT_EQ(LoadSafeConfig(folders_, report), safe);

    older(kHotKeyConfigFile, "ReadMessage");
    THotKeyConfig keys{0, 90};
    SaveHotKeyConfig(folders_, keys);
    EXPECT_EQ(LoadHotKeyConfig(folders_, report), keys);

    older(kReceiveFileConfigFile, "UseCacheDir");
    // The reader puts the default in place of a receive folder that does not exist, so without
    // this step the config read back would differ from the one saved.
    fs::create_directories(dir_ + "in");
    fs::create_directories(dir_ + "cache");
    TReceiveFileConfig recv{dir_ + "in", false, dir_ + "cache", false, 5, false, 7, true, "/usr/bin/clamscan", false, 9};
    SaveReceiveFileConfig(folders_, recv);
    EXPECT_EQ(LoadReceiveFileConfig(folders_, report), recv);

    older(kHintAndSoundConfigFile, "ShowShakeWindow");
    THintAndSoundConfig hint;
    // This line clears flags that ShippedValues finds set, and the next one sets hints and sounds
    // it finds clear. A flag the writer left out would come back with its default and show up as a
    // difference.
    hint.FlashCaptionOnOnline = hint.ShowHintOnOnline = hint.ShowShakeWindow = false;
    hint.ShowHintOnOffline = hint.PlaySoundOnOffline = hint.UseSelfWebBrowserOpenURL = true;
    hint.SystemMessageAlertType = 4, hint.SystemMessagePosition = 2;
    hint.SystemMessageWindowX = 10, hint.SystemMessageWindowY = 20, hint.SystemMessageWindowWidth = 300,
    hint.SystemMessageWindowHeight = 200;
    // One path lies outside the program folder and has Chinese characters in its name, the other
    // lies inside it. Both must come back exactly as set, whatever form they are stored in.
    hint.OnlineSoundFile = "/opt/sounds/上线.wav", hint.OfflineSoundFile = dir_ + "Sound/out.wav";
    hint.MessageSoundFile = dir_ + "Sound/msg.wav", hint.SystemMessageSoundFile = dir_ + "Sound/sys.wav";
    SaveHintAndSoundConfig(folders_, hint);
    EXPECT_EQ(LoadHintAndSoundConfig(folders_, report), hint);

    older(kOfflineAutoResponseConfigFile, "Text");
    // The empty reply in the middle must keep its place in the list, and the last one has
    // characters that XML must escape on writing and restore on reading.
    TOfflineAutoResponseConfig replies{{"在开会", "", "a & <b>"}};
    SaveOfflineAutoResponseConfig(folders_, replies);
    EXPECT_EQ(LoadOfflineAutoResponseConfig(folders_, report), replies);
}

// A missing optional element is added with the value being written, not its default.
TEST_F(UserFiles, HintAndSoundWriterAddsMissingElementsWithTheCurrentValue)
{
    TLoadReport report;
    // Besides giving a config to change, this load makes sure the user has the file that Edit
    // opens next.
    THintAndSoundConfig hint = LoadHintAndSoundConfig(folders_, report);
    Edit(UserPath(kHintAndSoundConfigFile), [](XmlElement r) {
        r.Child("SystemMessageWindowX").Remove();
        r.Child("ShowShakeWindow").Remove();
    });
    // Differs from the default of -1, so a writer that filled the gap with the default would be
    // caught.
    hint.SystemMessageWindowX = 123;
    SaveHintAndSoundConfig(folders_, hint);
    EXPECT_EQ(AttributeIn(UserPath(kHintAndSoundConfigFile), "SystemMessageWindowX"), "123");

    // The reader adds them with their defaults when it finds them missing.
    Edit(UserPath(kHintAndSoundConfigFile), [](XmlElement r) {
        r.Child("SystemMessageWindowX").Remove();
        r.Child("ShowShakeWindow").Remove();
    });
    // No save follows this load, yet the file is checked below: the reader itself writes the
    // elements it had to add.
    hint = LoadHintAndSoundConfig(folders_, report);
    EXPECT_EQ(hint.SystemMessageWindowX, -1);
    EXPECT_TRUE(hint.ShowShakeWindow);
    EXPECT_EQ(AttributeIn(UserPath(kHintAndSoundConfigFile), "ShowShakeWindow"), "True");
}

// Covers both kinds of stored path: sound files, which belong to the program folder, and receive
// folders, which belong to the user's.
TEST_F(UserFiles, StoredPathsResolveAgainstTheirFolderNeverTheCurrentOne)
{
    struct Case {
        const char* stored;
        std::string expected;
    };
    // Relative paths go under the program folder with backslashes turned into slashes, so
    // "Sound\in.wav" becomes dir_ + "Sound/in.wav", while upper and lower case stay as stored. A
    // path from the root or with a drive letter is already absolute and stays untouched,
    // backslashes included. An empty path stays empty instead of turning into the folder itself.
    const Case cases[] = {
        {"Sound\\in.wav", dir_ + "Sound/in.wav"},
        {"sound/in.wav", dir_ + "sound/in.wav"},
        {"Other/ding.wav", dir_ + "Other/ding.wav"},
        {"/usr/share/sounds/a.wav", "/usr/share/sounds/a.wav"},
        {"C:\\Windows\\Media\\ding.wav", "C:\\Windows\\Media\\ding.wav"},
        {"", ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.stored);
        // Each case starts from the shipped file; from the second case on the copy already exists
        // and has to be overwritten.
        fs::copy_file(ProgramPath(kHintAndSoundConfigFile), UserPath(kHintAndSoundConfigFile),
            fs::copy_options::overwrite_existing);
        Edit(UserPath(kHintAndSoundConfigFile),
            [&](XmlElement r) { r.Child("PlaySoundOnGetMessage").SetAttribute("File", k.stored); });
        TLoadReport report;
        EXPECT_EQ(LoadHintAndSoundConfig(folders_, report).MessageSoundFile, k.expected);
    }

    // Receive folders: relative ones in the user's folder; missing ones replaced and made.
    fs::copy_file(ProgramPath(kReceiveFileConfigFile), UserPath(kReceiveFileConfigFile));
    // The folder must exist before the load, or the reader would replace it with the default and
    // the relative path would not be tested.
    fs::create_directories(folders_.UserFolder + "Mine");
    Edit(UserPath(kReceiveFileConfigFile), [&](XmlElement r) {
        r.Child("RecvFileDir").SetValue("Mine");
        r.Child("CacheDir").SetValue(dir_ + "gone");
        r.Child("UseCacheDir").SetValue("False");
    });
    TLoadReport report;
    TReceiveFileConfig recv = LoadReceiveFileConfig(folders_, report);
    // A folder from the file gets no slash at its end, while the default folders do end in one, so
    // code that appends a file name meets both forms.
    EXPECT_EQ(recv.RecvFileDir, folders_.UserFolder + "Mine");
    EXPECT_EQ(recv.CacheDir, dir_ + "gone");   // not in use: left alone
    // CacheDir still names the missing folder from the first edit. Turning UseCacheDir on is what
    // makes the reader replace it this time.
    Edit(UserPath(kReceiveFileConfigFile), [&](XmlElement r) {
        r.Child("RecvFileDir").SetValue(dir_ + "gone");
        r.Child("UseCacheDir").SetValue("True");
    });
    recv = LoadReceiveFileConfig(folders_, report);
    EXPECT_EQ(recv.RecvFileDir, folders_.UserFolder + "ReceivedFiles/");
    EXPECT_EQ(recv.CacheDir, folders_.UserFolder + "CacheFiles/");
    // A missing folder is replaced by the default one; the reader must not create it under the
    // stored name.
    EXPECT_FALSE(Exists(dir_ + "gone"));
}

TEST_F(UserFiles, VirusScannerRunsAsAnArgumentList)
{
    TReceiveFileConfig c;
    // Spaces and a semicolon would split this name or start a second command if a shell read it.
    // As one element of the argument list it reaches the scanner whole.
    const std::string file = dir_ + "a b; rm -rf x.txt";
    EXPECT_TRUE(VirusScanCommand(c, folders_, file).empty());   // off
    c.ScanVirus = true;
    c.Program = dir_ + "no-such-scanner";
    EXPECT_TRUE(VirusScanCommand(c, folders_, file).empty());   // not there
    // The scanner's own name has a space too, so it must also stay a single element: the result is
    // two entries, the full program path and the file.
    WriteFile(dir_ + "scan me", "#!/bin/sh\n");
    c.Program = "scan me";                                       // relative: the program folder
    EXPECT_EQ(VirusScanCommand(c, folders_, file), (std::vector<std::string>{dir_ + "scan me", file}));
}

TEST(SafeLevel, OffersRefusedAtOnce)
{
    struct Case {
        int level;
        const char* file;
        bool refused;
    };
    // Level 0 refuses whatever is offered here, level 2 refuses nothing, and level 1 goes by the
    // last extension in any case. At level 1 "a.exe.txt" passes because it ends in .txt, "exe"
    // because it has no dot, and "a.executable" because the extension must match in full.
    const Case cases[] = {
        {0, "a.txt", true}, {0, "a.exe", true},
        {1, "setup.exe", true}, {1, "SETUP.EXE", true}, {1, "run.COM", true}, {1, "run.Com", true},
        {1, "a.txt", false}, {1, "exe", false}, {1, "a.exe.txt", false}, {1, "a.executable", false},
        {2, "setup.exe", false}, {2, "a.txt", false},
    };
    for (const Case& k : cases) EXPECT_EQ(RefusesFileOffer(k.level, k.file), k.refused) << k.level << " " << k.file;
}

// ---- GroupConfig.XML ----
TEST_F(UserFiles, GroupOrderFollowsPositions)
{
    struct Case {
        const char* name;
        const char* groups;
        std::vector<std::string> order;
        // How many groups are expected to be reported for a position that is missing or cannot be
        // used.
        size_t bad;
    };
    // Positions are sort keys, not indexes: x at 5 among three groups comes last instead of being
    // dropped. In the fourth case a and b sort by 0 and 1, then n without a position and m with -1
    // follow in file order, and both count as bad, giving 2. Equal positions are not bad.
    const Case cases[] = {
        {"in order", R"(<Group Name="a" Position="0"/><Group Name="b" Position="1"/><Group Name="c" Position="2"/>)",
            {"a", "b", "c"}, 0},
        {"any file order", R"(<Group Name="c" Position="2"/><Group Name="a" Position="0"/><Group Name="b" Position="1"/>)",
            {"a", "b", "c"}, 0},
        {"a position beyond the others keeps the group",
            R"(<Group Name="x" Position="5"/><Group Name="a" Position="0"/><Group Name="b" Position="1"/>)",
            {"a", "b", "x"}, 0},
        {"no or bad positions go last in file order",
            R"(<Group Name="n"/><Group Name="a" Position="0"/><Group Name="m" Position="-1"/><Group Name="b" Position="1"/>)",
            {"a", "b", "n", "m"}, 2},
        {"the same position twice keeps file order",
            R"(<Group Name="a" Position="0"/><Group Name="b" Position="0"/>)", {"a", "b"}, 0},
        {"no groups", "", {}, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // ShowGroup is True in every case, so the check below shows that a bad position does not
        // cost the file's other setting.
        WriteFile(UserPath(kGroupConfigFile), std::string("<?xml version=\"1.0\" encoding=\"gb2312\"?><GroupConfig>"
            "<ShowGroup Value=\"True\"/><Groups>") + k.groups + "</Groups></GroupConfig>");
        // A new report for each case, since the bad values of an earlier one would otherwise be
        // counted again.
        TLoadReport report;
        TGroupConfig g = LoadGroupConfig(folders_, report);
        std::vector<std::string> names;
        for (const TFriendGroup& group : g.Groups) names.push_back(group.Name);
        EXPECT_EQ(names, k.order);
        EXPECT_EQ(report.BadValues.size(), k.bad);
        EXPECT_TRUE(g.ShowGroup);
        EXPECT_TRUE(report.KeptAs.empty());
    }
}

TEST_F(UserFiles, GroupsKeepFriendsOnly)
{
    TGroupMemberFilter filter;
    // The own login 10001 is listed as a friend on purpose: when it is missing from the result,
    // the rule for the own name removed it and not the friend check.
    const std::set<std::string> friends = {"10002", "10003", "10001"};
    filter.IsFriend = [&](const std::string& name) { return friends.count(name) != 0; };
    filter.OwnLoginName = "10001";
    // "gone" is not among the friends and must be dropped. The group without members must be kept,
    // since the filter removes members and not groups.
    std::vector<TFriendGroup> groups = {{"家人", {"10002", "gone", "10001"}}, {"空", {}}, {"同事", {"10003"}}};

    TLoadReport report;
    SaveGroups(folders_, groups, filter);
    TGroupConfig loaded = LoadGroupConfig(folders_, report);
    ASSERT_EQ(loaded.Groups.size(), 3u);
    EXPECT_EQ(loaded.Groups[0].Members, std::vector<std::string>{"10002"});
    EXPECT_TRUE(loaded.Groups[1].Members.empty());
    EXPECT_EQ(loaded.Groups[2], (TFriendGroup{"同事", {"10003"}}));

    filter.ServerKind = 1;   // on an organisation server the own name stays
    // Saves the same list again. The own name can only come back if the first save left the
    // caller's groups unfiltered, and "gone" is still dropped, so the server kind changes the rule
    // for the own name alone.
    SaveGroups(folders_, groups, filter);
    EXPECT_EQ(LoadGroupConfig(folders_, report).Groups[0].Members, (std::vector<std::string>{"10002", "10001"}));

    // Showing groups is saved on its own; the groups stay.
    SaveShowGroup(folders_, true);
    loaded = LoadGroupConfig(folders_, report);
    EXPECT_TRUE(loaded.ShowGroup);
    EXPECT_EQ(loaded.Groups.size(), 3u);
}

// A group file with only its root loads as no groups, not shown, and the reader writes both
// missing elements back without a save being called.
TEST_F(UserFiles, GroupFileWithoutItsElements)
{
    WriteFile(UserPath(kGroupConfigFile), "<?xml version=\"1.0\"?><GroupConfig/>");
    TLoadReport report;
    TGroupConfig g = LoadGroupConfig(folders_, report);
    EXPECT_FALSE(g.ShowGroup);
    EXPECT_TRUE(g.Groups.empty());
    EXPECT_EQ(report.Added.size(), 2u);
    EXPECT_EQ(AttributeIn(UserPath(kGroupConfigFile), "ShowGroup"), "False");
    // Groups has no value to compare, so this only rules out the answer the helper gives for an
    // element that is absent.
    EXPECT_NE(AttributeIn(UserPath(kGroupConfigFile), "Groups"), "<no element>");
}

} // namespace
