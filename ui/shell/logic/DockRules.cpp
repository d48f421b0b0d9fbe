/*
 * Docks the main window to the left, right or top edge of the work area and slides it out of view
 * when the pointer leaves. OnMoving adjusts the edges during a drag and sets Edge; OnMove and
 * OnSize end the drag, and OnHideTimer then hides or shows the window. Apart from OnMoving, which
 * changes its argument, the methods return the new rectangle for the caller to apply. Edge,
 * Hidden, Moving and freeHeight_ carry the state between calls.
 */
#include "ui/shell/logic/DockRules.h"

namespace talvane::shell {

void TDocking::StretchToSide(TRect& r, const TDockGeometry& g)
{
    int full = g.WorkHeight + 2 * g.HalfFrameHeight;
    // Only the first stretch records the height: 0 means none is remembered, and a window already
    // at full height has none to remember. Overwriting it would lose the height that OnMoving
    // gives back.
    if (r.Height != full && freeHeight_ == 0)
        freeHeight_ = r.Height;
    r.Height = full;
}

TRect TDocking::UpdateDockState(TRect r, const TDockGeometry& g)
{
    if (!AutoHide)
        return r;
    const int bw = g.HalfFrameWidth, bh = g.HalfFrameHeight;
    // The sides are tested before the top, so a window in an upper corner docks to the side.
    if (r.Left <= -bw) {
        Edge = deLeft;
        r.Top = -bh;
        r.Left = -bw;
        StretchToSide(r, g);
    } else if (r.Left + r.Width >= bw + g.WorkWidth) {
        Edge = deRight;
        r.Top = -bh;
        r.Left = g.WorkWidth + bw - r.Width;
        StretchToSide(r, g);
    } else if (r.Top <= -bh) {
        Edge = deTop;
        r.Top = -bh;
    } else {
        Edge = deNone;
    }
    HideTimerOn = Edge != deNone;
    return r;
}

void TDocking::OnMoving(TEdges& p, const TDockGeometry& g)
{
    if (!AutoHide)
        return;
    Moving = true;
    const int bw = g.HalfFrameWidth, bh = g.HalfFrameHeight;
    const int W = g.WorkWidth, H = g.WorkHeight;
    const int width = p.Right - p.Left, height = p.Bottom - p.Top;
    // Here the top comes first, unlike in UpdateDockState.
    if (p.Top < -bh) {
        Edge = deTop;
        p.Top = -bh;
        p.Bottom = -bh + height;
    } else if (p.Left < -bw) {
        Edge = deLeft;
        if (freeHeight_ == 0 && height != H + 2 * bh)
            freeHeight_ = height;
        p.Right += -bw - p.Left;
        p.Top = -bh;
        p.Left = -bw;
        p.Bottom = H + 2 * bh;
    } else if (p.Right > W + bw) {
        Edge = deRight;
        if (freeHeight_ == 0 && height != H + 2 * bh)
            freeHeight_ = height;
        p.Top = -bh;
        p.Right = W + bw;
        p.Left = W + bw - width;
        p.Bottom = H + 2 * bh;
    } else if (p.Top > -bh && p.Left > -bw && p.Right < W + bw) {
        Edge = deNone;
        // Dragged off a side edge: the window gets back the height it had before.
        p.Bottom = p.Top + (freeHeight_ ? freeHeight_ : height);
        freeHeight_ = 0;
    }
}

TRect TDocking::OnMove(TRect r, const TDockGeometry& g)
{
    Moving = false;
    if (Edge == deLeft || Edge == deRight)
        StretchToSide(r, g);
    HideTimerOn = Edge != deNone;
    return r;
}

TRect TDocking::OnSize(TRect r, const TDockGeometry& g)
{
    Moving = false;
    return UpdateDockState(r, g);
}

TRect TDocking::OnHideTimer(TRect r, int x, int y, const TDockGeometry& g)
{
    if (!AutoHide) {
        if (Hidden)
            r = SlideBack(r, g);
        Edge = deNone;
        HideTimerOn = false;
        return r;
    }
    if (!Moving) {
        // For a hidden window this means the pointer is on the strip left in view.
        bool inside = x >= r.Left && x <= r.Left + r.Width && y >= r.Top && y <= r.Top + r.Height;
        if (inside) {
            if (Hidden)
                r = SlideBack(r, g);
            // A pointer over the window lifts the hold that SlideOut sets during a login, so the
            // window may hide once the pointer leaves again.
            HideHeld = false;
        } else if (!Hidden && !HideHeld) {
            r = SlideOut(r, g);
        }
    }
    HideTimerOn = Edge != deNone;
    return r;
}

TRect TDocking::SlideOut(TRect r, const TDockGeometry& g)
{
    if (Moving || Edge == deNone)
        return r;
    // No hiding while a login runs. HideHeld keeps the following timer ticks from trying again.
    if (IsLogging && IsLogging()) {
        HideHeld = true;
        if (RestartShowTimer)
            RestartShowTimer();
        return r;
    }
    const int bw = g.HalfFrameWidth, bh = g.HalfFrameHeight;
    switch (Edge) {
    case deTop:
        // Leaves a strip of 2 * bh + 2 in view: with bh 4 and height 600, Top becomes -590 and the
        // bottom edge lies at 10.
        r.Top = 2 * bh + 2 - r.Height;
        break;
    case deLeft:
        r.Left = 2 * bw + 2 - r.Width;
        break;
    case deRight:
        r.Left = g.WorkWidth - bw - 4;
        break;
    case deNone:
        break;
    }
    Hidden = true;
    return r;
}

// Edge stays set, so the window is still docked and can slide out again.
TRect TDocking::SlideBack(TRect r, const TDockGeometry& g)
{
    if (Moving)
        return r;
    switch (Edge) {
    case deTop:
        r.Top = -g.HalfFrameHeight;
        break;
    case deLeft:
        r.Left = -g.HalfFrameWidth;
        break;
    case deRight:
        r.Left = g.WorkWidth + g.HalfFrameWidth - r.Width;
        break;
    case deNone:
        break;
    }
    Hidden = false;
    return r;
}

} // namespace talvane::shell
