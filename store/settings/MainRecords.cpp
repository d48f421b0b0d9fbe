#include "store/settings/MainRecords.h"

#include <algorithm>
#include <charconv>

#include "platform/Tick.h"

namespace talvane::settings {

static_assert(kTeamMessageKeyPrefix.size() == 49 && kSMSMessageKeyPrefix.size() == 49 &&
    kSystemMessageKeyPrefix.size() == 49 && kAddFriendKey.size() == 50 && kJoinTeamKey.size() == 51);

bool IsFaceCode(std::string_view text)
{
    return text.size() == 32 && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

// ---- unread queue ----
std::string TeamMessageKey(int32_t teamID) { return std::string(kTeamMessageKeyPrefix) + std::to_string(teamID); }
std::string SMSMessageKey(std::string_view senderName) { return std::string(kSMSMessageKeyPrefix) + std::string(senderName); }
std::string SystemMessageKey(uint32_t messageID) { return std::string(kSystemMessageKeyPrefix) + std::to_string(messageID); }

TUnreadKind UnreadKindOfKey(std::string_view key)
{
    if (key.starts_with(kTeamMessageKeyPrefix)) return TUnreadKind::TeamMessages;
    if (key.starts_with(kSMSMessageKeyPrefix)) return TUnreadKind::SMSMessage;
    if (key.starts_with(kSystemMessageKeyPrefix)) return TUnreadKind::SystemMessage;
    if (key.starts_with(kAddFriendKey)) return TUnreadKind::AddFriend;
    if (key.starts_with(kJoinTeamKey)) return TUnreadKind::JoinTeam;
    return TUnreadKind::UserMessages;
}

std::optional<int32_t> TeamOfKey(std::string_view key)
{
    if (!key.starts_with(kTeamMessageKeyPrefix)) return std::nullopt;
    key.remove_prefix(kTeamMessageKeyPrefix.size());
    int32_t team = 0;
    auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), team);
    if (ec != std::errc() || end != key.data() + key.size()) return std::nullopt;
    return team;
}

TUnreadItem& TUnreadQueue::Add(std::string key, TUnreadItem item)
{
    return *entries_.Add(std::move(key), std::make_unique<TUnreadItem>(std::move(item)));
}

template <class List>
List& TUnreadQueue::ListAt(const std::string& key)
{
    TUnreadItem* item = Find(key);
    if (!item || !std::holds_alternative<List>(*item)) {
        // A key held by another kind (it cannot be: kinds have their prefixes) is replaced.
        if (item) entries_.Remove(key);
        item = &Add(key, List{});
    }
    return std::get<List>(*item);
}

TNotReadMessage& TUnreadQueue::AddUserMessage(const std::string& peer, std::unique_ptr<TTalvaneMessage> message, bool sendFailed)
{
    auto& list = ListAt<TNotReadMessages>(peer);
    list.push_back(TNotReadMessage{std::move(message), sendFailed});
    return list.back();
}

TNotReadTeamMessage& TUnreadQueue::AddTeamMessage(std::unique_ptr<TTalvaneTeamMessage> message, bool sendFailed)
{
    auto& list = ListAt<TNotReadTeamMessages>(TeamMessageKey(message->TeamID));
    list.push_back(TNotReadTeamMessage{std::move(message), sendFailed});
    return list.back();
}

std::optional<TUnreadItem> TUnreadQueue::Take(std::string_view key)
{
    std::unique_ptr<TUnreadItem> item = entries_.Extract(key);
    if (!item) return std::nullopt;
    return std::move(*item);
}

std::optional<std::pair<std::string, TUnreadItem>> TUnreadQueue::TakeLast()
{
    if (entries_.Empty()) return std::nullopt;
    const size_t last = entries_.Count() - 1;
    std::string key = entries_.KeyAt(last);
    std::unique_ptr<TUnreadItem> item = entries_.ExtractAt(last);
    return std::make_pair(std::move(key), std::move(*item));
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
