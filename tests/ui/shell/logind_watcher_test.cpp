// Suspend, resume and shut-down from logind, against a fake login manager on a private
// D-Bus daemon: the delay lock is held until the program has logged out, taken again after
// the wake, and nobody but the login manager can make the program log out.
#include <gtest/gtest.h>

#include "ui/shell/LogindWatcher.h"
#include "tests/ui/shell/support/PrivateBus.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <mutex>

#include <csignal>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

using talvane::shell::TLogindWatcher;

namespace {

QCoreApplication& App()
{
    // QCoreApplication keeps a reference to argc and the argv pointer, so all three are static and
    // outlive the call. The object is created on the first call and never deleted, so one
    // application serves every test in the program.
    static int argc = 1;
    static char name[] = "logind_watcher_test";
    static char* argv[] = { name, nullptr };
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    return *app;
}

// Runs the event loop until done() is true or ms have passed, and does not tell the caller which,
// so tests check the result again afterwards. done is tested after the events, so a handler run in
// the same round is seen at once. Without done the full time passes, which suits checks that
// nothing happens.
void Pump(int ms, const std::function<bool()>& done = {})
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        App().processEvents(QEventLoop::AllEvents, 20);
        if (done && done())
            return;
        usleep(2000);
    }
}

} // namespace

class FakeLogind : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public:
    ~FakeLogind() override
    {
        for (int fd : readEnds)
            close(fd);
    }
    // Written on the fake's own thread (a real login manager is another process: the
    // client's blocking call must not wait on its own thread).
    mutable std::mutex mutex;
    // One read end per Inhibit call, newest last, owned and closed here. Each matching write end
    // goes to the caller as its lock.
    std::vector<int> readEnds;
    QStringList whats, modes;

    QStringList Whats() const
    {
        std::lock_guard lock(mutex);
        return whats;
    }
    QStringList Modes() const
    {
        std::lock_guard lock(mutex);
        return modes;
    }

    // Whether the newest lock is still held by someone (its write end open).
    bool NewestLockHeld() const
    {
        std::lock_guard lock(mutex);
        if (readEnds.empty())
            return false;
        // Nothing is ever written to the pipe, so with a write end open poll times out at once and
        // returns 0. When the last write end closes, poll reports POLLHUP, which needs no asking
        // for, and returns 1: lock gone.
        pollfd p { readEnds.back(), POLLIN, 0 };
        return poll(&p, 1, 0) == 0;
    }

public slots:
    QDBusUnixFileDescriptor Inhibit(const QString& what, const QString&, const QString&, const QString& mode)
    {
        int p[2];
        if (pipe(p) != 0)
            return {};
        std::lock_guard lock(mutex);
        whats << what;
        modes << mode;
        readEnds.push_back(p[0]);
        // The constructor duplicates p[1], so the original must be closed here. Left open, it
        // would keep the pipe alive in this process and the lock would look held forever.
        QDBusUnixFileDescriptor fd(p[1]);
        close(p[1]);
        return fd;
    }
};

class LogindWatcherTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        App();
        // GTEST_SKIP returns from SetUp but TearDown still runs, so TearDown must cope with a null
        // fake_ and a thread that was never started.
        if (!QFile::exists("/usr/bin/dbus-daemon"))
            GTEST_SKIP() << "dbus-daemon is not installed";
        fake_ = new FakeLogind;
        fake_->moveToThread(&fakeThread_);
        fakeThread_.start();
        bus_ = std::make_unique<PrivateBus>();
        ASSERT_FALSE(bus_->Address().isEmpty());
        logindBus_ = bus_->Connect("logind");
        ASSERT_TRUE(logindBus_.isConnected());
        ASSERT_TRUE(logindBus_.registerService("org.freedesktop.login1"));
        // Only slots are exported, so Inhibit can be called over the bus while Whats, Modes and
        // NewestLockHeld stay local to the test.
        ASSERT_TRUE(logindBus_.registerObject("/org/freedesktop/login1", fake_, QDBusConnection::ExportAllSlots));
        clientBus_ = bus_->Connect("client");
        ASSERT_TRUE(clientBus_.isConnected());
    }
    void TearDown() override
    {
        QDBusConnection::disconnectFromBus("logind");
        QDBusConnection::disconnectFromBus("client");
        QDBusConnection::disconnectFromBus("stranger");
        // The thread must have ended before the fake is deleted, or a slot could still be running
        // on it.
        fakeThread_.quit();
        fakeThread_.wait();
        delete fake_;
    }

    // Sends the signal from whichever connection is given. Path, interface and name are the same
    // for each sender, so only the sending connection tells a real signal from a stranger's.
    static void Emit(QDBusConnection& bus, const char* signal, bool start)
    {
        QDBusMessage m = QDBusMessage::createSignal("/org/freedesktop/login1", "org.freedesktop.login1.Manager", signal);
        m << start;
        bus.send(m);
    }

    std::unique_ptr<PrivateBus> bus_;
    QDBusConnection logindBus_ { QString() };
    QDBusConnection clientBus_ { QString() };
    QThread fakeThread_;
    FakeLogind* fake_ = nullptr;
};

