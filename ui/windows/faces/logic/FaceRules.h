// The rules of the user's own faces, apart from any window: where a face's files lie, the
// limits of its texts, its groups, the pages of the face picker and the edits of the face
// manager. The store is the main window's face list (built-in faces first, then the custom
// ones); these functions read and change it and never save it. Main thread.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "store/settings/InputConfig.h"

namespace talvane::windows {

using settings::TFace;
using settings::TFaceGroupNames;
using settings::TInputConfig;

// ---- files ----
inline constexpr long long kMaxFaceBytes = 524288;   // a face picture on disk, at most
inline constexpr int kSmallFaceSide = 24;
inline constexpr int kPreviewFaceSide = 92;
inline constexpr const char* kSmallFaceSuffix = "_SmallBMP";
inline constexpr const char* kPreviewFaceSuffix = "_PreviewBMP";
// Text limits in GBK bytes, as the texts are stored.
inline constexpr size_t kFaceShortCutBytes = 8;
inline constexpr size_t kFaceNameBytes = 20;
inline constexpr size_t kFaceGroupBytes = 20;
inline constexpr size_t kModifiedFaceNameBytes = 100;

// The extension of the file's name with its dot (".jpg"); "" when the name has none.
std::string FaceFileExtension(std::string_view path);
// The path with its extension (only the one at the end) replaced by suffix + ".BMP".
std::string FaceCompanionPath(std::string_view path, std::string_view suffix);
inline std::string SmallFacePath(std::string_view path) { return FaceCompanionPath(path, kSmallFaceSuffix); }
inline std::string PreviewFacePath(std::string_view path) { return FaceCompanionPath(path, kPreviewFaceSuffix); }
// The file's name without its last extension: the name a new face is offered.
std::string FaceDefaultName(std::string_view path);
// text cut to at most maxBytes GBK bytes, never inside a character.
std::string CutFaceText(std::string_view text, size_t maxBytes);
// Blanks off both ends.
std::string TrimFaceText(std::string_view text);
// Two folders are one when their paths differ only in letter case or a trailing slash.
bool SameFaceFolder(std::string_view a, std::string_view b);
// The folder part of a path, with its trailing slash.
std::string FaceFolderOf(std::string_view path);

// ---- groups ----
struct TFaceGroup {
    std::string Name;
    std::vector<size_t> Faces;   // indexes into the face list, in list order
};
// What face lists show: the built-in group, then the categories in order, then any further
// group a face names (in face order); each with its faces in list order.
std::vector<TFaceGroup> BuildFaceGroups(const TInputConfig& store, const TFaceGroupNames& names);
// The groups a custom face may be put in: those of BuildFaceGroups without the built-in one,
// the ungrouped group first when it is missing.
std::vector<std::string> CustomFaceGroupChoices(const TInputConfig& store, const TFaceGroupNames& names);
// A face's group from its typed text: trimmed; the ungrouped group when empty.
std::string FaceGroupOf(std::string_view text, const TFaceGroupNames& names);
// Lists the group when it is not yet listed (letter case ignored): the ungrouped group goes
// first, any other at the end. True when it was added.
bool ListFaceGroup(TInputConfig& store, const std::string& group, const TFaceGroupNames& names);
// True when any face of the list but `except` has that shortcut, letter case ignored.
bool FaceShortCutTaken(const TInputConfig& store, std::string_view shortCut, const TFace* except = nullptr);
// The index of the face in the list; -1 when absent.
int FaceIndexOf(const TInputConfig& store, const TFace* face);

// ---- the manager's edits ----
enum class TFaceEdit { Done, Nothing, Taken, NotDeletable, NotMovable };
// Appends a new category (trimmed, empty: Nothing).
TFaceEdit AddFaceCategory(TInputConfig& store, std::string_view name);
// Renames a category in place and moves its faces along.
TFaceEdit RenameFaceCategory(TInputConfig& store, const std::string& from, std::string_view name);
// Removes a category; its faces go to the ungrouped group, listed first when missing. The
// ungrouped group itself cannot go.
TFaceEdit DeleteFaceCategory(TInputConfig& store, const std::string& name, const TFaceGroupNames& names);
// Moves the category at index one place up (-1) or down (+1). Nothing passes above the
// ungrouped group, and the ungrouped group moves down never.
bool CanMoveFaceCategory(const TInputConfig& store, size_t index, int step, const TFaceGroupNames& names);
TFaceEdit MoveFaceCategory(TInputConfig& store, size_t index, int step, const TFaceGroupNames& names);
// Drops the ungrouped group when no face is in it (or has an empty group). True when dropped.
bool DropEmptyUngroupedGroup(TInputConfig& store, const TFaceGroupNames& names);
// Puts the faces into the group (trimmed text, the ungrouped group when empty), listing it
// when new. Returns the target group.
std::string MoveFacesToGroup(TInputConfig& store, const std::vector<TFace*>& faces, std::string_view group,
    const TFaceGroupNames& names);
// A new shortcut (trimmed) and name (trimmed): Taken when another face has the shortcut.
TFaceEdit ModifyFace(TInputConfig& store, TFace& face, std::string_view shortCut, std::string_view name);
// Moves a custom face to the list place of `to` (built-in faces stay where they are).
bool MoveFaceTo(TInputConfig& store, size_t from, size_t to);
// Takes custom faces out of the list and deletes their files (picture and companions).
void DeleteFaces(TInputConfig& store, const std::vector<TFace*>& faces);

// ---- the picker's pages ----
inline constexpr int kFaceCellSize = 37;
inline constexpr int kFaceColumns = 11;
inline constexpr int kFaceRows = 6;
inline constexpr int kFacesPerPage = kFaceColumns * kFaceRows;

int FacePageCount(size_t faceCount);
// The cell of a point of the grid (x, y from the grid's corner); -1 outside.
int FaceCellAt(int x, int y);

class TFacePaging {
public:
    // New groups: the built-in group, page 1.
    void Reload(std::vector<TFaceGroup> groups);
    void SelectGroup(const std::string& name);
    void First() { SetPage(1); }
    void Prev() { SetPage(page_ - 1); }
    void Next() { SetPage(page_ + 1); }
    void Last() { SetPage(pageCount_); }

    const std::vector<TFaceGroup>& Groups() const { return groups_; }
    const std::string& CurrentGroup() const { return group_; }
    int CurrentGroupIndex() const;
    int Page() const { return page_; }
    int PageCount() const { return pageCount_; }
    bool CanPrev() const { return page_ > 1; }
    bool CanNext() const { return page_ < pageCount_; }
    std::string PageText() const;
    // The face list index in the cell of the page shown; -1 for an empty cell.
    int FaceInCell(int cell) const;

private:
    void SetPage(int page);
    std::vector<TFaceGroup> groups_;
    std::string group_;
    int page_ = 1;
    int pageCount_ = 0;
};

// Where the preview goes when the pointer is over column `column`: to the right edge for
// the left columns, back to the left for the right ones, unchanged in the middle.
int FacePreviewLeft(int column, int currentLeft, int gridLeft, int gridWidth, int panelWidth);

} // namespace talvane::windows
