// A text cut to a width at its end with "…", for values that should read whole wherever they
// fit. The width is measured by the caller (a widget's font metrics; tests count characters).
// Any thread.
#pragma once
#include <functional>
#include <string>

namespace talvane::ui {

using TTextMeasure = std::function<int(const std::string& text)>;

// The text itself when measure(text) <= maxWidth; otherwise its longest start (whole UTF-8
// characters) followed by "…" that fits, or "…" alone when nothing fits beside it.
std::string ElideEnd(const std::string& text, int maxWidth, const TTextMeasure& measure);

} // namespace talvane::ui
