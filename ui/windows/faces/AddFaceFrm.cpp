/*
 * Lets the user pick picture files and turns them into stored faces, then hands the result to
 * whoever opened the dialog. OpenAddFace creates the single form and gives it the handler;
 * ChooseFiles, reached by browsing or by a preset file, remembers the paths and sets the fields
 * for one file or for several. btOKClick makes the faces from those paths and fields, stores them,
 * lists their groups and saves, in that order. Finish then closes the form and passes the faces
 * on, while Cancel closes it without calling the handler.
 */
#include "ui/windows/faces/AddFaceFrm.h"

#include "platform/Log.h"
#include "ui/controls/TalvaneUIShared.h"
#include "ui/controls/TalvaneButtons.h"
#include "ui/controls/TalvaneMessageBox.h"
#include "ui/windows/faces/logic/FaceStore.h"
#include "ui/windows/messages/MessageWindows.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGuiApplication>
#include <QScreen>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace talvane::windows {

namespace {

// The form deletes itself on closing, and the QPointer then turns null by itself, so no code has
// to reset it before the dialog can be opened again.
QPointer<TAddFaceForm>& OpenAddFaceForm()
{
    static QPointer<TAddFaceForm> form;
    return form;
}

QString AddFaceQ(const std::string& text) { return QString::fromStdString(text); }

} // namespace

TAddFaceForm* AddFaceForm() { return OpenAddFaceForm().data(); }

// Lists the keys this form passes to Text, so a new key used there belongs here too. StrHint is
// absent because it is read through FaceMainText.
std::vector<std::string> TAddFaceForm::TextKeys()
{
    return { "AddFaceFormCaption", "StrSelectNFile", "StrFaceExistent", "StrShortcutFaceExistent", "StrSaveFaceImage",
        "StrNShortcutConflict", "StrNFaceExistent", "StrImageSizeOvertop", "StrIgnoreFaceHint", "StrPictureFilter" };
}

// Returns a reference, so assigning to it replaces the dialog for every later browse. The default
// one opens without blocking and calls answer once files are accepted; a cancelled dialog never
// calls it. The filter text holds several filters parted by ";;", so "A (*.gif);;B (*.png)" gives
// two entries.
TAddFaceForm::TPictureDialog& TAddFaceForm::PictureDialog()
{
    static TPictureDialog dialog = [](QWidget* parent, const std::string& filter,
                                       std::function<void(const std::vector<std::string>&)> answer) {
        auto* d = new QFileDialog(parent);
        d->setFileMode(QFileDialog::ExistingFiles);
        d->setNameFilters(QString::fromStdString(filter).split(QStringLiteral(";;")));
        d->setAttribute(Qt::WA_DeleteOnClose);
        QObject::connect(d, &QFileDialog::filesSelected, d, [answer = std::move(answer)](const QStringList& files) {
            std::vector<std::string> paths;
            for (const QString& f : files)
                paths.push_back(f.toStdString());
            answer(paths);
        });
        d->open();
    };
    return dialog;
}

