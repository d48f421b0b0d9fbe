// Members whose real work belongs to units that have not joined the client yet. Each area
// deletes its entry here when it brings the real one.
#include <stdexcept>

#include "TalvaneClient.h"
#include "TalvaneClientCrypto.h"

namespace talvane {

// TODO(each area): the handlers of its message types on the server connection.
void TTalvaneClient::RegisterUpkeepHandlers() { }
void TTalvaneClient::RegisterPtoPFileHandlers() { }
void TTalvaneClient::RegisterFolderHandlers() { }
void TTalvaneClient::RegisterRemoteControlHandlers() { }

// TODO(upkeep): the state-checker thread.
void TTalvaneClient::StartStateChecker() { }


// TODO(upkeep): message 28.
void TTalvaneClient::SendCapabilities() { }

// TODO(upkeep): the reconnection thread.
bool TTalvaneClient::IsAutoConnecting() const { return false; }
bool TTalvaneClient::ReconnectAttemptsLeft() const { return false; }
void TTalvaneClient::RestartReconnectCountdown() { }
void TTalvaneClient::StopReconnection() { }
void TTalvaneClient::ReportReconnectCountdown() { }


} // namespace talvane
