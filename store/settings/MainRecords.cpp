#include "store/settings/MainRecords.h"

#include <algorithm>

#include "platform/Tick.h"

namespace talvane::settings {

bool IsFaceCode(std::string_view text)
{
    return text.size() == 32 && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

// ---- network-disk missions ----
TUploadMission::TUploadMission(int kind, uint32_t directoryId, std::string localPath)
    : Key(std::to_string(kind) + std::to_string(directoryId) + localPath), Kind(kind), DirectoryId(directoryId),
      LocalPath(std::move(localPath))
{
}

TDownloadMission& TNetworkDiskMissions::AddDownload(int kind, std::string localFolder, uint32_t fileId, std::string localFileName)
{
    auto mission = std::make_unique<TDownloadMission>();
    mission->Kind = kind;
    mission->LocalFolder = std::move(localFolder);
    mission->FileId = fileId;
    mission->LocalFileName = std::move(localFileName);
    platform::Tick key = platform::GetTickCount64();
    while (FindDownload(std::to_string(key))) ++key;
    mission->Key = std::to_string(key);
    downloads_.push_back(std::move(mission));
    return *downloads_.back();
}

TUploadMission* TNetworkDiskMissions::AddUpload(int kind, uint32_t directoryId, std::string localPath)
{
    auto mission = std::make_unique<TUploadMission>(kind, directoryId, std::move(localPath));
    if (FindUpload(mission->Key)) return nullptr;
    uploads_.push_back(std::move(mission));
    return uploads_.back().get();
}

namespace {

template <class List>
auto FindKey(const List& list, std::string_view key)
{
    return std::find_if(list.begin(), list.end(), [&](const auto& m) { return m->Key == key; });
}

} // namespace

TDownloadMission* TNetworkDiskMissions::FindDownload(std::string_view key) const
{
    auto it = FindKey(downloads_, key);
    return it == downloads_.end() ? nullptr : it->get();
}

TUploadMission* TNetworkDiskMissions::FindUpload(std::string_view key) const
{
    auto it = FindKey(uploads_, key);
    return it == uploads_.end() ? nullptr : it->get();
}

bool TNetworkDiskMissions::RemoveDownload(std::string_view key)
{
    auto it = FindKey(downloads_, key);
    if (it == downloads_.end()) return false;
    downloads_.erase(it);
    return true;
}

bool TNetworkDiskMissions::RemoveUpload(std::string_view key)
{
    auto it = FindKey(uploads_, key);
    if (it == uploads_.end()) return false;
    uploads_.erase(it);
    return true;
}

void TNetworkDiskMissions::Clear()
{
    downloads_.clear();
    uploads_.clear();
}

} // namespace talvane::settings
