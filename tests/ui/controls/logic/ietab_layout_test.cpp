// The browser tab strip: tab widths, scrolling, the new-tab button and the selection after
// closing a tab.
#include <gtest/gtest.h>

#include "ui/controls/logic/TalvaneIETabLayout.h"

using namespace talvane::ui;

// Checks the two calculations behind the tab strip, with plain numbers and no widget. LayoutIETabs
// turns the room, the tab count, the width limits, the gap and a scroll index into tab places,
// arrows and the new-tab button's place. CloseIETab works on indices alone and gives the selection
// and scroll index to use once a tab is gone. It knows no widths, so pulling back a scroll index
// that is too large is left to LayoutIETabs.
TEST(IETabStrip, TabsShareTheRowAndScrollWhenTheyDoNotFit)
{
    // Room 500, tabs 60 to 100 wide, 2 pixels apart.
    struct Case {
        const char* what;
        int count, scroll;
        // The width is the room per tab less the gap, kept between 60 and 100: six tabs get 500 /
        // 6 = 83, less 2 is 81. For ten tabs 60 is the floor, eight of them fit, and the scroll
        // index can be 2 at most.
        int width, scrollAfter;
        bool left, right;
        int firstShown, lastShown;  // -1: none
        // The button follows the last shown tab and its gap: 3 * (100 + 2) = 306, or 8 * (60 + 2)
        // = 496 once tabs are cut off.
        int newTab;
    } cases[] = {
        {"three tabs at their widest", 3, 0, 100, 0, false, false, 0, 2, 306},
        {"no tabs", 0, 0, 100, 0, false, false, -1, -1, 0},
        {"six tabs share the row", 6, 0, 81, 0, false, false, 0, 5, 498},
        {"eight tabs at their narrowest", 8, 0, 60, 0, false, false, 0, 7, 496},
        {"ten tabs: two cut off", 10, 0, 60, 0, false, true, 0, 7, 496},
        {"ten tabs scrolled by one", 10, 1, 60, 1, true, true, 1, 8, 496},
        {"ten tabs scrolled to the end", 10, 2, 60, 2, true, false, 2, 9, 496},
        // Tabs closed while scrolled: the strip scrolls back as far as the row stays filled.
        {"scrolled past what is needed", 10, 5, 60, 2, true, false, 2, 9, 496},
        {"scroll index past the tabs", 10, 40, 60, 2, true, false, 2, 9, 496},
    };
    for (const Case& c : cases) {
        TIETabStripInput in{500, c.count, 60, 100, 2, c.scroll};
        const TIETabStripLayout l = LayoutIETabs(in);
        EXPECT_EQ(l.TabWidth, c.width) << c.what;
        EXPECT_EQ(l.ScrollIndex, c.scrollAfter) << c.what;
        EXPECT_EQ(l.ScrollLeftShown, c.left) << c.what;
        EXPECT_EQ(l.ScrollRightShown, c.right) << c.what;
        EXPECT_EQ(l.NewTabLeft, c.newTab) << c.what;
        int first = -1, last = -1;
        for (int i = 0; i < c.count; ++i) {
            if (!l.Tabs[i].Shown) continue;
            if (first < 0) first = i;
            if (last >= 0) EXPECT_EQ(last, i - 1) << c.what << ": shown tabs are one run";
            last = i;
            // Places count from the first tab shown, so the tab at ScrollIndex always starts at 0.
            EXPECT_EQ(l.Tabs[i].Left, (i - l.ScrollIndex) * (l.TabWidth + 2)) << c.what;
            EXPECT_LE(l.Tabs[i].Left + l.TabWidth + 2, 500) << c.what;
        }
        EXPECT_EQ(first, c.firstShown) << c.what;
        EXPECT_EQ(last, c.lastShown) << c.what;
    }
}

TEST(IETabStrip, TabsThatExactlyFillTheRowAllShow)
{
    // 600 pixels, six tabs, no gap: each 100 wide and the last one ends at the new-tab button.
    const TIETabStripLayout l = LayoutIETabs({600, 6, 50, 150, 0, 0});
    EXPECT_EQ(l.TabWidth, 100);
    // The sixth tab ends at exactly 600, so the fit must allow an end equal to the room.
    for (const auto& t : l.Tabs) EXPECT_TRUE(t.Shown);
    EXPECT_FALSE(l.ScrollRightShown);
    EXPECT_EQ(l.NewTabLeft, 600);
    // A strip narrower than one tab cuts every tab and keeps the new-tab button at the start.
    const TIETabStripLayout narrow = LayoutIETabs({40, 2, 50, 150, 0, 0});
    EXPECT_FALSE(narrow.Tabs[0].Shown);
    EXPECT_TRUE(narrow.ScrollRightShown);
    EXPECT_EQ(narrow.NewTabLeft, 0);
}

TEST(IETabStrip, ClosingHandsTheSelectionOn)
{
    struct Case {
        const char* what;
        // These indices count the tabs before the closing, while select and scrollAfter count
        // those that remain. Closing tab 1 with tab 4 selected gives 3, which is still the same
        // tab.
        int count, closed, selected, scroll;
        bool wasSelected;
        int select, scrollAfter;
    } cases[] = {
        {"selected last tab: the one before", 3, 2, 2, 0, true, 1, 0},
        {"selected first tab: the next moves in", 3, 0, 0, 0, true, 0, 0},
        {"selected middle tab: the next", 3, 1, 1, 0, true, 1, 0},
        {"the only tab: no selection", 1, 0, 0, 0, true, -1, 0},
        {"another tab before the selected one", 3, 0, 2, 0, false, 1, 0},
        {"another tab after the selected one", 3, 2, 0, 0, false, 0, 0},
        {"nothing selected", 3, 1, -1, 0, false, -1, 0},
        {"a tab scrolled out to the left", 5, 1, 4, 3, false, 3, 2},
        {"the first tab shown", 5, 3, 4, 3, false, 3, 3},
        {"an index that is no tab", 3, 5, 1, 0, false, 1, 0},
    };
    for (const Case& c : cases) {
        const TIETabClose r = CloseIETab(c.count, c.closed, c.selected, c.scroll);
        EXPECT_EQ(r.WasSelected, c.wasSelected) << c.what;
        // A closed selected tab hands over to the one that moves into its place, or to the new
        // last tab: closing 2 of 3 gives 1. With no tab left the result is -1.
        EXPECT_EQ(r.Select, c.select) << c.what;
        // The scroll index drops by one only when the closed tab lay left of the first one shown.
        // Closing tab 3 at scroll 3 keeps 3, because the next tab moves into that place.
        EXPECT_EQ(r.ScrollIndex, c.scrollAfter) << c.what;
    }
}
