// Stored enciphered values come from settings files anyone may edit: deciphering any text
// under any key must end in a value or in the documented errors, never in a fault.
#include "platform/Encoding.h"
#include "core/net/WNDES.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string input(reinterpret_cast<const char*>(data), size);
    size_t cut = input.find('\n');
    std::string key = cut == std::string::npos ? "LinkCipherKy7" : input.substr(0, cut);
    std::string text = cut == std::string::npos ? input : input.substr(cut + 1);
    try {
        talvane::DesDecryptFromHex(text, key);
    } catch (const talvane::DesError&) {
    }
    try {
        talvane::DesDecryptTextFromHex(text, key);
    } catch (const talvane::DesError&) {
    } catch (const platform::EncodingError&) {
    }
    // Whatever does not end in NUL survives the round trip.
    if (!text.empty() && text.back() != '\0') {
        if (talvane::DesDecryptFromHex(talvane::DesEncryptToHex(text, key), key) != text)
            std::abort();
    }
    try {
        talvane::HexToInt(text.substr(0, 8));
    } catch (const talvane::DesError&) {
    }
    return 0;
}
