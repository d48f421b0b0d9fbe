/*
 * Checks the arithmetic behind the alerts without a window. AlertRows and AlertStartSpot turn the
 * work area and the number of open alerts into a start position, and TAlertSlide then moves the
 * left edge through sliding in, holding, sliding out and done. The slide is driven by single
 * rounds or by elapsed milliseconds, at 10 ms a round.
 */
#include "ui/windows/messages/logic/AlertRules.h"

#include <gtest/gtest.h>

using namespace talvane::windows;

TEST(AlertRules, StackClimbsAndRestartsAtTheBottom)
{
    // 700 high, alerts 89 high: 7 rows, six climb 92 apart, the seventh is at the bottom again.
    EXPECT_EQ(AlertRows(700, 89), 7);
    struct Case { int open; int top; } cases[] = {
        {1, 608}, {2, 516}, {3, 424}, {4, 332}, {5, 240}, {6, 148}, {7, 608}, {8, 516},
    };
    for (const auto& c : cases) {
        const TAlertSpot spot = AlertStartSpot(1024, 700, 89, c.open);
        EXPECT_EQ(spot.Top, c.top) << c.open;
        EXPECT_EQ(spot.Left, 1025) << "just off the right edge";
    }
}

TEST(AlertRules, TinyWorkAreaStillHasTwoRows)
{
    // Fewer than two rows would divide by zero; the stack then stays on the bottom row.
    EXPECT_EQ(AlertRows(100, 89), 2);
    // 100 / 92 gives one row, which is raised to 2. The stack then climbs by rows - 1 = 1, so each
    // count lands on 100 - 92 = 8.
    EXPECT_EQ(AlertStartSpot(500, 100, 89, 1).Top, 8);
    EXPECT_EQ(AlertStartSpot(500, 100, 89, 2).Top, 8);
}

TEST(AlertRules, SlidesInHoldsEightSecondsAndSlidesOut)
{
    TAlertSlide slide(1000, 195, 1001);
    int rounds = 0;
    while (slide.Phase() == TAlertSlide::TPhase::SlidingIn) {
        slide.Round();
        ++rounds;
    }
    // 12 pixels a round until the whole window is in.
    EXPECT_LE(slide.Left(), 1000 - 195);
    EXPECT_GT(slide.Left(), 1000 - 195 - 12);
    // The way is 1001 - 805 = 196 pixels, so 17 rounds of 12 end at 797. One more round finds the
    // window fully in and starts the hold without moving it: 18.
    EXPECT_EQ(rounds, (1001 - (1000 - 195) + 11) / 12 + 1);
    slide.Advance(7990);
    EXPECT_EQ(slide.Phase(), TAlertSlide::TPhase::Holding) << "holds 800 rounds";
    slide.Advance(10);
    EXPECT_EQ(slide.Phase(), TAlertSlide::TPhase::SlidingOut);
    const int left = slide.Left();
    slide.Advance(10);
    EXPECT_EQ(slide.Left(), left + 12);
    slide.Advance(5000);
    EXPECT_EQ(slide.Phase(), TAlertSlide::TPhase::Done);
    EXPECT_GE(slide.Left(), 1000);
}

TEST(AlertRules, LateTimerCatchesUpAndCarriesTheRest)
{
    TAlertSlide a(1000, 195, 1001), b(1000, 195, 1001);
    a.Advance(25);   // two rounds, 5 ms carried
    for (int i = 0; i < 2; ++i)
        b.Round();
    EXPECT_EQ(a.Left(), b.Left());
    // Completes the third round with the 5 ms carried over. If the rest were dropped, a would stay
    // 12 pixels behind b.
    a.Advance(5);
    b.Round();
    EXPECT_EQ(a.Left(), b.Left());
}

TEST(AlertRules, CloseWhileSlidingInLeavesTenPixelsARound)
{
    TAlertSlide slide(1000, 195, 1001);
    slide.Advance(30);
    ASSERT_EQ(slide.Phase(), TAlertSlide::TPhase::SlidingIn);
    const int left = slide.Left();
    slide.SlideOutByHand();
    EXPECT_EQ(slide.Phase(), TAlertSlide::TPhase::SlidingOut);
    slide.Advance(10);
    EXPECT_EQ(slide.Left(), left + 10);
    slide.Advance(1000);
    EXPECT_EQ(slide.Phase(), TAlertSlide::TPhase::Done);
}
