// The main window's message and caption texts: section [TMainForm] of the language file,
// read each time the language is loaded. Other windows read them too (captions of message
// boxes, list names, face group names).
// Main thread.
#pragma once
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class IniFile;
}

namespace talvane::shell {

inline constexpr const char* kMainFormSection = "TMainForm";

// Every key the main window reads from its section, in the order it reads them.
const std::vector<std::string>& MainFormTextKeys();
// The eight navigator page names among them (LVSystemMessage to LVSearch).
const std::vector<std::string>& NavigatorNameKeys();

class TMainFormTexts {
public:
    // Reads every key (a missing one gives an empty text, not the previous one) and unescapes
    // it ("\n" a line break, "\s" a blank).
    void Load(const platform::IniFile& file);
    // Empty for a key that is not one of MainFormTextKeys() or was not loaded yet.
    const std::string& Get(std::string_view key) const;
    const std::string& operator[](std::string_view key) const { return Get(key); }
    // A format text ("%s" / "%d") with its one argument put in.
    std::string Format(std::string_view key, const std::string& argument) const;

private:
    std::map<std::string, std::string, std::less<>> texts_;
};

// Renames after a language change: which new name each old navigator name gets.
// Names that did not change are left out.
std::map<std::string, std::string> NavigatorRenames(const TMainFormTexts& before, const TMainFormTexts& after);

} // namespace talvane::shell
