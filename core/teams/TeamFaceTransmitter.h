// A team's custom face, both ways over the server connection: request 132, answer 133,
// received into the user's ReceivedFaces folder. Main thread.
#pragma once
#include "core/files/NamedFileTransmitter.h"

namespace talvane {

class TTeamFaceTransmitter final : public TNamedFileTransmitter<TTeamFaceTransmitter, mtTeamFaceRequest, mtTeamFaceResponse> {
private:
    friend class TNamedFileTransmitter<TTeamFaceTransmitter, mtTeamFaceRequest, mtTeamFaceResponse>;
    using TNamedFileTransmitter::TNamedFileTransmitter;
};

} // namespace talvane
