/*
 * Shows the background picker and turns a click into a path for the caller. The entries and their
 * hit areas come from the rules, and one hover object decides the frame, the pressed entry and
 * whether the timer should run; the event handlers pass it the pointer and repaint when it reports
 * a change. A finished choice ends in Chosen, which closes the window before calling back. The
 * previews are loaded once in the constructor, in the order of the entries, while ShowFor sets the
 * callback, the texts and the place.
 */
#include "ui/windows/capture/SelBackFrm.h"

#include "platform/Log.h"
#include "core/session/TalvaneClient.h"
#include "ui/controls/TalvaneColors.h"
#include "ui/windows/capture/CaptureWindows.h"

#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QImageReader>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

namespace talvane::windows {

namespace {

constexpr const char* kSelBackSection = "TSelBackForm";
constexpr ui::TColor kBackPickerLight = 16119285;
constexpr ui::TColor kBackPickerFill = 15724527;

// The host's folder if it is plugged in, otherwise the client's own program folder.
std::string BackPickerProgramFolder()
{
    TCaptureWindowsHost& host = CaptureWindowsHost();
    return host.ProgramFolder ? host.ProgramFolder() : talvane::GetProgramFolder();
}

ui::TColor BackPickerMainColor()
{
    TCaptureWindowsHost& host = CaptureWindowsHost();
    return host.UIMainColor ? host.UIMainColor() : ui::clGray;
}

// A preview no larger than the entry; a shipped picture too large to be a background is
// not decoded.
QImage BackPreview(const std::string& file, int width, int height)
{
    QImageReader reader(QString::fromStdString(file));
    // The size is asked for before any pixels are decoded. A missing or unreadable file has no
    // valid size and gives a null image, which paintEvent shows as a grey box.
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > 8192 || size.height() > 8192)
        return {};
    // The reader scales to exactly the entry's size, so a picture of other proportions is
    // stretched.
    reader.setScaledSize(QSize(width, height));
    return reader.read();
}

} // namespace

std::vector<std::string> TSelBackForm::TextKeys() { return { "StrCustomBack", "StrCancelBack" }; }

TSelBackForm::TSelBackForm(QWidget* owner)
    : QWidget(owner, Qt::Tool | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("SelBackForm"));
    setAttribute(Qt::WA_DeleteOnClose);
    setMouseTracking(true);
    setFixedSize(kBackPickerWidth, kBackPickerHeight);
    Timer1.setObjectName(QStringLiteral("Timer1"));
    Timer1.setInterval(200);
    connect(&Timer1, &QTimer::timeout, this, [this] { CheckPointer(); });
    const std::string folder = BackPickerProgramFolder();
    // One image per entry, null for the two text entries: paintEvent looks up previews_ with the
    // index of the entry, so both lists must keep the same order and length.
    for (const TBackEntry& e : BackPickerEntries())
        previews_.push_back(e.Kind == TBackChoiceKind::Preview ? BackPreview(BackPreviewPath(folder, e.Tag), e.Width, e.Height)
                                                             : QImage());
}

void TSelBackForm::ShowFor(QWidget* button, std::function<void(const std::string& path)> choose)
{
    choose_ = std::move(choose);
    customText_ = QString::fromStdString(CaptureText(kSelBackSection, "StrCustomBack"));
    cancelText_ = QString::fromStdString(CaptureText(kSelBackSection, "StrCancelBack"));
    if (button) {
        const QPoint at = button->mapToGlobal(QPoint(0, 0));
        QScreen* screen = button->screen();
        // Without a screen, a square of 65536 units stands in, so the placement still has bounds
        // to work with.
        const QRect work = screen ? screen->availableGeometry() : QRect(0, 0, 1 << 16, 1 << 16);
        // QRect's right() and bottom() name the last pixel inside, while the placement expects the
        // edge just past it: a work area from 0 with width 1920 has right() 1919, passed as 1920.
        const TBackPlace p = BackPickerPlace({ at.x(), at.y(), at.x() + button->width(), at.y() + button->height() },
            { work.left(), work.top(), work.right() + 1, work.bottom() + 1 }, width(), height());
        move(p.Left, p.Top);
    }
    show();
    raise();
    activateWindow();
}

// An unknown tag does nothing. The two simple kinds finish at once; a picture of the user's own
// finishes later, in the file dialog's answer.
void TSelBackForm::Choose(int tag)
{
    const TBackEntry* e = BackPickerEntry(tag);
    if (!e)
        return;
    switch (e->Kind) {
    case TBackChoiceKind::Preview:
        Chosen(BackPreviewPath(BackPickerProgramFolder(), tag));
        return;
    case TBackChoiceKind::NoBackground:
        Chosen({});
        return;
    case TBackChoiceKind::OwnPicture: {
        // Set before the dialog opens, because the dialog takes the activation and changeEvent
        // would otherwise close the picker under it.
        choosingFile_ = true;
        QPointer<TSelBackForm> self(this);
        ChooseCaptureFile(this, false, QString(), QStringLiteral("图片文件(*.jpg *.jpeg *.gif)"), [self](const QString& path) {
            // The picker may have been closed, by a logout for instance, while the dialog was up;
            // the answer is then dropped.
            if (!self)
                return;
            self->choosingFile_ = false;
            // Cancelling returns to the open picker, with the flag already cleared so that leaving
            // it closes it again.
            if (path.isEmpty()) {
                self->activateWindow();
                return;
            }
            self->Chosen(path.toStdString());
        });
        return;
    }
    }
}

