/*
 * Gives contact pages an order and a name, and keeps the members of the custom groups. Group names
 * are looked up exactly by a linear search, logins without regard to case. FirstGroupOf answers
 * from an index that is built on demand, and AddMember and RemoveMember mark it stale whenever
 * they change a list.
 */
#include "ui/shell/contacts/ContactPage.h"

#include "core/contacts/TalvaneLists.h"

#include <algorithm>
#include <tuple>

namespace talvane::contacts {

bool TContactPage::operator<(const TContactPage& o) const
{
    // The name counts only for custom groups, which keeps the order in step with operator==: two
    // friends pages with different leftover Group texts are equivalent.
    const std::string& a = Kind == TPageKind::Group ? Group : std::string();
    const std::string& b = o.Kind == TPageKind::Group ? o.Group : std::string();
    return std::tie(Kind, a) < std::tie(o.Kind, b);
}

const char* PageCaptionKey(TPageKind kind)
{
    switch (kind) {
    case TPageKind::Friends: return "LVFriends";
    case TPageKind::MyContacters: return "LVMyContacters";
    case TPageKind::Strangers: return "LVStrangers";
    case TPageKind::Blacklists: return "LVBlacklists";
    case TPageKind::Teams: return "LVTeams";
    case TPageKind::Latests: return "LVLatests";
    case TPageKind::Search: return "LVSearch";
    case TPageKind::Group: return "";
    }
    // Reached only by a value outside the enumerators.
    return "";
}

std::string PageName(const TContactPage& page, const std::string& fixedCaption)
{
    return page.IsGroup() ? page.Group : fixedCaption;
}

int TContactGroups::IndexOf(const std::string& name) const
{
    for (size_t i = 0; i < groups_.size(); ++i)
        if (groups_[i].Name == name)
            return int(i);
    return -1;
}

bool TContactGroups::HasMember(const std::string& group, const std::string& login) const
{
    int i = IndexOf(group);
    if (i < 0)
        return false;
    const auto& m = groups_[i].Members;
    return std::any_of(m.begin(), m.end(), [&](const std::string& x) { return SameText(x, login); });
}

void TContactGroups::BuildIndex() const
{
    firstGroup_.clear();
    // Walks from the last group to the first so that the earliest one writes last and wins: a
    // login in groups 0 and 2 is stored as 2, then overwritten with 0.
    for (size_t i = groups_.size(); i-- > 0;)
        for (const std::string& m : groups_[i].Members)
            firstGroup_[LowerKey(m)] = int(i);
    indexValid_ = true;
}

int TContactGroups::FirstGroupOf(const std::string& login) const
{
    if (!indexValid_)
        BuildIndex();
    auto it = firstGroup_.find(LowerKey(login));
    return it == firstGroup_.end() ? -1 : it->second;
}

bool TContactGroups::AddMember(const std::string& group, const std::string& login)
{
    int i = IndexOf(group);
    // A missing group must be ruled out before the index is used below.
    if (i < 0 || HasMember(group, login))
        return false;
    groups_[i].Members.push_back(login);
    indexValid_ = false;
    return true;
}

bool TContactGroups::RemoveMember(const std::string& group, const std::string& login)
{
    int i = IndexOf(group);
    if (i < 0)
        return false;
    auto& m = groups_[i].Members;
    // Collects the kept members at the front, in their display order, and the erase then cuts off
    // the tail. An unchanged list leaves the index valid.
    auto end = std::remove_if(m.begin(), m.end(), [&](const std::string& x) { return SameText(x, login); });
    bool any = end != m.end();
    m.erase(end, m.end());
    if (any)
        indexValid_ = false;
    return any;
}

} // namespace talvane::contacts
