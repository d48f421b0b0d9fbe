/*
 * Edits an ordered list of contact groups in memory; the caller reads the outcome back through
 * Groups(). Groups are addressed by position, so an index goes stale after a deletion or a move.
 * Refused edits leave the list as it was.
 */
#include "ui/windows/contacts/logic/GroupListRules.h"

#include "core/contacts/TalvaneLists.h"
#include "ui/windows/contacts/logic/ContactWindowRules.h"

#include <algorithm>
#include <utility>

namespace talvane::windows {

TGroupListEditor::TGroupListEditor(std::vector<TPickerGroup> groups, std::vector<std::string> reserved)
    : groups_(std::move(groups))
    , reserved_(std::move(reserved))
{
}

// Expects a name already trimmed, as Add and Rename pass it.
bool TGroupListEditor::NameTaken(std::string_view trimmedName) const
{
    const auto same = [&](std::string_view n) { return SameText(n, trimmedName); };
    return std::any_of(reserved_.begin(), reserved_.end(), same)
        || std::any_of(groups_.begin(), groups_.end(), [&](const TPickerGroup& g) { return same(g.Name); });
}

TGroupEdit TGroupListEditor::Add(std::string_view answer)
{
    const std::string name = TrimBlanks(answer);
    if (name.empty())
        return TGroupEdit::Nothing;
    if (NameTaken(name))
        return TGroupEdit::NameTaken;
    groups_.push_back({ name, {} });
    return TGroupEdit::Done;
}

TGroupEdit TGroupListEditor::Rename(int index, std::string_view answer)
{
    const std::string name = TrimBlanks(answer);
    // The group's own name must be ruled out before NameTaken, which searches this group too and
    // would report it as taken.
    if (!Valid(index) || name.empty() || SameText(name, groups_[size_t(index)].Name))
        return TGroupEdit::Nothing;
    if (NameTaken(name))
        return TGroupEdit::NameTaken;
    groups_[size_t(index)].Name = name;
    return TGroupEdit::Done;
}

bool TGroupListEditor::Delete(int index)
{
    if (!Valid(index))
        return false;
    groups_.erase(groups_.begin() + index);
    return true;
}

// Swaps whole groups, so members travel with their name. Moving 2 up returns 1, which the caller
// can select; an invalid index comes back unchanged.
int TGroupListEditor::MoveUp(int index)
{
    if (!Valid(index) || index == 0)
        return index;
    std::swap(groups_[size_t(index)], groups_[size_t(index - 1)]);
    return index - 1;
}

int TGroupListEditor::MoveDown(int index)
{
    if (!Valid(index) || size_t(index) + 1 >= groups_.size())
        return index;
    std::swap(groups_[size_t(index)], groups_[size_t(index + 1)]);
    return index + 1;
}

// A single group can be deleted and renamed but not moved; no selection disables all four.
TGroupButtons TGroupListEditor::Buttons(int selected) const
{
    TGroupButtons b;
    if (!Valid(selected))
        return b;
    b.Delete = b.Rename = true;
    b.Up = selected > 0;
    b.Down = size_t(selected) + 1 < groups_.size();
    return b;
}

} // namespace talvane::windows
