/*
 * Prepares short messages for sending and keeps the sent parts until their results arrive.
 * SplitShortMessage and ShortMessagePartCount both take the room of a part from PartBytes, so the
 * announced count and the real cut start from the same size. Typed numbers go through
 * CheckMobileNumbers and then SplitMobileNumbers, while picked receivers become targets in
 * MultiSendTargets. The free functions hold no state; TShortMessages keeps a map and an order list
 * that must name the same identifiers.
 */
#include "ui/windows/messages/logic/ShortMessageRules.h"

#include "platform/Encoding.h"

#include <algorithm>

namespace talvane::windows {

namespace {

// The unsigned cast matters: as signed char, the bytes of a Chinese character would be negative,
// count as blanks and be cut off.
std::string_view Trim(std::string_view s)
{
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ')
        s.remove_prefix(1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ')
        s.remove_suffix(1);
    return s;
}

// A signature of 20 GBK bytes leaves 100 for the text, one of 117 leaves 3, and from 118 on the
// result stays 2. It is never 0, so ShortMessagePartCount can divide by it.
size_t PartBytes(std::string_view signature)
{
    const size_t sig = platform::Utf8ToGbkLenient(signature).size();
    // A signature as long as a part still leaves one character per part.
    return sig + 2 < kSMSPartBytes ? kSMSPartBytes - sig : 2;
}

} // namespace

std::string ShortMessageSignature(std::string_view ownName, std::string_view canReplyText)
{
    return " -- " + std::string(ownName) + "(" + std::string(canReplyText) + ")";
}

std::vector<std::string> SplitShortMessage(std::string_view text, std::string_view signature)
{
    std::vector<std::string> parts;
    std::string_view rest = Trim(text);
    const size_t size = PartBytes(signature);
    while (!rest.empty()) {
        std::string part = platform::CutToGbkBytes(rest, size);
        if (part.empty())   // a first character wider than a part: it goes alone
            part = std::string(rest.substr(0, 1));
        // Drops the bare cut before the signature joins it. At least one byte goes each round,
        // which ends the loop.
        rest.remove_prefix(part.size());
        parts.push_back(part + std::string(signature));
    }
    return parts;
}

// Counts bytes without regard to character borders. With 99 bytes a part, 99 two-byte characters
// (198 bytes) count as 2, though only 49 whole ones fit in a part.
size_t ShortMessagePartCount(std::string_view text, std::string_view signature)
{
    const size_t length = platform::Utf8ToGbkLenient(Trim(text)).size();
    const size_t size = PartBytes(signature);
    return (length + size - 1) / size;
}

TNumbersCheck CheckMobileNumbers(std::string_view numbers)
{
    numbers = Trim(numbers);
    if (numbers.empty())
        return TNumbersCheck::Empty;
    // A blank between numbers is refused, but commas are not looked at further: a lone "," is Ok
    // and SplitMobileNumbers then returns an empty list.
    for (char c : numbers)
        if (!(c >= '0' && c <= '9') && c != ',')
            return TNumbersCheck::NotDigits;
    return TNumbersCheck::Ok;
}

std::vector<std::string> SplitMobileNumbers(std::string_view numbers)
{
    std::vector<std::string> out;
    numbers = Trim(numbers);
    for (;;) {
        const size_t comma = numbers.find(',');
        const std::string_view one = Trim(numbers.substr(0, comma));
        if (!one.empty())
            out.emplace_back(one);
        // Must come before the removal: npos + 1 wraps to 0, nothing would be removed and the loop
        // would not end.
        if (comma == std::string_view::npos)
            break;
        numbers.remove_prefix(comma + 1);
    }
    return out;
}

bool ShortMessageTooFast(platform::Tick now, platform::Tick lastSend)
{
    return lastSend != 0 && !platform::TickElapsed(now, lastSend, kSMSSendPaceMs);
}

TSMSResultMark ShortMessageResultMark(int32_t code, std::string_view wrongNumberText)
{
    if (code == 0)
        return { true, {} };
    if (code == -9999)
        return { false, "(" + std::to_string(code) + ":" + std::string(wrongNumberText) + ")" };
    return { false, "(" + std::to_string(code) + ")" };
}

// "%s: %d" with the single value "Ann" gives "Ann: ", as a placeholder without a value vanishes.
// Values are not scanned again, so a "%s" inside one stays.
std::string FillPercent(std::string_view format, const std::vector<std::string>& values)
{
    std::string out;
    size_t next = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size() && (format[i + 1] == 's' || format[i + 1] == 'd')) {
            if (next < values.size())
                out += values[next++];
            ++i;
        } else {
            out += format[i];
        }
    }
    return out;
}

uint32_t TShortMessages::Add(TShortMessage message, platform::Tick now)
{
    // The tick alone would give two parts of the same moment one identifier; the loop steps past
    // any still kept.
    uint32_t id = uint32_t(byId_.size()) + platform::WireTick(now);
    while (byId_.count(id))
        ++id;
    message.MessageID = id;
    if (order_.size() >= kCapacity) {
        byId_.erase(order_.front());
        order_.erase(order_.begin());
    }
    byId_.emplace(id, std::move(message));
    order_.push_back(id);
    return id;
}

std::optional<TShortMessage> TShortMessages::Take(uint32_t messageID)
{
    auto it = byId_.find(messageID);
    if (it == byId_.end())
        return std::nullopt;
    TShortMessage m = std::move(it->second);
    byId_.erase(it);
    // The order list must drop it too, or taken records would still count towards kCapacity and
    // push out waiting ones.
    order_.erase(std::remove(order_.begin(), order_.end(), messageID), order_.end());
    return m;
}

const TShortMessage* TShortMessages::Find(uint32_t messageID) const
{
    auto it = byId_.find(messageID);
    return it == byId_.end() ? nullptr : &it->second;
}

void TShortMessages::Forget(const void* window)
{
    for (auto& [id, m] : byId_)
        if (m.Window == window)
            m.Window = nullptr;
}

// With A numbered, B unknown and C numbered, the plan holds A alone and is Stopped: targets before
// the unknown receiver remain.
TMultiSendPlan MultiSendTargets(const std::vector<TPickedReceiver>& picked)
{
    TMultiSendPlan plan;
    for (const TPickedReceiver& r : picked) {
        if (!r.Known) {
            plan.Stopped = true;
            break;
        }
        const std::string number = std::string(Trim(r.Mobile));
        if (number.empty())
            continue;
        const std::string shown = std::string(Trim(r.ShownName));
        plan.Targets.push_back({ number, r.Login, shown.empty() ? r.Login : shown });
    }
    return plan;
}

std::string ReceiverCounter(std::string_view receiversText, const std::vector<TPickedReceiver>& picked)
{
    size_t listed = 0, online = 0;
    for (const TPickedReceiver& r : picked)
        if (r.Known) {
            ++listed;
            online += r.Online ? 1 : 0;
        }
    return std::string(receiversText) + "(" + std::to_string(online) + "/" + std::to_string(listed) + ")";
}

} // namespace talvane::windows
