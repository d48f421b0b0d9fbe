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

} // namespace talvane::conversation
