/*
 * Parses INI text into sections and entries in file order and answers lookups through hash indexes
 * that ignore ASCII case. Load and SharedIniFile both end in LoadFromString, which fills the
 * vectors first and builds the indexes last; Find and the methods resting on it use those indexes,
 * while Keys and Sections walk the vectors. SharedIniFile keeps parsed files in a process-wide
 * cache under a mutex and hands them out as shared pointers to const, so a reader may hold one
 * after it was replaced.
 */
#include "platform/IniFile.h"

#include "platform/Encoding.h"
#include "platform/FileBytes.h"

#include <mutex>
#include <unordered_map>

namespace platform {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s)
{
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

char FoldCase(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Names compare as the profile functions compare them: ASCII letters without regard to case.
bool SameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // Has to fold exactly as FoldCase does: names equal here must get the same hash, or the
        // index would miss them.
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

// A value wrapped in matching quotes comes back without them, as from the profile functions.
std::string_view Unquote(std::string_view value)
{
    // The length test keeps a lone quote as it is, and one pair at most goes: 'a' gives a, while
    // "a' stays.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

} // namespace

size_t IniFile::NameHash::operator()(std::string_view name) const
{
    // FNV-1a over the case-folded bytes.
    size_t h = 14695981039346656037ull;
    for (char c : name) {
        h ^= static_cast<unsigned char>(FoldCase(c));
        h *= 1099511628211ull;
    }
    return h;
}

bool IniFile::SameNameEq::operator()(std::string_view a, std::string_view b) const { return SameName(a, b); }

bool IniFile::Load(const std::string& path)
{
    // Emptied before reading, so a failed load leaves no old entries behind.
    sections_.clear();
    sectionIndex_.clear();
    std::string bytes;
    if (!ReadFileBytes(path, bytes))
        return false;
    LoadFromString(bytes);
    return true;
}

// An unreadable file gives a shared empty one, with *loaded false, instead of a null pointer. The
// mutex is held while reading and parsing, so threads asking at the same time wait for one
// another.
std::shared_ptr<const IniFile> SharedIniFile(const std::string& path, bool* loaded)
{
    struct Entry {
        SeenFile seen;
        std::shared_ptr<const IniFile> file;
    };
    // A handful of files are read this way; past that the entries simply go.
    constexpr size_t kMostFiles = 8;
    static std::mutex lock;
    static std::unordered_map<std::string, Entry> files;
    static const auto empty = std::make_shared<const IniFile>();

    // Windows ask for their texts one by one: a settled file whose stat is unchanged is not
    // read again, any other is read and compared, and only changed bytes are parsed again.
    std::lock_guard<std::mutex> guard(lock);
    auto it = files.find(path);
    if (it == files.end()) {
        SeenFile seen;
        if (!seen.Read(path)) {
            if (loaded)
                *loaded = false;
            return empty;
        }
        // The ninth path empties the cache; files already handed out live on through their shared
        // pointers.
        if (files.size() >= kMostFiles)
            files.clear();
        it = files.emplace(path, Entry { std::move(seen), nullptr }).first;
    } else if (it->second.seen.Look(path) != SeenFile::TLook::Changed) {
        if (loaded)
            *loaded = true;
        return it->second.file;
    } else if (!it->second.seen.Readable()) {
        files.erase(it);
        if (loaded)
            *loaded = false;
        return empty;
    }
    // Parsed into a new object, since other threads may still be reading the old one without the
    // lock.
    auto file = std::make_shared<IniFile>();
    file->LoadFromString(it->second.seen.Bytes());
    it->second.file = file;
    if (loaded)
        *loaded = true;
    return file;
}

void IniFile::LoadFromString(std::string_view gbkText)
{
    sections_.clear();
    sectionIndex_.clear();
    // A file saved as UTF-8 with a byte-order mark is read as UTF-8, as Windows does.
    bool utf8 = false;
    if (gbkText.substr(0, 3) == "\xEF\xBB\xBF") {
        gbkText.remove_prefix(3);
        utf8 = true;
    }
    Section* current = nullptr;
    size_t pos = 0;
    while (pos < gbkText.size()) {
        size_t end = gbkText.find_first_of("\r\n", pos);
        if (end == std::string_view::npos)
            end = gbkText.size();
        std::string_view line = Trim(gbkText.substr(pos, end - pos));
        pos = end + 1;

        if (!line.empty() && line.front() == '[') {
            // The last bracket closes the name: "[a]b] x" gives "a]b" and the rest is dropped.
            // Without one the line is treated as an entry.
            size_t close = line.rfind(']');
            if (close != std::string_view::npos) {
                sections_.push_back(Section { Convert(line.substr(1, close - 1), utf8), {}, {} });
                // push_back may move the sections, so the pointer is taken anew after each.
                current = &sections_.back();
                continue;
            }
        }
        if (!current || line.empty())
            continue; // text before the first section and empty lines
        size_t eq = line.find('=');
        // Splits at the first '=': "a = b = c" gives key "a" and value "b = c". A line without one
        // becomes a key with an empty value.
        std::string_view key = Trim(line.substr(0, eq));
        std::string_view value = eq == std::string_view::npos ? std::string_view {} : Trim(line.substr(eq + 1));
        current->entries.emplace_back(Convert(key, utf8), Convert(Unquote(value), utf8));
    }
    // Indexed once the vectors stop growing; the first of a name wins.
    for (size_t i = 0; i < sections_.size(); ++i) {
        Section& section = sections_[i];
        // try_emplace keeps the first: entries under a second [A] are stored, but lookups do not
        // reach them.
        sectionIndex_.try_emplace(section.name, i);
        section.index.reserve(section.entries.size());
        for (size_t k = 0; k < section.entries.size(); ++k)
            section.index.try_emplace(section.entries[k].first, k);
    }
}

// Decided for each name and value separately, so one invalid piece in a UTF-8 file is read as GBK
// without affecting the rest.
std::string IniFile::Convert(std::string_view text, bool utf8)
{
    if (utf8)
        return IsValidUtf8(text) ? std::string(text) : GbkToUtf8Lenient(text);
    return GbkToUtf8Lenient(text);
}

const IniFile::Section* IniFile::FindSection(std::string_view name) const
{
    const auto it = sectionIndex_.find(name);
    return it == sectionIndex_.end() ? nullptr : &sections_[it->second];
}

// The pointer leads into this object and holds until the next load.
const std::string* IniFile::Find(std::string_view section, std::string_view key) const
{
    const Section* s = FindSection(section);
    if (!s)
        return nullptr;
    const auto it = s->index.find(key);
    return it == s->index.end() ? nullptr : &s->entries[it->second].second;
}

// The fallback stands in only for a missing key; a key with an empty value returns the empty text.
std::string IniFile::ReadString(std::string_view section, std::string_view key, std::string_view fallback) const
{
    const std::string* value = Find(section, key);
    return value ? *value : std::string(fallback);
}

bool IniFile::HasKey(std::string_view section, std::string_view key) const { return Find(section, key) != nullptr; }

// Lists the first section of that name, in file order; of keys differing only in case the first
// spelling stays.
std::vector<std::string> IniFile::Keys(std::string_view section) const
{
    std::vector<std::string> keys;
    if (const Section* s = FindSection(section))
        for (const auto& entry : s->entries) {
            bool seen = false;
            for (const auto& k : keys)
                seen = seen || SameName(k, entry.first);
            if (!seen)
                keys.push_back(entry.first);
        }
    return keys;
}

// Repeated sections are listed once, under the first spelling.
std::vector<std::string> IniFile::Sections() const
{
    std::vector<std::string> names;
    for (const auto& section : sections_) {
        bool seen = false;
        for (const auto& n : names)
            seen = seen || SameName(n, section.name);
        if (!seen)
            names.push_back(section.name);
    }
    return names;
}

} // namespace platform
