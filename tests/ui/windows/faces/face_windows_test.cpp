// The face windows under Qt's offscreen platform, over a real face list and a real MyFaces
// folder: the add dialog storing and saving (a new typed group listed, refusals told once),
// the text limits of its edits, the picker's pages, clicks and reload, the manager's edits
// written at once, the built-in face pictures the program folder ships, and the language
// file's keys.
#include "ui/windows/faces/AddFaceFrm.h"
#include "ui/windows/faces/CustomFacesManagerFrm.h"
#include "ui/windows/faces/FaceWindows.h"
#include "ui/windows/faces/SelFaceFrm.h"
#include "ui/windows/faces/logic/FaceStore.h"

#include "platform/Encoding.h"
#include "platform/IniFile.h"
#include "store/settings/InputConfig.h"
#include "tests/ui/controls/support/UiTestSupport.h"
#include "ui/controls/TalvaneButtons.h"

#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QTabBar>
#include <QToolButton>
#include <QTreeWidget>

#include <filesystem>
#include <set>

#include <gtest/gtest.h>

using namespace talvane;
using namespace talvane::windows;
namespace fs = std::filesystem;

namespace {

// Runs the windows over a store held in memory and host callbacks that point into this fixture.
// Saving is just counted, so a test reads from saves_ how often the windows asked for it. The face
// pictures are real files in a temporary folder.
class FaceWindows : public ::testing::Test {
protected:
    void SetUp() override
    {
        uitest::App();
        myFaces_ = folder_.Path() + "MyFaces/";
        for (int i = 0; i < builtIn_; ++i) {
            const std::string shortCut = "/:" + std::to_string(10 + i);
            // Shortcuts run from /:10 to /:76, and the red value makes each picture's content
            // differ.
            store_.Faces.Add(shortCut, std::make_unique<TFace>(Picture("b" + std::to_string(i) + ".png", 24, QColor(i, 100, 100)),
                shortCut, i == 5 ? std::string() : "内置" + std::to_string(i), "", "默认表情"));
        }
        store_.Faces.At(5)->ShortCut.clear();   // a face with neither name nor shortcut
        // Faces below this index are the built-in ones; custom faces added later come after them.
        store_.SystemFaceCount = builtIn_;
        FaceWindowsHost() = {};
        FaceWindowsHost().Store = [this] { return &store_; };
        FaceWindowsHost().SaveCustomFaces = [this] { ++saves_; };
        FaceWindowsHost().MyFacesFolder = [this] { return myFaces_; };
    }
    void TearDown() override
    {
        // Windows close while the store callback still answers. The host is emptied next, because
        // its callbacks hold a pointer to this fixture.
        CloseFaceWindows();
        FaceWindowsHost() = {};
    }
    // Writes a square of one colour. The same side, colour and format give the same file content,
    // so a test that needs different faces has to vary one of them.
    std::string Picture(const std::string& name, int side, QColor colour)
    {
        QImage image(side, side, QImage::Format_RGB32);
        image.fill(colour);
        const std::string path = folder_.Path() + name;
        EXPECT_TRUE(image.save(QString::fromStdString(path)));
        return path;
    }
    // Custom faces stored the way the add dialog stores them.
    std::vector<TFace*> AddOwn(const std::vector<std::pair<std::string, std::string>>& groupsAndShortcuts)
    {
        TFaceStorer storer(store_, myFaces_, {});
        std::vector<std::unique_ptr<TFace>> faces;
        for (const auto& [group, shortCut] : groupsAndShortcuts)
        {
            // Counts on across calls, so a second call in one test makes new files.
            const int n = serial_++;
            // n * 20 % 256 gives 64 different reds before it repeats, so early faces are not taken
            // for the same picture.
            faces.push_back(storer.MakeFace(Picture("own" + std::to_string(n) + ".png", 30, QColor(n * 20 % 256, 50, 90)),
                shortCut, group, "own"));
        }
        TFaceStoreCounts counts;
        auto stored = storer.StoreFaces(std::move(faces), counts);
        // A refused face comes back as null. The group is read from the stored face, since it may
        // differ from the one asked for, as when none is given.
        for (TFace* f : stored)
            if (f)
                ListFaceGroup(store_, f->Category, {});
        return stored;
    }

