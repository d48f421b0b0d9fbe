// The README's server (any name and password, or the script's accounts) and one copy of the
// program in a folder of its own with the saved login of 10001, logging in by itself unless
// told otherwise (or with no login saved at all). The whole-program tests of one user start it
// under their private display.
#pragma once
#include <gtest/gtest.h>

#include "tests/support/LoopbackLogin.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/LoopbackStandalone.h"
#include "tests/ui/shell/support/ProgramRun.h"
#include "tests/ui/shell/support/WholeProgram.h"

#include "core/net/TalvaneProtocol.h"

#include <csignal>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace programrun {

// How often what stands in text (a log that shows a session per start).
inline size_t CountOf(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

class TOneProgram {
public:
    explicit TOneProgram(const std::string& name, loopback::TLoginScript script = {},
        loopback::TStandaloneOptions standalone = {}, bool autoLogin = true, bool saveLogin = true)
        : server(ReadmeServerOptions())
        , services(server, standalone, std::move(script))
        , run(name, TALVANE_PROGRAM_DIR)
    {
        run.PointAt(server.Port());
        if (saveLogin)
            run.SaveLogin("10001", "pw", autoLogin);
    }

    bool Ok() const { return run.Ok(); }

    Child& Start(const std::string& display, const std::vector<std::string>& environment)
    {
        run.ExtraEnvironment = environment;
        return run.StartProgram(display);
    }

    // Waits until the log shows the n-th session (one a start).
    ::testing::AssertionResult WaitForSession(size_t n = 1, int ms = 60000)
    {
        if (!WaitFor(ms, [&] { return CountOf(run.Log(), "session shown:") >= n; }))
            return ::testing::AssertionFailure() << "no session shown\n" << Failure();
        return ::testing::AssertionSuccess();
    }

    // Ends the program as the desktop session does.
    ::testing::AssertionResult Stop()
    {
        run.Program()->Signal(SIGTERM);
        if (run.Program()->Wait(20000) != std::optional<int>(0))
            return ::testing::AssertionFailure() << "the program did not end cleanly\n" << Failure();
        return ::testing::AssertionSuccess();
    }

    // The program's log and output, kept on disk after the test.
    std::string Failure()
    {
        run.Keep = true;
        return "log:\n" + run.Log() + "\noutput:\n" + run.Output();
    }

    loopback::TLoopbackServer server;
    loopback::TStandaloneServices services;
    Run run;

};

} // namespace programrun
