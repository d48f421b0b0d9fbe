// Members whose real work belongs to units that have not joined the client yet. Each area
// deletes its entry here when it brings the real one.
#include <stdexcept>

#include "TalvaneClient.h"
#include "TalvaneClientCrypto.h"

namespace talvane {

// TODO(foundation): HardwareID.h builds the identity.
void TTalvaneClient::BuildMachineIdentity()
{
    MachineString = "OS";
    MachineCode = "00000000000000000000000000000000";
}

// TODO(upkeep): message 28.
void TTalvaneClient::SendCapabilities() { }

// TODO(teams): team-face upload stream.
void TTalvaneClient::StartTeamFaceUpload(const std::string&, const std::string&) { }

// TODO(media): the audio and video talk registries.
void TTalvaneClient::EndAudioTalksExcept(const std::string&) { }
void TTalvaneClient::EndVideoTalksExcept(const std::string&) { }

// TODO(platform): Autostart.h.
void TTalvaneClient::UpdateAutorun(bool) { }

// TODO(platform): SavedPassword.h.
std::string EncipherSavedPassword(const std::string& password, const std::string& machineKey)
{
    return DesEncipherHex(password, machineKey.substr(0, 8));
}

std::string DecipherSavedPassword(const std::string& stored, const std::string& machineKey)
{
    return DesDecipherHex(stored, machineKey.substr(0, 8));
}

} // namespace talvane
