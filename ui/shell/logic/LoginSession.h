// What the login panel reads of the session and asks of it. The main window hands the panel
// TClientLoginSession over its client object; the panel's tests use a fake.
// Main thread.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace talvane {
class TTalvaneClient;
}

namespace talvane::shell {

class ILoginSession {
public:
    virtual ~ILoginSession() = default;

    // ---- settings of the next login ----
    virtual std::string LastLoginName() const = 0;
    virtual bool HasSavedPassword() const = 0;
    virtual uint8_t LoginState() const = 0;            // presence to log in with (1, 2, 3)
    virtual std::string LeaveMessage() const = 0;
    virtual void SetLoginPresence(uint8_t state, const std::string& leaveMessage) = 0;
    virtual bool AutoLogin() const = 0;
    virtual void SetAutoLogin(bool value) = 0;         // saved by the client when it changes
    virtual std::vector<std::string> LoginedUsers() const = 0;   // oldest first
    virtual void ClearLoginHistory() = 0;
    virtual void ClearSavedPassword() = 0;

    // ---- the session ----
    virtual bool IsLogging() const = 0;
    virtual bool IsRegistering() const = 0;
    virtual bool Logined() const = 0;
    virtual bool Connected() const = 0;
    virtual bool IsAutoConnecting() const = 0;
    virtual uint8_t ServerKind() const = 0;            // 1: organisation server
    virtual bool UserSearchRight() const = 0;          // granted by the login result
    virtual uint8_t CurrentLoginState() const = 0;
    virtual std::string CurrentLeaveMessage() const = 0;
    virtual std::string StateName(uint8_t state) const = 0;

    // ---- commands (the client's refusals arrive as exceptions) ----
    virtual void Login(const std::string& loginName, const std::string& password, uint8_t state,
        const std::string& leaveMessage, bool savePassword) = 0;
    virtual void LoginWithSavedPassword() = 0;
    virtual void ReLogin() = 0;
    virtual void CancelLogin() = 0;
    virtual void StopAutoConnect() = 0;
    virtual void Logout() = 0;
    virtual void ChangeLoginState(uint8_t state, const std::string& leaveMessage) = 0;
};

// The session of a real client object.
class TClientLoginSession : public ILoginSession {
public:
    explicit TClientLoginSession(talvane::TTalvaneClient& client) : client_(client) {}

    std::string LastLoginName() const override;
    bool HasSavedPassword() const override;
    uint8_t LoginState() const override;
    std::string LeaveMessage() const override;
    void SetLoginPresence(uint8_t state, const std::string& leaveMessage) override;
    bool AutoLogin() const override;
    void SetAutoLogin(bool value) override;
    std::vector<std::string> LoginedUsers() const override;
    void ClearLoginHistory() override;
    void ClearSavedPassword() override;
    bool IsLogging() const override;
    bool IsRegistering() const override;
    bool Logined() const override;
    bool Connected() const override;
    bool IsAutoConnecting() const override;
    uint8_t ServerKind() const override;
    bool UserSearchRight() const override;
    uint8_t CurrentLoginState() const override;
    std::string CurrentLeaveMessage() const override;
    std::string StateName(uint8_t state) const override;
    void Login(const std::string& loginName, const std::string& password, uint8_t state,
        const std::string& leaveMessage, bool savePassword) override;
    void LoginWithSavedPassword() override;
    void ReLogin() override;
    void CancelLogin() override;
    void StopAutoConnect() override;
    void Logout() override;
    void ChangeLoginState(uint8_t state, const std::string& leaveMessage) override;

private:
    talvane::TTalvaneClient& client_;
};

} // namespace talvane::shell
