// The main window's texts from the language file and its colour menu: every key the window
// reads is in the shipped file, a missing key reads empty, and the colour and skin menus
// list what they should.
#include <gtest/gtest.h>

#include "ui/shell/logic/ColourMenu.h"
#include "platform/IniFile.h"
#include "ui/shell/logic/MainFormTexts.h"

#include <cstdlib>
#include <fstream>
#include <set>
#include <sys/stat.h>

using namespace talvane::shell;

namespace {

// These tests read the main window's texts from the shipped language file and from small strings
// in memory, and check the entries of the colour and skin menus. A text goes through IniFile into
// TMainFormTexts by Load, and comes out by its key or through Format with a placeholder filled.
// The build has to define TALVANE_SOURCE_DIR, from which the shipped file is found. The skin test
// works on a temporary folder that it makes and removes itself.
std::string Gbk(const std::string& utf8Ini)
{
    // The tests' files are ASCII plus a few words; IniFile reads a BOM-led file as UTF-8.
    return "\xEF\xBB\xBF" + utf8Ini;
}

} // namespace

TEST(MainFormTexts, EveryKeyTheWindowReadsIsInTheShippedLanguageFile)
{
    platform::IniFile file;
    ASSERT_TRUE(file.Load(std::string(TALVANE_SOURCE_DIR) + "/dist/Languages/CHT.ini"));
    // The missing keys are collected first, so one failing run names them all.
    std::vector<std::string> missing;
    for (const std::string& key : MainFormTextKeys())
        if (!file.HasKey(kMainFormSection, key))
            missing.push_back(key);
    EXPECT_TRUE(missing.empty()) << "missing from [TMainForm]: " << ::testing::PrintToString(missing);
    // No key twice (the file merges as a union of lines; the first would silently win).
    std::vector<std::string> keys = file.Keys(kMainFormSection);
    std::set<std::string> seen;
    // insert reports false in second when the key is already in the set, which is how a repeated
    // key shows up.
    for (const std::string& k : keys)
        EXPECT_TRUE(seen.insert(k).second) << "key twice: " << k;
}

TEST(MainFormTexts, ShippedTextsOtherWindowsRelyOn)
{
    platform::IniFile file;
    ASSERT_TRUE(file.Load(std::string(TALVANE_SOURCE_DIR) + "/dist/Languages/CHT.ini"));
    TMainFormTexts texts;
    texts.Load(file);
    EXPECT_EQ(texts["StrHint"], "提示");
    EXPECT_EQ(texts["StrError"], "错误");
    EXPECT_EQ(texts["StrCancel"], "取消");
    EXPECT_EQ(texts["StrByte"], "字节");
    EXPECT_EQ(texts["StrSecond"], "秒");
    EXPECT_EQ(texts["SystemFaceGroup"], "默认表情");
    EXPECT_EQ(texts["NOFaceCategory"], "未分组表情");
    EXPECT_EQ(texts.Format("StrLoginAs", "10001"), "作为 10001 登录(&S)");
    EXPECT_EQ(texts.Format("StrMainForm", "Ostrelo"), "打开 Ostrelo 主界面(&O)");
    EXPECT_EQ(texts["StrExitMoreTeam"], "您 退出了群组: ") << "\\s is a blank";
}

TEST(MainFormTexts, MissingKeyReadsEmptyNotThePreviousText)
{
    platform::IniFile first, second;
    // The doubled backslash puts a backslash and an "n" into the file as two characters. Reading
    // the text turns them into CR LF, while %d stays in place for Format.
    first.LoadFromString(Gbk("[TMainForm]\r\nStrHint=Hint\r\nLVFriends=Friends\r\nStrColor=Colour \\n%d\r\n"));
    second.LoadFromString(Gbk("[TMainForm]\r\nLVFriends=Buddies\r\n"));
    TMainFormTexts texts;
    texts.Load(first);
    EXPECT_EQ(texts["StrHint"], "Hint");
    EXPECT_EQ(texts["StrColor"], "Colour \r\n%d");
    EXPECT_EQ(texts["NotAKey"], "");
    // A separate object is needed, since NavigatorRenames compares the old and the new texts side
    // by side.
    TMainFormTexts after;
    after.Load(second);
    EXPECT_EQ(after["StrHint"], "");
    // LVFriends went from "Friends" to "Buddies", which gives the one pair of old and new caption.
    // StrHint changed as well, from "Hint" to empty, but is not among the renames.
    EXPECT_EQ(NavigatorRenames(texts, after), (std::map<std::string, std::string> { { "Friends", "Buddies" } }));
}

