// Where the client's chat events go: every user and team message (received, sent, failed)
// is stored in the history when automatic saving is on and then shown in its open chat window,
// or kept in the unread queue with the contact flashing, the tray flashing and the message
// sound; typing notices go to an open window; shakes open the window and show once in five
// minutes. A window whose view is not ready yet gets nothing: its messages wait in the queue
// and the window takes them when it is ready, so nothing is shown twice or lost.
//
// The main window owns one router and binds the client's events to it. Main thread.
#pragma once
#include "ui/conversation/logic/ChatLimits.h"

#include "ui/conversation/logic/UnreadQueue.h"
#include "store/history/TalvaneDBHistory.h"
#include "core/common/TalvaneRecords.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace talvane::conversation {


// One conversation's unread list keeps at most this many messages (as many as a chat view
// shows); older ones stay in the history only.
inline constexpr size_t kMaxUnreadPerConversation = 2000;

// A chat window as routing sees it.
class IRoutedChatWindow {
public:
    virtual ~IRoutedChatWindow() = default;
    // The view has its document: messages may be shown.
    virtual bool IsViewReady() const = 0;
    // Flashes the window and plays the message sound when it is not in front.
    virtual void Alert() = 0;
    virtual void ShowUserMessage(const TTalvaneMessage& message, bool failed) = 0;
    virtual void ShowTeamMessage(const TTalvaneTeamMessage& message, bool failed) = 0;
    virtual void ShowInputting(bool typing) = 0;
    // Brings the window to the front and shows the peer's shake (once the view is ready).
    virtual void ShowReceivedShake() = 0;
    // When this window last showed a shake from its peer.
    virtual TTickGate& ReceivedShakeGate() = 0;
};

// The open chat windows (the registry).
class IRoutedChatWindows {
public:
    virtual ~IRoutedChatWindows() = default;
    virtual IRoutedChatWindow* FindUserWindow(const std::string& login) = 0;
    virtual IRoutedChatWindow* FindTeamWindow(int32_t teamID) = 0;
    // Null when opening is refused.
    virtual IRoutedChatWindow* OpenUserWindow(const std::string& login, bool activate) = 0;
    virtual IRoutedChatWindow* OpenTeamWindow(int32_t teamID, bool activate) = 0;
};

struct TRouterSettings {
    bool AutoSaveMessage = true;
    bool FlashImageOnGetMessage = true;
    bool PlaySoundOnGetMessage = true;
    bool ShowShakeWindow = true;
};

class TMessageRouter {
public:
    TMessageRouter(TUnreadQueue& unread, TUnreadQueue& silentTeamMessages, IRoutedChatWindows& windows);

    TRouterSettings Settings;
    // The windows it routes to (session events go to the same windows).
    IRoutedChatWindows& Windows() { return windows_; }

    // ---- what the router asks of the main window ----
    std::function<std::string()> OwnLogin;
    // The history database, or null while none is open. Failures never stop the routing.
    std::function<history::TTalvaneDBHistory*()> History;
    // A team's alert type (0 to 4), nothing for a team the client does not list.
    std::function<std::optional<uint8_t>(int32_t teamID)> TeamAlertType;
    std::function<void(const std::string& login)> FlashUser;
    std::function<void(int32_t teamID)> FlashTeam;
    std::function<void()> StartTrayFlash;
    std::function<void()> PlayMessageSound;
    // A silent team's count changed: its item shows the count.
    std::function<void(int32_t teamID)> RefreshTeamItem;
    // A received message from someone the client knows: the latest-contacts list.
    // A message from someone on no list of the client: the sender becomes a stranger (before
    // the routing, so that the row that flashes is the stranger's).
    std::function<void(const std::string& login)> KnowSender;
    std::function<void(const std::string& login)> NoteLatestContact;

    // ---- the client's events ----
    // OnReceivedMessage and OnSendedMessage (the own message comes back this way).
    void ReceivedMessage(const TTalvaneMessage& message);
    void SendMessageFailed(const TTalvaneMessage& message);
    // The same for a message handed over: one that waits unread is kept as it is, not copied.
    void ReceivedMessage(std::unique_ptr<TTalvaneMessage> message);
    void SendMessageFailed(std::unique_ptr<TTalvaneMessage> message);
    // OnReceivedTeamMessage, OnSendedTeamMessage (false) and OnSendTeamMessageFailed (true).
    void HandleTeamMessage(const TTalvaneTeamMessage& message, bool sendFailed);
    void Inputting(const std::string& login, bool typing);
    void ShakeWindow(const std::string& login, platform::Tick now);

private:
    bool IsOwn(const std::string& sender) const;
    void StoreInHistory(const TTalvaneMessage& message);
    void StoreInHistory(const TTalvaneTeamMessage& message);
    void Received(const TTalvaneMessage& message, std::unique_ptr<TTalvaneMessage> owned);
    // owned: message itself when the caller handed it over, else null (a copy is queued).
    void RouteUserMessage(const TTalvaneMessage& message, bool sendFailed, std::unique_ptr<TTalvaneMessage> owned);
    void QueueUserMessage(const std::string& peer, const TTalvaneMessage& message, bool sendFailed,
        std::unique_ptr<TTalvaneMessage> owned);
    void QueueTeamMessage(const TTalvaneTeamMessage& message, bool sendFailed, bool alert);
    void Sound();

