// The client's block streams: the registry and its handlers.
#include "TalvaneClient.h"

namespace talvane {

// Creates the registry on first use; later calls return the same one.
TFastStreamRegistry& TTalvaneClient::BlockStreams()
{
    if (FBlockStreams)
        return *FBlockStreams;
    TFastStreamHost host;
    host.SendToServer = [this](std::vector<uint8_t> Frame) { SendServerFrame(std::move(Frame)); };
    // A callable rather than a value, so the registry sees the login state at the moment it asks,
    // not at creation.
    host.LoggedIn = [this] { return Logined.load() && Connected(); };
    FBlockStreams = std::make_shared<TFastStreamRegistry>(BoxList(), std::move(host), this);
    return *FBlockStreams;
}

void TTalvaneClient::RegisterBlockStreamHandlers()
{
    BlockStreams().RegisterHandlers(Dispatcher);
}

} // namespace talvane
