#include "platform/FileBytes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <unistd.h>

using namespace platform;

namespace {

void Write(const std::string& path, const char* text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

} // namespace

// Whether a file read before still holds its bytes. The clock passed in says how long ago the
// file last changed: only a settled file with an unchanged stat is taken without reading, and
// a change within the same tick (same length, possibly the same stat) must still be seen.
TEST(SeenFile, StatStandsForTheBytesOnlyOfASettledFile)
{
    char dir[] = "/tmp/platform_seen_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/file", other = std::string(dir) + "/other";
    const time_t settled = WallSeconds() + 5, fresh = WallSeconds();
    struct {
        const char* name;
        time_t readAt;
        std::function<void()> change;
        time_t lookAt;
        SeenFile::TLook look;
        const char* bytes;   // nullptr: no longer readable
    } cases[] = {
        { "settled, untouched", settled, [] {}, settled, SeenFile::TLook::Kept, "one" },
        { "fresh, untouched", fresh, [] {}, fresh, SeenFile::TLook::Same, "one" },
        { "fresh, untouched, settled since", fresh, [] {}, settled, SeenFile::TLook::Same, "one" },
        { "fresh, same length rewritten", fresh, [&] { Write(path, "two"); }, fresh, SeenFile::TLook::Changed, "two" },
        { "settled, longer rewritten", settled, [&] { Write(path, "three"); }, settled, SeenFile::TLook::Changed,
            "three" },
        { "settled, same length put in its place", settled,
            [&] {
                Write(other, "six");
                ASSERT_EQ(std::rename(other.c_str(), path.c_str()), 0);
            },
            settled, SeenFile::TLook::Changed, "six" },
        { "settled, removed", settled, [&] { std::remove(path.c_str()); }, settled, SeenFile::TLook::Changed,
            nullptr },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Write(path, "one");
        SeenFile seen;
        ASSERT_TRUE(seen.Read(path, c.readAt));
        c.change();
        EXPECT_EQ(seen.Look(path, c.lookAt), c.look);
        EXPECT_EQ(seen.Readable(), c.bytes != nullptr);
        EXPECT_EQ(seen.Bytes(), c.bytes ? c.bytes : "");
    }
    // What was read settles: the look after one that read and found it settled takes the stat.
    Write(path, "one");
    SeenFile seen;
    ASSERT_TRUE(seen.Read(path, fresh));
    EXPECT_EQ(seen.Look(path, settled), SeenFile::TLook::Same);
    EXPECT_EQ(seen.Look(path, settled), SeenFile::TLook::Kept);
    // A file that could not be read and still cannot is the same.
    std::remove(path.c_str());
    SeenFile missing;
    EXPECT_FALSE(missing.Read(path));
    EXPECT_EQ(missing.Look(path), SeenFile::TLook::Same);
    rmdir(dir);
}
