// The whole program under test: a private X server with the test's own connection to it, a
// private session bus for the copies of the program, and two copies logged in by themselves to
// the README's server. The tests of the program's whole road derive their fixture from
// TWholeProgramTest; it skips where Xvfb or dbus-daemon is missing.
#pragma once
#include <gtest/gtest.h>

#include "tests/support/LoopbackLogin.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/LoopbackStandalone.h"
#include "tests/support/XvfbServer.h"
#include "tests/ui/controls/support/UiTestSupport.h"
#include "tests/ui/shell/support/PrivateBus.h"
#include "tests/ui/shell/support/ProgramRun.h"
#include "tests/ui/shell/support/XTypes.h"

#include "core/net/TalvaneProtocol.h"

#include <QFile>

#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace programrun {

// A run ended by a failing test keeps its folder with the program's log.
inline const bool kFailedRunsKeepTheirFolder = (KeepRunWhen = [] { return ::testing::Test::HasFailure(); }, true);

class TWholeProgramTest : public ::testing::Test {
protected:
    explicit TWholeProgramTest(std::string screen = "1280x1024x24") : screen_(std::move(screen)) { }

    void SetUp() override;
    void TearDown() override;

    const std::string& DisplayName() const { return xvfb_->Display(); }
    // A window manager on the display (openbox, as the desktop without compositor that the
    // program is tried on): windows get frames, placement and focus as a user sees them.
    ::testing::AssertionResult StartWindowManager();
    PrivateBus& Bus() { return *bus_; }
    // What every copy of the program gets: the private bus and, as root, the web engine
    // without its sandbox; then extra.
    std::vector<std::string> ProgramEnvironment(const std::vector<std::string>& extra = {}) const
    {
        std::vector<std::string> env { "DBUS_SESSION_BUS_ADDRESS=" + bus_->Address().toStdString() };
        if (::geteuid() == 0)
            env.push_back("QTWEBENGINE_DISABLE_SANDBOX=1");
        env.insert(env.end(), extra.begin(), extra.end());
        return env;
    }

    // The test's own connection to the private display.
    Display* dpy = nullptr;

private:
    const std::string screen_;
    std::unique_ptr<testsupport::XvfbServer> xvfb_;
    std::unique_ptr<Child> windowManager_;
    std::unique_ptr<PrivateBus> bus_;
};

// The README's server as the whole-program tests run it: MD5 passwords, a short frame log.
inline loopback::TLoopbackOptions ReadmeServerOptions()
{
    loopback::TLoopbackOptions options;
    options.PasswordMode = talvane::pmMD5;
    options.MaxFramesKept = 200;
    return options;
}

// The README's server (any name and password) and two copies of the program, each in a
// folder of its own with the automatic login of 10001 (the first) and 10002 (the second).
class TTwoPrograms {
public:
    TTwoPrograms(const std::string& name, loopback::TStandaloneOptions standalone)
        : server(ReadmeServerOptions())
        , services(server, standalone, loopback::TLoginScript {})
        , a(name + "-a", TALVANE_PROGRAM_DIR)
        , b(name + "-b", TALVANE_PROGRAM_DIR)
    {
        const std::pair<Run*, const char*> runs[] = { { &a, "10001" }, { &b, "10002" } };
        for (auto [run, login] : runs) {
            run->PointAt(server.Port());
            run->SaveAutoLogin(login, "pw");
        }
    }

    bool Ok() const { return a.Ok() && b.Ok(); }

    // Starts the first on the display and, once it shows its session, the second.
    ::testing::AssertionResult Start(const std::string& display, const std::vector<std::string>& environment)
    {
        a.ExtraEnvironment = b.ExtraEnvironment = environment;
        first_ = &a.StartProgram(display);
        if (!a.WaitForLog("session shown:", 60000))
            return ::testing::AssertionFailure() << "the first program showed no session\n" << Failure();
        second_ = &b.StartProgram(display);
        if (!b.WaitForLog("session shown:", 60000))
            return ::testing::AssertionFailure() << "the second program showed no session\n" << Failure();
        return ::testing::AssertionSuccess();
    }

    Child& First() { return *first_; }
    Child& Second() { return *second_; }

    // Both programs' logs and output, kept on disk after the test.
    std::string Failure()
    {
        a.Keep = b.Keep = true;
        return "first log:\n" + a.Log() + "\nfirst output:\n" + a.Output() + "\nsecond log:\n" + b.Log()
            + "\nsecond output:\n" + b.Output();
    }

    loopback::TLoopbackServer server;
    loopback::TStandaloneServices services;
    Run a, b;

private:

    Child* first_ = nullptr;
    Child* second_ = nullptr;
};

} // namespace programrun
