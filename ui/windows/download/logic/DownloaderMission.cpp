/*
 * Holds the category tree's operations and the rules that turn a mission's raw numbers, names and
 * dates into paths and display text. MissionRow and FinishedRow gather the formatters into the
 * rows of a list. File names pass through SafeFileName both when taken from an address and when a
 * path is built, so a name read from disk gets the same treatment as a typed one. Dates are day
 * counts in local time, and the functions that write and read them must share that convention.
 * Apart from the tree operations and AppendLog, the functions leave the missions and categories
 * they are given unchanged.
 */
#include "ui/windows/download/logic/DownloaderMission.h"

#include "core/common/TalvaneUtils.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace talvane::windows {

// The parent owns the child. The returned pointer stays valid as more siblings are added, because
// the vector moves the owning pointers and not the categories. Ids are not checked for duplicates
// here.
TTalvaneDownloaderCategory* TTalvaneDownloaderCategory::AddChild(int32_t id, std::string name, std::string path)
{
    auto child = std::make_unique<TTalvaneDownloaderCategory>();
    child->ID = id;
    child->Name = std::move(name);
    child->Path = std::move(path);
    child->Parent = this;
    Children.push_back(std::move(child));
    return Children.back().get();
}

// Searches this category and everything below it, depth first. A negative id means no category and
// matches nothing.
TTalvaneDownloaderCategory* TTalvaneDownloaderCategory::Find(int32_t id)
{
    if (id < 0)
        return nullptr;
    if (ID == id)
        return this;
    for (auto& c : Children)
        if (TTalvaneDownloaderCategory* found = c->Find(id))
            return found;
    return nullptr;
}

// Lists parents before their children, with this category at depth 0, so a caller can indent by
// the depth. The pointers are borrowed from the tree.
std::vector<std::pair<TTalvaneDownloaderCategory*, int>> TTalvaneDownloaderCategory::Flatten()
{
    std::vector<std::pair<TTalvaneDownloaderCategory*, int>> out;
    struct Walker {
        static void Run(TTalvaneDownloaderCategory* c, int depth, std::vector<std::pair<TTalvaneDownloaderCategory*, int>>& out)
        {
            out.emplace_back(c, depth);
            for (auto& child : c->Children)
                Run(child.get(), depth + 1, out);
        }
    };
    Walker::Run(this, 0, out);
    return out;
}

// Looks at direct children only and compares by address. Erasing destroys the child with its whole
// subtree, so pointers into it, such as a mission's FCategory, must be changed beforehand.
bool TTalvaneDownloaderCategory::RemoveChild(TTalvaneDownloaderCategory* child)
{
    auto it = std::find_if(Children.begin(), Children.end(), [child](const auto& c) { return c.get() == child; });
    if (it == Children.end())
        return false;
    Children.erase(it);
    return true;
}

int32_t NewCategoryID(TTalvaneDownloaderCategory& root, uint64_t tick)
{
    // The tick as a positive 32-bit number, past the defaults' 0 to 5.
    int32_t id = int32_t(tick & 0x7FFFFFFF);
    if (id <= 5)
        id = 6;
    // Counts upward until an id is free and wraps from the largest value back to 6, which avoids a
    // signed overflow and keeps clear of the defaults. With 6 and 7 in use, a tick of 3 gives 8.
    while (root.Find(id))
        id = id == 0x7FFFFFFF ? 6 : id + 1;
    return id;
}

std::string TTalvaneDownloaderMission::FinalPath() const
{
    std::string dir = FLocalDir;
    while (dir.size() > 1 && (dir.back() == '/' || dir.back() == '\\'))
        dir.pop_back();
    return dir + "/" + SafeFileName(FLocalFileName);
}

std::string TTalvaneDownloaderMission::PartialPath() const { return FinalPath() + ".temp"; }

void TTalvaneDownloaderMission::AppendLog(std::string_view line)
{
    FStatusText.append(line);
    FStatusText += "\r\n";
}

// ---- texts ----

