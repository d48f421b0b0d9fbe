// The shipped language file against the table of its texts (shipped_texts.tsv beside this
// file): every text the table names is in the file, in its section, word for word.
#include <gtest/gtest.h>

#include "platform/IniFile.h"

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Checks the shipped CHT.ini against a tab-separated table kept in the source tree. ReadTable cuts
// each line into cells with SplitTabs, builds rows of section, key, text and optional note, and
// collects format faults in a string that both tests assert empty before they use the rows. The
// first test looks up the rows in the language file; the second reads the table alone and pins
// some of its texts and whether they carry a note. A row keeps its line number so that a failure
// can point back into the table.
struct ShippedText {
    int line = 0;
    std::string section, key, text, note;
};

std::vector<std::string> SplitTabs(const std::string& line)
{
    std::vector<std::string> cells;
    std::string cell;
    std::istringstream in(line);
    while (std::getline(in, cell, '\t'))
        cells.push_back(cell);
    // getline yields no cell after a final tab, so "S\tK\t" would come out as two cells. The empty
    // one added here makes it three: a row whose text is empty.
    if (!line.empty() && line.back() == '\t')
        cells.push_back(std::string());
    return cells;
}

std::vector<ShippedText> ReadTable(std::string* error)
{
    std::ifstream in(std::string(TALVANE_SOURCE_DIR) + "/tests/ui/shell/logic/shipped_texts.tsv");
    if (!in) {
        *error = "the table cannot be read";
        return {};
    }
    std::vector<ShippedText> rows;
    std::string line;
    // The count advances in the loop header, so skipped comments and blank lines are counted too
    // and the number matches the one an editor shows.
    for (int no = 1; std::getline(in, line); ++no) {
        if (line.empty() || line[0] == '#')
            continue;
        const std::vector<std::string> cells = SplitTabs(line);
        // Three cells are a row without a note. A bad line is noted and passed over, so one run
        // reports them all.
        if (cells.size() < 3 || cells.size() > 4) {
            *error += "line " + std::to_string(no) + ": not three or four cells\n";
            continue;
        }
        rows.push_back({ no, cells[0], cells[1], cells[2], cells.size() == 4 ? cells[3] : std::string() });
    }
    return rows;
}

TEST(ShippedTexts, TheLanguageFileHoldsEveryTextOfTheTable)
{
    std::string error;
    const std::vector<ShippedText> rows = ReadTable(&error);
    ASSERT_TRUE(error.empty()) << error;
    // A table that lost most of its lines checks nothing.
    ASSERT_GT(rows.size(), 500u);

    platform::IniFile file;
    ASSERT_TRUE(file.Load(std::string(TALVANE_SOURCE_DIR) + "/dist/Languages/CHT.ini"));
    // Section and key are compared as a pair: the same key may appear in two sections, but not
    // twice in one.
    std::set<std::pair<std::string, std::string>> seen;
    for (const ShippedText& row : rows) {
        SCOPED_TRACE("table line " + std::to_string(row.line) + ": [" + row.section + "] " + row.key);
        EXPECT_TRUE(seen.insert({ row.section, row.key }).second) << "named twice";
        const std::string* text = file.Find(row.section, row.key);
        // Has to be an ASSERT, since the next line dereferences the pointer. It ends the test at
        // the first missing text.
        ASSERT_NE(text, nullptr) << "missing from the language file";
        EXPECT_EQ(*text, row.text);
        EXPECT_EQ(row.note.find('\n'), std::string::npos);
    }
}

// What the table's own rows promise: the texts changed from the first release's say why, and
// the texts the user sees in the main window's lists and menus are the ones fixed here.
TEST(ShippedTexts, TheTableHoldsTheTextsThatChanged)
{
    std::string error;
    const std::vector<ShippedText> rows = ReadTable(&error);
    ASSERT_TRUE(error.empty()) << error;
    // The result points into rows, so it is valid only while rows lives unchanged.
    auto find = [&](const std::string& section, const std::string& key) -> const ShippedText* {
        for (const ShippedText& row : rows)
            if (row.section == section && row.key == key)
                return &row;
        return nullptr;
    };
    const struct {
        const char* section;
        const char* key;
        const char* text;
        bool changedOnPurpose;
    } cases[] = {
        { "TMainForm", "LVTeams", "Ostrelo 群", false },
        { "TMainForm", "LVSearch", "查找", false },
        { "TMainForm", "StrFilterKeyword", "查找联系人...", false },
        { "TMainForm", "StrMoveTo", "移动至(&Z)...", false },
        { "TMainForm", "StrSorryCanNotTalkMe", "对不起，不可以和自己对话！", false },
        { "TMainForm", "StrDirVentExpress", "目录名中不能出现下列任何字符之一", false },
        { "TMainForm", "StrYouSelf", "您自己", false },
        { "TMainForm", "StrAlreadyTaskHit", "已在任务队列中！", false },
        { "TMainForm", "StrNotServer", "没有服务器", false },
        { "TMainForm", "StrExitMoreTeam", "您 退出了群组:\\s", false },
        { "TMainForm", "actBrowserNetWorkDisk.Caption", "浏览共享文件(&N)...", false },
        { "TMainForm", "Application.Title", "Ostrelo", true },
        { "TMainForm", ".Caption", "Ostrelo", true },
        { "TMainForm", "StrUnConnectNetWorkVeError", "连接失败，服务器版本错误", true },
        { "TTalkingForm", "StrServerUDP", "连接方式: UDP直连", true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("[") + c.section + "] " + c.key);
        const ShippedText* row = find(c.section, c.key);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->text, c.text);
        // Holds both ways: a changed text needs a note, and an unchanged one must have none.
        EXPECT_EQ(!row->note.empty(), c.changedOnPurpose);
    }
}

} // namespace
