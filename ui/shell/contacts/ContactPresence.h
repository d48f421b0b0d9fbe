// The client's presence as the contact views show it. The views keep names of their own; this is
// the one place that maps the client's states to them.
#pragma once
#include "core/common/TalvaneTypes.h"
#include "ui/controls/logic/TalvaneContactPresence.h"

#include <cstdint>

namespace talvane::contacts {

// A state the client does not know reads as offline.
constexpr ui::TContactPresence PresenceOf(uint8_t state)
{
    switch (state) {
    case stOnline: return ui::TContactPresence::Online;
    case stLeave: return ui::TContactPresence::Leave;
    case stHidden: return ui::TContactPresence::Hidden;
    default: return ui::TContactPresence::Offline;
    }
}

} // namespace talvane::contacts
