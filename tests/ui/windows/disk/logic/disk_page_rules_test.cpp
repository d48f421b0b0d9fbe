// The network-disk page's rules as tables: size, space and speed texts, names the user gives
// and the box of a forbidden character, tool bar and file menu enabling, deletion batches,
// where a name from the server may land, the icon cache's file names and the share list that
// keeps logins the client does not know.
#include <gtest/gtest.h>

#include "ui/windows/disk/logic/DiskPageRules.h"
#include "platform/IniFile.h"

#include <algorithm>
#include <set>

using namespace talvane::windows::disk;

// Sizes step by 1024 and speeds by 1000, so the two kinds of text must not share one divider. The
// tables sit on the values where a unit changes or a rounding shows.
TEST(DiskPageRules, SizeSpaceAndSpeedTexts)
{
    // Kilobytes are cut, not rounded: 1048575 / 1024 is 1023.99 and reads 1023KB, so the text does
    // not reach 1024KB just below a megabyte. From 1048576 on there is one decimal, 1572864 /
    // 1048576 = 1.5. A negative size reads as zero.
    const std::pair<int64_t, const char*> sizes[] = { { 0, "0B" }, { 1023, "1023B" }, { 1024, "1KB" },
        { 1048575, "1023KB" }, { 1048576, "1.0MB" }, { 1572864, "1.5MB" }, { -5, "0B" } };
    for (const auto& [bytes, text] : sizes)
        EXPECT_EQ(DiskSizeText(bytes), text) << bytes;

    // The used part is rounded to two decimals, 12949135 / 1048576 = 12.349 giving 12.35, while
    // the capacity 104857600 shows as a plain 100.
    EXPECT_EQ(DiskSpaceText(12949135, 104857600), "12.35M/100M");
    EXPECT_EQ(DiskSpaceText(0, 0), "0.00M/0M");

    struct Speed {
        int64_t done;
        uint64_t ms;
        const char* text;   // nullptr: nothing in the first second
    };
    // The speed is the bytes per whole second times 1.2, then divided by 1000 for each unit: 6000
    // reads 6.0KB, where a divider of 1024 would give 5.9KB, and 2400000 reads 2.4MB.
    const Speed speeds[] = {
        { 5000, 999, nullptr },           // no whole second yet
        { 500, 1000, "600字节/秒" },       // 500 * 1.2
        { 833, 1000, "1000字节/秒" },      // 999.6 rounds to 1000: still bytes
        { 10000, 2000, "6.0KB/秒" },       // 5000 * 1.2
        { 2000000, 1500, "2.4MB/秒" },     // whole seconds only: 2000000 / 1
    };
    for (const Speed& s : speeds) {
        auto text = DiskSpeedText(s.done, s.ms, "秒", "字节");
        // A row without a text needs an empty optional. In the other branch a missing result turns
        // into "-", so it fails with a readable difference and does not touch an empty optional.
        if (!s.text)
            EXPECT_FALSE(text.has_value()) << s.done;
        else
            EXPECT_EQ(text.value_or("-"), s.text) << s.done;
    }
    EXPECT_EQ(DiskProgressText(37, 100, "1KB/秒", "a.txt"), "(37%，1KB/秒)a.txt");
    // A total of 0 must give 0% and not a division by zero, and an empty file name leaves nothing
    // after the bracket.
    EXPECT_EQ(DiskProgressText(5, 0, "x", ""), "(0%，x)");
}

