// The server's own messages on their way to the user: system messages (admitted by the user's
// alert settings and the daily limit, stored, listed in the event log, then held for their
// delay), the custom messages that carry a system message in lines of text, and the sender of
// a short message among the friends. Plain rules, main thread.
#pragma once
#include "ui/conversation/logic/UnreadQueue.h"

#include "core/common/TalvaneRecords.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace talvane::shell {

using talvane::conversation::TSystemMessageRef;

// The user's settings for system messages.
struct TSystemMessageSettings {
    int AlertType = 0;          // 0 as each message says, 1 queue, 2 pop up, 3 store only, 4 ignore
    bool UseSelfPosition = false;
    int Position = 0, X = -1, Y = -1, Width = -1, Height = -1;
    bool AutoSaveMessage = true;
};

// The path of one system message from arrival until it is shown or queued.
class TSystemMessagePacer {
public:
    TSystemMessageSettings Settings;
    // How often the message was shown today (0 when unknown).
    std::function<int(uint32_t messageID)> ShownToday;
    // Storing in the history; failures are the hook's to swallow.
    std::function<void(const talvane::TTalvaneSystemMessage&)> Store;
    std::function<void(const TSystemMessageRef&)> AddToEventLog;
    // Due: the pop-up flag says which.
    std::function<void(const TSystemMessageRef&)> ShowNow;
    std::function<void(const TSystemMessageRef&)> Queue;

    // True when the message waits for its delay (the one-second timer is to run).
    bool Received(TSystemMessageRef message);
    // One second passed: every waiting message counts down; due ones leave. True while some wait.
    bool Tick();
    const std::vector<TSystemMessageRef>& Waiting() const { return waiting_; }
    void Clear() { waiting_.clear(); }

private:
    std::vector<TSystemMessageRef> waiting_;   // newest first
};

// A custom message read as a system message, with the acknowledgement it asks for (empty:
// none).
struct TCustomSystemMessage {
    talvane::TTalvaneSystemMessage Message;
    std::string Acknowledge;     // the argument of the "UpdateYdbz" procedure
};
// Nullopt for a content that is not one (first line not "XQMB", too few lines, a bad number).
// id: the new message's number; workArea: the size a full-screen message takes.
std::optional<TCustomSystemMessage> ReadCustomMessage(std::string_view content, uint32_t id,
    std::pair<int, int> workArea);

// The friend a short message comes from: the first whose mobile number is the sender's, or
// gives it behind the operator's prefix when shorter than ten characters. Empty: none.
std::string ShortMessageFriend(const std::string& sender,
    const std::vector<std::pair<std::string, std::string>>& friendsAndMobiles);

} // namespace talvane::shell
