// Start at login through an XDG autostart entry ($XDG_CONFIG_HOME/autostart, else
// ~/.config/autostart; <name>.desktop) in place of the Windows Run registry value. The entry
// runs the program with the switch "-OSBOOT", which makes it wait at start.
// Main thread (it touches files other instances may touch too; no locking).
#pragma once
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class AutostartError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The autostart folder, empty when neither XDG_CONFIG_HOME (absolute) nor a home folder is known.
std::string AutostartFolder();

// The Exec value written for the program: the quoted path, then " -OSBOOT", escaped as the
// desktop-entry format requires. Throws AutostartError for a path holding a line break.
std::string AutostartExec(const std::string& programPath);

// The Exec value of the entry of that name, nullopt when there is none (or it is hidden).
std::optional<std::string> ReadAutostart(std::string_view name);

// Writes the entry unless it already holds exactly that program and switch. Returns true when it wrote.
bool SetAutostart(std::string_view name, const std::string& programPath);

// Removes the entry; an absent entry is fine.
void ClearAutostart(std::string_view name);

// What the client does on each settings load: remove the entries of oldNames (earlier
// releases), then set or clear the entry of name. Does nothing when there is no autostart
// folder; other file errors raise AutostartError. A name holding "/" or starting with "."
// raises AutostartError.
void UpdateAutostart(std::string_view name, const std::string& programPath, bool enable,
    const std::vector<std::string>& oldNames = {});

} // namespace platform
