/*
 * Runs a region capture over a frozen picture. Mouse and key events feed the selection machine,
 * whose state drives the hints, the cursor and the inverted frame; the actions it returns go
 * through Act, which closes, sends or saves, while making a face checks the machine's state
 * directly. Pointer and rectangle are in logical units and the picture in device pixels, so
 * PointerAt and Region scale by the device pixel ratio. The constructor switches auto-busy off and
 * the destructor restores it; ShowCapture must be called in between to place the window and fill
 * its texts.
 */
#include "ui/windows/capture/CopyScreenFrm.h"

#include "platform/Log.h"
#include "platform/Tick.h"
#include "ui/controls/TalvaneNotices.h"

#include <QBuffer>
#include <QFile>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace talvane::windows {

namespace {

constexpr const char* kCopyScreenSection = "TCopyScreenForm";
constexpr int kCaptureJpegQuality = 90;

QString CopyScreenText(const char* key)
{
    return QString::fromStdString(CaptureText(kCopyScreenSection, key));
}

// Maps the machine's cursor to Qt's: the F diagonal runs from top left to bottom right, the B
// diagonal from bottom left to top right. A value without a case shows the plain arrow.
Qt::CursorShape CaptureQtCursor(TCaptureCursor c)
{
    switch (c) {
    case TCaptureCursor::Cross:
        return Qt::CrossCursor;
    case TCaptureCursor::SizeNWSE:
        return Qt::SizeFDiagCursor;
    case TCaptureCursor::SizeNESW:
        return Qt::SizeBDiagCursor;
    case TCaptureCursor::SizeNS:
        return Qt::SizeVerCursor;
    case TCaptureCursor::SizeWE:
        return Qt::SizeHorCursor;
    case TCaptureCursor::SizeAll:
        return Qt::SizeAllCursor;
    default:
        return Qt::ArrowCursor;
    }
}

// Size in window units: a picture of 3840 x 2160 pixels with a ratio of 2 gives 1920 x 1080. The
// machine and the window geometry both use it, so pointer positions and the rectangle share one
// scale.
QSize CaptureLogicalSize(const QImage& image)
{
    return (QSizeF(image.size()) / image.devicePixelRatio()).toSize();
}

} // namespace

// Keys are matched by their exact text, so the odd spellings must stay as they are.
std::vector<std::string> TCopyScreenForm::TextKeys()
{
    return { "StrDownLeftKeyCancel", "StrDwonLeftKeyExit", "StrCuPixRGB", "StrCuBound", "StrUpLeftKeySelectBound",
        "StrDownRightKeyCancelSel", "StrDownEnterSendCuImage", "StreavASImageFile", "Label1" };
}

