// The page control's tab column and the navigator's group placement.
#include <gtest/gtest.h>

#include "ui/controls/logic/TalvanePageLayout.h"

using namespace talvane::ui;

namespace {

// Tab pictures 40 x 30 overlapping by 4 rows, scroll pictures 16 x 10: a column of 180 pixels
// holds five tabs above the scroll buttons.
TPageColumnInput Column(int pages, int firstTab, int height = 180)
{
    TPageColumnInput in;
    in.TabWidth = 40;
    in.TabHeight = 30;
    in.Overlap = 4;
    in.ColumnHeight = height;
    in.PageCount = pages;
    in.FirstTab = firstTab;
    in.UpWidth = in.DownWidth = 16;
    in.UpHeight = in.DownHeight = 10;
    return in;
}

// Turns the Shown flags into page indices, so a table row can name the tabs it expects.
std::vector<int> ShownTabs(const TPageColumnLayout& l)
{
    std::vector<int> shown;
    for (size_t i = 0; i < l.Tabs.size(); ++i)
        if (l.Tabs[i].Shown) shown.push_back(static_cast<int>(i));
    return shown;
}

} // namespace

TEST(PageColumn, ScrollsPagesThatDoNotFit)
{
    struct Case {
        const char* what;
        int pages, firstTab;
        bool buttons;
        // The counts are the tabs hidden above and below: eight pages from tab 0 with five shown
        // leave 0 and 3. The first tab is held to pages - 5, so six pages scrolled to 3 go back to
        // 1.
        int firstAfter, upCount, downCount;
        std::vector<int> shown;
    } cases[] = {
        {"eight pages, at the top", 8, 0, true, 0, 0, 3, {0, 1, 2, 3, 4}},
        {"eight pages, three down", 8, 3, true, 3, 3, 0, {3, 4, 5, 6, 7}},
        {"eight pages, scrolled past the end", 8, 6, true, 3, 3, 0, {3, 4, 5, 6, 7}},
        // Pages deleted while scrolled: the first tab is pulled back and the hints count
        // the pages that are there.
        {"six pages left, was three down", 6, 3, true, 1, 1, 0, {1, 2, 3, 4, 5}},
        {"four pages fit", 4, 2, false, 0, 0, 0, {0, 1, 2, 3}},
        {"five pages fit exactly", 5, 0, false, 0, 0, 0, {0, 1, 2, 3, 4}},
        {"no pages", 0, 3, false, 0, 0, 0, {}},
    };
    for (const Case& c : cases) {
        // The buttons' room is set aside even when deciding whether they are needed. Five tabs
        // take 30 + 4 * 26 = 134 pixels and six take 160, which is less than 180 but more than the
        // 156 above the buttons, so six pages already scroll.
        const TPageColumnLayout l = LayoutPageColumn(Column(c.pages, c.firstTab));
        EXPECT_TRUE(l.Complete) << c.what;
        EXPECT_EQ(l.ButtonsShown, c.buttons) << c.what;
        EXPECT_EQ(l.FirstTab, c.firstAfter) << c.what;
        EXPECT_EQ(l.UpCount, c.upCount) << c.what;
        EXPECT_EQ(l.DownCount, c.downCount) << c.what;
        EXPECT_EQ(ShownTabs(l), c.shown) << c.what;
        // Hidden tabs have an entry too, and the loop below indexes up to the page count, so a
        // wrong size has to end the test here.
        ASSERT_EQ(l.Tabs.size(), static_cast<size_t>(c.pages));
        // Consecutive tabs overlap by 4 rows, counted from the first one shown.
        for (int i = l.FirstTab; i < c.pages; ++i) EXPECT_EQ(l.Tabs[i].Top, 26 * (i - l.FirstTab)) << c.what;
    }
}

