// The session service: its firing methods (each hands itself to the main thread when called
// from another thread, then calls the event when it is assigned), its state and rights.
#include <cstdio>
#include <filesystem>
#include <istream>

#include "platform/MainThread.h"
#include "platform/Log.h"
#include "core/session/TalvaneClient.h"
#include "core/session/TalvaneClientSession.h"
#include "core/session/TalvaneClientSettings.h"
#include "core/session/TalvaneUpkeepThreads.h"
#include "core/contacts/TalvaneClientContacts.h"

namespace talvane {

// The two flags are drawn from the shared login object, so FLoginShared has to be initialised
// ahead of them; the connect thread polls Logging and Registering in that same object.
TSessionService::TSessionService(TTalvaneClient& client)
    : FClient(client)
    , FLoginShared(std::make_shared<TLoginShared>())
    , FIsLogging(FLoginShared->Logging)
    , FIsRegistering(FLoginShared->Registering)
{
}

// The front stops the threads and closes the listeners before the services go.
TSessionService::~TSessionService() = default;

// ---- Session ----

void TSessionService::DoLoginResult(TTalvaneLoginResultType LoginResultType, const std::string& ResultMessage)
{
    // The lambda can capture the arguments by reference because the hand-off returns only after it
    // ran. It enters this method again on the main thread, where the hand-off yields false and the
    // event fires.
    if (HandOffToMainThread([&] { DoLoginResult(LoginResultType, ResultMessage); })) return;
    if (OnLoginResult) OnLoginResult(FClient, LoginResultType, ResultMessage);
}

void TSessionService::DoLoginStateChanged()
{
    if (HandOffToMainThread([&] { DoLoginStateChanged(); })) return;
    if (OnLoginStateChanged) OnLoginStateChanged(FClient);
}

void TSessionService::DoDisconnected()
{
    if (HandOffToMainThread([&] { DoDisconnected(); })) return;
    if (OnDisconnected) OnDisconnected(FClient);
}

void TSessionService::DoBeDropped(const std::string& Excuse)
{
    if (HandOffToMainThread([&] { DoBeDropped(Excuse); })) return;
    if (OnBeDropped) OnBeDropped(FClient, Excuse);
}

void TSessionService::DoReConnectExecute(int ASeconds)
{
    if (HandOffToMainThread([&] { DoReConnectExecute(ASeconds); })) return;
    if (OnReConnectExecute) OnReConnectExecute(FClient, ASeconds);
}

void TSessionService::DoGettedRegisterCodeImage()
{
    if (HandOffToMainThread([&] { DoGettedRegisterCodeImage(); })) return;
    if (OnGettedRegisterCodeImage) OnGettedRegisterCodeImage(FClient);
}

void TSessionService::DoChangePasswordResult(bool APassChanged, const std::string& ANewPassword)
{
    if (HandOffToMainThread([&] { DoChangePasswordResult(APassChanged, ANewPassword); })) return;
    if (OnChangePasswordResult) OnChangePasswordResult(FClient, APassChanged, ANewPassword);
}

// ---- Members that do more than fire their event ----

void TSessionService::DoLoginFailed(const std::exception& E)
{
    // Returning here leaves the log line and the flag changes below to the main-thread pass, so
    // they happen once.
    if (HandOffToMainThread([&] { DoLoginFailed(E); })) return;
    platform::Log(platform::LogLevel::Warning, "login", std::string("login failed: ") + E.what());
    // Cleared before the event, since CheckLoginRefusals throws while it is set: a handler can
    // then start the next login at once.
    FIsLogging = false;
    FLogined = false;
    if (OnLoginFailed) OnLoginFailed(FClient, E);
}

void TSessionService::DoRegFailed(const std::exception& E)
{
    if (HandOffToMainThread([&] { DoRegFailed(E); })) return;
    platform::Log(platform::LogLevel::Warning, "login", std::string("registration failed: ") + E.what());
    FIsRegistering = false;
    if (OnRegFailed) OnRegFailed(FClient, E);
    // Sent after the failure event, with FIsRegistering already cleared; DoLoginFailed sends no
    // such state change.
    DoLoginStateChanged();
}

void TSessionService::DoRegResult(const std::string& ALoginName, TTalvaneRegResultType RegResultType, const std::string& ResultMessage)
{
    if (HandOffToMainThread([&] { DoRegResult(ALoginName, RegResultType, ResultMessage); })) return;
    if (OnRegResult) OnRegResult(FClient, ALoginName, RegResultType, ResultMessage);
    DoLoginStateChanged();
}

// ---- State and rights ----

void TSessionService::RequireLogin() const
{
    // FLogined records a granted login, not a live link, so both are tested.
    if (!FLogined || !FClient.Connected()) throw ETalvaneError(ClientTexts().MustLogin);
}

TTalvaneUser* TSessionService::MyUser() const
{
    // Looked up by the current FLoginName on each call, because a login result may replace that
    // name.
    return FClient.FContacts->Friends().Find(FLoginName);
}

TTalvaneUser* TSessionService::CurrentUser() const { return FClient.FContacts->CurrentUser(); }

bool TSessionService::HasRight(size_t position) const
{
    // Positions count from 1, and the range test comes first so that 0 or a position past the end
    // never indexes the text. With FRights "101", position 3 (crCreateTeam) reads index 2 and is
    // granted, 2 is refused and 4 is out of range; an empty text grants nothing.
    return position >= 1 && position <= FRights.size() && FRights[position - 1] == '1';
}

// ---------------------------------------------------------------------------------------
// Devices
// ---------------------------------------------------------------------------------------
void TSessionService::DetectDevices()
{
    platform::AssertMainThread();
    // Without the media library there is nothing to capture with.
    auto present = [](const std::function<bool()>& probe) {
        // An unassigned probe counts as absent, like one that throws, so a failing camera probe
        // does not keep the microphone from being probed.
        try {
            return probe && probe();
        } catch (...) {
            platform::LogCaught(platform::LogLevel::Warning, "media", "probing a device; counted as absent");
            return false;
        }
    };
    CameraPresent = present(FClient.FMedia.CameraPresent);
    MicrophonePresent = present(FClient.FMedia.MicrophonePresent);
    // Without a live login the results are only stored.
    if (FLogined && FClient.Connected()) SendCapabilities();
}

} // namespace talvane