TEST(DiskPageRules, NamesTheUserGives)
{
    const std::vector<std::string> taken = { "Photos", "notes" };
    struct Case {
        const char* name;
        const char* oldName;
        TDiskNameCheck want;
    };
    // An empty oldName stands for a new entry. On a rename the entry's own old name does not count
    // as taken, so Photos may become photos although taken is compared in any case; notes belongs
    // to another entry and is refused.
    const Case cases[] = {
        { "", "", TDiskNameCheck::Empty },
        { "new", "", TDiskNameCheck::Ok },
        { "PHOTOS", "", TDiskNameCheck::Taken },          // any case
        { "a/b", "", TDiskNameCheck::BadCharacter },
        { "a\\b", "", TDiskNameCheck::BadCharacter },
        { "x:y", "", TDiskNameCheck::BadCharacter },
        { "q?", "", TDiskNameCheck::BadCharacter },
        { "<>", "", TDiskNameCheck::BadCharacter },
        { "Photos", "Photos", TDiskNameCheck::Unchanged },  // same case: nothing sent
        { "photos", "Photos", TDiskNameCheck::Ok },         // other case: sent
        { "notes", "Photos", TDiskNameCheck::Taken },
    };
    for (const Case& c : cases)
        EXPECT_EQ(CheckDiskName(c.name, taken, c.oldName), c.want) << c.name << " from " << c.oldName;
    // Blanks and tabs go at both ends only; the blank inside the name stays.
    EXPECT_EQ(TrimDiskName("  a b \t"), "a b");
}

// A name with a forbidden character: the shipped refusal, then each of the nine characters
// once, on a line of their own.
TEST(DiskPageRules, TheForbiddenCharactersBoxNamesEachCharacterOnce)
{
    platform::IniFile file;
    // The refusals come from the language file in the source tree, so a changed sentence there has
    // to be changed in the table below too. Without the file there is nothing to compare, hence
    // the ASSERT.
    ASSERT_TRUE(file.Load(std::string(TALVANE_SOURCE_DIR) + "/dist/Languages/CHT.ini"));
    const struct {
        const char* key;
        const char* shown;
    } cases[] = {
        { "StrDirVentExpress", "目录名中不能出现下列任何字符之一\n\\ / : * ? \" < > |" },
        { "StrStrFileVentExpress", "文件名中不能出现下列任何字符之一\n\\ / : * ? \" < > |" },
    };
    for (const auto& c : cases) {
        const std::string text = DiskBadNameText(file.ReadString("TMainForm", c.key));
        EXPECT_EQ(text, c.shown) << c.key;
        // The count runs over both lines of the box. A sentence that still listed a character
        // itself would make it appear twice, once there and once in the added line.
        for (char forbidden : kDiskBadNameCharacters)
            EXPECT_EQ(std::count(text.begin(), text.end(), forbidden), 1) << c.key << " " << forbidden;
    }
}

