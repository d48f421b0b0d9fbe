// The language file as the controls read it before anything reaches a widget: escapes, the
// font section, a window's section with missing keys, combo and radio items, and Qt's texts,
// over files as shipped (GBK) and hostile ones.
#include "ui/controls/logic/LanguageTexts.h"

#include "platform/Encoding.h"
#include "platform/IniFile.h"

#include <gtest/gtest.h>

using namespace talvane::ui;

namespace {

platform::IniFile Language(const std::string& utf8)
{
    platform::IniFile file;
    file.LoadFromString(platform::Utf8ToGbk(utf8));
    return file;
}

using Items = std::vector<std::string>;

} // namespace

TEST(LanguageTexts, UnescapeTurnsEveryLineBreakThenEveryBlank)
{
    struct {
        std::string in, out;
    } cases[] = {
        { "\\s进度\\s", " 进度 " },
        { "a\\nb", "a\r\nb" },
        { "\\n\\n", "\r\n\r\n" },
        { "\\S\\N", "\\S\\N" },            // case-sensitive
        { "c:\\\\new", "c:\\\r\new" },     // every "\n" counts, even after another backslash
        { "\\\\s", "\\ " },
        { "\\ns", "\r\ns" },               // "\n" first: its n never starts a "\s"
        { "\\", "\\" },                    // a backslash at the end stays
        { "", "" },
        { std::string("a\0\\nb", 5), std::string("a\0\r\nb", 5) },
        { "\xff\xfe\\s", "\xff\xfe " },    // bytes that are no text pass as they are
    };
    for (const auto& c : cases)
        EXPECT_EQ(UnescapeLanguageText(c.in), c.out) << c.in;
}

TEST(LanguageTexts, FontKeepsItsDefaultsForWhatIsMissingOrNotASize)
{
    struct {
        const char* file;
        const char* name;
        int size, charset;
    } cases[] = {
        { "", "Default", 9, 1 },
        { "[Font]\nName=宋体\nSize=11\nCharset=134\n", "宋体", 11, 134 },
        { "[font]\n size = 12 \n", "Default", 12, 1 },   // names compare without case, blanks go
        { "[Font]\nSize=0\n", "Default", 9, 1 },
        { "[Font]\nSize=-4\n", "Default", 9, 1 },
        { "[Font]\nSize=big\nCharset=x\n", "Default", 9, 0 },
        { "[Font]\nName=\n", "", 9, 1 },                  // present and empty is empty
    };
    for (const auto& c : cases) {
        const TLanguageFont font = ReadLanguageFont(Language(c.file));
        EXPECT_EQ(font.Name, c.name) << c.file;
        EXPECT_EQ(font.Size, c.size) << c.file;
        EXPECT_EQ(font.Charset, c.charset) << c.file;
    }
}

TEST(LanguageTexts, SectionGivesUnescapedTextsAndNothingForAMissingKey)
{
    const platform::IniFile file = Language(
        "[TTestForm]\n.Caption=测试\nlbName.Caption=姓名：\\s\nlbName.Hint=\nlvUsers.Columns[2].Caption=第三列\n"
        "cbShow.Items.DelimitedText=一\\n二\\s\n[Other]\nlbOther.Caption=别处\n");
    const TLanguageSection section(file, "ttestform");
    EXPECT_EQ(section.Text(".Caption"), "测试");
    EXPECT_EQ(section.Text("LBNAME.caption"), "姓名： ");
    EXPECT_EQ(section.Text("lbName.Hint"), "");                    // present and empty
    EXPECT_EQ(section.Text("lbMissing.Caption"), std::nullopt);    // missing: the design text stays
    EXPECT_EQ(section.Text("lbOther.Caption"), std::nullopt);      // another window's
    EXPECT_EQ(section.Text(TLanguageSection::IndexedKey("lvUsers", "Columns", 2, "Caption")), "第三列");
    ASSERT_NE(section.Raw("cbShow.Items.DelimitedText"), nullptr);
    EXPECT_EQ(*section.Raw("cbShow.Items.DelimitedText"), "一\\n二\\s");
    EXPECT_EQ(section.Raw("cbMissing.Items.DelimitedText"), nullptr);
    EXPECT_EQ(TLanguageSection(Language(""), "TTestForm").Text(".Caption"), std::nullopt);
}

TEST(LanguageTexts, ComboItemsSplitAtEveryLineBreakOnly)
{
    struct {
        std::string raw;
        Items items;
    } cases[] = {
        { "在线\\n离开\\n忙碌", { "在线", "离开", "忙碌" } },
        { "", { "" } },
        { "a\\n", { "a", "" } },
        { "\\n\\n", { "", "", "" } },
        { "全\xE3\x80\x80角", { "全 角" } },          // the ideographic blank is a plain one
        { "a\x10" "b", { "a", "b" } },                // character 16 separates too
        { "a\\sb,c", { "a\\sb,c" } },                 // nothing else is an escape or a separator
        { "\\\\n", { "\\", "" } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(LanguageComboItems(c.raw), c.items) << c.raw;
}

TEST(LanguageTexts, DelimitedItemsSplitAtCommasAndBlanksOutsideQuotes)
{
    struct {
        std::string text;
        Items items;
    } cases[] = {
        { "a,b,c", { "a", "b", "c" } },
        { "  a , b ", { "a", "b" } },
        { "one two", { "one", "two" } },            // a blank separates too
        { "\"one two\",x", { "one two", "x" } },
        { "\"say \"\"hi\"\"\"", { "say \"hi\"" } },
        { "a,", { "a", "" } },                      // a trailing comma adds an empty item
        { "a,,b", { "a", "", "b" } },
        { "", {} },
        { "\"open", { "open" } },                   // a quote never closed ends with the text
        { "\"", { "" } },
        { "是,否", { "是", "否" } },
        { "\t\r\n是\r\n,\x01否", { "是", "否" } },   // control characters are blanks
        // A NUL ends the text wherever it stands (it once stopped the reader, which then added
        // empty items until memory ran out).
        { std::string("a,b\0c,d", 7), { "a", "b" } },
        { std::string("a\0", 2), { "a" } },
        { std::string("\0,x", 3), {} },
        { std::string("\"x\0y\",z", 7), { "x" } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(SplitDelimitedItems(c.text), c.items) << c.text;
}

TEST(LanguageTexts, QtTextsAreTheKnownKeysThatHaveAText)
{
    const platform::IniFile file = Language(
        "[QtTexts]\nQAbstractFileIconProvider.File=文件\nQAbstractFileIconProvider.Folder=文件夹\n"
        "QAbstractFileIconProvider.Drive=\nQFileDialog.Back=后退\n");
    const std::vector<std::pair<std::string, std::string>> expected {
        { "QAbstractFileIconProvider.Folder", "文件夹" }, { "QAbstractFileIconProvider.File", "文件" } };
    EXPECT_EQ(ReadQtTexts(file), expected);
    EXPECT_TRUE(ReadQtTexts(Language("[Other]\nQAbstractFileIconProvider.File=x\n")).empty());
}
