// Members whose real work belongs to units that have not joined the client yet. Each area
// deletes its entry here when it brings the real one.
#include <stdexcept>

#include "core/session/TalvaneClient.h"
#include "core/net/TalvaneClientCrypto.h"

namespace talvane {



} // namespace talvane
