// The network-disk missions and the faces.
#include <gtest/gtest.h>

#include <set>

#include "store/settings/MainRecords.h"
#include "platform/Tick.h"

using namespace talvane;
using namespace talvane::settings;

namespace {

TEST(DiskMissions, DownloadKeysAreUniqueWithinOneTick)
{
    platform::TestClock clock(5000);
    TNetworkDiskMissions m;
    std::set<std::string> keys;
    for (int i = 0; i < 20; ++i) {
        TDownloadMission& d = m.AddDownload(1, "/tmp/in", 100 + i, "/tmp/in/f" + std::to_string(i));
        EXPECT_TRUE(keys.insert(d.Key).second) << d.Key;
    }
    EXPECT_EQ(*keys.begin(), "5000");
    EXPECT_EQ(m.Downloads().front()->Key, "5000");
    EXPECT_EQ(m.Downloads().back()->Key, "5019");
    // Later ticks step over keys still taken.
    clock.Set(5003);
    EXPECT_EQ(m.AddDownload(0, "/tmp/folder", 0, "").Key, "5020");
    // A removed key is free again.
    EXPECT_TRUE(m.RemoveDownload("5000"));
    EXPECT_FALSE(m.RemoveDownload("5000"));
    clock.Set(5000);
    TDownloadMission& again = m.AddDownload(1, "/tmp/in", 1, "/tmp/in/x");
    EXPECT_EQ(again.Key, "5000");
    EXPECT_EQ(again.FileId, 1u);
    EXPECT_EQ(m.FindDownload("5000"), &again);
    // Near the wrap of the tick the keys go on as decimal numbers.
    clock.Set(0xFFFFFFFFu);
    EXPECT_EQ(m.AddDownload(1, "/", 1, "/x").Key, "4294967295");
}

TEST(DiskMissions, TheSameUploadIsQueuedOnce)
{
    TNetworkDiskMissions m;
    TUploadMission* first = m.AddUpload(1, 42, "/home/u/a.txt");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->Key, "142/home/u/a.txt");
    EXPECT_EQ(m.AddUpload(1, 42, "/home/u/a.txt"), nullptr);
    EXPECT_NE(m.AddUpload(1, 43, "/home/u/a.txt"), nullptr);   // another directory
    EXPECT_NE(m.AddUpload(0, 42, "/home/u/a.txt"), nullptr);   // as a folder
    EXPECT_NE(m.AddUpload(1, 42, "/home/u/A.txt"), nullptr);   // another file here
    EXPECT_EQ(m.Uploads().size(), 4u);
    EXPECT_TRUE(m.RemoveUpload("142/home/u/a.txt"));
    EXPECT_NE(m.AddUpload(1, 42, "/home/u/a.txt"), nullptr);
    m.Clear();
    EXPECT_TRUE(m.Uploads().empty() && m.Downloads().empty());
}

TEST(Faces, Codes)
{
    EXPECT_TRUE(IsFaceCode("0123456789abcdefABCDEF0123456789"));
    EXPECT_FALSE(IsFaceCode("0123456789abcdefABCDEF012345678"));
    EXPECT_FALSE(IsFaceCode("0123456789abcdefABCDEF012345678g"));
    EXPECT_FALSE(IsFaceCode(""));
    TFace f("/a.gif", "/:00", "微笑", "", "默认表情");
    f.SetFileName("/b.gif");
    EXPECT_EQ(f.FileName, "/b.gif");
    EXPECT_EQ(f.Name, "微笑");
}

} // namespace
