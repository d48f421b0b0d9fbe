// The unread queue: messages, short messages, system messages and requests that arrived while
// no window showed them, in arrival order. Every entry owns its objects; whoever takes an entry
// out takes its ownership with it. Main thread.
#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/contacts/TalvaneLists.h"
#include "core/common/TalvaneRecords.h"

namespace talvane::conversation {

// Keys: a user's messages are under the peer's login name; the other kinds under a run of
// underscores and a word, which no login name can start with.
inline constexpr std::string_view kTeamMessageKeyPrefix = "_____________________________________TeamMessage_";
inline constexpr std::string_view kSMSMessageKeyPrefix = "______________________________________SMSMessage_";
inline constexpr std::string_view kSystemMessageKeyPrefix = "___________________________________SystemMessage_";
inline constexpr std::string_view kAddFriendKey = "________________________________________AddFriend_";
inline constexpr std::string_view kJoinTeamKey = "__________________________________________JoinTeam_";

enum class TUnreadKind { UserMessages, TeamMessages, SMSMessage, SystemMessage, AddFriend, JoinTeam };

std::string TeamMessageKey(int32_t teamID);
std::string SMSMessageKey(std::string_view senderName);
std::string SystemMessageKey(uint32_t messageID);
// By the start of the key, compared case-sensitively; anything else is a user's key.
TUnreadKind UnreadKindOfKey(std::string_view key);
// The team of a team-message key.
std::optional<int32_t> TeamOfKey(std::string_view key);

struct TNotReadMessage {
    std::unique_ptr<TTalvaneMessage> Message;
    bool SendFailed = false;    // one of the user's own that the server could not deliver
};
struct TNotReadTeamMessage {
    std::unique_ptr<TTalvaneTeamMessage> TeamMessage;
    bool SendFailed = false;
};
struct TNotReadSMSMessage {
    std::string SMSSender;      // the mobile number
    std::string SMSContent;
    TDateTime SMSDateTime = 0;
};
struct TNotReadAddFriend {
    std::string LoginName;      // who asks
    std::string Tag;            // the request text
};
// The team by its number, looked up in the client's teams when the request is opened: the
// client frees its teams at logout while the queue may still hold the request.
struct TNotReadJoinTeam {
    int32_t TeamID = 0;
    std::string LoginName;
    std::string Tag;
};

// Oldest first. A deque: a conversation at its bound drops its oldest message at every new one.
using TNotReadMessages = std::deque<TNotReadMessage>;
using TNotReadTeamMessages = std::deque<TNotReadTeamMessage>;
// A system message may sit in the queue and in the main window's event log at once: they
// share it, so whichever lets go last frees it, once.
using TSystemMessageRef = std::shared_ptr<TTalvaneSystemMessage>;
using TUnreadItem = std::variant<TNotReadMessages, TNotReadTeamMessages, TNotReadSMSMessage,
    TSystemMessageRef, TNotReadAddFriend, TNotReadJoinTeam>;

// Entries in arrival order; keys compared without regard to letter case, as login names are.
class TUnreadQueue {
public:
    size_t Count() const { return entries_.Count(); }
    bool Empty() const { return entries_.Empty(); }
    int IndexOf(std::string_view key) const { return entries_.IndexOf(key); }
    const std::string& KeyAt(size_t index) const { return entries_.KeyAt(index); }
    TUnreadItem& ItemAt(size_t index) const { return *entries_.At(index); }
    TUnreadItem* Find(std::string_view key) const { return entries_.Find(key); }

    // Appends a new entry. A key may repeat (each short message has an entry of its own);
    // lookups find the oldest.
    TUnreadItem& Add(std::string key, TUnreadItem item);
    // A message goes to the end of its peer's (or team's) list, which is made at the end of
    // the queue when there is none.
    TNotReadMessage& AddUserMessage(const std::string& peer, std::unique_ptr<TTalvaneMessage> message, bool sendFailed);
    TNotReadTeamMessage& AddTeamMessage(std::unique_ptr<TTalvaneTeamMessage> message, bool sendFailed);

    // Removes the entry and hands it over; nullopt when there is none.
    std::optional<TUnreadItem> Take(std::string_view key);
    // The newest entry with its key, removed.
    std::optional<std::pair<std::string, TUnreadItem>> TakeLast();
    void Clear() { entries_.Clear(); }

private:
    // The message list under key, made at the end of the queue when there is none.
    template <class List>
    List& ListAt(const std::string& key);
    TOwnedList<TUnreadItem> entries_;
};

} // namespace talvane::conversation
