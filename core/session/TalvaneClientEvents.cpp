// Firing methods of the client's events. Each hands itself to the main thread when called
// from another thread, then calls the event when it is assigned.
#include <cstdio>
#include <filesystem>
#include <istream>

#include "platform/MainThread.h"
#include "platform/Log.h"
#include "core/session/TalvaneClient.h"

namespace talvane {

// ---- Session ----

void TTalvaneClient::DoLoginResult(TTalvaneLoginResultType LoginResultType, const std::string& ResultMessage)
{
    if (HandOff([&] { DoLoginResult(LoginResultType, ResultMessage); })) return;
    if (OnLoginResult) OnLoginResult(*this, LoginResultType, ResultMessage);
}

void TTalvaneClient::DoLoginStateChanged()
{
    if (HandOff([&] { DoLoginStateChanged(); })) return;
    if (OnLoginStateChanged) OnLoginStateChanged(*this);
}

void TTalvaneClient::DoDisconnected()
{
    if (HandOff([&] { DoDisconnected(); })) return;
    if (OnDisconnected) OnDisconnected(*this);
}

void TTalvaneClient::DoBeDropped(const std::string& Excuse)
{
    if (HandOff([&] { DoBeDropped(Excuse); })) return;
    if (OnBeDropped) OnBeDropped(*this, Excuse);
}

void TTalvaneClient::DoReConnectExecute(int ASeconds)
{
    if (HandOff([&] { DoReConnectExecute(ASeconds); })) return;
    if (OnReConnectExecute) OnReConnectExecute(*this, ASeconds);
}

void TTalvaneClient::DoGettedRegisterCodeImage()
{
    if (HandOff([&] { DoGettedRegisterCodeImage(); })) return;
    if (OnGettedRegisterCodeImage) OnGettedRegisterCodeImage(*this);
}

void TTalvaneClient::DoChangePasswordResult(bool APassChanged, const std::string& ANewPassword)
{
    if (HandOff([&] { DoChangePasswordResult(APassChanged, ANewPassword); })) return;
    if (OnChangePasswordResult) OnChangePasswordResult(*this, APassChanged, ANewPassword);
}

// ---- Members that do more than fire their event ----

void TTalvaneClient::DoLoginFailed(const std::exception& E)
{
    if (HandOff([&] { DoLoginFailed(E); })) return;
    platform::Log(platform::LogLevel::Warning, "login", std::string("login failed: ") + E.what());
    FIsLogging = false;
    FLogined = false;
    if (OnLoginFailed) OnLoginFailed(*this, E);
}

void TTalvaneClient::DoRegFailed(const std::exception& E)
{
    if (HandOff([&] { DoRegFailed(E); })) return;
    platform::Log(platform::LogLevel::Warning, "login", std::string("registration failed: ") + E.what());
    FIsRegistering = false;
    if (OnRegFailed) OnRegFailed(*this, E);
    DoLoginStateChanged();
}

void TTalvaneClient::DoRegResult(const std::string& ALoginName, TTalvaneRegResultType RegResultType, const std::string& ResultMessage)
{
    if (HandOff([&] { DoRegResult(ALoginName, RegResultType, ResultMessage); })) return;
    if (OnRegResult) OnRegResult(*this, ALoginName, RegResultType, ResultMessage);
    DoLoginStateChanged();
}

} // namespace talvane
