// The NTLM challenge a proxy sends (Base64 text or raw bytes): parsing, the AV-pair walk and
// building the answer from whatever parsed must stay inside the message.
#include "core/net/NtlmAuth.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace talvane::ntlm;
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::string decoded;
    for (const std::string* bytes : std::initializer_list<const std::string*> { &input, &decoded }) {
        if (bytes == &decoded && !Base64Decode(input, decoded))
            break;
        ChallengeMessage challenge;
        if (!ParseChallengeMessage(*bytes, challenge))
            continue;
        std::string value;
        FindAvPair(challenge.targetInfo, 7, value);
        const std::array<uint8_t, 8> client {};
        const std::string answer = AuthenticateMessage(challenge, { "user", "password", "DOMAIN", "host" }, client, 0);
        if (answer.size() < 64)
            __builtin_trap();
    }
    return 0;
}
