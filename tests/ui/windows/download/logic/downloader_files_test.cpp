// The download manager's three files: the first run's defaults (files and folders), the
// category tree saved and read back with unique ids, the missions in their three lists, and
// the folder history's delimited text.
#include "ui/windows/download/logic/DownloaderFiles.h"

#include "platform/XmlDocument.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace talvane::windows;
namespace fs = std::filesystem;

namespace {

// Gives each test an empty folder of its own, so that the first load meets no files and makes the
// defaults.
class DownloaderFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the final name over the X's, so this must be an array and not a pointer
        // to a literal.
        char tmpl[] = "/tmp/dlfilesXXXXXX";
        // The tests add file names directly, hence the slash at the end.
        folder = std::string(mkdtemp(tmpl)) + "/";
    }
    void TearDown() override { fs::remove_all(folder); }
    std::string folder;
};

TEST_F(DownloaderFolder, FirstRunMakesTheFilesAndDefaultFolders)
{
    TDownloaderFiles files(folder);
    // The categories come first, because LoadMissions needs the tree to turn stored ids into
    // categories.
    auto root = files.LoadCategories();
    auto lists = files.LoadMissions(*root);
    auto history = files.LoadDirHistory();
    EXPECT_TRUE(lists.Downloading.empty() && lists.Finished.empty() && lists.Deleted.empty());
    EXPECT_TRUE(history.empty());
    // The file names are checked letter by letter as they are on disk; another spelling would
    // leave a user's existing lists unread.
    for (const char* name : { "DownloaderMissons.XML", "DownloaderCategory.XML", "DownloaderDirHistory.XML" })
        EXPECT_TRUE(fs::exists(folder + name)) << name;
    EXPECT_EQ(root->Name, "已下载");
    EXPECT_EQ(root->ID, 0);
    EXPECT_EQ(root->Path, folder + "TCDownload");
    const char* names[] = { "软件", "电影", "音乐", "视频", "游戏" };
    ASSERT_EQ(root->Children.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(root->Children[size_t(i)]->Name, names[i]);
        // The root holds id 0, so the defaults count from 1.
        EXPECT_EQ(root->Children[size_t(i)]->ID, i + 1);
        EXPECT_TRUE(fs::is_directory(folder + "TCDownload/" + names[i])) << names[i];
    }
}

TEST_F(DownloaderFolder, CategoriesSavedAndReadBack)
{
    TDownloaderFiles files(folder);
    auto root = files.LoadCategories();
    TTalvaneDownloaderCategory* software = root->Children[0].get();
    const int32_t id = NewCategoryID(*root, 987654);
    // The ampersand and the quotes have to survive as an XML attribute.
    TTalvaneDownloaderCategory* tools = software->AddChild(id, "工具 & \"引号\"", "/tmp/工具");
    // The same number is passed a second time after the first child is in the tree, so
    // NewCategoryID has to step aside to a free one.
    tools->AddChild(NewCategoryID(*root, 987654), "深层", "/tmp/深层");
    root->RemoveChild(root->Children[4].get());   // 游戏
    files.SaveCategories(*root);

    // A new object, so nothing can come from the memory of the first.
    auto back = TDownloaderFiles(folder).LoadCategories();
    const auto a = root->Flatten(), b = back->Flatten();
    // The sizes must agree before the loop, which indexes both lists with one counter. The second
    // member of an entry is its depth, so a node under the wrong parent level shows up too.
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].first->Name, b[i].first->Name);
        EXPECT_EQ(a[i].first->Path, b[i].first->Path);
        EXPECT_EQ(a[i].first->ID, b[i].first->ID);
        EXPECT_EQ(a[i].second, b[i].second);
    }
    EXPECT_EQ(back->Find(id)->Parent->Name, "软件");
}

TEST_F(DownloaderFolder, TwiceStoredIdsAreMadeUnique)
{
    // B repeats the id of A, and C repeats the 0 of the root, so both have to get new ids on
    // loading.
    testsupport::WriteFile(folder + "DownloaderCategory.XML",
        "<?xml version=\"1.0\"?><CategoryNode Name=\"已下载\" Path=\"/x\" ID=\"0\">"
        "<Category Name=\"A\" Path=\"/a\" ID=\"7\"/><Category Name=\"B\" Path=\"/b\" ID=\"7\"/>"
        "<Category Name=\"C\" Path=\"/c\" ID=\"0\"/></CategoryNode>");
    auto root = TDownloaderFiles(folder).LoadCategories();
    ASSERT_EQ(root->Children.size(), 3u);
    EXPECT_EQ(root->Children[0]->ID, 7) << "the first keeps its id: missions filed under it stay there";
    EXPECT_NE(root->Children[1]->ID, 7);
    EXPECT_NE(root->Children[2]->ID, 0);
    EXPECT_NE(root->Children[1]->ID, root->Children[2]->ID);
}

