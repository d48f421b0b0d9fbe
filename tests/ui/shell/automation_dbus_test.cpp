// The automation object on a private session bus started by the test, over a real client and
// the loopback server: the three methods logged out and logged in, the error texts as the
// caller reads them, talking to oneself refused, and the name as given reaching the server.
#include "core/session/TalvaneClientSession.h"
#include "ui/shell/AutomationServer.h"
#include "tests/support/ChatTestClient.h"
#include "tests/support/LoopbackServices.h"
#include "tests/ui/controls/support/UiTestSupport.h"
#include "tests/ui/shell/support/PrivateBus.h"

#include "platform/IniFile.h"
#include "core/teams/TalvaneClientServices.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QFile>

#include <gtest/gtest.h>

using namespace talvane::shell;

namespace {

// Drives the automation service through real D-Bus round trips, with both ends in one process. The
// fixture starts a private daemon, opens one connection for the service and one for the caller,
// and gives the service callbacks that write to a shared log. A test sends a method call, turns
// the event loop until the reply is in, then compares the reply and the log. Teardown drops the
// service before it closes the connections.
struct TCallResult {
    bool Ok = false;
    QString ErrorName;
    QString ErrorMessage;
};

class AutomationBus : public ::testing::Test {
protected:
    void SetUp() override
    {
        uitest::App();
        if (!QFile::exists("/usr/bin/dbus-daemon"))
            GTEST_SKIP() << "dbus-daemon is not installed";
        bus_ = std::make_unique<PrivateBus>();
        ASSERT_FALSE(bus_->Address().isEmpty());
        programBus_ = bus_->Connect("program");
        callerBus_ = bus_->Connect("caller");
        ASSERT_TRUE(programBus_.isConnected());
        ASSERT_TRUE(callerBus_.isConnected());

        platform::IniFile language;
        ASSERT_TRUE(language.Load(std::string(TALVANE_PROGRAM_DIR) + "/Languages/CHT.ini"));
        rules_.Texts.Load(language);
        ASSERT_TRUE(language.HasKey(kAutomationSection, "StrNotLogined"));
        ASSERT_TRUE(language.HasKey(kAutomationSection, "StrCannotTalkSelf"));

        rules_.ActivateMainForm = [this] { calls_.push_back("activate"); };
        rules_.OpenTalkingForm = [this](const std::string& name) { calls_.push_back("talk " + name); };
        rules_.AddFaceDialog = [this](const std::string& file) {
            calls_.push_back("addface " + file);
            return false;
        };
        server_ = std::make_unique<TAutomationServer>(rules_);
        ASSERT_TRUE(server_->Register(programBus_));
    }
    // Runs after a skip or a failed assertion in SetUp too, so it has to cope with a null server_
    // and with connection names that were not opened.
    void TearDown() override
    {
        server_.reset();
        QDBusConnection::disconnectFromBus("program");
        QDBusConnection::disconnectFromBus("caller");
        QDBusConnection::disconnectFromBus("second");
    }

    TCallResult Call(const char* method, const QVariantList& args = {})
    {
        QDBusMessage m = QDBusMessage::createMethodCall(kAutomationService, kAutomationPath, kAutomationInterface, method);
        m.setArguments(args);
        // Service and caller share this thread, so a blocking call would hold up the loop that has
        // to answer it. The call's own limit of 10 s is shorter than the 15 s wait, so an
        // unanswered call ends as an error reply and not as an unfinished one.
        QDBusPendingCall pending = callerBus_.asyncCall(m, 10000);
        EXPECT_TRUE(uitest::PumpUntil([&] { return pending.isFinished(); }, 15000)) << method;
        TCallResult r;
        r.Ok = !pending.isError();
        r.ErrorName = pending.error().name();
        r.ErrorMessage = pending.error().message();
        return r;
    }

    std::unique_ptr<PrivateBus> bus_;
    // QDBusConnection has no default constructor; the empty name gives a disconnected placeholder
    // until SetUp assigns the real one.
    QDBusConnection programBus_ { QString() };
    QDBusConnection callerBus_ { QString() };
    TAutomationRules rules_;
    std::unique_ptr<TAutomationServer> server_;
    std::vector<std::string> calls_;
};

} // namespace

