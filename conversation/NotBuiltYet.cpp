/*
 * Keeps one process-wide list of the names asked for, in the order of their first calls; a linear
 * search keeps repeats out of both list and log, without a lock.
 */
#include "NotBuiltYet.h"

#include "Log.h"

#include <algorithm>

namespace talvane::conversation {

namespace {

std::vector<std::string>& Calls()
{
    static std::vector<std::string> calls;
    return calls;
}

} // namespace

void NotBuiltYet(std::string_view what)
{
    auto& calls = Calls();
    if (std::find(calls.begin(), calls.end(), what) != calls.end())
        return;
    calls.emplace_back(what);
    platform::Log(platform::LogLevel::Info, "chat", "not built yet: " + std::string(what));
}

const std::vector<std::string>& NotBuiltYetCalls() { return Calls(); }

} // namespace talvane::conversation
