// Docking the main window at the left, top or right edge of the work area and sliding it
// away while the pointer is elsewhere. Plain rules over rectangles: the window feeds in its
// geometry and the pointer, and applies the rectangle it gets back.
//
// Geometry is in work-area coordinates: (0, 0) is the work area's top-left corner, W and H
// its size. bw and bh are half the frame sizes ((outer - client) / 2, truncated).
// Main thread.
#pragma once
#include <cstdint>
#include <functional>

namespace talvane::shell {

struct TRect {
    int Left = 0, Top = 0, Width = 0, Height = 0;
    int Right() const { return Left + Width; }
    int Bottom() const { return Top + Height; }
    bool operator==(const TRect&) const = default;
};

// A rectangle as the window manager proposes it while the user drags: edges, not size.
struct TEdges {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
    bool operator==(const TEdges&) const = default;
};

struct TDockGeometry {
    int HalfFrameWidth = 0;    // bw
    int HalfFrameHeight = 0;   // bh
    int WorkWidth = 0;         // W
    int WorkHeight = 0;        // H
};

enum TDockEdge : uint8_t { deNone = 0, deLeft = 1, deTop = 2, deRight = 3 };

class TDocking {
public:
    // AutoHideMainForm: docking is enabled.
    bool AutoHide = false;
    TDockEdge Edge = deNone;
    bool Moving = false;     // the user moves or sizes the window: nothing slides meanwhile
    bool Hidden = false;     // slid away
    bool HideHeld = false;   // sliding away is postponed
    // Whether the 100 ms slide timer should run; the window starts or stops it after each call.
    bool HideTimerOn = false;

    // Asked before sliding away: a login is running (the window then stays 5 s longer).
    std::function<bool()> IsLogging;
    // (Re)starts the one-shot 5 s timer whose end calls ShowTimerFired.
    std::function<void()> RestartShowTimer;

    // Decides the edge from where the window stands and snaps it there (only with AutoHide).
    TRect UpdateDockState(TRect r, const TDockGeometry& g);
    // The user drags: the proposed rectangle is changed in place (only with AutoHide).
    void OnMoving(TEdges& proposed, const TDockGeometry& g);
    void OnSizing() { Moving = true; }
    // The move or resize ended.
    TRect OnMove(TRect r, const TDockGeometry& g);
    TRect OnSize(TRect r, const TDockGeometry& g);
    // The 100 ms slide timer; cursor in the same coordinates as the window.
    TRect OnHideTimer(TRect r, int cursorX, int cursorY, const TDockGeometry& g);
    void ShowTimerFired() { HideHeld = false; }
    void OnDeactivate() { HideHeld = false; }

    // Slide away, leaving a strip at the edge; slide back into view.
    TRect SlideOut(TRect r, const TDockGeometry& g);
    TRect SlideBack(TRect r, const TDockGeometry& g);

private:
    // The height the window had before a side edge stretched it to the work area's height.
    int freeHeight_ = 0;
    void StretchToSide(TRect& r, const TDockGeometry& g);
};

} // namespace talvane::shell