std::string FormatByteSize(int64_t size, std::string_view byteUnit)
{
    if (size < 0)
        return "未知";
    char text[64];
    // The limits lie one above the round values, so exactly 1048576 bytes shows as 1024 KB and not
    // 1.0 MB. KB values are cut, not rounded: 1536 bytes shows as 1 KB.
    if (size >= 1073741825)
        std::snprintf(text, sizeof text, "%0.1f GB", double(size) / 1073741824.0);
    else if (size >= 1048577)
        std::snprintf(text, sizeof text, "%0.1f MB", double(size) / 1048576.0);
    else if (size <= 1024)
        return std::to_string(size) + std::string(byteUnit);
    else
        return std::to_string(size / 1024) + " KB";
    return text;
}

std::string FormatSpeed(int64_t speed)
{
    if (speed > 1048576) {
        char text[64];
        std::snprintf(text, sizeof text, "%0.1f MB/s", double(speed) / 1048576.0);
        return text;
    }
    if (speed <= 1024)
        return std::to_string(speed) + " B/s";
    return std::to_string(speed / 1024) + " KB/s";
}

// Parts that are zero are left out: 3605 gives 1小时5秒, and zero or a negative number gives an empty
// text.
std::string FormatSeconds(int64_t seconds)
{
    if (seconds < 0)
        seconds = 0;
    const int64_t h = seconds / 3600, m = seconds % 3600 / 60, s = seconds % 60;
    std::string out;
    if (h > 0)
        out += std::to_string(h) + "小时";
    if (m > 0)
        out += std::to_string(m) + "分";
    if (s > 0)
        out += std::to_string(s) + "秒";
    return out;
}

std::string FormatProgress(int64_t received, int64_t size)
{
    std::string out = FormatByteSize(received);
    // The order of the tests keeps the division from meeting a zero size: by the last branch the
    // size is larger than the received count, which is above 0. With 1536 of 4096 bytes the result
    // is 1 KB(37%).
    if (size < 0 || received <= 0)
        out += "(0%)";
    else if (size == 0 || received >= size)
        out += "(100%)";
    else
        out += "(" + std::to_string(received * 100 / size) + "%)";
    return out;
}

std::string FileExtension(std::string_view name)
{
    const size_t dot = name.rfind('.');
    // A separator after the last dot means the dot belongs to a folder, so /a.b/c has no
    // extension. The dot is part of the result, and a.tar.gz gives .gz.
    if (dot == std::string_view::npos || name.find_first_of("/\\", dot) != std::string_view::npos)
        return {};
    return std::string(name.substr(dot));
}

int MissionIcon(uint8_t missionType)
{
    switch (missionType) {
    case mtStopped: return 10;
    case mtDownloading: return 9;
    case mtFinished: return 11;
    default: return 3;
    }
}

// The average since the last mark, in bytes per second; now must come from the same millisecond
// clock as FLastStartTicket. Going from 1000000 to 3000000 bytes in 4000 ms gives 500000. No
// elapsed time gives 0 instead of a division by zero.
int64_t MissionSpeed(const TTalvaneDownloaderMission& m, int64_t now)
{
    if (m.FMissionType != mtDownloading)
        return 0;
    const int64_t ms = now - m.FLastStartTicket;
    if (ms <= 0)
        return 0;
    return int64_t(std::llround(double(m.FReceivedSize - m.FLastReceivedSize) / (double(ms) / 1000.0)));
}

TMissionRow MissionRow(const TTalvaneDownloaderMission& m, int64_t now)
{
    TMissionRow row;
    row.Icon = MissionIcon(m.FMissionType);
    row.Name = m.FLocalFileName;
    row.Type = FileExtension(m.FLocalFileName);
    row.Size = FormatByteSize(m.FFileSize);
    row.Progress = FormatProgress(m.FReceivedSize, m.FFileSize);
    const int64_t speed = MissionSpeed(m, now);
    if (m.FMissionType == mtDownloading)
        row.Speed = FormatSpeed(speed);
    row.Used = FormatSeconds(m.FUsedTicket / 1000);
    // Needs a known size and a speed above 0, which also guards the division; otherwise the column
    // stays empty. With 6000000 bytes left at 500000 per second it shows 12秒.
    if (speed > 0 && m.FFileSize >= 0)
        row.Remaining = FormatSeconds((m.FFileSize - m.FReceivedSize) / speed);
    return row;
}

