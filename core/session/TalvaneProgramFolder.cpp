// The program folder and the per-user folder names. Their own file: the settings, history
// and test libraries use them without taking in the client object and the media and desktop
// libraries behind it.
#include "core/session/TalvaneClient.h"
#include "platform/ProgramFile.h"

#include <filesystem>
#include <mutex>

namespace fs = std::filesystem;

namespace talvane {

namespace {

std::mutex g_programFolderLock;
std::string g_programFolder;

std::string WithSlash(std::string folder)
{
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

} // namespace

std::string GetProgramFolder()
{
    std::lock_guard<std::mutex> lock(g_programFolderLock);
    if (g_programFolder.empty()) g_programFolder = platform::ExecutableFolder();
    return g_programFolder;
}

void SetProgramFolder(const std::string& folder)
{
    std::lock_guard<std::mutex> lock(g_programFolderLock);
    g_programFolder = folder.empty() ? std::string() : WithSlash(folder);
}

std::string UserFolderName(const std::string& loginName)
{
    if (loginName == "." || loginName == "..") {
        std::string out;
        for (size_t i = 0; i < loginName.size(); ++i) out += "%2E";
        return out;
    }
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : loginName) {
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == '%') {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

} // namespace talvane
