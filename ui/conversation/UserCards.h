// The user card's values from the client's user: the card itself knows no client.
#pragma once
#include "ui/controls/TalvaneUserCard.h"

#include <optional>

namespace talvane {
class TTalvaneUser;
}

namespace talvane::conversation {

// Nothing without a user, so the card shows only its captions.
std::optional<ui::TUserCardData> UserCardOf(const TTalvaneUser* user);

} // namespace talvane::conversation
