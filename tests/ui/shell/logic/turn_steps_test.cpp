// Work cut into steps on the main loop's turns: one step a turn in order, and a run started
// again or stopped between two steps leaves nothing of the earlier run behind.
#include "ui/shell/logic/TurnSteps.h"

#include "platform/MainThread.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

using namespace talvane::shell;

namespace {

TTurnSteps::Step TurnStepNote(std::string& log, const std::string& what)
{
    return [&log, what] { log += what; };
}

} // namespace

TEST(TurnSteps, TheFirstRunsNowAndEachNextOnALaterTurn)
{
    platform::SetMainThread();
    std::string log;
    TTurnSteps steps("test");
    steps.Start({ TurnStepNote(log, "a"), TurnStepNote(log, "b"), TurnStepNote(log, "c") });
    EXPECT_EQ(log, "a");
    EXPECT_EQ(steps.Left(), 2u);
    ASSERT_TRUE(platform::ProcessMessagesFor(2000, [&] { return steps.Left() == 0; }));
    EXPECT_EQ(log, "abc");
}

// Started from a queued call (a frame's handler), each next step still waits for a round of
// its own, and a run asked to start on the next turn runs nothing in the asking one.
TEST(TurnSteps, StartedInsideARoundEachStepTakesARoundOfItsOwn)
{
    platform::SetMainThread();
    std::string log;
    TTurnSteps steps("test");
    platform::Queue([&] { steps.Start({ TurnStepNote(log, "a"), TurnStepNote(log, "b"), TurnStepNote(log, "c") }); });
    std::string rounds;
    for (int i = 0; i < 4; ++i) {
        platform::ProcessMessages();
        rounds += log + "|";
    }
    EXPECT_EQ(rounds, "a|ab|abc|abc|");

    log.clear();
    steps.StartNextTurn({ TurnStepNote(log, "x"), TurnStepNote(log, "y") });
    EXPECT_EQ(log, "");
    platform::ProcessMessages();
    EXPECT_EQ(log, "x");
    // A step run directly leaves one next step queued, not two.
    steps.Start({ TurnStepNote(log, "1"), TurnStepNote(log, "2"), TurnStepNote(log, "3") });
    steps.RunNext();
    EXPECT_EQ(log, "x12");
    platform::ProcessMessages();
    EXPECT_EQ(log, "x123");
}

// Between two steps the work may start anew (a second list) or end (the session went).
TEST(TurnSteps, StartedAgainOrStoppedBetweenStepsTheEarlierRunLeavesNothing)
{
    platform::SetMainThread();
    struct Case {
        const char* name;
        std::function<void(TTurnSteps&, std::string&)> between;
        const char* expected;
    };
    const Case cases[] = {
        { "started again", [](TTurnSteps& s, std::string& log) { s.Start({ TurnStepNote(log, "x"), TurnStepNote(log, "y") }); }, "axy" },
        { "stopped", [](TTurnSteps& s, std::string&) { s.Stop(); }, "a" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string log;
        TTurnSteps steps("test");
        steps.Start({ TurnStepNote(log, "a"), TurnStepNote(log, "b"), TurnStepNote(log, "c") });
        c.between(steps, log);
        platform::ProcessMessagesFor(200);
        EXPECT_EQ(log, c.expected);
        EXPECT_EQ(steps.Left(), 0u);
    }
}

// A step may itself start the work anew (a list that arrives inside it) or stop it; one that
// throws is passed and the rest still run.
TEST(TurnSteps, AStepThatRestartsStopsOrFailsLeavesTheRightSteps)
{
    platform::SetMainThread();
    std::string log;
    TTurnSteps steps("test");
    steps.Start({ TurnStepNote(log, "a"), [&] { steps.Start({ TurnStepNote(log, "x"), TurnStepNote(log, "y") }); }, TurnStepNote(log, "c") });
    ASSERT_TRUE(platform::ProcessMessagesFor(2000, [&] { return steps.Left() == 0; }));
    platform::ProcessMessagesFor(100);
    EXPECT_EQ(log, "axy");

    log.clear();
    steps.Start({ TurnStepNote(log, "a"), [&] { steps.Stop(); }, TurnStepNote(log, "c") });
    platform::ProcessMessagesFor(200);
    EXPECT_EQ(log, "a");

    log.clear();
    steps.Start({ TurnStepNote(log, "a"), [] { throw std::runtime_error("broken"); }, [] { throw 42; }, TurnStepNote(log, "c") });
    ASSERT_TRUE(platform::ProcessMessagesFor(2000, [&] { return steps.Left() == 0; }));
    platform::ProcessMessagesFor(100);
    EXPECT_EQ(log, "ac");
}

// Destroyed with steps left, nothing of it runs later.
TEST(TurnSteps, GoneWithStepsLeftRunsNothingLater)
{
    platform::SetMainThread();
    std::string log;
    {
        TTurnSteps steps("test");
        steps.Start({ TurnStepNote(log, "a"), TurnStepNote(log, "b") });
    }
    platform::ProcessMessagesFor(200);
    EXPECT_EQ(log, "a");
}
