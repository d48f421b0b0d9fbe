/*
 * Joins a session, a block-stream registry and a file service into one party. Frames coming in
 * reach the last two through the session's dispatcher, frames going out leave by its connection,
 * and the service's callbacks append to plain vectors.
 */
#include "tests/support/FileParty.h"

namespace loopback {

using namespace talvane;

TFileParty::TFileParty(const std::string& login, uint16_t port, uint32_t boxWaitMs)
    : session(login, port, TPeerSessionOptions { .Listen = true })
{
    TFastStreamHost host;
    host.SendToServer = [this](std::vector<uint8_t> frame) { session.Connection().Send(frame.data(), static_cast<int>(frame.size())); };
    host.LoggedIn = [] { return true; };
    TFastStreamOptions options;
    options.BoxWaitMs = boxWaitMs;
    streams = std::make_unique<TFastStreamRegistry>(session.Boxes(), std::move(host), nullptr, options);
    streams->RegisterHandlers(session.Dispatcher());
    files = std::make_unique<TPtoPFileService>(*streams);
    files->RegisterHandlers(session.Dispatcher());
    files->OnGettedSendFileRequest = [this](const TSendFileRequestInfo& i) { offers.push_back(i); };
    files->OnCancelSendFile = [this](const std::string& l, uint32_t id) { withdrawn.emplace_back(l, id); };
    files->OnBadRequest = [this](const std::string&, const std::string& name, const std::string& why) {
        badNames.emplace_back(name, why);
    };
}

TFileParty::~TFileParty()
{
    // Torn down in reverse of construction: the service was built on the registry, and the
    // registry's send callback uses session.
    files.reset();
    streams.reset();
}

} // namespace loopback
