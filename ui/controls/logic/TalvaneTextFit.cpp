#include "ui/controls/logic/TalvaneTextFit.h"

#include <vector>

namespace talvane::ui {

namespace {

const char kEllipsis[] = "\xE2\x80\xA6";

// Byte offsets where the characters after the first start, and the text's end.
std::vector<size_t> CharacterEnds(const std::string& text)
{
    std::vector<size_t> ends;
    for (size_t i = 1; i <= text.size(); ++i)
        if (i == text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80)
            ends.push_back(i);
    return ends;
}

} // namespace

std::string ElideEnd(const std::string& text, int maxWidth, const TTextMeasure& measure)
{
    if (measure(text) <= maxWidth)
        return text;
    const std::vector<size_t> ends = CharacterEnds(text);
    // The widths grow with the start's length: the longest start that fits is found by halving.
    size_t lo = 0, hi = ends.size();   // starts of lo characters fit; of hi do not (hi = all)
    while (hi - lo > 1) {
        const size_t mid = (lo + hi) / 2;
        if (measure(text.substr(0, ends[mid - 1]) + kEllipsis) <= maxWidth)
            lo = mid;
        else
            hi = mid;
    }
    return (lo ? text.substr(0, ends[lo - 1]) : std::string()) + kEllipsis;
}

} // namespace talvane::ui
