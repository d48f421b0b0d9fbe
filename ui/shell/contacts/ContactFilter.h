// The contact filter: the keyword typed above the contact pages narrows the search page to
// the contacts whose shown name, login name or signature holds it, or whose pinyin initials
// do. Contacts are the friends (the organisation), strangers and blacklist, and then the
// members of the user's teams: people the user talks with in a team are found by name too. A keystroke starts a run that works in bounded steps (pruning the rows that no longer
// match, then adding the contacts that do), so the window stays responsive over tens of
// thousands of contacts; a newer keystroke abandons the older run. Main thread only.
#pragma once
#include "ui/shell/contacts/ContactClient.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace talvane::contacts {

// The fields a contact is matched on.
struct TFilterFields {
    std::string_view ShowName, LoginName, Watchword;
};
// upperKeyword: the trimmed keyword in the filter's upper case (UpperText). True when it
// occurs in the upper-cased fields joined by single blanks, or in the initials
// (ContactInitials) of one of the three fields.
bool ContactMatches(const TFilterFields& fields, std::string_view upperKeyword);
bool UserMatches(const TTalvaneUser& user, std::string_view upperKeyword);

// The login names of the team member lists (each line-feed separated), blanks trimmed,
// each once in the order met (letter case aside).
std::vector<std::string> JoinedTeamMembers(const std::vector<std::string>& memberLists);

// The search page's rows as the filter sees them.
class IFilterResults {
public:
    virtual ~IFilterResults() = default;
    virtual int Count() const = 0;
    virtual std::string LoginAt(int row) const = 0;
    virtual void DeleteAt(int row) = 0;
    virtual bool Holds(const std::string& login) const = 0;
    // A row for the user, filled from it.
    virtual void Add(TTalvaneUser& user) = 0;
    // The adding pass begins: rows coming online must not flash while they are added.
    virtual void AddingStarted() = 0;
    // The run is complete: the counters are recounted and flashing restored.
    virtual void Finished() = 0;
};

class TContactFilter {
public:
    // schedule asks the window to call Step soon (a zero-time timer); it is called when a run
    // starts and after each step that leaves work.
    TContactFilter(IContactClient& client, IFilterResults& results, std::function<void()> schedule);

    // The edit's text changed (edFilterKeywordChange). placeholder: StrFilterKeyword, which
    // the edit shows while empty.
    void TextChanged(std::string_view text, std::string_view placeholder);
    // The filter mode switches (SetFilterMode): the window shows the search page or the others.
    std::function<void(bool on)> OnFilterMode;

    bool Filtering() const { return filtering_; }
    const std::string& Keyword() const { return keyword_; }
    bool Running() const { return phase_ != Phase::Idle; }

    // The lists changed under a keyword still typed (another session's lists): the keyword
    // runs again over them from the start. Nothing while not filtering.
    void Rerun();

    // One slice of the current run; true when work remains.
    bool Step();
    // Runs to the end (tests and benches).
    void RunToEnd();

    // A slice checks at most this many contacts and adds at most this many rows.
    size_t ChecksPerStep = 2000;
    size_t AddsPerStep = 200;

private:
    enum class Phase { Idle, Prune, AddFriends, AddStrangers, AddBlacklist, AddTeamMembers };
    void StartRun();
    TTalvaneUser* UserOf(const std::string& login) const;
    bool Candidate(TTalvaneUser* user) const;

    IContactClient& client_;
    IFilterResults& results_;
    std::function<void()> schedule_;
    bool filtering_ = false;
    std::string keyword_;        // as typed (trimmed)
    std::string upper_;          // in the filter's upper case
    Phase phase_ = Phase::Idle;
    size_t index_ = 0;           // prune: rows still to look at; adding: next list entry
    std::vector<std::string> teamMembers_;   // taken when a run starts
    std::unordered_set<std::string> teamMemberKeys_;   // the same in the filter's upper case
};

} // namespace talvane::contacts
