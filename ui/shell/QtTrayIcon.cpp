/*
 * Puts Qt's tray icon behind the ITrayIcon interface. Calls from the controller go straight to
 * icon_, while Qt's activation signal comes back through Activated, which sorts it by reason into
 * the click callbacks. PictureSource and the menus come from the owner; until they are set,
 * picture changes and menu requests do nothing.
 */
#include "ui/shell/QtTrayIcon.h"

#include <QCursor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QMenu>

namespace talvane::shell {

TQtTrayIcon::TQtTrayIcon(QObject* parent)
    : QObject(parent)
{
    connect(&icon_, &QSystemTrayIcon::activated, this, &TQtTrayIcon::Activated);
}

TQtTrayIcon::~TQtTrayIcon() = default;

void TQtTrayIcon::SetMenus(QMenu* trayMenu, QMenu* presenceMenu)
{
    trayMenu_ = trayMenu;
    presenceMenu_ = presenceMenu;
}

void TQtTrayIcon::SetVisible(bool visible)
{
    icon_.setVisible(visible);
}

void TQtTrayIcon::SetPicture(TTrayPicture picture, int presence)
{
    if (PictureSource)
        icon_.setIcon(PictureSource(picture, presence));
}

void TQtTrayIcon::SetToolTip(const std::string& text)
{
    icon_.setToolTip(QString::fromStdString(text));
}

bool TQtTrayIcon::Available() const
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

bool TQtTrayIcon::ReportsDoubleClick() const
{
    // Asks the session bus at each call, so the answer follows a host that comes or goes.
    return !HasStatusNotifierHost();
}

void TQtTrayIcon::PopupMenu(TTrayMenu menu, int x, int y)
{
    QMenu* m = menu == TTrayMenu::Presence ? presenceMenu_ : menu == TTrayMenu::Tray ? trayMenu_ : nullptr;
    if (!m)
        return;
    // Bottom-up from the given point, as a menu opened from the task bar.
    QSize size = m->sizeHint();
    // popup takes the top left corner, so the menu's height is taken off: a click at y 1050 with a
    // menu 200 high puts its top at 850.
    m->popup(QPoint(x, y - size.height()));
}

void TQtTrayIcon::Activated(QSystemTrayIcon::ActivationReason reason)
{
    // The activation signal carries no position, so the cursor's place stands in for it.
    QPoint at = QCursor::pos();
    switch (reason) {
    case QSystemTrayIcon::Trigger:
        if (OnClick)
            OnClick(at.x(), at.y());
        break;
    case QSystemTrayIcon::DoubleClick:
        if (OnDoubleClick)
            OnDoubleClick();
        break;
    case QSystemTrayIcon::Context:
        if (OnRightButtonUp)
            OnRightButtonUp(at.x(), at.y());
        break;
    default:
        break;
    }
}

bool HasStatusNotifierHost()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return false;
    return bus.interface()->isServiceRegistered("org.kde.StatusNotifierWatcher").value();
}

} // namespace talvane::shell
