// Settings files come from disk and may be damaged or hostile: load, walk, edit and save;
// what is saved must load again and give back every name, attribute and value it held.
#include "platform/XmlDocument.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Element names, attributes and the texts of elements without element children, in
// document order (texts between child elements are layout the writer may change).
void Walk(const platform::XmlElement& e, std::vector<std::string>& out)
{
    out.push_back("<" + e.Name());
    for (const auto& [name, value] : e.Attributes()) out.push_back("@" + name + "=" + value);
    const auto children = e.Children();
    if (children.empty()) out.push_back("=" + e.Text());
    for (const auto& child : children) Walk(child, out);
    out.push_back(">");
}

} // namespace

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
    std::vector<std::string> before, after;
    Walk(root, before);
    std::string saved;
    try {
        saved = doc.SaveToString();
        platform::XmlDocument again;
        again.LoadFromString(saved); // what we write must load again
        Walk(again.Root(), after);
    } catch (const platform::XmlError&) {
        __builtin_trap();
    }
    if (before != after) __builtin_trap(); // and hold what it held
    return 0;
}
