// The arithmetic of the contact views' picture scroll bars: where the buttons, the thumb and
// the track go for the rows and the position, how a thumb drag turns into scrolling, where a
// press on the track pages to, and the auto-repeat of held buttons on the view's ticker.
// The thumb keeps a minimum height and its travel is never zero or negative; a bar without
// room for a thumb shows none and cannot be dragged. Main thread only.
#pragma once
#include "ui/controls/logic/TalvaneAnimationTicker.h"
#include "ui/controls/logic/TalvaneGeometry.h"

#include <functional>

namespace talvane::ui {

// The thumb's middle never gets shorter than this (when the track allows).
constexpr int kMinThumbMiddle = 8;
// A press on the track this close to the thumb does nothing.
constexpr int kTrackDeadZone = 10;
// Auto-repeat: one step at once, then one a pass from this pass on.
constexpr int kFirstRepeatPass = 11;
constexpr uint32_t kListRepeatPassMs = 50;
constexpr uint32_t kTreeRepeatPassMs = 30;
// The tree pages by three rows.
constexpr int kTreePageRows = 3;

struct TPictureSize {
    int Width = 0, Height = 0;
};

// Sizes of the Normal pictures.
struct TScrollPictureSizes {
    TPictureSize up, down, thumbTop, thumbMiddle, thumbBottom;
};

struct TScrollBarInput {
    int viewWidth = 0;
    int viewHeight = 0;
    int rowHeight = 1;
    int rows = 0;              // list: rows; tree: visible rows
    bool tree = false;
    int topIndex = 0;          // list: first visible row
    int treeTop = 0;           // tree: the inner tree's top (0 or negative)
    TScrollPictureSizes pictures;
};

struct TScrollBarLayout {
    bool visible = false;      // false: width 0 (list) or hidden (tree); the inner control takes the view
    int width = 0;
    int innerWidth = 0;        // the inner control's width
    int viewHeight = 0;
    int rowHeight = 1;
    int content = 0;           // C: the rows' height (plus the view's remainder of a row when shown)
    int track = 0;             // T
    int travel = 0;            // pixels the thumb's top can move; 0 when there is no thumb
    bool thumbVisible = false;
    int thumbHeight = 0;       // the middle's height
    TRect up, down, thumbTop, thumbMiddle, thumbBottom, background;
    int ThumbMinY() const { return up.Height() + 1; }
    int ThumbMaxY() const { return up.Height() + 1 + travel; }
    // The top and bottom (outside) of the whole thumb.
    int ThumbTopY() const { return thumbTop.Top; }
    int ThumbBottomY() const { return thumbBottom.Bottom; }
};

TScrollBarLayout LayoutScrollBar(const TScrollBarInput& in);
// The three thumb parts with the top cap at y (clamped to the travel).
void PlaceThumb(TScrollBarLayout& layout, int y);

// A press on the track at y: -1 pages up, +1 down, 0 nothing (near or on the thumb, or no thumb).
int TrackPressDirection(const TScrollBarLayout& layout, int y);
// While paging toward y: -1, +1, or 0 once the thumb covers y.
int PagingDirection(const TScrollBarLayout& layout, int y);

// A thumb held by the pointer.
class TThumbDrag {
public:
    // y in the bar's coordinates.
    void Press(const TScrollBarLayout& layout, int y);
    void Release() { dragging_ = false; }
    bool Dragging() const { return dragging_; }
    // Moves the thumb with the pointer (the layout's thumb moves) and returns the pixels to
    // scroll (positive down), 0 while the distance gathered is under a row.
    int Move(TScrollBarLayout& layout, int y);
    double Accumulated() const { return accumulated_; }

private:
    bool dragging_ = false;
    int pressOffset_ = 0;
    double accumulated_ = 0;
};

// Whole rows for a drag distance: a remainder above half a row rounds up, otherwise it is dropped.
int DragRows(int pixels, int rowHeight);

// A held button or track: one step at once, nothing for ten passes, then a step a pass,
// until Stop or a step returns false. Runs on the view's ticker.
class TScrollRepeater {
public:
    TScrollRepeater(TTalvaneAnimationTicker& ticker, uint32_t passMs) : ticker_(ticker), passMs_(passMs) {}
    ~TScrollRepeater() { Stop(); }
    TScrollRepeater(const TScrollRepeater&) = delete;
    TScrollRepeater& operator=(const TScrollRepeater&) = delete;
    void Start(std::function<bool()> step);
    void Stop();
    bool Repeating() const { return repeating_; }
    int Steps() const { return steps_; }

private:
    TTalvaneAnimationTicker& ticker_;
    uint32_t passMs_;
    std::function<bool()> step_;
    bool repeating_ = false;
    int steps_ = 0;
    TTalvaneAnimationTicker::TimerId timer_ = 0;
};

} // namespace talvane::ui
