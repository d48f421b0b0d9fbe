/*
 * Answers the contact pages' questions by passing each one to the part of the client that owns the
 * data: the session for the login, the contacts for lists and branches, the users for lookups and
 * remarks, and the teams for membership. Nothing is cached, so two calls in a row can differ if
 * the client's lists changed between them. Only TeamMembers does work of its own, with the
 * splitting and merging left to JoinedTeamMembers.
 */
#include "ui/shell/contacts/ClientContacts.h"

#include "core/session/TalvaneClient.h"
#include "core/session/TalvaneClientSession.h"
#include "core/teams/TalvaneClientTeams.h"
#include "core/contacts/TalvaneClientContacts.h"
#include "ui/shell/contacts/ContactFilter.h"
#include "core/users/TalvaneClientUsers.h"

namespace talvane::contacts {

// Server kind 1 alone counts as an organisation. TContactFilter then goes from the friends
// straight to the team members, past strangers and blacklist.
bool TClientContacts::Enterprise() const { return c_.Session().ServerKind() == 1; }
std::string TClientContacts::OwnLoginName() const { return c_.Session().LoginName(); }
TTalvaneUser* TClientContacts::MyUser() const { return c_.Session().MyUser(); }
// Both are asked: a session that is still logged in but has lost its connection counts as logged
// out.
bool TClientContacts::LoggedIn() const { return c_.Session().Logined() && c_.Connected(); }
size_t TClientContacts::FriendCount() const { return c_.Contacts().Friends().Count(); }
TTalvaneUser* TClientContacts::FriendAt(size_t i) const { return c_.Contacts().Friends().At(i); }
size_t TClientContacts::StrangerCount() const { return c_.Contacts().Strangers().Count(); }
TTalvaneUser* TClientContacts::StrangerAt(size_t i) const { return c_.Contacts().Strangers().At(i); }
size_t TClientContacts::BlacklistCount() const { return c_.Contacts().Blacklists().Count(); }
TTalvaneUser* TClientContacts::BlacklistAt(size_t i) const { return c_.Contacts().Blacklists().At(i); }
TTalvaneUser* TClientContacts::Friend(const std::string& login) const { return c_.Contacts().Friends().Find(login); }
TTalvaneUser* TClientContacts::Stranger(const std::string& login) const { return c_.Contacts().Strangers().Find(login); }
TTalvaneUser* TClientContacts::Blacklisted(const std::string& login) const { return c_.Contacts().Blacklists().Find(login); }
TTalvaneUser* TClientContacts::FindUser(const std::string& login) { return c_.Users().FindUser(login); }
size_t TClientContacts::BranchCount() const { return c_.Contacts().Branches().Count(); }
const TTalvaneBranchInfo* TClientContacts::BranchAt(size_t i) const { return c_.Contacts().Branches().At(i); }
void TClientContacts::RemoveBranch(const std::string& id) { c_.Contacts().RemoveBranch(id); }
// The team list is keyed by text, so the number is turned into decimal digits first: team 42 is
// found under "42".
TTalvaneTeam* TClientContacts::Team(int32_t teamID) const { return c_.Teams().List().Find(std::to_string(teamID)); }

// Collects one member text per team in the list's order, which decides the order of the merged
// names.
std::vector<std::string> TClientContacts::TeamMembers() const
{
    std::vector<std::string> teams;
    // Each entry is expected to hold a team; Object is used without a null check.
    for (const auto& entry : c_.Teams().List())
        teams.push_back(entry.Object->Members);
    return JoinedTeamMembers(teams);
}

void TClientContacts::MoveToStrangers(const std::string& login) { c_.Contacts().MoveToStrangers(login); }
void TClientContacts::DeleteFriend(const std::string& login) { c_.Contacts().DeleteFriend(login); }
void TClientContacts::RemoveStranger(const std::string& login) { c_.Contacts().RemoveStranger(login); }
void TClientContacts::AddToBlacklist(const std::string& login) { c_.Contacts().AddToBlacklist(login); }
void TClientContacts::RemoveFromBlacklist(const std::string& login) { c_.Contacts().RemoveFromBlacklist(login); }
void TClientContacts::GetBranchUsers(const std::string& logins) { c_.Contacts().GetBranchUsers(logins); }
// The second argument is fixed here, so the contact pages cannot choose it.
void TClientContacts::GetUserInformation(const std::string& login) { c_.Users().GetUserInformation(login, true); }
void TClientContacts::ModifyRemark(const std::string& login, const std::string& remark) { c_.Users().ModifyRemark(login, remark); }
void TClientContacts::QuitTeam(int32_t teamID) { c_.Teams().QuitTeam(teamID); }
void TClientContacts::DisbandTeam(int32_t teamID) { c_.Teams().DisbandTeam(teamID); }

} // namespace talvane::contacts
