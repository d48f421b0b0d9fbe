// The favourites store on a real folder: names from pages stay inside it, shortcuts read as
// the shortcut files say, the walk skips what it should, and site icons fetched from a real
// HTTP server leave no file behind when the fetch fails.
#include "ui/windows/browser/logic/FavoritesStore.h"

#include "platform/Http.h"
#include "tests/support/HttpTestServer.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace fs = std::filesystem;

namespace {

using namespace talvane::windows;

// Each test gets a new fixture and with it an empty tree. The favourites folder is named but not
// created, so a store has to make it on its first write.
class FavoritesStoreTest : public ::testing::Test {
protected:
    FavoritesStoreTest()
    {
        // The process id keeps test programs running at the same time out of each other's folders;
        // a leftover with the same id is removed before use.
        root = fs::temp_directory_path() / ("favorites-store-test-" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "user");
        folder = (root / "user" / "Favorites").string();
    }
    ~FavoritesStoreTest() override { fs::remove_all(root); }

    // Every regular file under root outside the favourites folder.
    std::vector<std::string> FilesOutside() const
    {
        std::vector<std::string> out;
        // rfind with position 0 matches only at the start, so this asks whether the path begins
        // with the favourites folder.
        for (auto& e : fs::recursive_directory_iterator(root))
            if (e.is_regular_file() && e.path().string().rfind(folder, 0) != 0)
                out.push_back(e.path().string());
        return out;
    }

