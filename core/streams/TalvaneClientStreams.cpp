// The client's boxes and streams: the registries, their frames and how they reach the
// session.
#include "core/streams/TalvaneClientStreams.h"

#include "core/contacts/TalvaneLists.h"
#include "core/files/FileTransmitter.h"
#include "core/net/BlockingTCPServer.h"
#include "core/net/TalvaneSocket.h"
#include "core/net/ServerDispatcher.h"
#include "core/net/TalvaneProtocol.h"
#include "core/session/TalvaneClientLink.h"
#include "core/streams/FastStreamTransmitter.h"
#include "core/streams/ResponsionStreamTransmitter.h"
#include "core/teams/TeamFaceTransmitter.h"
#include "core/users/HeadImageTransmitter.h"
#include "core/users/TalvaneUser.h"
#include "platform/MainThread.h"

namespace talvane {

// The order of construction matters. The block streams take a reference to the box list, so the
// list exists first, and the handlers are registered last because they refer to the registries
// made above them.
TStreamService::TStreamService(TClientLink& link)
    : FLink(link)
{
    FResponsionStreams = std::make_shared<TResponsionStreamRegistry>();

    // Each hook looks at FBoxHost when called, so the login may fill it in later.
    TPtoPBoxHost host;
    host.OwnLoginName = [this] { return FBoxHost.OwnLoginName ? FBoxHost.OwnLoginName() : FLink.LoginNameAnyThread(); };
    // The fallback hands the caller's own buffer to the link, so the bytes may differ once this
    // returns. A caller that needs them again must keep a copy, as TTalvanePtoPBox::SendBytes
    // does.
    host.SendToServer = [this](uint8_t* Data, int Len) {
        if (FBoxHost.SendToServer)
            FBoxHost.SendToServer(Data, Len);
        else
            FLink.SendServerFrameInPlace(Data, static_cast<size_t>(Len));
    };
    host.ListenPorts = [this] { return FBoxHost.ListenPorts ? FBoxHost.ListenPorts() : std::vector<uint16_t> {}; };
    host.LocalAddresses = [this] { return FBoxHost.LocalAddresses ? FBoxHost.LocalAddresses() : GetLocalIPAddresses(); };
    host.ServerLocalAddress = [this] {
        return FBoxHost.ServerLocalAddress ? FBoxHost.ServerLocalAddress() : FLink.ServerSocket()->LocalAddress();
    };
    host.CopyProxy = [this](TProxy& Into) {
        if (FBoxHost.CopyProxy) {
            FBoxHost.CopyProxy(Into);
            return;
        }
        Into.Assign(FLink.ServerSocket()->Proxy());
    };
    host.FindUser = [this](const std::string& Login) -> TTalvaneUser* {
        return FBoxHost.FindUser ? FBoxHost.FindUser(Login) : FLink.ListedUser(Login);
    };
    FBoxList = std::make_shared<TPtoPBoxList>(std::move(host), &link.Sender());

    TFastStreamHost streamHost;
    // These two hooks hold the link by reference and not this service, so the link must outlive
    // the block stream registry.
    streamHost.SendToServer = [&link](std::vector<uint8_t> Frame) { link.SendServerFrame(std::move(Frame)); };
    streamHost.LoggedIn = [&link] { return link.Logined() && link.Connected(); };
    FBlockStreams = std::make_shared<TFastStreamRegistry>(*FBoxList, std::move(streamHost), &link.Sender());

    TServerDispatcher& d = link.Dispatcher();
    FBoxList->RegisterServerHandlers(d);
    // The handlers keep a plain reference to the registry, so the dispatcher must deliver no such
    // frame once this service is gone.
    TResponsionStreamRegistry& acks = *FResponsionStreams;
    d.Register(mtStreamData, [&acks](const TFrame& f) { acks.HandleData(f); });
    d.Register(mtStreamAck, [&acks](const TFrame& f) { acks.HandleAck(f); });
    d.Register(mtHeadImageResponse, [&acks](const TFrame& f) { THeadImageTransmitter::HandleReply(acks, f); });
    d.Register(mtFileResponse, [&acks](const TFrame& f) { TFileTransmitter::HandleReply(acks, f); });
    d.Register(mtTeamFaceResponse, [&acks](const TFrame& f) { TTeamFaceTransmitter::HandleReply(acks, f); });
    // 65 to 68 on the server connection, 65 and 66 on the boxes' direct links.
    FBlockStreams->RegisterHandlers(d);
    // A running transfer keeps its box when the peer's offline notice frees the idle ones.
    std::weak_ptr<TFastStreamRegistry> weak = FBlockStreams;
    // The weak pointer lets the test outlive the registry: when the registry is gone, no transfer
    // can use the box and the answer is false.
    AddBoxUser([weak](const TTalvanePtoPBox& box) {
        auto streams = weak.lock();
        if (!streams) return false;
        for (const auto& t : streams->GetTransmitters())
            if (t->Box().get() == &box) return true;
        return false;
    });
}

TStreamService::~TStreamService() = default;

void TStreamService::AddSessionSteps()
{
    FLink.AddUpkeepStep(TUpkeepStep::FastStreams, [this] { FBlockStreams->CheckTimeOuts(); });
    FLink.AddSessionCleanup(TSessionCleanup::BlockStreams, [this] { FBlockStreams->FreeAll(); });
}

// Merges the given hooks into FBoxHost. The functions made in the constructor look there on each
// call, so a change takes effect without touching the box list.
void TStreamService::SetBoxHost(TPtoPBoxHost hooks)
{
    platform::AssertMainThread();
    if (FBoxList->Count() != 0) throw ETalvaneError("The box hooks cannot change while a box exists");
    // An empty hook leaves the present one in place. A call that sets just ListenPorts therefore
    // changes that hook and keeps the other six; it also means that a hook cannot be cleared this
    // way.
    auto take = [](auto& into, auto& from) {
        if (from) into = std::move(from);
    };
    take(FBoxHost.OwnLoginName, hooks.OwnLoginName);
    take(FBoxHost.SendToServer, hooks.SendToServer);
    take(FBoxHost.ListenPorts, hooks.ListenPorts);
    take(FBoxHost.LocalAddresses, hooks.LocalAddresses);
    take(FBoxHost.ServerLocalAddress, hooks.ServerLocalAddress);
    take(FBoxHost.CopyProxy, hooks.CopyProxy);
    take(FBoxHost.FindUser, hooks.FindUser);
}

void TStreamService::AttachBoxListener(TBlockingTCPServer& listener)
{
    FBoxList->SetListenerEvents(listener);
}

void TStreamService::AddBoxUser(std::function<bool(const TTalvanePtoPBox& Box)> inUse)
{
    FBoxUsers.push_back(std::move(inUse));
}

// One test that says yes is enough and ends the search. With no tests registered, a box counts as
// idle and may be freed.
bool TStreamService::BoxInUse(const TTalvanePtoPBox& box) const
{
    for (const auto& inUse : FBoxUsers)
        if (inUse && inUse(box)) return true;
    return false;
}

// A transfer or talk that still runs keeps its box: freeing it under the running stream
// would cut the stream off (and its owner would send on a dead box).
void TStreamService::FreeIdleBoxesOf(TTalvaneUser& user)
{
    TPtoPBoxList& list = *FBoxList;
    if (user.PtoPBox) {
        // The user holds a plain pointer, while FreeBox needs the owning one, which the list gives
        // by ID. If the list no longer has the box, there is nothing to free and just the user's
        // pointer is cleared.
        TPtoPBoxPtr box = list.ByID(user.PtoPBox->BoxID);
        if (!box) user.PtoPBox = nullptr;
        else if (!BoxInUse(*box)) list.FreeBox(box);   // clears user.PtoPBox
    }
    // Boxes returns a copy made after the user box was handled, so FreeBox can take entries off
    // the list while this loop runs.
    std::vector<TPtoPBoxPtr> boxes = list.Boxes();
    for (auto it = boxes.rbegin(); it != boxes.rend(); ++it)
        if (SameText((*it)->PeerLogin, user.LoginName) && !BoxInUse(**it)) list.FreeBox(*it);
}

void TStreamService::PurgeResponsionTransmitters() { FResponsionStreams->PurgeIdle(); }

void TStreamService::KeepBoxesAlive() { FBoxList->KeepBoxesAlive(); }

void TStreamService::FreeBoxesAndStreams()
{
    // The streams go before the boxes, because a block transmitter holds the box it sends through
    // and must end while that box still works.
    FBlockStreams->FreeAll();
    FResponsionStreams->FreeAll();
    FBoxList->FreeAll();
}

} // namespace talvane
