// The client's presence as the contact views show it. The views keep names of their own; this is
// the one place that maps the client's states to them.
#pragma once
#include "core/common/TalvaneTypes.h"
#include "ui/controls/logic/TalvaneContactPresence.h"

#include <cstdint>

namespace talvane::contacts {

// The views number their presence as the client numbers its states.
static_assert(ui::PresenceFromState(stOffline) == ui::TContactPresence::Offline);
static_assert(ui::PresenceFromState(stOnline) == ui::TContactPresence::Online);
static_assert(ui::PresenceFromState(stLeave) == ui::TContactPresence::Leave);
static_assert(ui::PresenceFromState(stHidden) == ui::TContactPresence::Hidden);

// A state the client does not know reads as offline.
constexpr ui::TContactPresence PresenceOf(uint8_t state) { return ui::PresenceFromState(state); }

} // namespace talvane::contacts
