// Files the server pushes to the client (a web tab's icon): request 36, answer 37, received
// into the user's DownloadFiles folder. The sending side is complete but unused. Main thread.
#pragma once
#include "core/files/NamedFileTransmitter.h"

namespace talvane {

class TFileTransmitter final : public TNamedFileTransmitter<TFileTransmitter, mtFileRequest, mtFileResponse> {
private:
    friend class TNamedFileTransmitter<TFileTransmitter, mtFileRequest, mtFileResponse>;
    using TNamedFileTransmitter::TNamedFileTransmitter;
};

} // namespace talvane
