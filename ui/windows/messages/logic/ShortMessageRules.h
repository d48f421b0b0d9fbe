// The short-message window's rules: the signature, the parts a text goes out in, the typed
// numbers, the send pace, the result shown beside a sent message, and the records that wait
// for their results. Texts are UTF-8; lengths count GBK bytes, as the server does. Any thread
// for the functions; TShortMessages on the main thread.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/TalvaneTypes.h"
#include "platform/Tick.h"

namespace talvane::windows {

inline constexpr size_t kSMSPartBytes = 120;       // a part with its signature
inline constexpr size_t kSMSInputLimit = 260;      // characters the input takes
inline constexpr size_t kSMSTextLimit = 3864;      // characters a send takes
inline constexpr uint64_t kSMSSendPaceMs = 1000;
inline constexpr uint64_t kSMSPauseMs = 200;       // between the messages of one send

// " -- " + own name + "(" + the can-reply text + ")".
std::string ShortMessageSignature(std::string_view ownName, std::string_view canReplyText);

// The trimmed text cut into parts of at most 120 - signature bytes, never inside a
// character, each followed by the signature. Empty for an empty text.
std::vector<std::string> SplitShortMessage(std::string_view text, std::string_view signature);
// Parts the counter announces: the text's length divided by the part size, rounded up.
size_t ShortMessagePartCount(std::string_view text, std::string_view signature);

// Typed numbers: digits separated by commas; empty entries are skipped.
enum class TNumbersCheck { Ok, Empty, NotDigits };
TNumbersCheck CheckMobileNumbers(std::string_view numbers);
std::vector<std::string> SplitMobileNumbers(std::string_view numbers);

// Sends are at least a second apart (no send yet: lastSend 0).
bool ShortMessageTooFast(platform::Tick now, platform::Tick lastSend);

// What a result code shows beside its message.
struct TSMSResultMark {
    bool Ok = false;
    std::string StateText;   // "(code)" or "(code:wrong number text)"; empty when Ok
};
TSMSResultMark ShortMessageResultMark(int32_t code, std::string_view wrongNumberText);

// A text with "%s" (or "%d") filled from values in order; every other character is kept,
// so a language file's text can never read arguments that are not there.
std::string FillPercent(std::string_view format, const std::vector<std::string>& values);

// A receiver picked for a multi-send, as the client knows it (Known false: no record of it).
struct TPickedReceiver {
    std::string Login;
    bool Known = false;
    std::string Mobile;
    std::string ShownName;   // may be empty
    bool Online = false;
};

// Where one part goes and under which name it is shown and stored.
struct TShortMessageTarget {
    std::string Number;
    std::string Receiver;
    std::string ReceiverName;
};

// One part's sends to the picked receivers, in the order picked: a receiver without a number
// is skipped; one the client has no record of ends the whole send there (Stopped: no later
// part goes either).
struct TMultiSendPlan {
    std::vector<TShortMessageTarget> Targets;
    bool Stopped = false;
};
TMultiSendPlan MultiSendTargets(const std::vector<TPickedReceiver>& picked);

// The receivers' counter: the receivers text + "(online/listed)", counting only the receivers
// the client has a record of (the ones the list shows).
std::string ReceiverCounter(std::string_view receiversText, const std::vector<TPickedReceiver>& picked);

// One sent part waiting for the server's result.
struct TShortMessage {
    std::string Sender;        // own login
    std::string Receiver;      // a login, or the number
    std::string SenderName;
    std::string ReceiverName;
    std::string Text;
    TDateTime SendTime = 0;
    uint32_t MessageID = 0;
    bool ToNumber = false;     // stored as a typed-number short message
    const void* Window = nullptr;  // the window that sent it, cleared when it closes
};

// The sent parts by identifier. Bounded: past kCapacity the oldest goes (a result that
// comes for it only changes nothing).
class TShortMessages {
public:
    static constexpr size_t kCapacity = 10000;

    // Gives the message its identifier (the records kept plus the tick) and keeps it.
    uint32_t Add(TShortMessage message, platform::Tick now);
    // The record of a result, removed; nullopt for an identifier not kept.
    std::optional<TShortMessage> Take(uint32_t messageID);
    const TShortMessage* Find(uint32_t messageID) const;
    // A closing window: its records stay for the history but name no window.
    void Forget(const void* window);
    size_t Count() const { return byId_.size(); }

private:
    std::map<uint32_t, TShortMessage> byId_;
    std::vector<uint32_t> order_;
};

} // namespace talvane::windows
