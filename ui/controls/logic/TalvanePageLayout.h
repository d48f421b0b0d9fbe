// Layout rules of the page control (a column of overlapping picture tabs along the left side,
// with scroll buttons when the tabs do not fit) and of the navigator (header bars of groups
// stacked, only the active group's page open between them).
#pragma once
#include <vector>

#include "ui/controls/logic/TalvaneGeometry.h"

namespace talvane::ui {

// ---- Page control ---------------------------------------------------------------------------

struct TPageColumnInput {
    int TabWidth = 0, TabHeight = 0;  // the normal tab picture
    int ColumnHeight = 0;             // the column behind the tabs
    int Overlap = 0;                  // rows by which consecutive tab pictures overlap
    int PageCount = 0;
    int FirstTab = 0;                 // first tab shown (the scroll offset)
    int UpWidth = 0, UpHeight = 0;    // scroll-up picture
    int DownWidth = 0, DownHeight = 0;
};

struct TPageColumnLayout {
    // False: the scroll buttons do not fit (a column lower than they are); both buttons are
    // hidden and the tabs stay where they were.
    bool Complete = true;
    bool ButtonsShown = false;  // hidden buttons are moved out of sight
    TPoint UpButton, DownButton;
    // The pages the buttons scroll past: up FirstTab, down the pages below the column; a
    // button with 0 is disabled (its disabled picture, no hint, no click).
    int UpCount = 0, DownCount = 0;
    int Visible = 0;   // tabs the column holds
    int FirstTab = 0;  // pulled back so that the column stays full
    struct Tab {
        bool Shown = false;
        int Top = 0;   // left is 0
    };
    std::vector<Tab> Tabs;
};

TPageColumnLayout LayoutPageColumn(const TPageColumnInput& in);

// Where a page's icon sits on its tab (centred on the part of the tab above the overlap).
TPoint PageIconPlace(int tabLeft, int tabTop, int tabWidth, int tabHeight, int iconWidth, int iconHeight,
                     int overlap);

// The page a click released on tab `tab` selects. With transparent tab pictures a release in
// the bottom `overlap` rows of the picture, on a pixel of the picture's see-through colour,
// fell through to the tab below (the last tab keeps it). (x, y) within the tab picture.
int PageForTabRelease(int tab, int pageCount, bool transparent, int overlap, int x, int y, int pictureWidth,
                      int pictureHeight, bool pixelIsSeeThrough);

// ---- Navigator --------------------------------------------------------------------------------

// The active group index kept within -1 (no group open) .. count - 1.
int ClampNavGroupIndex(int value, int count);

struct TNavInput {
    int Width = 0, Height = 0;
    int BarHeight = 0;               // height of the normal left bar picture
    std::vector<bool> GroupVisible;  // one per group
    int ActiveIndex = 0;
};

struct TNavGroupPlace {
    bool Shown = false;      // bar (and page) shown
    TRect Bar;
    bool BarAtBottom = false;  // anchored to the bottom edge (groups after the open one)
    bool PageOpen = false;
    TRect Page;              // empty unless open
};

// Bars at left 1, width Width - 2; groups before the active one stack from the top, the
// active one's page fills the room down to the bars of the groups after it, which stack
// against the bottom edge.
std::vector<TNavGroupPlace> LayoutNavGroups(const TNavInput& in);

// Minimum size of a navigator with groups: each bar plus one pixel, and 20 more; as wide as
// the three bar pictures together. Zero when there are no groups.
TPoint NavMinimumSize(int barHeight, int groupCount, int leftWidth, int middleWidth, int rightWidth);

} // namespace talvane::ui
