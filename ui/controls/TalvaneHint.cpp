/*
 * Shows the tooltips of the application's widgets in one shared window instead of Qt's own. An
 * event filter on the application object takes each tooltip event, has the window measure the
 * text, keeps the rectangle on the screen and shows it; a timer or the next input event hides it
 * again. InstallForApplication must run after the application object exists. A separate label
 * class passes pointer enter and leave on to callbacks.
 */
#include "ui/controls/TalvaneHint.h"

#include "ui/controls/TalvaneUIShared.h"

#include <QApplication>
#include <QCursor>
#include <QHelpEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QToolTip>

namespace talvane::ui {

namespace {

constexpr int kHintMargin = 3;
constexpr int kHintShowMs = 5000;

// Shared by the filter and the static methods. It turns null by itself when the window is
// destroyed, so users test it first.
QPointer<TSingleBorderHintWindow> g_appHint;

// Shows every widget's tooltip in the application's hint window.
class HintFilter : public QObject {
public:
    explicit HintFilter(QObject* parent)
        : QObject(parent)
    {
        hideTimer_.setSingleShot(true);
        connect(&hideTimer_, &QTimer::timeout, this, [] { if (g_appHint) g_appHint->ReleaseHandle(); });
    }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        switch (e->type()) {
        case QEvent::ToolTip: {
            auto* w = qobject_cast<QWidget*>(watched);
            // Events for objects that are not widgets go on untouched.
            if (!w || !g_appHint)
                return false;
            const QString text = w->toolTip();
            if (text.trimmed().isEmpty()) {
                g_appHint->ReleaseHandle();
                // True keeps the event from the widget, so Qt's own tooltip does not come up
                // either.
                return true;
            }
            const QPoint at = static_cast<QHelpEvent*>(e)->globalPos() + QPoint(0, 20);
            QRect r = g_appHint->CalcHintRect(400, text);
            r.moveTopLeft(at);
            if (QScreen* s = QGuiApplication::screenAt(at)) {
                const QRect area = s->availableGeometry();
                if (r.right() > area.right())
                    r.moveRight(area.right());
                // The hint flips above the pointer instead of covering it. With the pointer at y
                // 1050, at.y() is 1070; a hint 21 high would end at 1090, so on an area ending at
                // 1079 its bottom moves to 1046.
                if (r.bottom() > area.bottom())
                    r.moveBottom(at.y() - 24);
            }
            g_appHint->ActivateHint(r, text);
            // Starting a running timer restarts it, so a new hint gets its full five seconds.
            hideTimer_.start(kHintShowMs);
            return true;
        }
        case QEvent::Leave:
        case QEvent::MouseButtonPress:
        case QEvent::KeyPress:
        case QEvent::Wheel:
        case QEvent::WindowDeactivate:
            if (g_appHint && g_appHint->isVisible() && watched != g_appHint)
                g_appHint->ReleaseHandle();
            return false;
        default:
            return false;
        }
    }

private:
    QTimer hideTimer_;
};

} // namespace

TSingleBorderHintWindow::TSingleBorderHintWindow(QWidget* parent)
    : QWidget(parent, Qt::ToolTip | Qt::FramelessWindowHint)
{
    // Activating the hint would send WindowDeactivate to the window in use, and the filter would
    // hide the hint at once.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

QRect TSingleBorderHintWindow::CalcHintRect(int maxWidth, const QString& text) const
{
    const QFontMetrics fm(QToolTip::font());
    QRect r = fm.boundingRect(QRect(0, 0, std::max(maxWidth, 1), 100000), Qt::TextWordWrap | Qt::AlignLeft, text);
    // The extra room matches the insets in paintEvent: a text of 100 by 15 gives a window of 108
    // by 21, and the text is drawn in 101 by 15 of it.
    return QRect(0, 0, r.width() + 2 * kHintMargin + 2, r.height() + 2 * kHintMargin);
}

void TSingleBorderHintWindow::ActivateHint(const QRect& rect, const QString& text)
{
    text_ = text;
    setFont(QToolTip::font());
    setGeometry(rect);
    show();
    raise();
    // A window already visible at the same place would not repaint for the new text otherwise.
    update();
}

void TSingleBorderHintWindow::SetColor(TColor color)
{
    color_ = color;
    update();
}

void TSingleBorderHintWindow::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), ToQColor(color_));
    p.setPen(palette().color(QPalette::ToolTipText));
    p.setFont(font());
    p.drawText(rect().adjusted(kHintMargin + 1, kHintMargin, -kHintMargin, -kHintMargin),
        Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignVCenter, text_);
    // The frame is one black line, without the system's shadow.
    p.setPen(Qt::black);
    p.setBrush(Qt::NoBrush);
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

void TSingleBorderHintWindow::InstallForApplication()
{
    if (g_appHint || !qApp)
        return;
    g_appHint = new TSingleBorderHintWindow;
    QObject::connect(qApp, &QObject::destroyed, [] { delete g_appHint.data(); });
    qApp->installEventFilter(new HintFilter(qApp));
}

TSingleBorderHintWindow* TSingleBorderHintWindow::ApplicationHint() { return g_appHint; }

TTalvaneHoverImage::TTalvaneHoverImage(QWidget* parent)
    : QLabel(parent)
{
}

void TTalvaneHoverImage::SetPicture(const QImage& picture)
{
    picture_ = picture;
    setPixmap(QPixmap::fromImage(picture));
}

QString TTalvaneHoverImage::CopyRight() const { return TalvaneUICopyRight(); }

void TTalvaneHoverImage::enterEvent(QEnterEvent* e)
{
    QLabel::enterEvent(e);
    // The callback comes last, after the label's own handling; an empty one is skipped.
    if (OnMouseEnter)
        OnMouseEnter(*this);
}

void TTalvaneHoverImage::leaveEvent(QEvent* e)
{
    QLabel::leaveEvent(e);
    if (OnMouseLeave)
        OnMouseLeave(*this);
}

} // namespace talvane::ui
