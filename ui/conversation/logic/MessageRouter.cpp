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

void TMessageRouter::HandleUserMessage(const TTalvaneMessage& message, bool sendFailed)
{
    RouteUserMessage(message, sendFailed, nullptr);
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

std::vector<history::TMessageSearchResult> RecentHistoryRows(std::vector<history::TMessageSearchResult> newestFirst,
    const std::vector<TUnreadKey>& unread)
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
        if (kept.size() < static_cast<size_t>(kRecentHistoryCount))
            kept.push_back(std::move(row));
    }
    std::reverse(kept.begin(), kept.end());
    return kept;
}

} // namespace talvane::conversation
