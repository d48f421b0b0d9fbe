#include "NotBuiltYet.h"

#include "Log.h"

namespace shell {
namespace {

std::vector<std::string>& Calls()
{
    static std::vector<std::string> calls;
    return calls;
}

} // namespace

void NotBuiltYet(std::string_view window)
{
    // Each window once: start-up and recolouring reach the same ones again and again.
    for (const std::string& seen : Calls())
        if (seen == window)
            return;
    Calls().emplace_back(window);
    platform::Log(platform::LogLevel::Info, "shell", "not built yet: " + std::string(window));
}

const std::vector<std::string>& NotBuiltYetCalls()
{
    return Calls();
}

} // namespace shell
