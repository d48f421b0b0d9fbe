// The cache folder's clean-up after login: which cached files go by their age and name, that
// nothing else is touched (other names, sub-folders, links), and the size that decides whether
// the user is asked to manage the folder.
#include "ui/shell/logic/CacheFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using talvane::shell::CacheFolderTooLarge;
using talvane::shell::CleanCacheFolder;

namespace {

// Gives each test an empty temporary folder of its own and removes it afterwards. Ages are counted
// back from the fixed now_, which the tests also pass to the clean-up, so a limit can be hit to
// the second.
class CacheFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp needs the name to end in six X's and overwrites them in place, so it is given
        // the string's own buffer and tmpl then holds the real path.
        std::string tmpl = fs::temp_directory_path().string() + "/cache-folder-XXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl.data()));
        dir_ = tmpl;
    }
    void TearDown() override { fs::remove_all(dir_); }

    // A file of size bytes last changed ageSeconds before now_.
    void Make(const std::string& name, int64_t ageSeconds, size_t size = 10)
    {
        // The temporary stream is closed at the end of this statement. The time has to be set
        // after that, or writing the data would replace it.
        std::ofstream(dir_ + "/" + name, std::ios::binary) << std::string(size, 'x');
        auto when = std::chrono::system_clock::from_time_t(now_) - std::chrono::seconds(ageSeconds);
        fs::last_write_time(dir_ + "/" + name, std::chrono::file_clock::from_sys(when));
    }
    bool Exists(const std::string& name) const { return fs::exists(dir_ + "/" + name); }

    std::string dir_;
    std::time_t now_ = 1'800'000'000;
};

constexpr int64_t kDay = 86400;

} // namespace

TEST_F(CacheFolder, OldDataAndResumeFilesGoAndNothingElse)
{
    struct Case {
        const char* name;
        int64_t age;
        bool gone;
    };
    const Case cases[] = {
        { "a.DATA", 31 * kDay, true },
        { "b.RSUM", 31 * kDay, true },
        { "c.DATA", 30 * kDay, false },          // exactly the kept days: stays
        { "d.DATA", 29 * kDay, false },
        { "e.data", 90 * kDay, false },          // the names are matched as they are written
        { "f.DATA.part", 90 * kDay, false },
        { "notes.txt", 90 * kDay, false },
        { "g.RSUM", 2 * kDay, false },
    };
    for (const Case& c : cases)
        Make(c.name, c.age);
    // A folder whose name matches the pattern, holding a file that matches too: neither may be
    // removed.
    fs::create_directory(dir_ + "/old.DATA");
    Make("inner.bin", 0);
    fs::rename(dir_ + "/inner.bin", dir_ + "/old.DATA/inner.DATA");
    // Has to come after the rename, because putting an entry into a folder updates the folder's
    // own time.
    fs::last_write_time(dir_ + "/old.DATA", fs::file_time_type::clock::now() - std::chrono::hours(24 * 400));

    auto result = CleanCacheFolder(dir_, 30, now_);
    for (const Case& c : cases)
        EXPECT_EQ(!Exists(c.name), c.gone) << c.name;
    EXPECT_TRUE(Exists("old.DATA/inner.DATA"));
    // Data files first, then resume files.
    EXPECT_EQ(result.Deleted, (std::vector<std::string> { "a.DATA", "b.RSUM" }));
    // Six of the eight files stay, at 10 bytes each. The 10 bytes inside the sub-folder are not
    // counted.
    EXPECT_EQ(result.RemainingBytes, 60u);
}

TEST_F(CacheFolder, EveryDataFileIsListedBeforeAnyResumeFile)
{
    // Even numbers become data files and odd ones resume files, three of each, so listing them by
    // name alone would mix the two kinds.
    for (int i = 0; i < 6; ++i)
        Make(std::to_string(i) + (i % 2 ? ".RSUM" : ".DATA"), 40 * kDay, 7);
    Make("kept.DATA", kDay, 7);
    auto result = CleanCacheFolder(dir_, 30, now_);
    ASSERT_EQ(result.Deleted.size(), 6u);
    auto firstResume = std::find_if(result.Deleted.begin(), result.Deleted.end(),
        [](const std::string& name) { return name.ends_with(".RSUM"); });
    // The first resume file at index 3, with nothing but resume files after it, proves that the
    // three data files come first.
    EXPECT_EQ(firstResume - result.Deleted.begin(), 3);
    EXPECT_TRUE(std::all_of(firstResume, result.Deleted.end(), [](const std::string& name) { return name.ends_with(".RSUM"); }));
    EXPECT_EQ(result.RemainingBytes, 7u);
}

TEST_F(CacheFolder, ALinkIsNeverFollowedNorRemoved)
{
    // Lies next to the test's folder and not in it, so TearDown does not remove it and the test
    // has to do so at its end.
    std::string outside = dir_ + "-outside.DATA";
    std::ofstream(outside) << "keep";
    fs::create_symlink(outside, dir_ + "/link.DATA");
    // Keeping zero days and moving the clock 400 days on leaves the age as no reason to spare the
    // link.
    auto result = CleanCacheFolder(dir_, 0, now_ + 400 * kDay);
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_TRUE(fs::is_symlink(dir_ + "/link.DATA"));
    EXPECT_TRUE(result.Deleted.empty());
    EXPECT_EQ(result.RemainingBytes, 0u);
    fs::remove(outside);
}

TEST_F(CacheFolder, AMissingFolderOrNegativeDaysDeleteNothing)
{
    Make("a.DATA", 100 * kDay, 5);
    EXPECT_TRUE(CleanCacheFolder(dir_ + "/missing", 1, now_).Deleted.empty());
    EXPECT_TRUE(CleanCacheFolder("", 1, now_).Deleted.empty());
    // Negative days switch off the deleting but not the measuring: the 5 bytes are still reported.
    auto kept = CleanCacheFolder(dir_, -1, now_);
    EXPECT_TRUE(kept.Deleted.empty());
    EXPECT_EQ(kept.RemainingBytes, 5u);
    EXPECT_TRUE(Exists("a.DATA"));
}

TEST(CacheFolderLimit, OverTheLimitInMegabytes)
{
    // One megabyte is 1048576 bytes, and a folder of exactly the limit is not too large; one byte
    // more is.
    EXPECT_FALSE(CacheFolderTooLarge(1048576, 1));
    EXPECT_TRUE(CacheFolderTooLarge(1048577, 1));
    // A limit of 0 means no limit, even for 2^40 bytes.
    EXPECT_FALSE(CacheFolderTooLarge(uint64_t(1) << 40, 0));
    // The cast comes before the multiplication because 3000 * 1048576 is 3145728000, more than a
    // 32-bit int can hold.
    EXPECT_TRUE(CacheFolderTooLarge(uint64_t(3000) * 1048576 + 1, 3000));
}
