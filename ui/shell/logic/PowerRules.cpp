/*
 * Logs the user out when the desktop session ends or the machine suspends, and logs in again on
 * resume; loggedOutForSleep_ links the suspend to the resume that follows.
 */
#include "ui/shell/logic/PowerRules.h"

#include <exception>

namespace talvane::shell {

void TPowerRules::Try(const char* what, const std::function<void()>& fn)
{
    try {
        if (fn)
            fn();
    } catch (const std::exception& e) {
        if (OnFailure)      // the window logs it
            OnFailure(what, e.what());
    } catch (...) {
        if (OnFailure)      // as above
            OnFailure(what, "unknown error");
    }
}

void TPowerRules::SessionEnding()
{
    loggedOutForSleep_ = false;
    if (IsLogined && IsLogined())
        Try("logout at session end", Logout);
}

void TPowerRules::Suspending()
{
    if (IsLogined && IsLogined()) {
        // Set before the logout runs, so a logout that throws still leaves the mark for Resumed.
        loggedOutForSleep_ = true;
        Try("logout before suspend", Logout);
    }
}

void TPowerRules::Resumed()
{
    bool wasIn = loggedOutForSleep_;
    // Used up before the checks, so a second resume without a new suspend does nothing.
    loggedOutForSleep_ = false;
    if (!wasIn || (IsLogined && IsLogined()) || !(HasSavedPassword && HasSavedPassword()))
        return;
    Try("login after resume", LoginWithSavedPassword);
}

} // namespace talvane::shell
