#include "ui/conversation/logic/UnreadQueue.h"

#include <charconv>

namespace talvane::conversation {

static_assert(kTeamMessageKeyPrefix.size() == 49 && kSMSMessageKeyPrefix.size() == 49 &&
    kSystemMessageKeyPrefix.size() == 49 && kAddFriendKey.size() == 50 && kJoinTeamKey.size() == 51);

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

} // namespace talvane::conversation
