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

// TODO(foundation): Wmd5.h / WNDES.h replace these OpenSSL stand-ins.
std::string Md5HexOf(const std::string& text)
{
    unsigned char d[16];
    MD5(reinterpret_cast<const unsigned char*>(text.data()), text.size(), d);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned char c : d) {
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out;
}

static DES_key_schedule Schedule(const std::string& key)
{
    DES_cblock k = {0};
    for (size_t i = 0; i < 8 && i < key.size(); ++i) k[i] = static_cast<unsigned char>(key[i]);
    DES_key_schedule ks;
    DES_set_key_unchecked(&k, &ks);
    return ks;
}

std::string DesEncipherHex(const std::string& text, const std::string& key)
{
    DES_key_schedule ks = Schedule(key);
    std::string padded = text;
    while (padded.size() % 8) padded += '\0';
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < padded.size(); i += 8) {
        DES_cblock in, o;
        std::copy(padded.begin() + i, padded.begin() + i + 8, in);
        DES_ecb_encrypt(&in, &o, &ks, DES_ENCRYPT);
        for (unsigned char c : o) {
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string DesDecipherHex(const std::string& hexText, const std::string& key)
{
    if (hexText.size() % 16) throw std::runtime_error("DES: damaged cipher text");
    auto nib = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        throw std::runtime_error("DES: damaged cipher text");
    };
    DES_key_schedule ks = Schedule(key);
    std::string out;
    for (size_t i = 0; i < hexText.size(); i += 16) {
        DES_cblock in, o;
        for (int j = 0; j < 8; ++j) in[j] = static_cast<unsigned char>(nib(hexText[i + 2 * j]) * 16 + nib(hexText[i + 2 * j + 1]));
        DES_ecb_encrypt(&in, &o, &ks, DES_DECRYPT);
        out.append(reinterpret_cast<char*>(o), 8);
    }
    while (!out.empty() && out.back() == '\0') out.pop_back();
    return out;
}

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
