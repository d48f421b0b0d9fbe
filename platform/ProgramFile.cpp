/*
 * Follows the /proc/self/exe link to the program's folder, falls back to the current folder, and
 * ends the path with one '/'.
 */
#include "platform/ProgramFile.h"

#include <filesystem>
#include <system_error>

namespace platform {

std::string ExecutableFolder()
{
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    std::string folder = ec ? fs::current_path(ec).string() : exe.parent_path().string();
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    return folder;
}

} // namespace platform