    fs::path root;
    // Two levels below root on purpose: a name that escaped through "../" or "../../" would still
    // land under root, where FilesOutside sees it and the destructor removes it.
    std::string folder;
};

// Separators and control characters each become one blank, then blanks and dots are trimmed from
// both ends. "../../etc/passwd" turns into ".. .. etc passwd" and ends as "etc passwd"; names made
// only of dots, blanks or separators end empty, and the caller needs another name.
TEST(FavoriteNames, NamesFromOutsideBecomeOnePathElement)
{
    struct Case {
        // Strings rather than char pointers, because the row with a NUL needs its length of 8
        // given: a pointer would end the text at "nul".
        std::string in, out;
    } cases[] = {
        { "Example page", "Example page" },
        { "../../etc/passwd", "  etc passwd" },
        { "..", "" },
        { ".", "" },
        { " . ", "" },
        { "...hidden", "hidden" },
        { "a\\b/c", "a b c" },
        { std::string("nul\0byte", 8), "nul byte" },
        { "line\r\nbreak\t", "line  break" },
        { "/", "" },
        { "新闻首页", "新闻首页" },
        { "trailing dots...", "trailing dots" },
    };
    for (const Case& c : cases) {
        std::string expected = c.out;
        // Ends are trimmed of blanks and dots.
        size_t b = expected.find_first_not_of(" .");
        // Applies the same trimming to the table's text, so a row may keep its outer blanks: "
        // etc passwd" starts at 2 and becomes "etc passwd". Without a character to keep there is
        // no start, and the result is empty.
        expected = b == std::string::npos ? "" : expected.substr(b, expected.find_last_not_of(" .") - b + 1);
        EXPECT_EQ(SafeFavoriteName(c.in), expected) << c.in;
    }
    // Long titles are cut at a character boundary.
    std::string longTitle;
    // Each character takes three bytes in UTF-8, 300 in all, so a length that does not divide by 3
    // would mean a character was split.
    for (int i = 0; i < 100; ++i)
        longTitle += "页";
    std::string cut = SafeFavoriteName(longTitle);
    EXPECT_LE(cut.size(), kMaxFavoriteNameBytes);
    EXPECT_EQ(cut.size() % 3, 0u);
}

// Titles and folder arguments are treated differently: a title is only a wish and is cleaned, so
// Add succeeds inside the folder, while a folder argument that points outside is refused and
// nothing is written.
TEST_F(FavoritesStoreTest, HostileTitlesAndFoldersNeverLeaveTheFolder)
{
    TFavoritesStore store(folder);
    // The ".." title is left empty by cleaning and still has to be stored under some name. The
    // last title gives its length of 6 so that the text behind the NUL reaches the store.
    const std::string titles[] = { "../outside", "../../x", "/etc/cron.d/evil", "..", "a/../../b", "\\..\\..\\c",
        std::string("z\0../y", 6) };
    for (const std::string& title : titles)
        EXPECT_TRUE(store.Add(title, "http://example.com/")) << title;
    EXPECT_FALSE(store.Add("x", "http://example.com/", "../user"));
    EXPECT_FALSE(store.Add("x", "http://example.com/", ".."));
    EXPECT_FALSE(store.Add("x", "http://example.com/", "/tmp"));
    EXPECT_FALSE(store.MakeFolder("..", ""));
    EXPECT_FALSE(store.MakeFolder("x", "../.."));
    std::optional<std::string> added = store.Add("fine", "http://example.com/");
    ASSERT_TRUE(added);
    EXPECT_EQ(store.Rename(*added, "../../moved"), "moved.url") << "an unsafe name becomes a safe one inside";
    EXPECT_FALSE(store.Move(*added, ".."));
    EXPECT_FALSE(store.Remove(".."));
    EXPECT_FALSE(store.Remove("../user"));
    // An empty path stands for the favourites folder itself; accepting it would delete every
    // favourite.
    EXPECT_FALSE(store.Remove(""));
    EXPECT_TRUE(FilesOutside().empty());
    EXPECT_TRUE(fs::exists(root / "user"));
    // Seven titles and "fine", which was renamed but not lost, make 8. A smaller number would mean
    // one title had overwritten another.
    EXPECT_EQ(store.Load().Items.size(), std::size(titles) + 1);
}

TEST_F(FavoritesStoreTest, ALinkInsideTheFolderIsNotFollowed)
{
    TFavoritesStore store(folder);
    // Comes before the link is made, because this call also creates the favourites folder the link
    // is put in.
    ASSERT_TRUE(store.MakeFolder("real"));
    fs::create_directories(root / "elsewhere");
    testsupport::WriteFile((root / "elsewhere" / "secret.url").string(), "[InternetShortcut]\nURL=http://secret/\n");
    fs::create_directory_symlink(root / "elsewhere", fs::path(folder) / "link");
    EXPECT_FALSE(store.Add("x", "http://example.com/", "link"));
    EXPECT_FALSE(store.Remove("link/secret.url"));
    TFavoriteFolder tree = store.Load();
    ASSERT_EQ(tree.Folders.size(), 1u);
    EXPECT_EQ(tree.Folders[0].Name, "real");
    // The target must survive: removing through the link would have deleted a file outside the
    // favourites.
    EXPECT_TRUE(fs::exists(root / "elsewhere" / "secret.url"));
}

TEST_F(FavoritesStoreTest, ShortcutsReadAsTheirFilesSay)
{
    fs::create_directories(fs::path(folder) / "News");
    // Made directly on the disk, since MakeFolder would change the ".ini" in the name and the
    // skipping could not be tested.
    fs::create_directories(fs::path(folder) / "cfg.ini.d");
    // BASEURL in the DEFAULT section wins over URL. Only one ".url" is taken off for the title, so
    // "a.url.url" shows as "a.url". Other files, such as notes.txt, keep their extension and have
    // no address.
    struct Case {
        const char* file;
        const char* text;
        bool shown;
        const char* title;
        const char* url;
        const char* icon;
    } cases[] = {
        { "Plain.url", "[InternetShortcut]\nURL=http://plain.example/\n", true, "Plain", "http://plain.example/", "" },
        { "Based.url", "[DEFAULT]\nBASEURL=http://base.example/\n[InternetShortcut]\nURL=http://other.example/\n", true,
            "Based", "http://base.example/", "" },
        { "Icon.url", "[InternetShortcut]\nURL=http://i.example/\nIconFile=http://i.example/favicon.ico\n", true, "Icon",
            "http://i.example/", "http://i.example/favicon.ico" },
        { "notes.txt", "just text", true, "notes.txt", "", "" },
        { "a.url.url", "[InternetShortcut]\nURL=http://twice/\n", true, "a.url", "http://twice/", "" },
        { "desktop.ini", "[InternetShortcut]\nURL=http://skip/\n", false, "", "", "" },
        { "Shortcut.lnk", "x", false, "", "", "" },
        { "News/Daily.url", "[InternetShortcut]\nURL=https://daily.example/\n", true, "Daily", "https://daily.example/", "" },
    };
    for (const Case& c : cases)
        testsupport::WriteFile((fs::path(folder) / c.file).string(), c.text);
    TFavoritesStore store(folder);
    TFavoriteFolder tree = store.Load();
    ASSERT_EQ(tree.Folders.size(), 1u) << "a folder whose name holds .ini is not shown";
    EXPECT_EQ(tree.Folders[0].Name, "News");
    // Puts both levels in one list; paths are relative to the favourites folder, so
    // "News/Daily.url" stays distinct.
    std::vector<TFavorite> all = tree.Items;
    all.insert(all.end(), tree.Folders[0].Items.begin(), tree.Folders[0].Items.end());
    for (const Case& c : cases) {
        auto it = std::find_if(all.begin(), all.end(), [&](const TFavorite& f) {
            return f.Path == c.file;
        });
        // Has to stop the test on a mismatch, because the lines below use the iterator, which must
        // not be the end.
        ASSERT_EQ(it != all.end(), c.shown) << c.file;
        if (!c.shown)
            continue;
        EXPECT_EQ(it->Title, c.title) << c.file;
        EXPECT_EQ(it->URL, c.url) << c.file;
        EXPECT_EQ(it->IconFile, c.icon) << c.file;
    }
}

TEST_F(FavoritesStoreTest, AddingRenamingMovingAndRemoving)
{
    TFavoritesStore store(folder);
    // The line breaks are dropped when the value is written. Kept, they would start a DEFAULT
    // section whose BASEURL takes the place of the real address on reading.
    std::optional<std::string> first = store.Add("首页 - Example", "http://example.com/\r\n[DEFAULT]\r\nBASEURL=http://evil/");
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, "首页 - Example.url");
    std::optional<TFavorite> read = store.Read(*first);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->Title, "首页 - Example");
    EXPECT_EQ(read->URL, "http://example.com/[DEFAULT]BASEURL=http://evil/") << "a value stays on its line";

    // A taken name gets a number before the extension instead of replacing the file. An empty
    // title falls back to the host with its port.
    EXPECT_EQ(store.Add("首页 - Example", "http://example.com/2"), "首页 - Example (2).url");
    EXPECT_EQ(store.Add("", "https://host.example:8443/path?q"), "host.example:8443.url");
    std::optional<std::string> sub = store.MakeFolder("Work");
    ASSERT_TRUE(sub);
    // Unlike Add, a folder whose name is taken is refused, not numbered.
    EXPECT_FALSE(store.MakeFolder("Work"));
    // Move and Rename return the new relative path, and later calls must use that one, as the old
    // path no longer names the item.
    std::optional<std::string> moved = store.Move(*first, *sub);
    ASSERT_TRUE(moved);
    EXPECT_EQ(*moved, "Work/首页 - Example.url");
    // A folder cannot be moved into itself.
    EXPECT_FALSE(store.Move(*sub, *sub));
    std::optional<std::string> renamed = store.Rename(*moved, "Renamed");
    ASSERT_TRUE(renamed);
    EXPECT_EQ(*renamed, "Work/Renamed.url");
    EXPECT_EQ(store.Read(*renamed)->URL.substr(0, 19), "http://example.com/");
    EXPECT_EQ(store.Rename(*sub, "Job"), "Job");
    // Names the walk would skip are written so that they stay visible.
    EXPECT_EQ(store.Add("read setup.ini first", "http://e/"), "read setup_ini first.url");
    EXPECT_EQ(store.MakeFolder("x.lnk"), "x_lnk");
    EXPECT_TRUE(store.Remove("read setup_ini first.url"));
    EXPECT_TRUE(store.Remove("x_lnk"));
    // Job still holds Renamed.url, so this also covers removing a folder with its contents.
    EXPECT_TRUE(store.Remove("Job"));
    TFavoriteFolder tree = store.Load();
    EXPECT_TRUE(tree.Folders.empty());
    // Left are the numbered copy and the one named after its host.
    EXPECT_EQ(tree.Items.size(), 2u);
}

