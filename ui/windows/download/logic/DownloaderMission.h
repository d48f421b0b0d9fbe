// The download manager's records and the texts every view of it shows: a mission (one
// download), a category (a folder that finished missions are filed under), the size, speed
// and time texts, the row of a running mission, and the names and addresses a mission may
// take. Plain values; a mission belongs to the main thread (its downloader thread hands its
// changes over, it never writes a mission itself). Any thread for the free functions.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/common/TalvaneTypes.h"

namespace talvane::windows {

// A mission's state as stored.
enum TMissionType : uint8_t { mtStopped = 0, mtDownloading = 1, mtFinished = 2, mtFailed = 4 };

struct TTalvaneDownloaderCategory {
    int32_t ID = 0;          // 0 the root, 1 to 5 the defaults, a made one's unique number
    std::string Name;
    std::string Path;        // the default folder
    TTalvaneDownloaderCategory* Parent = nullptr;
    std::vector<std::unique_ptr<TTalvaneDownloaderCategory>> Children;

    TTalvaneDownloaderCategory* AddChild(int32_t id, std::string name, std::string path);
    // The category of this id in this branch (itself included), or null; below 0 matches none.
    TTalvaneDownloaderCategory* Find(int32_t id);
    // Every category of the branch, depth first (itself first), with its depth below this one.
    std::vector<std::pair<TTalvaneDownloaderCategory*, int>> Flatten();
    // Unlinks and frees a child category (and its own); false when it is no child.
    bool RemoveChild(TTalvaneDownloaderCategory* child);
};

// An id for a category the user makes: the tick count, made unique within the tree (two
// made in one millisecond, or a tick that equals a stored one, take the next free number).
int32_t NewCategoryID(TTalvaneDownloaderCategory& root, uint64_t tick);

struct TTalvaneDownloaderMission {
    uint8_t FMissionType = mtStopped;
    std::string FURL;
    TTalvaneDownloaderCategory* FCategory = nullptr;
    std::string FLocalDir;
    std::string FLocalFileName;
    int64_t FFileSize = -1;
    int64_t FReceivedSize = 0;
    TDateTime FAddDate = 0;
    int64_t FLastReceivedSize = 0;
    int64_t FLastStartTicket = 0;
    int64_t FStartTicket = 0;
    int64_t FUsedTicket = 0;
    std::string FStatusText;
    std::string FFromURL;
    // The category id read from the file when no category matched (kept so a later save
    // does not lose it); -1 when none.
    int32_t StoredCategoryID = -1;

    // The final file: the folder and the file name made safe (it never leaves the folder).
    std::string FinalPath() const;
    // The partial file: the final file + ".temp".
    std::string PartialPath() const;
    int32_t CategoryID() const { return FCategory ? FCategory->ID : StoredCategoryID; }
    void AppendLog(std::string_view line);   // line + CR LF
};

// ---- texts ----
// Sizes: "%0.1f GB" from 1,073,741,825, "%0.1f MB" from 1,048,577, the whole number + unit
// up to 1,024, whole kilobytes between; "未知" for a negative size.
std::string FormatByteSize(int64_t size, std::string_view byteUnit = " B");
// Bytes per second as the speed column shows them.
std::string FormatSpeed(int64_t bytesPerSecond);
// Seconds as "<h>小时<m>分<s>秒", parts of 0 left out (empty for 0).
std::string FormatSeconds(int64_t seconds);
// "<received>(<percent>%)".
std::string FormatProgress(int64_t received, int64_t size);
// The extension of a file name with its dot ("" without one).
std::string FileExtension(std::string_view name);

// The seven texts of a running mission's row (name, type, size, progress, speed, elapsed,
// remaining) at now (ms on the mission's clock). Speed and remaining only while downloading.
struct TMissionRow {
    std::string Name, Type, Size, Progress, Speed, Used, Remaining;
    int Icon = 10;
};
TMissionRow MissionRow(const TTalvaneDownloaderMission& mission, int64_t now);
int64_t MissionSpeed(const TTalvaneDownloaderMission& mission, int64_t now);
// A finished or deleted mission's row: name, type, size, date, folder.
struct TFinishedRow {
    std::string Name, Type, Size, Date, Folder;
    int Icon = 11;
};
TFinishedRow FinishedRow(const TTalvaneDownloaderMission& mission);
int MissionIcon(uint8_t missionType);

// ---- names and addresses ----
// The schemes a mission may fetch: http, https and ftp (letter case ignored).
bool IsDownloadableURL(std::string_view url);
// The address as a mission keeps it: "\" made "/".
std::string MissionURL(std::string_view typed);
// The save name the new-mission dialog proposes for an address: the last piece after "/"
// (decoded twice, "\" taken as "/"), made safe; false when the address holds a broken
// escape (name left as it was, false).
bool SaveNameFromURL(std::string_view url, std::string& name);
// A file name that stays inside its folder: separators, control characters and characters
// the desktop's file systems refuse become "_", names of only dots and blanks become "_",
// leading and trailing blanks go, the name is cut to 200 bytes at a character boundary.
std::string SafeFileName(std::string_view name);
// Header values that came from outside: line breaks and other control characters dropped.
std::string SafeHeaderValue(std::string_view value);

// Date-time of a mission as stored ("yyyy-mm-dd hh:nn:ss", local time) and back (0 when
// the text is no such date).
std::string DateTimeText(TDateTime when);
TDateTime DateTimeFromText(std::string_view text);
TDateTime NowDateTime();

} // namespace talvane::windows
