// Docking at the screen edges: where a window snaps, how a drag is bent, and when it
// slides away and back. A work area of 1280 x 1000 and a frame of 4 pixels a side.
#include <gtest/gtest.h>

#include "ui/shell/logic/DockRules.h"

using namespace talvane::shell;

namespace {

// The frame's width and height come first, then the work area. A docked window has its frame
// pushed off the screen, which explains the numbers below: left and top at -4, and a full height
// of 1000 + 2 * 4 = 1008.
const TDockGeometry G { 4, 4, 1280, 1000 };

// Docking is switched on here because with AutoHide off a window is left where it is.
TDocking Docking()
{
    TDocking d;
    d.AutoHide = true;
    return d;
}

} // namespace

TEST(DockRules, UpdateDockStateTable)
{
    // Rectangles are left, top, width and height. On the right, a window 250 wide docks once its
    // right side reaches 1280 + 4 = 1284, so at a left of 1034; at 1033 it stays free. Side edges
    // stretch the window to 1008, while the top edge keeps its size.
    struct Case {
        const char* name;
        bool autoHide;
        TRect in;
        TDockEdge edge;
        TRect out;
    } cases[] = {
        { "free in the middle", true, { 300, 200, 250, 600 }, deNone, { 300, 200, 250, 600 } },
        { "left reaches -bw", true, { -4, 200, 250, 600 }, deLeft, { -4, -4, 250, 1008 } },
        { "left beyond the edge", true, { -100, 50, 250, 600 }, deLeft, { -4, -4, 250, 1008 } },
        { "one pixel short of the left", true, { -3, 200, 250, 600 }, deNone, { -3, 200, 250, 600 } },
        { "right reaches W + bw", true, { 1034, 200, 250, 600 }, deRight, { 1034, -4, 250, 1008 } },
        { "right beyond the edge", true, { 1200, 10, 250, 600 }, deRight, { 1034, -4, 250, 1008 } },
        { "one pixel short of the right", true, { 1033, 200, 250, 600 }, deNone, { 1033, 200, 250, 600 } },
        { "top reaches -bh", true, { 300, -4, 250, 600 }, deTop, { 300, -4, 250, 600 } },
        { "top beyond the edge", true, { 300, -300, 250, 600 }, deTop, { 300, -4, 250, 600 } },
        { "left wins over top", true, { -10, -10, 250, 600 }, deLeft, { -4, -4, 250, 1008 } },
        { "docking off: nothing moves", false, { -100, -100, 250, 600 }, deNone, { -100, -100, 250, 600 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TDocking d = Docking();
        d.AutoHide = c.autoHide;
        EXPECT_EQ(d.UpdateDockState(c.in, G), c.out);
        EXPECT_EQ(d.Edge, c.edge);
        // The hide timer runs exactly while the window is docked.
        EXPECT_EQ(d.HideTimerOn, c.edge != deNone);
    }
}

TEST(DockRules, DragIsBentTable)
{
    // These are left, top, right and bottom, not a width and height. Over the top, the window from
    // -10 to 590 is shifted down by 6 to -4 and 596, so its height stays 600. A drag has to go
    // past -4 to dock, whereas UpdateDockState docks at -4 itself.
    struct Case {
        const char* name;
        TEdges in;
        TDockEdge edge;
        TEdges out;
    } cases[] = {
        { "over the top", { 300, -10, 550, 590 }, deTop, { 300, -4, 550, 596 } },
        { "over the left: stretched to the full height", { -10, 100, 240, 700 }, deLeft, { -4, -4, 246, 1008 } },
        { "over the right", { 1100, 100, 1350, 700 }, deRight, { 1034, -4, 1284, 1008 } },
        { "inside: keeps its height", { 300, 100, 550, 700 }, deNone, { 300, 100, 550, 700 } },
        { "on the exact left boundary: unchanged", { -4, 100, 246, 700 }, deNone, { -4, 100, 246, 700 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TDocking d = Docking();
        d.Edge = deNone;
        TEdges p = c.in;
        // The rectangle is changed in place, which bends the drag while it is still going on.
        d.OnMoving(p, G);
        EXPECT_EQ(p, c.out);
        EXPECT_EQ(d.Edge, c.edge);
        EXPECT_TRUE(d.Moving);
    }
}

TEST(DockRules, DraggedOffASideEdgeGetsItsOwnHeightBack)
{
    TDocking d = Docking();
    TEdges p { -10, 100, 240, 700 };   // 600 high
    d.OnMoving(p, G);
    ASSERT_EQ(d.Edge, deLeft);
    ASSERT_EQ(p.Bottom, 1008);
    p = { 40, 50, 290, 1058 };          // dragged back in, still stretched
    d.OnMoving(p, G);
    EXPECT_EQ(d.Edge, deNone);
    // The bottom is 50 + 600: the height from before docking was remembered and replaces the
    // stretched 1008.
    EXPECT_EQ(p, (TEdges { 40, 50, 290, 650 }));
}

TEST(DockRules, FrameOfFourDocksAtMinusFourAndLeavesTenPixels)
{
    TDocking d = Docking();
    TRect r = d.UpdateDockState({ -5, 300, 250, 600 }, G);
    EXPECT_EQ(r, (TRect { -4, -4, 250, 1008 }));
    r = d.OnHideTimer(r, 700, 500, G);   // pointer elsewhere
    EXPECT_TRUE(d.Hidden);
    // Hidden at the left, the window runs from -240 to 10, so a strip of 10 pixels stays for the
    // pointer to find.
    EXPECT_EQ(r.Right(), 10);
    // x = 5 lies on that strip, so the same timer call that hides the window now brings it back.
    r = d.OnHideTimer(r, 5, 500, G);     // pointer on the strip
    EXPECT_FALSE(d.Hidden);
    EXPECT_EQ(r.Left, -4);
}

// The left and top edges keep 10 pixels in view, while the right edge keeps two frame widths: 1280
// - 4 - 4 = 1272. Sliding back must restore the docked rectangle exactly.
TEST(DockRules, SlideOutAndBackAtEachEdge)
{
    struct Case {
        const char* name;
        TRect docked;
        TRect out;
    } cases[] = {
        { "left", { -4, -4, 250, 1008 }, { 10 - 250, -4, 250, 1008 } },
        { "right", { 1034, -4, 250, 1008 }, { 1280 - 4 - 4, -4, 250, 1008 } },
        { "top", { 300, -4, 250, 600 }, { 300, 10 - 600, 250, 600 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TDocking d = Docking();
        TRect r = d.UpdateDockState(c.docked, G);
        ASSERT_EQ(r, c.docked);
        r = d.SlideOut(r, G);
        EXPECT_EQ(r, c.out);
        EXPECT_TRUE(d.Hidden);
        r = d.SlideBack(r, G);
        EXPECT_EQ(r, c.docked);
        EXPECT_FALSE(d.Hidden);
    }
}

TEST(DockRules, HideTimerTable)
{
    // Its right side is at -4 + 250 = 246, and that pixel still counts as inside, so x = 246 keeps
    // the window and x = 247 lets it go.
    const TRect docked { -4, -4, 250, 1008 };
    struct Case {
        const char* name;
        bool hidden, held, moving;
        int x, y;
        bool hiddenAfter, heldAfter;
    } cases[] = {
        { "pointer away: slides out", false, false, false, 600, 300, true, false },
        { "pointer away but held: stays", false, true, false, 600, 300, false, true },
        { "pointer inside while shown: clears the hold", false, true, false, 100, 300, false, false },
        { "pointer on the right edge counts as inside", false, false, false, 246, 300, false, false },
        { "pointer one past the edge is outside", false, false, false, 247, 300, true, false },
        { "pointer on the strip: slides back", true, false, false, 2, 300, false, false },
        { "moving: nothing happens", false, false, true, 600, 300, false, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TDocking d = Docking();
        TRect r = d.UpdateDockState(docked, G);
        if (c.hidden)
            r = d.SlideOut(r, G);
        // The flags are set by hand after docking, so that each row starts the timer call from its
        // own state.
        d.HideHeld = c.held;
        d.Moving = c.moving;
        r = d.OnHideTimer(r, c.x, c.y, G);
        EXPECT_EQ(d.Hidden, c.hiddenAfter);
        EXPECT_EQ(d.HideHeld, c.heldAfter);
        // The timer goes on running in all rows, since it also has to notice the pointer coming
        // back.
        EXPECT_TRUE(d.HideTimerOn);
    }
}

TEST(DockRules, LoginRunningHoldsTheWindowForFiveSeconds)
{
    TDocking d = Docking();
    bool logging = true;
    int showTimerStarts = 0;
    d.IsLogging = [&] { return logging; };
    d.RestartShowTimer = [&] { ++showTimerStarts; };
    TRect r = d.UpdateDockState({ -4, -4, 250, 1008 }, G);
    // The window would slide out now, but the running login puts it on hold and starts the show
    // timer once.
    r = d.OnHideTimer(r, 600, 300, G);
    EXPECT_FALSE(d.Hidden);
    EXPECT_TRUE(d.HideHeld);
    EXPECT_EQ(showTimerStarts, 1);
    logging = false;
    r = d.OnHideTimer(r, 600, 300, G);   // still held
    EXPECT_FALSE(d.Hidden);
    // The end of the login does not lift the hold; the show timer does, and the next hide tick
    // then slides the window out.
    d.ShowTimerFired();
    r = d.OnHideTimer(r, 600, 300, G);
    EXPECT_TRUE(d.Hidden);
}

TEST(DockRules, DockingTurnedOffSlidesBackAndStops)
{
    TDocking d = Docking();
    TRect r = d.UpdateDockState({ 300, -4, 250, 600 }, G);
    r = d.SlideOut(r, G);
    ASSERT_TRUE(d.Hidden);
    // Nothing moves at this moment. The next timer tick sees the switch, brings the hidden window
    // back, forgets the edge and stops the timer, so the window is not left off the screen.
    d.AutoHide = false;
    r = d.OnHideTimer(r, 600, 700, G);
    EXPECT_FALSE(d.Hidden);
    EXPECT_EQ(r.Top, -4);
    EXPECT_EQ(d.Edge, deNone);
    EXPECT_FALSE(d.HideTimerOn);
}

TEST(DockRules, MoveAndSizeEndTheDrag)
{
    TDocking d = Docking();
    TEdges p { -10, 100, 240, 700 };
    d.OnMoving(p, G);
    // The finished move docks the window again from the rectangle it is given, so the height of
    // 600 becomes 1008.
    TRect r = d.OnMove({ -4, -4, 250, 600 }, G);
    EXPECT_FALSE(d.Moving);
    EXPECT_EQ(r.Height, 1008);
    EXPECT_TRUE(d.HideTimerOn);
    d.OnSizing();
    EXPECT_TRUE(d.Moving);
    // A size ending away from the edges, at 400 and 300, also undocks the window and stops its
    // timer.
    r = d.OnSize({ 400, 300, 250, 600 }, G);
    EXPECT_FALSE(d.Moving);
    EXPECT_EQ(d.Edge, deNone);
    EXPECT_FALSE(d.HideTimerOn);
}
