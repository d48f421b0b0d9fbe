/*
 * Keeps a per-message count for the current day in one XML file in the user's folder. No count is
 * held in memory: both public calls open the file, compare its stored date with today's, clear the
 * old counts on a difference, and only then look for the message. Without that order yesterday's
 * count would be carried on. A read turns failures into a logged 0, while an increment lets
 * exceptions reach its caller.
 */
#include "store/settings/SystemMessagesCounter.h"

#include <climits>
#include <ctime>

using platform::XmlDocument;
using platform::XmlElement;

namespace talvane::settings {

namespace {

XmlDocument CounterDocument()
{
    XmlDocument doc;
    doc.New("SystemMessagesCounter");
    doc.Root().SetAttribute("Date", "");
    return doc;
}

// Starts the day afresh when the file is of another day (or of no readable day).
// True when it did.
bool ResetOnNewDay(XmlDocument& doc, TCalendarDate today)
{
    XmlElement root = doc.Root();
    std::optional<TCalendarDate> stored = ParseDateText(root.AttributeOr("Date", ""));
    // Any difference counts, so a clock set back from 2009-3-11 to 2009-3-10 clears the counts as
    // well.
    if (stored && *stored == today) return false;
    root.SetAttribute("Date", DateText(today));
    for (XmlElement e : root.Children())
        if (e.Name() == "SystemMessage") e.Remove();
    return true;
}

// The first element with this ID wins; when there is none the result is an empty element, which
// the callers test as false.
XmlElement FindMessage(const XmlElement& root, uint32_t messageID)
{
    const std::string id = std::to_string(messageID);
    for (const XmlElement& e : root.Children()) {
        if (e.Name() != "SystemMessage") continue;
        std::optional<int64_t> v = platform::ParseSettingsInt(e.AttributeOr("ID", ""));
        // Compared as 64-bit numbers because an ID such as 4000000000 does not fit a 32-bit int.
        if (v && *v == static_cast<int64_t>(messageID)) return e;
    }
    return {};
}

int CounterOf(const XmlElement& e)
{
    int value = 0;
    if (!detail::ReadText(e.AttributeOr("Counter", ""), value, 0, INT_MAX)) return 0;
    return value;
}

} // namespace

TCalendarDate LocalToday()
{
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // tm counts years from 1900 and months from 0, so 109 and 2 become 2009 and 3.
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

std::string DateText(TCalendarDate date)
{
    return std::to_string(date.Year) + "-" + std::to_string(date.Month) + "-" + std::to_string(date.Day);
}

std::optional<TCalendarDate> ParseDateText(std::string_view text)
{
    int parts[3];
    for (int i = 0; i < 3; ++i) {
        size_t end = 0;
        while (end < text.size() && end < 5 && text[end] >= '0' && text[end] <= '9') ++end;
        // The scan takes up to five digits to tell an overlong number apart: 2009 stops at 4,
        // 20091 reaches 5 and is refused. stoi therefore gets at most four digits and cannot
        // overflow.
        if (end == 0 || end == 5) return std::nullopt;
        parts[i] = std::stoi(std::string(text.substr(0, end)));
        text.remove_prefix(end);
        if (i < 2) {
            if (text.empty() || (text.front() != '-' && text.front() != '/')) return std::nullopt;
            text.remove_prefix(1);
        }
    }
    if (!text.empty() || parts[1] < 1 || parts[1] > 12 || parts[2] < 1 || parts[2] > 31) return std::nullopt;
    return TCalendarDate{parts[0], parts[1], parts[2]};
}

TSystemMessagesCounter::TSystemMessagesCounter(TSettingsFolders folders, std::function<TCalendarDate()> today)
    : folders_(std::move(folders)), today_(std::move(today))
{
}

std::string TSystemMessagesCounter::Path() const { return folders_.UserFile(kSystemMessagesCounterFile); }

namespace {

TDefaultSource CounterSource(const TSettingsFolders& folders)
{
    TDefaultSource source;
    source.ProgramCopy = folders.ProgramFile(kSystemMessagesCounterFile);
    source.BuiltIn = CounterDocument;
    return source;
}

} // namespace

int TSystemMessagesCounter::GetSystemMessageCounter(uint32_t messageID)
{
    try {
        TLoadReport report;
        XmlDocument doc = OpenSettings(Path(), CounterSource(folders_), report);
        if (ResetOnNewDay(doc, today_())) {
            // Even a read writes the cleared file; if that fails, the handler below still gives 0.
            SaveSettings(doc, Path());
            return 0;
        }
        XmlElement e = FindMessage(doc.Root(), messageID);
        return e ? CounterOf(e) : 0;
    } catch (const std::exception& e) {
        LogSettingsProblem(std::string("system-message counter: ") + e.what());
        return 0;
    }
}

void TSystemMessagesCounter::IncSystemMessageCounter(uint32_t messageID)
{
    TLoadReport report;
    XmlDocument doc = OpenSettings(Path(), CounterSource(folders_), report);
    ResetOnNewDay(doc, today_());
    if (XmlElement e = FindMessage(doc.Root(), messageID)) {
        int count = CounterOf(e);
        // At INT_MAX the count stays put, since adding 1 would overflow the int.
        e.SetAttribute("Counter", std::to_string(count == INT_MAX ? count : count + 1));
    } else {
        XmlElement added = doc.Root().AddChild("SystemMessage");
        added.SetAttribute("ID", std::to_string(messageID));
        added.SetAttribute("Counter", "1");
    }
    SaveSettings(doc, Path());
}

} // namespace talvane::settings
