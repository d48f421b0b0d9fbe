// Which page of the contact navigator something belongs to. Pages are told apart by what
// they are, never by their caption: a custom group called like a fixed page ("陌生人") is
// still a custom group. Any thread (plain values).
#pragma once
#include <string>
#include <unordered_map>
#include <vector>

namespace talvane::contacts {

enum class TPageKind {
    Friends,        // LVFriends: friends in no custom group (list style)
    MyContacters,   // LVMyContacters: the organisation tree, or the friend tree in tree style
    Strangers,      // LVStrangers
    Blacklists,     // LVBlacklists
    Teams,          // LVTeams
    Latests,        // LVLatests
    Search,         // LVSearch: the filter's results
    Group,          // a custom friend group, by its name
};

struct TContactPage {
    TPageKind Kind = TPageKind::Friends;
    std::string Group;   // the custom group's name (Group only)

    static TContactPage Fixed(TPageKind kind) { return {kind, {}}; }
    static TContactPage CustomGroup(std::string name) { return {TPageKind::Group, std::move(name)}; }
    bool IsGroup() const { return Kind == TPageKind::Group; }
    bool operator==(const TContactPage& o) const { return Kind == o.Kind && (Kind != TPageKind::Group || Group == o.Group); }
    bool operator!=(const TContactPage& o) const { return !(*this == o); }
    bool operator<(const TContactPage& o) const;
};

// The language keys of the fixed pages' captions ("LVFriends", ...); empty for a group.
const char* PageCaptionKey(TPageKind kind);
// What a page shows as its name: the group's name, or the caption of its key.
std::string PageName(const TContactPage& page, const std::string& fixedCaption);

// One custom friend group: its name and its members' login names in display order.
struct TCustomGroup {
    std::string Name;
    std::vector<std::string> Members;
};

// The custom groups in display order. Names are compared exactly (two groups never share a
// name), member login names without regard to letter case.
class TContactGroups {
public:
    TContactGroups() = default;
    explicit TContactGroups(std::vector<TCustomGroup> groups) : groups_(std::move(groups)) {}

    const std::vector<TCustomGroup>& All() const { return groups_; }
    // For edits from outside (the group manager); drops the member index.
    std::vector<TCustomGroup>& All() { indexValid_ = false; return groups_; }
    size_t Count() const { return groups_.size(); }
    const TCustomGroup& operator[](size_t i) const { return groups_[i]; }
    // Index of the group of that exact name, -1 none.
    int IndexOf(const std::string& name) const;
    bool Exists(const std::string& name) const { return IndexOf(name) >= 0; }
    bool HasMember(const std::string& group, const std::string& login) const;
    // The first group (display order) holding the login, -1 none.
    int FirstGroupOf(const std::string& login) const;
    // False when the group is missing or already holds the login.
    bool AddMember(const std::string& group, const std::string& login);
    // Removes every entry of the login; false when there was none.
    bool RemoveMember(const std::string& group, const std::string& login);

private:
    void BuildIndex() const;
    std::vector<TCustomGroup> groups_;
    // Folded login -> first group holding it, built on first use after a change.
    mutable std::unordered_map<std::string, int> firstGroup_;
    mutable bool indexValid_ = false;
};

} // namespace talvane::contacts
