// The rules of the user's own faces without a window: where the companion pictures lie and
// what a file's name offers, byte limits that never split a character, the groups face lists
// show, the manager's group and face edits, and the picker's cells and pages.
#include "ui/windows/faces/logic/FaceRules.h"

#include "platform/Encoding.h"

#include <gtest/gtest.h>

using namespace talvane;
using namespace talvane::windows;

namespace {

// The expected results below spell these default texts out, so changing a default in
// TFaceGroupNames makes the group tests fail.
const TFaceGroupNames kNames;   // "默认表情", "未分组表情"

// A store of built-in faces with shortcuts "/:00"... and custom faces given as categories.
TInputConfig StoreOf(int builtIn, const std::vector<std::string>& customGroups, std::vector<std::string> categories = {})
{
    // Faces are added in the order the rules rely on: built-in ones at indices 0 to builtIn - 1,
    // custom ones after them.
    TInputConfig store;
    for (int i = 0; i < builtIn; ++i) {
        // Counting from 10 gives index 0 the shortcut "/:10" and index 1 "/:11". The text serves
        // both as the store's key and as the face's own shortcut.
        const std::string shortCut = "/:" + std::to_string(10 + i);
        store.Faces.Add(shortCut, std::make_unique<TFace>("/p/faces/" + std::to_string(i) + ".gif", shortCut,
            "b" + std::to_string(i), "", kNames.SystemFaceGroup));
    }
    // This count is the border between the two kinds: with 2 built-in faces, index 2 is the first
    // custom face.
    store.SystemFaceCount = builtIn;
    for (size_t i = 0; i < customGroups.size(); ++i) {
        // Room for 32 hex digits and the terminating zero, the same length as a real file digest.
        char code[33];
        // i + 1 padded with zeros gives each custom face a distinct key, the first one ending in
        // 1.
        std::snprintf(code, sizeof code, "%032zx", i + 1);
        // The code is key, file name and MD5Code at once, while shortcut and name count from zero:
        // the first custom face has "c0" and "custom0".
        store.Faces.Add(code, std::make_unique<TFace>(std::string("/u/MyFaces/") + code + ".jpg", "c" + std::to_string(i),
            "custom" + std::to_string(i), code, customGroups[i]));
    }
    // The list is taken as given and not matched with customGroups, so a test can build a face
    // whose group is not listed, or a listed group without faces.
    store.FaceCategories = std::move(categories);
    return store;
}

// Keeps the order, so a comparison with the result checks the sequence of groups as well as their
// names.
std::vector<std::string> GroupNamesOf(const std::vector<TFaceGroup>& groups)
{
    std::vector<std::string> out;
    for (const auto& g : groups)
        out.push_back(g.Name);
    return out;
}

TEST(FaceFiles, CompanionPathsChangeOnlyTheExtensionAtTheEnd)
{
    const struct {
        const char* path;
        const char* small;
        const char* preview;
    } cases[] = {
        { "/u/MyFaces/abc.jpg", "/u/MyFaces/abc_SmallBMP.BMP", "/u/MyFaces/abc_PreviewBMP.BMP" },
        // The extension's text elsewhere in the path stays.
        { "/u/a.jpg/x.jpg/abc.jpg", "/u/a.jpg/x.jpg/abc_SmallBMP.BMP", "/u/a.jpg/x.jpg/abc_PreviewBMP.BMP" },
        { "/u/.gif.gif", "/u/.gif_SmallBMP.BMP", "/u/.gif_PreviewBMP.BMP" },
        { "/u/smile.face.GIF", "/u/smile.face_SmallBMP.BMP", "/u/smile.face_PreviewBMP.BMP" },
        // A dot in a folder is no extension.
        { "/u/my.faces/noext", "/u/my.faces/noext_SmallBMP.BMP", "/u/my.faces/noext_PreviewBMP.BMP" },
    };
    // The suffix replaces what follows the last dot of the file name, or is appended when there is
    // none. "/u/.gif.gif" therefore loses one ".gif" and keeps the other.
    for (const auto& c : cases) {
        EXPECT_EQ(SmallFacePath(c.path), c.small) << c.path;
        EXPECT_EQ(PreviewFacePath(c.path), c.preview) << c.path;
    }
}

TEST(FaceFiles, DefaultNamesDropOnlyTheLastExtension)
{
    const std::pair<const char*, const char*> cases[] = {
        { "/p/smile.gif", "smile" },
        { "/p/gif.gif", "gif" },
        { "/p/jpg.v2.jpg", "jpg.v2" },
        { "/p/my.folder/noext", "noext" },
        { "/p/笑脸.bmp", "笑脸" },
    };
    for (const auto& [path, name] : cases)
        EXPECT_EQ(FaceDefaultName(path), name) << path;
    // The extension comes back with its dot and its letter case. "/p/a.b/c" gives an empty text
    // because its only dot belongs to the folder.
    const std::pair<const char*, const char*> extensions[] = { { "/p/a.JPG", ".JPG" }, { "/p/a.b/c", "" }, { "/p/x.tar.gif", ".gif" } };
    for (const auto& [path, ext] : extensions)
        EXPECT_EQ(FaceFileExtension(path), ext) << path;
}

TEST(FaceFiles, ByteLimitsNeverSplitADoubleByteCharacter)
{
    // The limit counts GBK bytes, two for each Chinese character here, not characters or UTF-8
    // bytes. "微笑哈哈哈" takes 10, so a limit of 8 keeps four characters; with a limit of 1 not even
    // "微" fits and the result is empty.
    const struct {
        const char* text;
        size_t bytes;
        const char* cut;
    } cases[] = {
        { "abcdefghij", 8, "abcdefgh" },
        { "微笑哈哈哈", 8, "微笑哈哈" },
        { "a微笑哈哈", 8, "a微笑哈" },   // 7 bytes: the next character would make 9
        { "微", 1, "" },
        { "ab", 8, "ab" },
        { "一二三四五六七八九十一二", 20, "一二三四五六七八九十" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CutFaceText(c.text, c.bytes), c.cut) << c.text << " " << c.bytes;
        // Measures the result anew, so a wrong expected text in the table could not hide a cut
        // that is too long.
        EXPECT_LE(platform::GbkLength(CutFaceText(c.text, c.bytes)), c.bytes);
    }
}

TEST(FaceFiles, FoldersCompareWithoutCaseOrTrailingSlash)
{
    EXPECT_TRUE(SameFaceFolder("/u/MyFaces/", "/u/myfaces"));
    // A common beginning is not enough: the whole folder name has to match.
    EXPECT_FALSE(SameFaceFolder("/u/MyFaces/", "/u/MyFaces2/"));
    // The folder keeps its trailing slash, so a file name can be appended directly.
    EXPECT_EQ(FaceFolderOf("/u/MyFaces/a.jpg"), "/u/MyFaces/");
}

TEST(FaceGroups, BuiltInFirstThenCategoriesThenGroupsOnlyFacesName)
{
    // The custom faces land at indices 3 to 7, in the order "A", "X", "b", "a" and the empty
    // group. "X" and the empty group are not in the category list, so they follow the listed
    // groups.
    TInputConfig store = StoreOf(3, { "A", "X", "b", "a", "" }, { "B", "A" });
    const auto groups = BuildFaceGroups(store, kNames);
    EXPECT_EQ(GroupNamesOf(groups), (std::vector<std::string> { "默认表情", "B", "A", "X", "" }));
    // Groups hold indices into the store's faces, not pointers, so a list built earlier no longer
    // fits once faces are moved or deleted.
    EXPECT_EQ(groups[0].Faces, (std::vector<size_t> { 0, 1, 2 }));
    EXPECT_EQ(groups[1].Faces, (std::vector<size_t> { 5 }));      // "b" joins "B"
    EXPECT_EQ(groups[2].Faces, (std::vector<size_t> { 3, 6 }));   // "A" and "a", list order
    EXPECT_EQ(groups[3].Faces, (std::vector<size_t> { 4 }));
}

TEST(FaceGroups, ChoicesForACustomFaceLeaveTheBuiltInGroupOut)
{
    // The ungrouped group is offered even when the store does not list it, and then comes first.
    // When it is listed it keeps its place, as in the last case.
    const struct {
        const char* name;
        TInputConfig store;
        std::vector<std::string> choices;
    } cases[] = {
        { "no groups", StoreOf(2, {}), { "未分组表情" } },
        { "ungrouped missing", StoreOf(2, { "A" }, { "A", "B" }), { "未分组表情", "A", "B" } },
        { "ungrouped listed later", StoreOf(2, {}, { "A", "未分组表情" }), { "A", "未分组表情" } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(CustomFaceGroupChoices(c.store, kNames), c.choices) << c.name;
}

TEST(FaceGroups, ANewGroupIsListedUngroupedFirstOthersLast)
{
    const struct {
        const char* group;
        bool added;
        std::vector<std::string> after;
    } cases[] = {
        { "C", true, { "A", "B", "C" } },
        { "未分组表情", true, { "未分组表情", "A", "B" } },
        { "a", false, { "A", "B" } },
        { "", false, { "A", "B" } },
    };
    for (const auto& c : cases) {
        // ListFaceGroup edits the category list, so each case needs a fresh store.
        TInputConfig store = StoreOf(1, {}, { "A", "B" });
        EXPECT_EQ(ListFaceGroup(store, c.group, kNames), c.added) << c.group;
        EXPECT_EQ(store.FaceCategories, c.after) << c.group;
    }
    // Blank text becomes the ungrouped group here, and other text is trimmed. ListFaceGroup does
    // no such mapping: its empty case above adds nothing, so typed text has to pass through
    // FaceGroupOf first.
    EXPECT_EQ(FaceGroupOf("  ", kNames), "未分组表情");
    EXPECT_EQ(FaceGroupOf(" 朋友 ", kNames), "朋友");
}

TEST(FaceGroups, ShortcutsConflictWithoutRegardToCase)
{
    TInputConfig store = StoreOf(2, { "A" });
    // Only the field changes and the store's key stays "/:10", so the conflict check has to read
    // the face's ShortCut rather than look up the key.
    store.Faces.At(0)->ShortCut = "/:Ab";
    TFace* custom = store.Faces.At(2);   // shortcut "c0"
    // The except argument lets a face keep its own shortcut: "c0" is free for the custom face
    // itself, but "C0" is taken for a caller that excludes nobody. "/:a" shows that the beginning
    // of a shortcut is no conflict.
    const struct {
        const char* shortCut;
        const TFace* except;
        bool taken;
    } cases[] = {
        { "/:ab", nullptr, true }, { "/:AB", nullptr, true }, { "C0", nullptr, true }, { "c0", custom, false },
        { "/:a", nullptr, false }, { "zz", nullptr, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(FaceShortCutTaken(store, c.shortCut, c.except), c.taken) << c.shortCut;
}

TEST(FaceManagerEdits, AddingAndRenamingGroups)
{
    // Index 0 is built-in; the custom faces 1, 2 and 3 are in "A", "B" and "A".
    TInputConfig store = StoreOf(1, { "A", "B", "A" }, { "A", "B" });
    const struct {
        const char* name;
        TFaceEdit result;
    } adds[] = { { "  ", TFaceEdit::Nothing }, { "b", TFaceEdit::Taken }, { " 新组 ", TFaceEdit::Done } };
    // The cases share one store. Only the last one changes it, with the trimmed name at the end of
    // the list, and the renames below build on that.
    for (const auto& c : adds)
        EXPECT_EQ(AddFaceCategory(store, c.name), c.result) << c.name;
    EXPECT_EQ(store.FaceCategories, (std::vector<std::string> { "A", "B", "新组" }));

    EXPECT_EQ(RenameFaceCategory(store, "A", "A"), TFaceEdit::Nothing);
    // Refused because the loop above has added "新组"; the list is unchanged after this call.
    EXPECT_EQ(RenameFaceCategory(store, "A", "新组"), TFaceEdit::Taken);
    EXPECT_EQ(RenameFaceCategory(store, "A", "C"), TFaceEdit::Done);
    // The new name takes the old one's place in the list, and the faces at 1 and 3 follow it,
    // while the one in "B" stays.
    EXPECT_EQ(store.FaceCategories, (std::vector<std::string> { "C", "B", "新组" }));
    EXPECT_EQ(store.Faces.At(1)->Category, "C");
    EXPECT_EQ(store.Faces.At(2)->Category, "B");
    EXPECT_EQ(store.Faces.At(3)->Category, "C");
    // The ungrouped group may be renamed too; only its letter case changing is a new name.
    TInputConfig other = StoreOf(0, { "未分组表情" }, { "未分组表情" });
    // RenameFaceCategory is not told the special group names, so unlike DeleteFaceCategory it
    // treats this group as any other.
    EXPECT_EQ(RenameFaceCategory(other, "未分组表情", "杂项"), TFaceEdit::Done);
    EXPECT_EQ(other.Faces.At(0)->Category, "杂项");
}

TEST(FaceManagerEdits, DeletingAGroupMovesItsFacesToTheUngroupedGroupAtTheTop)
{
    TInputConfig store = StoreOf(1, { "A", "B" }, { "A", "B" });
    // The face at index 2 was in "B" and needs a home, so the ungrouped group is created at the
    // front of the list.
    EXPECT_EQ(DeleteFaceCategory(store, "B", kNames), TFaceEdit::Done);
    EXPECT_EQ(store.FaceCategories, (std::vector<std::string> { "未分组表情", "A" }));
    EXPECT_EQ(store.Faces.At(2)->Category, "未分组表情");
    EXPECT_EQ(DeleteFaceCategory(store, "未分组表情", kNames), TFaceEdit::NotDeletable);
    // A group without faces goes without making the ungrouped group.
    TInputConfig empty = StoreOf(1, {}, { "A" });
    // "a" finds "A". With no face to move, the list ends up empty.
    EXPECT_EQ(DeleteFaceCategory(empty, "a", kNames), TFaceEdit::Done);
    EXPECT_TRUE(empty.FaceCategories.empty());
}

TEST(FaceManagerEdits, NothingMovesAboveTheUngroupedGroup)
{
    const struct {
        size_t index;
        int step;
        bool can;
    } cases[] = {
        { 0, -1, false },   // the first
        { 0, 1, false },    // the ungrouped group does not move down
        { 1, -1, false },   // its neighbour above is the ungrouped group
        { 1, 1, true },
        { 2, -1, true },
        { 2, 1, false },    // the last
        { 3, 1, false },    // past the end
    };
    for (const auto& c : cases) {
        // A successful move reorders the list, so each case starts again from the same three
        // groups.
        TInputConfig store = StoreOf(0, {}, { "未分组表情", "A", "B" });
        EXPECT_EQ(CanMoveFaceCategory(store, c.index, c.step, kNames), c.can) << c.index << " " << c.step;
        // Both functions have to agree: a move that CanMoveFaceCategory denies must come back as
        // NotMovable.
        EXPECT_EQ(MoveFaceCategory(store, c.index, c.step, kNames), c.can ? TFaceEdit::Done : TFaceEdit::NotMovable);
    }
    TInputConfig store = StoreOf(0, {}, { "A", "B", "C" });
    // Without the ungrouped group, index 2 with step -1 swaps "C" with its neighbour "B".
    EXPECT_EQ(MoveFaceCategory(store, 2, -1, kNames), TFaceEdit::Done);
    EXPECT_EQ(store.FaceCategories, (std::vector<std::string> { "A", "C", "B" }));
}

TEST(FaceManagerEdits, TheUngroupedGroupGoesWithItsLastFace)
{
    TInputConfig store = StoreOf(1, { "未分组表情", "A" }, { "未分组表情", "A" });
    // The group still holds the face at index 1, so nothing is dropped.
    EXPECT_FALSE(DropEmptyUngroupedGroup(store, kNames));
    // Moving the last face out leaves the emptied group listed; removing it takes the separate
    // call that follows.
    MoveFacesToGroup(store, { store.Faces.At(1) }, "A", kNames);
    EXPECT_TRUE(DropEmptyUngroupedGroup(store, kNames));
    EXPECT_EQ(store.FaceCategories, (std::vector<std::string> { "A" }));
    // A face with an empty group counts as ungrouped.
    TInputConfig blank = StoreOf(0, { "" }, { "未分组表情" });
    // The face's group text is empty, yet it keeps the listed ungrouped group alive.
    EXPECT_FALSE(DropEmptyUngroupedGroup(blank, kNames));
}

TEST(FaceManagerEdits, MovingFacesToATypedGroupListsIt)
{
    const struct {
        const char* typed;
        const char* target;
        std::vector<std::string> after;
    } cases[] = {
        { "新组", "新组", { "A", "新组" } },
        { "", "未分组表情", { "未分组表情", "A" } },
        { " a ", "a", { "A" } },   // an existing group, whatever the case
    };
    for (const auto& c : cases) {
        TInputConfig store = StoreOf(1, { "A", "A" }, { "A" });
        // The result is the typed text after trimming, or the ungrouped name for empty text. It
        // need not have the listed spelling: " a " returns "a".
        EXPECT_EQ(MoveFacesToGroup(store, { store.Faces.At(1), store.Faces.At(2) }, c.typed, kNames), c.target);
        EXPECT_EQ(store.FaceCategories, c.after) << c.typed;
        // The face takes the spelling of the listed group, "A", so its group and the list stay
        // equal. The std::string makes this a comparison of texts, not of pointers.
        EXPECT_EQ(store.Faces.At(2)->Category, c.target == std::string("a") ? "A" : c.target);
    }
}

TEST(FaceManagerEdits, ModifyRefusesAShortcutDifferingOnlyInCase)
{
    // The face under test is at index 2 with shortcut "c0"; the other custom face, at 3, has "c1".
    TInputConfig store = StoreOf(2, { "A", "A" });
    TFace& face = *store.Faces.At(2);
    // The cases run in order on the same face, so the refusals come first, while its shortcut is
    // still "c0". Input is trimmed and cut to 8 GBK bytes: the last text has 7 characters, 14
    // bytes, and keeps four. Empty text clears the shortcut.
    const struct {
        const char* shortCut;
        TFaceEdit result;
        const char* kept;
    } cases[] = {
        { "/:10", TFaceEdit::Taken, "c0" },        // a built-in face's
        { "C1", TFaceEdit::Taken, "c0" },          // the other custom face's, in other case
        { " C0 ", TFaceEdit::Done, "C0" },         // its own
        { "", TFaceEdit::Done, "" },
        { "很长很长的快捷", TFaceEdit::Done, "很长很长" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ModifyFace(store, face, c.shortCut, " 新名 "), c.result) << c.shortCut;
        EXPECT_EQ(face.ShortCut, c.kept) << c.shortCut;
    }
    EXPECT_EQ(face.Name, "新名");
}

TEST(FaceManagerEdits, ReorderingMovesOnlyCustomFaces)
{
    // Indices 0 and 1 are built-in, 2 to 4 are custom.
    TInputConfig store = StoreOf(2, { "A", "A", "A" });
    TFace* third = store.Faces.At(4);
    EXPECT_TRUE(MoveFaceTo(store, 4, 2));
    EXPECT_EQ(store.Faces.At(2), third);
    // The lookup by key has to follow the move too, or a later search by digest would find the
    // wrong position.
    EXPECT_EQ(store.Faces.IndexOf(third->MD5Code), 2);
    EXPECT_FALSE(MoveFaceTo(store, 2, 1));   // into the built-in faces
    // With five faces the last valid target is 4.
    EXPECT_FALSE(MoveFaceTo(store, 2, 5));   // past the end
    EXPECT_EQ(FaceIndexOf(store, third), 2);
}

TEST(FacePicker, CellOfAPoint)
{
    // A cell is 37 pixels wide and high after a border of 1. For x = 407, (407 - 1) / 37 gives
    // column 10, the last of 11; for y = 222 the row is 5, the last of 6. Together that is 5 * 11
    // + 10 = 65. Points on the border or beyond the grid give -1.
    const struct {
        int x, y, cell;
    } cases[] = {
        { 1, 1, 0 }, { 37, 37, 0 }, { 38, 1, 1 }, { 0, 5, -1 }, { 5, 0, -1 }, { 407, 1, 10 }, { 408, 1, -1 },
        { 1, 222, 55 }, { 1, 223, -1 }, { 407, 222, 65 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(FaceCellAt(c.x, c.y), c.cell) << c.x << "," << c.y;
}

TEST(FacePicker, PagesOf66Faces)
{
    const struct {
        int faces, pages;
        int onLastPage;
    } cases[] = { { 0, 0, 0 }, { 1, 1, 1 }, { 66, 1, 66 }, { 67, 2, 1 }, { 132, 2, 66 }, { 133, 3, 1 } };
    for (const auto& c : cases) {
        EXPECT_EQ(FacePageCount(size_t(c.faces)), c.pages) << c.faces;
        TFacePaging paging;
        TInputConfig store = StoreOf(c.faces, {});
        paging.Reload(BuildFaceGroups(store, kNames));
        paging.Last();
        int filled = 0;
        // Index 0 is a real face and -1 marks an empty cell, hence the test for >= 0.
        for (int cell = 0; cell < kFacesPerPage; ++cell)
            filled += paging.FaceInCell(cell) >= 0;
        EXPECT_EQ(filled, c.onLastPage) << c.faces;
        EXPECT_EQ(paging.PageText(), std::to_string(c.pages) + "/" + std::to_string(c.pages));
    }
}

TEST(FacePicker, PagingAndGroups)
{
    // The built-in faces take indices 0 to 66, one more than a page holds, and the custom face in
    // "A" is 67.
    TInputConfig store = StoreOf(67, { "A" }, { "A", "B" });
    TFacePaging paging;
    paging.Reload(BuildFaceGroups(store, kNames));
    EXPECT_EQ(paging.CurrentGroup(), "默认表情");
    EXPECT_EQ(paging.PageText(), "1/2");
    EXPECT_FALSE(paging.CanPrev());
    EXPECT_TRUE(paging.CanNext());
    paging.Next();
    EXPECT_EQ(paging.FaceInCell(0), 66);
    EXPECT_EQ(paging.FaceInCell(1), -1);   // an empty cell of the last page
    // Next on the last page changes nothing; pages count from 1.
    paging.Next();
    EXPECT_EQ(paging.Page(), 2);
    paging.First();
    EXPECT_EQ(paging.FaceInCell(65), 65);
    paging.SelectGroup("A");
    EXPECT_EQ(paging.PageText(), "1/1");
    // A cell gives the face's index in the whole store, not its place within the group.
    EXPECT_EQ(paging.FaceInCell(0), 67);
    paging.SelectGroup("B");   // a group without faces
    EXPECT_EQ(paging.PageText(), "0/0");
    EXPECT_FALSE(paging.CanPrev());
    EXPECT_FALSE(paging.CanNext());
    EXPECT_EQ(paging.FaceInCell(0), -1);
    // Reloading while the empty group is selected lands on page 1 of the first group.
    paging.Reload(BuildFaceGroups(store, kNames));
    EXPECT_EQ(paging.CurrentGroup(), "默认表情");
    EXPECT_EQ(paging.Page(), 1);
}

TEST(FacePicker, ThePreviewGoesToTheOtherSideOfThePointer)
{
    // The area runs from 0 to 407 and the preview is 96 wide, so its right position is 407 - 96 =
    // 311. Columns 0 and 3 send it right, 7 and 10 send it left. At 4 and 6 it stays where it was,
    // which keeps it from jumping while the pointer is near the middle.
    const struct {
        int column, left, expected;
    } cases[] = {
        { 0, 0, 311 }, { 3, 0, 311 }, { 3, 311, 311 }, { 4, 0, 0 }, { 6, 311, 311 }, { 7, 311, 0 }, { 10, 0, 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(FacePreviewLeft(c.column, c.left, 0, 407, 96), c.expected) << c.column << " " << c.left;
}

} // namespace
