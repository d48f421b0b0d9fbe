// Settings files come from disk and may be damaged or hostile: load, walk, edit and save.
#include "XmlDocument.h"

#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    platform::XmlDocument doc;
    try {
        doc.LoadFromString(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const platform::XmlError&) {
        return 0;
    }
    platform::XmlElement root = doc.Root();
    for (const auto& child : root.Children()) {
        (void)child.Name();
        (void)child.Text();
        (void)child.Value();
    }
    root.EnsureChild("Fuzz").SetValue(root.Text().substr(0, 64));
    try {
        const std::string saved = doc.SaveToString();
        platform::XmlDocument again;
        again.LoadFromString(saved); // what we write must load again
    } catch (const platform::XmlError&) {
        __builtin_trap();
    }
    return 0;
}
