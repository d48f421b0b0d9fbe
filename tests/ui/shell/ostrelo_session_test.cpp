// The whole program through one session, under a private X server and a private session bus,
// against a loopback server this test runs (with a second client, bob, on it): the user types
// the login into the panel, the main window shows the friend list, a presence chosen from the
// File menu reaches bob, the automation object answers on the bus, the server drops the link
// and the program logs in again by itself, the user logs out from the menu, and the program
// ends cleanly with its threads gone and its bus name released. The program's clock runs
// twenty times faster (OSTRELO_TICK_RATE), so the one-minute reconnect countdown takes three
// seconds.
#include <gtest/gtest.h>

#include "tests/support/XvfbServer.h"
#include "tests/ui/controls/support/UiTestSupport.h"
#include "tests/ui/shell/support/AliceAndBob.h"
#include "tests/ui/shell/support/PrivateBus.h"
#include "tests/ui/shell/support/ProgramRun.h"
#include "tests/ui/shell/support/XInput.h"

#include "core/users/TalvaneUser.h"
#include "core/contacts/TalvaneClientContacts.h"

#include <X11/keysym.h>

#include <QFile>

#include <dirent.h>

// Its own namespace: the folder's test files compile in batches.
namespace ostrelo_session_test {

using TRun = programrun::Run;
using testsupport::XvfbServer;
using programrun::FocusWindowNamed;
using programrun::Keyboard;
using programrun::WindowNamed;

namespace {

// Lets the test's own clients (bob) work for a while.
void Pump(int ms)
{
    uitest::PumpUntil([] { return false; }, ms);
}

// The names of the program's threads, for the failure report.
std::string ThreadNames(pid_t pid)
{
    std::string names;
    std::string folder = "/proc/" + std::to_string(pid) + "/task";
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.')
                names += programrun::ReadFile(folder + "/" + e->d_name + "/comm");
        closedir(d);
    }
    return names;
}

// The program's own threads: those that carry the program's name. Libraries name theirs (Qt's
// worker pool, whose idle threads expire by themselves; the web engine, which lives on once a
// page has been shown; the software renderer), and they are not the session's to end.
int ThreadCount(pid_t pid)
{
    int n = 0;
    std::string folder = "/proc/" + std::to_string(pid) + "/task";
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d))
            n += e->d_name[0] != '.' && programrun::ReadFile(folder + "/" + e->d_name + "/comm") == "ostrelo\n";
        closedir(d);
    }
    return n;
}

size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// dbus-send against the private bus: its output, with the error's name and text when refused.
std::string BusCall(const QString& address, const std::string& dest, const std::string& path,
    const std::string& method, const std::string& argument = {})
{
    std::string command = "dbus-send --bus='" + address.toStdString() + "' --print-reply --dest=" + dest + " " + path
        + " " + method + (argument.empty() ? "" : " string:'" + argument + "'") + " 2>&1";
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[512];
        while (size_t n = fread(buf, 1, sizeof buf, p))
            out.append(buf, n);
        pclose(p);
    }
    return out;
}

} // namespace

