#include "ui/conversation/logic/MessageRouter.h"

#include "platform/Log.h"
#include "core/contacts/TalvaneLists.h"

#include <algorithm>
#include <unordered_map>

namespace talvane::conversation {

namespace {

template <class List>
void KeepBound(List& list)
{
    if (list.size() > kMaxUnreadPerConversation)
        list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(list.size() - kMaxUnreadPerConversation));
}

template <class List>
List TakeAll(TUnreadQueue& queue, const std::string& key)
{
    List taken;
    while (std::optional<TUnreadItem> item = queue.Take(key)) {
        if (auto* list = std::get_if<List>(&*item))
            for (auto& entry : *list)
                taken.push_back(std::move(entry));
    }
    return taken;
}

template <class List>
size_t CountOf(const TUnreadQueue& queue, const std::string& key)
{
    const TUnreadItem* item = queue.Find(key);
    const List* list = item ? std::get_if<List>(item) : nullptr;
    return list ? list->size() : 0;
}

} // namespace

TMessageRouter::TMessageRouter(TUnreadQueue& unread, TUnreadQueue& silentTeamMessages, IRoutedChatWindows& windows)
    : unread_(unread), silent_(silentTeamMessages), windows_(windows)
{
}

bool TMessageRouter::IsOwn(const std::string& sender) const
{
    return OwnLogin && SameText(sender, OwnLogin());
}

void TMessageRouter::Sound()
{
    if (Settings.PlaySoundOnGetMessage && PlayMessageSound)
        PlayMessageSound();
}

void TMessageRouter::StoreInHistory(const TTalvaneMessage& message)
{
    if (!Settings.AutoSaveMessage || !History)
        return;
    if (history::TTalvaneDBHistory* history = History())
        history->QueueMessage(message);   // stored off this thread; a refused row is logged there
}

void TMessageRouter::StoreInHistory(const TTalvaneTeamMessage& message)
{
    if (!Settings.AutoSaveMessage || !History)
        return;
    if (history::TTalvaneDBHistory* history = History())
        history->QueueMessage(message, OwnLogin ? OwnLogin() : std::string());
}

void TMessageRouter::ReceivedMessage(const TTalvaneMessage& message) { Received(message, nullptr); }

void TMessageRouter::ReceivedMessage(std::unique_ptr<TTalvaneMessage> message)
{
    if (message) {
        const TTalvaneMessage& m = *message;
        Received(m, std::move(message));
    }
}

void TMessageRouter::Received(const TTalvaneMessage& message, std::unique_ptr<TTalvaneMessage> owned)
{
    const bool own = IsOwn(message.Sender);
    if (!own && KnowSender)
        KnowSender(message.Sender);
    // Kept for the note: a message handed over is freed once a window has shown it.
    const bool note = !own && NoteLatestContact;
    const std::string sender = note ? message.Sender : std::string();
    RouteUserMessage(message, false, std::move(owned));
    if (note)
        NoteLatestContact(sender);
}

void TMessageRouter::SendMessageFailed(const TTalvaneMessage& message) { RouteUserMessage(message, true, nullptr); }

void TMessageRouter::SendMessageFailed(std::unique_ptr<TTalvaneMessage> message)
{
    if (message) {
        const TTalvaneMessage& m = *message;
        RouteUserMessage(m, true, std::move(message));
    }
}

void TMessageRouter::RouteUserMessage(const TTalvaneMessage& message, bool sendFailed, std::unique_ptr<TTalvaneMessage> owned)
{
    StoreInHistory(message);
    const std::string& peer = IsOwn(message.Sender) ? message.Receiver : message.Sender;
    if (IRoutedChatWindow* window = windows_.FindUserWindow(peer); window && window->IsViewReady()) {
        window->Alert();
        window->ShowUserMessage(message, sendFailed);
        return;
    }
    QueueUserMessage(peer, message, sendFailed, std::move(owned));
}

void TMessageRouter::QueueUserMessage(const std::string& peer, const TTalvaneMessage& message, bool sendFailed,
    std::unique_ptr<TTalvaneMessage> owned)
{
    const bool first = CountOf<TNotReadMessages>(unread_, peer) == 0;
    if (first && Settings.FlashImageOnGetMessage && FlashUser)
        FlashUser(peer);
    // The message lives on in the queue (the bound drops older ones), and peer with it.
    unread_.AddUserMessage(peer, owned ? std::move(owned) : std::make_unique<TTalvaneMessage>(message), sendFailed);
    if (auto* list = std::get_if<TNotReadMessages>(unread_.Find(peer)))
        KeepBound(*list);
    if (!first)
        return;
    if (StartTrayFlash)
        StartTrayFlash();
    Sound();
}

