/*
 * Filters contacts by keyword in small steps, so that a long list does not hold up the main
 * thread. TextChanged or Rerun starts a run, StartRun takes a copy of the team members and asks
 * for a first step, and Step asks for the next one until the run is over. A run first removes
 * result rows that no longer match, then adds matches from the friends, strangers, blacklist and
 * team members, with strangers and blacklist left out on an organisation server. phase_ and index_
 * carry the position from one step to the next.
 */
#include "ui/shell/contacts/ContactFilter.h"

#include "ui/shell/contacts/ContactPinyin.h"
#include "ui/shell/contacts/ContactRules.h"
#include "ui/shell/contacts/ContactText.h"
#include "core/contacts/TalvaneLists.h"

namespace talvane::contacts {

// The keyword must already be in upper case. The fields are searched as one text, so a keyword may
// span two of them: "ANN 10" finds the show name Ann with the login name 1001.
bool ContactMatches(const TFilterFields& f, std::string_view upperKeyword)
{
    if (upperKeyword.empty())
        return true;
    std::string joined;
    joined.reserve(f.ShowName.size() + f.LoginName.size() + f.Watchword.size() + 2);
    joined.append(f.ShowName).append(" ").append(f.LoginName).append(" ").append(f.Watchword);
    if (UpperText(joined).find(upperKeyword) != std::string::npos)
        return true;
    // Initials are upper-case letters and digits: a keyword with anything else cannot match.
    for (char c : upperKeyword)
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    // Initials are taken field by field, so a match cannot run from one field into the next.
    for (std::string_view field : {f.LoginName, f.ShowName, f.Watchword})
        if (ContactInitials(field).find(upperKeyword) != std::string::npos)
            return true;
    return false;
}

bool UserMatches(const TTalvaneUser& user, std::string_view upperKeyword)
{
    const std::string show = user.GetShowName();
    return ContactMatches({show, user.LoginName, user.Watchword}, upperKeyword);
}

// Keeps the first spelling and place of each name: "ann\nbob" and "Bob\ncid" give ann, bob, cid.
// Blank lines are dropped.
std::vector<std::string> JoinedTeamMembers(const std::vector<std::string>& memberLists)
{
    std::vector<std::string> logins;
    std::unordered_set<std::string> seen;
    for (const std::string& list : memberLists) {
        size_t from = 0;
        while (from <= list.size()) {
            size_t end = list.find('\n', from);
            if (end == std::string::npos)
                end = list.size();
            std::string login = TrimText(std::string_view(list).substr(from, end - from));
            if (!login.empty() && seen.insert(UpperText(login)).second)
                logins.push_back(std::move(login));
            // After the last name this passes the list's size and ends the loop: "ann\nbob" has
            // size 7 and goes 0, 4, 8.
            from = end + 1;
        }
    }
    return logins;
}

// schedule may be empty; the caller then has to drive the run with Step or RunToEnd.
TContactFilter::TContactFilter(IContactClient& client, IFilterResults& results, std::function<void()> schedule)
    : client_(client), results_(results), schedule_(std::move(schedule))
{
}

// Blank text or the placeholder ends filtering and drops a run in progress without Finished.
// OnFilterMode is called only when the mode really changes.
void TContactFilter::TextChanged(std::string_view text, std::string_view placeholder)
{
    std::string k = TrimText(text);
    if (k.empty() || k == TrimText(placeholder)) {
        phase_ = Phase::Idle;
        if (filtering_) {
            filtering_ = false;
            // The next keyword searches afresh, even the same one: the lists may have changed.
            keyword_.clear();
            upper_.clear();
            if (OnFilterMode)
                OnFilterMode(false);
        }
        return;
    }
    if (!filtering_) {
        filtering_ = true;
        if (OnFilterMode)
            OnFilterMode(true);
    }
    std::string upper = UpperText(k);
    // A change of letter case or outer spaces alone does not start a new run.
    if (!upper_.empty() && upper == upper_)
        return;
    keyword_ = std::move(k);
    upper_ = std::move(upper);
    StartRun();
}

// Searches again with the same keyword, which TextChanged would skip.
void TContactFilter::Rerun()
{
    if (filtering_ && !upper_.empty())
        StartRun();
}

void TContactFilter::StartRun()
{
    teamMembers_ = client_.TeamMembers();
    teamMemberKeys_.clear();
    for (const std::string& login : teamMembers_)
        teamMemberKeys_.insert(UpperText(login));
    phase_ = Phase::Prune;
    // Pruning goes from the last row to the first, so deleting a row does not shift those still to
    // be checked.
    index_ = static_cast<size_t>(results_.Count());
    if (schedule_)
        schedule_();
}

TTalvaneUser* TContactFilter::UserOf(const std::string& login) const
{
    if (TTalvaneUser* u = client_.Friend(login))
        return u;
    if (TTalvaneUser* u = client_.Stranger(login))
        return u;
    if (TTalvaneUser* u = client_.Blacklisted(login))
        return u;
    // FindUser also knows temporary users, so it is asked only for team members; other rows whose
    // user has left the lists are pruned.
    return teamMemberKeys_.count(UpperText(login)) ? client_.FindUser(login) : nullptr;
}

// The Holds check keeps rows that survived pruning, or came from an earlier list, from being added
// twice.
bool TContactFilter::Candidate(TTalvaneUser* user) const
{
    return user && !results_.Holds(user->LoginName) && UserMatches(*user, upper_);
}

// Stops at whichever limit comes first, checks or additions. With no run active it returns false
// and reports nothing.
bool TContactFilter::Step()
{
    size_t checks = 0, adds = 0;
    while (phase_ != Phase::Idle && checks < ChecksPerStep && adds < AddsPerStep) {
        switch (phase_) {
        case Phase::Prune: {
            // Rows may have gone since the last step, so the position is brought back within the
            // present count.
            index_ = std::min(index_, static_cast<size_t>(results_.Count()));
            if (index_ == 0) {
                results_.AddingStarted();
                phase_ = Phase::AddFriends;
                break;
            }
            --index_;
            ++checks;
            // The row's user is looked up again: a row may outlive the record it was made from.
            TTalvaneUser* user = UserOf(results_.LoginAt(int(index_)));
            if (!user || !UserMatches(*user, upper_))
                results_.DeleteAt(int(index_));
            break;
        }
        case Phase::AddFriends: {
            if (index_ >= client_.FriendCount()) {
                phase_ = client_.Enterprise() ? Phase::AddTeamMembers : Phase::AddStrangers;
                index_ = 0;
                break;
            }
            // The position moves on before any test, so a skipped user is not looked at again.
            TTalvaneUser* user = client_.FriendAt(index_++);
            ++checks;
            if (user && !client_.Enterprise() && SameText(user->LoginName, client_.OwnLoginName()))
                break;
            if (Candidate(user)) {
                results_.Add(*user);
                ++adds;
            }
            break;
        }
        case Phase::AddStrangers:
        case Phase::AddBlacklist: {
            const bool strangers = phase_ == Phase::AddStrangers;
            if (index_ >= (strangers ? client_.StrangerCount() : client_.BlacklistCount())) {
                phase_ = strangers ? Phase::AddBlacklist : Phase::AddTeamMembers;
                index_ = 0;
                break;
            }
            TTalvaneUser* user = strangers ? client_.StrangerAt(index_++) : client_.BlacklistAt(index_++);
            ++checks;
            if (Candidate(user)) {
                results_.Add(*user);
                ++adds;
            }
            break;
        }
        case Phase::AddTeamMembers: {
            if (index_ >= teamMembers_.size()) {
                phase_ = Phase::Idle;
                index_ = 0;
                break;
            }
            const std::string& login = teamMembers_[index_++];
            ++checks;
            // The own name, and anyone the lists above held, were looked at already.
            if (SameText(login, client_.OwnLoginName()) || client_.Friend(login) || client_.Stranger(login)
                || client_.Blacklisted(login))
                break;
            TTalvaneUser* user = client_.FindUser(login);
            if (Candidate(user)) {
                results_.Add(*user);
                ++adds;
            }
            break;
        }
        case Phase::Idle:
            break;
        }
        // Reached only in the turn that ends the run, since the loop stops right after; Finished
        // thus comes once per completed run.
        if (phase_ == Phase::Idle)
            results_.Finished();
    }
    const bool more = phase_ != Phase::Idle;
    if (more && schedule_)
        schedule_();
    return more;
}

// Completes the run in one call. Steps scheduled on the way find nothing left to do if they come
// later.
void TContactFilter::RunToEnd()
{
    while (Step()) {
    }
}

} // namespace talvane::contacts
