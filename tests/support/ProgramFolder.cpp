/*
 * Builds a throwaway program folder from the files under dist, points the process-wide program
 * folder and XDG_CONFIG_HOME at it, and takes it down in the reverse sense. SetServer edits the
 * copied ServerConfig.XML, so it must run before the clients that are to read it are made.
 */
#include "tests/support/ProgramFolder.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <unistd.h>

#include "platform/BackgroundWrites.h"
#include "platform/MainThread.h"
#include "core/session/TalvaneClient.h"
#include "core/net/TalvaneSocket.h"
#include "platform/XmlDocument.h"

namespace fs = std::filesystem;

namespace testsupport {

TProgramFolder::TProgramFolder(const std::string& prefix)
{
    platform::SetMainThread();
    std::string tmpl = "/tmp/talvane-" + prefix + "-XXXXXX";
    // mkdtemp replaces the six X's in place, so tmpl holds the real name afterwards.
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("no temporary folder");
    path_ = tmpl + "/";
    // The autostart entry goes to this folder, never to the real one.
    ::setenv("XDG_CONFIG_HOME", (path_ + "xdg").c_str(), 1);
    const std::string dist = std::string(TALVANE_SOURCE_DIR) + "/dist/";
    for (const char* f : { "ClientConfig.XML", "ServerConfig.XML", "PersonalConfig.XML" })
        fs::copy_file(dist + f, path_ + f);
    fs::create_directories(path_ + "Languages");
    fs::copy_file(dist + "Languages/CHT.ini", path_ + "Languages/CHT.ini");
    talvane::SetProgramFolder(path_);
    talvane::LoadClientLanguage(path_ + "Languages/CHT.ini");
}

TProgramFolder::~TProgramFolder()
{
    // Threads whose join their owners left to this thread's pump are joined here.
    platform::ProcessMessagesFor(20000, [] { return platform::ThreadsAwaitingJoin() == 0; });
    // Flushed while the folder still exists, since queued writes may go into it.
    platform::FlushWrites();
    talvane::SetProgramFolder("");
    // With an error code remove_all does not throw for a file it cannot delete, which would end
    // the process from a destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

void TProgramFolder::SetServer(const std::string& hosts, int port)
{
    // The file is loaded and saved whole, so its other settings stay as shipped.
    platform::XmlDocument doc;
    doc.LoadFromFile(path_ + "ServerConfig.XML");
    platform::XmlElement server = doc.Root().Child("LoginServer");
    server.SetAttribute("Address", hosts);
    server.SetAttribute("Port", std::to_string(port));
    doc.SaveToFile(path_ + "ServerConfig.XML");
}

} // namespace testsupport
