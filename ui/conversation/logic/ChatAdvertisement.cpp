/*
 * Decides from plain values whether the advertisement pane shows, how wide it is, and where a
 * navigation inside it goes. Addresses are trimmed before they are judged, and compared in lower
 * case.
 */
#include "ui/conversation/logic/ChatAdvertisement.h"

#include "core/teams/TalvaneServices.h"

#include <algorithm>
#include <cctype>

namespace talvane::conversation {

namespace {

std::string AdTrimmed(const std::string& text)
{
    const auto blank = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    size_t first = 0, last = text.size();
    while (first < last && blank(text[first]))
        ++first;
    while (last > first && blank(text[last - 1]))
        --last;
    return text.substr(first, last - first);
}

// The lambda takes unsigned char because tolower is undefined for negative values, which bytes of
// UTF-8 text can be.
std::string AdLowered(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

} // namespace

TChatAdShape ChatAdShape(bool enabled, const std::string& url, int width)
{
    const std::string address = AdTrimmed(url);
    if (!enabled || width <= 0 || !IsWebAddress(address))
        return {};
    // A width of 600 is cut to 400, while 250 stays as it is.
    return { true, address, std::min(width, kChatAdMaxWidth) };
}

TChatAdNavigation ChatAdNavigation(const std::string& requested, const std::string& adAddress)
{
    const std::string asked = AdTrimmed(requested);
    const std::string lower = AdLowered(asked);
    // The test for empty keeps an empty request from matching an empty advertisement address.
    if (!lower.empty() && lower == AdLowered(AdTrimmed(adAddress)))
        return TChatAdNavigation::Stay;
    if (lower == "about:blank")
        return TChatAdNavigation::Stay;
    return IsWebAddress(asked) ? TChatAdNavigation::OutsideBrowser : TChatAdNavigation::Refused;
}

// A pane of 400 needs a window of 400 + 288 = 688; a hidden pane, with width 0, asks for no
// minimum.
int ChatAdWindowMinWidth(int paneWidth) { return paneWidth > 0 ? paneWidth + kChatAdWindowRoom : 0; }

} // namespace talvane::conversation
