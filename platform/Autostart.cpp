/*
 * Keeps a desktop entry for a program name in the user's autostart folder, so that the desktop
 * session starts the program at login with -OSBOOT. Names become paths through EntryPath, where an
 * empty path means that no folder is known. SetAutostart compares the wanted text with the file
 * and replaces it only when they differ; ReadAutostart gets the command back. Bad names and failed
 * writes or removals are thrown as AutostartError.
 */
#include "platform/Autostart.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <pwd.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

std::string EntryPath(std::string_view name)
{
    // A slash could lead out of the folder, a leading dot would give a hidden file, and a zero
    // byte would cut the path short in the C calls.
    if (name.empty() || name.find('/') != std::string_view::npos || name.front() == '.'
        || name.find('\0') != std::string_view::npos)
        throw AutostartError("bad autostart name");
    const std::string folder = AutostartFolder();
    if (folder.empty())
        return {};
    return folder + "/" + std::string(name) + ".desktop";
}

std::optional<std::string> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string EntryText(std::string_view name, const std::string& programPath)
{
    // A line break in the name would begin a new line of the entry, so it becomes a space.
    std::string displayName;
    for (char c : name)
        displayName += (c == '\n' || c == '\r') ? ' ' : c;
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=" + displayName + "\n"
           "Exec=" + AutostartExec(programPath) + "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

bool MakeFolders(const std::string& folder)
{
    // Creates each level in turn: "/home/a" gives "/home", then "/home/a". Starting at 1 skips the
    // leading slash, and levels that already exist are accepted.
    for (size_t pos = 1; pos <= folder.size(); ++pos) {
        if (pos != folder.size() && folder[pos] != '/')
            continue;
        const std::string prefix = folder.substr(0, pos);
        if (mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

void WriteAtomically(const std::string& path, const std::string& text)
{
    // The temporary file lies in the same folder, so rename replaces the entry in one step and a
    // reader sees either the old text or the new.
    std::string temp = path + ".XXXXXX";
    int fd = mkstemp(temp.data());
    if (fd < 0)
        throw AutostartError("cannot write " + path + ": " + std::strerror(errno));
    // mkstemp creates the file with mode 0600.
    fchmod(fd, 0644);
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // close stands first so that the descriptor is released even after a failed or short write.
    ok = close(fd) == 0 && ok;
    if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
        // Saved because unlink may overwrite errno.
        const int error = errno;
        unlink(temp.c_str());
        throw AutostartError("cannot write " + path + ": " + std::strerror(error));
    }
}

void RemoveEntry(const std::string& path)
{
    // An entry that is already gone counts as removed.
    if (!path.empty() && unlink(path.c_str()) != 0 && errno != ENOENT)
        throw AutostartError("cannot remove " + path + ": " + std::strerror(errno));
}

} // namespace

std::string AutostartFolder()
{
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // A relative path is ignored here and for HOME below, after which the password database is
    // asked.
    if (config && config[0] == '/')
        return std::string(config) + "/autostart";
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') {
        const passwd* pw = getpwuid(getuid());
        home = pw && pw->pw_dir && pw->pw_dir[0] == '/' ? pw->pw_dir : nullptr;
    }
    if (!home)
        return {};
    return std::string(home) + "/.config/autostart";
}

std::string AutostartExec(const std::string& programPath)
{
    // The explicit length 3 keeps the zero byte in the searched set.
    if (programPath.find_first_of(std::string("\n\r\0", 3)) != std::string::npos)
        throw AutostartError("program path holds a line break");
    // Inside a quoted argument '"', '`', '$' and '\' take a backslash; '%' doubles as a field
    // code; then the whole value escapes its backslashes once more as a desktop-entry string.
    std::string quoted = "\"";
    for (char c : programPath) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        if (c == '%')
            quoted += '%';
        quoted += c;
    }
    quoted += "\" -OSBOOT";
    // Doubling comes after quoting, so a dollar sign, already one backslash richer, ends up behind
    // two, and a backslash in the path ends up as four.
    std::string value;
    for (char c : quoted) {
        if (c == '\\')
            value += '\\';
        value += c;
    }
    return value;
}

std::optional<std::string> ReadAutostart(std::string_view name)
{
    const std::string path = EntryPath(name);
    if (path.empty())
        return std::nullopt;
    auto text = ReadFile(path);
    if (!text)
        return std::nullopt;
    std::optional<std::string> exec;
    bool inEntry = false;
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty() && line.front() == '[') {
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        if (!inEntry)
            continue;
        // Hides the entry even when an Exec line came before it.
        if (line.rfind("Hidden=true", 0) == 0)
            return std::nullopt;
        // The first Exec line counts, and its value is returned still escaped, in the form
        // AutostartExec produces.
        if (line.rfind("Exec=", 0) == 0 && !exec)
            exec = line.substr(5);
    }
    return exec;
}

bool SetAutostart(std::string_view name, const std::string& programPath)
{
    const std::string path = EntryPath(name);
    if (path.empty())
        throw AutostartError("no autostart folder");
    const std::string text = EntryText(name, programPath);
    // A missing or unreadable file compares unequal to any text, so it leads to a write.
    if (ReadFile(path) == text)
        return false;
    if (!MakeFolders(AutostartFolder()))
        throw AutostartError("cannot create " + AutostartFolder() + ": " + std::strerror(errno));
    WriteAtomically(path, text);
    return true;
}

void ClearAutostart(std::string_view name) { RemoveEntry(EntryPath(name)); }

void UpdateAutostart(std::string_view name, const std::string& programPath, bool enable,
    const std::vector<std::string>& oldNames)
{
    // Without a folder this returns quietly, where SetAutostart would throw.
    if (AutostartFolder().empty())
        return;
    // Old names go first, so a current name that is also listed among them is written again
    // afterwards.
    for (const auto& old : oldNames)
        ClearAutostart(old);
    if (enable)
        SetAutostart(name, programPath);
    else
        ClearAutostart(name);
}

} // namespace platform