TEST_F(LogindWatcherTest, SuspendWaitsForTheLogoutAndResumeTakesTheLockAgain)
{
    TLogindWatcher watcher(clientBus_);
    ASSERT_TRUE(watcher.Watching());
    ASSERT_TRUE(watcher.HoldsDelayLock()) << watcher.LastError();
    EXPECT_EQ(fake_->Whats(), QStringList { "sleep:shutdown" });
    EXPECT_EQ(fake_->Modes(), QStringList { "delay" });
    EXPECT_TRUE(fake_->NewestLockHeld());

    bool lockHeldDuringLogout = false;
    int suspends = 0, resumes = 0;
    watcher.OnSuspending = [&] {
        ++suspends;
        // Sampled inside the callback, because the lock is expected to go soon after it returns.
        lockHeldDuringLogout = fake_->NewestLockHeld();
    };
    watcher.OnResumed = [&] { ++resumes; };

    Emit(logindBus_, "PrepareForSleep", true);
    Pump(3000, [&] { return suspends > 0; });
    EXPECT_EQ(suspends, 1);
    EXPECT_TRUE(lockHeldDuringLogout) << "the machine must not sleep before the logout";
    // The fake's thread may still hold its own copies of the descriptor it sent until it has
    // finished sending the reply: the lock goes when the last copy does.
    Pump(3000, [&] { return !fake_->NewestLockHeld(); });
    EXPECT_FALSE(fake_->NewestLockHeld()) << "the lock must go once the logout is done";
    EXPECT_FALSE(watcher.HoldsDelayLock());

    Emit(logindBus_, "PrepareForSleep", false);
    Pump(3000, [&] { return resumes > 0; });
    EXPECT_EQ(resumes, 1);
    // One Inhibit call from construction and one after the wake. NewestLockHeld now looks at the
    // second pipe.
    EXPECT_EQ(fake_->Whats().size(), 2);
    EXPECT_TRUE(fake_->NewestLockHeld());
}

TEST_F(LogindWatcherTest, ShutDownLogsOutAndACalledOffShutDownDoesNothing)
{
    TLogindWatcher watcher(clientBus_);
    int shutdowns = 0;
    watcher.OnShuttingDown = [&] { ++shutdowns; };
    Emit(logindBus_, "PrepareForShutdown", false);
    // There is no event to wait for, so the whole 300 ms passes to give a wrong callback time to
    // show up.
    Pump(300);
    EXPECT_EQ(shutdowns, 0);
    Emit(logindBus_, "PrepareForShutdown", true);
    Pump(3000, [&] { return shutdowns > 0; });
    EXPECT_EQ(shutdowns, 1);
    EXPECT_FALSE(fake_->NewestLockHeld());
}

TEST_F(LogindWatcherTest, OnlyTheLoginManagerIsBelieved)
{
    TLogindWatcher watcher(clientBus_);
    int suspends = 0;
    watcher.OnSuspending = [&] { ++suspends; };
    QDBusConnection stranger = bus_->Connect("stranger");
    ASSERT_TRUE(stranger.isConnected());
    Emit(stranger, "PrepareForSleep", true);
    Pump(500);
    EXPECT_EQ(suspends, 0);
    EXPECT_TRUE(watcher.HoldsDelayLock());
}

TEST_F(LogindWatcherTest, WithoutALoginManagerThereIsNoLockAndNoCrash)
{
    // The connection stays up but nobody owns the name, so the request for a lock fails. The
    // second watcher below has no bus connection at all.
    logindBus_.unregisterService("org.freedesktop.login1");
    TLogindWatcher watcher(clientBus_);
    EXPECT_FALSE(watcher.HoldsDelayLock());
    EXPECT_FALSE(watcher.LastError().empty());
    TLogindWatcher offBus(QDBusConnection(QString("no such connection")));
    EXPECT_FALSE(offBus.Watching());
}

#include "logind_watcher_test.moc"
