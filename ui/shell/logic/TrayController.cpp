/*
 * Turns the tray icon's events into menus, opened windows and a flashing picture. A click only
 * starts a timer; its menu comes in ClickTimerFired, unless ReadNewest cancels the timer first.
 * Flashing runs from StartFlashing through repeated FlashTimerFired calls until TrayFlashStep says
 * stop.
 */
#include "ui/shell/logic/TrayController.h"

namespace talvane::shell {

TTrayController::TTrayController(ITrayIcon& icon)
    : icon_(icon)
{
    // The handlers hold a bare this, so the icon must raise no event once the controller is gone.
    icon_.OnClick = [this](int x, int) { Click(x); };
    icon_.OnDoubleClick = [this] { ReadNewest(); };
    icon_.OnRightButtonUp = [this](int x, int) { RightButtonUp(x); };
}

void TTrayController::Click(int x)
{
    // A further click while the timer runs moves the menu's place but does not restart the wait.
    clickX_ = x;
    if (clickTimerRunning_)
        return;
    clickTimerRunning_ = true;
    if (StartClickTimer)
        StartClickTimer(DoubleClickMs);
}

void TTrayController::ClickTimerFired()
{
    // A click no double-click followed.
    clickTimerRunning_ = false;
    if (StopClickTimer)
        StopClickTimer();
    TTrayMenu menu = MenuForTrayClick(UpdateWindowOpen && UpdateWindowOpen(), LoggedInAndConnected && LoggedInAndConnected());
    if (menu != TTrayMenu::None)
        icon_.PopupMenu(menu, clickX_, WorkAreaBottom ? WorkAreaBottom() : 0);
}

void TTrayController::RightButtonUp(int x)
{
    TTrayMenu menu = MenuForTrayRightClick(UpdateWindowOpen && UpdateWindowOpen());
    if (menu != TTrayMenu::None)
        icon_.PopupMenu(menu, x, WorkAreaBottom ? WorkAreaBottom() : 0);
}

void TTrayController::ReadNewest()
{
    // Otherwise the click's menu would still pop up after the message was opened.
    if (clickTimerRunning_) {
        clickTimerRunning_ = false;
        if (StopClickTimer)
            StopClickTimer();
    }
    const std::string* key = NewestUnreadKey ? NewestUnreadKey() : nullptr;
    TTrayDispatch dispatch = DispatchUnreadKey(key);
    if (Open)
        Open(dispatch);
}

void TTrayController::StartFlashing()
{
    if (flashing_)
        return;
    flashing_ = true;
    phase_ = 0;
    // The first step runs at once and may already end the flashing, hence the second look at
    // flashing_ before the timer starts.
    FlashTimerFired();
    if (flashing_ && StartFlashTimer)
        StartFlashTimer();
}

void TTrayController::FlashTimerFired()
{
    const std::string* key = NewestUnreadKey ? NewestUnreadKey() : nullptr;
    TTrayFlashStep step = TrayFlashStep(key, LoggedInAndConnected && LoggedInAndConnected(), phase_++);
    if (step.Stop) {
        flashing_ = false;
        if (StopFlashTimer)
            StopFlashTimer();
    }
    icon_.SetPicture(step.Picture, Presence ? Presence() : 0);
}

void TTrayController::ShowPresence()
{
    if (!flashing_)
        icon_.SetPicture(TTrayPicture::Presence, Presence ? Presence() : 0);
}

} // namespace talvane::shell
