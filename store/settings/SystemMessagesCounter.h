// SystemMessagesCounter.XML: how often each system message was shown today. The counts
// start again on the first read or count of a new day. Main thread.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "store/settings/SettingsFile.h"

namespace talvane::settings {

inline constexpr const char* kSystemMessagesCounterFile = "SystemMessagesCounter.XML";

struct TCalendarDate {
    int Year = 0, Month = 0, Day = 0;
    bool operator==(const TCalendarDate&) const = default;
};
// Today in local time.
TCalendarDate LocalToday();
// "2009-3-11", as the file stores it.
std::string DateText(TCalendarDate date);
// Reads "2009-3-11" or "2009/3/11"; nullopt for anything else.
std::optional<TCalendarDate> ParseDateText(std::string_view text);

class TSystemMessagesCounter {
public:
    // today: where the date comes from (tests pass a clock of their own).
    explicit TSystemMessagesCounter(TSettingsFolders folders, std::function<TCalendarDate()> today = LocalToday);

    // How often the message was counted today; 0 on a new day (the file is then emptied
    // and dated today) and on any failure. Never throws.
    int GetSystemMessageCounter(uint32_t messageID);
    // Counts the message once more. Throws SettingsError when the file cannot be saved.
    void IncSystemMessageCounter(uint32_t messageID);

private:
    std::string Path() const;
    TSettingsFolders folders_;
    std::function<TCalendarDate()> today_;
};

} // namespace talvane::settings
