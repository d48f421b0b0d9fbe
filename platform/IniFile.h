// Reader of INI files (the language file) that behaves like the Windows profile-string
// functions: blanks around keys and "=" ignored, text before the first section ignored,
// section and key names compared without regard to case. The file is GBK; texts come out UTF-8.
#pragma once
#include <map>
#include <string>
#include <string_view>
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
    std::vector<std::string> Keys(std::string_view section) const;    // in file order
    std::vector<std::string> Sections() const;                        // in file order

private:
    struct Section {
        std::string name;
        std::vector<std::pair<std::string, std::string>> entries;
    };
    const Section* FindSection(std::string_view name) const;
    std::vector<Section> sections_;
};

} // namespace platform
