/*
 * Shows the user's faces page by page and hands the clicked one to the caller of ShowFacePicker.
 * The grid widget only turns mouse and paint events into cell numbers; the form answers them
 * through its paging object, which maps a cell to an index in the face list, and looks that index
 * up in the host's store anew each time. Group changes, paging and skin changes all end in
 * RenderPage, which drops the hover state and repaints. Small pictures are cached by face index,
 * so ReloadFaces has to run after the face list changes.
 */
#include "ui/windows/faces/SelFaceFrm.h"

#include "platform/Log.h"
#include "ui/controls/MyInputBox.h"
#include "ui/controls/TalvaneButtons.h"
#include "ui/controls/TalvaneUIShared.h"
#include "ui/windows/messages/MessageWindows.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QMouseEvent>
#include <QMovie>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QTabBar>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

namespace talvane::windows {

namespace {

constexpr int kPickerGridWidth = kFaceCellSize * kFaceColumns;   // 407
constexpr int kPickerGridHeight = kFaceCellSize * kFaceRows;     // 222
constexpr int kPickerPreviewPanel = 96;

// The QPointer empties itself when the form is deleted, so SelFaceForm then returns nullptr and
// the next ShowFacePicker builds a new form.
QPointer<TSelFaceForm>& ThePicker()
{
    static QPointer<TSelFaceForm> picker;
    return picker;
}

// Asks the host for the store at each call instead of keeping it, since there is none while logged
// out. No store or an index outside the list gives nullptr, which lets callers pass on the -1 of
// FaceInCell unchecked.
const TFace* PickerFace(int index)
{
    TInputConfig* store = FaceWindowsHost().Store ? FaceWindowsHost().Store() : nullptr;
    if (!store || index < 0 || size_t(index) >= store->Faces.Count())
        return nullptr;
    return store->Faces.At(size_t(index));
}

bool PickerFileExists(const std::string& path) { return QFileInfo(QString::fromStdString(path)).isFile(); }

QToolButton* PagingButton(QWidget* parent, const char* name, const QString& glyph)
{
    auto* b = new QToolButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setText(glyph);
    b->setAutoRaise(true);
    b->setFixedSize(20, 19);
    // Stays disabled until RenderPage finds a page to go to.
    b->setEnabled(false);
    return b;
}

} // namespace

TSelFaceForm* SelFaceForm() { return ThePicker().data(); }

TFaceGrid::TFaceGrid(TSelFaceForm& form, QWidget* parent)
    : QWidget(parent), form_(form)
{
    setObjectName(QStringLiteral("imgFaces"));
    // Without tracking, move events arrive only while a mouse button is held, and hovering would
    // show nothing.
    setMouseTracking(true);
    setFixedSize(kPickerGridWidth, kPickerGridHeight);
}

void TFaceGrid::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    form_.PaintCells(p);
}

void TFaceGrid::mouseMoveEvent(QMouseEvent* event)
{
    form_.HoverCell(FaceCellAt(event->position().toPoint().x(), event->position().toPoint().y()));
}

void TFaceGrid::mousePressEvent(QMouseEvent* event)
{
    form_.ClickCell(FaceCellAt(event->position().toPoint().x(), event->position().toPoint().y()));
}

void TFaceGrid::leaveEvent(QEvent*)
{
    // A hint still waiting for its 300 ms must not pop up once the pointer is outside the grid.
    form_.HitTimer.stop();
    QToolTip::hideText();
    form_.HidePreview();
}

