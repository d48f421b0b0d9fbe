// A contact's presence as the contact views know it. The views keep names of their own so they
// need not see the client: whoever fills a row maps the client's state to these.
#pragma once
#include <cstdint>

namespace talvane::ui {

enum class TContactPresence : uint8_t { Offline, Online, Leave, Hidden };

// Online group: online and away. Offline group: offline and hidden.
constexpr bool InOnlineGroup(TContactPresence p) { return p == TContactPresence::Online || p == TContactPresence::Leave; }

// From the state number a user record carries (the order above: 0 offline, 1 online, 2 away,
// 3 hidden); a number it does not know reads as offline.
constexpr TContactPresence PresenceFromState(uint8_t state)
{
    return state <= uint8_t(TContactPresence::Hidden) ? TContactPresence(state) : TContactPresence::Offline;
}

} // namespace talvane::ui