    uitest::TempFolder folder_;
    std::string myFaces_;
    // One more than the 66 cells of a picker page, so the second page holds a single face, number
    // 66 counted from 0.
    int builtIn_ = 67;
    int serial_ = 0;
    TInputConfig store_;
    int saves_ = 0;
};

TEST_F(FaceWindows, AddDialogStoresOneFaceListsItsNewGroupAndSaves)
{
    const std::string file = Picture("熊猫.png", 40, Qt::red);
    std::vector<TFace*> added;
    bool answered = false;
    OpenAddFace(nullptr, {}, [&](const std::vector<TFace*>& faces) {
        added = faces;
        answered = true;
    });
    TAddFaceForm* form = AddFaceForm();
    ASSERT_TRUE(form);
    EXPECT_FALSE(form->btOK->isEnabled());
    form->ChooseFiles({ file });
    // A single file fills in name and shortcut from its file name without the extension.
    EXPECT_EQ(form->edName->text(), QStringLiteral("熊猫"));
    EXPECT_EQ(form->edShortCut->text(), QStringLiteral("熊猫"));
    EXPECT_TRUE(form->btOK->isEnabled());
    EXPECT_TRUE(form->cbAutoName->isHidden());
    form->edShortCut->setText(QStringLiteral("xm"));
    // The spaces around the typed group are trimmed before it is stored and listed.
    form->cbCategory->setEditText(QStringLiteral(" 新组 "));
    form->btOK->click();
    ASSERT_TRUE(answered);
    ASSERT_EQ(added.size(), 1u);
    ASSERT_TRUE(added[0]);
    EXPECT_EQ(added[0]->Category, "新组");
    EXPECT_EQ(added[0]->ShortCut, "xm");
    EXPECT_TRUE(fs::exists(added[0]->FileName));
    EXPECT_EQ(store_.FaceCategories, (std::vector<std::string> { "新组" }));
    EXPECT_EQ(saves_, 1);
    // The form may still exist right after the click; messages have to be processed until
    // AddFaceForm() returns null.
    EXPECT_TRUE(uitest::PumpUntil([] { return !AddFaceForm(); }));
}

TEST_F(FaceWindows, AddDialogRefusalsAreToldOnce)
{
    uitest::BoxRecorder boxes;
    const std::string file = Picture("p.png", 20, Qt::blue);
    // told is the expected message; null means the face must be accepted.
    const struct {
        const char* name;
        const char* shortCut;
        bool storedBefore;
        const char* told;
    } cases[] = {
        { "a built-in face's shortcut in other case", "/:1O", false, nullptr },
        { "a taken shortcut", "/:10", false, "指定的表情快捷方式已存在" },
        { "the picture is already a face", "", true, "此表情已存在" },
    };
    for (const auto& c : cases) {
        if (c.storedBefore) {
            fs::create_directories(myFaces_);
            // Stored faces are named after the digest of their content, so this copy alone makes
            // the picture count as known, though the face list does not hold it.
            fs::copy_file(file, myFaces_ + FaceFileDigest(file) + ".png", fs::copy_options::overwrite_existing);
        }
        boxes.Calls.clear();
        // A marker pointer, so that a null below proves the callback came with a refusal rather
        // than not at all.
        std::vector<TFace*> added { reinterpret_cast<TFace*>(1) };
        OpenAddFace(nullptr, file, [&](const std::vector<TFace*>& faces) { added = faces; });
        TAddFaceForm* form = AddFaceForm();
        ASSERT_TRUE(form) << c.name;
        EXPECT_FALSE(form->btBrowse->isEnabled());
        form->edShortCut->setText(QString::fromUtf8(c.shortCut));
        form->btOK->click();
        ASSERT_EQ(added.size(), 1u) << c.name;
        if (c.told) {
            EXPECT_EQ(added[0], nullptr) << c.name;
            ASSERT_EQ(boxes.Calls.size(), 1u) << c.name;
            EXPECT_EQ(boxes.Calls[0].Text, c.told);
        } else {
            EXPECT_NE(added[0], nullptr) << c.name;   // "/:1O" is not "/:10"
            EXPECT_TRUE(boxes.Calls.empty()) << c.name;
            // The next cases use the same picture, which would otherwise be refused as already
            // stored.
            DeleteFaces(store_, { added[0] });
        }
        uitest::PumpUntil([] { return !AddFaceForm(); });
    }
}

TEST_F(FaceWindows, SeveralFilesWithoutAutoNamesGetNeitherNameNorShortcut)
{
    uitest::BoxRecorder boxes;
    // 20 and 21 pixels: the one pixel keeps the two from being the same picture.
    const std::string a = Picture("alpha.png", 20, Qt::red), b = Picture("beta.png", 21, Qt::red);
    const std::string big = folder_.Path() + "big.jpg";
    fs::copy_file(a, big);
    // Grown to one byte above the limit so that this file is refused for its size.
    fs::resize_file(big, size_t(kMaxFaceBytes) + 1);
    // An automatic shortcut depends on automatic names: in the first row the shortcut box is
    // ticked, yet with names off the faces get neither.
    const struct {
        bool autoName, autoShortCut;
        const char* name;
        const char* shortCut;
    } cases[] = { { false, true, "", "" }, { true, false, "alpha", "" }, { true, true, "alpha", "alpha" } };
    for (const auto& c : cases) {
        std::vector<TFace*> added;
        OpenAddFace(nullptr, {}, [&](const std::vector<TFace*>& faces) { added = faces; });
        TAddFaceForm* form = AddFaceForm();
        ASSERT_TRUE(form);
        form->ChooseFiles({ a, b, big });
        EXPECT_EQ(form->edFileNames->text(), QStringLiteral("选择了 3 个文件"));
        EXPECT_FALSE(form->edName->isEnabled());
        EXPECT_FALSE(form->cbAutoName->isHidden());
        form->cbAutoName->setChecked(c.autoName);
        form->cbAutoShortCut->setChecked(c.autoShortCut);
        boxes.Calls.clear();
        form->btOK->click();
        // The answer has one place per chosen file in the same order, with null for the one
        // refused.
        ASSERT_EQ(added.size(), 3u);
        ASSERT_TRUE(added[0] && added[1]);
        EXPECT_EQ(added[0]->Name, c.name);
        EXPECT_EQ(added[0]->ShortCut, c.shortCut);
        EXPECT_EQ(added[0]->Category, "未分组表情");
        EXPECT_EQ(added[2], nullptr);
        ASSERT_EQ(boxes.Calls.size(), 1u);
        EXPECT_EQ(boxes.Calls[0].Caption, "忽略表情提示");
        EXPECT_EQ(boxes.Calls[0].Text, "1 个图片文件尺寸超出限定大小\r");
        // The next round adds the same pictures again, which works only once these are gone.
        DeleteFaces(store_, { added[0], added[1] });
        uitest::PumpUntil([] { return !AddFaceForm(); });
    }
}

TEST_F(FaceWindows, EditsKeepTheirByteLimitsWithoutSplittingACharacter)
{
    OpenAddFace(nullptr);
    TAddFaceForm* form = AddFaceForm();
    ASSERT_TRUE(form);
    // Limits are 8 bytes for a shortcut and 20 for a name or group, with a Chinese character
    // counted as two. So a微笑哈 is 1 + 3 × 2 = 7, and one more character would make 9 and is dropped
    // whole. In the same way x and nine characters make 19.
    const struct {
        QLineEdit* edit;
        const char* typed;
        const char* kept;
    } cases[] = {
        { form->edShortCut, "abcdefghij", "abcdefgh" },
        { form->edShortCut, "a微笑哈哈", "a微笑哈" },
        { form->edName, "一二三四五六七八九十一二", "一二三四五六七八九十" },
        { form->edName, "x一二三四五六七八九十", "x一二三四五六七八九" },
        { form->cbCategory->lineEdit(), "分组名称很长很长很长很长", "分组名称很长很长很长" },
    };
    for (const auto& c : cases) {
        // The limit has to hold for text set by code, not just for keystrokes.
        c.edit->setText(QString::fromUtf8(c.typed));
        EXPECT_EQ(c.edit->text().toStdString(), c.kept) << c.typed;
    }
}

TEST_F(FaceWindows, PickerPagesClicksAndReload)
{
    AddOwn({ { "动物", "" }, { "动物", "" } });
    std::string chosenFile;
    int chosen = -1;
    ShowFacePicker(nullptr, [&](const std::string& file, int index) {
        chosenFile = file;
        chosen = index;
    });
    TSelFaceForm* picker = SelFaceForm();
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->TabSetGroup->count(), 2);
    EXPECT_EQ(picker->lblPage->text(), QStringLiteral("1/2"));
    EXPECT_FALSE(picker->spbPrev->isEnabled());
    picker->spbNext->click();
    EXPECT_EQ(picker->lblPage->text(), QStringLiteral("2/2"));
    EXPECT_FALSE(picker->spbNext->isEnabled());
    EXPECT_TRUE(picker->spbFirst->isEnabled());
    picker->ClickCell(1);   // empty on the last page
    EXPECT_EQ(chosen, -1);
    EXPECT_TRUE(picker->isVisible());
    // The hint is due only for a face with a name or a shortcut.
    picker->spbFirst->click();
    // Face 5 has no name and no shortcut: the preview appears but the hint timer stays off.
    picker->HoverCell(5);
    EXPECT_FALSE(picker->HitTimer.isActive());
    EXPECT_TRUE(picker->PreviewShown());
    picker->HoverCell(4);
    EXPECT_TRUE(picker->HitTimer.isActive());
    // Name and shortcut joined by a space; face 4 has /:14 because numbering starts at 10.
    EXPECT_EQ(picker->HintText(), "内置4 /:14");
    // Another group or page in the cells: the preview and hint of the face left behind go.
    for (QAbstractButton* turn : { static_cast<QAbstractButton*>(nullptr), static_cast<QAbstractButton*>(picker->spbNext) }) {
        picker->HoverCell(4);
        ASSERT_TRUE(picker->PreviewShown());
        if (turn)
            turn->click();
        else
            picker->TabSetGroup->setCurrentIndex(1);
        EXPECT_FALSE(picker->PreviewShown());
        EXPECT_FALSE(picker->HitTimer.isActive());
        EXPECT_EQ(picker->HotCell(), -1);
        // Back to the built-in faces, since the next round hovers over cell 4 and the other group
        // has just two faces.
        picker->TabSetGroup->setCurrentIndex(0);
    }
    picker->spbLast->click();
    picker->ClickCell(0);
    // The index is the place in the whole face list, not in the page: cell 0 of page two follows
    // 66 cells.
    EXPECT_EQ(chosen, 66);
    EXPECT_EQ(chosenFile, store_.Faces.At(66)->FileName);
    EXPECT_FALSE(picker->isVisible());

