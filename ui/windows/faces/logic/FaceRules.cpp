/*
 * Keeps the rules for faces and their groups free of any widget: path and text helpers, edits on
 * the user's store, and the arithmetic of the picker's pages. The store's face list starts with
 * the built-in faces, and FirstCustomFace marks where the user's own begin; moving and deleting
 * faces stay behind that mark. Groups are matched by name through SameText, and BuildFaceGroups
 * turns the store into lists of face indexes that TFacePaging then pages through. Those indexes go
 * stale when faces are moved or deleted, so the groups have to be built again afterwards.
 */
#include "ui/windows/faces/logic/FaceRules.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "core/contacts/TalvaneLists.h"
#include "platform/Encoding.h"
#include "platform/Log.h"

namespace talvane::windows {

namespace {

size_t FaceNameStart(std::string_view path)
{
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string_view::npos ? 0 : slash + 1;
}

size_t FaceExtensionStart(std::string_view path)
{
    const size_t start = FaceNameStart(path);
    const size_t dot = path.rfind('.');
    // A dot before the last separator belongs to a folder: "a.b/face" has no extension, and the
    // result is the path's length.
    return dot == std::string_view::npos || dot < start ? path.size() : dot;
}

bool FaceGroupListed(const TInputConfig& store, std::string_view group)
{
    return std::any_of(store.FaceCategories.begin(), store.FaceCategories.end(),
        [&](const std::string& c) { return SameText(c, group); });
}

// Holds the stored count within the list: a negative count gives 0, and 120 with only 80 faces
// listed gives 80.
size_t FirstCustomFace(const TInputConfig& store)
{
    return std::min(static_cast<size_t>(std::max(store.SystemFaceCount, 0)), store.Faces.Count());
}

void RemoveFaceFile(const std::string& path)
{
    std::error_code ec;
    // remove returns false without an error when the file does not exist, so a face lacking its
    // companion files logs nothing.
    if (std::filesystem::remove(path, ec) || !ec)
        return;
    platform::Log(platform::LogLevel::Warning, "faces", "cannot delete " + path + ": " + ec.message());
}

} // namespace

std::string FaceFileExtension(std::string_view path)
{
    return std::string(path.substr(FaceExtensionStart(path)));
}

// Swaps the extension for the suffix and ".BMP": "d/cat.gif" with suffix "_x" becomes
// "d/cat_x.BMP".
std::string FaceCompanionPath(std::string_view path, std::string_view suffix)
{
    return std::string(path.substr(0, FaceExtensionStart(path))) + std::string(suffix) + ".BMP";
}

std::string FaceDefaultName(std::string_view path)
{
    const size_t start = FaceNameStart(path);
    return std::string(path.substr(start, FaceExtensionStart(path) - start));
}

std::string CutFaceText(std::string_view text, size_t maxBytes) { return platform::CutToGbkBytes(text, maxBytes); }

std::string TrimFaceText(std::string_view text)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return std::string(text);
}

// Folders are equal with or without trailing separators, of either kind and any number.
bool SameFaceFolder(std::string_view a, std::string_view b)
{
    while (!a.empty() && (a.back() == '/' || a.back() == '\\')) a.remove_suffix(1);
    while (!b.empty() && (b.back() == '/' || b.back() == '\\')) b.remove_suffix(1);
    return SameText(a, b);
}

std::string FaceFolderOf(std::string_view path) { return std::string(path.substr(0, FaceNameStart(path))); }

// ---- groups ----

std::vector<TFaceGroup> BuildFaceGroups(const TInputConfig& store, const TFaceGroupNames& names)
{
    std::vector<TFaceGroup> groups;
    // The built-in group is first even when empty; a stored category of the same name is left out
    // below so that it does not appear twice.
    groups.push_back({ names.SystemFaceGroup, {} });
    for (const std::string& c : store.FaceCategories)
        if (!SameText(c, names.SystemFaceGroup))
            groups.push_back({ c, {} });
    const size_t builtIn = FirstCustomFace(store);
    for (size_t i = 0; i < store.Faces.Count(); ++i) {
        if (i < builtIn) {
            groups.front().Faces.push_back(i);
            continue;
        }
        const std::string& group = store.Faces.At(i)->Category;
        auto g = std::find_if(groups.begin(), groups.end(), [&](const TFaceGroup& x) { return SameText(x.Name, group); });
        // A category that faces carry but the store does not list still gets a group, at the end,
        // so no face is lost from view.
        if (g == groups.end()) {
            groups.push_back({ group, {} });
            // push_back may have moved the vector's storage, so the iterator is taken anew.
            g = groups.end() - 1;
        }
        g->Faces.push_back(i);
    }
    return groups;
}