TEST(MainFormTexts, FormatFillsOnlyTheFirstPlaceholder)
{
    platform::IniFile file;
    file.LoadFromString(Gbk("[TMainForm]\r\nStrDisConnectTautology=in %d s (100%)\r\nStrHint=50% %s %s\r\n"));
    TMainFormTexts texts;
    texts.Load(file);
    EXPECT_EQ(texts.Format("StrDisConnectTautology", "7"), "in 7 s (100%)");
    // The value put in is itself "%s" and must not be filled again. The second %s of the text
    // stays too, as does the percent sign after 50.
    EXPECT_EQ(texts.Format("StrHint", "%s"), "50% %s %s");
}

TEST(ColourMenu, ThirteenPresetsInIndexOrderWithTheOneInUseMarked)
{
    // 0xA5D1FF is preset 7 ("ColorH").
    auto entries = ColourMenuEntries("颜色", 0xA5D1FF);
    ASSERT_EQ(entries.size(), 13u);
    struct Row {
        size_t index;
        int color;
    } rows[] = { { 0, 0xEADEBA }, { 1, 0xEFD0C1 }, { 6, 0xA6DFAB }, { 7, 0xA5D1FF }, { 12, 0xAAAAAA } };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.index);
        EXPECT_EQ(entries[r.index].Caption, "颜色" + std::to_string(r.index));
        EXPECT_EQ(entries[r.index].Color, r.color);
    }
    // The three flags go together: the preset in use is ticked, can't be picked again and shows no
    // swatch, and the other twelve are the reverse.
    for (size_t i = 0; i < entries.size(); ++i) {
        bool inUse = i == 7;
        EXPECT_EQ(entries[i].Checked, inUse) << i;
        EXPECT_EQ(entries[i].Enabled, !inUse) << i;
        EXPECT_EQ(entries[i].Swatch, !inUse) << i;
    }
    // 15511618 is 0xECB042. A colour outside the list leaves the whole menu unmarked instead of
    // falling back to some preset.
    for (const auto& e : ColourMenuEntries("C", 15511618))
        EXPECT_FALSE(e.Checked) << "the shipped colour is no preset";
}

TEST(ColourMenu, SkinsSubmenuListsFoldersReversedWithTheOneInUseMarked)
{
    // mkdtemp writes the chosen name over the six X's, so it needs a writable array and not a
    // string literal.
    char tmpl[] = "/tmp/skins-XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    std::string root = tmpl;
    for (const char* name : { "Xp", "Vista", "Aqua" })
        mkdir((root + "/" + name).c_str(), 0700);
    // The unnamed stream closes at the end of this statement, so the file is on disk before the
    // folder is listed.
    std::ofstream(root + "/notes.txt") << "not a skin";
    auto folders = ListSkinFolders(root);
    // The names come back sorted, although the folders were made as Xp, Vista, Aqua.
    // SkinMenuEntries then turns this order round, so Xp leads the menu.
    EXPECT_EQ(folders, (std::vector<std::string> { "Aqua", "Vista", "Xp" }));
    auto entries = SkinMenuEntries(folders, "Vista");
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].Name, "Xp");
    EXPECT_EQ(entries[1].Name, "Vista");
    EXPECT_TRUE(entries[1].Checked);
    EXPECT_FALSE(entries[1].Enabled);
    EXPECT_TRUE(entries[0].Enabled);
    EXPECT_FALSE(entries[2].Checked);
    // A root that doesn't exist gives an empty list and no exception.
    EXPECT_TRUE(ListSkinFolders(root + "/missing").empty());
    std::system(("rm -rf " + root).c_str());
}