// The machine's size is worked out from picture_, not from the parameter, which has already been
// moved from. This relies on picture_ being declared before machine_ in the class.
TCopyScreenForm::TCopyScreenForm(QWidget* owner, TCapturePicture picture, TCaptureTarget target)
    : QWidget(owner, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
    , picture_(std::move(picture))
    , target_(std::move(target))
    , machine_(CaptureLogicalSize(picture_.Image).width(), CaptureLogicalSize(picture_.Image).height())
{
    setObjectName(QStringLiteral("CopyScreenForm"));
    setAttribute(Qt::WA_DeleteOnClose);
    // paintEvent covers the window with the picture, so Qt need not clear the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Without tracking, moves would arrive only while a button is held, and the colour read-out
    // would stand still before a drag.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::CrossCursor);

    // A full-screen window in front would make the user busy: not this one.
    TCaptureWindowsHost& host = CaptureWindowsHost();
    if (host.AutoBusy && host.SetAutoBusy) {
        savedAutoBusy_ = host.AutoBusy();
        host.SetAutoBusy(false);
    }

    PnlInfo = new QFrame(this);
    PnlInfo->setObjectName(QStringLiteral("PnlInfo"));
    PnlInfo->setFrameStyle(QFrame::Panel | QFrame::Raised);
    PnlInfo->setLineWidth(1);
    PnlInfo->setGeometry(8, 8, 353, 99);
    PnlInfo->setAutoFillBackground(true);
    // The pointer over the panel is the window's business: the panel jumps away from it.
    PnlInfo->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* box = new QVBoxLayout(PnlInfo);
    box->setContentsMargins(8, 6, 8, 6);
    box->setSpacing(4);
    auto label = [this, box](const char* name) {
        auto* l = new QLabel(PnlInfo);
        l->setObjectName(QLatin1String(name));
        // Plain text keeps Qt from reading language-file strings as markup.
        l->setTextFormat(Qt::PlainText);
        box->addWidget(l);
        return l;
    };
    LblRGB = label("LblRGB");
    LblActionInfo = label("LblActionInfo");
    LblCancelInfo = label("LblCancelInfo");
    Label1 = label("Label1");
    QPalette p = Label1->palette();
    p.setColor(QPalette::WindowText, ui::ToQColor(10173734));
    Label1->setPalette(p);
}

// savedAutoBusy_ holds a value only if the constructor switched auto-busy off, so the old setting
// comes back however the window goes, and nothing is written when there was no switch to read.
TCopyScreenForm::~TCopyScreenForm()
{
    TCaptureWindowsHost& host = CaptureWindowsHost();
    if (savedAutoBusy_ && host.SetAutoBusy)
        host.SetAutoBusy(*savedAutoBusy_);
}

void TCopyScreenForm::ShowCapture()
{
    // The machine is reset before ShowHints, which takes the hint keys and the cursor from its
    // state.
    machine_.Show();
    const QSize size = CaptureLogicalSize(picture_.Image);
    setGeometry(picture_.Left, picture_.Top, size.width(), size.height());
    TCaptureWindowsHost& host = CaptureWindowsHost();
    QPalette p = PnlInfo->palette();
    p.setColor(QPalette::Window, ui::ToQColor(ui::TintColor(14211288, host.UIMainColor ? host.UIMainColor() : 14211288)));
    PnlInfo->setPalette(p);
    Label1->setText(QString::fromStdString(CaptureText(kCopyScreenSection, "Label1", "按ESC键退出")));
    LblRGB->clear();
    ShowHints();
    show();
    raise();
    activateWindow();
    setFocus();
}

QString TCopyScreenForm::ReadOut() const { return LblRGB->text(); }
QString TCopyScreenForm::ActionHint() const { return LblActionInfo->text(); }
QString TCopyScreenForm::CancelHint() const { return LblCancelInfo->text(); }

// Brings both hint lines, the cursor and the frame in line with the machine. It has to run after
// each change of state by click or key; a mere move refreshes only the read-out and cursor through
// PointerAt.
void TCopyScreenForm::ShowHints()
{
    LblActionInfo->setText(CopyScreenText(machine_.ActionHintKey().c_str()));
    const std::string cancel = CaptureText(kCopyScreenSection, machine_.CancelHintKey().c_str());
    LblCancelInfo->setText(QString::fromStdString(machine_.CancelHintTellsSave()
            ? CaptureFixedCancelHint(cancel, CaptureText(kCopyScreenSection, "StreavASImageFile"))
            : cancel));
    setCursor(CaptureQtCursor(machine_.Cursor()));
    update();
}

// Moves the info panel out of the way first, then tells the machine, then shows either the
// rectangle's bounds or the colour under the pointer, whichever the machine's new state asks for.
void TCopyScreenForm::PointerAt(int x, int y)
{
    if (PnlInfo->geometry().contains(x, y))
        PnlInfo->move(CapturePanelLeftAfterJump(PnlInfo->x(), width(), PnlInfo->width()), PnlInfo->y());
    machine_.MouseMove(x, y);
    if (machine_.ShowsBounds()) {
        LblRGB->setText(QString::fromStdString(CaptureBoundsReadOut(CaptureText(kCopyScreenSection, "StrCuBound"), machine_.Rect())));
    } else {
        // The pointer is in logical units, the pixels are not: with a ratio of 2, the point 100,
        // 40 reads pixel 200, 80. A point outside the picture reads as black.
        const qreal ratio = picture_.Image.devicePixelRatio();
        const QPoint at(int(x * ratio), int(y * ratio));
        const QColor c = picture_.Image.valid(at) ? picture_.Image.pixelColor(at) : QColor(Qt::black);
        LblRGB->setText(QString::fromStdString(
            CapturePixelReadOut(CaptureText(kCopyScreenSection, "StrCuPixRGB"), c.red(), c.green(), c.blue())));
    }
    // Painted at once instead of waiting for the event loop, so the numbers keep up with a fast
    // pointer.
    LblRGB->repaint();
    setCursor(CaptureQtCursor(machine_.Cursor()));
    update();
}

void TCopyScreenForm::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.drawImage(QPoint(0, 0), picture_.Image);
    if (!machine_.FrameShown())
        return;
    // The rectangle may have been dragged up or to the left, so its corners are put in order
    // before drawing.
    const TCaptureRect r = NormalisedCaptureRect(machine_.Rect());
    // Inverted pixels, as a "not" pen draws: the frame shows on any picture.
    painter.setCompositionMode(QPainter::RasterOp_NotDestination);
    // The colour has no effect in this composition mode, which inverts whatever lies beneath; only
    // the pen's width counts.
    painter.setPen(QPen(QColor(0, 0, 255), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRect(QPoint(r.Left, r.Top), QPoint(r.Right, r.Bottom)));
}

void TCopyScreenForm::mouseMoveEvent(QMouseEvent* event)
{
    PointerAt(event->position().toPoint().x(), event->position().toPoint().y());
}

void TCopyScreenForm::mousePressEvent(QMouseEvent* event)
{
    const QPoint at = event->position().toPoint();
    // The right button does the same as Escape: the machine decides whether that drops a selection
    // or closes the window.
    if (event->button() == Qt::RightButton) {
        Act(machine_.Cancel());
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    machine_.LeftDown(at.x(), at.y());
    ShowHints();
}

void TCopyScreenForm::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    machine_.LeftUp();
    ShowHints();
}

// Qt sends this event in place of the second press, so the machine sees DoubleClick without
// another LeftDown, and a LeftUp may still follow.
void TCopyScreenForm::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        Act(machine_.DoubleClick());
}

