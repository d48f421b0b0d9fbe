#include "ui/shell/logic/LoginSession.h"

#include "core/session/TalvaneClient.h"

namespace talvane::shell {

using talvane::TTalvaneLoginState;

namespace {

TTalvaneLoginState State(uint8_t state)
{
    return state >= 1 && state <= 3 ? TTalvaneLoginState(state) : talvane::stOnline;
}

} // namespace

std::string TClientLoginSession::LastLoginName() const { return client_.LastLoginName; }
bool TClientLoginSession::HasSavedPassword() const { return client_.HasSavedPassword; }
uint8_t TClientLoginSession::LoginState() const { return client_.LoginState(); }
std::string TClientLoginSession::LeaveMessage() const { return client_.LeaveMessage(); }

void TClientLoginSession::SetLoginPresence(uint8_t state, const std::string& leaveMessage)
{
    client_.SetLoginState(State(state));
    client_.SetLeaveMessage(leaveMessage);
}

bool TClientLoginSession::AutoLogin() const { return client_.AutoLogin(); }
void TClientLoginSession::SetAutoLogin(bool value) { client_.SetAutoLogin(value); }
std::vector<std::string> TClientLoginSession::LoginedUsers() const { return client_.LoginedUsers.Items(); }

void TClientLoginSession::ClearLoginHistory()
{
    client_.ClearLoginHistory();
    // The file now holds no login: neither does the client, or the panel would bring the
    // cleared name back at its next refresh.
    client_.LastLoginName.clear();
    client_.SetLoginState(talvane::stOnline);
    client_.SetLeaveMessage({});
}

void TClientLoginSession::ClearSavedPassword() { client_.ClearSavedPassword(); }
bool TClientLoginSession::IsLogging() const { return client_.IsLogging(); }
bool TClientLoginSession::IsRegistering() const { return client_.IsRegistering(); }
bool TClientLoginSession::Logined() const { return client_.Logined(); }
bool TClientLoginSession::Connected() const { return client_.Connected(); }
bool TClientLoginSession::IsAutoConnecting() const { return client_.IsAutoConnecting(); }
uint8_t TClientLoginSession::ServerKind() const { return client_.ServerKind(); }
bool TClientLoginSession::UserSearchRight() const { return client_.FriendMode; }
uint8_t TClientLoginSession::CurrentLoginState() const { return client_.CurrentLoginState(); }
std::string TClientLoginSession::CurrentLeaveMessage() const { return client_.CurrentLeaveMessage(); }

std::string TClientLoginSession::StateName(uint8_t state) const
{
    return state < 4 ? talvane::ClientTexts().StateNames[state] : std::string();
}

void TClientLoginSession::Login(const std::string& loginName, const std::string& password, uint8_t state,
    const std::string& leaveMessage, bool savePassword)
{
    client_.Login(loginName, password, State(state), leaveMessage, savePassword);
}

void TClientLoginSession::LoginWithSavedPassword() { client_.LoginWithSavedPassword(); }
void TClientLoginSession::ReLogin() { client_.ReLogin(); }
void TClientLoginSession::CancelLogin() { client_.CancelLogin(); }
void TClientLoginSession::StopAutoConnect() { client_.StopAutoConnect(); }
void TClientLoginSession::Logout() { client_.Logout(); }

void TClientLoginSession::ChangeLoginState(uint8_t state, const std::string& leaveMessage)
{
    client_.ChangeLoginState(State(state), leaveMessage);
}

} // namespace talvane::shell