TEST(OstreloSession, LogInThroughThePanelChangePresenceReconnectLogOutAndEnd)
{
    if (!XvfbServer::Available())
        GTEST_SKIP() << "Xvfb is not installed";
    if (!QFile::exists("/usr/bin/dbus-daemon") || !QFile::exists("/usr/bin/dbus-send"))
        GTEST_SKIP() << "dbus-daemon is not installed";
    uitest::App();
    std::string error;
    auto xvfb = XvfbServer::Start("1024x768x24", {}, &error);
    ASSERT_TRUE(xvfb) << error;
    PrivateBus bus;
    ASSERT_FALSE(bus.Address().isEmpty());

    // The server with the friend list (alice and bob) and bob logged in.
    programrun::TAliceAndBob pair;
    ASSERT_TRUE(pair.Ready()) << pair.Failure();
    chattest::TChatServer& server = pair.Server;
    testsupport::TClientUnderTest& bob = pair.Bob();
    auto aliceSeenAs = [&] { return pair.AliceSeenAs(); };

    TRun run("ostrelo-session", TALVANE_PROGRAM_DIR);
    ASSERT_TRUE(run.Ok());
    run.PointAt(server.Server.Port());
    run.ExtraEnvironment = { "DBUS_SESSION_BUS_ADDRESS=" + bus.Address().toStdString(), "OSTRELO_TICK_RATE=20" };
    Display* dpy = programrun::OpenDisplay(xvfb->Display());
    ASSERT_TRUE(dpy);
    Keyboard keys(dpy);
    auto& program = run.StartProgram(xvfb->Display());
    auto failure = [&] {
        run.Keep = true;
        return "log:\n" + run.Log() + "\noutput:\n" + run.Output();
    };

    // Started: the automation object is on the bus and the panel waits for the login.
    ASSERT_TRUE(run.WaitForLog("login panel shown", 30000)) << failure();
    ASSERT_TRUE(run.WaitForLog("offered on the bus as org.ostrelo.Messenger", 10000)) << failure();
    ASSERT_TRUE(uitest::PumpUntil([&] { return WindowNamed(dpy, "Ostrelo") != 0; }, 10000));
    const int threadsLoggedOut = ThreadCount(program.Pid());
    const std::string threadsBefore = ThreadNames(program.Pid());
    std::string reply = BusCall(bus.Address(), "org.ostrelo.Messenger", "/org/ostrelo/Automation",
        "org.ostrelo.Automation1.OpenTalkingForm", "bob");
    EXPECT_NE(reply.find("org.ostrelo.Automation1.Error.Refused"), std::string::npos) << reply;
    EXPECT_NE(reply.find("您还未登录,请先登录至服务器!"), std::string::npos) << reply;

    // Log in by typing into the panel: name, Enter, password, Enter.
    ASSERT_TRUE(FocusWindowNamed(dpy, "Ostrelo"));
    Pump(300);
    keys.Type("alice");
    keys.Press(XK_Return);
    keys.Type("secret");
    keys.Press(XK_Return);
    ASSERT_TRUE(run.WaitForLog("friend list shown: 1 friends", 30000)) << failure();
    EXPECT_NE(run.Log().find("logged in as alice"), std::string::npos);
    ASSERT_TRUE(uitest::PumpUntil([&] { return aliceSeenAs() == talvane::stOnline; }, 10000)) << aliceSeenAs();

    // Logged in: talking to oneself is refused with the program's text; the window comes forward.
    reply = BusCall(bus.Address(), "org.ostrelo.Messenger", "/org/ostrelo/Automation",
        "org.ostrelo.Automation1.OpenTalkingForm", "ALICE");
    EXPECT_NE(reply.find("对不起，不可以和自己对话!"), std::string::npos) << reply;
    reply = BusCall(bus.Address(), "org.ostrelo.Messenger", "/org/ostrelo/Automation",
        "org.ostrelo.Automation1.ActiveMainForm");
    EXPECT_EQ(reply.find("Error"), std::string::npos) << reply;

    // Busy from File > My state: the second entry after online. Bob sees it.
    ASSERT_TRUE(FocusWindowNamed(dpy, "Ostrelo"));
    Pump(200);
    keys.Press(XK_f, XK_Alt_L);
    keys.Press(XK_m);
    keys.Press(XK_Down);
    keys.Press(XK_Return);
    ASSERT_TRUE(uitest::PumpUntil([&] {
        talvane::TTalvaneUser* seen = bob->Contacts().Friends().Find("alice");
        return seen && seen->LoginState == talvane::stLeave && seen->LeaveMessage == "忙碌";
    }, 10000)) << aliceSeenAs() << failure();

    // The server drops the link: the countdown runs and the program logs in again by itself.
    auto link = server.Presence.ConnectionOf("alice");
    ASSERT_TRUE(link);
    link->Drop();
    ASSERT_TRUE(run.WaitForLog("reconnecting in 60 seconds", 15000)) << failure();
    ASSERT_TRUE(programrun::WaitFor(30000, [&] { return Count(run.Log(), "logged in as alice") >= 2; }))
        << failure();
    ASSERT_TRUE(programrun::WaitFor(15000, [&] { return Count(run.Log(), "friend list shown: 1 friends") >= 2; }))
        << failure();
    ASSERT_TRUE(uitest::PumpUntil([&] { return aliceSeenAs() != talvane::stOffline && aliceSeenAs() >= 0; }, 10000));

    // Log out from the File menu: the panel comes back, bob sees alice offline, and the
    // session's threads end.
    ASSERT_TRUE(FocusWindowNamed(dpy, "Ostrelo"));
    Pump(200);
    keys.Press(XK_f, XK_Alt_L);
    keys.Press(XK_l);
    ASSERT_TRUE(programrun::WaitFor(15000, [&] { return Count(run.Log(), "login panel shown") >= 2; })) << failure();
    ASSERT_TRUE(uitest::PumpUntil([&] { return aliceSeenAs() == talvane::stOffline; }, 10000)) << aliceSeenAs();
    EXPECT_TRUE(programrun::WaitFor(10000, [&] { return ThreadCount(program.Pid()) <= threadsLoggedOut; }))
        << "now:\n" << ThreadNames(program.Pid()) << "before the login:\n" << threadsBefore;

    // The desktop session ends: a clean exit, and the bus name goes with the program.
    program.Signal(SIGTERM);
    EXPECT_EQ(program.Wait(20000), std::optional<int>(0)) << failure();
    std::string log = run.Log();
    EXPECT_EQ(log.find("unhandled exception"), std::string::npos) << log;
    EXPECT_NE(log.find("program ended"), std::string::npos) << log;
    reply = BusCall(bus.Address(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
        "org.freedesktop.DBus.NameHasOwner", "org.ostrelo.Messenger");
    EXPECT_NE(reply.find("boolean false"), std::string::npos) << reply;
    programrun::CloseDisplay(dpy);
}

} // namespace ostrelo_session_test
