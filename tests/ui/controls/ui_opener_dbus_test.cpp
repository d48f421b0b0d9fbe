// Showing a file in the desktop's file manager, on a private session bus started by the test:
// a file manager that answers gets the file's address and opens nothing else; without one, or
// with one that refuses, the folder holding the file opens through the opener instead.
#include "ui/controls/TalvaneOpener.h"
#include "tests/ui/controls/support/UiTestSupport.h"
#include "tests/ui/shell/support/PrivateBus.h"

#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusError>
#include <QtDBus/QDBusMessage>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <memory>

namespace {

// The part of org.freedesktop.FileManager1 the opener calls.
class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QStringList Shown;
    // A value no call would send, so the later comparison with an empty string proves that
    // ShowItems ran and passed an empty id.
    QString StartupId = QStringLiteral("unset");
    bool Refuse = false;

public slots:
    // Qt D-Bus fills in the trailing QDBusMessage itself. It is not part of the exported
    // signature, so callers send just the list of addresses and the id.
    void ShowItems(const QStringList& uris, const QString& startupId, const QDBusMessage& message)
    {
        // Recorded before Refuse is looked at, so a refused call shows up here as well.
        Shown += uris;
        StartupId = startupId;
        if (!Refuse)
            return;
        // Stops Qt from sending its automatic empty reply when the slot returns. The error sent
        // below is then the one answer to the call.
        message.setDelayedReply(true);
        QDBusConnection("filemanager").send(message.createErrorReply(QDBusError::AccessDenied, "refused"));
    }
};

// Both ends run in this process on two named connections to the private bus: "program" for the
// opener, "filemanager" for the fake.
class FileManagerShow : public ::testing::Test {
protected:
    void SetUp() override
    {
        uitest::App();
        if (!QFile::exists("/usr/bin/dbus-daemon"))
            GTEST_SKIP() << "dbus-daemon is not installed";
        bus_ = std::make_unique<PrivateBus>();
        ASSERT_FALSE(bus_->Address().isEmpty());
        ASSERT_TRUE(bus_->Connect("program").isConnected());
        ASSERT_TRUE(bus_->Connect("filemanager").isConnected());
        talvane::ui::SetFileManagerBus(QStringLiteral("program"));
        // The recorder takes the place of the real opener and reports success. It captures the
        // fixture, so TearDown has to replace it before the fixture goes away.
        talvane::ui::SetAddressOpener([this](const QUrl& url) {
            opened_.push_back(url);
            return true;
        });
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder_.Path()) + QStringLiteral("收到的文件")));
        file_ = QString::fromStdString(folder_.Path()) + QStringLiteral("收到的文件/报告 1.txt");
        QFile f(file_);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    // Google Test runs this even when SetUp skipped or failed, so nothing here may rely on bus_
    // being set.
    void TearDown() override
    {
        talvane::ui::SetFileManagerBus({});
        talvane::ui::SetAddressOpener({});
        QDBusConnection::disconnectFromBus("program");
        QDBusConnection::disconnectFromBus("filemanager");
    }
    void RegisterFileManager()
    {
        QDBusConnection fm("filemanager");
        // The object goes up before the name is claimed, so a caller that finds the name also
        // finds the object.
        ASSERT_TRUE(fm.registerObject("/org/freedesktop/FileManager1", &manager_, QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(fm.registerService("org.freedesktop.FileManager1"));
    }

    // Declared first and so destroyed last: the bus outlives the fake and the folder.
    std::unique_ptr<PrivateBus> bus_;
    uitest::TempFolder folder_;
    QString file_;
    FakeFileManager manager_;
    std::vector<QUrl> opened_;
};

TEST_F(FileManagerShow, AFileManagerThatAnswersShowsTheFileSelected)
{
    RegisterFileManager();
    manager_.Refuse = false;
    ASSERT_TRUE(talvane::ui::ShowInFolder(file_));
    ASSERT_TRUE(uitest::PumpUntil([&] { return !manager_.Shown.isEmpty(); }, 10000));
    EXPECT_EQ(manager_.Shown, QStringList { QUrl::fromLocalFile(file_).toString() }) << "the file, percent-encoded";
    EXPECT_EQ(manager_.StartupId, QString());
    // The condition is never true, so the wait runs its full length and a late fallback has time
    // to show up in opened_.
    uitest::PumpUntil([] { return false; }, 200);
    EXPECT_TRUE(opened_.empty()) << "nothing else opens";
}

// No file manager on the bus, or one that refuses: the folder opens instead.
TEST_F(FileManagerShow, WithoutAnAnswerTheFolderOpens)
{
    // Order matters: a registration is not undone between rows, so the row without a file manager
    // has to come first.
    struct TCase {
        const char* name;
        bool registered;
        bool refuse;
    } cases[] = {
        { "no file manager", false, false },
        { "a file manager that refuses", true, true },
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        opened_.clear();
        if (c.registered) {
            RegisterFileManager();
            manager_.Refuse = c.refuse;
        }
        ASSERT_TRUE(talvane::ui::ShowInFolder(file_));
        ASSERT_TRUE(uitest::PumpUntil([&] { return !opened_.empty(); }, 10000));
        ASSERT_EQ(opened_.size(), 1u);
        EXPECT_EQ(opened_[0], QUrl::fromLocalFile(QString::fromStdString(folder_.Path()) + QStringLiteral("收到的文件")));
    }
}

TEST_F(FileManagerShow, NothingThereIsRefusedAtOnce)
{
    RegisterFileManager();
    // The fake is registered here, so an empty Shown means that it was not asked, not that nobody
    // was listening.
    EXPECT_FALSE(talvane::ui::ShowInFolder(QString()));
    EXPECT_FALSE(talvane::ui::ShowInFolder(file_ + QStringLiteral(".gone")));
    uitest::PumpUntil([] { return false; }, 200);
    EXPECT_TRUE(manager_.Shown.isEmpty());
    EXPECT_TRUE(opened_.empty());
}

} // namespace

#include "ui_opener_dbus_test.moc"
