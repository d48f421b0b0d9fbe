#include "ui/controls/logic/LanguageTexts.h"

#include "platform/IniFile.h"

#include <cstdlib>

namespace talvane::ui {

namespace {

void ReplaceEvery(std::string& s, std::string_view from, std::string_view to)
{
    for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size())
        s.replace(at, from.size(), to);
}

// Blanks as the delimited-text reader counts them: the control characters and the space.
bool DelimiterBlank(char c) { return c >= 1 && c <= ' '; }

} // namespace

std::string UnescapeLanguageText(std::string_view text)
{
    std::string out(text);
    ReplaceEvery(out, "\\n", "\r\n");
    ReplaceEvery(out, "\\s", " ");
    return out;
}

TLanguageFont ReadLanguageFont(const platform::IniFile& file)
{
    TLanguageFont font;
    if (const std::string* charset = file.Find("Font", "Charset"))
        font.Charset = std::atoi(charset->c_str());
    if (const std::string* name = file.Find("Font", "Name"))
        font.Name = *name;
    if (const std::string* size = file.Find("Font", "Size")) {
        const int points = std::atoi(size->c_str());
        font.Size = points > 0 ? points : 9;
    }
    return font;
}

std::vector<std::string> LanguageComboItems(std::string_view raw)
{
    std::string value(raw);
    ReplaceEvery(value, "\\n", "\x10");
    std::vector<std::string> items;
    size_t start = 0;
    for (;;) {
        const size_t end = value.find('\x10', start);
        std::string item = value.substr(start, end == std::string::npos ? std::string::npos : end - start);
        ReplaceEvery(item, "\xE3\x80\x80", " ");
        items.push_back(std::move(item));
        if (end == std::string::npos)
            return items;
        start = end + 1;
    }
}

std::vector<std::string> SplitDelimitedItems(std::string_view text)
{
    // The text ends at its first NUL, as the items' text always did where it was a C string.
    // Read past it, a NUL was neither a blank nor a separator nor part of an item, and the
    // reader stood on it adding empty items without end.
    text = text.substr(0, text.find('\0'));
    // Blanks, commas and quotes are single bytes that never occur inside a UTF-8 character,
    // so reading bytes splits as reading characters does.
    std::vector<std::string> out;
    size_t i = 0;
    const size_t n = text.size();
    while (i < n && DelimiterBlank(text[i]))
        ++i;
    while (i < n) {
        std::string item;
        if (text[i] == '"') {
            ++i;
            while (i < n) {
                if (text[i] == '"') {
                    if (i + 1 < n && text[i + 1] == '"') {
                        item += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                item += text[i++];
            }
        } else {
            const size_t start = i;
            while (i < n && !DelimiterBlank(text[i]) && text[i] != ',')
                ++i;
            item = text.substr(start, i - start);
        }
        out.push_back(std::move(item));
        while (i < n && DelimiterBlank(text[i]))
            ++i;
        if (i < n && text[i] == ',') {
            if (i + 1 == n)
                out.emplace_back();
            do
                ++i;
            while (i < n && DelimiterBlank(text[i]));
        }
    }
    return out;
}

TLanguageSection::TLanguageSection(const platform::IniFile& file, std::string section)
    : file_(file)
    , section_(std::move(section))
{
}

std::optional<std::string> TLanguageSection::Text(std::string_view key) const
{
    const std::string* value = file_.Find(section_, key);
    if (!value)
        return std::nullopt;
    return UnescapeLanguageText(*value);
}

const std::string* TLanguageSection::Raw(std::string_view key) const { return file_.Find(section_, key); }

std::string TLanguageSection::IndexedKey(std::string_view name, std::string_view list, int index, std::string_view part)
{
    std::string key(name);
    key += '.';
    key += list;
    key += '[';
    key += std::to_string(index);
    key += "].";
    key += part;
    return key;
}

const std::vector<std::string>& QtTextKeys()
{
    static const std::vector<std::string> keys { "QAbstractFileIconProvider.Folder",
        "QAbstractFileIconProvider.Drive", "QAbstractFileIconProvider.File" };
    return keys;
}

std::vector<std::pair<std::string, std::string>> ReadQtTexts(const platform::IniFile& file)
{
    std::vector<std::pair<std::string, std::string>> texts;
    for (const std::string& key : QtTextKeys()) {
        std::string text = file.ReadString("QtTexts", key);
        if (!text.empty())
            texts.emplace_back(key, std::move(text));
    }
    return texts;
}

} // namespace talvane::ui
