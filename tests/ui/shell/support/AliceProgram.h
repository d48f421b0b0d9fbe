// Alice's program against the loopback server of TAliceAndBob: started under the fixture's
// private X server with her automatic login, ready once it shows her friend list. The tests
// of the message windows derive from it; BeforeStart() prepares her folder first.
#pragma once
#include "tests/ui/shell/support/AliceAndBob.h"
#include "tests/ui/shell/support/WholeProgram.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace programrun {

class TAliceProgramTest : public TWholeProgramTest {
protected:
    // folder: the name of the program's folder for this kind of test.
    explicit TAliceProgramTest(std::string folder) : folder_(std::move(folder)) { }

    ::testing::AssertionResult StartAlice(const std::vector<std::string>& environment = {})
    {
        if (!pair.Ready())
            return ::testing::AssertionFailure() << pair.Failure();
        run = std::make_unique<programrun::Run>(folder_, TALVANE_PROGRAM_DIR);
        if (!run->Ok())
            return ::testing::AssertionFailure() << "no program folder";
        run->PointAt(pair.Server.Server.Port());
        run->SaveAutoLogin("alice", "pw");
        BeforeStart();
        run->ExtraEnvironment = ProgramEnvironment(environment);
        run->StartProgram(DisplayName());
        if (!run->WaitForLog("friend list shown:", 60000))
            return ::testing::AssertionFailure() << "alice's program showed no friend list\n" << Failure();
        return ::testing::AssertionSuccess();
    }

    // Called with run made, before the program starts.
    virtual void BeforeStart() { }

    // The program's log and output, kept on disk after the test.
    std::string Failure()
    {
        if (!run)
            return {};
        run->Keep = true;
        return "log:\n" + run->Log() + "\noutput:\n" + run->Output();
    }

    TAliceAndBob pair;
    std::unique_ptr<programrun::Run> run;

private:
    const std::string folder_;
};

} // namespace programrun
