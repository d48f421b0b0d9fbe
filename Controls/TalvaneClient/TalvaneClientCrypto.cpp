// Stored texts are kept in code page 936, as the settings files always held them: the
// ciphers work on the GBK bytes of the UTF-8 texts the client holds.
#include "TalvaneClientCrypto.h"

#include "Encoding.h"
#include "WNDES.h"
#include "Wmd5.h"

namespace talvane {

std::string Md5HexOf(const std::string& text)
{
    return MD5Hex(platform::Utf8ToGbkLenient(text));
}

std::string DesEncipherHex(const std::string& text, const std::string& key)
{
    return DesEncryptToHex(platform::Utf8ToGbk(text), platform::Utf8ToGbk(key));
}

std::string DesDecipherHex(const std::string& hex, const std::string& key)
{
    return platform::GbkToUtf8(DesDecryptFromHex(hex, platform::Utf8ToGbk(key)));
}

} // namespace talvane
