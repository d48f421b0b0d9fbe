/*
 * Passes each question and command of the login panel on to one client object: saved settings go
 * to client_.Settings(), everything about the running session to client_.Session(). No state is
 * kept here, so each read gives what the client holds at that moment. Presence numbers are brought
 * into range before they reach the session. Exceptions from the client are not caught and go
 * straight to the caller.
 */
#include "ui/shell/logic/LoginSession.h"

#include "core/session/TalvaneClient.h"
#include "core/session/TalvaneClientSession.h"
#include "core/session/TalvaneClientSettings.h"

namespace talvane::shell {

using talvane::TTalvaneLoginState;

namespace {

// The range check comes before the cast, so the client is handed only presence 1, 2 or 3. Anything
// else becomes online: 2 stays 2, while 0 or 7 gives stOnline.
TTalvaneLoginState State(uint8_t state)
{
    return state >= 1 && state <= 3 ? TTalvaneLoginState(state) : talvane::stOnline;
}

} // namespace

std::string TClientLoginSession::LastLoginName() const { return client_.Settings().LastLoginName; }
bool TClientLoginSession::HasSavedPassword() const { return client_.Settings().HasSavedPassword; }
uint8_t TClientLoginSession::LoginState() const { return client_.Session().LoginState(); }
std::string TClientLoginSession::LeaveMessage() const { return client_.Session().LeaveMessage(); }

void TClientLoginSession::SetLoginPresence(uint8_t state, const std::string& leaveMessage)
{
    client_.Session().SetLoginState(State(state));
    client_.Session().SetLeaveMessage(leaveMessage);
}

bool TClientLoginSession::AutoLogin() const { return client_.Settings().AutoLogin(); }
void TClientLoginSession::SetAutoLogin(bool value) { client_.Settings().SetAutoLogin(value); }
// The list is returned by value, so a caller's copy keeps its names even after
// ClearLoginHistory().
std::vector<std::string> TClientLoginSession::LoginedUsers() const { return client_.Settings().LoginedUsers.Items(); }

void TClientLoginSession::ClearLoginHistory()
{
    client_.Settings().ClearLoginHistory();
    // The file now holds no login: neither does the client, or the panel would bring the
    // cleared name back at its next refresh.
    client_.Settings().LastLoginName.clear();
    // The presence and leave message chosen for the cleared login go back to online and empty, so
    // they are not carried over to whoever logs in next.
    client_.Session().SetLoginState(talvane::stOnline);
    client_.Session().SetLeaveMessage({});
}

void TClientLoginSession::ClearSavedPassword() { client_.Settings().ClearSavedPassword(); }
bool TClientLoginSession::IsLogging() const { return client_.Session().IsLogging(); }
bool TClientLoginSession::IsRegistering() const { return client_.Session().IsRegistering(); }
bool TClientLoginSession::Logined() const { return client_.Session().Logined(); }
bool TClientLoginSession::Connected() const { return client_.Connected(); }
bool TClientLoginSession::IsAutoConnecting() const { return client_.Session().IsAutoConnecting(); }
uint8_t TClientLoginSession::ServerKind() const { return client_.Session().ServerKind(); }
bool TClientLoginSession::UserSearchRight() const { return client_.Session().FriendMode; }
uint8_t TClientLoginSession::CurrentLoginState() const { return client_.Session().CurrentLoginState(); }
std::string TClientLoginSession::CurrentLeaveMessage() const { return client_.Session().CurrentLeaveMessage(); }

// The raw number is the index here, without the mapping of State(): 0 has its own entry in
// StateNames, though a login with 0 would go out as online. From 4 on the result is empty, which
// keeps the index inside the four names used.
std::string TClientLoginSession::StateName(uint8_t state) const
{
    return state < 4 ? talvane::ClientTexts().StateNames[state] : std::string();
}

void TClientLoginSession::Login(const std::string& loginName, const std::string& password, uint8_t state,
    const std::string& leaveMessage, bool savePassword)
{
    client_.Session().Login(loginName, password, State(state), leaveMessage, savePassword);
}

void TClientLoginSession::LoginWithSavedPassword() { client_.Session().LoginWithSavedPassword(); }
void TClientLoginSession::ReLogin() { client_.Session().ReLogin(); }
void TClientLoginSession::CancelLogin() { client_.Session().CancelLogin(); }
void TClientLoginSession::StopAutoConnect() { client_.Session().StopAutoConnect(); }
void TClientLoginSession::Logout() { client_.Session().Logout(); }

void TClientLoginSession::ChangeLoginState(uint8_t state, const std::string& leaveMessage)
{
    client_.Session().ChangeLoginState(State(state), leaveMessage);
}

} // namespace talvane::shell