void TCopyScreenForm::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Escape:
        Act(machine_.Cancel());
        break;
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Ctrl with Enter makes a face, and only from a fixed rectangle worth keeping; otherwise
        // the key is swallowed without effect. Ctrl with Space is left out of this and counts as a
        // plain Space.
        if ((event->modifiers() & Qt::ControlModifier) && event->key() != Qt::Key_Space) {
            if (machine_.State() == TCaptureState::Fixed && CaptureWorthKeeping(machine_.Rect()))
                MakeFace();
        } else {
            Act(machine_.SendKey());
        }
        break;
    case Qt::Key_F5:
        Act(machine_.SaveKey());
        break;
    // Other keys go to the base class and are not accepted here, so they can travel on to the
    // parent.
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

void TCopyScreenForm::Act(TCaptureAction action)
{
    switch (action) {
    case TCaptureAction::Close:
        close();
        return;
    case TCaptureAction::Send:
        SendRegion();
        return;
    case TCaptureAction::Save:
        SaveRegion();
        return;
    case TCaptureAction::Nothing:
        // Nothing to carry out, but the machine's state may have changed, so the hints, cursor and
        // frame are refreshed.
        ShowHints();
        return;
    }
}

// Cuts the selection out in device pixels: with a ratio of 2, a left edge of 10 and a width of 50
// become 20 and 100. The ratio is then set to 1 so that the result is an ordinary picture at full
// resolution.
QImage TCopyScreenForm::Region() const
{
    const TCaptureRect r = NormalisedCaptureRect(machine_.Rect());
    const qreal ratio = picture_.Image.devicePixelRatio();
    QImage region = picture_.Image.copy(QRect(int(r.Left * ratio), int(r.Top * ratio), int(r.Width() * ratio),
        int(r.Height() * ratio)));
    region.setDevicePixelRatio(1);
    return region;
}

// Encodes the region, stores it in the received-faces folder and only then closes the window and
// hands the stored name and digest to the target. If encoding or storing throws, the target is not
// called; the reason is logged and the window closes all the same.
void TCopyScreenForm::SendRegion()
{
    if (!target_) {
        close();
        return;
    }
    // A copy of its own, so the call after close() does not depend on the window's members.
    const TCaptureTarget target = target_;
    try {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        if (!Region().save(&buffer, "JPG", kCaptureJpegQuality))
            throw std::runtime_error("the region cannot be made a JPEG picture");
        TCaptureWindowsHost& host = CaptureWindowsHost();
        const std::string folder = host.ReceivedFacesFolder ? host.ReceivedFacesFolder() : std::string();
        const TStoredCapture stored = StoreCapturedPicture(folder, std::string_view(bytes.constData(), size_t(bytes.size())),
            ".JPG", platform::GetTickCount64());
        close();
        target(stored.FileName, stored.Digest);
    } catch (const std::exception& e) {
        platform::Log(platform::LogLevel::Warning, "capture", std::string("the captured region was not sent: ") + e.what());
        close();
    }
}

void TCopyScreenForm::SaveRegion()
{
    // The region is cut before the dialog opens and travels with the callback, so the file can be
    // written even if this window has gone by the time the answer comes; the guarded pointer is
    // needed only to bring the window back to the front.
    const QImage region = Region();
    QPointer<TCopyScreenForm> self(this);
    ChooseCaptureFile(this, true, QString::fromStdString(CaptureSaveName(platform::GetTickCount64())),
        QStringLiteral("位图文件 (*.bmp)"), [self, region](const QString& path) {
            if (path.isEmpty())
                return;
            // An existing file is cleared first; a failed removal, as when there is none, is
            // ignored.
            QFile::remove(path);
            if (!region.save(path, "BMP"))
                platform::Log(platform::LogLevel::Warning, "capture", "the captured region was not saved: " + path.toStdString());
            if (self)
                self->activateWindow();
        });
}

// Stores the region as SendRegion does, but a failure here is only logged and leaves the window
// open with its selection. Without an AddFace call the user gets a notice and the capture goes on.
void TCopyScreenForm::MakeFace()
{
    TCaptureWindowsHost& host = CaptureWindowsHost();
    if (!host.AddFace) {
        ui::NotBuiltYet("capture", "add-face window", true, this);
        return;
    }
    try {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        if (!Region().save(&buffer, "JPG", kCaptureJpegQuality))
            throw std::runtime_error("the region cannot be made a JPEG picture");
        const std::string folder = host.ReceivedFacesFolder ? host.ReceivedFacesFolder() : std::string();
        const TStoredCapture stored = StoreCapturedPicture(folder, std::string_view(bytes.constData(), size_t(bytes.size())),
            ".JPG", platform::GetTickCount64());
        // The owner is read before closing, and the add-face window opens after it, so this
        // topmost window does not cover it.
        QWidget* owner = parentWidget();
        close();
        host.AddFace(owner, stored.FileName);
    } catch (const std::exception& e) {
        platform::Log(platform::LogLevel::Warning, "capture", std::string("the captured region did not become a face: ") + e.what());
    }
}

} // namespace talvane::windows
