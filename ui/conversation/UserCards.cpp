/*
 * Copies a user's contact fields into the card's data by position, so their order must match the
 * order TUserCardData expects.
 */
#include "ui/conversation/UserCards.h"

#include "core/users/TalvaneUser.h"

namespace talvane::conversation {

std::optional<ui::TUserCardData> UserCardOf(const TTalvaneUser* user)
{
    if (!user)
        return std::nullopt;
    return ui::TUserCardData { user->TrueName, user->Branch, user->Duty, user->Company, user->Tel, user->Mobile,
        user->Email, user->URL };
}

} // namespace talvane::conversation
