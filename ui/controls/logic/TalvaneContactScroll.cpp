/*
 * Computes the geometry of a picture scroll bar and turns pointer input into scrolling.
 * LayoutScrollBar fills the layout that the paging and drag code reads, and PlaceThumb keeps the
 * three thumb parts stacked for both the first layout and later drags. A drag needs Press before
 * Move, which gathers pointer travel until it is worth a row. Held buttons repeat by elapsed ticks
 * rather than by timer runs, so a late poll catches up.
 */
#include "ui/controls/logic/TalvaneContactScroll.h"

#include "platform/Tick.h"

#include <algorithm>
#include <cmath>

namespace talvane::ui {

namespace {

int Round(double v) { return RoundEven(v); }

TRect At(int x, int y, int w, int h) { return TRect { x, y, x + w, y + h }; }

void MoveTop(TRect& r, int top)
{
    const int h = r.Height();
    r.Top = top;
    r.Bottom = top + h;
}

} // namespace

void PlaceThumb(TScrollBarLayout& l, int y)
{
    y = std::clamp(y, l.ThumbMinY(), l.ThumbMaxY());
    MoveTop(l.thumbTop, y);
    MoveTop(l.thumbMiddle, y + l.thumbTop.Height());
    MoveTop(l.thumbBottom, y + l.thumbTop.Height() + l.thumbMiddle.Height());
}

TScrollBarLayout LayoutScrollBar(const TScrollBarInput& in)
{
    TScrollBarLayout l;
    const int H = in.viewHeight;
    const int rh = std::max(1, in.rowHeight);
    l.viewHeight = H;
    l.rowHeight = rh;
    l.innerWidth = in.viewWidth;
    int C = in.rows * rh;
    l.content = C;
    if (H >= C || C == 0)
        return l;
    const TScrollPictureSizes& p = in.pictures;
    int B = p.up.Height + p.down.Height;
    if (B >= H)
        return l;
    B += p.thumbTop.Height + p.thumbBottom.Height + 2;
    // Adding the view's partial row makes the range whole rows: 10 rows of 20 in a view of 105
    // give 200 + 5 = 205 and a range of 100, so top index 5 puts the thumb at the end of its
    // travel.
    C += H % rh;
    l.content = C;
    l.visible = true;
    l.width = p.up.Width;
    l.innerWidth = in.viewWidth - l.width;
    l.track = H - B;
    l.up = At(0, 0, p.up.Width, p.up.Height);
    l.down = At(0, H - p.up.Height, p.down.Width, p.down.Height);
    l.background = At(0, 0, l.width, H);
    // No room for a thumb that can move: none is shown and nothing can be dragged.
    if (B >= H || l.track < 3)
        return l;
    l.thumbVisible = true;
    const int wanted = Round(static_cast<double>(H) / C * l.track);
    // The cap of track - 2 keeps travel at 1 or more. With the shortest track, 3, both bounds
    // become 1, since clamp needs a low bound no higher than the high one.
    l.thumbHeight = std::clamp(wanted, std::min(kMinThumbMiddle, l.track - 2), l.track - 2);
    l.travel = l.track - l.thumbHeight - 1;
    l.thumbTop = At(0, 0, p.thumbTop.Width, p.thumbTop.Height);
    l.thumbMiddle = At(0, 0, p.thumbMiddle.Width, l.thumbHeight);
    l.thumbBottom = At(0, 0, p.thumbBottom.Width, p.thumbBottom.Height);
    const double range = C - H;   // above 0 here: the rows are taller than the view
    int y;
    if (in.tree) {
        const int treeHeight = in.rows * rh;
        // A tree scrolled to its end has moved H % rh less than the range, so the ratio could stop
        // short; this gives ThumbMaxY exactly.
        if (H - treeHeight == in.treeTop)
            y = l.track - l.thumbHeight + p.up.Height;
        else
            y = Round(-in.treeTop / range * l.travel) + p.up.Height + 1;
    } else {
        y = Round(static_cast<double>(in.topIndex) * rh / range * l.travel) + p.up.Height + 1;
    }
    PlaceThumb(l, y);
    return l;
}

int TrackPressDirection(const TScrollBarLayout& l, int y)
{
    if (!l.thumbVisible)
        return 0;
    // With a thumb from 40 to 80, presses from 31 to 89 do nothing, 30 pages up and 90 pages down.
    if (y > l.ThumbTopY() - kTrackDeadZone && y < l.ThumbBottomY() + kTrackDeadZone)
        return 0;
    return PagingDirection(l, y);
}

int PagingDirection(const TScrollBarLayout& l, int y)
{
    if (!l.thumbVisible)
        return 0;
    if (y < l.ThumbTopY())
        return -1;
    if (y >= l.ThumbBottomY())
        return 1;
    return 0;
}

void TThumbDrag::Press(const TScrollBarLayout& layout, int y)
{
    if (!layout.thumbVisible || layout.travel <= 0)
        return;
    dragging_ = true;
    pressOffset_ = y - layout.ThumbTopY();
    accumulated_ = 0;
}

int TThumbDrag::Move(TScrollBarLayout& l, int y)
{
    if (!dragging_ || !l.thumbVisible || l.travel <= 0)
        return 0;
    const int d = y - l.ThumbTopY() - pressOffset_;
    accumulated_ += d;
    PlaceThumb(l, l.ThumbTopY() + d);
    // With a travel of 50 and 500 pixels to scroll, one thumb pixel is worth 10. For rows of 20
    // the first pixel returns 0 and stays gathered; the second returns 20 and starts the sum
    // again.
    const int S = Round(accumulated_ / l.travel * (l.content - l.viewHeight));
    if (std::abs(S) < l.rowHeight)
        return 0;
    accumulated_ = 0;
    return S;
}

int DragRows(int pixels, int rowHeight)
{
    if (rowHeight <= 0)
        return 0;
    int rows = pixels / rowHeight;
    const int rest = pixels % rowHeight;
    if (rest > rowHeight / 2.0)
        ++rows;
    return rows;
}

void TScrollRepeater::Start(std::function<bool()> step)
{
    Stop();
    step_ = std::move(step);
    repeating_ = true;
    steps_ = 1;
    if (!step_()) {
        repeating_ = false;
        return;
    }
    const platform::Tick start = platform::GetTickCount64();
    timer_ = ticker_.Start(kFirstRepeatPass * passMs_, [this, start](platform::Tick now) {
        const uint64_t elapsed = platform::TickDiff(now, start);
        // With passes of 50 ms the timer first runs at 550: pass 11, two steps owed, one already
        // done. A poll at 660 instead finds pass 13 and runs three, then waits 40 to meet the next
        // pass boundary.
        const int pass = static_cast<int>(elapsed / passMs_);
        // Steps owed: the first one and one for every pass from the eleventh on.
        const int owed = 1 + std::max(0, pass - (kFirstRepeatPass - 1));
        while (steps_ < owed) {
            ++steps_;
            if (!step_()) {
                repeating_ = false;
                timer_ = 0;
                return -1;
            }
        }
        return static_cast<int>(passMs_ - elapsed % passMs_);
    });
}

void TScrollRepeater::Stop()
{
    ticker_.Stop(timer_);
    timer_ = 0;
    repeating_ = false;
}

} // namespace talvane::ui
