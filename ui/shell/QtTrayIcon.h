// The tray icon over Qt's system tray (a StatusNotifierItem where the desktop has a host for
// it, else the XEmbed tray). The main window gives it its menus and pictures.
// Main thread.
#pragma once
#include "ui/shell/logic/TrayController.h"

#include <QIcon>
#include <QObject>
#include <QSystemTrayIcon>

#include <functional>

class QMenu;

namespace talvane::shell {

class TQtTrayIcon : public QObject, public ITrayIcon {
    Q_OBJECT
public:
    explicit TQtTrayIcon(QObject* parent = nullptr);
    ~TQtTrayIcon() override;

    void SetMenus(QMenu* trayMenu, QMenu* presenceMenu);
    // Gives the picture for a kind (and the presence, for TTrayPicture::Presence).
    std::function<QIcon(TTrayPicture picture, int presence)> PictureSource;

    void SetVisible(bool visible) override;
    void SetPicture(TTrayPicture picture, int presence) override;
    void SetToolTip(const std::string& text) override;
    bool ReportsDoubleClick() const override;
    bool Available() const override;
    void PopupMenu(TTrayMenu menu, int x, int y) override;

    QSystemTrayIcon& Icon() { return icon_; }

private slots:
    void Activated(QSystemTrayIcon::ActivationReason reason);

private:
    QSystemTrayIcon icon_;
    QMenu* trayMenu_ = nullptr;
    QMenu* presenceMenu_ = nullptr;
};

// Whether the session bus has a StatusNotifierItem host (whose protocol has no double-click).
bool HasStatusNotifierHost();

} // namespace talvane::shell
