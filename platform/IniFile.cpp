#include "platform/IniFile.h"

#include "platform/Encoding.h"
#include "platform/FileBytes.h"

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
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

// Names compare as the profile functions compare them: ASCII letters without regard to case.
bool SameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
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
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

} // namespace

bool IniFile::Load(const std::string& path)
{
    sections_.clear();
    std::string bytes;
    if (!ReadFileBytes(path, bytes))
        return false;
    LoadFromString(bytes);
    return true;
}

namespace {

// What stat says of a file: equal stamps of a file changed long enough before they were taken
// mean the same bytes.
struct FileStamp {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = -1;
    timespec mtime {};
    timespec ctime {};
    bool operator==(const FileStamp& o) const
    {
        return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec
            && mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
    }
};

// The stamp, and whether the file was last changed well before now: file times follow a
// coarse clock, so a file rewritten within the same tick with the same length keeps its
// stamp, and only a stamp of a settled file can stand for its bytes.
bool StampOf(const std::string& path, FileStamp& stamp, bool& settled)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return false;
    stamp = FileStamp { st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim };
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    settled = now.tv_sec - std::max(st.st_mtim.tv_sec, st.st_ctim.tv_sec) >= 2;
    return true;
}

} // namespace

std::shared_ptr<const IniFile> SharedIniFile(const std::string& path, bool* loaded)
{
    struct Entry {
        std::string bytes;
        std::shared_ptr<const IniFile> file;
        FileStamp stamp;
        bool settled = false;
    };
    // A handful of files are read this way; past that the entries simply go.
    constexpr size_t kMostFiles = 8;
    static std::mutex lock;
    static std::unordered_map<std::string, Entry> files;

    // Windows ask for their texts one by one: a settled file whose stamp is unchanged is not
    // read again. Otherwise its bytes are compared, which cannot miss a change; reading costs
    // little beside parsing.
    FileStamp stamp;
    bool settled = false;
    const bool stamped = StampOf(path, stamp, settled);
    if (stamped) {
        std::lock_guard<std::mutex> guard(lock);
        auto it = files.find(path);
        if (it != files.end() && it->second.settled && it->second.stamp == stamp) {
            if (loaded)
                *loaded = true;
            return it->second.file;
        }
    }
    std::string bytes;
    const bool ok = stamped && ReadFileBytes(path, bytes);
    if (loaded)
        *loaded = ok;
    if (!ok) {
        static const auto empty = std::make_shared<const IniFile>();
        return empty;
    }
    {
        std::lock_guard<std::mutex> guard(lock);
        auto it = files.find(path);
        if (it != files.end() && it->second.bytes == bytes) {
            it->second.stamp = stamp;
            it->second.settled = settled;
            return it->second.file;
        }
    }
    auto file = std::make_shared<IniFile>();
    file->LoadFromString(bytes);
    std::lock_guard<std::mutex> guard(lock);
    if (files.size() >= kMostFiles && !files.count(path))
        files.clear();
    files[path] = Entry { std::move(bytes), file, stamp, settled };
    return file;
}

void IniFile::LoadFromString(std::string_view gbkText)
{
    sections_.clear();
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
            size_t close = line.rfind(']');
            if (close != std::string_view::npos) {
                sections_.push_back(Section { Convert(line.substr(1, close - 1), utf8), {} });
                current = &sections_.back();
                continue;
            }
        }
        if (!current || line.empty())
            continue; // text before the first section and empty lines
        size_t eq = line.find('=');
        std::string_view key = Trim(line.substr(0, eq));
        std::string_view value = eq == std::string_view::npos ? std::string_view {} : Trim(line.substr(eq + 1));
        current->entries.emplace_back(Convert(key, utf8), Convert(Unquote(value), utf8));
    }
}

std::string IniFile::Convert(std::string_view text, bool utf8)
{
    if (utf8)
        return IsValidUtf8(text) ? std::string(text) : GbkToUtf8Lenient(text);
    return GbkToUtf8Lenient(text);
}

const IniFile::Section* IniFile::FindSection(std::string_view name) const
{
    for (const auto& section : sections_)
        if (SameName(section.name, name))
            return &section;
    return nullptr;
}

std::string IniFile::ReadString(std::string_view section, std::string_view key, std::string_view fallback) const
{
    if (const Section* s = FindSection(section))
        for (const auto& [k, v] : s->entries)
            if (SameName(k, key))
                return v;
    return std::string(fallback);
}

bool IniFile::HasKey(std::string_view section, std::string_view key) const
{
    if (const Section* s = FindSection(section))
        for (const auto& entry : s->entries)
            if (SameName(entry.first, key))
                return true;
    return false;
}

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