TAddFaceForm::TAddFaceForm(QWidget* owner)
    : ui::TTalvaneSkinForm(owner)
{
    setObjectName(QStringLiteral("AddFaceForm"));
    setAttribute(Qt::WA_DeleteOnClose);
    // Its own taskbar button: a window of its own, not a child of the opener.
    setWindowFlag(Qt::Window);
    SetSizeable(false);
    resize(416, 307);
    auto* box = MakeClientPanel(pnlClient, QMargins(16, 12, 16, 10), 8);
    auto label = [this](const char* name, const char* text) {
        auto* l = new QLabel(QString::fromUtf8(text), pnlClient);
        l->setObjectName(QString::fromLatin1(name));
        return l;
    };
    auto* grid = new QGridLayout();
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(8);
    grid->addWidget(label("lblFile", "图片文件："), 0, 0);
    edFileNames = new QLineEdit(pnlClient);
    edFileNames->setObjectName(QStringLiteral("edFileNames"));
    edFileNames->setReadOnly(true);
    ui::ShowReadOnly(edFileNames);
    grid->addWidget(edFileNames, 0, 1);
    btBrowse = new ui::TTalvaneButton(QStringLiteral("查找图片..."), pnlClient);
    btBrowse->setObjectName(QStringLiteral("btBrowse"));
    btBrowse->setFixedSize(80, 23);
    grid->addWidget(btBrowse, 0, 2);
    grid->addWidget(label("lblSize", "大小不能超过500KB"), 1, 1, 1, 2);
    grid->addWidget(label("lblShortCut", "快捷方式："), 2, 0);
    edShortCut = new QLineEdit(pnlClient);
    edShortCut->setObjectName(QStringLiteral("edShortCut"));
    grid->addWidget(edShortCut, 2, 1);
    grid->addWidget(label("lblName", "表情名称："), 3, 0);
    edName = new QLineEdit(pnlClient);
    edName->setObjectName(QStringLiteral("edName"));
    grid->addWidget(edName, 3, 1);
    grid->addWidget(label("lblCategory", "所在分组："), 4, 0);
    cbCategory = new QComboBox(pnlClient);
    cbCategory->setObjectName(QStringLiteral("cbCategory"));
    cbCategory->setEditable(true);
    grid->addWidget(cbCategory, 4, 1);
    grid->setColumnStretch(1, 1);
    box->addLayout(grid);
    cbAutoShortCut = new QCheckBox(QStringLiteral("使用文件名做为快捷方式"), pnlClient);
    cbAutoShortCut->setObjectName(QStringLiteral("cbAutoShortCut"));
    cbAutoName = new QCheckBox(QStringLiteral("使用文件名做为表情名称"), pnlClient);
    cbAutoName->setObjectName(QStringLiteral("cbAutoName"));
    cbAutoName->setChecked(true);
    // These two choices matter for several files only, so they stay hidden until ChooseFiles gets
    // more than one. Names from the file names are on by default, shortcuts are not.
    cbAutoShortCut->hide();
    cbAutoName->hide();
    box->addWidget(cbAutoShortCut);
    box->addWidget(cbAutoName);
    box->addStretch(1);
    lblState = new QLabel(pnlClient);
    lblState->setObjectName(QStringLiteral("lblState"));
    box->addWidget(lblState);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    btOK = new ui::TTalvaneButton(QStringLiteral("确定"), pnlClient);
    btOK->setObjectName(QStringLiteral("btOK"));
    btOK->setFixedSize(75, 23);
    btOK->setEnabled(false);
    btCancel = new ui::TTalvaneButton(QStringLiteral("取消"), pnlClient);
    btCancel->setObjectName(QStringLiteral("btCancel"));
    btCancel->setFixedSize(75, 23);
    buttons->addWidget(btOK);
    buttons->addWidget(btCancel);
    box->addLayout(buttons);

    LimitFaceEdit(edShortCut, kFaceShortCutBytes);
    LimitFaceEdit(edName, kFaceNameBytes);
    LimitFaceEdit(cbCategory->lineEdit(), kFaceGroupBytes);
    // The box is read-only to the user, so its text changes through ChooseFiles, and OK stays off
    // until that has filled it.
    connect(edFileNames, &QLineEdit::textChanged, this, [this](const QString& text) { btOK->setEnabled(!text.isEmpty()); });
    connect(btBrowse, &QAbstractButton::clicked, this, [this] {
        // The file dialog answers later, when this form may already be gone; the guarded pointer
        // then reads null and the answer is dropped.
        QPointer<TAddFaceForm> self(this);
        PictureDialog()(this, Text("StrPictureFilter"), [self](const std::vector<std::string>& files) {
            if (self && !files.empty())
                self->ChooseFiles(files);
        });
    });
    connect(btOK, &QAbstractButton::clicked, this, &TAddFaceForm::btOKClick);
    connect(btCancel, &QAbstractButton::clicked, this, &QWidget::close);
    SetCancelButton(btCancel);
    TakeMainFormLook(*this);
    FillGroups();
}

TAddFaceForm::~TAddFaceForm() = default;

std::string TAddFaceForm::Text(const char* key) const { return WindowText(languageFile_, "TAddFaceForm", key, ""); }

void TAddFaceForm::LoadLanguage(const std::string& fileName)
{
    // Stored first because Text, used for the caption below, looks its keys up in this file.
    languageFile_ = fileName;
    ui::TTalvaneSkinForm::LoadLanguage(fileName);
    setWindowTitle(AddFaceQ(Text("AddFaceFormCaption")));
    SetCustomCaption(windowTitle());
}