    // Saving while another group shows brings the picker back to the built-in faces.
    ShowFacePicker(nullptr, {});
    // The group of two faces fits one page, so a return to 1/2 shows that tab and page were both
    // reset.
    picker->TabSetGroup->setCurrentIndex(1);
    EXPECT_EQ(picker->lblPage->text(), QStringLiteral("1/1"));
    SaveFaceStore();
    EXPECT_EQ(picker->TabSetGroup->currentIndex(), 0);
    EXPECT_EQ(picker->lblPage->text(), QStringLiteral("1/2"));
}

TEST_F(FaceWindows, ManagerDropsTheUngroupedGroupWithItsLastFace)
{
    auto own = AddOwn({ { "", "" }, { "朋友", "" } });
    ShowCustomFacesManager();
    TCustomFacesManagerForm* form = CustomFacesManagerForm();
    ASSERT_TRUE(form);
    ASSERT_EQ(form->LVCategory->count(), 2);
    EXPECT_EQ(form->LVCategory->item(0)->text(), QStringLiteral("未分组表情"));
    form->LVCategory->setCurrentRow(0);
    ASSERT_EQ(form->lvMyFace->topLevelItemCount(), 1);
    form->lvMyFace->topLevelItem(0)->setSelected(true);
    EXPECT_TRUE(form->btDel->isEnabled());
    // Copied first: deleting destroys the face, so own[0] must not be used after the click.
    const std::string file = own[0]->FileName;
    form->btDel->click();
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(fs::exists(SmallFacePath(file)));
    EXPECT_EQ(store_.FaceCategories, (std::vector<std::string> { "朋友" }));
    ASSERT_EQ(form->LVCategory->count(), 1);
    EXPECT_EQ(saves_, 1);
}

