// When the loop counts as quiet: enough probes in a row on time; one late probe starts the
// count again.
#include "ui/conversation/logic/QuietProbes.h"

#include <gtest/gtest.h>

#include <vector>

using namespace talvane::conversation;

TEST(QuietProbes, EnoughProbesInARowOnTimeAndALateOneStartsAgain)
{
    // Each probe's lateness (ms) and whether the loop counts as quiet after it (3 needed,
    // at most 8 ms late).
    struct {
        const char* name;
        std::vector<double> late;
        std::vector<bool> quiet;
    } rows[] = {
        { "three on time", { 0, 1, 2 }, { false, false, true } },
        { "the limit itself is on time", { 8, 8, 8 }, { false, false, true } },
        { "a late probe in between", { 0, 0, 12, 0, 0, 0 }, { false, false, false, false, false, true } },
        { "late at the end", { 0, 0, 9 }, { false, false, false } },
        { "the count starts again once quiet", { 0, 0, 0, 0, 0, 0 }, { false, false, true, false, false, true } },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TQuietProbes probes(3, 8.0);
        double due = 100;
        for (size_t i = 0; i < row.late.size(); ++i, due += 100)
            EXPECT_EQ(probes.Probe(due, due + row.late[i]), row.quiet[i]) << "probe " << i;
    }
}

TEST(QuietProbes, ResetForgetsTheProbesOnTime)
{
    TQuietProbes probes(2, 8.0);
    EXPECT_FALSE(probes.Probe(100, 100));
    probes.Reset();
    EXPECT_FALSE(probes.Probe(200, 200));
    EXPECT_TRUE(probes.Probe(300, 300));
}

// A loop that is never quiet: the lateness allowed grows after each long run without quiet, up
// to its bound, so the waiting work is done at last; once done, the next wait starts strict.
TEST(QuietProbes, ABusyLoopIsAllowedMoreLatenessUntilQuietThenStrictAgain)
{
    TQuietProbes probes(3, 5.0);
    double due = 0;
    int probesTillQuiet = 0;
    bool quiet = false;
    while (!quiet && probesTillQuiet < 10 * TQuietProbes::kPatience) {
        due += 20;
        quiet = probes.Probe(due, due + 30); // every probe 30 ms late
        ++probesTillQuiet;
    }
    ASSERT_TRUE(quiet) << "never quiet at 30 ms late";
    // 5 -> 10 -> 20 -> 40: three runs of patience, then three probes on time.
    EXPECT_EQ(probesTillQuiet, 3 * TQuietProbes::kPatience + 2);
    EXPECT_EQ(probes.LateMs(), 5.0);
    EXPECT_FALSE(probes.Probe(due + 20, due + 50));

    // Far later than the bound: never quiet, the allowance stops at the bound.
    TQuietProbes stuck(3, 5.0);
    for (int i = 0; i < 20 * TQuietProbes::kPatience; ++i, due += 20)
        EXPECT_FALSE(stuck.Probe(due, due + 500));
    EXPECT_EQ(stuck.LateMs(), 5.0 * TQuietProbes::kMostGrowth);
}
