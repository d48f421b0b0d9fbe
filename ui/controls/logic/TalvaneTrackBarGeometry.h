// Geometry of the track bar: the level meter (green, yellow past half the width, red past 80
// per cent, a white grid) and the thumb, and the mapping of a thumb drag to a value. Values run
// from MinValue to MaxValue; the minimum is the offset of both the meter and the thumb.
// Guards: a range without width (MaxValue <= MinValue), a thumb as wide as the bar and a grid
// distance below 1 give an empty meter, a thumb at the left and no grid instead of dividing by
// zero or looping.
#pragma once
#include <vector>

#include "ui/controls/logic/TalvaneGeometry.h"

namespace talvane::ui {

struct TTrackBarMetrics {
    int Width = 200, Height = 20;
    int MinValue = 0, MaxValue = 65535;
    int ThumbWidth = 8;
    int GridWidth = 3;  // distance of the white grid lines
};

struct TTrackBarPaint {
    TRect Frame;       // border pen, white inside
    int BarEnd = 2;    // right end of the meter
    TRect Green;       // always at least a two-pixel stub
    TRect Middle;      // yellow, empty when the meter ends before half the width
    TRect High;        // red, empty when it ends before 80 per cent
    std::vector<TRect> Grid;
    TRect Thumb;
};

TTrackBarPaint TrackBarPaint(const TTrackBarMetrics& m, int peakValue, int position);

// The thumb's left edge for a position, within 0 .. Width - ThumbWidth.
int TrackBarThumbLeft(const TTrackBarMetrics& m, int position);

// The position a drag gives: the thumb was grabbed at downX (within the thumb) and the pointer
// is now at x (within the thumb, whose left edge is thumbLeft). Kept within MinValue..MaxValue;
// `current` when the bar has no room to drag in or no range.
int TrackBarDragPosition(const TTrackBarMetrics& m, int thumbLeft, int x, int downX, int current);

} // namespace talvane::ui
