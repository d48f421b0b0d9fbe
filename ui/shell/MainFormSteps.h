// What the main window's translation units share: the shell's log, the guarded step (a
// failure is logged and the rest goes on) and the text conversion. Main thread.
#pragma once
#include "platform/Log.h"

#include <QString>

#include <exception>
#include <string>

namespace talvane::shell {

inline void LogShell(platform::LogLevel level, const std::string& text)
{
    platform::Log(level, "shell", text);
}

// Runs one step of the start, a command or the session; a failure is logged and the rest goes on.
template <class F>
void Guarded(const char* what, F&& step)
{
    try {
        step();
    } catch (const std::exception& e) {
        LogShell(platform::LogLevel::Warning, std::string(what) + " failed: " + e.what());
    }
}

inline QString Q(const std::string& text)
{
    return QString::fromStdString(text);
}

} // namespace talvane::shell