TEST(DiskPageRules, ToolBarAndFileMenu)
{
    struct Case {
        const char* what;
        TDiskPageState s;
        TDiskTools t;
    };
    // The messenger counts as connected unless a row says otherwise, so only the one offline row
    // has to name it.
    auto st = [](bool in, bool connecting, bool own, bool missions, bool parent, int selected, bool messenger = true) {
        TDiskPageState s;
        s.LoggedIn = in;
        s.Connecting = connecting;
        s.OwnDisk = own;
        s.MissionsShown = missions;
        s.HasParent = parent;
        s.Selected = selected;
        s.MessengerConnected = messenger;
        return s;
    };
    // The arguments follow the order of the columns in the table: up, new folder, delete, upload,
    // download, refresh, connect, disconnect, cancel all. The rows write them as 0 and 1.
    auto tools = [](bool up, bool newDir, bool del, bool upl, bool down, bool refresh, bool connect, bool disconnect,
                     bool cancelAll) {
        TDiskTools t;
        t.MoveUp = up, t.NewDir = newDir, t.Delete = del, t.Upload = upl, t.Download = down, t.Refresh = refresh;
        t.Connect = connect, t.Disconnect = disconnect, t.CancelAll = cancelAll;
        return t;
    };
    // MoveUp needs a parent folder, Delete and Download need a selection, and NewDir, Upload and
    // Delete need the own disk. Running missions switch off everything but Disconnect and
    // CancelAll, even with a parent and a selected row.
    const Case cases[] = {
        { "logged out", st(false, false, true, false, false, 0), tools(0, 0, 0, 0, 0, 0, 1, 0, 0) },
        { "logged out, messenger offline", st(false, false, true, false, false, 0, false), tools(0, 0, 0, 0, 0, 0, 0, 1, 0) },
        { "connecting", st(false, true, true, false, false, 0), tools(0, 0, 0, 0, 0, 0, 0, 0, 0) },
        { "own root, nothing selected", st(true, false, true, false, false, 0), tools(0, 1, 0, 1, 0, 1, 0, 1, 0) },
        { "own sub-folder, two selected", st(true, false, true, false, true, 2), tools(1, 1, 1, 1, 1, 1, 0, 1, 0) },
        { "friend's disk", st(true, false, false, false, true, 1), tools(1, 0, 0, 0, 1, 1, 0, 1, 0) },
        { "missions running", st(true, false, true, true, true, 1), tools(0, 0, 0, 0, 0, 0, 0, 1, 1) },
    };
    // The members are compared one by one, so a failure names the button as well as the row.
    for (const Case& c : cases) {
        const TDiskTools t = DiskToolsFor(c.s);
        EXPECT_EQ(t.MoveUp, c.t.MoveUp) << c.what;
        EXPECT_EQ(t.NewDir, c.t.NewDir) << c.what;
        EXPECT_EQ(t.Delete, c.t.Delete) << c.what;
        EXPECT_EQ(t.Upload, c.t.Upload) << c.what;
        EXPECT_EQ(t.Download, c.t.Download) << c.what;
        EXPECT_EQ(t.Refresh, c.t.Refresh) << c.what;
        EXPECT_EQ(t.Connect, c.t.Connect) << c.what;
        EXPECT_EQ(t.Disconnect, c.t.Disconnect) << c.what;
        EXPECT_EQ(t.CancelAll, c.t.CancelAll) << c.what;
    }
    struct Menu {
        const char* what;
        TDiskPageState s;
        bool newDir, del, rename, download, share;
    };
    // Rename and ShareSets take exactly one row, Delete and Download also take two. NewDir works
    // without a selection, but a friend's disk leaves only Download.
    const Menu menus[] = {
        { "one row on the own disk", st(true, false, true, false, false, 1), 1, 1, 1, 1, 1 },
        { "two rows", st(true, false, true, false, false, 2), 1, 1, 0, 1, 0 },
        { "one row on a friend's disk", st(true, false, false, false, false, 1), 0, 0, 0, 1, 0 },
        { "missions shown", st(true, false, true, true, false, 1), 0, 0, 0, 0, 0 },
        { "nothing selected", st(true, false, true, false, false, 0), 1, 0, 0, 0, 0 },
    };
    for (const Menu& m : menus) {
        const TDiskFileMenu got = DiskFileMenuFor(m.s);
        EXPECT_EQ(got.NewDir, m.newDir) << m.what;
        EXPECT_EQ(got.Delete, m.del) << m.what;
        EXPECT_EQ(got.Rename, m.rename) << m.what;
        EXPECT_EQ(got.Download, m.download) << m.what;
        EXPECT_EQ(got.ShareSets, m.share) << m.what;
    }
}

TEST(DiskPageRules, DeleteBatchesStayNearAKilobyte)
{
    // Numbers from 100000 to 100199 keep six digits, so each entry has the same length and the
    // split can be reckoned by hand.
    std::vector<std::string> keys;
    for (int i = 0; i < 200; ++i)
        keys.push_back("F" + std::to_string(100000 + i));   // 8 characters with the line feed
    const auto batches = DiskDeleteBatches(keys);
    ASSERT_EQ(batches.size(), 2u);
    // 127 entries make 1016 bytes, which is not beyond 1023, so the 128th still joins and closes
    // the batch at 128 * 8 = 1024.
    EXPECT_EQ(batches[0].size(), 1024u);   // sent once beyond 1023
    // The 72 entries left over make 1600 - 1024 = 576 bytes and go out as a last, shorter batch.
    EXPECT_EQ(batches[1].size(), 200u * 8 - 1024);
    std::string joined = batches[0] + batches[1];
    EXPECT_EQ(joined.substr(0, 8), "F100000\n");
    EXPECT_EQ(DiskDeleteBatches({ "D5" }), std::vector<std::string> { "D5\n" });
    // No keys give no batch at all, not one empty batch.
    EXPECT_TRUE(DiskDeleteBatches({}).empty());
}

