/*
 * Works out window rectangles in plain integer arithmetic and keeps no state; CascadePosition
 * falls back on ClampToWorkArea when there is no earlier window.
 */
#include "ui/conversation/logic/ChatPlacement.h"

namespace talvane::conversation {

TRect ClampToWorkArea(const TRect& stored, const TRect& workArea)
{
    const int width = stored.Width(), height = stored.Height();
    int left = stored.Left, top = stored.Top;
    if (left + width > workArea.Right)
        left = workArea.Right - width;
    // The left edge is tested after the right one, so it wins when the window is too wide: width
    // 1200 in a work area 0..1000 gives -200 above and 0 here.
    if (left < workArea.Left)
        left = workArea.Left;
    if (top + height > workArea.Bottom)
        top = workArea.Bottom - height;
    if (top < workArea.Top)
        top = workArea.Top;
    return {left, top, left + width, top + height};
}

TPoint CascadePosition(const std::optional<TRect>& previous, const TRect& stored, const TRect& workArea)
{
    if (!previous) {
        const TRect r = ClampToWorkArea(stored, workArea);
        return {r.Left, r.Top};
    }
    const TPoint p {previous->Left + kCascadeStep, previous->Top + kCascadeStep};
    // Leaving on either side resets both coordinates.
    if (p.X + stored.Width() > workArea.Right || p.Y + stored.Height() > workArea.Bottom)
        return {workArea.Left, workArea.Top};
    return p;
}

TRect HistoryStripRect(const TRect& frame, int height, const TRect& workArea)
{
    constexpr int kGap = 2;
    int top = frame.Bottom + kGap;
    // The gap counts in the upward test too.
    if (top + height > workArea.Bottom)
        top = frame.Top - kGap - height >= workArea.Top ? frame.Top - kGap - height : workArea.Bottom - height;
    return {frame.Left, top, frame.Right, top + height};
}

} // namespace talvane::conversation
