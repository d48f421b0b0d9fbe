// Where chat windows open: the first at its stored place, kept inside the work area; each
// further one 20 pixels right of and below the newest open window, or at the work area's
// corner when it would leave the work area. Any thread.
#pragma once
#include "ui/controls/logic/TalvaneGeometry.h"

#include <optional>

namespace talvane::conversation {

using talvane::ui::TPoint;
using talvane::ui::TRect;

inline constexpr int kCascadeStep = 20;

// The stored geometry moved inside the work area: a window that starts left of (above) it
// moves to its left (top) edge; one that reaches past its right (bottom) edge moves left (up)
// until it fits. A window larger than the work area keeps its size and starts at the edge.
TRect ClampToWorkArea(const TRect& stored, const TRect& workArea);

// The top-left corner of a new window of size width x height: cascaded from previous when
// there is one, else the stored place (already clamped).
TPoint CascadePosition(const std::optional<TRect>& previous, const TRect& stored, const TRect& workArea);

// The recent-history strip of a chat window, height rows tall and as wide as the window's
// frame: 2 pixels below the frame while it fits in the work area, else 2 pixels above it,
// else (a window as tall as the work area) along the work area's bottom edge, over the window.
TRect HistoryStripRect(const TRect& frame, int height, const TRect& workArea);

} // namespace talvane::conversation