std::vector<std::string> CustomFaceGroupChoices(const TInputConfig& store, const TFaceGroupNames& names)
{
    std::vector<std::string> choices;
    for (const TFaceGroup& g : BuildFaceGroups(store, names))
        if (!SameText(g.Name, names.SystemFaceGroup))
            choices.push_back(g.Name);
    // The ungrouped choice is offered even when no such group exists yet, and then comes first.
    if (std::none_of(choices.begin(), choices.end(), [&](const std::string& c) { return SameText(c, names.NOFaceCategory); }))
        choices.insert(choices.begin(), names.NOFaceCategory);
    return choices;
}

std::string FaceGroupOf(std::string_view text, const TFaceGroupNames& names)
{
    std::string group = TrimFaceText(text);
    return group.empty() ? names.NOFaceCategory : group;
}

// Adds the group unless it is empty or already listed, and returns true only when it was added.
// The ungrouped group goes to the front, which CanMoveFaceCategory builds on; others go to the
// end.
bool ListFaceGroup(TInputConfig& store, const std::string& group, const TFaceGroupNames& names)
{
    if (group.empty() || FaceGroupListed(store, group))
        return false;
    if (SameText(group, names.NOFaceCategory))
        store.FaceCategories.insert(store.FaceCategories.begin(), group);
    else
        store.FaceCategories.push_back(group);
    return true;
}

// The face passed as except is skipped, so an edited face does not clash with its own shortcut.
bool FaceShortCutTaken(const TInputConfig& store, std::string_view shortCut, const TFace* except)
{
    for (size_t i = 0; i < store.Faces.Count(); ++i) {
        const TFace* f = store.Faces.At(i);
        if (f != except && SameText(f->ShortCut, shortCut))
            return true;
    }
    return false;
}

int FaceIndexOf(const TInputConfig& store, const TFace* face)
{
    for (size_t i = 0; i < store.Faces.Count(); ++i)
        if (store.Faces.At(i) == face)
            return static_cast<int>(i);
    return -1;
}

// ---- the manager's edits ----

TFaceEdit AddFaceCategory(TInputConfig& store, std::string_view name)
{
    const std::string group = TrimFaceText(name);
    if (group.empty())
        return TFaceEdit::Nothing;
    if (FaceGroupListed(store, group))
        return TFaceEdit::Taken;
    store.FaceCategories.push_back(group);
    return TFaceEdit::Done;
}

// Renames the list entry and then each custom face that carries the old name. from is read again
// after the entry has been overwritten, so it must not be a reference to that entry or to a face's
// Category.
TFaceEdit RenameFaceCategory(TInputConfig& store, const std::string& from, std::string_view name)
{
    const std::string group = TrimFaceText(name);
    // Compared exactly, not with SameText, so a change that SameText counts as equal still goes
    // through.
    if (group.empty() || group == from)
        return TFaceEdit::Nothing;
    for (const std::string& c : store.FaceCategories)
        if (!SameText(c, from) && SameText(c, group))
            return TFaceEdit::Taken;
    auto it = std::find_if(store.FaceCategories.begin(), store.FaceCategories.end(),
        [&](const std::string& c) { return SameText(c, from); });
    if (it == store.FaceCategories.end())
        return TFaceEdit::Nothing;
    *it = group;
    for (size_t i = FirstCustomFace(store); i < store.Faces.Count(); ++i)
        if (SameText(store.Faces.At(i)->Category, from))
            store.Faces.At(i)->Category = group;
    return TFaceEdit::Done;
}