void TAddFaceForm::ApplySkinColor(ui::TColor color)
{
    ui::TTalvaneSkinForm::ApplySkinColor(color);
    // Without the client panel there are no controls of this form to colour yet, so the base
    // form's part is enough.
    if (!pnlClient)
        return;
    PaintPanel(pnlClient, *this);
    for (ui::TTalvaneButton* b : { btBrowse, btOK, btCancel })
        b->ApplySkinColor(color);
}

// The constructor runs this while DefaultCategory is still empty, which selects the first group. A
// caller that sets DefaultCategory afterwards has to call it again for the choice to show. With no
// store, the box offers the NOFaceCategory name alone.
void TAddFaceForm::FillGroups()
{
    cbCategory->clear();
    TInputConfig* store = FaceWindowsHost().Store ? FaceWindowsHost().Store() : nullptr;
    const TFaceGroupNames names = FaceGroupNames();
    std::vector<std::string> groups = store ? CustomFaceGroupChoices(*store, names) : std::vector<std::string> { names.NOFaceCategory };
    for (const std::string& g : groups)
        cbCategory->addItem(AddFaceQ(g));
    if (DefaultCategory.empty()) {
        cbCategory->setCurrentIndex(0);
        return;
    }
    // MatchFixedString compares whole texts and ignores letter case. A group that is not listed
    // gives -1, which leaves nothing selected, and the edit text is then emptied as well.
    const int at = cbCategory->findText(AddFaceQ(DefaultCategory), Qt::MatchFixedString);
    cbCategory->setCurrentIndex(at);
    if (at < 0)
        cbCategory->setEditText(QString());
}

// One file gets editable name and shortcut fields, both proposed from its file name and each cut
// to its own byte limit. Several files cannot share those fields, so they are cleared and disabled
// and the two check boxes appear instead; the names are then worked out file by file in btOKClick.
void TAddFaceForm::ChooseFiles(const std::vector<std::string>& files)
{
    files_ = files;
    const bool one = files.size() == 1;
    edShortCut->setEnabled(one);
    edName->setEnabled(one);
    cbAutoShortCut->setVisible(!one);
    cbAutoName->setVisible(!one);
    if (one) {
        edFileNames->setText(AddFaceQ(files.front()));
        const std::string name = CutFaceText(FaceDefaultName(files.front()), kFaceNameBytes);
        edName->setText(AddFaceQ(name));
        edShortCut->setText(AddFaceQ(CutFaceText(FaceDefaultName(files.front()), kFaceShortCutBytes)));
    } else {
        char count[32];
        std::snprintf(count, sizeof count, "%d", static_cast<int>(files.size()));
        std::string text = Text("StrSelectNFile");
        // The count is put in by replacing the text "%d", so three files turn it into "3". The
        // language text is never used as a format string, and one without "%d" is shown unchanged.
        const size_t at = text.find("%d");
        if (at != std::string::npos)
            text.replace(at, 2, count);
        edFileNames->setText(AddFaceQ(text));
        edName->clear();
        edShortCut->clear();
    }
}

void TAddFaceForm::PresetFile(const std::string& file)
{
    ChooseFiles({ file });
    btBrowse->setEnabled(false);
}

