// The client's peer boxes and the streams that ride them or the server connection: the box
// list (TalvanePtoPBox.h), the acknowledged streams (ResponsionStreamTransmitter.h) and the
// block streams (FastStreamTransmitter.h), with what each needs of the session.
//
// Threads: main thread (asserted in debug builds where the registries assert it); the
// registries themselves are guarded for the link threads.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/streams/TalvanePtoPBox.h"

namespace talvane {

class TClientLink;
class TBlockingTCPServer;
class TFastStreamRegistry;
class TResponsionStreamRegistry;
class TTalvaneUser;

class TStreamService {
public:
    // Makes the box list and both stream registries and registers their frames: the box
    // negotiation, the acknowledged streams (the requests 17, 36 and 132 belong to the areas
    // that own their completion) and 65 to 68 on the server connection and the boxes' links.
    explicit TStreamService(TClientLink& link);
    ~TStreamService();
    TStreamService(const TStreamService&) = delete;
    TStreamService& operator=(const TStreamService&) = delete;

    // Adds the block streams' time-out step (every fifth checker cycle) and their clean-up
    // to the session. The front calls it once, after the transfers that ride the streams
    // added theirs: each transfer tells its peer while its stream is still there.
    void AddSessionSteps();

    TPtoPBoxList& BoxList() { return *FBoxList; }
    TResponsionStreamRegistry& ResponsionStreams() { return *FResponsionStreams; }
    TFastStreamRegistry& BlockStreams() { return *FBlockStreams; }

    // What boxes take of the session. A hook left empty falls back to the session's own: its
    // login name, the server connection (frames, local address, proxy), GetLocalIPAddresses,
    // no listening port, and the user lists. SetBoxHost replaces the hooks that hooks sets
    // and keeps the others (the login sets ListenPorts to its open listeners). Refused with
    // ETalvaneError while a box exists: the boxes' threads read the hooks.
    const TPtoPBoxHost& BoxHost() const { return FBoxHost; }
    void SetBoxHost(TPtoPBoxHost hooks);

    // Gives a new peer listener the box handlers of accepted links.
    void AttachBoxListener(TBlockingTCPServer& listener);

    // Each transfer or talk family adds a test that says whether it runs on a box.
    void AddBoxUser(std::function<bool(const TTalvanePtoPBox& Box)> inUse);
    bool BoxInUse(const TTalvanePtoPBox& box) const;
    // Frees the boxes of a peer that went offline (the user box first, then the others, the
    // last first), except those a running transfer or talk still uses: they end with it.
    void FreeIdleBoxesOf(TTalvaneUser& user);

    // The state checker's steps: acknowledged streams idle for 120 s are freed; every box's
    // keep-alive.
    void PurgeResponsionTransmitters();
    void KeepBoxesAlive();

    // The client's end: block streams, acknowledged streams, then every box.
    void FreeBoxesAndStreams();

private:
    TClientLink& FLink;
    TPtoPBoxHost FBoxHost;
    std::vector<std::function<bool(const TTalvanePtoPBox& Box)>> FBoxUsers;
    std::shared_ptr<TResponsionStreamRegistry> FResponsionStreams;
    std::shared_ptr<TPtoPBoxList> FBoxList;
    std::shared_ptr<TFastStreamRegistry> FBlockStreams;
};

} // namespace talvane