// Takes the group off the list and moves its custom faces to the ungrouped group, which itself
// cannot be deleted. name is used after the erase, so it must not refer to the erased entry.
TFaceEdit DeleteFaceCategory(TInputConfig& store, const std::string& name, const TFaceGroupNames& names)
{
    if (SameText(name, names.NOFaceCategory))
        return TFaceEdit::NotDeletable;
    auto it = std::find_if(store.FaceCategories.begin(), store.FaceCategories.end(),
        [&](const std::string& c) { return SameText(c, name); });
    if (it == store.FaceCategories.end())
        return TFaceEdit::Nothing;
    store.FaceCategories.erase(it);
    bool moved = false;
    for (size_t i = FirstCustomFace(store); i < store.Faces.Count(); ++i)
        if (SameText(store.Faces.At(i)->Category, name)) {
            store.Faces.At(i)->Category = names.NOFaceCategory;
            moved = true;
        }
    // The ungrouped group may not be listed yet; it is added only when faces have just landed in
    // it.
    if (moved)
        ListFaceGroup(store, names.NOFaceCategory, names);
    return TFaceEdit::Done;
}

bool CanMoveFaceCategory(const TInputConfig& store, size_t index, int step, const TFaceGroupNames& names)
{
    const auto& c = store.FaceCategories;
    if (index >= c.size() || (step != -1 && step != 1))
        return false;
    // With the ungrouped group at index 0, these two tests keep it there: entry 1 cannot move up
    // past it, and it cannot move down itself.
    if (step < 0)
        return index > 0 && !SameText(c[index - 1], names.NOFaceCategory);
    return index + 1 < c.size() && !SameText(c[index], names.NOFaceCategory);
}

TFaceEdit MoveFaceCategory(TInputConfig& store, size_t index, int step, const TFaceGroupNames& names)
{
    if (!CanMoveFaceCategory(store, index, step, names))
        return TFaceEdit::NotMovable;
    // step turns into size_t here, and -1 wraps round to the entry before: index 3 swaps with 2.
    std::swap(store.FaceCategories[index], store.FaceCategories[index + step]);
    return TFaceEdit::Done;
}

bool DropEmptyUngroupedGroup(TInputConfig& store, const TFaceGroupNames& names)
{
    auto it = std::find_if(store.FaceCategories.begin(), store.FaceCategories.end(),
        [&](const std::string& c) { return SameText(c, names.NOFaceCategory); });
    if (it == store.FaceCategories.end())
        return false;
    for (size_t i = 0; i < store.Faces.Count(); ++i) {
        const std::string& g = store.Faces.At(i)->Category;
        // A face with an empty category counts as ungrouped, so one such face is enough to keep
        // the group.
        if (g.empty() || SameText(g, names.NOFaceCategory))
            return false;
    }
    store.FaceCategories.erase(it);
    return true;
}

// Null entries are skipped and a blank group means the ungrouped one. The target is listed even
// when no face changed, and its name is returned because it can differ from the text passed in.
std::string MoveFacesToGroup(TInputConfig& store, const std::vector<TFace*>& faces, std::string_view group,
    const TFaceGroupNames& names)
{
    const std::string target = FaceGroupOf(group, names);
    for (TFace* f : faces)
        if (f && !SameText(f->Category, target))
            f->Category = target;
    ListFaceGroup(store, target, names);
    return target;
}

TFaceEdit ModifyFace(TInputConfig& store, TFace& face, std::string_view shortCut, std::string_view name)
{
    const std::string s = TrimFaceText(shortCut);
    // A blank shortcut is not checked, so several faces may go without one. When the shortcut is
    // taken, nothing has been written to the face yet.
    if (!s.empty() && FaceShortCutTaken(store, s, &face))
        return TFaceEdit::Taken;
    face.ShortCut = CutFaceText(s, kFaceShortCutBytes);
    face.Name = CutFaceText(TrimFaceText(name), kModifiedFaceNameBytes);
    return TFaceEdit::Done;
}

// to is the position the face has afterwards. In A B C D, moving 1 to 3 gives A C D B, and moving
// 3 to 1 gives A D B C. Both positions must lie among the custom faces; otherwise nothing changes.
bool MoveFaceTo(TInputConfig& store, size_t from, size_t to)
{
    const size_t first = FirstCustomFace(store);
    const size_t n = store.Faces.Count();
    if (from < first || to < first || from >= n || to >= n || from == to)
        return false;
    auto entries = store.Faces.TakeAll();
    auto moved = std::move(entries[from]);
    entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(from));
    entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(to), std::move(moved));
    for (auto& e : entries)
        store.Faces.Add(std::move(e.Key), std::move(e.Object));
    return true;
}