// Creates every child widget and connects the signals before loading faces and colours:
// ReloadFaces and ApplySkinColor both end in RenderPage, which uses the page label, the paging
// buttons, the preview and the grid.
TSelFaceForm::TSelFaceForm(QWidget* parent)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("SelFaceForm"));
    // The 4 is the layout margin of 2 on both sides: 407 + 4 = 411 wide, and 222 + 37 + 17 = 276
    // high.
    setFixedSize(kPickerGridWidth + 4, kPickerGridHeight + kFaceCellSize + 17);
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(2, 2, 2, 2);
    box->setSpacing(2);
    imgFaces = new TFaceGrid(*this, this);
    box->addWidget(imgFaces);
    auto* row = new QHBoxLayout();
    row->setSpacing(2);
    TabSetGroup = new QTabBar(this);
    TabSetGroup->setObjectName(QStringLiteral("TabSetGroup"));
    TabSetGroup->setShape(QTabBar::RoundedSouth);
    TabSetGroup->setExpanding(false);
    TabSetGroup->setUsesScrollButtons(true);
    TabSetGroup->setDrawBase(false);
    TabSetGroup->setFixedHeight(21);
    row->addWidget(TabSetGroup, 1);
    spbFirst = PagingButton(this, "spbFirst", QStringLiteral("|◀"));
    spbPrev = PagingButton(this, "spbPrev", QStringLiteral("◀"));
    lblPage = new QLabel(QStringLiteral("0/0"), this);
    lblPage->setObjectName(QStringLiteral("lblPage"));
    lblPage->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    lblPage->setMinimumWidth(34);
    spbNext = PagingButton(this, "spbNext", QStringLiteral("▶"));
    spbLast = PagingButton(this, "spbLast", QStringLiteral("▶|"));
    for (QWidget* w : std::initializer_list<QWidget*> { spbFirst, spbPrev, lblPage, spbNext, spbLast })
        row->addWidget(w);
    box->addLayout(row);
    auto* bottom = new QHBoxLayout();
    spbFaceManager = new ui::TTalvaneSpeedButton(this);
    spbFaceManager->setObjectName(QStringLiteral("spbFaceManager"));
    const std::string language = MainLanguageFile();
    spbFaceManager->setText(QString::fromStdString(WindowText(language, "TSelFaceForm", "spbFaceManager.Caption", "")));
    spbFaceManager->setToolTip(QString::fromStdString(WindowText(language, "TSelFaceForm", "spbFaceManager.Hint", "")));
    spbFaceManager->setFixedHeight(22);
    spbFaceManager->SetIcon(QIcon(QPixmap::fromImage(ui::FilePicture(
        QString::fromStdString(ui::UIProgramFolder() + "Images/Small/FaceManager.png")))));
    spbFaceManager->SetLayout(ui::TTalvaneSpeedButton::blGlyphLeft);
    bottom->addWidget(spbFaceManager);
    bottom->addStretch(1);
    box->addLayout(bottom);

    // A child of the grid, so its position counts from the grid's corner. The starting x of 0
    // matters: ShowPreview passes it to FacePreviewLeft as the panel's current side.
    pnlPreview = new QWidget(imgFaces);
    pnlPreview->setObjectName(QStringLiteral("pnlPreview"));
    pnlPreview->setGeometry(0, -200, kPickerPreviewPanel, kPickerPreviewPanel);
    pnlPreview->setAutoFillBackground(true);
    pnlPreview->setAttribute(Qt::WA_StyledBackground);
    imgPreview = new QLabel(pnlPreview);
    imgPreview->setObjectName(QStringLiteral("imgPreview"));
    imgPreview->setGeometry(2, 2, kPreviewFaceSide, kPreviewFaceSide);
    imgPreview->setAlignment(Qt::AlignCenter);
    pnlPreview->hide();

    HitTimer.setInterval(300);
    // One shot per cell: HoverCell restarts the wait when the pointer reaches another cell with a
    // hint, while moves inside the same cell leave it running.
    HitTimer.setSingleShot(true);
    connect(&HitTimer, &QTimer::timeout, this, &TSelFaceForm::ShowHint);
    connect(spbFirst, &QAbstractButton::clicked, this, [this] { paging_.First(); RenderPage(); });
    connect(spbPrev, &QAbstractButton::clicked, this, [this] { paging_.Prev(); RenderPage(); });
    connect(spbNext, &QAbstractButton::clicked, this, [this] { paging_.Next(); RenderPage(); });
    connect(spbLast, &QAbstractButton::clicked, this, [this] { paging_.Last(); RenderPage(); });
    connect(TabSetGroup, &QTabBar::currentChanged, this, &TSelFaceForm::SelectTab);
    connect(spbFaceManager, &QAbstractButton::clicked, this, [] { ShowCustomFacesManager(); });

    ReloadFaces();
    const ui::TMainFormLook look = ui::MainFormLook();
    ApplySkinColor(look.UIMainColor.value_or(ui::clSilver));
}

