// The tray icon's behaviour behind a seam: ITrayIcon is the desktop's icon (Qt's system tray
// in the program, a fake in tests); TTrayController turns its clicks into menus and opened
// windows and drives the flashing. Main thread.
#pragma once
#include "ui/shell/logic/TrayRules.h"

#include <functional>
#include <string>

namespace talvane::shell {

class ITrayIcon {
public:
    virtual ~ITrayIcon() = default;
    virtual void SetVisible(bool visible) = 0;
    // presence: the own state (0 offline, 1 online, 2 away, 3 hidden) for TTrayPicture::Presence.
    virtual void SetPicture(TTrayPicture picture, int presence) = 0;
    virtual void SetToolTip(const std::string& text) = 0;
    // Some tray hosts never report a double-click (the StatusNotifierItem protocol has none):
    // the tray menu then carries a read-message entry.
    virtual bool ReportsDoubleClick() const = 0;
    virtual void PopupMenu(TTrayMenu menu, int x, int y) = 0;
    // Whether a tray on the desktop shows the icon (none: a desktop without a status-notifier
    // host or tray manager); the program then makes messages visible another way.
    virtual bool Available() const { return true; }

    // Raised by the icon; x and y are the pointer's screen position.
    std::function<void(int x, int y)> OnClick;
    std::function<void()> OnDoubleClick;
    std::function<void(int x, int y)> OnRightButtonUp;
};

// A tray icon that shows nothing: windows previewed or tested without a desktop.
class TSilentTrayIcon : public ITrayIcon {
public:
    void SetVisible(bool) override {}
    void SetPicture(TTrayPicture, int) override {}
    void SetToolTip(const std::string&) override {}
    bool ReportsDoubleClick() const override { return false; }
    void PopupMenu(TTrayMenu, int, int) override {}
};

class TTrayController {
public:
    explicit TTrayController(ITrayIcon& icon);

    // What the controller asks of the main window.
    std::function<bool()> UpdateWindowOpen;
    std::function<bool()> LoggedInAndConnected;
    std::function<const std::string*()> NewestUnreadKey;      // nullptr when the queue is empty
    std::function<void(const TTrayDispatch&)> Open;           // opens the window, removes the entry when asked
    std::function<int()> WorkAreaBottom;                      // y where menus pop up
    std::function<int()> Presence;                            // the own state for the icon
    // The click timer (one-shot; the window's timer calls ClickTimerFired) and the flash timer.
    std::function<void(unsigned ms)> StartClickTimer;
    std::function<void()> StopClickTimer;
    std::function<void()> StartFlashTimer;
    std::function<void()> StopFlashTimer;
    unsigned DoubleClickMs = 400;

    void ClickTimerFired();
    // The tray menu's read-message entry and the read-message hot key: as a double-click.
    void ReadNewest();
    // Starts flashing for the newest entry (when an entry was queued).
    void StartFlashing();
    void FlashTimerFired();
    bool Flashing() const { return flashing_; }
    // Shows the presence picture again (after login-state changes while not flashing).
    void ShowPresence();

private:
    void Click(int x);
    void RightButtonUp(int x);

    ITrayIcon& icon_;
    int clickX_ = 0;
    bool clickTimerRunning_ = false;
    bool flashing_ = false;
    uint32_t phase_ = 0;
};

} // namespace talvane::shell