void DeleteFaces(TInputConfig& store, const std::vector<TFace*>& faces)
{
    for (TFace* face : faces) {
        // Looked up anew for each face, because every removal shifts the indexes behind it. A
        // pointer not in the list gives -1, which the signed comparison below turns away together
        // with the built-in faces.
        const int i = FaceIndexOf(store, face);
        if (i < static_cast<int>(FirstCustomFace(store)))
            continue;
        // gone owns the face until its three files have been dealt with; after that the caller's
        // pointer to it dangles.
        std::unique_ptr<TFace> gone = store.Faces.ExtractAt(static_cast<size_t>(i));
        for (const std::string& path : { gone->FileName, SmallFacePath(gone->FileName), PreviewFacePath(gone->FileName) })
            RemoveFaceFile(path);
    }
}

// ---- the picker's pages ----

int FacePageCount(size_t faceCount)
{
    // Rounds up: with 66 cells a page, 66 faces need 1 page, 67 need (67 + 65) / 66 = 2, and none
    // gives 0.
    return static_cast<int>((faceCount + kFacesPerPage - 1) / kFacesPerPage);
}

// Cells begin at pixel 1, so 1 to 37 is column 0 and 38 is column 1. The point (38, 75) is column
// 1, row 74 / 37 = 2, hence cell 2 * 11 + 1 = 23.
int FaceCellAt(int x, int y)
{
    if (x < 1 || y < 1)
        return -1;
    const int column = (x - 1) / kFaceCellSize;
    const int row = (y - 1) / kFaceCellSize;
    if (column >= kFaceColumns || row >= kFaceRows)
        return -1;
    return row * kFaceColumns + column;
}

void TFacePaging::Reload(std::vector<TFaceGroup> groups)
{
    groups_ = std::move(groups);
    group_ = groups_.empty() ? std::string() : groups_.front().Name;
    page_ = 1;
    SetPage(1);
}

void TFacePaging::SelectGroup(const std::string& name)
{
    group_ = name;
    page_ = 1;
    SetPage(1);
}

int TFacePaging::CurrentGroupIndex() const
{
    // Exact comparison, so SelectGroup needs the name as it stands in groups_. An unknown name
    // gives -1, which leaves the paging with no pages and no faces.
    for (size_t i = 0; i < groups_.size(); ++i)
        if (groups_[i].Name == group_)
            return static_cast<int>(i);
    return -1;
}

void TFacePaging::SetPage(int page)
{
    const int g = CurrentGroupIndex();
    pageCount_ = g < 0 ? 0 : FacePageCount(groups_[static_cast<size_t>(g)].Faces.size());
    // The lower bound is applied last: page 5 of 2 becomes 2, and a group without pages still has
    // page_ 1, so FaceInCell never multiplies by a negative page. PageText shows 0 in that case.
    page_ = std::max(1, std::min(page, pageCount_));
}

std::string TFacePaging::PageText() const
{
    return std::to_string(pageCount_ ? page_ : 0) + "/" + std::to_string(pageCount_);
}

int TFacePaging::FaceInCell(int cell) const
{
    const int g = CurrentGroupIndex();
    if (g < 0 || cell < 0 || cell >= kFacesPerPage || pageCount_ == 0)
        return -1;
    const auto& faces = groups_[static_cast<size_t>(g)].Faces;
    // On page 2, cell 3 is entry 1 * 66 + 3 = 69 of the group. The value stored there is the index
    // in the whole face list; cells past the last entry give -1.
    const size_t entry = static_cast<size_t>(page_ - 1) * kFacesPerPage + static_cast<size_t>(cell);
    return entry < faces.size() ? static_cast<int>(faces[entry]) : -1;
}

// Picks the side of the grid for the preview. Columns 0 to 3 push it to the right edge when it is
// at the left, columns from 7 on bring it to the left, and columns 4 to 6 leave it where it is, so
// it does not jump to and fro in the middle.
int FacePreviewLeft(int column, int currentLeft, int gridLeft, int gridWidth, int panelWidth)
{
    if (column <= 3 && currentLeft == gridLeft)
        return gridLeft + gridWidth - panelWidth;
    if (column >= 7)
        return gridLeft;
    return currentLeft;
}

} // namespace talvane::windows
