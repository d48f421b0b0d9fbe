// The client's remote-control talks: the registry, its handlers and the entry points.
#include "TalvaneClient.h"
#include "MainThread.h"

namespace talvane {

// Creates the registry on first use, so callers need no null test.
TRemoteControlRegistry& TTalvaneClient::RemoteControls()
{
    if (!FRemoteControls) FRemoteControls = std::make_shared<TRemoteControlRegistry>(*this);
    return *FRemoteControls;
}

void TTalvaneClient::RegisterRemoteControlHandlers()
{
    RemoteControls().RegisterHandlers(Dispatcher, BoxList());
    // The box test outlives this call. A weak reference keeps it from holding the registry alive,
    // and once the registry is gone the box counts as unused by talks.
    std::weak_ptr<TRemoteControlRegistry> weak = FRemoteControls;
    BoxUsers.push_back([weak](const TTalvanePtoPBox& box) {
        auto talks = weak.lock();
        return talks && talks->ByBox(box) != nullptr;
    });
    // Talks end before their boxes go: with the pending messages on a lost connection (the
    // boxes are freed right after) and first thing at logout.
    auto endAll = [this] {
        // Tests the pointer instead of calling RemoteControls(), which would create a registry
        // just to empty it.
        if (FRemoteControls) FRemoteControls->FreeAll();
    };
    AddSessionCleanup(TSessionCleanup::PendingMessages, endAll);
    AddSessionCleanup(TSessionCleanup::BlockStreams, endAll);
}

void TTalvaneClient::RequestRemoteControl(const std::string& ALoginName)
{
    platform::AssertMainThread();
    RequireLogin();
    // Comes before Create, so a refused request leaves no talk behind.
    if (!CanSendScreen()) throw ETalvaneError(ClientTexts().StrSendScreenDisabled);
    auto t = RemoteControls().Create(ALoginName, true);
    // Create may yield no talk; then nothing is sent and the caller gets no error.
    if (t) t->SendRequest();
}

// Does nothing when no talk exists under that name, like the other entry points below. Cancel runs
// before Free, while the talk is still in the registry.
void TTalvaneClient::CancelRemoteControl(const std::string& ALoginName)
{
    platform::AssertMainThread();
    if (auto t = RemoteControls().Find(ALoginName)) {
        t->Cancel();
        RemoteControls().Free(t);
    }
}

void TTalvaneClient::DeclineRemoteControl(const std::string& ALoginName)
{
    platform::AssertMainThread();
    if (auto t = RemoteControls().Find(ALoginName)) {
        // The refusal goes out first, then the talk is dropped; accepting keeps it.
        t->SendResponse(false);
        RemoteControls().Free(t);
    }
}

// Only the side that did not start the talk can accept it; on the requester's side the call has no
// effect.
void TTalvaneClient::AcceptRemoteControl(const std::string& ALoginName)
{
    platform::AssertMainThread();
    if (auto t = RemoteControls().Find(ALoginName); t && !t->IsRequester) t->SendResponse(true);
}

// Ends the whole talk, whereas CancelRemoteControlControl leaves it registered.
void TTalvaneClient::StopRemoteControl(const std::string& ALoginName)
{
    platform::AssertMainThread();
    if (auto t = RemoteControls().Find(ALoginName)) {
        t->Stop();
        RemoteControls().Free(t);
    }
}

// The requester is the side that sends its screen, which is why RequestRemoteControl tests
// CanSendScreen first.
void TTalvaneClient::StartRemoteControlScreen(const std::string& ALoginName)
{
    platform::AssertMainThread();
    if (auto t = RemoteControls().Find(ALoginName); t && t->IsRequester) t->StartSendScreen();
}

void TTalvaneClient::SendRemoteControlControlRequest(const std::string& ALoginName)
{
    platform::AssertMainThread();
    if (auto t = RemoteControls().Find(ALoginName)) t->SendControlRequest();
}

void TTalvaneClient::AcceptRemoteControlControlRequest(const std::string& ALoginName)
{
    platform::AssertMainThread();
    if (auto t = RemoteControls().Find(ALoginName); t && !t->IsRequester) t->SendControlResponse(true);
}

// Refuses control only: the talk stays registered, unlike after DeclineRemoteControl. As with
// accepting, the requester's side gets no effect.
void TTalvaneClient::DeclineRemoteControlControlRequest(const std::string& ALoginName)
{
    platform::AssertMainThread();
    if (auto t = RemoteControls().Find(ALoginName); t && !t->IsRequester) t->SendControlResponse(false);
}

void TTalvaneClient::AcceptRemoteControlBeControl(const std::string& ALoginName)
{
    platform::AssertMainThread();
    if (auto t = RemoteControls().Find(ALoginName)) t->SendBeControlResponse(true);
}

// The talk stays registered after this refusal too.
void TTalvaneClient::DeclineRemoteControlBeControl(const std::string& ALoginName)
{
    platform::AssertMainThread();
    if (auto t = RemoteControls().Find(ALoginName)) t->SendBeControlResponse(false);
}

void TTalvaneClient::CancelRemoteControlControl(const std::string& ALoginName)
{
    platform::AssertMainThread();
    if (auto t = RemoteControls().Find(ALoginName)) t->CancelControl();
}

// Input for a name without a talk is dropped silently.
void TTalvaneClient::SendRemoteControlKey(const std::string& ALoginName, const platform::InputMessage& AMessage)
{
    platform::AssertMainThread();
    if (auto t = RemoteControls().Find(ALoginName)) t->SendInput(AMessage);
}

} // namespace talvane
