// The language file is read from disk: any bytes must parse without fault.
#include "platform/IniFile.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    platform::IniFile ini;
    ini.LoadFromString(std::string_view(reinterpret_cast<const char*>(data), size));
    for (const auto& section : ini.Sections())
        for (const auto& key : ini.Keys(section))
            (void)ini.ReadString(section, key);
    return 0;
}