void TAddFaceForm::btOKClick()
{
    TInputConfig* store = FaceWindowsHost().Store ? FaceWindowsHost().Store() : nullptr;
    // With nowhere to store or nothing chosen, the form just closes and, as with Cancel, OnAdded
    // is not called.
    if (!store || files_.empty()) {
        close();
        return;
    }
    const TFaceGroupNames names = FaceGroupNames();
    const std::string folder = FaceWindowsHost().MyFacesFolder ? FaceWindowsHost().MyFacesFolder() : std::string();
    TFaceStorer storer(*store, folder, names);
    const std::string group = TrimFaceText(cbCategory->currentText().toStdString());
    std::vector<std::unique_ptr<TFace>> faces;
    const std::string hint = FaceMainText("StrHint", "提示");
    if (files_.size() == 1) {
        const std::string shortCut = TrimFaceText(edShortCut->text().toStdString());
        // An empty shortcut is allowed and skips this check; only a typed one has to be free.
        if (!shortCut.empty() && FaceShortCutTaken(*store, shortCut)) {
            // The message belongs to the opener's window rather than to this form, which closes
            // right after it.
            ui::ShowMessageBox(parentWidget(), hint, Text("StrShortcutFaceExistent"));
            // The list holds one null entry, which tells the handler that the one file gave no
            // face.
            Finish({ nullptr });
            return;
        }
        auto face = storer.MakeFace(files_.front(), shortCut, group, TrimFaceText(edName->text().toStdString()));
        if (!face) {
            ui::ShowMessageBox(parentWidget(), hint, Text("StrFaceExistent"));
            Finish({ nullptr });
            return;
        }
        faces.push_back(std::move(face));
    } else {
        for (const std::string& file : files_) {
            const std::string name = cbAutoName->isChecked() ? FaceDefaultName(file) : std::string();
            const std::string shortCut = cbAutoShortCut->isChecked() ? CutFaceText(name, kFaceShortCutBytes) : std::string();
            // A null from MakeFace is kept in the list, so the faces handed to StoreFaces match
            // files_ in number and order.
            faces.push_back(storer.MakeFace(file, shortCut, group, CutFaceText(name, kFaceNameBytes)));
        }
    }
    TFaceStoreCounts counts;
    const std::string saving = Text("StrSaveFaceImage");
    // Shows the progress in the state label, for example the saving text followed by "... 2/5" at
    // the second of five files. It refers to the local text saving, so it must not be kept beyond
    // this call.
    std::vector<TFace*> added = storer.StoreFaces(std::move(faces), counts, [this, &saving](int n, int count) {
        lblState->setText(AddFaceQ(saving + "... " + std::to_string(n) + "/" + std::to_string(count)));
    });
    // A new group typed in the box is listed, so the face is written with it.
    for (TFace* f : added)
        if (f)
            ListFaceGroup(*store, f->Category, names);
    lblState->clear();
    if (!counts.Failed) {
        // Saving follows the group listing above, so a newly typed group and its faces go out
        // together.
        SaveFaceStore();
        // The summary of passed-over files appears only when something was counted; otherwise the
        // dialog closes without a message.
        if (counts.Any()) {
            TFaceSummaryTexts texts;
            texts.StrNShortcutConflict = Text("StrNShortcutConflict");
            texts.StrNFaceExistent = Text("StrNFaceExistent");
            texts.StrImageSizeOvertop = Text("StrImageSizeOvertop");
            ui::ShowMessageBox(parentWidget(), Text("StrIgnoreFaceHint"), FaceStoreSummary(counts, texts));
        }
    }
    Finish(added);
}

// The handler is moved into a local first because close() sets off the form's deletion, and the
// handler must not depend on the form's member after that. It runs last, with the form already
// closed, and having been moved out it is called for one result only.
void TAddFaceForm::Finish(const std::vector<TFace*>& added)
{
    FreeFacePicker();
    TAddedFaces done = std::move(OnAdded);
    close();
    if (done)
        done(added);
}

void OpenAddFace(QWidget* owner, const std::string& pictureFile, TAddedFaces added)
{
    // A second request while the dialog is open changes nothing in the open form; its picture is
    // ignored and its handler is dropped without being called.
    if (OpenAddFaceForm()) {
        platform::Log(platform::LogLevel::Info, "faces", "the add dialog is open already");
        return;
    }
    auto* form = new TAddFaceForm(owner);
    OpenAddFaceForm() = form;
    form->OnAdded = std::move(added);
    if (!pictureFile.empty())
        form->PresetFile(pictureFile);
    // Centred on the desktop the opener is on.
    QScreen* screen = owner && owner->screen() ? owner->screen() : QGuiApplication::primaryScreen();
    // The form's top left corner goes half its size up and left of the middle of the free screen
    // area: at 416 by 307 that is 208 left and 153 up. With no owner, the primary screen is used.
    if (screen)
        form->move(screen->availableGeometry().center() - QPoint(form->width() / 2, form->height() / 2));
    form->show();
    form->raise();
    form->activateWindow();
}

} // namespace talvane::windows
