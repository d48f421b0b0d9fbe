// The download manager's texts and names: sizes, speeds, times and progress as the rows show
// them, the save name proposed for an address (and kept inside its folder), the schemes a
// mission may fetch, and unique category ids.
#include "ui/windows/download/logic/DownloaderMission.h"

#include <gtest/gtest.h>

using namespace talvane::windows;

namespace {

TEST(DownloaderTexts, SizesSpeedsAndTimes)
{
    // B, KB and MB each run up to and including 1024: 1024 bytes still read as B and 1025 moves on
    // to KB. KB has no decimals while MB and GB have one, and a negative size means not known.
    const std::pair<int64_t, const char*> sizes[] = {
        { -1, "未知" }, { 0, "0 B" }, { 1024, "1024 B" }, { 1025, "1 KB" }, { 1048576, "1024 KB" },
        { 1048577, "1.0 MB" }, { 5242880, "5.0 MB" }, { 1073741824, "1024.0 MB" }, { 1073741825, "1.0 GB" },
        { 3LL * 1073741824 / 2, "1.5 GB" },
    };
    for (const auto& [size, text] : sizes)
        EXPECT_EQ(FormatByteSize(size), text) << size;
    // The second argument stands in for the byte unit and brings its own leading space.
    EXPECT_EQ(FormatByteSize(1000, " 字节"), "1000 字节");

    const std::pair<int64_t, const char*> speeds[] = {
        { 0, "0 B/s" }, { 512, "512 B/s" }, { 1024, "1024 B/s" }, { 2048, "2 KB/s" }, { 1048576, "1024 KB/s" },
        { 1572864, "1.5 MB/s" },
    };
    for (const auto& [speed, text] : speeds)
        EXPECT_EQ(FormatSpeed(speed), text) << speed;

    // Parts that are zero are left out: 7205 is 2 × 3600 + 5, so no minutes appear, and zero
    // seconds give an empty text.
    const std::pair<int64_t, const char*> times[] = {
        { 0, "" }, { 59, "59秒" }, { 60, "1分" }, { 3600, "1小时" }, { 3661, "1小时1分1秒" }, { 7205, "2小时5秒" },
    };
    for (const auto& [seconds, text] : times)
        EXPECT_EQ(FormatSeconds(seconds), text) << seconds;

    // The percentage is cut, not rounded, so 999 of 1000 stays at 99%. An unknown size counts as
    // 0%, and a size of zero as 100%, which also keeps a division by zero out.
    const std::tuple<int64_t, int64_t, const char*> progress[] = {
        { 0, -1, "0 B(0%)" }, { 2048, -1, "2 KB(0%)" }, { 0, 100, "0 B(0%)" }, { 50, 100, "50 B(50%)" },
        { 100, 100, "100 B(100%)" }, { 5, 0, "5 B(100%)" }, { 999, 1000, "999 B(99%)" },
    };
    for (const auto& [received, size, text] : progress)
        EXPECT_EQ(FormatProgress(received, size), text) << received << "/" << size;
}

TEST(DownloaderTexts, RowOfARunningMission)
{
    TTalvaneDownloaderMission m;
    m.FLocalFileName = "setup.tar.gz";
    m.FFileSize = 10 * 1048576;
    m.FReceivedSize = 4 * 1048576;
    // Speed is measured from this mark: 4 - 3 = 1 MB since tick 10000, and 500 ms at tick 10500,
    // gives 2 MB/s. The 6 MB still to come then take 3 seconds.
    m.FLastReceivedSize = 3 * 1048576;
    m.FLastStartTicket = 10000;
    m.FUsedTicket = 65000;
    m.FMissionType = mtDownloading;
    TMissionRow row = MissionRow(m, 10500);   // 1 MB in half a second
    EXPECT_EQ(row.Name, "setup.tar.gz");
    // The type is the last extension alone, not .tar.gz.
    EXPECT_EQ(row.Type, ".gz");
    EXPECT_EQ(row.Size, "10.0 MB");
    EXPECT_EQ(row.Progress, "4.0 MB(40%)");
    EXPECT_EQ(row.Speed, "2.0 MB/s");
    EXPECT_EQ(row.Used, "1分5秒");
    EXPECT_EQ(row.Remaining, "3秒");
    EXPECT_EQ(row.Icon, 9);

    // The counters are unchanged here, so it is the mission type alone that blanks speed and
    // remaining time.
    m.FMissionType = mtStopped;
    row = MissionRow(m, 10500);
    EXPECT_EQ(row.Speed, "");
    EXPECT_EQ(row.Remaining, "");
    EXPECT_EQ(row.Icon, 10);
    m.FFileSize = -1;
    EXPECT_EQ(MissionRow(m, 10500).Size, "未知");
    const std::pair<uint8_t, int> icons[] = { { 0, 10 }, { 1, 9 }, { 2, 11 }, { 3, 3 }, { 4, 3 } };
    for (const auto& [type, icon] : icons)
        EXPECT_EQ(MissionIcon(type), icon) << int(type);
}

TEST(DownloaderNames, SaveNameFromTheAddress)
{
    // An address ending in a slash gives an empty name yet still succeeds. The doubly encoded
    // %252F shows that the name is cut out before it is fully decoded: decoding first would yield
    // a/../b and leave just b.
    const std::pair<const char*, const char*> cases[] = {
        { "http://example.com/files/setup.exe", "setup.exe" },
        { "http://example.com/a%20b.zip", "a b.zip" },
        { "http://example.com/dir/", "" },
        { "http://example.com\\dir\\win.zip", "win.zip" },
        { "http://example.com/%E4%B8%AD%E6%96%87.txt", "中文.txt" },
        // A name that would leave the folder stays inside it.
        { "http://example.com/..", "_" },
        { "http://example.com/%2e%2e", "_" },
        { "http://example.com/a%252F..%252Fb", "a_.._b" },
        { "http://example.com/x%0D%0Ay.txt", "x__y.txt" },
        { "http://example.com/%20%20name%20", "name" },
    };
    for (const auto& [url, name] : cases) {
        // Starts non-empty so that the empty result for a folder address proves the old value was
        // overwritten.
        std::string got = "old";
        EXPECT_TRUE(SaveNameFromURL(url, got)) << url;
        EXPECT_EQ(got, name) << url;
    }
    // %zz is no valid escape: the call fails and the caller's name must come through unchanged.
    std::string kept = "kept.bin";
    EXPECT_FALSE(SaveNameFromURL("http://example.com/bad%zz", kept));
    EXPECT_EQ(kept, "kept.bin");
}

TEST(DownloaderNames, FinalPathStaysInTheFolder)
{
    // Separators of both kinds turn into underscores rather than being stripped, so the whole name
    // stays one path component.
    const std::pair<const char*, const char*> cases[] = {
        { "a.txt", "/d/a.txt" }, { "../../etc/passwd", "/d/.._.._etc_passwd" }, { "..", "/d/_" },
        { "sub/x", "/d/sub_x" }, { "a\\..\\b", "/d/a_.._b" }, { "bell\x07.txt", "/d/bell_.txt" },
    };
    for (const auto& [name, path] : cases) {
        TTalvaneDownloaderMission m;
        m.FLocalDir = "/d/";
        m.FLocalFileName = name;
        EXPECT_EQ(m.FinalPath(), path) << name;
        EXPECT_EQ(m.PartialPath(), std::string(path) + ".temp");
    }
    EXPECT_EQ(SafeFileName(std::string(300, 'x')).size(), 200u);
    // The limit is 200 bytes. The last character takes three in UTF-8, so 199 + 3 = 202 is over
    // and the whole character goes.
    const std::string cut = SafeFileName(std::string(199, 'x') + "中");
    EXPECT_EQ(cut, std::string(199, 'x')) << "cut at a character boundary";
    EXPECT_EQ(SafeHeaderValue("http://a/\r\nX-Evil: 1"), "http://a/X-Evil: 1");
}

TEST(DownloaderNames, SchemesAMissionMayFetch)
{
    const std::pair<const char*, bool> cases[] = {
        { "http://a/b", true }, { "HTTPS://a/b", true }, { "ftp://a/b", true }, { "file:///etc/passwd", false },
        { "javascript:alert(1)", false }, { "gopher://a/", false }, { "a/b.zip", false }, { "", false },
    };
    for (const auto& [url, ok] : cases)
        EXPECT_EQ(IsDownloadableURL(url), ok) << url;
    EXPECT_EQ(MissionURL("http://a\\b\\c.zip"), "http://a/b/c.zip");
}

TEST(DownloaderCategories, IdsStayUnique)
{
    TTalvaneDownloaderCategory root;
    root.Name = "已下载";
    for (int32_t id = 1; id <= 5; ++id)
        root.AddChild(id, "c" + std::to_string(id), "/p");
    const int32_t a = NewCategoryID(root, 123456);
    EXPECT_EQ(a, 123456);
    // Placed under a child, so the next id is unique only if the search goes below the first
    // level.
    root.Children[0]->AddChild(a, "made", "/p");
    const int32_t b = NewCategoryID(root, 123456);   // the same millisecond
    EXPECT_NE(b, a);
    EXPECT_EQ(root.Find(b), nullptr);
    EXPECT_GT(NewCategoryID(root, 3), 5) << "a small tick never takes a default's id";
    EXPECT_EQ(root.Find(-1), nullptr);
    EXPECT_EQ(root.Find(a)->Name, "made");
    // Depth first with the root at the front: root, c1, then its child at level 2; 1 + 5 + 1 = 7
    // entries.
    const auto all = root.Flatten();
    ASSERT_EQ(all.size(), 7u);
    EXPECT_EQ(all[2].first->Name, "made");
    EXPECT_EQ(all[2].second, 2);
}

TEST(DownloaderDates, StoredTextReadsBack)
{
    const auto when = DateTimeFromText("2026-12-14 19:05:07");
    EXPECT_EQ(DateTimeText(when), "2026-12-14 19:05:07");
    // Text that is no date gives 0 instead of an error.
    EXPECT_EQ(DateTimeFromText("not a date"), 0);
    EXPECT_GT(NowDateTime(), DateTimeFromText("2020-01-01 00:00:00"));
}

} // namespace
