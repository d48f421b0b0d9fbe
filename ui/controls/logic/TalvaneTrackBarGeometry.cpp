/*
 * Turns the bar's sizes and value range into the rectangles to paint, and a drag back into a
 * value. Fraction places a value in the range for meter and thumb alike; TrackBarDragPosition
 * reverses TrackBarThumbLeft over the same room.
 */
#include "ui/controls/logic/TalvaneTrackBarGeometry.h"

#include <algorithm>

namespace talvane::ui {

namespace {

double Fraction(const TTrackBarMetrics& m, int value)
{
    // Widened before subtracting, since the difference of two ints can exceed an int.
    const double range = static_cast<double>(m.MaxValue) - m.MinValue;
    if (range <= 0) return 0;
    return (static_cast<double>(value) - m.MinValue) / range;
}

} // namespace

int TrackBarThumbLeft(const TTrackBarMetrics& m, int position)
{
    const int room = m.Width - m.ThumbWidth;
    if (room <= 0) return 0;
    return std::clamp(RoundEven(Fraction(m, position) * room), 0, room);
}

TTrackBarPaint TrackBarPaint(const TTrackBarMetrics& m, int peakValue, int position)
{
    const int W = m.Width, H = m.Height, t = H / 6;
    TTrackBarPaint p;
    p.Frame = {0, t, W, H - t};
    const int top = t + 2, bottom = H - t - 2;
    // Past the range the meter is full; below it a two-pixel stub still shows.
    int e = RoundEven(std::clamp(Fraction(m, peakValue), 0.0, 1.0) * W);
    e = std::min(std::max(e, 4), W - 2);
    // Matters on a bar narrower than 4, where W - 2 falls left of the meter's start at 2.
    e = std::max(e, 2);
    p.BarEnd = e;
    p.Green = {2, top, e, bottom};
    const int mid = RoundEven(W * 0.5), high = RoundEven(W * 0.8);
    // The coloured parts overlap, so they are to be painted in the order Green, Middle, High: at
    // width 200 and 90 per cent they start at 2, 100 and 160 and all end at 180.
    if (e > mid) p.Middle = {mid, top, e, bottom};
    if (e > high) p.High = {high, top, e, bottom};
    if (m.GridWidth >= 1)
        for (int x = m.GridWidth + 1; x < e; x += m.GridWidth) p.Grid.push_back({x, top, x + 1, bottom});
    const int left = TrackBarThumbLeft(m, position);
    p.Thumb = {left, 0, left + m.ThumbWidth, H};
    return p;
}

int TrackBarDragPosition(const TTrackBarMetrics& m, int thumbLeft, int x, int downX, int current)
{
    const int room = m.Width - m.ThumbWidth;
    if (room <= 0 || m.MaxValue <= m.MinValue) return current;
    const double range = static_cast<double>(m.MaxValue) - m.MinValue;
    const double value = m.MinValue + static_cast<double>(thumbLeft + x - downX) / room * range;
    // The inner clamp brings the value within an int's range before it is rounded.
    return std::clamp(RoundEven(std::clamp(value, -2e9, 2e9)), m.MinValue, m.MaxValue);
}

} // namespace talvane::ui