TEST_F(DownloaderFolder, MissionsInTheirListsComeBackStopped)
{
    TDownloaderFiles files(folder);
    auto root = files.LoadCategories();
    TDownloaderLists lists;
    // Builds one mission of the given state. A category id that is not in the tree goes into
    // StoredCategoryID, since there is no node for FCategory to point to.
    auto make = [&](uint8_t type, int32_t category, const std::string& name) {
        auto m = std::make_unique<TTalvaneDownloaderMission>();
        m->FMissionType = type;
        m->FURL = "http://example.com/" + name;
        m->FCategory = root->Find(category);
        if (!m->FCategory)
            m->StoredCategoryID = category;
        m->FLocalDir = "/tmp/下载/";
        m->FLocalFileName = name;
        // -1 stands for a size not known yet and must come back as -1, not as 0.
        m->FFileSize = type == mtFinished ? 4096 : -1;
        m->FReceivedSize = 1234;
        m->FAddDate = DateTimeFromText("2026-12-14 10:11:12");
        m->FUsedTicket = 65000;
        // This log is set so that the check below can show it is not read back.
        m->FStatusText = "log\r\nline";
        m->FFromURL = "http://example.com/page?a=1&b=<2>";
        return m;
    };
    lists.Downloading.push_back(make(mtDownloading, 1, "a.zip"));
    lists.Downloading.push_back(make(mtFailed, 2, "b.zip"));
    lists.Finished.push_back(make(mtFinished, 3, "c.mp3"));
    // No category has the id 4242, so this mission comes back without one.
    lists.Finished.push_back(make(mtFinished, 4242, "orphan.bin"));
    lists.Deleted.push_back(make(mtStopped, 0, "d 空格.txt"));
    files.SaveMissions(lists);

    auto back = files.LoadMissions(*root);
    ASSERT_EQ(back.Downloading.size(), 2u);
    ASSERT_EQ(back.Finished.size(), 2u);
    ASSERT_EQ(back.Deleted.size(), 1u);
    EXPECT_EQ(back.Downloading[0]->FMissionType, mtStopped) << "a running download does not start by itself";
    // A failed mission is stopped as well after loading, so what is left in this list waits for
    // the user.
    EXPECT_EQ(back.Downloading[1]->FMissionType, mtStopped);
    const auto& c = *back.Finished[0];
    EXPECT_EQ(c.FMissionType, mtFinished);
    EXPECT_EQ(c.FURL, "http://example.com/c.mp3");
    EXPECT_EQ(c.FCategory, root->Find(3));
    EXPECT_EQ(c.FLocalDir, "/tmp/下载/");
    EXPECT_EQ(c.FFileSize, 4096);
    EXPECT_EQ(c.FReceivedSize, 1234);
    EXPECT_EQ(DateTimeText(c.FAddDate), "2026-12-14 10:11:12");
    EXPECT_EQ(c.FUsedTicket, 65000);
    EXPECT_EQ(c.FStatusText, c.FURL + "\r\n") << "the log starts again from the address";
    EXPECT_EQ(c.FFromURL, "http://example.com/page?a=1&b=<2>");
    EXPECT_EQ(back.Finished[1]->FCategory, nullptr);
    EXPECT_EQ(back.Finished[1]->CategoryID(), 4242) << "an unmatched category id is kept for the next save";
    EXPECT_EQ(back.Downloading[0]->FFileSize, -1);
    // Id 0 is a real category, the root, and must not be taken for "none".
    EXPECT_EQ(back.Deleted[0]->FCategory, root.get());
    EXPECT_EQ(back.Deleted[0]->FLocalFileName, "d 空格.txt");
}

TEST_F(DownloaderFolder, AnUnreadableMissionFileIsKeptAndRaises)
{
    TDownloaderFiles files(folder);
    auto root = files.LoadCategories();
    testsupport::WriteFile(folder + "DownloaderMissons.XML", "<Missions><broken");
    EXPECT_THROW(files.LoadMissions(*root), platform::XmlError);
    // Saving is refused as well, even with empty lists: writing now would replace the user's
    // missions with nothing.
    EXPECT_THROW(files.SaveMissions({}), platform::XmlError);
    // Not one byte of the file may have changed, so that it can still be repaired by hand.
    EXPECT_EQ(testsupport::ReadFile(folder + "DownloaderMissons.XML"), "<Missions><broken");
}

TEST(DownloaderDirHistory, DelimitedTextBothWays)
{
    // A blank, a comma or a quote makes an entry quoted, with each inner quote doubled. The empty
    // entry is simply nothing between two commas, and it has to come back as an entry.
    const std::vector<std::string> folders = { "/home/a", "/home/with blank", "/x,y", "/q\"uote", "", "/中文" };
    const std::string text = DelimitedText(folders);
    EXPECT_EQ(text, "/home/a,\"/home/with blank\",\"/x,y\",\"/q\"\"uote\",,/中文");
    EXPECT_EQ(ParseDelimitedText(text), folders);
    // Unquoted blanks also separate.
    EXPECT_EQ(ParseDelimitedText("/a /b,/c"), (std::vector<std::string> { "/a", "/b", "/c" }));
    // An empty text means no folders, not one folder without a name.
    EXPECT_TRUE(ParseDelimitedText("").empty());
}

TEST_F(DownloaderFolder, DirHistorySavedAndReadBack)
{
    TDownloaderFiles files(folder);
    files.SaveDirHistory({ "/tmp/a b", "/tmp/c" });
    EXPECT_EQ(TDownloaderFiles(folder).LoadDirHistory(), (std::vector<std::string> { "/tmp/a b", "/tmp/c" }));
    // An empty list must overwrite the stored one; if it were skipped, a cleared history would
    // return on the next load.
    files.SaveDirHistory({});
    EXPECT_TRUE(files.LoadDirHistory().empty());
}

} // namespace