TEST_F(FaceWindows, ManagerGroupsAreAddedRenamedDeletedAndOrdered)
{
    AddOwn({ { "A", "" }, { "B", "" } });
    // Answers Ok to each box, which also confirms the group deletion further down.
    uitest::BoxRecorder boxes(ui::TBoxResult::Ok);
    // b against the existing B: group names are compared without regard to case.
    uitest::InputRecorder input(std::string("b"));
    ShowCustomFacesManager();
    TCustomFacesManagerForm* form = CustomFacesManagerForm();
    form->btAddCategoryClick();
    ASSERT_EQ(boxes.Calls.size(), 1u);
    EXPECT_EQ(boxes.Calls[0].Text, "指定的组已存在");
    input.Answer = std::string(" C ");
    form->btAddCategoryClick();
    EXPECT_EQ(store_.FaceCategories, (std::vector<std::string> { "A", "B", "C" }));
    EXPECT_EQ(form->SelectedGroup(), "C");
    form->LVCategory->setCurrentRow(1);   // B
    form->btDelCategoryClick();           // confirmed: its face goes to the ungrouped group
    EXPECT_EQ(store_.FaceCategories, (std::vector<std::string> { "未分组表情", "A", "C" }));
    // After the deletion the selection sits on the ungrouped group, so the next delete acts on
    // that one and is refused.
    EXPECT_EQ(form->SelectedGroup(), "未分组表情");
    boxes.Calls.clear();
    form->btDelCategoryClick();
    ASSERT_EQ(boxes.Calls.size(), 1u);
    EXPECT_EQ(boxes.Calls[0].Text, "不能删除组  未分组表情，请删除或移动此组下的表情。");
    form->LVCategory->setCurrentRow(1);   // A, below the ungrouped group
    // The ungrouped group keeps row 0, so A cannot move above it and nothing changes.
    form->MoveCategory(-1);
    EXPECT_EQ(store_.FaceCategories[0], "未分组表情");
    form->MoveCategory(1);
    EXPECT_EQ(store_.FaceCategories, (std::vector<std::string> { "未分组表情", "C", "A" }));
    EXPECT_EQ(form->SelectedGroup(), "A");
    // Adding C, deleting B and moving A down save once each; the refused name, the refused
    // deletion and the blocked move save nothing.
    EXPECT_EQ(saves_, 3);
}

