// Inviting users from a chat window: into its team (the complete new member list), or, from a
// user window, into a new temporary team with the peer. Also the name a saved conversation is
// proposed under. Any thread.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace talvane::conversation {

// A team holds at most this many members.
constexpr size_t kMaxTeamMembers = 500;

enum class TInviteStep {
    Nothing,        // nobody chosen
    SessionsRun,    // missions still run in the window (StrNPS with their count)
    NoRight,        // not a manager of a team that others may not join freely (StrYouNotPopedomAddTeamer)
    TooMany,        // the list would pass kMaxTeamMembers (StrTeamerCannotPCount)
    SetMembers,     // send Members as the team's complete member list
    CreateTeam,     // create a temporary team of Members
};

struct TInvitePlan {
    TInviteStep Step = TInviteStep::Nothing;
    std::vector<std::string> Members;
};

// A team window: the team's current members (line-feed list) come first, then the chosen
// ones not yet in it (login names compare without regard to case; blanks are dropped).
// joinPolicy 0: anyone may join directly.
TInvitePlan PlanTeamInvite(int missionCount, const std::vector<std::string>& chosen, std::string_view myLogin,
    std::string_view managers, uint8_t joinPolicy, std::string_view members);
// A user window: me first, the peer second, then the chosen ones.
TInvitePlan PlanUserInvite(int missionCount, const std::vector<std::string>& chosen, std::string_view myLogin,
    std::string_view peerLogin);

// "<caption>_<date><extension>" with what a file name may not hold ('/', control characters)
// made '_'; an empty caption becomes "对话".
std::string SavedConversationName(std::string_view caption, std::string_view date, std::string_view extension);

} // namespace talvane::conversation
