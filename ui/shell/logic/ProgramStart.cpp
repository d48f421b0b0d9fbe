/*
 * Reads the command line into start options and prepares the rest of the start: the set-up
 * wizard's command, the web engine's environment and flags, the check for needed files and the
 * texts shown to the user. The functions work on their arguments and keep no state between calls
 * apart from one fixed file list. Only the sandbox switch reaches outside, by changing the process
 * environment and logging.
 */
#include "ui/shell/logic/ProgramStart.h"

#include "platform/Log.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>

namespace talvane::shell {

bool IsOSBootStart(const std::vector<std::string>& args)
{
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Seven characters are the lead character plus the six of OSBOOT: "/osboot" goes on to the
        // comparison, "--OSBOOT" with eight does not.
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
        if (args[i] == "--help" || args[i] == "-h") {
            out.Help = true;
            continue;
        }
        // Unknown options are passed over without an error, because Qt's own options come on the
        // same command line.
        if (args[i] != "--home")
            continue;
        if (i + 1 >= args.size() || args[i + 1].empty()) {
            out.Error = "--home needs a folder";
            return out;
        }
        // The folder is consumed here, so one named "-h" does not ask for help. A later --home
        // replaces an earlier one.
        out.Home = args[++i];
    }
    return out;
}

std::string ProgramUsage()
{
    return "usage: ostrelo [-OSBOOT] [--home DIR] [Qt's options]\n"
           "  -OSBOOT     started by the desktop at login: the main window comes about 10 s later\n"
           "  --home DIR  the program folder (settings, Languages/, Skins/, Users/);\n"
           "              without it, the folder of the ostrelo file\n"
           "  --help, -h  print these options and end\n";
}

TWizardStart DeviceWizardStart(const std::string& executableFolder, const std::string& programFolder,
    const std::string& languageFile)
{
    std::string folder = executableFolder;
    // An empty folder stays empty: adding the slash would turn the bare name into "/mediasetup".
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    return { folder + "mediasetup", { languageFile, "--home", programFolder } };
}

bool SwitchWebEngineSandboxOffForRoot(unsigned effectiveUid)
{
    // A variable that is present counts as the user's choice whatever its value, even an empty
    // one.
    if (effectiveUid != 0 || std::getenv("QTWEBENGINE_DISABLE_SANDBOX"))
        return false;
    ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    platform::Log(platform::LogLevel::Warning, "shell",
        "running as root: the web engine's sandbox is off (QTWEBENGINE_DISABLE_SANDBOX=1)");
    return true;
}

const std::vector<std::string>& RequiredProgramFiles()
{
    static const std::vector<std::string> files { "ServerConfig.XML", "ClientConfig.XML", "Languages/CHT.ini",
        "Skins/Vista/SkinConfig.XML" };
    return files;
}

std::vector<std::string> MissingProgramFiles(const std::string& folder)
{
    std::vector<std::string> missing;
    for (const std::string& file : RequiredProgramFiles()) {
        // With the error code, a folder that cannot be read counts its files as missing instead of
        // throwing. Folder and name are joined as they stand, hence the "/" the folder must end
        // in.
        std::error_code ec;
        if (!std::filesystem::is_regular_file(folder + file, ec))
            missing.push_back(file);
    }
    return missing;
}

std::string MissingProgramFilesText(const std::string& folder, const std::vector<std::string>& missing)
{
    std::string files;
    for (const std::string& file : missing)
        files += (files.empty() ? "" : "、") + file;
    return "程序文件夹 " + folder + " 中缺少文件 " + files + "。";
}

std::string EngineFlagsWithLanguage(const std::string& flags, const std::string& language)
{
    // "--lang=xx" or "--lang xx", anywhere: the user's own choice stands.
    for (size_t at = flags.find("--lang"); at != std::string::npos; at = flags.find("--lang", at + 1)) {
        // The match must be a whole word: "--language=x" and "x--lang" do not count, and the
        // search goes on behind them.
        const bool starts = at == 0 || flags[at - 1] == ' ' || flags[at - 1] == '\t';
        const size_t end = at + 6;
        if (starts && (end == flags.size() || flags[end] == '=' || flags[end] == ' ' || flags[end] == '\t'))
            return flags;
    }
    std::string out = flags;
    // Trailing blanks go first so that one space separates the options: "--a  " with "de" gives
    // "--a --lang=de", and empty flags give just "--lang=de".
    while (!out.empty() && (out.back() == ' ' || out.back() == '\t'))
        out.pop_back();
    if (!out.empty())
        out += ' ';
    return out + "--lang=" + language;
}

std::string StartupErrorText(const std::string& message)
{
    return "抱歉！程序启动时发生错误：" + message + " 程序将立即终止。";
}

} // namespace talvane::shell