    TUnreadQueue& unread_;
    TUnreadQueue& silent_;
    IRoutedChatWindows& windows_;
};

// ---- what a chat window does when its view becomes ready ----
// Takes the peer's unread messages out of the queue (oldest first).
TNotReadMessages TakeUserUnread(TUnreadQueue& unread, const std::string& login);
// Takes a team's unread messages: the queue's first, then the silent ones.
struct TTakenTeamUnread {
    TNotReadTeamMessages Queued;
    TNotReadTeamMessages Silent;
};
TTakenTeamUnread TakeTeamUnread(TUnreadQueue& unread, TUnreadQueue& silent, int32_t teamID);
// How many messages of a conversation wait (user key, or team key in both lists).
size_t UnreadCount(const TUnreadQueue& unread, const std::string& login);
size_t UnreadCount(const TUnreadQueue& unread, const TUnreadQueue& silent, int32_t teamID);

// The recent history shown before the unread messages: rows are the history's newest first
// (asked for as the unread count + kRecentHistoryCount); the rows that are unread messages
// still to be shown (the same sender, time and text) are left out, and of the rest the
// newest kRecentHistoryCount come back oldest first.
inline constexpr int kRecentHistoryCount = 5;
struct TUnreadKey {
    std::string Sender;
    TDateTime SendTime = 0;
    std::string Text;
};
std::vector<history::TMessageSearchResult> RecentHistoryRows(std::vector<history::TMessageSearchResult> newestFirst,
    const std::vector<TUnreadKey>& unread);
// The same rule's first step: the rows left once the unread ones are out, newest first, at
// most keep of them.
std::vector<history::TMessageSearchResult> LeaveOutUnread(std::vector<history::TMessageSearchResult> newestFirst,
    const std::vector<TUnreadKey>& unread, size_t keep);

// Where a conversation's unread lists (a team's queued and silent ones) end now, so that the
// messages queued after it can be told apart: by count while a list is below its bound (it
// only grows then), by its last message once older ones may go; a list whose last message
// went meanwhile is taken whole.
struct TUnreadMark {
    struct TEnd {
        size_t Count = 0;
        const void* Last = nullptr;   // compared with its key too: a freed message's place is reused
        TUnreadKey LastKey;
    };
    TEnd Queued, Silent;
};
TUnreadMark MarkUnread(const TUnreadQueue& unread, const TUnreadQueue& silent, int32_t teamID, const std::string& login);
// The keys of a conversation's unread messages (a team's for teamID > 0), those after from.
std::vector<TUnreadKey> UnreadKeys(const TUnreadQueue& unread, const TUnreadQueue& silent, int32_t teamID,
    const std::string& login, TUnreadMark from = {});

// A window's recent history read on the history's writer thread: the window's thread neither
// reads the database nor deciphers. One read at a time; once cancelled, or gone, its rows
// are dropped. Main thread.
class TRecentHistoryRead {
public:
    // The rows, newest first (empty when the read failed).
    using TArrived = std::function<void(std::vector<history::TMessageSearchResult>&& newestFirst)>;
    // Messages that arrive while the read is under way are stored too, and may be among the
    // rows: this many more are read, so that they seldom crowd the history out.
    static constexpr int32_t kArrivingMeanwhile = 32;

    TRecentHistoryRead() = default;
    ~TRecentHistoryRead() { Cancel(); }
    TRecentHistoryRead(const TRecentHistoryRead&) = delete;
    TRecentHistoryRead& operator=(const TRecentHistoryRead&) = delete;

    // Reads the newest rows of a conversation (a team's for teamID > 0, else the chat between
    // own and peer) and, on the history's thread too, leaves out those that are the unread
    // messages given: arrived gets the rest, newest first, at most kRecentHistoryCount +
    // kArrivingMeanwhile. False, and arrived never runs, while a read is under way or when
    // the history is closed.
    bool Start(history::TTalvaneDBHistory& history, int32_t teamID, const std::string& own,
        const std::string& peer, std::vector<TUnreadKey> unread, TArrived arrived);
    void Cancel();
    bool Pending() const { return token_ != nullptr; }

private:
    // Cleared when the read's rows are no longer wanted; the reply holds it, not this object.
    std::shared_ptr<TRecentHistoryRead*> token_;
};

} // namespace talvane::conversation
