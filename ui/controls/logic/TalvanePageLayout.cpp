/*
 * Works out, from plain sizes and counts, where the tab column's pictures and scroll buttons and
 * the navigator's bars and open page go. Nothing is kept between calls: the caller passes the
 * current scroll offset or active index and gets it applied within its limits. LayoutNavGroups
 * takes its active group through ClampNavGroupIndex.
 */
#include "ui/controls/logic/TalvanePageLayout.h"

#include <algorithm>

namespace talvane::ui {

TPageColumnLayout LayoutPageColumn(const TPageColumnInput& in)
{
    TPageColumnLayout out;
    const int n = std::max(in.PageCount, 0);
    out.FirstTab = std::max(in.FirstTab, 0);
    out.Tabs.resize(n);
    if (in.TabHeight <= 0) {
        // No tab picture yet: nothing to measure by; every tab at the top, nothing scrolls.
        out.FirstTab = 0;
        out.Visible = n;
        for (auto& t : out.Tabs) t.Shown = true;
        return out;
    }
    int visible = std::max((in.ColumnHeight - in.Overlap) / in.TabHeight, 0);
    if (visible < n) {
        // The 4 is two pixels between the buttons and two below the lower one, matching the 2 in
        // DownButton's top.
        const int upTop = in.ColumnHeight - in.UpHeight - in.DownHeight - 4;
        if (upTop <= 0) {
            // The tabs are still all hidden at top 0 here, so the caller has to check Complete
            // before using them.
            out.Complete = false;
            return out;
        }
        out.ButtonsShown = true;
        out.UpButton = {(in.TabWidth - in.UpWidth) / 2, upTop};
        out.DownButton = {(in.TabWidth - in.DownWidth) / 2, in.ColumnHeight - in.DownHeight - 2};
        // With tabs 50 high, overlap 10, a column of 210 and six pages, (210 - 10) / 50 holds 4;
        // two buttons 20 high put upTop at 166, and (166 - 10) / 50 leaves 3. A FirstTab of 5 then
        // becomes 6 - 3 = 3.
        visible = std::max((upTop - in.Overlap) / in.TabHeight, 0);
    }
    out.Visible = visible;
    // Pulled back before the buttons count, so their hints count pages that are there.
    if (n - visible < out.FirstTab) out.FirstTab = std::max(n - visible, 0);
    if (out.ButtonsShown) {
        out.UpCount = out.FirstTab;
        out.DownCount = std::max(n - out.FirstTab - visible, 0);
    }
    for (int i = out.FirstTab; i < n; ++i) {
        out.Tabs[i].Top = (in.TabHeight - in.Overlap) * (i - out.FirstTab);
        out.Tabs[i].Shown = i - out.FirstTab < visible;
    }
    return out;
}

TPoint PageIconPlace(int tabLeft, int tabTop, int tabWidth, int tabHeight, int iconWidth, int iconHeight,
                     int overlap)
{
    return {RoundEven(tabLeft + (tabWidth - iconWidth) / 2.0),
            RoundEven(tabTop + (tabHeight - iconHeight - overlap) / 2.0)};
}

int PageForTabRelease(int tab, int pageCount, bool transparent, int overlap, int x, int y, int pictureWidth,
                      int pictureHeight, bool pixelIsSeeThrough)
{
    const bool inOverlap = y >= pictureHeight - overlap && y < pictureHeight && x >= 0 && x < pictureWidth;
    if (transparent && tab < pageCount - 1 && inOverlap && pixelIsSeeThrough) return tab + 1;
    return tab;
}

int ClampNavGroupIndex(int value, int count)
{
    // The lower bound is applied last, so a count of 0 gives -1.
    return std::max(std::min(value, count - 1), -1);
}

std::vector<TNavGroupPlace> LayoutNavGroups(const TNavInput& in)
{
    const int count = static_cast<int>(in.GroupVisible.size());
    const int active = ClampNavGroupIndex(in.ActiveIndex, count);
    const int v = static_cast<int>(std::count(in.GroupVisible.begin(), in.GroupVisible.end(), true));
    const int bh = in.BarHeight, W = in.Width, H = in.Height;
    std::vector<TNavGroupPlace> out(count);
    int k = 0, y = 1;
    for (int i = 0; i < count; ++i) {
        TNavGroupPlace& g = out[i];
        // A hidden group takes no slot and leaves k as it is; a hidden active group therefore
        // opens no page.
        if (!in.GroupVisible[i]) continue;
        g.Shown = true;
        if (i < active) {
            g.Bar = {1, y, W - 1, y + bh};
            y = g.Bar.Bottom + 1;
        } else if (i == active) {
            g.Bar = {1, y, W - 1, y + bh};
            const int pageTop = g.Bar.Bottom + 1;
            // Leaves room for the v - k - 1 bars still to come. Height 200, bars of 20 and four
            // shown groups with the second active: the page runs from 43 to 157, and the last bars
            // start at 158 and 179.
            const int pageHeight = std::max(H - pageTop - (bh + 1) * (v - k - 1) - 1, 0);
            g.PageOpen = true;
            g.Page = {1, pageTop, W - 1, pageTop + pageHeight};
            y = g.Page.Bottom + 1;
        } else {
            // With no active group (-1) every shown group is placed here.
            const int top = H - (bh + 1) * (v - k);
            g.Bar = {1, top, W - 1, top + bh};
            g.BarAtBottom = true;
            y = g.Bar.Bottom + 1;
        }
        ++k;
    }
    return out;
}

TPoint NavMinimumSize(int barHeight, int groupCount, int leftWidth, int middleWidth, int rightWidth)
{
    if (groupCount <= 0) return {};
    return {leftWidth + middleWidth + rightWidth, (barHeight + 1) * groupCount + 20};
}

} // namespace talvane::ui
