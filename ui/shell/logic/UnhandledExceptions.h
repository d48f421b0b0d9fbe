// Exceptions that would reach the event loop are written to the program's log (and so to its
// file in the user's folder) instead of being dropped without a trace; the program goes on.
// Main thread unless said.
#pragma once
#include <string_view>

namespace talvane::shell {

// Call inside a catch block: logs the exception being handled, with where it was caught.
void LogUnhandledException(std::string_view where) noexcept;

// Installs a terminate handler (any thread) that logs the exception that ended the program
// before it aborts.
void InstallTerminateLogger();

} // namespace talvane::shell