TEST(DiskPageRules, NamesFromTheServerNeverLeaveTheChosenFolder)
{
    struct Case {
        const char* name;
        const char* want;   // nullptr: refused
    };
    // A bad name is refused whole and not cut down to its last part: "../evil" does not become
    // "evil". Only the exact names "." and ".." are refused for their dots, so "..x" passes. The
    // backslash is refused too, although Linux allows it in a file name, and so are control
    // characters.
    const Case cases[] = {
        { "report.pdf", "/home/u/Downloads/report.pdf" },
        { "..x", "/home/u/Downloads/..x" },
        { "名字.txt", "/home/u/Downloads/名字.txt" },
        { "..", nullptr },
        { ".", nullptr },
        { "", nullptr },
        { "../evil", nullptr },
        { "../../.bashrc", nullptr },
        { "/etc/passwd", nullptr },
        { "a/b", nullptr },
        { "a\\b", nullptr },
        { "..\\..\\x", nullptr },
        { "line\nfeed", nullptr },
        { "nul\x01", nullptr },
    };
    for (const Case& c : cases) {
        const auto got = DiskLocalTarget("/home/u/Downloads", c.name);
        if (c.want)
            EXPECT_EQ(got.value_or("-"), c.want) << c.name;
        else
            EXPECT_FALSE(got.has_value()) << c.name;
    }
    // 256 bytes is one more than the 255 that common Linux file systems take for a name.
    EXPECT_FALSE(DiskLocalTarget("/tmp", std::string(256, 'a')).has_value());
    // A folder that already ends in a slash does not get a second one.
    EXPECT_EQ(DiskLocalTarget("/tmp/", "a").value_or("-"), "/tmp/a");
}

TEST(DiskPageRules, IconCacheNamesStayInTheCacheFolder)
{
    // The extension is what follows the last dot of the last path part, in lower case. No
    // extension gives ".BMP"; one with an odd character or of twenty letters and digits gives
    // "_.BMP", so text from the name cannot add a path or a long tail.
    const std::pair<const char*, const char*> cases[] = {
        { "photo.JPG", "jpg.BMP" },
        { "a.tar.gz", "gz.BMP" },
        { "README", ".BMP" },
        { "trailing.", ".BMP" },
        { "x./../../y", ".BMP" },          // the last part has no extension
        { "x.a/b", ".BMP" },
        { "x.../..", ".BMP" },
        { "x.sh;rm", "_.BMP" },
        { "x.verylongextension123", "_.BMP" },
        { "dir/x.txt", "txt.BMP" },
    };
    for (const auto& [name, want] : cases)
        EXPECT_EQ(DiskIconCacheName(name), want) << name;
}

namespace {

// A plain function has no captures, so the set travels through ctx. It must point to a
// std::set<std::string>, since the cast is not checked.
bool KnownInSet(const std::string& login, void* ctx)
{
    return static_cast<std::set<std::string>*>(ctx)->count(login) > 0;
}

} // namespace

TEST(DiskPageRules, TheShareListKeepsLoginsTheClientDoesNotKnow)
{
    std::set<std::string> known = { "10002", "10003" };
    // Five lines become three rows: the leading blank and the carriage return are trimmed, the
    // empty line is skipped and the second 10002 is dropped.
    const auto rows = ShareRowsFromText(" 10002\n99999\n\n10003\n10002\r\n", &KnownInSet, &known);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].Login, "10002");
    EXPECT_TRUE(rows[0].Known);
    EXPECT_EQ(rows[1].Login, "99999");
    EXPECT_FALSE(rows[1].Known);
    // Saved without a change: nobody dropped.
    EXPECT_EQ(ShareRowsText(rows), "10002\n99999\n10003");
    // The picker now holds 10003 and 10005 only: the unknown login stays.
    const auto after = ShareRowsFromPicker({ "10003", "10005", "10003" }, rows);
    // The picker's logins come first, with 10003 once, then the old rows it could not show. 10002
    // was known and is no longer picked, so it goes.
    EXPECT_EQ(ShareRowsText(after), "10003\n10005\n99999");
    // Logins are matched in any case and the first spelling wins.
    EXPECT_EQ(JoinShareUsers(SplitShareUsers("a\nb\nA")), "a\nb");
}