TEST_F(FaceWindows, ModifiedFaceIsSavedAtOnceAndACaseVariantShortcutRefused)
{
    auto own = AddOwn({ { "A", "ab" }, { "A", "cd" } });
    uitest::BoxRecorder boxes;
    ShowCustomFacesManager();
    TCustomFacesManagerForm* form = CustomFacesManagerForm();
    form->lvMyFace->setCurrentItem(form->lvMyFace->topLevelItem(0));
    form->lvMyFace->topLevelItem(0)->setSelected(true);
    form->btRenameClick();
    TModifyFaceForm* modify = ModifyFaceForm();
    ASSERT_TRUE(modify);
    EXPECT_FALSE(modify->btOK->isEnabled());
    // Differs from the second face's cd in case alone, which is enough to be refused.
    modify->edShortCut->setText(QStringLiteral("CD"));
    EXPECT_TRUE(modify->btOK->isEnabled());
    modify->btOK->click();
    ASSERT_EQ(boxes.Calls.size(), 1u);
    EXPECT_EQ(boxes.Calls[0].Text, "指定的表情快捷方式已存在");
    // After a refusal the form stays open with the face untouched, so the user can try again.
    EXPECT_TRUE(ModifyFaceForm());
    EXPECT_EQ(own[0]->ShortCut, "ab");
    EXPECT_EQ(saves_, 0);
    modify->edShortCut->setText(QStringLiteral("xy"));
    modify->edName->setText(QStringLiteral(" 新名字 "));
    modify->btOK->click();
    EXPECT_EQ(own[0]->ShortCut, "xy");
    EXPECT_EQ(own[0]->Name, "新名字");
    EXPECT_EQ(saves_, 1);
    EXPECT_EQ(form->lvMyFace->topLevelItem(0)->text(1), QStringLiteral("新名字"));
}

