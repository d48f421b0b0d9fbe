// XML documents over libxml2 in place of the MSXML document object model.
// Element and attribute texts in and out are UTF-8. A file is read in whatever encoding it
// declares, and always written in Windows code page 936 under the declaration "gb2312" (as
// Windows writes "gb2312"), so characters of GBK outside GB2312 survive and a file declared
// under an alias the converter maps elsewhere is never written lossy; a character code page
// 936 lacks is written as a character reference. Outside entities, DTDs and the network are
// never fetched.
// Thread rules: a document and its elements belong to one thread at a time; separate
// documents may be used on separate threads.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

class XmlError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class XmlDocument;

// Settings values as the VCL reads them. Booleans are written "True" and "False" and read as
// "True"/"False" in any letter case or as a number (non-zero is true). Numbers may start with
// blanks and a sign and may be hexadecimal after "$" or "0x". nullopt when the text is neither.
std::optional<bool> ParseSettingsBool(std::string_view text);
std::optional<int64_t> ParseSettingsInt(std::string_view text);
inline const char* SettingsBoolText(bool value) { return value ? "True" : "False"; }

// A light handle on one element; valid while its document lives. A null handle is falsy and
// every method but operator bool throws XmlError on it, so a missing element read through
// Child(...) raises as the settings loaders expect.
// Texts set are made storable: malformed UTF-8 becomes U+FFFD and characters XML 1.0 cannot
// hold (C0 controls other than tab, LF, CR) are dropped, so a saved file always loads again.
class XmlElement {
public:
    XmlElement() = default;
    explicit operator bool() const { return node_ != nullptr; }

    std::string Name() const;
    std::string Text() const;                  // concatenated text content
    void SetText(std::string_view text);

    std::optional<std::string> Attribute(std::string_view name) const;
    // Every attribute as (name, value), in document order.
    std::vector<std::pair<std::string, std::string>> Attributes() const;
    std::string AttributeOr(std::string_view name, std::string_view fallback) const;
    void SetAttribute(std::string_view name, std::string_view value);
    void RemoveAttribute(std::string_view name);

    // The `Value` attribute most settings carry.
    std::optional<std::string> Value() const { return Attribute("Value"); }
    void SetValue(std::string_view value) { SetAttribute("Value", value); }
    // The `Value` attribute as a Boolean or number; XmlError when missing or not one.
    bool BoolValue() const;
    int64_t IntValue() const;
    void SetBoolValue(bool value) { SetValue(SettingsBoolText(value)); }
    void SetIntValue(int64_t value) { SetValue(std::to_string(value)); }

    // Element children only (comments, blank text and processing instructions skipped).
    std::vector<XmlElement> Children() const;
    XmlElement Child(std::string_view name) const;             // first child of that name
    XmlElement ChildAt(size_t index) const;                    // by position among elements
    XmlElement AddChild(std::string_view name);
    XmlElement EnsureChild(std::string_view name);             // existing or appended
    void Remove();                                             // unlinks and frees this element
    void RemoveChildren();

private:
    friend class XmlDocument;
    explicit XmlElement(void* node) : node_(node) { }
    void* node_ = nullptr;
};

class XmlDocument {
public:
    XmlDocument();
    ~XmlDocument();
    XmlDocument(XmlDocument&&) noexcept;
    XmlDocument& operator=(XmlDocument&&) noexcept;
    XmlDocument(const XmlDocument&) = delete;
    XmlDocument& operator=(const XmlDocument&) = delete;

    // Throw XmlError on a missing file or malformed text. Never fetch outside entities.
    // LoadFromFile reads a write still queued for the path rather than the file.
    // LoadFromString takes the bytes of a file (in its declared encoding; UTF-8 when none).
    // Blank text between elements is dropped on load.
    void LoadFromFile(const std::string& path);
    void LoadFromString(std::string_view xml);

    // A new document with this root element.
    void New(std::string_view rootName);

    // Writes in code page 936 under the declaration "gb2312" (atomically: a temporary file
    // renamed over the old, keeping its permissions), indented by two blanks, LF line ends.
    // SaveToString gives the bytes SaveToFile writes. Both throw XmlError on failure.
    void SaveToFile(const std::string& path) const;
    std::string SaveToString() const;
    // The same, written on the writer thread of BackgroundWrites.h: returns at once, and a
    // document saved unchanged under the path it was loaded from writes nothing. Throws
    // XmlError when the text cannot be made; a failed write is logged (area "settings"),
    // since nobody waits for it. LoadFromFile sees what is queued.
    void SaveToFileLater(const std::string& path) const;

    XmlElement Root() const;
    std::string Encoding() const;   // the encoding the loaded text declared, empty when none

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace platform