TFinishedRow FinishedRow(const TTalvaneDownloaderMission& m)
{
    TFinishedRow row;
    // Unlike MissionIcon, a stopped or downloading type gets the general icon 3 here.
    row.Icon = m.FMissionType == mtFinished ? 11 : 3;
    row.Name = m.FLocalFileName;
    row.Type = FileExtension(m.FLocalFileName);
    row.Size = FormatByteSize(m.FFileSize);
    row.Date = DateTimeText(m.FAddDate);
    row.Folder = m.FLocalDir;
    return row;
}

// ---- names and addresses ----

namespace {

std::string DownloadLowerAscii(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return out;
}

// Cuts UTF-8 text to at most n bytes without splitting a character.
std::string CutDownloadName(std::string text, size_t n)
{
    if (text.size() <= n)
        return text;
    // The byte at end is the first one to be cut. While it is a continuation byte, the cut would
    // fall inside a character, so it moves back to the lead byte and drops the character whole.
    size_t end = n;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    text.resize(end);
    return text;
}

} // namespace

bool IsDownloadableURL(std::string_view url)
{
    const std::string lower = DownloadLowerAscii(url.substr(0, 8));
    return lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0 || lower.rfind("ftp://", 0) == 0;
}

std::string MissionURL(std::string_view typed)
{
    std::string url(typed);
    std::replace(url.begin(), url.end(), '\\', '/');
    return url;
}

// Decodes the whole address, takes what follows the last slash and decodes that again, so
// a%252Fb.zip ends up as a_b.zip. The name is assigned only after both decodings succeed. An
// address ending in a slash gives an empty name and still returns true.
bool SaveNameFromURL(std::string_view url, std::string& name)
{
    try {
        std::string decoded = MissionURL(UrlDecode(url));
        const size_t slash = decoded.rfind('/');
        std::string last = slash == std::string::npos ? decoded : decoded.substr(slash + 1);
        name = SafeFileName(UrlDecode(last));
        return true;
    } catch (const UrlDecodeError&) {
        // A broken escape: the name the user had stays.
        return false;
    }
}

std::string SafeFileName(std::string_view name)
{
    std::string out;
    out.reserve(name.size());
    for (char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F || ch == '/' || ch == '\\')
            out += '_';
        else
            out += ch;
    }
    while (!out.empty() && out.front() == ' ')
        out.erase(out.begin());
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    // A name of dots alone, such as .., would mean a folder and not a file. Spaces are trimmed
    // before this test, and an empty name stays empty.
    if (!out.empty() && out.find_first_not_of(". ") == std::string::npos)
        out = "_";
    // Counted in bytes, not characters. The limit leaves room for the .temp ending within the 255
    // bytes common Linux file systems allow.
    return CutDownloadName(std::move(out), 200);
}

// Dropping CR and LF keeps the value on one header line. Bytes of 0x80 and above pass unchanged.
std::string SafeHeaderValue(std::string_view value)
{
    std::string out;
    for (char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c != 0x7F)
            out += ch;
    }
    return out;
}

// ---- dates ----

namespace {
constexpr double kUnixEpochDays = 25569.0;   // 1970-01-01 in days since 1899-12-30
}

TDateTime NowDateTime()
{
    const std::time_t t = std::time(nullptr);
    std::tm local {};
    localtime_r(&t, &local);
    // Reading the local clock fields as UTC puts the zone offset into the number itself. Local
    // 1970-01-02 06:00 becomes 25570.25 in any zone.
    std::tm asUtc = local;
    const std::time_t shifted = timegm(&asUtc);
    return kUnixEpochDays + double(shifted) / 86400.0;
}

std::string DateTimeText(TDateTime when)
{
    // The stored value is local time already: read it back as if it were UTC.
    const auto seconds = static_cast<std::time_t>(std::llround((when - kUnixEpochDays) * 86400.0));
    std::tm tm {};
    gmtime_r(&seconds, &tm);
    char text[80];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
        tm.tm_hour, tm.tm_min, tm.tm_sec);
    return text;
}

// The date is required and a missing time counts as midnight. Empty text or a field out of range
// gives 0, which DateTimeText prints as 1899-12-30 00:00:00.
TDateTime DateTimeFromText(std::string_view text)
{
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    const std::string t(text);
    const int n = std::sscanf(t.c_str(), "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s);
    if (n < 3 || mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 60)
        return 0;
    std::tm tm {};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    return kUnixEpochDays + double(timegm(&tm)) / 86400.0;
}

} // namespace talvane::windows