TEST_F(FaceWindows, MovingFacesToATypedGroupCreatesAndShowsIt)
{
    auto own = AddOwn({ { "A", "" }, { "A", "" } });
    ShowCustomFacesManager();
    TCustomFacesManagerForm* form = CustomFacesManagerForm();
    form->lvMyFace->topLevelItem(1)->setSelected(true);
    form->btMoveClick();
    TMoveFaceForm* move = MoveFaceForm();
    ASSERT_TRUE(move);
    move->cbCategory->setEditText(QStringLiteral("新组"));
    move->btOK->click();
    EXPECT_EQ(own[1]->Category, "新组");
    EXPECT_EQ(store_.FaceCategories, (std::vector<std::string> { "A", "新组" }));
    // The manager follows the moved face to its new group, whose list then holds that face alone.
    EXPECT_EQ(form->SelectedGroup(), "新组");
    EXPECT_EQ(form->lvMyFace->topLevelItemCount(), 1);
    EXPECT_EQ(saves_, 1);
}

// The built-in faces the program folder ships: every picture the face list names exists, is
// a 24 x 24 picture, and no two look the same.
TEST(BuiltInFaces, EveryListedFaceHasItsOwnPicture)
{
    uitest::App();
    settings::TSettingsFolders folders;
    folders.ProgramFolder = uitest::BuildProgramFolder();
    // An empty user folder keeps custom faces and settings of the machine out of the list.
    uitest::TempFolder user;
    folders.UserFolder = user.Path();
    settings::TLoadReport report;
    const TInputConfig config = settings::LoadInputConfig(folders, {}, {}, report);
    ASSERT_EQ(config.SystemFaceCount, 98);
    std::set<QByteArray> seen;
    for (int i = 0; i < config.SystemFaceCount; ++i) {
        const std::string& file = config.Faces.At(size_t(i))->FileName;
        QImageReader reader(QString::fromStdString(file));
        const QImage picture = reader.read();
        ASSERT_FALSE(picture.isNull()) << file << ": " << reader.errorString().toStdString();
        EXPECT_EQ(picture.size(), QSize(24, 24)) << file;
        EXPECT_EQ(picture.pixelColor(0, 0).alpha(), 0) << file << ": the corner is see-through";
        // Brought to one format so that pictures stored differently still compare by their pixels.
        // Four bytes per pixel leave no row padding: 24 × 24 × 4 = 2304 bytes, copied into the set
        // because the picture is gone after each round.
        const QImage rgb = picture.convertToFormat(QImage::Format_ARGB32);
        EXPECT_TRUE(seen.insert(QByteArray(reinterpret_cast<const char*>(rgb.constBits()), rgb.sizeInBytes())).second) << file;
    }
}

TEST(FaceWindowTexts, TheShippedFileHoldsEveryKey)
{
    platform::IniFile file;
    ASSERT_TRUE(file.Load(uitest::SourceFolder() + "dist/Languages/CHT.ini"));
    // The forms name their own keys through TextKeys; those of the picker and the main form are
    // written out here and have to be extended by hand. Presence is checked, not the text.
    const std::pair<const char*, std::vector<std::string>> sections[] = {
        { "TAddFaceForm", TAddFaceForm::TextKeys() },
        { "TCustomFacesManagerForm", TCustomFacesManagerForm::TextKeys() },
        { "TModifyFaceForm", TModifyFaceForm::TextKeys() },
        { "TMoveFaceForm", TMoveFaceForm::TextKeys() },
        { "TSelFaceForm", { "spbFaceManager.Caption", "spbFaceManager.Hint" } },
        { "TMainForm", { "StrHint", "SystemFaceGroup", "NOFaceCategory" } },
    };
    for (const auto& [section, keys] : sections)
        for (const std::string& key : keys)
            EXPECT_TRUE(file.HasKey(section, key)) << section << "." << key;
}

} // namespace
