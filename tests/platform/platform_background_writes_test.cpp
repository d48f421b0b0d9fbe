// Files written on the writer thread: a reader sees its own queued write, writes to one path
// keep their order (the latest wins, a write made at once lands after the queued ones), a
// failure is logged, and a settings document saved unchanged writes nothing.
#include "platform/BackgroundWrites.h"
#include "platform/Log.h"
#include "tests/support/SocketTestSupport.h"
#include "platform/XmlDocument.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace platform;

TEST(BackgroundWrites, QueuedWritesAreSeenAtOnceAndLandInOrder)
{
    sockettest::TempDir dir;
    const std::string path = dir.File("a.xml");
    WriteFileLater(path, "one");
    WriteFileLater(path, "two");
    // Until the writer has taken them, a reader gets the latest queued bytes.
    const auto pending = PendingWrite(path);
    if (pending) EXPECT_EQ(*pending, "two");
    FlushWrites();
    EXPECT_FALSE(PendingWrite(path));
    EXPECT_EQ(sockettest::ReadTextFile(path), "two");

    WriteFileLater(path, "queued");
    EXPECT_EQ(WriteFileNow(path, "now"), "");
    FlushWrites();
    EXPECT_EQ(sockettest::ReadTextFile(path), "now") << "a write made at once lands after the queued one";

    const std::string other = dir.File("b.xml");
    for (int i = 0; i < 100; ++i) WriteFileLater(i % 2 ? path : other, std::to_string(i));
    FlushWrites();
    EXPECT_EQ(sockettest::ReadTextFile(path), "99");
    EXPECT_EQ(sockettest::ReadTextFile(other), "98");
}

TEST(BackgroundWrites, AFailedWriteIsLoggedOrReturned)
{
    sockettest::TempDir dir;
    LogCapture log(LogLevel::Warning);
    WriteFileLater(dir.File("no/such/folder/a.xml"), "x");
    FlushWrites();
    EXPECT_TRUE(log.Has("settings", "no/such/folder/a.xml")) << log.Dump();
    EXPECT_NE(WriteFileNow(dir.File("no/such/folder/b.xml"), "x"), "");
}

TEST(BackgroundWrites, ADocumentSavedUnchangedWritesNothingAndLoadsWhatIsQueued)
{
    sockettest::TempDir dir;
    const std::string path = dir.File("c.xml");
    XmlDocument doc;
    doc.New("R");
    doc.Root().AddChild("A").SetValue("1");
    doc.SaveToFile(path);

    XmlDocument loaded;
    loaded.LoadFromFile(path);
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    const uint64_t done = QueuedWritesDone();
    loaded.SaveToFileLater(path);
    FlushWrites();
    EXPECT_EQ(QueuedWritesDone(), done) << "nothing changed, nothing written";
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);

    loaded.Root().Child("A").SetValue("2");
    loaded.SaveToFileLater(path);
    XmlDocument again;
    again.LoadFromFile(path);       // queued or written: either way the new value
    EXPECT_EQ(again.Root().Child("A").Value(), "2");
    FlushWrites();
    EXPECT_EQ(QueuedWritesDone(), done + 1);
}
