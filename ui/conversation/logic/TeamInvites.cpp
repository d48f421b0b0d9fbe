#include "ui/conversation/logic/TeamInvites.h"

#include "core/contacts/TalvaneLists.h"
#include "core/teams/TalvaneTeams.h"

#include <algorithm>

namespace talvane::conversation {

namespace {

std::string TrimmedLogin(std::string_view s)
{
    const size_t from = s.find_first_not_of(" \t\r");
    if (from == std::string_view::npos)
        return {};
    const size_t to = s.find_last_not_of(" \t\r");
    return std::string(s.substr(from, to - from + 1));
}

void AddOnce(std::vector<std::string>& list, std::string_view login)
{
    std::string name = TrimmedLogin(login);
    if (name.empty())
        return;
    for (const std::string& have : list)
        if (SameText(have, name))
            return;
    list.push_back(std::move(name));
}

std::vector<std::string> Lines(std::string_view text)
{
    std::vector<std::string> out;
    size_t from = 0;
    while (from <= text.size()) {
        const size_t at = std::min(text.find('\n', from), text.size());
        out.emplace_back(text.substr(from, at - from));
        from = at + 1;
    }
    return out;
}

bool AnyoneChosen(const std::vector<std::string>& chosen)
{
    return std::any_of(chosen.begin(), chosen.end(), [](const std::string& s) { return !TrimmedLogin(s).empty(); });
}

} // namespace

TInvitePlan PlanTeamInvite(int missionCount, const std::vector<std::string>& chosen, std::string_view myLogin,
    std::string_view managers, uint8_t joinPolicy, std::string_view members)
{
    if (missionCount > 0)
        return { TInviteStep::SessionsRun, {} };
    if (!AnyoneChosen(chosen))
        return {};
    if (!ListHasName(managers, myLogin) && joinPolicy != 0)
        return { TInviteStep::NoRight, {} };
    TInvitePlan plan;
    for (const std::string& m : Lines(members))
        AddOnce(plan.Members, m);
    for (const std::string& c : chosen)
        AddOnce(plan.Members, c);
    plan.Step = plan.Members.size() > kMaxTeamMembers ? TInviteStep::TooMany : TInviteStep::SetMembers;
    return plan;
}

TInvitePlan PlanUserInvite(int missionCount, const std::vector<std::string>& chosen, std::string_view myLogin,
    std::string_view peerLogin)
{
    if (missionCount > 0)
        return { TInviteStep::SessionsRun, {} };
    if (!AnyoneChosen(chosen))
        return {};
    TInvitePlan plan;
    AddOnce(plan.Members, myLogin);
    AddOnce(plan.Members, peerLogin);
    for (const std::string& c : chosen)
        AddOnce(plan.Members, c);
    plan.Step = plan.Members.size() > kMaxTeamMembers ? TInviteStep::TooMany : TInviteStep::CreateTeam;
    return plan;
}

std::string SavedConversationName(std::string_view caption, std::string_view date, std::string_view extension)
{
    std::string name = caption.empty() ? std::string("对话") : std::string(caption);
    for (char& c : name)
        if (c == '/' || (static_cast<unsigned char>(c) < 0x20))
            c = '_';
    std::string day(date);
    for (char& c : day)
        if (c == '/' || (static_cast<unsigned char>(c) < 0x20))
            c = '-';
    return name + "_" + day + std::string(extension);
}

} // namespace talvane::conversation