TEST(PageColumn, ButtonsSitUnderTheTabs)
{
    const TPageColumnLayout l = LayoutPageColumn(Column(8, 0));
    EXPECT_EQ(l.Visible, 5);
    // The buttons are centred under the tabs: (40 - 16) / 2 = 12.
    EXPECT_EQ(l.UpButton, (TPoint{12, 156}));    // 180 - 10 - 10 - 4
    EXPECT_EQ(l.DownButton, (TPoint{12, 168}));  // 180 - 10 - 2
    // A column lower than the buttons: they are hidden and the tabs stay where they were.
    const TPageColumnLayout low = LayoutPageColumn(Column(3, 1, 20));
    // The buttons need 10 + 10 + 4 = 24 pixels and the column has 20. Complete is false for such a
    // layout, and the first tab passes through unchanged.
    EXPECT_FALSE(low.Complete);
    EXPECT_FALSE(low.ButtonsShown);
    EXPECT_EQ(low.FirstTab, 1);
    // Without a tab picture nothing can be measured: every tab shows, nothing scrolls.
    TPageColumnInput none = Column(3, 2);
    none.TabHeight = 0;
    const TPageColumnLayout bare = LayoutPageColumn(none);
    EXPECT_EQ(ShownTabs(bare), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(bare.FirstTab, 0);
}

TEST(PageColumn, IconsAndClicksThroughTheOverlap)
{
    // The icon is centred in the part of the tab that the next one does not cover: 26 + (30 - 4 -
    // 16) / 2 = 31. Halves go to the even number, as the next two lines show.
    EXPECT_EQ(PageIconPlace(0, 26, 40, 30, 16, 16, 4), (TPoint{12, 31}));
    EXPECT_EQ(PageIconPlace(0, 0, 41, 30, 16, 16, 4), (TPoint{12, 5}));  // 12.5 goes to the even 12
    EXPECT_EQ(PageIconPlace(0, 0, 43, 31, 16, 16, 4), (TPoint{14, 6}));  // 13.5 to 14, 5.5 to 6

    struct Case {
        const char* what;
        int tab;
        bool transparent;
        int x, y;
        bool seeThrough;
        int page;
    } cases[] = {
        {"see-through overlap", 2, true, 10, 27, true, 3},
        {"painted pixel in the overlap", 2, true, 10, 27, false, 2},
        {"above the overlap", 2, true, 10, 25, true, 2},
        {"last tab keeps it", 7, true, 10, 27, true, 7},
        {"opaque pictures", 2, false, 10, 27, true, 2},
        {"outside the picture", 2, true, 40, 27, true, 2},
        {"below the picture", 2, true, 10, 30, true, 2},
    };
    // The overlap is the last 4 of the 30 rows, so y 27 lies in it and y 25 above it. A release
    // there goes to the next page only if the pictures are transparent, the pixel is see-through,
    // the point is inside the picture and a next tab exists; otherwise the tab keeps it.
    for (const Case& c : cases)
        EXPECT_EQ(PageForTabRelease(c.tab, 8, c.transparent, 4, c.x, c.y, 40, 30, c.seeThrough), c.page) << c.what;
}

TEST(Navigator, ActiveIndexStaysInRange)
{
    EXPECT_EQ(ClampNavGroupIndex(10, 3), 2);
    // -1 means that no group is open; anything below it becomes -1, and so does any index when
    // there are no groups.
    EXPECT_EQ(ClampNavGroupIndex(-5, 3), -1);
    EXPECT_EQ(ClampNavGroupIndex(1, 3), 1);
    EXPECT_EQ(ClampNavGroupIndex(0, 0), -1);
}

TEST(Navigator, GroupsStackAroundTheOpenPage)
{
    // 185 x 200, bars 20 high: bars at left 1, 183 wide.
    struct Case {
        const char* what;
        std::vector<bool> visible;
        int active;
        // Bars up to the active index stack from the top at 1, 22, 43; later ones stack from the
        // bottom, the last at 200 - 1 - 20 = 179. A hidden group takes no space.
        std::vector<int> barTops;  // -1: hidden
        int openGroup;
        // The page fills what lies between, one pixel from each bar. With the middle group open it
        // starts at 22 + 20 + 1 = 43 and ends at 179 - 1 = 178; with no bar below it ends at 199.
        TRect page;
    } cases[] = {
        {"middle group open", {true, true, true}, 1, {1, 22, 179}, 1, {1, 43, 184, 178}},
        {"no group open", {true, true, true}, -1, {137, 158, 179}, -1, {}},
        {"last group open", {true, true, true}, 2, {1, 22, 43}, 2, {1, 64, 184, 199}},
        {"first group open", {true, true, true}, 0, {1, 158, 179}, 0, {1, 22, 184, 157}},
        {"group after the open one hidden", {true, true, false}, 1, {1, 22, -1}, 1, {1, 43, 184, 199}},
        {"open group hidden", {false, true, true}, 0, {-1, 158, 179}, -1, {}},
        {"index past the groups", {true, true, true}, 10, {1, 22, 43}, 2, {1, 64, 184, 199}},
    };
    for (const Case& c : cases) {
        TNavInput in;
        in.Width = 185;
        in.Height = 200;
        in.BarHeight = 20;
        in.GroupVisible = c.visible;
        in.ActiveIndex = c.active;
        const auto places = LayoutNavGroups(in);
        ASSERT_EQ(places.size(), c.visible.size()) << c.what;
        int open = -1;
        for (size_t i = 0; i < places.size(); ++i) {
            const TNavGroupPlace& g = places[i];
            EXPECT_EQ(g.Shown ? g.Bar.Top : -1, c.barTops[i]) << c.what << " group " << i;
            if (g.Shown) {
                EXPECT_EQ(g.Bar.Left, 1);
                EXPECT_EQ(g.Bar.Width(), 183);
                EXPECT_EQ(g.Bar.Height(), 20);
                // The side depends on the index alone, so the bars after a hidden active group
                // still sit at the bottom although no page is open.
                EXPECT_EQ(g.BarAtBottom, static_cast<int>(i) > ClampNavGroupIndex(c.active, 3)) << c.what;
            }
            if (g.PageOpen) {
                open = static_cast<int>(i);
                EXPECT_EQ(g.Page, c.page) << c.what;
            }
        }
        EXPECT_EQ(open, c.openGroup) << c.what;
    }
    // A navigator too low for its bars never gets a page of negative height.
    TNavInput tiny{185, 30, 20, {true, true, true}, 1};
    // By the same sums the page would start at 43 while the bar below it starts at 30 - 1 - 20 =
    // 9.
    EXPECT_TRUE(LayoutNavGroups(tiny)[1].Page.Empty());
}

TEST(Navigator, MinimumSizeHoldsEveryBar)
{
    EXPECT_EQ(NavMinimumSize(20, 3, 5, 10, 6), (TPoint{21, 83}));
    // Without groups the size is zero, although the other measures are not.
    EXPECT_EQ(NavMinimumSize(20, 0, 5, 10, 6), (TPoint{0, 0}));
}
