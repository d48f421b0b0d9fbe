// What the session and power events of the desktop do to the login: the desktop session
// ends (log off, shut down), the machine suspends, it resumes.
// Main thread.
#pragma once
#include <functional>

namespace talvane::shell {

class TPowerRules {
public:
    std::function<bool()> IsLogined;
    std::function<bool()> HasSavedPassword;
    std::function<void()> Logout;
    std::function<void()> LoginWithSavedPassword;
    // Told about failures, which change nothing else.
    std::function<void(const char* what, const char* why)> OnFailure;

    // The desktop session ends: log out when logged in.
    void SessionEnding();
    // The machine is about to sleep: log out when logged in, and remember that.
    void Suspending();
    // The machine woke up: log in again with the saved password, but only when this program
    // logged out for the suspend (not after the user logged out on purpose).
    void Resumed();

private:
    void Try(const char* what, const std::function<void()>& fn);
    bool loggedOutForSleep_ = false;
};

} // namespace talvane::shell
