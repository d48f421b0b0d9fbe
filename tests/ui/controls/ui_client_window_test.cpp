// A window holds a live client object: the Qt event loop alone pumps the core's hand-off to
// the main thread, so the client logs in against the loopback server and its events reach
// the window's label on the window's thread.
#include "core/session/TalvaneClientSession.h"
#include "tests/support/ClientUnderTest.h"
#include "tests/support/LoopbackLogin.h"
#include "tests/support/LoopbackServer.h"
#include "platform/MainThread.h"
#include "tests/ui/controls/support/UiTestSupport.h"

#include <QLabel>
#include <QThread>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace talvane;
using namespace loopback;

namespace {

// The small test window: every event of the session is one line of its label.
class TClientEventsWindow : public QWidget {
public:
    explicit TClientEventsWindow(TTalvaneClient& client)
    {
        setWindowTitle(QStringLiteral("Ostrelo events"));
        label_ = new QLabel(this);
        label_->setObjectName(QStringLiteral("lbEvents"));
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(label_);
        client.Session().OnLoginStateChanged = [this](TTalvaneClient& c) {
            Print(QStringLiteral("LoginStateChanged logging=%1 logined=%2").arg(int(c.Session().IsLogging())).arg(int(c.Session().Logined())));
        };
        client.Session().OnLoginResult = [this](TTalvaneClient& c, TTalvaneLoginResultType type, const std::string&) {
            Print(QStringLiteral("LoginResult type=%1 login=%2").arg(int(type)).arg(QString::fromStdString(c.Session().LoginName())));
        };
        client.Session().OnLoginFailed = [this](TTalvaneClient&, const std::exception& e) {
            Print(QStringLiteral("LoginFailed %1").arg(QString::fromUtf8(e.what())));
        };
        client.Session().OnDisconnected = [this](TTalvaneClient&) { Print(QStringLiteral("Disconnected")); };
    }
    QString Text() const { return label_->text(); }
    bool AllOnWindowThread() const { return allOnWindowThread_; }

private:
    void Print(const QString& line)
    {
        allOnWindowThread_ = allOnWindowThread_ && QThread::currentThread() == thread();
        label_->setText(label_->text().isEmpty() ? line : label_->text() + "\n" + line);
    }
    QLabel* label_;
    bool allOnWindowThread_ = true;
};

TEST(ClientWindow, LogsInAndShowsTheEventsPumpedByTheQtLoop)
{
    uitest::App();
    TLoopbackServer server;
    TLoginScript script;
    script.Accounts["10001"].Password = "pw";
    TLoopbackLogin login(server, script);
    testsupport::TClientUnderTest harness;
    harness.SetServer("127.0.0.1", server.Port());
    TTalvaneClient& client = harness.MakeClient();

    TClientEventsWindow window(client);
    window.show();
    client.Session().Login("10001", "pw", stOnline, "", false);
    // Only the Qt loop runs here: no ProcessMessages.
    ASSERT_TRUE(uitest::PumpUntil([&] { return window.Text().contains("LoginResult"); }, 20000)) << window.Text().toStdString();
    EXPECT_TRUE(window.Text().contains("LoginResult type=0 login=10001")) << window.Text().toStdString();
    EXPECT_TRUE(window.Text().contains("LoginStateChanged logging=1")) << window.Text().toStdString();
    EXPECT_TRUE(window.AllOnWindowThread());
    EXPECT_TRUE(client.Session().Logined());

    // A wrong password arrives the same way.
    client.Session().Logout();
    ASSERT_TRUE(uitest::PumpUntil([&] { return !client.Session().Logined() && !client.Session().IsLogging(); }, 20000));
    client.Session().Login("10001", "wrong", stOnline, "", false);
    ASSERT_TRUE(uitest::PumpUntil([&] { return window.Text().count("LoginResult") == 2; }, 20000)) << window.Text().toStdString();
    EXPECT_TRUE(window.Text().endsWith("LoginResult type=4 login=10001") || window.Text().contains("LoginResult type=4"))
        << window.Text().toStdString();
}

} // namespace
