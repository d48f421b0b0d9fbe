/*
 * Lays out a strip of tabs from plain widths and counts, and works out the selection and scroll
 * position after a close. Positions start at the first scrolled-to tab; tabs before it stay at
 * their defaults.
 */
#include "ui/controls/logic/TalvaneIETabLayout.h"

#include <algorithm>

namespace talvane::ui {

TIETabStripLayout LayoutIETabs(const TIETabStripInput& in)
{
    TIETabStripLayout out;
    const int n = std::max(in.Count, 0);
    const int room = in.Room, gap = in.Gap;
    // While all tabs fit at minimum width they share the room: 500 for 4 tabs with gap 2 and
    // limits 60 to 200 gives 500 / 4 - 2 = 123.
    int w = in.TabMinWidth;
    if (n == 0)
        w = in.TabMaxWidth;
    else if ((w + gap) * n <= room)
        w = std::max(std::min(room / n - gap, in.TabMaxWidth), in.TabMinWidth);
    out.TabWidth = w;

    // Scrolling is taken back while one more tab on the left would still fit.
    int scroll = std::clamp(in.ScrollIndex, 0, std::max(n - 1, 0));
    while (scroll > 0 && (in.TabMinWidth + gap) * (n - scroll + 1) <= room) --scroll;
    out.ScrollIndex = scroll;
    out.ScrollLeftShown = scroll > 0;

    out.Tabs.resize(n);
    int x = 0;
    bool cut = false;
    for (int i = scroll; i < n; ++i) {
        const int e = x + w + gap;
        out.Tabs[i].Left = x;
        if (e <= room) {
            out.Tabs[i].Shown = true;
        } else {
            if (!cut) out.NewTabLeft = x;  // right after the last whole tab
            cut = true;
        }
        x = e;
    }
    out.ScrollRightShown = cut;
    if (!cut) out.NewTabLeft = x;
    return out;
}

TIETabClose CloseIETab(int count, int closed, int selected, int scrollIndex)
{
    TIETabClose out;
    out.ScrollIndex = scrollIndex;
    if (closed < 0 || closed >= count) {
        out.Select = selected;
        return out;
    }
    // Closing tab 2 with 4 selected selects 3; closing the only tab gives -1.
    out.WasSelected = closed == selected;
    if (out.WasSelected)
        out.Select = closed + 1 < count ? closed : closed - 1;  // the next tab moves into its place
    else
        out.Select = selected > closed ? selected - 1 : selected;
    if (closed < scrollIndex) --out.ScrollIndex;
    return out;
}

} // namespace talvane::ui