TSelFaceForm::~TSelFaceForm() { QToolTip::hideText(); }

void TSelFaceForm::ApplySkinColor(ui::TColor color)
{
    borderBrush_ = ui::TintColor(15724527, color);
    borderPen_ = ui::TintColor(7368816, color);
    previewPen_ = ui::TintColor(7368816, color);
    spbFaceManager->ApplySkinColor(color);
    QPalette p = palette();
    p.setColor(QPalette::Window, ui::ToQColor(borderBrush_));
    p.setColor(QPalette::Button, ui::ToQColor(borderBrush_));
    setPalette(p);
    setAutoFillBackground(true);
    QPalette preview = pnlPreview->palette();
    preview.setColor(QPalette::Window, Qt::white);
    pnlPreview->setPalette(preview);
    // White inside a one-pixel frame of the preview pen.
    pnlPreview->setStyleSheet(QStringLiteral("#pnlPreview { background: white; border: 1px solid %1; }")
                                  .arg(ui::ToQColor(previewPen_).name()));
    RenderPage();
}

void TSelFaceForm::ReloadFaces()
{
    hotCell_ = -1;
    // The key is the face index, and after an edit of the list another face may stand at the same
    // index.
    pictures_.clear();
    TInputConfig* store = FaceWindowsHost().Store ? FaceWindowsHost().Store() : nullptr;
    // While logged out there is no store; one empty built-in group then keeps a single tab and the
    // page text 0/0.
    paging_.Reload(store ? BuildFaceGroups(*store, FaceGroupNames()) : std::vector<TFaceGroup> { { FaceGroupNames().SystemFaceGroup, {} } });
    // Removing and adding tabs moves the current tab, and each move would run SelectTab while the
    // bar is half built.
    const QSignalBlocker block(TabSetGroup);
    while (TabSetGroup->count())
        TabSetGroup->removeTab(0);
    // Tabs stand in the order of the groups, which SelectTab relies on to turn a tab index into a
    // group.
    for (const TFaceGroup& g : paging_.Groups())
        TabSetGroup->addTab(QString::fromStdString(g.Name));
    TabSetGroup->setCurrentIndex(0);
    RenderPage();
}

void TSelFaceForm::SelectTab(int index)
{
    // QTabBar reports -1 when no tab is current.
    if (index < 0 || size_t(index) >= paging_.Groups().size())
        return;
    hotCell_ = -1;
    paging_.SelectGroup(paging_.Groups()[size_t(index)].Name);
    RenderPage();
}

void TSelFaceForm::RenderPage()
{
    lblPage->setText(QString::fromStdString(paging_.PageText()));
    spbPrev->setEnabled(paging_.CanPrev());
    spbNext->setEnabled(paging_.CanNext());
    spbFirst->setEnabled(spbPrev->isEnabled());
    spbLast->setEnabled(spbNext->isEnabled());
    // Other faces fill the cells: the preview and hint of the one under the pointer go.
    HitTimer.stop();
    QToolTip::hideText();
    HidePreview();
    // HoverCell ignores a cell that is already hot. With -1 here, the next move over the same cell
    // brings up the preview of the face that is there now.
    hotCell_ = -1;
    imgFaces->update();
}

// Reads a picture the first time its cell is painted and keeps it until ReloadFaces, taking the
// small companion file when there is one and the face's own file otherwise. A failed read is kept
// as a null image, which PaintCells leaves out, so the file is not tried again at every paint. The
// reference stays valid while more pictures are added, because map entries do not move.
const QImage& TSelFaceForm::SmallPicture(int faceIndex)
{
    auto it = pictures_.find(faceIndex);
    if (it != pictures_.end())
        return it->second;
    QImage picture;
    if (const TFace* face = PickerFace(faceIndex)) {
        const std::string small = SmallFacePath(face->FileName);
        QImageReader reader(QString::fromStdString(PickerFileExists(small) ? small : face->FileName));
        picture = reader.read();
    }
    return pictures_.emplace(faceIndex, std::move(picture)).first->second;
}

