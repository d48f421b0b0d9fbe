// One running copy per program folder: a second copy is refused and brings the first one
// forward; a crashed copy's leftovers block nothing; an unsafe runtime folder is not used.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/MainThread.h"
#include "platform/SingleInstance.h"

using platform::SingleInstance;
using TResult = platform::SingleInstance::TResult;

// Gives each test its own empty XDG_RUNTIME_DIR, so lock and socket files never meet those of a
// copy the user is really running. The variable's former state, including "not set", is put back
// afterwards.
class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::SetMainThread();
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/single-instance-XXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        folder_ = tmpl;
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        hadOld_ = old != nullptr;
        // Copied before setenv, which may invalidate the pointer that getenv returned.
        if (old)
            old_ = old;
        setenv("XDG_RUNTIME_DIR", folder_.c_str(), 1);
    }
    void TearDown() override
    {
        // Pending messages are handled while the runtime folder still exists and the variable
        // still points to it.
        platform::ProcessMessages();
        if (hadOld_)
            setenv("XDG_RUNTIME_DIR", old_.c_str(), 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
        std::system(("rm -rf " + folder_).c_str());
    }

    // Wraps the acquire call and checks that an instance is handed out exactly when the result is
    // First. For AskedOther the returned pointer is null, so callers may drop it; for First they
    // must keep it, since destroying it gives up the place.
    std::unique_ptr<SingleInstance> Acquire(const std::string& key, TResult expect)
    {
        // Starts as Failed so that a call which leaves the result untouched is not mistaken for
        // First.
        TResult result = TResult::Failed;
        std::string error;
        auto instance = SingleInstance::Acquire(key, &result, &error);
        EXPECT_EQ(result, expect) << error;
        EXPECT_EQ(instance != nullptr, expect == TResult::First);
        return instance;
    }

    // Finds the socket by its ending, because the tests do not know how its name is formed.
    // Returns an empty string if there is none, and is used only while at most one instance has a
    // socket in the folder.
    std::string SocketFile()
    {
        std::string found;
        if (DIR* d = opendir(folder_.c_str())) {
            while (dirent* e = readdir(d))
                if (std::string n = e->d_name; n.size() > 5 && n.substr(n.size() - 5) == ".sock")
                    found = folder_ + "/" + n;
            closedir(d);
        }
        return found;
    }

    std::string folder_, old_;
    bool hadOld_ = false;
};

TEST_F(SingleInstanceTest, SecondCopyIsRefusedAndBringsTheFirstForward)
{
    auto first = Acquire("/opt/ostrelo", TResult::First);
    int activated = 0;
    first->OnActivate = [&] { ++activated; };
    Acquire("/opt/ostrelo", TResult::AskedOther);
    platform::ProcessMessagesFor(3000, [&] { return activated > 0; });
    EXPECT_EQ(activated, 1);

    // Another program folder is another copy.
    auto other = Acquire("/home/someone/ostrelo", TResult::First);
    // Leaves time for a wrongly addressed activation to arrive; the count must stay at 1.
    platform::ProcessMessagesFor(200);
    EXPECT_EQ(activated, 1);

    // Once the first ends, the next start is the first again.
    first.reset();
    auto next = Acquire("/opt/ostrelo", TResult::First);
}

TEST_F(SingleInstanceTest, LeftoversOfACrashedCopyBlockNothing)
{
    std::string socketPath;
    {
        // The inner scope ends this instance normally; only the path of its socket is kept, to put
        // a leftover there by hand.
        auto first = Acquire("/opt/ostrelo", TResult::First);
        socketPath = SocketFile();
        ASSERT_FALSE(socketPath.empty());
    }
    // The socket file as a crash leaves it (the lock file stays too; its lock went with the process).
    int fd = open(socketPath.c_str(), O_CREAT | O_WRONLY, 0600);
    // A plain file now occupies the socket's path. Binding a Unix socket to an existing path
    // fails, so the next start succeeds only if it deals with the leftover first.
    ASSERT_GE(fd, 0);
    close(fd);
    auto again = Acquire("/opt/ostrelo", TResult::First);
    int activated = 0;
    // Being First is not enough: the new copy must also be reachable at the path where the
    // leftover was.
    again->OnActivate = [&] { ++activated; };
    Acquire("/opt/ostrelo", TResult::AskedOther);
    platform::ProcessMessagesFor(3000, [&] { return activated > 0; });
    EXPECT_EQ(activated, 1);
}

TEST_F(SingleInstanceTest, SilentOrWrongVisitorsAreNotTakenForACopy)
{
    auto first = Acquire("/opt/ostrelo", TResult::First);
    int activated = 0;
    first->OnActivate = [&] { ++activated; };
    auto connectTo = [&] {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr {};
        addr.sun_family = AF_UNIX;
        std::string path = SocketFile();
        // The address was zeroed and one byte is held back, so the copied path stays terminated.
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        return fd;
    };
    // Stays connected without sending a byte until the end of the test, while the real request
    // comes in behind it.
    int silent = connectTo();
    int wrong = connectTo();
    ASSERT_EQ(write(wrong, "quit\n\n\n\n\n", 9), 9);
    close(wrong);
    platform::ProcessMessagesFor(800);
    // Neither a bare connection nor an unknown word counts as a request to come forward.
    EXPECT_EQ(activated, 0);
    // The silent one does not stall the real request behind it.
    Acquire("/opt/ostrelo", TResult::AskedOther);
    platform::ProcessMessagesFor(3000, [&] { return activated > 0; });
    EXPECT_EQ(activated, 1);
    close(silent);
}

TEST_F(SingleInstanceTest, RuntimeFolderOpenToOthersIsNotUsed)
{
    EXPECT_EQ(SingleInstance::RuntimeFolder(), folder_);
    // Write access for group and others is enough to make the folder unacceptable, even though the
    // variable still names it.
    chmod(folder_.c_str(), 0777);
    std::string used = SingleInstance::RuntimeFolder();
    EXPECT_NE(used, folder_);
    EXPECT_EQ(used, "/tmp/ostrelo-" + std::to_string(geteuid()));
    struct stat st {};
    ASSERT_EQ(stat(used.c_str(), &st), 0);
    // The fallback folder must grant nothing to group or others: 0700 & 077 is 0, while 0755 would
    // leave 055.
    EXPECT_EQ(st.st_mode & 077, 0u);
    // A relative path would depend on the current directory, so it leads to the same fallback as
    // the open folder.
    setenv("XDG_RUNTIME_DIR", "relative/path", 1);
    EXPECT_EQ(SingleInstance::RuntimeFolder(), used);
}