TEST_F(FavoritesStoreTest, SiteIconsFromARealServerAndNoFileAfterAFailure)
{
    HttpTestServer server;
    // The length of 8 is needed because the body starts with a NUL and would otherwise be empty.
    server.Set("/favicon.ico", { .body = std::string("\0\0\1\0icon", 8) });
    server.Set("/missing.ico", { .status = 404, .reason = "Not Found", .body = "no" });
    // The body stops after 100 of 5000 bytes, and such a partial icon must count as a failure.
    server.Set("/cut.ico", { .body = std::string(5000, 'x'), .cutAfter = 100 });
    const std::string downloads = (root / "user" / "DownloadFiles").string();
    fs::create_directories(downloads);
    struct Case {
        const char* title;
        std::string icon;
        bool fetched;
    } cases[] = {
        { "Good", server.Url("/favicon.ico"), true },
        { "Missing", server.Url("/missing.ico"), false },
        { "Cut", server.Url("/cut.ico"), false },
        { "Local", "file:///etc/hostname", false },
        { "../../Escape", server.Url("/favicon.ico"), true },
    };
    for (const Case& c : cases) {
        TFavorite favorite { c.title, "http://example.com/", c.icon, "" };
        // The name joins the cleaned title and the last part of the icon address, giving
        // "Goodfavicon.ico". Titles thus keep apart icons that share a file name. A name is also
        // given for the file: address, which only the fetch refuses.
        const std::string file = FavoriteIconFile(downloads, favorite);
        ASSERT_FALSE(file.empty()) << c.title;
        EXPECT_EQ(fs::path(file).parent_path(), fs::path(downloads)) << c.title;
        EXPECT_EQ(FetchFavoriteIcon(c.icon, file, {}), c.fetched) << c.title;
        EXPECT_EQ(fs::exists(file), c.fetched) << c.title << ": a failed fetch leaves no file";
    }
    EXPECT_EQ(FavoriteIconFile(downloads, TFavorite { "NoIcon", "http://e/", "", "" }), "");
    EXPECT_EQ(testsupport::ReadFile(downloads + "/Goodfavicon.ico"), std::string("\0\0\1\0icon", 8));
    // Nothing but the icons landed in the downloads folder.
    size_t count = 0;
    for (auto& e : fs::directory_iterator(downloads)) {
        (void)e;
        ++count;
    }
    // The rows Good and Escape. A temporary file left by one of the failed fetches would raise the
    // count.
    EXPECT_EQ(count, 2u);
}

} // namespace