void TSelFaceForm::PaintCells(QPainter& p)
{
    for (int c = 0; c < kFacesPerPage; ++c) {
        // Cells count row by row: cell 14 is column 14 % 11 = 3 and row 14 / 11 = 1, so its corner
        // is at x = 111, y = 37.
        const int x = (c % kFaceColumns) * kFaceCellSize, y = (c / kFaceColumns) * kFaceCellSize;
        if (c == hotCell_) {
            p.setPen(ui::ToQColor(borderPen_));
            p.setBrush(ui::ToQColor(ui::TintColor(0xDDDDDD, borderPen_)));
        } else {
            p.setPen(ui::ToQColor(borderBrush_));
            p.setBrush(ui::ToQColor(borderBrush_));
        }
        // The one-pixel outline adds to the given size, so 36 fills the 37 pixels of a cell. The
        // white square below covers 33 pixels from offset 2, which leaves a 2-pixel frame on each
        // side.
        p.drawRect(x, y, kFaceCellSize - 1, kFaceCellSize - 1);
        p.setPen(QColor(0xC0, 0xC0, 0xC0));
        p.setBrush(Qt::white);
        p.drawRect(x + 2, y + 2, kFaceCellSize - 5, kFaceCellSize - 5);
        const int face = paging_.FaceInCell(c);
        if (face < 0)
            continue;
        const QImage& picture = SmallPicture(face);
        if (!picture.isNull())
            p.drawImage(QRect(x + 6, y + 6, kSmallFaceSide, kSmallFaceSide), picture);
    }
}

void TSelFaceForm::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setPen(ui::ToQColor(borderPen_));
    p.setBrush(ui::ToQColor(borderBrush_));
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

std::string TSelFaceForm::HintText() const
{
    const TFace* face = PickerFace(paging_.FaceInCell(hotCell_));
    if (!face)
        return {};
    // Trimming serves only the test for blanks; the hint itself shows both texts as stored.
    const std::string name = TrimFaceText(face->Name), shortCut = TrimFaceText(face->ShortCut);
    if (name.empty() && shortCut.empty())
        return {};
    return face->Name + " " + face->ShortCut;
}

bool TSelFaceForm::PreviewShown() const { return pnlPreview->isVisible(); }

// Acts only when the pointer changes cells. The old cell's hint is cancelled first, then a face
// gets its preview at once and its hint after the timer, if it has any text.
void TSelFaceForm::HoverCell(int cell)
{
    if (cell == hotCell_)
        return;
    HitTimer.stop();
    QToolTip::hideText();
    hotCell_ = -1;
    const int face = paging_.FaceInCell(cell);
    if (face >= 0) {
        // Has to be set before the next calls: HintText finds its face through hotCell_, and
        // ShowPreview takes the column from it.
        hotCell_ = cell;
        if (!HintText().empty())
            HitTimer.start();
        ShowPreview(face);
    } else {
        HidePreview();
    }
    // A cell without a face becomes hot as well and is painted so; -1 leaves no cell marked.
    hotCell_ = cell;
    imgFaces->update();
}

