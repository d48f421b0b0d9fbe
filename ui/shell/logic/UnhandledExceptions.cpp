#include "ui/shell/logic/UnhandledExceptions.h"

#include "platform/Log.h"

#include <cstdlib>
#include <exception>
#include <string>
#include <typeinfo>

namespace talvane::shell {
namespace {

std::string Describe(std::exception_ptr e)
{
    if (!e)
        return "no exception";
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return std::string(typeid(ex).name()) + ": " + ex.what();   // the caller logs the text
    } catch (...) {
        return "an exception of unknown type";      // as above
    }
}

} // namespace

void LogUnhandledException(std::string_view where) noexcept
{
    try {
        platform::Log(platform::LogLevel::Error, "shell",
            "unhandled exception in " + std::string(where) + ": " + Describe(std::current_exception()));
    } catch (...) {
        // Nothing more can be done about a log that throws.
    }
}

void InstallTerminateLogger()
{
    std::set_terminate([] {
        LogUnhandledException("the program (it ends now)");
        std::abort();
    });
}

} // namespace talvane::shell
