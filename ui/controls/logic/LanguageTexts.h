// The language file as the controls read it, before anything reaches a widget: the escapes of
// its values, the [Font] section, the texts of one window's section, the items of combo boxes
// and radio groups, and the [QtTexts] section. Plain text in and out (UTF-8 as IniFile gives
// it), so the readers run without Qt. Any thread (the file is read-only once loaded).
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {
class IniFile;
}

namespace talvane::ui {

// A language-file value as display text: every "\n" becomes CR LF, then every "\s" a blank.
std::string UnescapeLanguageText(std::string_view text);

// The language font of [Font]; a missing key keeps the default, a size that is not positive
// reads as 9.
struct TLanguageFont {
    std::string Name = "Default";
    int Size = 9;
    int Charset = 1;
};
TLanguageFont ReadLanguageFont(const platform::IniFile& file);

// A combo box's "Items.DelimitedText" value: one item between each "\n" (and at each
// character 16), the ideographic blank read as a plain one; not unescaped otherwise.
std::vector<std::string> LanguageComboItems(std::string_view raw);
// A radio group's comma-delimited items: commas and blanks separate outside double quotes,
// "" inside quotes is one quote, a trailing comma adds an empty item; a NUL ends the text.
std::vector<std::string> SplitDelimitedItems(std::string_view text);

// One window's section: the unescaped text of a key, or nothing when the key is missing (the
// design text stays). Holds the file by reference.
class TLanguageSection {
public:
    TLanguageSection(const platform::IniFile& file, std::string section);
    const std::string& Name() const { return section_; }
    std::optional<std::string> Text(std::string_view key) const;
    // The value as written (combo-box items are split before any unescape).
    const std::string* Raw(std::string_view key) const;
    // "Name.Columns[2].Caption" and kin.
    static std::string IndexedKey(std::string_view name, std::string_view list, int index, std::string_view part);

private:
    const platform::IniFile& file_;
    std::string section_;
};

// Qt's texts that its Chinese catalogue leaves English, keys "Context.Source" of [QtTexts].
const std::vector<std::string>& QtTextKeys();
// Each key of QtTextKeys with its text, in that order; a missing or empty text is left out
// (Qt's own catalogue answers it).
std::vector<std::pair<std::string, std::string>> ReadQtTexts(const platform::IniFile& file);

} // namespace talvane::ui