void TSelFaceForm::ShowPreview(int faceIndex)
{
    const TFace* face = PickerFace(faceIndex);
    if (!face)
        return HidePreview();
    // Keeps the panel off the pointer: with the panel at 0, a face in column 2 sends it to 407 -
    // 96 = 311, and a face in column 7 or beyond brings it back to 0.
    const int left = FacePreviewLeft(hotCell_ % kFaceColumns, pnlPreview->x(), 0, kPickerGridWidth, kPickerPreviewPanel);
    pnlPreview->move(left, 0);
    const std::string preview = PreviewFacePath(face->FileName);
    const QString path = QString::fromStdString(PickerFileExists(preview) ? preview : face->FileName);
    // An animated picture plays; anything else is shown as it is, fitted into the square.
    if (movie_) {
        movie_->stop();
        // The label still refers to this movie until the clear below, so the deletion is left to
        // the event loop.
        movie_->deleteLater();
        movie_ = nullptr;
    }
    imgPreview->clear();
    QImageReader reader(path);
    // A format that supports animation can still hold a single frame; such a file is read as a
    // still picture.
    if (reader.supportsAnimation() && reader.imageCount() > 1) {
        movie_ = new QMovie(path, QByteArray(), this);
        imgPreview->setMovie(movie_);
        movie_->start();
    } else {
        QImage picture = reader.read();
        // Only shrinks: with a side of 92, a 184 x 92 picture becomes 92 x 46, and a smaller one
        // keeps its size. An unreadable file gives a null picture of width 0, and the square stays
        // empty.
        if (picture.width() > kPreviewFaceSide || picture.height() > kPreviewFaceSide)
            picture = picture.scaled(kPreviewFaceSide, kPreviewFaceSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        imgPreview->setPixmap(QPixmap::fromImage(picture));
    }
    pnlPreview->show();
    pnlPreview->raise();
}

void TSelFaceForm::HidePreview()
{
    pnlPreview->hide();
    // The stopped movie is kept until the next ShowPreview replaces it.
    if (movie_)
        movie_->stop();
}

void TSelFaceForm::ShowHint()
{
    HitTimer.stop();
    const std::string text = HintText();
    if (text.empty())
        return;
    // Just past the lower right corner of the hot cell: for cell 14, x = (3 + 1) * 37 + 3 = 151
    // and y = (1 + 1) * 37 + 3 = 77.
    const int x = (hotCell_ % kFaceColumns + 1) * kFaceCellSize + 3, y = (hotCell_ / kFaceColumns + 1) * kFaceCellSize + 3;
    QToolTip::showText(imgFaces->mapToGlobal(QPoint(x, y)), QString::fromStdString(text), imgFaces);
}

void TSelFaceForm::ClickCell(int cell)
{
    const int index = paging_.FaceInCell(cell);
    const TFace* face = PickerFace(index);
    if (!face)
        return;
    // Handler and file name are copied before the call, so the handler may change the face list or
    // open the picker again with another OnChoose without touching what it was given.
    TFaceChoice choose = OnChoose;
    const std::string file = face->FileName;
    hide();
    if (choose)
        choose(file, index);
}

void TSelFaceForm::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The pointer may come back over the cell that was hot before hiding; -1 makes HoverCell treat
    // it as new.
    hotCell_ = -1;
    imgFaces->update();
    raise();
    activateWindow();
}

void TSelFaceForm::hideEvent(QHideEvent* event)
{
    HitTimer.stop();
    QToolTip::hideText();
    HidePreview();
    QWidget::hideEvent(event);
}

void ShowFacePicker(QWidget* anchor, TFaceChoice choose)
{
    // The form has no parent and survives hiding, so later showings keep its group and page until
    // FreeFacePicker deletes it.
    if (!ThePicker())
        ThePicker() = new TSelFaceForm();
    TSelFaceForm* picker = ThePicker();
    // Replaced at each showing, so a click goes to whoever opened the picker last.
    picker->OnChoose = std::move(choose);
    // Above the button when there is room, else below it; inside the screen.
    QPoint at = anchor ? anchor->mapToGlobal(QPoint(0, 0)) : QPoint(0, 0);
    QScreen* screen = anchor && anchor->screen() ? anchor->screen() : QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1920, 1080);
    // With a height of 276, an anchor at y = 800 puts the top at 524. At y = 200 it would be -76,
    // above a screen area starting at 0, so the picker goes below the anchor instead.
    int top = at.y() - picker->height();
    if (top < area.top())
        top = at.y() + (anchor ? anchor->height() : 0);
    // The inner max keeps the upper bound from falling under the lower one on an area smaller than
    // the picker, which std::clamp does not allow.
    const int left = std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - picker->width()));
    picker->move(left, std::clamp(top, area.top(), std::max(area.top(), area.bottom() - picker->height())));
    picker->show();
}

void FreeFacePicker()
{
    if (ThePicker())
        delete ThePicker().data();
}

void ReloadFacePickerIfAny()
{
    if (ThePicker())
        ThePicker()->ReloadFaces();
}

} // namespace talvane::windows
