// Members whose real work belongs to units that have not joined the client yet. Each area
// deletes its entry here when it brings the real one.
#include <stdexcept>

#include "TalvaneClient.h"
#include "TalvaneClientCrypto.h"

namespace talvane {

// TODO(each area): the handlers of its message types on the server connection.
void TTalvaneClient::RegisterLoginHandlers() { }
void TTalvaneClient::RegisterUpkeepHandlers() { }
void TTalvaneClient::RegisterRegistrationHandlers() { }
void TTalvaneClient::RegisterUsersHandlers() { }
void TTalvaneClient::RegisterContactsHandlers() { }
void TTalvaneClient::RegisterBoxHandlers() { }
void TTalvaneClient::RegisterChatHandlers() { }
void TTalvaneClient::RegisterAckStreamHandlers() { }
void TTalvaneClient::RegisterBlockStreamHandlers() { }
void TTalvaneClient::RegisterPtoPFileHandlers() { }
void TTalvaneClient::RegisterFolderHandlers() { }
void TTalvaneClient::RegisterRemoteControlHandlers() { }
void TTalvaneClient::RegisterVideoHandlers() { }
void TTalvaneClient::RegisterAudioHandlers() { }

// TODO(upkeep): the session clean-up; until then the windows still hear of the loss.
void TTalvaneClient::ClientDisconnected()
{
    DoDisconnected();
}

// TODO(upkeep): message 28.
void TTalvaneClient::SendCapabilities() { }

// TODO(box): the team-face upload stream (TTeamFaceTransmitter) on the server connection.
void TTalvaneClient::StartTeamFaceStream(const std::string&) { }

// TODO(media): the audio and video talk registries.
void TTalvaneClient::EndAudioTalksExcept(const std::string&) { }
void TTalvaneClient::EndVideoTalksExcept(const std::string&) { }

} // namespace talvane