void TMessageRouter::HandleTeamMessage(const TTalvaneTeamMessage& message, bool sendFailed)
{
    const std::optional<uint8_t> alertType = TeamAlertType ? TeamAlertType(message.TeamID) : std::nullopt;
    if (!alertType)
        return;
    const bool fromOthers = !IsOwn(message.Sender);
    if (*alertType == 4 && fromOthers)
        return;
    StoreInHistory(message);
    IRoutedChatWindow* window = windows_.FindTeamWindow(message.TeamID);
    if (!window && fromOthers) {
        switch (*alertType) {
        case 3:
            return;
        case 2:
            silent_.AddTeamMessage(std::make_unique<TTalvaneTeamMessage>(message), sendFailed);
            if (auto* list = std::get_if<TNotReadTeamMessages>(silent_.Find(TeamMessageKey(message.TeamID))))
                KeepBound(*list);
            if (RefreshTeamItem)
                RefreshTeamItem(message.TeamID);
            return;
        case 1:
            // The window pops up; it takes the message from the queue once its view is ready.
            window = windows_.OpenTeamWindow(message.TeamID, true);
            if (window && window->IsViewReady()) {
                window->Alert();
                window->ShowTeamMessage(message, sendFailed);
            } else {
                QueueTeamMessage(message, sendFailed, false);
            }
            return;
        default:
            break;
        }
    }
    if (window && window->IsViewReady()) {
        window->Alert();
        window->ShowTeamMessage(message, sendFailed);
        return;
    }
    QueueTeamMessage(message, sendFailed, true);
}

void TMessageRouter::QueueTeamMessage(const TTalvaneTeamMessage& message, bool sendFailed, bool alert)
{
    const std::string key = TeamMessageKey(message.TeamID);
    const bool first = CountOf<TNotReadTeamMessages>(unread_, key) == 0;
    if (first && alert && Settings.FlashImageOnGetMessage && FlashTeam)
        FlashTeam(message.TeamID);
    unread_.AddTeamMessage(std::make_unique<TTalvaneTeamMessage>(message), sendFailed);
    if (auto* list = std::get_if<TNotReadTeamMessages>(unread_.Find(key)))
        KeepBound(*list);
    if (!first || !alert)
        return;
    if (StartTrayFlash)
        StartTrayFlash();
    Sound();
}

void TMessageRouter::Inputting(const std::string& login, bool typing)
{
    if (IRoutedChatWindow* window = windows_.FindUserWindow(login))
        window->ShowInputting(typing);
}

void TMessageRouter::ShakeWindow(const std::string& login, platform::Tick now)
{
    if (!Settings.ShowShakeWindow)
        return;
    IRoutedChatWindow* window = windows_.FindUserWindow(login);
    if (!window)
        window = windows_.OpenUserWindow(login, true);
    if (!window) {
        platform::Log(platform::LogLevel::Warning, "chat", "shake from " + login + " dropped: no window could open");
        return;
    }
    if (ReceivedShakeDue(window->ReceivedShakeGate(), now))
        window->ShowReceivedShake();
}

TNotReadMessages TakeUserUnread(TUnreadQueue& unread, const std::string& login)
{
    return TakeAll<TNotReadMessages>(unread, login);
}

TTakenTeamUnread TakeTeamUnread(TUnreadQueue& unread, TUnreadQueue& silent, int32_t teamID)
{
    const std::string key = TeamMessageKey(teamID);
    TTakenTeamUnread taken;
    taken.Queued = TakeAll<TNotReadTeamMessages>(unread, key);
    taken.Silent = TakeAll<TNotReadTeamMessages>(silent, key);
    return taken;
}

size_t UnreadCount(const TUnreadQueue& unread, const std::string& login)
{
    return CountOf<TNotReadMessages>(unread, login);
}

size_t UnreadCount(const TUnreadQueue& unread, const TUnreadQueue& silent, int32_t teamID)
{
    const std::string key = TeamMessageKey(teamID);
    return CountOf<TNotReadTeamMessages>(unread, key) + CountOf<TNotReadTeamMessages>(silent, key);
}

std::vector<history::TMessageSearchResult> LeaveOutUnread(std::vector<history::TMessageSearchResult> newestFirst,
    const std::vector<TUnreadKey>& unread, size_t keep)
{
    // Up to two thousand unread against as many rows: counted by key, not compared pairwise.
    auto keyOf = [](const std::string& sender, TDateTime time, const std::string& text) {
        std::string key = LowerKey(sender);
        key.push_back('\0');
        key.append(reinterpret_cast<const char*>(&time), sizeof time);
        key.append(text);
        return key;
    };
    std::unordered_map<std::string, size_t> left;
    for (const TUnreadKey& u : unread)
        ++left[keyOf(u.Sender, u.SendTime, u.Text)];
    std::vector<history::TMessageSearchResult> kept;
    for (history::TMessageSearchResult& row : newestFirst) {
        if (!left.empty()) {
            auto it = left.find(keyOf(row.Sender, row.SendDateTime, row.Message));
            if (it != left.end()) {
                if (--it->second == 0)
                    left.erase(it);
                continue;
            }
        }
        if (kept.size() < keep)
            kept.push_back(std::move(row));
    }
    return kept;
}