TEST_F(AutomationBus, TheMethodsLoggedOutAndLoggedIn)
{
    testsupport::TProgramFolder folder;
    chattest::TChatServer server(folder);
    loopback::TLoopbackServices services(server.Server);
    // Declared after the server and the services, so the client is destroyed before what it talks
    // to.
    std::unique_ptr<testsupport::TClientUnderTest> alice;
    // The checks run left to right, and the first keeps the others from touching a null client.
    // These lambdas hold locals by reference, so they must not be called after the test body
    // returns.
    rules_.LoggedIn = [&] {
        return alice && alice->Ready() && (*alice)->Session().Logined() && (*alice)->Connected() && (*alice)->Session().MyUser();
    };
    rules_.OwnLoginName = [&] { return alice ? (*alice)->Session().LoginName() : std::string(); };
    rules_.SendAutomationTalk = [&](const std::string& name) { (*alice)->Services().SendAutomationTalk(name); };

    // Logged out: the main window comes forward, the other two are refused with the text.
    const QString notLogined = QString::fromStdString(rules_.Texts.StrNotLogined);
    // Pins the text itself; otherwise an empty string could match an empty error message further
    // down.
    EXPECT_EQ(notLogined, QString("您还未登录,请先登录至服务器!"));
    TCallResult r = Call("ActiveMainForm");
    EXPECT_TRUE(r.Ok) << r.ErrorMessage.toStdString();
    r = Call("OpenTalkingForm", { QString("bob") });
    EXPECT_FALSE(r.Ok);
    EXPECT_EQ(r.ErrorName, QString(kAutomationRefused));
    EXPECT_EQ(r.ErrorMessage, notLogined);
    r = Call("AddFace", { QString("/tmp/smile.gif") });
    EXPECT_EQ(r.ErrorName, QString(kAutomationRefused));
    EXPECT_EQ(r.ErrorMessage, notLogined);
    // The single entry shows that the two refused calls stopped before the talk and face
    // callbacks.
    EXPECT_EQ(calls_, (std::vector<std::string> { "activate" }));

    // Logged in.
    alice = chattest::Wired(server, "Alice");
    ASSERT_TRUE(alice->Ready()) << alice->Failure();
    calls_.clear();
    r = Call("OpenTalkingForm", { QString("  bob ") });
    EXPECT_TRUE(r.Ok) << r.ErrorMessage.toStdString();
    ASSERT_TRUE(uitest::PumpUntil([&] { return !services.AutomationTalks().empty(); }, 10000));
    // The server gets the name with its blanks, while the form opens for the trimmed "bob", as the
    // log below shows.
    EXPECT_EQ(services.AutomationTalks().back(), "  bob ");
    // Trimmed and compared without regard to case, this is the own name Alice.
    r = Call("OpenTalkingForm", { QString(" aLiCe ") });
    EXPECT_EQ(r.ErrorName, QString(kAutomationRefused));
    EXPECT_EQ(r.ErrorMessage, QString("对不起，不可以和自己对话!"));
    // The face callback returns false, yet the call succeeds: its result does not reach the caller
    // as an error.
    r = Call("AddFace", { QString("/tmp/smile.gif") });
    EXPECT_TRUE(r.Ok) << r.ErrorMessage.toStdString();
    r = Call("ActiveMainForm");
    EXPECT_TRUE(r.Ok);
    EXPECT_EQ(calls_, (std::vector<std::string> { "talk bob", "activate", "addface /tmp/smile.gif", "activate" }));
    EXPECT_EQ(services.AutomationTalks().size(), 1u);

    // A wrong argument is the bus's own error, not a crash.
    r = Call("OpenTalkingForm", { 42 });
    EXPECT_FALSE(r.Ok);

    // Logged out again: refused once more.
    (*alice)->Session().Logout();
    // The client object still exists, so this refusal comes from the state of the session and not
    // from the null check.
    r = Call("OpenTalkingForm", { QString("bob") });
    EXPECT_EQ(r.ErrorMessage, notLogined);
}

TEST_F(AutomationBus, ASecondProgramCannotTakeTheName)
{
    TAutomationRules other;
    TAutomationServer second(other);
    QDBusConnection secondBus = bus_->Connect("second");
    EXPECT_FALSE(second.Register(secondBus));
    // The first one still answers.
    EXPECT_TRUE(Call("ActiveMainForm").Ok);
    // A name that was never opened gives a disconnected QDBusConnection, and Register has to
    // return false for that as well.
    EXPECT_FALSE(second.Register(QDBusConnection(QString("no such connection"))));
}
