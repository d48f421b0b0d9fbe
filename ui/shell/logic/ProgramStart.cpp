#include "ui/shell/logic/ProgramStart.h"

#include "platform/Log.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace talvane::shell {

bool IsOSBootStart(const std::vector<std::string>& args)
{
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a.size() != 7 || (a[0] != '-' && a[0] != '/' && a[0] != '\\'))
            continue;
        std::string word = a.substr(1);
        std::transform(word.begin(), word.end(), word.begin(), [](unsigned char c) { return char(std::toupper(c)); });
        if (word == "OSBOOT")
            return true;
    }
    return false;
}

TProgramArguments ParseProgramArguments(const std::vector<std::string>& args)
{
    TProgramArguments out;
    out.OSBoot = IsOSBootStart(args);
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] != "--home")
            continue;
        if (i + 1 >= args.size() || args[i + 1].empty()) {
            out.Error = "--home needs a folder";
            return out;
        }
        out.Home = args[++i];
    }
    return out;
}

bool SwitchWebEngineSandboxOffForRoot(unsigned effectiveUid)
{
    if (effectiveUid != 0 || std::getenv("QTWEBENGINE_DISABLE_SANDBOX"))
        return false;
    ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    platform::Log(platform::LogLevel::Warning, "shell",
        "running as root: the web engine's sandbox is off (QTWEBENGINE_DISABLE_SANDBOX=1)");
    return true;
}

std::string StartupErrorText(const std::string& message)
{
    return "抱歉！程序启动时发生错误：" + message + " 程序将立即终止。";
}

} // namespace talvane::shell