std::vector<history::TMessageSearchResult> RecentHistoryRows(std::vector<history::TMessageSearchResult> newestFirst,
    const std::vector<TUnreadKey>& unread)
{
    std::vector<history::TMessageSearchResult> kept = LeaveOutUnread(std::move(newestFirst), unread, kRecentHistoryCount);
    std::reverse(kept.begin(), kept.end());
    return kept;
}

namespace {

template <class List>
const List* ListOf(const TUnreadQueue& queue, std::string_view key)
{
    const TUnreadItem* item = queue.Find(key);
    return item ? std::get_if<List>(item) : nullptr;
}

template <class Entry>
const void* MessageOf(const Entry& entry)
{
    if constexpr (std::is_same_v<Entry, TNotReadMessage>)
        return entry.Message.get();
    else
        return entry.TeamMessage.get();
}

template <class Entry>
TUnreadKey KeyOf(const Entry& entry)
{
    if constexpr (std::is_same_v<Entry, TNotReadMessage>) {
        if (entry.Message)
            return {entry.Message->Sender, entry.Message->SendDateTime, entry.Message->MessageStr};
    } else if (entry.TeamMessage) {
        return {entry.TeamMessage->Sender, entry.TeamMessage->SendDateTime, entry.TeamMessage->MessageStr};
    }
    return {};
}

bool SameKey(const TUnreadKey& a, const TUnreadKey& b)
{
    return a.SendTime == b.SendTime && a.Text == b.Text && a.Sender == b.Sender;
}

template <class List>
TUnreadMark::TEnd MarkOf(const List* list)
{
    if (!list || list->empty())
        return {};
    return {list->size(), MessageOf(list->back()), KeyOf(list->back())};
}

template <class List>
void NoteKeys(const List* list, TUnreadMark::TEnd from, std::vector<TUnreadKey>& keys)
{
    if (!list)
        return;
    size_t first = std::min(from.Count, list->size());
    if (list->size() >= kMaxUnreadPerConversation && from.Last) {
        // Older entries may have gone: the place is where the last marked message is now.
        first = 0;
        for (size_t i = list->size(); i-- > 0;)
            if (MessageOf((*list)[i]) == from.Last && SameKey(KeyOf((*list)[i]), from.LastKey)) {
                first = i + 1;
                break;
            }
    }
    for (size_t i = first; i < list->size(); ++i)
        if (MessageOf((*list)[i]))
            keys.push_back(KeyOf((*list)[i]));
}

} // namespace

TUnreadMark MarkUnread(const TUnreadQueue& unread, const TUnreadQueue& silent, int32_t teamID, const std::string& login)
{
    if (teamID <= 0)
        return {MarkOf(ListOf<TNotReadMessages>(unread, login)), {}};
    const std::string key = TeamMessageKey(teamID);
    return {MarkOf(ListOf<TNotReadTeamMessages>(unread, key)), MarkOf(ListOf<TNotReadTeamMessages>(silent, key))};
}

std::vector<TUnreadKey> UnreadKeys(const TUnreadQueue& unread, const TUnreadQueue& silent, int32_t teamID,
    const std::string& login, TUnreadMark from)
{
    std::vector<TUnreadKey> keys;
    if (teamID <= 0) {
        NoteKeys(ListOf<TNotReadMessages>(unread, login), from.Queued, keys);
        return keys;
    }
    const std::string key = TeamMessageKey(teamID);
    NoteKeys(ListOf<TNotReadTeamMessages>(unread, key), from.Queued, keys);
    NoteKeys(ListOf<TNotReadTeamMessages>(silent, key), from.Silent, keys);
    return keys;
}

bool TRecentHistoryRead::Start(history::TTalvaneDBHistory& history, int32_t teamID, const std::string& own,
    const std::string& peer, std::vector<TUnreadKey> unread, TArrived arrived)
{
    if (token_ || !history.Active())
        return false;
    auto token = std::make_shared<TRecentHistoryRead*>(this);
    const size_t keep = size_t(kRecentHistoryCount + kArrivingMeanwhile);
    const int64_t want = int64_t(unread.size() + keep);
    const bool team = teamID > 0;
    const bool started = history.ReadNewestLater(team ? teamID : history::kHistoryUserMessage, own, int32_t(want),
        history::kHistoryAllTime, team ? std::string() : peer,
        [token, arrived = std::move(arrived)](std::vector<history::TMessageSearchResult>&& rows, const std::string&) {
            if (!*token)
                return;   // cancelled, or the window went
            (*token)->token_.reset();
            arrived(std::move(rows));
        },
        [unread = std::move(unread), keep](std::vector<history::TMessageSearchResult>& rows) {
            rows = LeaveOutUnread(std::move(rows), unread, keep);
        });
    if (started)
        token_ = std::move(token);
    return started;
}

void TRecentHistoryRead::Cancel()
{
    if (token_)
        *token_ = nullptr;
    token_.reset();
}

} // namespace talvane::conversation
