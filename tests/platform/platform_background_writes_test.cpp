// Files written on the writer thread: a reader sees its own queued write, writes to one path
// keep their order (the latest wins, a write made at once lands after the queued ones), a
// failure is logged, and a settings document saved unchanged writes nothing. Each test ends
// the writer thread, as the next test (or a child it forks) expects no thread of it.
#include "platform/BackgroundWrites.h"
#include "platform/Log.h"
#include "tests/support/ChildStatus.h"
#include "tests/support/SocketTestSupport.h"
#include "platform/XmlDocument.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <chrono>
#include <thread>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace platform;

namespace {

class BackgroundWrites : public ::testing::Test {
protected:
    void TearDown() override { EndWriterThread(); }
};

// Bounded, so a write that never lands fails instead of hanging.
bool Lands(const std::string& path, const std::string& bytes)
{
    for (int i = 0; i < 1000; ++i) {
        if (sockettest::ReadTextFile(path) == bytes)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

} // namespace

TEST_F(BackgroundWrites, QueuedWritesAreSeenAtOnceAndLandInOrder)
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

// A listing of a folder taken after the names of its queued writes misses no file, however
// far the writer has got: each file is either still queued or already on disk.
TEST_F(BackgroundWrites, QueuedNamesAndAListingTakenAfterThemNameEveryFile)
{
    sockettest::TempDir dir;
    std::filesystem::create_directory(dir.File("sub"));
    for (int round = 0; round < 50; ++round) {
        const std::string name = "f" + std::to_string(round) + ".xml";
        WriteFileLater(dir.File(name), std::string(4096, 'x'));
        WriteFileLater(dir.File("sub/" + name), "y");
        std::vector<std::string> names = PendingWritesIn(dir.File(""));
        for (const auto& e : std::filesystem::directory_iterator(dir.File("")))
            names.push_back(e.path().filename().string());
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
        for (const std::string& n : PendingWritesIn(dir.File("")))
            EXPECT_EQ(n.find('/'), std::string::npos) << "only the folder's own files: " << n;
    }
    FlushWrites();
    EXPECT_TRUE(PendingWritesIn(dir.File("")).empty());
}

TEST_F(BackgroundWrites, AFailedWriteIsLoggedOrReturned)
{
    sockettest::TempDir dir;
    LogCapture log(LogLevel::Warning);
    WriteFileLater(dir.File("no/such/folder/a.xml"), "x");
    FlushWrites();
    EXPECT_TRUE(log.Has("settings", "no/such/folder/a.xml")) << log.Dump();
    EXPECT_NE(WriteFileNow(dir.File("no/such/folder/b.xml"), "x"), "");
}

TEST_F(BackgroundWrites, ADocumentSavedUnchangedWritesNothingAndLoadsWhatIsQueued)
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

// Ending the thread while another thread queues: every write still lands, a write after the end
// starts the thread again, and a child forked afterwards ends without joining a thread it lacks.
TEST_F(BackgroundWrites, EndingTheWriterThreadLeavesNoneBehindAndTheNextWriteStartsOne)
{
    sockettest::TempDir dir;
    const std::string busy = dir.File("busy.xml"), after = dir.File("after.xml");
    std::atomic<bool> queued { false };
    std::thread other([&] {
        for (int i = 0; i < 200; ++i) {
            WriteFileLater(busy, std::to_string(i));
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        queued = true;
    });
    while (!queued)
        EndWriterThread();
    other.join();
    EXPECT_TRUE(Lands(busy, "199"));
    EndWriterThread();
    WriteFileLater(after, "after");
    EXPECT_TRUE(Lands(after, "after"));

    EndWriterThread();
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0)
        std::exit(0);   // the static writer's destructor runs here
    const int status = testsupport::ChildStatusWithin(pid, 10000);
    ASSERT_NE(status, -1) << "the child did not end within 10 s";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}
