// Records the main window keeps in lists: faces and the network-disk transfer missions.
// Every list here owns its objects; whoever takes an entry out takes its ownership with it.
// Main thread.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/contacts/TalvaneLists.h"
#include "core/common/TalvaneRecords.h"

namespace talvane::settings {

// ---- faces ----
// One face picture, built in or the user's own.
class TFace {
public:
    TFace(std::string fileName, std::string shortCut, std::string name, std::string md5Code, std::string category)
        : Name(std::move(name)), ShortCut(std::move(shortCut)), FileName(std::move(fileName)),
          MD5Code(std::move(md5Code)), Category(std::move(category)) { }
    void SetFileName(std::string fileName) { FileName = std::move(fileName); }

    std::string Name;       // shown name
    std::string ShortCut;   // the text standing for a built-in face in a message; its key
    std::string FileName;   // full path of the picture
    std::string MD5Code;    // 32 lower-case hex digits naming a custom face between peers; its key
    std::string Category;
};
// Built-in faces first (keyed by shortcut), then the custom faces (keyed by MD5 code).
using TFaceList = TOwnedList<TFace>;

// True for 32 hexadecimal digits (either case): the only face identifier accepted.
bool IsFaceCode(std::string_view text);

// ---- network-disk missions ----
struct TDownloadMission {
    std::string Key;            // decimal tick count at creation, unique among the missions
    int Kind = 1;               // 1 a file, 0 a folder
    uint32_t FileId = 0;        // 0 for a folder
    std::string LocalFileName;  // target file; empty for a folder
    std::string LocalFolder;    // folder receiving the file, or the folder a folder mission makes
};

struct TUploadMission {
    TUploadMission(int kind, uint32_t directoryId, std::string localPath);
    std::string Key;            // kind, directory and path run together: the same upload, the same key
    int Kind = 1;
    uint32_t DirectoryId = 0;   // the disk directory that receives it
    std::string LocalPath;
};

// The queued missions, each owned here until removed.
class TNetworkDiskMissions {
public:
    // Never waits: within one tick the key counts on from the tick until it is free.
    TDownloadMission& AddDownload(int kind, std::string localFolder, uint32_t fileId, std::string localFileName);
    // nullptr (and nothing queued) when the same upload is queued already.
    TUploadMission* AddUpload(int kind, uint32_t directoryId, std::string localPath);

    TDownloadMission* FindDownload(std::string_view key) const;
    TUploadMission* FindUpload(std::string_view key) const;
    bool RemoveDownload(std::string_view key);
    bool RemoveUpload(std::string_view key);
    const std::vector<std::unique_ptr<TDownloadMission>>& Downloads() const { return downloads_; }
    const std::vector<std::unique_ptr<TUploadMission>>& Uploads() const { return uploads_; }
    void Clear();

private:
    // Keys are compared exactly: two paths that differ in letter case are two files here.
    std::vector<std::unique_ptr<TDownloadMission>> downloads_;
    std::vector<std::unique_ptr<TUploadMission>> uploads_;
};

} // namespace talvane::settings
