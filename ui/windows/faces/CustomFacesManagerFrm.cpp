/*
 * Builds the window in which a user browses built-in faces and organises their own, plus the two
 * small dialogs it opens to edit a face and to pick a target group. All of it works on the one
 * TInputConfig that the host supplies: faces before SystemFaceCount are built in, the later ones
 * are custom. A click handler reads the selected group or faces, calls a FaceStore function to
 * change the store, then Saved writes it and rebuilds the lists. The lists are views whose rows
 * hold raw face pointers, so they must be refilled after a change. Answers from boxes and dialogs
 * come back through callbacks that first check that the window still exists.
 */
#include "ui/windows/faces/CustomFacesManagerFrm.h"

#include "core/contacts/TalvaneLists.h"
#include "platform/Log.h"
#include "ui/controls/MyInputBox.h"
#include "ui/controls/TalvaneButtons.h"
#include "ui/controls/TalvaneMessageBox.h"
#include "ui/controls/TalvanePageControl.h"
#include "ui/windows/faces/AddFaceFrm.h"
#include "ui/windows/faces/SelFaceFrm.h"
#include "ui/windows/faces/logic/FaceStore.h"
#include "ui/windows/messages/MessageWindows.h"

#include <QComboBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QScreen>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace talvane::windows {

namespace {

// Holds the one manager window. The QPointer turns null by itself when the form is destroyed, so
// closing the window needs no bookkeeping here and a later ShowCustomFacesManager builds a new
// one.
QPointer<TCustomFacesManagerForm>& TheFaceManager()
{
    static QPointer<TCustomFacesManagerForm> form;
    return form;
}
// Set by btRenameClick, which refuses to open a second dialog while this is non-null. It clears
// itself when the dialog is deleted after closing.
QPointer<TModifyFaceForm>& TheModifyFaceForm()
{
    static QPointer<TModifyFaceForm> form;
    return form;
}
QPointer<TMoveFaceForm>& TheMoveFaceForm()
{
    static QPointer<TMoveFaceForm> form;
    return form;
}

// Reads the bytes as UTF-8, the counterpart of the toStdString calls that take text back out of
// the controls.
QString ManagerQ(const std::string& text) { return QString::fromStdString(text); }

// The parent owns the button. The caption is decoded as UTF-8 because the callers pass Chinese
// literals, while object names are plain Latin-1.
ui::TTalvaneButton* ManagerButton(QWidget* parent, const char* name, const char* caption, int width)
{
    auto* b = new ui::TTalvaneButton(QString::fromUtf8(caption), parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setFixedSize(width, 23);
    return b;
}

// Both face lists share this layout, so a column added here must also be filled in FaceRow.
// Several rows can be selected at once, which is why the handlers of the custom list work from
// SelectedFaces or pick one row explicitly.
QTreeWidget* FaceListView(QWidget* parent, const char* name)
{
    auto* list = new QTreeWidget(parent);
    list->setObjectName(QString::fromLatin1(name));
    list->setColumnCount(4);
    list->setHeaderLabels({ QStringLiteral("表情"), QStringLiteral("名称"), QStringLiteral("键盘快捷方式"), QStringLiteral("所在分类") });
    list->setColumnWidth(0, 40);
    list->setColumnWidth(1, 128);
    list->setColumnWidth(2, 88);
    list->setColumnWidth(3, 68);
    list->setRootIsDecorated(false);
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setIconSize(QSize(kSmallFaceSide, kSmallFaceSide));
    list->setUniformRowHeights(true);
    return list;
}

// A missing or unreadable file gives a null QImage rather than an error, and FaceRow then leaves
// the row without an icon. For an animated picture this single read returns the first frame.
QImage ManagerPicture(const std::string& path)
{
    QImageReader reader(ManagerQ(path));
    return reader.read();
}

bool ManagerFileExists(const std::string& path) { return QFileInfo(ManagerQ(path)).isFile(); }

// Constructing the item with the list as parent appends it at once, so rows appear in the order of
// the calls. Scaling ignores the aspect ratio: a picture twice as wide as high is squeezed into
// the square.
QTreeWidgetItem* FaceRow(QTreeWidget* list, TFace* face, const QImage& small)
{
    auto* item = new QTreeWidgetItem(list);
    if (!small.isNull())
        item->setIcon(0, QIcon(QPixmap::fromImage(small.scaled(kSmallFaceSide, kSmallFaceSide))));
    item->setText(1, ManagerQ(face->Name));
    item->setText(2, ManagerQ(face->ShortCut));
    item->setText(3, ManagerQ(face->Category));
    // The face pointer travels in the item as an integer. The row does not own the face, so the
    // list has to be rebuilt before anything reads a row whose face has left the store.
    item->setData(0, Qt::UserRole, QVariant::fromValue(reinterpret_cast<quintptr>(face)));
    return item;
}

// The reverse of FaceRow. A null item gives a null face, so callers can pass currentItem() of an
// empty list straight in.
TFace* FaceOfRow(const QTreeWidgetItem* item)
{
    return item ? reinterpret_cast<TFace*>(item->data(0, Qt::UserRole).value<quintptr>()) : nullptr;
}

// A dialog of the manager: modal to its owner, freed when closed.
void OpenManagerDialog(ui::TTalvaneSkinForm* dialog)
{
    // Deletion on close is what empties the QPointer that marks the dialog as open, and so lets
    // the next one be opened.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Modality has to be set before show, since Qt does not apply a change to a window already
    // visible.
    dialog->setWindowModality(Qt::WindowModal);
    // Centres the dialog on its owner. With an owner at (100, 100) sized 576 by 407 the centre is
    // (387, 303), so a dialog of 377 by 152 goes to (199, 227).
    if (QWidget* owner = dialog->parentWidget())
        dialog->move(owner->geometry().center() - QPoint(dialog->width() / 2, dialog->height() / 2));
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

// Makes one panel that fills the form through a layout without margins. The callers lay their
// controls out inside the panel, because the form's own layout is taken by it.
QWidget* DialogPanel(ui::TTalvaneSkinForm* form)
{
    auto* panel = new QWidget(form);
    panel->setObjectName(QStringLiteral("pnlClient"));
    panel->setAutoFillBackground(true);
    auto* outer = new QVBoxLayout(form);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(panel);
    return panel;
}

} // namespace

// These three return null while no such window exists, so the result must be tested on each use
// and not kept.
TCustomFacesManagerForm* CustomFacesManagerForm() { return TheFaceManager().data(); }
TModifyFaceForm* ModifyFaceForm() { return TheModifyFaceForm().data(); }
TMoveFaceForm* MoveFaceForm() { return TheMoveFaceForm().data(); }

// ---------------------------------------------------------------- the manager

std::vector<std::string> TCustomFacesManagerForm::TextKeys()
{
    return { "CustomFacesManagerFormCaption", "StrAddFaceGroup", "StrPlaseWriteFaceGroupName", "StrFaceGroupIsAt",
        "StrCannotDelFaceGroup", "StrConfirmDelFaceGroup", "StrConfirmDelFaceGroupYN", "StrReNameFaceGroupName" };
}

// Builds the controls first, then connects them, and fills the lists last, when everything the
// fill methods touch exists. FillGroupList ends in ShowCustomPage, so the window opens on the
// custom faces.
TCustomFacesManagerForm::TCustomFacesManagerForm(QWidget* owner)
    : ui::TTalvaneSkinForm(owner)
{
    setObjectName(QStringLiteral("CustomFacesManagerForm"));
    setAttribute(Qt::WA_DeleteOnClose);
    // Keeps this a window of its own even when an owner is passed; without the flag a parented
    // widget would be drawn inside its parent.
    setWindowFlag(Qt::Window);
    SetSizeable(false);
    resize(576, 407);
    pnlClient = DialogPanel(this);
    auto* box = new QVBoxLayout(pnlClient);
    box->setContentsMargins(8, 8, 8, 8);
    box->setSpacing(6);
    auto* top = new QHBoxLayout();
    top->setSpacing(4);
    btDefaultFaces = ManagerButton(pnlClient, "btDefaultFaces", "默认表情", 70);
    btCustomFaces = ManagerButton(pnlClient, "btCustomFaces", "自定义表情", 80);
    btAddCategory = ManagerButton(pnlClient, "btAddCategory", "添加分组", 66);
    btModiCategory = ManagerButton(pnlClient, "btModiCategory", "修改分组", 66);
    btDelCategory = ManagerButton(pnlClient, "btDelCategory", "删除分组", 66);
    btMoveUP = ManagerButton(pnlClient, "btMoveUP", "上移分组", 66);
    btMoveDown = ManagerButton(pnlClient, "btMoveDown", "下移分组", 66);
    top->addWidget(btDefaultFaces);
    top->addWidget(btCustomFaces);
    top->addStretch(1);
    for (QWidget* b : std::initializer_list<QWidget*> { btAddCategory, btModiCategory, btDelCategory, btMoveUP, btMoveDown })
        top->addWidget(b);
    box->addLayout(top);

    auto* middle = new QHBoxLayout();
    middle->setSpacing(6);
    LVCategory = new QListWidget(pnlClient);
    LVCategory->setObjectName(QStringLiteral("LVCategory"));
    LVCategory->setFixedWidth(100);
    LVCategory->setStyleSheet(QStringLiteral("QListWidget::item { height: 24px; }"));
    middle->addWidget(LVCategory);
    PageControl = new ui::TTalvaneNoBorderPageControl(pnlClient);
    PageControl->setObjectName(QStringLiteral("PageControl"));
    // The order of the two AddPage calls matters: ShowBuiltInPage activates index 0 and
    // ShowCustomPage index 1. Page 0 is tsMyFace and carries lvSystemFace, page 1 is tsSystemFace
    // and carries lvMyFace.
    ui::TTalvaneTabSheet* tsMyFace = PageControl->AddPage(QStringLiteral("系统默认表情"));
    tsMyFace->setObjectName(QStringLiteral("tsMyFace"));
    ui::TTalvaneTabSheet* tsSystemFace = PageControl->AddPage(QStringLiteral("我的自定义表情"));
    tsSystemFace->setObjectName(QStringLiteral("tsSystemFace"));
    lvSystemFace = FaceListView(tsMyFace, "lvSystemFace");
    lvMyFace = FaceListView(tsSystemFace, "lvMyFace");
    for (auto [sheet, list] : { std::pair<QWidget*, QWidget*> { tsMyFace, lvSystemFace }, { tsSystemFace, lvMyFace } }) {
        auto* l = new QVBoxLayout(sheet);
        l->setContentsMargins(0, 0, 0, 0);
        l->addWidget(list);
    }
    middle->addWidget(PageControl, 1);
    auto* right = new QVBoxLayout();
    right->setSpacing(4);
    pnlPreview = new QWidget(pnlClient);
    pnlPreview->setObjectName(QStringLiteral("pnlPreview"));
    pnlPreview->setFixedSize(96, 96);
    pnlPreview->setStyleSheet(QStringLiteral("#pnlPreview { background: white; border: 1px solid #707070; }"));
    imgPreview = new QLabel(pnlPreview);
    imgPreview->setObjectName(QStringLiteral("imgPreview"));
    imgPreview->setGeometry(2, 2, kPreviewFaceSide, kPreviewFaceSide);
    imgPreview->setAlignment(Qt::AlignCenter);
    right->addWidget(pnlPreview, 0, Qt::AlignHCenter);
    right->addSpacing(6);
    btAdd = ManagerButton(pnlClient, "btAdd", "添加自定义表情", 104);
    btDel = ManagerButton(pnlClient, "btDel", "删除自定义表情", 104);
    btRename = ManagerButton(pnlClient, "btRename", "修改自定义表情", 104);
    btMove = ManagerButton(pnlClient, "btMove", "移动到组...", 104);
    btUp = ManagerButton(pnlClient, "btUp", "上移", 104);
    btDown = ManagerButton(pnlClient, "btDown", "下移", 104);
    for (QWidget* b : std::initializer_list<QWidget*> { btAdd, btDel, btRename, btMove, btUp, btDown })
        right->addWidget(b);
    right->addStretch(1);
    middle->addLayout(right);
    box->addLayout(middle, 1);
    auto* bottom = new QHBoxLayout();
    bottom->addStretch(1);
    btOK = ManagerButton(pnlClient, "btOK", "关闭", 75);
    bottom->addWidget(btOK);
    box->addLayout(bottom);

    connect(btDefaultFaces, &QAbstractButton::clicked, this, &TCustomFacesManagerForm::ShowBuiltInPage);
    // Drops the group selection before showing the page, because an empty SelectedGroup makes
    // ShowGroupFaces list the custom faces of every group. The selection handler below ignores the
    // empty selection this causes.
    connect(btCustomFaces, &QAbstractButton::clicked, this, [this] {
        LVCategory->clearSelection();
        LVCategory->setCurrentRow(-1);
        ShowCustomPage();
    });
    connect(btAddCategory, &QAbstractButton::clicked, this, &TCustomFacesManagerForm::btAddCategoryClick);
    connect(btModiCategory, &QAbstractButton::clicked, this, &TCustomFacesManagerForm::btModiCategoryClick);
    connect(btDelCategory, &QAbstractButton::clicked, this, &TCustomFacesManagerForm::btDelCategoryClick);
    connect(btMoveUP, &QAbstractButton::clicked, this, [this] { MoveCategory(-1); });
    connect(btMoveDown, &QAbstractButton::clicked, this, [this] { MoveCategory(1); });
    connect(btAdd, &QAbstractButton::clicked, this, &TCustomFacesManagerForm::btAddClick);
    connect(btDel, &QAbstractButton::clicked, this, &TCustomFacesManagerForm::btDelClick);
    connect(btRename, &QAbstractButton::clicked, this, &TCustomFacesManagerForm::btRenameClick);
    connect(btMove, &QAbstractButton::clicked, this, &TCustomFacesManagerForm::btMoveClick);
    connect(btUp, &QAbstractButton::clicked, this, [this] { MoveFace(-1); });
    connect(btDown, &QAbstractButton::clicked, this, [this] { MoveFace(1); });
    connect(btOK, &QAbstractButton::clicked, this, &QWidget::close);
    // Picking a group while the built-in page is up also turns to the custom page; otherwise only
    // the face list is refilled. An empty selection is left to whoever cleared it, so the list is
    // not rebuilt twice.
    connect(LVCategory, &QListWidget::itemSelectionChanged, this, [this] {
        if (LVCategory->selectedItems().isEmpty())
            return;
        if (!customPage_)
            ShowCustomPage();
        else
            ShowGroupFaces();
    });
    // The preview follows the current row, while the buttons follow the selection. With extended
    // selection the two can change separately, hence the extra connection for lvMyFace.
    for (QTreeWidget* list : { lvSystemFace, lvMyFace })
        connect(list, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) { ShowPreview(item); });
    connect(lvMyFace, &QTreeWidget::itemSelectionChanged, this, &TCustomFacesManagerForm::UpdateFaceButtons);
    SetCancelButton(btOK);
    TakeMainFormLook(*this);
    FillBuiltInFaces();
    FillGroupList();
    // The picker is built again, with the groups as this window leaves them, on its next use.
    FreeFacePicker();
}

TCustomFacesManagerForm::~TCustomFacesManagerForm() = default;

// Reads from the file last given to LoadLanguage, in the section named after this class, with an
// empty text as the fallback.
std::string TCustomFacesManagerForm::Text(const char* key) const
{
    return WindowText(languageFile_, "TCustomFacesManagerForm", key, "");
}

// Asks the host each time instead of keeping the pointer. Null means either that no provider is
// set or that it has nothing to give; the lists then stay empty and the handlers return without
// acting.
TInputConfig* TCustomFacesManagerForm::Store() const
{
    return FaceWindowsHost().Store ? FaceWindowsHost().Store() : nullptr;
}

void TCustomFacesManagerForm::LoadLanguage(const std::string& fileName)
{
    // Has to be stored before the caption is read, because Text looks in languageFile_.
    languageFile_ = fileName;
    ui::TTalvaneSkinForm::LoadLanguage(fileName);
    setWindowTitle(ManagerQ(Text("CustomFacesManagerFormCaption")));
    SetCustomCaption(windowTitle());
}

void TCustomFacesManagerForm::ApplySkinColor(ui::TColor color)
{
    ui::TTalvaneSkinForm::ApplySkinColor(color);
    // The colour may arrive before the constructor has made the panel; then only the base class
    // part is applied.
    if (!pnlClient)
        return;
    PaintPanel(pnlClient, *this);
    // The search goes through all descendants, so a button added later is coloured without being
    // named here. It also reaches the buttons of a modify or move dialog owned by this window.
    for (ui::TTalvaneButton* b : findChildren<ui::TTalvaneButton*>())
        b->ApplySkinColor(color);
}

void TCustomFacesManagerForm::Hint(const std::string& text)
{
    ui::ShowMessageBox(this, FaceMainText("StrHint", "提示"), text);
}

void TCustomFacesManagerForm::FillBuiltInFaces()
{
    lvSystemFace->clear();
    TInputConfig* store = Store();
    if (!store)
        return;
    // Built-in faces are the first SystemFaceCount entries of the store. With a count of 3 and 5
    // faces, entries 0 to 2 are listed here and 3 and 4 by ShowGroupFaces. A negative count is
    // raised to 0 before the cast, as it would otherwise become a huge size_t; the second test
    // covers a count larger than the list.
    for (size_t i = 0; i < size_t(std::max(store->SystemFaceCount, 0)) && i < store->Faces.Count(); ++i) {
        TFace* face = store->Faces.At(i);
        FaceRow(lvSystemFace, face, ManagerPicture(face->FileName));
    }
}

// An empty result stands for "no group chosen". ShowGroupFaces then shows all custom faces, and
// the handlers that rename, delete or move a group do nothing.
std::string TCustomFacesManagerForm::SelectedGroup() const
{
    const QList<QListWidgetItem*> items = LVCategory->selectedItems();
    return items.isEmpty() ? std::string() : items.front()->text().toStdString();
}

// Rebuilds the groups, restores a selection and then always turns to the custom page, even if the
// built-in faces were showing. ShowCustomPage refills the face list, so one call here brings the
// whole custom side up to date.
void TCustomFacesManagerForm::FillGroupList(const std::string& select)
{
    TInputConfig* store = Store();
    const TFaceGroupNames names = FaceGroupNames();
    {
        // Keeps clear and setCurrentRow from raising itemSelectionChanged, which would refill the
        // face list from a half-built group list. ShowCustomPage does that once, after the block.
        const QSignalBlocker block(LVCategory);
        LVCategory->clear();
        if (store)
            for (const TFaceGroup& g : BuildFaceGroups(*store, names))
                if (!SameText(g.Name, names.SystemFaceGroup))
                    LVCategory->addItem(ManagerQ(g.Name));
        // A named group is selected if it is listed; if it has gone, no row is selected and all
        // custom faces show. Without a name the first group is taken, but only when there are at
        // least two: with a single group nothing is selected, and the unfiltered list is shown.
        int row = -1;
        for (int i = 0; i < LVCategory->count(); ++i)
            if (!select.empty() && SameText(LVCategory->item(i)->text().toStdString(), select))
                row = i;
        if (row < 0 && select.empty() && LVCategory->count() >= 2)
            row = 0;
        if (row >= 0)
            LVCategory->setCurrentRow(row);
    }
    ShowCustomPage();
}

// Leaves the group selection empty and switches off the six buttons that act on custom faces. The
// group buttons stay enabled; those that need a selected group return when there is none.
void TCustomFacesManagerForm::ShowBuiltInPage()
{
    // Must be set before ShowPreview below, which calls UpdateFaceButtons when the flag is true
    // and could switch the face buttons on again.
    customPage_ = false;
    PageControl->SetActivePageIndex(0);
    btDefaultFaces->setEnabled(false);
    btCustomFaces->setEnabled(true);
    {
        const QSignalBlocker block(LVCategory);
        LVCategory->clearSelection();
    }
    for (ui::TTalvaneButton* b : { btAdd, btDel, btRename, btMove, btUp, btDown })
        b->setEnabled(false);
    ShowPreview(lvSystemFace->currentItem());
}

// Enables only the add button itself, as adding needs no selection. The other face buttons are
// settled through ShowGroupFaces and UpdateFaceButtons.
void TCustomFacesManagerForm::ShowCustomPage()
{
    customPage_ = true;
    PageControl->SetActivePageIndex(1);
    btDefaultFaces->setEnabled(true);
    btCustomFaces->setEnabled(false);
    btAdd->setEnabled(true);
    ShowGroupFaces();
}

// Lists the custom faces of the selected group in store order, or all of them when no group is
// selected. The rows are made afresh, so selection and current row are lost; a caller that wants
// them back restores them, as MoveFace does.
void TCustomFacesManagerForm::ShowGroupFaces()
{
    const std::string group = SelectedGroup();
    {
        // No handler may run while the old rows go, since after a deletion they can still hold
        // pointers to faces that are no longer in the store. The preview and the buttons are
        // therefore refreshed by hand after the block.
        const QSignalBlocker block(lvMyFace);
        lvMyFace->clear();
        TInputConfig* store = Store();
        if (store)
            for (size_t i = size_t(std::max(store->SystemFaceCount, 0)); i < store->Faces.Count(); ++i) {
                TFace* face = store->Faces.At(i);
                if (!group.empty() && !SameText(face->Category, group))
                    continue;
                const std::string small = SmallFacePath(face->FileName);
                // A face whose small picture went missing gets it back.
                if (!ManagerFileExists(small) && ManagerFileExists(face->FileName))
                    TFaceStorer::WriteCompanions(face->FileName);
                // The file is tested again because WriteCompanions may just have made it. If it is
                // still absent the full picture is used, and FaceRow scales that down.
                QImage picture = ManagerPicture(ManagerFileExists(small) ? small : face->FileName);
                FaceRow(lvMyFace, face, picture);
            }
    }
    ShowPreview(nullptr);
    UpdateFaceButtons();
}

void TCustomFacesManagerForm::UpdateFaceButtons()
{
    // On the built-in page ShowBuiltInPage has switched these buttons off, and a late selection
    // signal from the hidden list must not undo that.
    if (!customPage_)
        return;
    const QList<QTreeWidgetItem*> selected = lvMyFace->selectedItems();
    const bool any = !selected.isEmpty();
    btDel->setEnabled(any);
    btRename->setEnabled(any);
    btMove->setEnabled(any);
    const int count = lvMyFace->topLevelItemCount();
    // Moving up is off when row 0 is among the selected rows, moving down when the last row is.
    // With four rows and rows 1 and 3 selected, up is enabled and down is not.
    bool first = false, last = false;
    for (QTreeWidgetItem* item : selected) {
        first = first || lvMyFace->indexOfTopLevelItem(item) == 0;
        last = last || lvMyFace->indexOfTopLevelItem(item) == count - 1;
    }
    btUp->setEnabled(any && !first);
    btDown->setEnabled(any && !last);
}

// Walks the rows from top to bottom instead of using selectedItems(), which does not promise list
// order. btRenameClick relies on this when it takes the first face.
std::vector<TFace*> TCustomFacesManagerForm::SelectedFaces() const
{
    std::vector<TFace*> faces;
    for (int i = 0; i < lvMyFace->topLevelItemCount(); ++i)
        if (lvMyFace->topLevelItem(i)->isSelected())
            faces.push_back(FaceOfRow(lvMyFace->topLevelItem(i)));
    return faces;
}

void TCustomFacesManagerForm::ShowPreview(QTreeWidgetItem* item)
{
    // Clearing first means that a null item, as passed by ShowGroupFaces, leaves an empty preview.
    imgPreview->clear();
    if (TFace* face = FaceOfRow(item)) {
        const std::string preview = PreviewFacePath(face->FileName);
        QImage picture = ManagerPicture(ManagerFileExists(preview) ? preview : face->FileName);
        // Pictures are only ever shrunk; smaller ones keep their size and are centred by the
        // label. One two sides wide and one side high comes out one side wide and half a side
        // high.
        if (picture.width() > kPreviewFaceSide || picture.height() > kPreviewFaceSide)
            picture = picture.scaled(kPreviewFaceSide, kPreviewFaceSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        imgPreview->setPixmap(QPixmap::fromImage(picture));
    }
    if (customPage_)
        UpdateFaceButtons();
}

// The closing step of an edit: writes the store, then rebuilds the lists and selects the group
// named. Call it after the store has been changed and not before, since both steps read the
// changed state.
void TCustomFacesManagerForm::Saved(const std::string& select)
{
    SaveFaceStore();
    FillGroupList(select);
}

// Returns at once; the work happens in the callback when the input box is answered. A name already
// in use gives a hint and leaves the store alone, and results other than Taken and Done end
// silently.
void TCustomFacesManagerForm::btAddCategoryClick()
{
    QPointer<TCustomFacesManagerForm> self(this);
    ui::MyInputBox(Text("StrAddFaceGroup"), Text("StrPlaseWriteFaceGroupName"), "", int(kFaceGroupBytes),
        [self](std::optional<std::string> text) {
            // Covers three cases in one test: the window was closed meanwhile, the host has no
            // store, or the box came back without a text.
            TInputConfig* store = self ? self->Store() : nullptr;
            if (!store || !text)
                return;
            switch (AddFaceCategory(*store, *text)) {
            case TFaceEdit::Taken: self->Hint(self->Text("StrFaceGroupIsAt")); return;
            // The trimmed name is passed on because FillGroupList compares it with the names in
            // the list; surrounding blanks typed by the user could keep the new group from being
            // found.
            case TFaceEdit::Done: self->Saved(TrimFaceText(*text)); return;
            default: return;
            }
        },
        this);
}

// The group is copied when the box opens, so the rename applies to that one whatever is selected
// when the answer arrives.
void TCustomFacesManagerForm::btModiCategoryClick()
{
    const std::string group = SelectedGroup();
    if (group.empty())
        return;
    QPointer<TCustomFacesManagerForm> self(this);
    ui::MyInputBox(Text("StrReNameFaceGroupName"), Text("StrPlaseWriteFaceGroupName"), group, int(kFaceGroupBytes),
        [self, group](std::optional<std::string> text) {
            TInputConfig* store = self ? self->Store() : nullptr;
            if (!store || !text)
                return;
            switch (RenameFaceCategory(*store, group, *text)) {
            case TFaceEdit::Taken: self->Hint(self->Text("StrFaceGroupIsAt")); return;
            case TFaceEdit::Done: self->Saved(TrimFaceText(*text)); return;
            default: return;
            }
        },
        this);
}

// Asks before deleting and does the work in the callback. The group name is captured, while the
// store and the group names are fetched again when the answer comes.
void TCustomFacesManagerForm::btDelCategoryClick()
{
    const std::string group = SelectedGroup();
    TInputConfig* store = Store();
    if (group.empty() || !store)
        return;
    const TFaceGroupNames names = FaceGroupNames();
    // Puts the value in place of the first %s: "Delete %s?" with "Cats" becomes "Delete Cats?". A
    // text without the mark is returned unchanged, so a translation may omit it.
    auto fill = [](std::string text, const std::string& value) {
        const size_t at = text.find("%s");
        if (at != std::string::npos)
            text.replace(at, 2, value);
        return text;
    };
    // This group is refused with a hint before any question is asked.
    if (SameText(group, names.NOFaceCategory)) {
        Hint(fill(Text("StrCannotDelFaceGroup"), group));
        return;
    }
    QPointer<TCustomFacesManagerForm> self(this);
    ui::ShowMessageBox(this, Text("StrConfirmDelFaceGroupYN"), fill(Text("StrConfirmDelFaceGroup"), group),
        ui::TBoxIcon::Question, ui::TBoxButtons::OkCancel, [self, group](ui::TBoxResult answer) {
            TInputConfig* store = self ? self->Store() : nullptr;
            if (!store || answer != ui::TBoxResult::Ok)
                return;
            const TFaceGroupNames names = FaceGroupNames();
            if (DeleteFaceCategory(*store, group, names) == TFaceEdit::Done) {
                // Goes to the NOFaceCategory group when the store lists it after the deletion.
                // Otherwise the empty name lets FillGroupList make its default choice.
                const bool ungrouped = std::any_of(store->FaceCategories.begin(), store->FaceCategories.end(),
                    [&](const std::string& c) { return SameText(c, names.NOFaceCategory); });
                self->Saved(ungrouped ? names.NOFaceCategory : std::string());
            }
        });
}

void TCustomFacesManagerForm::MoveCategory(int step)
{
    TInputConfig* store = Store();
    const int row = LVCategory->currentRow();
    // Both tests are needed: ShowBuiltInPage clears the selection but can leave a current row
    // behind.
    if (!store || row < 0 || LVCategory->selectedItems().isEmpty())
        return;
    // The list shows the categories in their order, then groups only faces name.
    const std::string group = SelectedGroup();
    // The index is searched by name because the row number cannot stand in for it: FillGroupList
    // leaves the system group out of the list. A group that only faces name has no entry here and
    // cannot be moved.
    auto it = std::find_if(store->FaceCategories.begin(), store->FaceCategories.end(),
        [&](const std::string& c) { return SameText(c, group); });
    if (it == store->FaceCategories.end())
        return;
    const size_t index = size_t(it - store->FaceCategories.begin());
    if (MoveFaceCategory(*store, index, step, FaceGroupNames()) == TFaceEdit::Done)
        Saved(group);
}

// Opens the add window and, once faces have been added, refreshes the lists. The callback holds
// the group that was selected at the click, not the one selected later.
void TCustomFacesManagerForm::btAddClick()
{
    QPointer<TCustomFacesManagerForm> self(this);
    const std::string group = SelectedGroup();
    OpenAddFace(this, {}, [self, group](const std::vector<TFace*>& added) {
        if (!self)
            return;
        // Stays on the group shown unless a face went elsewhere, in which case the last such group
        // wins: from "A", faces added to "A" and "B" lead to "B". When no group was selected the
        // name stays empty.
        std::string select = group;
        for (TFace* f : added)
            if (f && !SameText(f->Category, group) && !group.empty())
                select = f->Category;
        self->FillGroupList(select);
    });
    // Offers the selected group as the default, but does not override one the add window already
    // has. FillGroups must follow the assignment so that the form takes it up.
    if (TAddFaceForm* form = AddFaceForm(); form && form->DefaultCategory.empty() && !group.empty()) {
        form->DefaultCategory = group;
        form->FillGroups();
    }
}

// Deletes without asking. The group is read before the store changes and passed to Saved; if
// DropEmptyUngroupedGroup has removed that very group, FillGroupList finds no match and all custom
// faces are shown.
void TCustomFacesManagerForm::btDelClick()
{
    TInputConfig* store = Store();
    const std::vector<TFace*> faces = SelectedFaces();
    if (!store || faces.empty())
        return;
    const std::string group = SelectedGroup();
    DeleteFaces(*store, faces);
    DropEmptyUngroupedGroup(*store, FaceGroupNames());
    Saved(group);
}

void TCustomFacesManagerForm::btRenameClick()
{
    const std::vector<TFace*> faces = SelectedFaces();
    // Only the first selected face is edited, and only one modify dialog exists at a time.
    if (faces.empty() || TheModifyFaceForm())
        return;
    auto* form = new TModifyFaceForm(*faces.front(), this);
    TheModifyFaceForm() = form;
    QPointer<TCustomFacesManagerForm> self(this);
    // The dialog has already written the store when it calls this, so the lists are refilled
    // without going through Saved.
    form->OnSaved = [self, group = SelectedGroup()] {
        if (self)
            self->FillGroupList(group);
    };
    OpenManagerDialog(form);
}

// Opens the group chooser, with the selected group as its starting value, and moves the faces when
// OnChosen fires.
void TCustomFacesManagerForm::btMoveClick()
{
    const std::vector<TFace*> faces = SelectedFaces();
    if (faces.empty() || TheMoveFaceForm())
        return;
    auto* form = new TMoveFaceForm(SelectedGroup(), this);
    TheMoveFaceForm() = form;
    QPointer<TCustomFacesManagerForm> self(this);
    // The faces are looked up again when the answer comes: one may have gone meanwhile.
    std::vector<std::string> codes;
    for (TFace* f : faces)
        codes.push_back(f->MD5Code);
    form->OnChosen = [self, codes](const std::string& text) {
        TInputConfig* store = self ? self->Store() : nullptr;
        if (!store)
            return;
        std::vector<TFace*> moving;
        for (const std::string& code : codes)
            if (TFace* f = store->Faces.Find(code))
                moving.push_back(f);
        const TFaceGroupNames names = FaceGroupNames();
        // The returned name, not the raw text from the dialog, is what gets selected afterwards.
        // The moved faces may have emptied the ungrouped group, so it is dropped before saving.
        const std::string target = MoveFacesToGroup(*store, moving, text, names);
        DropEmptyUngroupedGroup(*store, names);
        self->Saved(target);
    };
    OpenManagerDialog(form);
}

// Moves the current row's face past its visible neighbour. The list may be filtered by group, so
// neighbours can be far apart in the store: with rows for entries 10, 14 and 17, moving the middle
// one up goes from 14 to 10, not to 13.
void TCustomFacesManagerForm::MoveFace(int step)
{
    TInputConfig* store = Store();
    QTreeWidgetItem* item = lvMyFace->currentItem();
    if (!store || !item)
        return;
    const int row = lvMyFace->indexOfTopLevelItem(item);
    // Gives null for row -1 and for a row past the end, which is how a step beyond either edge is
    // stopped.
    QTreeWidgetItem* neighbour = lvMyFace->topLevelItem(row + step);
    if (!neighbour)
        return;
    TFace* face = FaceOfRow(item);
    const int from = FaceIndexOf(*store, face), to = FaceIndexOf(*store, FaceOfRow(neighbour));
    if (from < 0 || to < 0 || !MoveFaceTo(*store, size_t(from), size_t(to)))
        return;
    SaveFaceStore();
    ShowGroupFaces();
    // The rebuild has dropped the current row, so the moved face is found again by its pointer and
    // reselected. This lets the user press the button repeatedly to carry one face along.
    for (int i = 0; i < lvMyFace->topLevelItemCount(); ++i)
        if (FaceOfRow(lvMyFace->topLevelItem(i)) == face) {
            lvMyFace->setCurrentItem(lvMyFace->topLevelItem(i));
            lvMyFace->topLevelItem(i)->setSelected(true);
        }
    UpdateFaceButtons();
}

// Reuses the open window if there is one. It is centred only while hidden, so calling this again
// brings it forward without moving it from where the user put it.
void ShowCustomFacesManager()
{
    if (!TheFaceManager())
        TheFaceManager() = new TCustomFacesManagerForm();
    TCustomFacesManagerForm* form = TheFaceManager();
    if (!form->isVisible()) {
        if (QScreen* screen = form->screen())
            form->move(screen->availableGeometry().center() - QPoint(form->width() / 2, form->height() / 2));
    }
    form->show();
    form->raise();
    form->activateWindow();
}

// ---------------------------------------------------------------- the modify dialog

std::vector<std::string> TModifyFaceForm::TextKeys() { return { "ModifyFaceFormCaption", "StrFaceShortcutIsAt" }; }

// Keeps a reference to the face, not a copy. The fields hold the edited text, and the face is left
// unchanged until btOKClick.
TModifyFaceForm::TModifyFaceForm(TFace& face, QWidget* owner)
    : ui::TTalvaneSkinForm(owner), face_(face)
{
    setObjectName(QStringLiteral("ModifyFaceForm"));
    setWindowFlag(Qt::Window);
    setWindowFlag(Qt::WindowStaysOnTopHint);
    SetSizeable(false);
    resize(377, 152);
    pnlClient = DialogPanel(this);
    auto* box = new QVBoxLayout(pnlClient);
    box->setContentsMargins(14, 12, 14, 10);
    auto* grid = new QHBoxLayout();
    ImgFace = new QLabel(pnlClient);
    ImgFace->setObjectName(QStringLiteral("ImgFace"));
    ImgFace->setFixedSize(19, 19);
    ImgFace->setScaledContents(true);
    grid->addWidget(ImgFace, 0, Qt::AlignTop);
    auto* fields = new QVBoxLayout();
    auto field = [&](const char* labelName, const char* caption, QLineEdit*& edit, const char* name) {
        auto* row = new QHBoxLayout();
        auto* l = new QLabel(QString::fromUtf8(caption), pnlClient);
        l->setObjectName(QString::fromLatin1(labelName));
        l->setFixedWidth(90);
        row->addWidget(l);
        edit = new QLineEdit(pnlClient);
        edit->setObjectName(QString::fromLatin1(name));
        row->addWidget(edit);
        fields->addLayout(row);
    };
    field("lblShortCut", "键盘快捷方式：", edShortCut, "edShortCut");
    field("lblName", "表情名称：", edName, "edName");
    grid->addLayout(fields, 1);
    box->addLayout(grid);
    box->addStretch(1);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    btOK = ManagerButton(pnlClient, "btOK", "保存更改(&S)", 90);
    btOK->setEnabled(false);
    btCancel = ManagerButton(pnlClient, "btCancel", "取消", 75);
    buttons->addWidget(btOK);
    buttons->addWidget(btCancel);
    box->addLayout(buttons);
    LimitFaceEdit(edShortCut, kFaceShortCutBytes);
    LimitFaceEdit(edName, kModifiedFaceNameBytes);

    const std::string small = SmallFacePath(face.FileName);
    ImgFace->setPixmap(QPixmap::fromImage(ManagerPicture(ManagerFileExists(small) ? small : face.FileName)));
    edShortCut->setText(ManagerQ(face.ShortCut));
    edName->setText(ManagerQ(face.Name));
    // Connected after the fields have been filled, so that the initial setText calls do not enable
    // the save button. It is enabled by the first real edit and stays so, even if the text is
    // changed back.
    for (QLineEdit* e : { edShortCut, edName })
        connect(e, &QLineEdit::textChanged, this, [this] { btOK->setEnabled(true); });
    connect(btOK, &QAbstractButton::clicked, this, &TModifyFaceForm::btOKClick);
    connect(btCancel, &QAbstractButton::clicked, this, &QWidget::close);
    SetCancelButton(btCancel);
    TakeMainFormLook(*this);
}

void TModifyFaceForm::LoadLanguage(const std::string& fileName)
{
    // Kept beyond this call because btOKClick reads the message for a taken shortcut from it
    // later.
    languageFile_ = fileName;
    ui::TTalvaneSkinForm::LoadLanguage(fileName);
    setWindowTitle(ManagerQ(WindowText(fileName, "TModifyFaceForm", "ModifyFaceFormCaption", "")));
    SetCustomCaption(windowTitle());
}

void TModifyFaceForm::ApplySkinColor(ui::TColor color)
{
    ui::TTalvaneSkinForm::ApplySkinColor(color);
    if (!pnlClient)
        return;
    PaintPanel(pnlClient, *this);
    btOK->ApplySkinColor(color);
    btCancel->ApplySkinColor(color);
}

void TModifyFaceForm::btOKClick()
{
    TInputConfig* store = FaceWindowsHost().Store ? FaceWindowsHost().Store() : nullptr;
    // The face may have left the store while the dialog was open. Only its address is compared
    // here, and the dialog closes without reading the face when it is not found.
    if (!store || FaceIndexOf(*store, &face_) < 0) {
        close();
        return;
    }
    // A taken shortcut leaves the dialog open with the text as typed, so another can be tried.
    // Other results go on to save and close.
    if (ModifyFace(*store, face_, edShortCut->text().toStdString(), edName->text().toStdString()) == TFaceEdit::Taken) {
        ui::ShowMessageBox(this, FaceMainText("StrHint", "提示"),
            WindowText(languageFile_, "TModifyFaceForm", "StrFaceShortcutIsAt", ""));
        return;
    }
    // Written at once, as every other change of the manager is.
    SaveFaceStore();
    // Moved into a local before close, because closing puts this form up for deletion and the
    // callback should not depend on its members. It runs after SaveFaceStore, so the manager
    // refills from the changed state.
    std::function<void()> saved = std::move(OnSaved);
    close();
    if (saved)
        saved();
}

// ---------------------------------------------------------------- the move dialog

std::vector<std::string> TMoveFaceForm::TextKeys() { return { "MoveFaceFormCaption" }; }

// Only asks for a name: the move itself is done by the OnChosen callback set in btMoveClick, so
// this form never changes the store.
TMoveFaceForm::TMoveFaceForm(const std::string& defaultCategory, QWidget* owner)
    : ui::TTalvaneSkinForm(owner)
{
    setObjectName(QStringLiteral("MoveFaceForm"));
    setWindowFlag(Qt::Window);
    setWindowFlag(Qt::WindowStaysOnTopHint);
    SetSizeable(false);
    resize(275, 98);
    pnlClient = DialogPanel(this);
    auto* box = new QVBoxLayout(pnlClient);
    box->setContentsMargins(12, 8, 12, 8);
    auto* row = new QHBoxLayout();
    lbHint = new QLabel(QStringLiteral("请选择组"), pnlClient);
    lbHint->setObjectName(QStringLiteral("lbHint"));
    row->addWidget(lbHint);
    cbCategory = new QComboBox(pnlClient);
    cbCategory->setObjectName(QStringLiteral("cbCategory"));
    // Lets the user type a group that is not in the list. It must come before LimitFaceEdit below,
    // as a combo box has no lineEdit until it is editable.
    cbCategory->setEditable(true);
    row->addWidget(cbCategory, 1);
    box->addLayout(row);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    btOK = ManagerButton(pnlClient, "btOK", "确定", 75);
    btCancel = ManagerButton(pnlClient, "btCancel", "取消", 75);
    buttons->addWidget(btOK);
    buttons->addWidget(btCancel);
    box->addLayout(buttons);
    LimitFaceEdit(cbCategory->lineEdit(), kFaceGroupBytes);
    TInputConfig* store = FaceWindowsHost().Store ? FaceWindowsHost().Store() : nullptr;
    const TFaceGroupNames names = FaceGroupNames();
    // Without a store the list still offers one choice, NOFaceCategory.
    for (const std::string& g : store ? CustomFaceGroupChoices(*store, names) : std::vector<std::string> { names.NOFaceCategory })
        cbCategory->addItem(ManagerQ(g));
    // No default takes the first choice. Otherwise the whole text is matched without regard to
    // case, so "cats" finds "Cats"; no match gives -1, and the box starts blank instead of on some
    // other group.
    const int at = defaultCategory.empty() ? 0 : cbCategory->findText(ManagerQ(defaultCategory), Qt::MatchFixedString);
    cbCategory->setCurrentIndex(at);
    if (at < 0)
        cbCategory->setEditText(QString());
    connect(btOK, &QAbstractButton::clicked, this, [this] {
        // Callback and text are both taken out before close, after which nothing of this form is
        // used. Cancelling only closes the dialog, so OnChosen is not called then.
        auto chosen = std::move(OnChosen);
        const std::string text = cbCategory->currentText().toStdString();
        close();
        if (chosen)
            chosen(text);
    });
    connect(btCancel, &QAbstractButton::clicked, this, &QWidget::close);
    SetCancelButton(btCancel);
    TakeMainFormLook(*this);
}

void TMoveFaceForm::LoadLanguage(const std::string& fileName)
{
    languageFile_ = fileName;
    ui::TTalvaneSkinForm::LoadLanguage(fileName);
    setWindowTitle(ManagerQ(WindowText(fileName, "TMoveFaceForm", "MoveFaceFormCaption", "")));
    SetCustomCaption(windowTitle());
}

void TMoveFaceForm::ApplySkinColor(ui::TColor color)
{
    ui::TTalvaneSkinForm::ApplySkinColor(color);
    // As in the other forms, a colour that comes before the panel exists is handled by the base
    // class alone.
    if (!pnlClient)
        return;
    PaintPanel(pnlClient, *this);
    btOK->ApplySkinColor(color);
    btCancel->ApplySkinColor(color);
}

} // namespace talvane::windows
