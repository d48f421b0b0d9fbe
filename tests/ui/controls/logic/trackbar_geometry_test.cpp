// The track bar's meter, thumb and drag, with the minimum as the offset and the guards
// against an empty range, a thumb as wide as the bar and a grid distance below 1.
#include <gtest/gtest.h>

#include "ui/controls/logic/TalvaneTrackBarGeometry.h"

using namespace talvane::ui;

namespace {

// Sizes stay the same unless a test changes them, so the expected pixels follow from the width of
// 200 and the thumb's travel of 200 - 8 = 192.
TTrackBarMetrics Bar(int min = 0, int max = 100)
{
    TTrackBarMetrics m;  // 200 x 20, thumb 8, grid 3
    m.MinValue = min;
    m.MaxValue = max;
    return m;
}

} // namespace

TEST(TrackBar, MeterFillsInProportion)
{
    struct Case {
        const char* what;
        TTrackBarMetrics m;
        int peak;
        // The share of the range times 200, held between 4 and 198 to stay inside the frame: peak
        // 150 on 100..200 gives 50 / 100 x 200 = 100.
        int end;
        bool middle, high;
    } cases[] = {
        {"nothing: a two-pixel stub", Bar(), 0, 4, false, false},
        {"below the range", Bar(), -20, 4, false, false},
        {"exactly half", Bar(), 50, 100, false, false},
        {"past half: yellow", Bar(), 51, 102, true, false},
        {"exactly 80 per cent", Bar(), 80, 160, true, false},
        {"past 80 per cent: red", Bar(), 81, 162, true, true},
        {"full", Bar(), 100, 198, true, true},
        {"past the range", Bar(), 5000, 198, true, true},
        {"minimum as the offset", Bar(100, 200), 150, 100, false, false},
        {"the minimum itself", Bar(100, 200), 100, 4, false, false},
        {"no range", Bar(50, 50), 50, 4, false, false},
        {"reversed range", Bar(60, 50), 55, 4, false, false},
    };
    for (const Case& c : cases) {
        const TTrackBarPaint p = TrackBarPaint(c.m, c.peak, 0);
        EXPECT_EQ(p.Frame, (TRect{0, 3, 200, 17})) << c.what;
        EXPECT_EQ(p.BarEnd, c.end) << c.what;
        EXPECT_EQ(p.Green, (TRect{2, 5, c.end, 15})) << c.what;
        EXPECT_EQ(!p.Middle.Empty(), c.middle) << c.what;
        // The bands overlap, each running from its own threshold to the meter end: at 81 green
        // covers 2 to 162, the middle one 100 to 162 and the high one 160 to 162. Drawing them has
        // to follow that order.
        if (c.middle) EXPECT_EQ(p.Middle, (TRect{100, 5, c.end, 15})) << c.what;
        EXPECT_EQ(!p.High.Empty(), c.high) << c.what;
        if (c.high) EXPECT_EQ(p.High, (TRect{160, 5, c.end, 15})) << c.what;
    }
}

TEST(TrackBar, GridLinesRunUpToTheMeterEnd)
{
    const TTrackBarPaint half = TrackBarPaint(Bar(), 50, 0);
    // The line after 97 would fall on 100, the meter end itself, and is left out: 4 + 3 x 31 = 97
    // makes 32 lines.
    ASSERT_EQ(half.Grid.size(), 32u);  // x = 4, 7, ... 97
    EXPECT_EQ(half.Grid.front(), (TRect{4, 5, 5, 15}));
    EXPECT_EQ(half.Grid.back().Left, 97);
    EXPECT_TRUE(TrackBarPaint(Bar(), 0, 0).Grid.empty());
    // Steps of 0 or less would never reach the meter end, so such a grid has to give no lines.
    for (int grid : {0, -3}) {
        TTrackBarMetrics m = Bar();
        m.GridWidth = grid;
        EXPECT_TRUE(TrackBarPaint(m, 100, 0).Grid.empty()) << grid;
    }
}

TEST(TrackBar, ThumbFollowsThePosition)
{
    struct Case {
        const char* what;
        TTrackBarMetrics m;
        // The left edge is the share of the range times 192. On 0..384 one step is half a pixel,
        // so 1 lands on 0.5 and goes to 0, while 3 lands on 1.5 and goes to 2.
        int position, left;
    } cases[] = {
        {"minimum", Bar(), 0, 0},
        {"maximum", Bar(), 100, 192},
        {"half", Bar(), 50, 96},
        {"past the maximum", Bar(), 1000, 192},
        {"below the minimum", Bar(), -10, 0},
        {"minimum as the offset", Bar(100, 200), 150, 96},
        {"half a pixel rounds to even (0.5)", Bar(0, 384), 1, 0},
        {"half a pixel rounds to even (1.5)", Bar(0, 384), 3, 2},
        {"no range", Bar(50, 50), 50, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TrackBarThumbLeft(c.m, c.position), c.left) << c.what;
        EXPECT_EQ(TrackBarPaint(c.m, 0, c.position).Thumb, (TRect{c.left, 0, c.left + 8, 20})) << c.what;
    }
    TTrackBarMetrics full = Bar();
    full.Width = 8;  // the thumb as wide as the bar
    EXPECT_EQ(TrackBarThumbLeft(full, 70), 0);
}

TEST(TrackBar, DragMapsThePointerToAValue)
{
    struct Case {
        const char* what;
        TTrackBarMetrics m;
        // The new left edge is thumbLeft + x - downX, held to 0..192 and scaled back to the range:
        // 96 + 100 - 4 = 192 gives 100. The current value counts only when there is no range or no
        // travel.
        int thumbLeft, x, downX, current, position;
    } cases[] = {
        {"still", Bar(), 96, 4, 4, 50, 50},
        {"to the right end", Bar(), 96, 100, 4, 50, 100},
        {"past the right end", Bar(), 96, 400, 4, 50, 100},
        {"past the left end", Bar(), 96, -300, 4, 50, 0},
        {"minimum as the offset", Bar(100, 200), 96, 4, 4, 0, 150},
        {"past the left end with an offset", Bar(100, 200), 0, -50, 4, 150, 100},
        {"half a step rounds to even (0.5)", Bar(0, 96), 0, 5, 4, 7, 0},
        {"half a step rounds to even (1.5)", Bar(0, 96), 0, 7, 4, 7, 2},
        {"no range keeps the value", Bar(50, 50), 0, 90, 4, 50, 50},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TrackBarDragPosition(c.m, c.thumbLeft, c.x, c.downX, c.current), c.position) << c.what;
    TTrackBarMetrics full = Bar();
    full.Width = 8;
    EXPECT_EQ(TrackBarDragPosition(full, 0, 30, 4, 70), 70);  // no room to drag in
    // Narrower than the thumb, the travel is -3: the guard has to cover negative room as well as
    // none.
    full.Width = 5;
    EXPECT_EQ(TrackBarDragPosition(full, 0, 30, 4, 70), 70);
}
