// Layout and closing rules of the browser tab strip: tabs share the row (between their minimum
// and maximum width), scroll when they do not fit, and the new-tab button follows the last
// whole tab. OverlapHeight is, the name notwithstanding, the gap from one tab to the next.
#pragma once
#include <vector>

namespace talvane::ui {

struct TIETabStripInput {
    int Room = 0;  // the tab area's width less the new-tab button's
    int Count = 0;
    int TabMinWidth = 0, TabMaxWidth = 0;
    int Gap = 0;   // OverlapHeight
    int ScrollIndex = 0;
};

struct TIETabStripLayout {
    int TabWidth = 0;
    int ScrollIndex = 0;  // scrolled back as far as the row stays filled
    bool ScrollLeftShown = false, ScrollRightShown = false;
    int NewTabLeft = 0;
    struct Tab {
        bool Shown = false;
        int Left = 0;
    };
    std::vector<Tab> Tabs;
};

// A tab fits when it and the gap after it end within the room, so n tabs at room / n - gap
// all show.
TIETabStripLayout LayoutIETabs(const TIETabStripInput& in);

struct TIETabClose {
    bool WasSelected = false;
    int Select = -1;       // index (after the removal) of the tab to select, -1 for none
    int ScrollIndex = 0;   // before the layout runs again
};

// Closing tab `closed` of `count` while `selected` is selected (-1 none): a selected tab hands
// the selection to the tab after it, or the one before it when it was the last.
TIETabClose CloseIETab(int count, int closed, int selected, int scrollIndex);

} // namespace talvane::ui
