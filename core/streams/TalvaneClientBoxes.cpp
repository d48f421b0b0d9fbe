// The client's box list and acknowledged-stream registry, and how boxes reach the session.
#include "core/session/TalvaneClient.h"
#include "core/contacts/TalvaneClientContacts.h"
#include "core/talks/TalvaneClientTalks.h"
#include "core/files/TalvaneClientFiles.h"
#include "platform/Log.h"
#include "core/files/TalvaneFolderTransmitter.h"

#include "core/files/FileTransmitter.h"
#include "core/users/HeadImageTransmitter.h"
#include "core/teams/TeamFaceTransmitter.h"

namespace talvane {

// Builds the list on the first call and returns the same one afterwards. The test and the
// assignment take no lock, so the first call belongs on the thread that sets the client up.
TPtoPBoxList& TTalvaneClient::BoxList()
{
    if (FBoxList)
        return *FBoxList;
    // Each hook looks at BoxHost when called, so the login area may fill it in later.
    TPtoPBoxHost host;
    host.OwnLoginName = [this] { return BoxHost.OwnLoginName ? BoxHost.OwnLoginName() : LoginNameAnyThread(); };
    host.SendToServer = [this](uint8_t* Data, int Len) {
        if (BoxHost.SendToServer)
            BoxHost.SendToServer(Data, Len);
        else
            SendServerFrame(std::vector<uint8_t>(Data, Data + Len));
    };
    host.ListenPorts = [this] { return BoxHost.ListenPorts ? BoxHost.ListenPorts() : std::vector<uint16_t> {}; };
    host.LocalAddresses = [this] { return BoxHost.LocalAddresses ? BoxHost.LocalAddresses() : GetLocalIPAddresses(); };
    host.ServerLocalAddress = [this] { return BoxHost.ServerLocalAddress ? BoxHost.ServerLocalAddress() : TCPClient->LocalAddress(); };
    host.CopyProxy = [this](TProxy& Into) {
        if (BoxHost.CopyProxy) {
            BoxHost.CopyProxy(Into);
            return;
        }
        Into.Assign(Proxy());
    };
    host.FindUser = [this](const std::string& Login) -> TTalvaneUser* {
        if (BoxHost.FindUser)
            return BoxHost.FindUser(Login);
        // The first list that holds the login wins, in the order friends, blacklist, strangers,
        // temporary users. A negative IndexOf means that the list does not have it.
        for (auto* list : { &Contacts().Friends(), &Contacts().Blacklists(), &Contacts().Strangers(), &Contacts().TemporaryUsers() }) {
            const int i = list->IndexOf(Login);
            if (i >= 0)
                return list->At(static_cast<size_t>(i));
        }
        return nullptr;
    };
    FBoxList = std::make_shared<TPtoPBoxList>(std::move(host), this);
    return *FBoxList;
}

// Makes the registry on first use. The handlers below call this for each frame, so a registry
// exists by the time the first stream frame is handled.
TResponsionStreamRegistry& TTalvaneClient::ResponsionStreams()
{
    if (!FResponsionStreams)
        FResponsionStreams = std::make_shared<TResponsionStreamRegistry>();
    return *FResponsionStreams;
}

void TTalvaneClient::RegisterBoxHandlers()
{
    BoxList().RegisterServerHandlers(Dispatcher);
}

// The requests 17, 36 and 132 are registered by the areas that own their completion
// callbacks (users, services, teams); these need none.
void TTalvaneClient::RegisterAckStreamHandlers()
{
    Dispatcher.Register(mtStreamData, [this](const TFrame& f) { ResponsionStreams().HandleData(f); });
    Dispatcher.Register(mtStreamAck, [this](const TFrame& f) { ResponsionStreams().HandleAck(f); });
    Dispatcher.Register(mtHeadImageResponse, [this](const TFrame& f) { THeadImageTransmitter::HandleReply(ResponsionStreams(), f); });
    Dispatcher.Register(mtFileResponse, [this](const TFrame& f) { TFileTransmitter::HandleReply(ResponsionStreams(), f); });
    Dispatcher.Register(mtTeamFaceResponse, [this](const TFrame& f) { TTeamFaceTransmitter::HandleReply(ResponsionStreams(), f); });
}

// The order runs from users to what they use: talks and folder transfers first, then the streams,
// and the boxes last, because block streams and talks hold on to boxes. The members are tested
// directly instead of through BoxList or ResponsionStreams, which would create a registry just to
// empty it.
void TTalvaneClient::FreeBoxesAndStreams()
{
    // A talk that fails to end is logged and the rest still runs; otherwise one exception would
    // leave the streams and boxes behind.
    try {
        if (FTalkService) FTalkService->EndAllTalks();
    } catch (...) {
        platform::LogCaught(platform::LogLevel::Warning, "box", "ending the talks");
    }
    if (FFiles)
        FFiles->Folders().FreeAll();
    if (FBlockStreams)
        FBlockStreams->FreeAll();
    if (FResponsionStreams)
        FResponsionStreams->FreeAll();
    if (FBoxList)
        FBoxList->FreeAll();
}

} // namespace talvane
