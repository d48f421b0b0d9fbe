// Members whose real work belongs to units that have not joined the client yet. Each area
// deletes its entry here when it brings the real one.
#include <openssl/des.h>
#include <openssl/evp.h>
#include <openssl/md5.h>

#include <stdexcept>

#include "TalvaneClient.h"
#include "TalvaneClientCrypto.h"

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace talvane {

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
    return DesEncipherHex(password, machineKey);
}

std::string DecipherSavedPassword(const std::string& stored, const std::string& machineKey)
{
    return DesDecipherHex(stored, machineKey);
}

} // namespace talvane
