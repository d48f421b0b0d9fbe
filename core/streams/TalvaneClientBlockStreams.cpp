// The client's block streams: the registry and its handlers.
#include "core/session/TalvaneClient.h"

namespace talvane {

TFastStreamRegistry& TTalvaneClient::BlockStreams()
{
    if (FBlockStreams)
        return *FBlockStreams;
    TFastStreamHost host;
    host.SendToServer = [this](std::vector<uint8_t> Frame) { SendServerFrame(std::move(Frame)); };
    host.LoggedIn = [this] { return FLogined.load() && Connected(); };
    FBlockStreams = std::make_shared<TFastStreamRegistry>(BoxList(), std::move(host), this);
    return *FBlockStreams;
}

void TTalvaneClient::RegisterBlockStreamHandlers()
{
    BlockStreams().RegisterHandlers(Dispatcher);
    // A running transfer keeps its box when the peer's offline notice frees the idle ones.
    std::weak_ptr<TFastStreamRegistry> weak = FBlockStreams;
    BoxUsers.push_back([weak](const TTalvanePtoPBox& box) {
        auto streams = weak.lock();
        if (!streams) return false;
        for (const auto& t : streams->GetTransmitters())
            if (t->Box().get() == &box) return true;
        return false;
    });
}

} // namespace talvane
