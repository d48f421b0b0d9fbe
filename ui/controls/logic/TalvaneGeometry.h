// Rectangles and rounding shared by the layout rules of the controls.
#pragma once
#include <cmath>

namespace talvane::ui {

// Left and top inclusive, right and bottom exclusive; empty when right <= left or bottom <= top.
struct TRect {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
    int Width() const { return Right - Left; }
    int Height() const { return Bottom - Top; }
    bool Empty() const { return Right <= Left || Bottom <= Top; }
    bool operator==(const TRect&) const = default;
};

struct TPoint {
    int X = 0, Y = 0;
    bool operator==(const TPoint&) const = default;
};

// The nearest integer, a half going to the even neighbour (2.5 -> 2, 3.5 -> 4).
inline int RoundEven(double x)
{
    const double f = std::floor(x);
    const double d = x - f;
    if (d > 0.5) return static_cast<int>(f) + 1;
    if (d < 0.5) return static_cast<int>(f);
    return static_cast<int>(std::fmod(f, 2.0) == 0 ? f : f + 1);
}

} // namespace talvane::ui
