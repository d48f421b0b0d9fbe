// The group manager's list as a plain class: the custom groups in display order, each
// keeping its members through renames and moves; names are checked against the built-in
// list captions and the other groups (letter case ignored). Any thread.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/windows/contacts/logic/UserPickerRules.h"

namespace talvane::windows {

inline constexpr int kGroupNameMaxChars = 30;

enum class TGroupEdit { Done, Nothing, NameTaken };

struct TGroupButtons {
    bool Delete = false, Rename = false, Up = false, Down = false;
};

class TGroupListEditor {
public:
    // reserved: the captions of the built-in lists (friends, strangers, blacklist, ...).
    TGroupListEditor(std::vector<TPickerGroup> groups, std::vector<std::string> reserved);

    const std::vector<TPickerGroup>& Groups() const { return groups_; }
    bool NameTaken(std::string_view trimmedName) const;
    // A blank answer does nothing; a taken name is refused; else a new empty group at the end.
    TGroupEdit Add(std::string_view answer);
    // A blank answer, or the same name in other letter case, does nothing.
    TGroupEdit Rename(int index, std::string_view answer);
    bool Delete(int index);
    // The new index of the moved group (the same when it cannot move).
    int MoveUp(int index);
    int MoveDown(int index);
    TGroupButtons Buttons(int selected) const;

private:
    bool Valid(int index) const { return index >= 0 && size_t(index) < groups_.size(); }
    std::vector<TPickerGroup> groups_;
    std::vector<std::string> reserved_;
};

} // namespace talvane::windows
