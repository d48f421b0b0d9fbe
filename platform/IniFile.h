// Reader of INI files (the language file) that behaves like the Windows profile-string
// functions: blanks around keys and "=" ignored, text before the first section ignored,
// section and key names compared without regard to case. The file is GBK; texts come out UTF-8.
// Like those functions: lines end in LF, CR LF or CR; a value wrapped in matching quotes
// loses them; the first section of a name and the first key of a name in it win; a line
// without "=" is a key with an empty value. Backslashes, commas, percent signs and ';' mean
// nothing here. A file that starts with a UTF-8 byte-order mark is read as UTF-8. Bytes that
// do not convert become '?'.
// Thread rules: loading on one thread; the const readers from any thread once loaded.
#pragma once
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace platform {

class IniFile {
public:
    IniFile() = default;
    // Loads the file; a missing or unreadable file leaves the object empty and returns false.
    bool Load(const std::string& path);
    void LoadFromString(std::string_view gbkText);

    std::string ReadString(std::string_view section, std::string_view key, std::string_view fallback = {}) const;
    bool HasKey(std::string_view section, std::string_view key) const;
    // The text of a key, or null when the key is missing (one look-up where HasKey and
    // ReadString take two).
    const std::string* Find(std::string_view section, std::string_view key) const;
    std::vector<std::string> Keys(std::string_view section) const;    // in file order
    std::vector<std::string> Sections() const;                        // in file order

private:
    // Names hashed and compared as the profile functions compare them (ASCII case folded):
    // a window asks for a few hundred keys as it opens, and scanning the file's sections and
    // keys in turn for each was most of what reading its texts cost.
    struct NameHash {
        using is_transparent = void;
        size_t operator()(std::string_view name) const;
    };
    struct SameNameEq {
        using is_transparent = void;
        bool operator()(std::string_view a, std::string_view b) const;
    };
    template <class T>
    using NameMap = std::unordered_map<std::string, T, NameHash, SameNameEq>;
    struct Section {
        std::string name;
        std::vector<std::pair<std::string, std::string>> entries;
        NameMap<size_t> index;   // the first entry of each key name
    };
    const Section* FindSection(std::string_view name) const;
    static std::string Convert(std::string_view text, bool utf8);
    std::vector<Section> sections_;
    NameMap<size_t> sectionIndex_;   // the first section of each name
};

// The parsed file, shared by everyone who reads it: parsed again only when its bytes have
// changed since (every window that opens reads the language file, and parsing it took longer
// than building the rest of the window). A missing or unreadable file gives an empty one,
// with *loaded false. Any thread.
std::shared_ptr<const IniFile> SharedIniFile(const std::string& path, bool* loaded = nullptr);

} // namespace platform
