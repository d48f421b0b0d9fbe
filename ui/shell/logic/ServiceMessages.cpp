/*
 * Holds system messages until their delay has run out and hands them to a pop-up or a queue hook.
 * Received filters a message, applies the user's settings to it and puts it into waiting_; Tick
 * counts the delays down there and passes on what is due. Both return whether the timer is still
 * needed. Apart from the pacer, ReadCustomMessage builds a system message from lines of text, and
 * ShortMessageFriend finds the friend behind a sender's number.
 */
#include "ui/shell/logic/ServiceMessages.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>

namespace talvane::shell {

namespace {

bool SameNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size()
        && std::equal(a.begin(), a.end(), b.begin(),
            [](char x, char y) { return std::toupper((unsigned char)x) == std::toupper((unsigned char)y); });
}

std::optional<int> ReadInteger(std::string_view text)
{
    // from_chars takes a minus but no plus, so a leading plus is removed first. The whole text
    // must be used up: "+12" gives 12, while "12 ", an empty text and a number too large for int
    // give nullopt.
    int value = 0;
    const char* end = text.data() + text.size();
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    auto [at, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || at != end)
        return std::nullopt;
    return value;
}

int16_t Clamp16(int value)
{
    // A plain cast would wrap 40000 to -25536; clamped, it becomes 32767.
    return int16_t(std::clamp(value, int(std::numeric_limits<int16_t>::min()), int(std::numeric_limits<int16_t>::max())));
}

} // namespace

bool TSystemMessagePacer::Received(TSystemMessageRef message)
{
    // The result speaks of the whole list, not of this message: a dropped one still gives true
    // while others wait, so the timer keeps running.
    if (!message || Settings.AlertType == 4)
        return !waiting_.empty();
    talvane::TTalvaneSystemMessage& m = *message;
    if (Settings.UseSelfPosition) {
        m.PositionType = uint8_t(Settings.Position);
        m.Left = Clamp16(Settings.X);
        m.Top = Clamp16(Settings.Y);
        m.Width = Clamp16(Settings.Width);
        m.Height = Clamp16(Settings.Height);
    }
    // A limit of 0 or less means none. With a limit of 3, a message already shown three times is
    // dropped before it is stored or logged.
    if (m.MaxShowTimes > 0 && ShownToday && ShownToday(m.MessageID) >= m.MaxShowTimes)
        return !waiting_.empty();
    // Comes after the position override but before the pop-up flag is forced below, so Store gets
    // the flag as it arrived.
    if (Settings.AutoSaveMessage && Store)
        Store(m);
    if (AddToEventLog)
        AddToEventLog(message);
    if (Settings.AlertType == 3)
        return !waiting_.empty();
    if (Settings.AlertType == 1)
        m.PopUp = false;
    else if (Settings.AlertType == 2)
        m.PopUp = true;
    waiting_.insert(waiting_.begin(), std::move(message));
    return true;
}

bool TSystemMessagePacer::Tick()
{
    std::vector<TSystemMessageRef> due;
    // Walks from the back so that erasing does not shift entries still to be visited, and so that
    // the oldest due message is handed on first.
    for (size_t i = waiting_.size(); i-- > 0;) {
        talvane::TTalvaneSystemMessage& m = *waiting_[i];
        // A delay of 3 ends at the third tick; a delay of 0 ends at the first one.
        m.DelayTime = int16_t(m.DelayTime - 1);
        if (m.DelayTime <= 0) {
            due.push_back(waiting_[i]);
            waiting_.erase(waiting_.begin() + std::ptrdiff_t(i));
        }
    }
    // A hook may add another message while these are handed on.
    for (const TSystemMessageRef& m : due) {
        // A pop-up message without a ShowNow hook goes to Queue instead.
        if (m->PopUp && ShowNow)
            ShowNow(m);
        else if (Queue)
            Queue(m);
    }
    return !waiting_.empty();
}

std::optional<TCustomSystemMessage> ReadCustomMessage(std::string_view content, uint32_t id,
    std::pair<int, int> workArea)
{
    std::vector<std::string> lines;
    std::string line;
    for (char c : content) {
        if (c == '\r')
            continue;
        if (c == '\n') {
            lines.push_back(std::move(line));
            line.clear();
        } else
            line += c;
    }
    // A last line without a line break still counts, while a final break adds no empty line.
    if (!line.empty())
        lines.push_back(std::move(line));
    if (lines.size() <= 2 || !SameNoCase(lines[0], "XQMB"))
        return std::nullopt;

    TCustomSystemMessage result;
    talvane::TTalvaneSystemMessage& m = result.Message;
    m.MessageID = id;
    m.DelayTime = 0;
    m.MaxShowTimes = 0;
    m.Content = lines[2];
    // Up to 12 lines make the short form with its fixed title and size, 14 or more the long form;
    // exactly 13 give nullopt.
    if (lines.size() < 13) {
        m.MessageType = 0;
        m.PopUp = true;
        m.PositionType = 1;
        m.Left = m.Top = 0;
        const bool fullScreen = lines.size() > 5 && lines[5] == "1";
        m.Width = Clamp16(fullScreen ? workArea.first : 268);
        m.Height = Clamp16(fullScreen ? workArea.second : 158);
        m.Title = "系统提醒";
        m.AutoCloseTime = 0;
        if (lines.size() > 4)
            result.Acknowledge = lines[4];
        return result;
    }
    // The long form reads up to line 13.
    if (lines.size() < 14)
        return std::nullopt;
    std::optional<int> numbers[7];
    for (int i = 0; i < 5; ++i)
        numbers[i] = ReadInteger(lines[size_t(5 + i)]);
    numbers[5] = ReadInteger(lines[11]);
    numbers[6] = ReadInteger(lines[13]);
    for (const std::optional<int>& n : numbers)
        if (!n)
            return std::nullopt;
    m.PopUp = SameNoCase(lines[4], "1");
    m.PositionType = uint8_t(*numbers[0]);
    m.Left = Clamp16(*numbers[1]);
    m.Top = Clamp16(*numbers[2]);
    m.Width = Clamp16(*numbers[3]);
    m.Height = Clamp16(*numbers[4]);
    m.Title = lines[10];
    m.MessageType = uint8_t(*numbers[5]);
    m.Url = lines[12];
    m.AutoCloseTime = Clamp16(*numbers[6]);
    return result;
}

std::string ShortMessageFriend(const std::string& sender,
    const std::vector<std::pair<std::string, std::string>>& friendsAndMobiles)
{
    for (const auto& [login, mobile] : friendsAndMobiles) {
        // all_of is true for an empty text too, so friends without a number are skipped; otherwise
        // the bare prefix as sender would match them.
        if (std::all_of(mobile.begin(), mobile.end(), [](unsigned char c) { return std::isspace(c); }))
            continue;
        // A stored "12345" matches the sender "106057812345".
        if (mobile == sender || (mobile.size() < 10 && "1060578" + mobile == sender))
            return login;
    }
    return {};
}

} // namespace talvane::shell
