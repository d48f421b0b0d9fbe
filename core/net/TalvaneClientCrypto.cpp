// The client's ciphers over our own MD5 and DES units, and the machine identity.
#include "core/net/TalvaneClientCrypto.h"

#include "platform/Encoding.h"
#include "core/session/HardwareID.h"
#include "core/session/TalvaneClient.h"
#include "core/net/WNDES.h"
#include "core/net/Wmd5.h"

namespace talvane {

// Names and keys were hashed from the system code page form of the text.
std::string Md5HexOf(const std::string& text) { return MD5Hex(platform::Utf8ToGbkLenient(text)); }

std::string DesEncipherHex(const std::string& text, const std::string& key)
{
    return DesEncryptTextToHex(text, key);
}

std::string DesDecipherHex(const std::string& hex, const std::string& key)
{
    return DesDecryptTextFromHex(hex, key);
}

void TTalvaneClient::BuildMachineIdentity()
{
    MachineString = BuildMachineString();
    MachineCode = BuildMachineCode(MachineString, GetAdapterAddressText());
}

} // namespace talvane
