// The contact views' timers and the arithmetic of their picture scroll bars: layout, thumb
// drag, track paging and auto-repeat.
#include "ui/controls/logic/TalvaneContactScroll.h"
#include "platform/Tick.h"

#include <gtest/gtest.h>

using namespace talvane::ui;

namespace {

// Checks scroll bar arithmetic without a widget and repeat timers without real waiting. Pictures
// and ListInput describe a list, LayoutScrollBar turns that into a layout, and the drag and track
// tests hand the layout on to TThumbDrag, TrackPressDirection and PagingDirection. A drag writes
// the thumb's new place back into the layout it is given. The timer tests advance a TestClock by
// hand and then call Poll, because time passing alone runs no step.
TScrollPictureSizes Pictures()
{
    return { { 16, 16 }, { 16, 16 }, { 16, 4 }, { 16, 1 }, { 16, 4 } };
}

// The view is 200 wide in each test; the innerWidth check in BarAndThumb counts on that number.
TScrollBarInput ListInput(int height, int rows, int rowHeight = 35, int topIndex = 0)
{
    TScrollBarInput in;
    in.viewWidth = 200;
    in.viewHeight = height;
    in.rowHeight = rowHeight;
    in.rows = rows;
    in.topIndex = topIndex;
    in.pictures = Pictures();
    return in;
}

} // namespace

// Height and rows go in, the rest is expected. thumbHeight is the stretched middle without its two
// 4 pixel caps: 22 here is a thumb 30 pixels high, from 17 to 47 in the track test.
struct LayoutCase {
    const char* what;
    int height, rows;
    bool visible, thumb;
    int thumbHeight, travel;
};

class ScrollLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(ScrollLayout, BarAndThumb)
{
    const LayoutCase& c = GetParam();
    const TScrollBarLayout l = LayoutScrollBar(ListInput(c.height, c.rows));
    EXPECT_EQ(l.visible, c.visible) << c.what;
    EXPECT_EQ(l.width, c.visible ? 16 : 0) << c.what;
    EXPECT_EQ(l.innerWidth, 200 - l.width) << c.what;
    EXPECT_EQ(l.thumbVisible, c.thumb) << c.what;
    EXPECT_EQ(l.thumbHeight, c.thumbHeight) << c.what;
    EXPECT_EQ(l.travel, c.travel) << c.what;
    EXPECT_GE(l.travel, 0) << c.what;
    if (l.thumbVisible) {
        EXPECT_GT(l.travel, 0) << c.what;
        // The thumb fits between the buttons at both ends of its travel.
        TScrollBarLayout moved = l;
        // Both positions lie far outside the travel, so these calls also check that PlaceThumb
        // clamps what it is given.
        PlaceThumb(moved, 1 << 20);
        EXPECT_LE(moved.ThumbBottomY(), l.down.Top) << c.what;
        PlaceThumb(moved, -5);
        EXPECT_GE(moved.ThumbTopY(), l.up.Height()) << c.what;
    }
}

