// Inviting users from a chat window: the member list a team window sends (complete, current
// members first, no repeats whatever the letter case), the temporary team a user window
// creates (me, the peer, then the chosen), the refusals (running sessions, no right, more than
// 500) and the name a saved conversation is proposed under.
#include "ui/conversation/logic/TeamInvites.h"

#include <gtest/gtest.h>

using namespace talvane::conversation;

namespace {

std::vector<std::string> InviteOthers(int count)
{
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i)
        out.push_back("u" + std::to_string(i));
    return out;
}

} // namespace

TEST(TeamInvites, TeamWindowSendsTheCompleteList)
{
    const struct {
        const char* name;
        int missions;
        std::vector<std::string> chosen;
        const char* managers;
        uint8_t policy;
        const char* members;
        TInviteStep step;
        std::vector<std::string> list;
    } cases[] = {
        { "manager adds two", 0, { "c", "d" }, "me\nx", 1, "me\na\nb", TInviteStep::SetMembers, { "me", "a", "b", "c", "d" } },
        { "repeats and case", 0, { "A", "c", " c ", "" }, "ME", 1, "me\na", TInviteStep::SetMembers, { "me", "a", "c" } },
        { "not a manager, closed team", 0, { "c" }, "x", 1, "me\na", TInviteStep::NoRight, {} },
        { "not a manager, open team", 0, { "c" }, "x", 0, "me\na", TInviteStep::SetMembers, { "me", "a", "c" } },
        { "sessions run", 2, { "c" }, "me", 1, "me", TInviteStep::SessionsRun, {} },
        { "nobody chosen", 0, { "", " " }, "me", 1, "me", TInviteStep::Nothing, {} },
        { "trailing line feed", 0, { "c" }, "me\n", 1, "me\na\n", TInviteStep::SetMembers, { "me", "a", "c" } },
    };
    for (const auto& c : cases) {
        const TInvitePlan p = PlanTeamInvite(c.missions, c.chosen, "me", c.managers, c.policy, c.members);
        EXPECT_EQ(p.Step, c.step) << c.name;
        EXPECT_EQ(p.Members, c.list) << c.name;
    }
}

TEST(TeamInvites, UserWindowCreatesATemporaryTeamWithinTheLimit)
{
    TInvitePlan p = PlanUserInvite(0, { "peer", "x", "Me" }, "me", "peer");
    EXPECT_EQ(p.Step, TInviteStep::CreateTeam);
    EXPECT_EQ(p.Members, (std::vector<std::string> { "me", "peer", "x" }));
    EXPECT_EQ(PlanUserInvite(1, { "x" }, "me", "peer").Step, TInviteStep::SessionsRun);
    EXPECT_EQ(PlanUserInvite(0, {}, "me", "peer").Step, TInviteStep::Nothing);
    // 499 others with me and the peer make 501: refused; 498 make 500: allowed.
    EXPECT_EQ(PlanUserInvite(0, InviteOthers(499), "me", "peer").Step, TInviteStep::TooMany);
    EXPECT_EQ(PlanUserInvite(0, InviteOthers(498), "me", "peer").Step, TInviteStep::CreateTeam);
    std::string members = "me";
    for (const std::string& o : InviteOthers(499))
        members += "\n" + o;
    EXPECT_EQ(PlanTeamInvite(0, { "new" }, "me", "me", 1, members).Step, TInviteStep::TooMany);
    EXPECT_EQ(PlanTeamInvite(0, { "u3" }, "me", "me", 1, members).Step, TInviteStep::SetMembers) << "already a member";
}

TEST(TeamInvites, SavedConversationNames)
{
    const struct {
        const char* caption;
        const char* date;
        const char* ext;
        const char* name;
    } cases[] = {
        { "李娜 - 对话", "2026-12-14", ".Html", "李娜 - 对话_2026-12-14.Html" },
        { "a/b\x01", "2026/12/14", ".TXT", "a_b__2026-12-14.TXT" },
        { "", "2026-12-14", ".TXT", "对话_2026-12-14.TXT" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(SavedConversationName(c.caption, c.date, c.ext), c.name) << c.caption;
}