// Takes a copy of the callback, closes the picker, then calls. The caller therefore runs with the
// picker already hidden and is free to open another window.
void TSelBackForm::Chosen(const std::string& path)
{
    const auto choose = choose_;
    close();
    if (choose)
        choose(path);
}

// Called by the timer and on leaving the window. Both positions are global; the frame goes only
// when the pointer is outside the whole window, not when it is merely between two entries.
void TSelBackForm::CheckPointer()
{
    if (hover_.Tick(frameGeometry().contains(QCursor::pos())))
        update();
    if (!hover_.TimerRunning())
        Timer1.stop();
}

void TSelBackForm::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QColor main = ui::ToQColor(BackPickerMainColor());
    const QColor light = ui::ToQColor(kBackPickerLight);
    painter.setPen(ui::ToQColor(ui::TintColor(ui::clGray, BackPickerMainColor())));
    painter.setBrush(ui::ToQColor(kBackPickerFill));
    // The outline is drawn one pixel beyond the rectangle's size, so it is shrunk by one to keep
    // the right and bottom edges inside the window.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
    const auto& entries = BackPickerEntries();
    for (size_t i = 0; i < entries.size(); ++i) {
        const TBackEntry& e = entries[i];
        // A pressed entry is drawn one pixel down and to the right, like a pushed button.
        const int shift = hover_.PressedTag() == e.Tag ? 1 : 0;
        const QRect r(e.Left + shift, e.Top + shift, e.Width, e.Height);
        if (e.Kind == TBackChoiceKind::Preview) {
            if (!previews_[i].isNull()) {
                painter.drawImage(r, previews_[i]);
            } else {
                painter.setPen(Qt::NoPen);
                painter.setBrush(QColor(0xE0, 0xE0, 0xE0));
                painter.drawRect(r);
            }
        } else {
            painter.setPen(Qt::NoPen);
            painter.setBrush(Qt::white);
            painter.drawRect(r);
            painter.setPen(Qt::black);
            painter.drawText(r.adjusted(4, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft,
                e.Kind == TBackChoiceKind::NoBackground ? cancelText_ : customText_);
        }
    }
    const TBackEntry* framed = BackPickerEntry(hover_.FramedTag());
    if (!framed || hover_.Frame() == TBackFrame::None)
        return;
    // Leaves a gap of one pixel at the top left: Image1 starts at 5, 4, so its frame starts at 3,
    // 2. On the right the frame runs at 125, just past the entry's last column, 124.
    const QRect f(framed->Left - 2, framed->Top - 2, framed->Width + 3, framed->Height + 3);
    const bool raised = hover_.Frame() == TBackFrame::Raised;
    painter.setBrush(Qt::NoBrush);
    // Light above and left with the main colour below and right looks raised; swapping the two
    // looks sunken.
    painter.setPen(raised ? light : main);
    painter.drawLine(f.topRight(), f.topLeft());
    painter.drawLine(f.topLeft(), f.bottomLeft());
    painter.setPen(raised ? main : light);
    painter.drawLine(f.bottomLeft(), f.bottomRight());
    painter.drawLine(f.bottomRight(), f.topRight());
}

void TSelBackForm::mouseMoveEvent(QMouseEvent* event)
{
    const int tag = BackPickerTagAt(event->position().toPoint().x(), event->position().toPoint().y());
    // Between entries the last frame stays, which avoids flicker on the way from one to the next.
    if (tag < 0)
        return;
    if (hover_.Hover(tag))
        update();
    // Each move over an entry restarts the 200 ms wait, so the check comes once the pointer has
    // paused or left.
    if (hover_.TimerRunning())
        Timer1.start();
}

void TSelBackForm::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    if (hover_.Press(BackPickerTagAt(event->position().toPoint().x(), event->position().toPoint().y()))) {
        Timer1.stop();
        update();
    }
}

void TSelBackForm::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // Read before Release, which resets it to -1. A choice needs press and release on the same
    // entry, so dragging off before letting go cancels the click.
    const int pressed = hover_.PressedTag();
    const int tag = BackPickerTagAt(event->position().toPoint().x(), event->position().toPoint().y());
    hover_.Release(pressed);
    // Started even if no entry was pressed; CheckPointer stops it at the next tick if the hover
    // object has no use for it.
    Timer1.start();
    update();
    // Comes last, since a choice may close the window.
    if (pressed >= 0 && pressed == tag)
        Choose(tag);
}

void TSelBackForm::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    CheckPointer();
}

void TSelBackForm::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Another window became active: the picker goes (not while its own file dialog is up).
    if (event->type() == QEvent::ActivationChange && !isActiveWindow() && isVisible() && !choosingFile_)
        close();
}

} // namespace talvane::windows