// The two buttons take 32 pixels and the thumb caps 8. A height of 30 is therefore too low for any
// bar, 40 shows buttons with nothing left for a thumb, and 45 leaves just enough for a middle of 1
// and a travel of 1. At 300 the middle never goes below 8, however many rows there are.
INSTANTIATE_TEST_SUITE_P(Table, ScrollLayout,
    ::testing::Values(LayoutCase { "rows that fit", 300, 5, false, false, 0, 0 },
        LayoutCase { "no rows", 300, 0, false, false, 0, 0 },
        LayoutCase { "too short for the buttons", 30, 100, false, false, 0, 0 },
        LayoutCase { "buttons but no room for the thumb caps", 40, 100, true, false, 0, 0 },
        LayoutCase { "room for the smallest thumb", 45, 100, true, true, 1, 1 },
        LayoutCase { "a thumb in proportion", 300, 100, true, true, 22, 235 },
        LayoutCase { "a minimum thumb for very many rows", 300, 100000, true, true, 8, 249 }),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(ScrollLayoutRules, ThumbFollowsTheFirstRowAndTheTreesTop)
{
    TScrollBarLayout top = LayoutScrollBar(ListInput(300, 100, 35, 0));
    // The up button is 16 high and one free pixel follows it.
    EXPECT_EQ(top.ThumbTopY(), 17);
    EXPECT_EQ(top.up, (TRect { 0, 0, 16, 16 }));
    EXPECT_EQ(top.down, (TRect { 0, 284, 16, 300 }));
    // The last page: the thumb at the end of its travel.
    TScrollBarLayout end = LayoutScrollBar(ListInput(300, 100, 35, 100 - 300 / 35));
    // 300 / 35 is 8 whole rows, so the last first row is 92. The thumb must reach its end there
    // although 300 is no multiple of 35.
    EXPECT_EQ(end.ThumbTopY(), end.ThumbMaxY());
    TScrollBarInput tree = ListInput(300, 100, 22);
    tree.tree = true;
    // A tree scrolls by pixels: its top is 0 or negative, here 300 - 2200 = -1900 at the very end
    // and -950 halfway.
    tree.treeTop = 300 - 100 * 22;
    EXPECT_EQ(LayoutScrollBar(tree).ThumbTopY(), LayoutScrollBar(tree).ThumbMaxY());
    tree.treeTop = -(100 * 22 - 300) / 2;
    const TScrollBarLayout mid = LayoutScrollBar(tree);
    EXPECT_GT(mid.ThumbTopY(), mid.ThumbMinY());
    EXPECT_LT(mid.ThumbTopY(), mid.ThumbMaxY());
}

TEST(ScrollDrag, ShortMovesGatherUntilARowsWorth)
{
    TScrollBarLayout l = LayoutScrollBar(ListInput(300, 100));
    TThumbDrag drag;
    drag.Press(l, l.ThumbTopY() + 5);
    ASSERT_TRUE(drag.Dragging());
    EXPECT_EQ(drag.Move(l, l.ThumbTopY() + 6), 0);   // 1 px: 14 px of rows
    EXPECT_EQ(l.ThumbTopY(), 18);                    // the thumb moves all the same
    // The thumb's top is already 18 here, so this is y 25 against the press at 22. The 3200 hidden
    // pixels over a travel of 235 make 3 thumb pixels about 41 list pixels, more than one row of
    // 35. The whole sum is handed out and nothing is carried over.
    EXPECT_EQ(drag.Move(l, l.ThumbTopY() + 7), 41);  // 3 px in all
    EXPECT_EQ(drag.Accumulated(), 0);
    // Dragging far past the end: the thumb stops at its travel's end.
    drag.Move(l, 5000);
    EXPECT_EQ(l.ThumbTopY(), l.ThumbMaxY());
}

TEST(ScrollDrag, NoThumbNoDrag)
{
    // At this height the bar shows its buttons but has no thumb to take hold of.
    TScrollBarLayout l = LayoutScrollBar(ListInput(40, 100));
    ASSERT_EQ(l.travel, 0);
    TThumbDrag drag;
    drag.Press(l, 20);
    EXPECT_FALSE(drag.Dragging());
    EXPECT_EQ(drag.Move(l, 30), 0);
}

TEST(ScrollDrag, PixelsToRows)
{
    struct Case {
        int pixels, rows;
    };
    // Positive distances round to the nearest row: 52 / 35 is 1.49 and gives 1, 53 / 35 is 1.51
    // and gives 2. Negative ones are cut toward zero, so -60 gives -1 and not -2.
    for (const Case c : { Case { 35, 1 }, Case { 52, 1 }, Case { 53, 2 }, Case { -40, -1 }, Case { -60, -1 },
             Case { 0, 0 }, Case { 70, 2 } })
        EXPECT_EQ(DragRows(c.pixels, 35), c.rows) << c.pixels;
    // A row height of 0 gives no rows instead of a division by zero.
    EXPECT_EQ(DragRows(100, 0), 0);
}

TEST(ScrollTrack, PressesNearTheThumbDoNothing)
{
    const TScrollBarLayout l = LayoutScrollBar(ListInput(300, 100));
    ASSERT_EQ(l.ThumbTopY(), 17);
    ASSERT_EQ(l.ThumbBottomY(), 47);
    // The thumb ends at 47 and a press pages only from 10 pixels beyond it, so 56 does nothing and
    // 57 pages down. The same margin holds above the thumb.
    EXPECT_EQ(TrackPressDirection(l, 56), 0);
    EXPECT_EQ(TrackPressDirection(l, 57), 1);
    EXPECT_EQ(TrackPressDirection(l, 200), 1);
    TScrollBarLayout low = LayoutScrollBar(ListInput(300, 100, 35, 50));
    EXPECT_EQ(TrackPressDirection(low, low.ThumbTopY() - 11), -1);
    EXPECT_EQ(TrackPressDirection(low, low.ThumbTopY() - 9), 0);
    EXPECT_EQ(PagingDirection(low, low.ThumbTopY() + 3), 0);
}

TEST(ScrollRepeat, OneStepAtOnceThenOneAPassFromTheEleventh)
{
    platform::TestClock clock;
    TTalvaneAnimationTicker ticker;
    TScrollRepeater repeat(ticker, kListRepeatPassMs);
    int steps = 0;
    repeat.Start([&] {
        ++steps;
        return true;
    });
    EXPECT_EQ(steps, 1);
    // The list's pass is 50 ms and the second step waits for the eleventh pass, 550 ms after the
    // start; 549 is one short of it.
    clock.Advance(549);
    ticker.Poll();
    EXPECT_EQ(steps, 1);
    clock.Advance(1);
    ticker.Poll();
    EXPECT_EQ(steps, 2);
    clock.Advance(50);
    ticker.Poll();
    EXPECT_EQ(steps, 3);
    // The clock goes from 600 to 720 ms, past the passes at 650 and 700, so one Poll runs two
    // steps.
    clock.Advance(120);   // a late poll catches up
    ticker.Poll();
    EXPECT_EQ(steps, 5);
    repeat.Stop();
    clock.Advance(500);
    ticker.Poll();
    EXPECT_EQ(steps, 5);
    EXPECT_FALSE(repeat.Repeating());
}

TEST(ScrollRepeat, AStepThatReachesTheEndStopsIt)
{
    platform::TestClock clock;
    TTalvaneAnimationTicker ticker;
    TScrollRepeater repeat(ticker, kTreeRepeatPassMs);
    int left = 3;
    repeat.Start([&] { return --left > 0; });
    EXPECT_TRUE(repeat.Repeating());
    // Start takes left from 3 to 2 at once. The passes at 330 and 360 ms then run in a single
    // Poll, and the step that returns false must also free the ticker's timer.
    clock.Advance(330 + 30);
    ticker.Poll();
    EXPECT_EQ(left, 0);
    EXPECT_FALSE(repeat.Repeating());
    EXPECT_EQ(ticker.ActiveCount(), 0u);
}

TEST(AnimationTicker, StepsRunWhenDueAndMayStopThemselves)
{
    platform::TestClock clock(0xFFFFFF00u);   // the clock passes 2^32 meanwhile
    TTalvaneAnimationTicker ticker;
    int wakes = 0;
    ticker.OnScheduleChanged = [&] { ++wakes; };
    int a = 0, b = 0;
    const auto ida = ticker.Start(100, [&](uint32_t) {
        ++a;
        return 100;
    });
    // Declared before Start so that the step can capture it by reference; it holds the real id by
    // the time Poll first runs the step.
    TTalvaneAnimationTicker::TimerId idb = 0;
    idb = ticker.Start(0, [&](uint32_t) {
        if (++b == 2)
            ticker.Stop(idb);
        return 0;   // again at once: the next poll
    });
    EXPECT_EQ(ticker.MsUntilNext(), 0);
    ticker.Poll();
    EXPECT_EQ(b, 1);
    EXPECT_EQ(a, 0);
    // A delay of 0 is waited out as 1 ms, so a step that asks to run again at once cannot keep a
    // single Poll going forever.
    EXPECT_EQ(ticker.MsUntilNext(), 1);
    clock.Advance(300);
    ticker.Poll();
    EXPECT_EQ(a, 1);   // one run for a late poll, not three
    EXPECT_EQ(b, 2);
    EXPECT_FALSE(ticker.Active(idb));
    // The next delay counts from the late poll, not from the time the step was due. The step of
    // idb also returned a delay after stopping itself, and that must not bring it back.
    EXPECT_EQ(ticker.MsUntilNext(), 100);
    ticker.Stop(ida);
    EXPECT_EQ(ticker.MsUntilNext(), -1);
    EXPECT_GT(wakes, 0);
}
