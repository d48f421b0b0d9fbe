// The client's settings readers over arbitrary file contents: each either loads or throws,
// never crashes. The first byte picks the file, the rest is its content.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/MainThread.h"
#include "core/session/ClientStateForTests.h"
#include "core/session/TalvaneClient.h"
#include "core/session/TalvaneClientSettings.h"

using namespace talvane;

namespace {

// Well-formed baseline settings, with the server on loopback; a case replaces at most one of the
// two with the input's bytes.
const char* kServer = "<?xml version=\"1.0\" encoding=\"gb2312\"?><S><LoginServer Address=\"127.0.0.1\" Port=\"443\"/></S>";
const char* kClient =
    "<?xml version=\"1.0\" encoding=\"gb2312\"?><C><L><ProxyServer Type=\"0\" Address=\"\" Port=\"1\" UserName=\"\" "
    "Password=\"\" Domain=\"\"/><AutoConnect Value=\"True\" Interval=\"1\" Times=\"10\"/><LoginName Value=\"\"/>"
    "<Password Value=\"\"/><LoginState Value=\"1\"/><LeaveMessage Value=\"\"/><AutoLogin Value=\"False\"/>"
    "<AutoStart Value=\"False\"/><LoginedUsers/></L><T><MainListenPort Value=\"6060\"/><UserPort80 Value=\"False\"/>"
    "<UserPort443 Value=\"False\"/></T></C>";

void Write(const std::string& path, const std::string& text)
{
    // The temporary stream closes at the end of the statement, so the bytes are on file before a
    // loader opens it. Binary mode keeps them exact.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Sets up the process on the first call and then hands back the same folder, its trailing slash
// letting callers append a bare file name.
std::string& Folder()
{
    static std::string folder = [] {
        // Static because mkdtemp writes the real name into it and the exit handler, which captures
        // nothing, reads it again to remove the folder.
        static char tmpl[] = "/tmp/talvane-fuzz-XXXXXX";
        std::string dir = mkdtemp(tmpl);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(tmpl, ec);
        });
        setenv("XDG_CONFIG_HOME", (dir + "/xdg").c_str(), 1);
        platform::SetMainThread();
        SetProgramFolder(dir);
        return dir + "/";
    }();
    return folder;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const std::string& dir = Folder();
    // Built with an explicit length, so zero bytes stay in the content; a one-byte input gives an
    // empty file.
    std::string content(reinterpret_cast<const char*>(data) + 1, size - 1);
    // Both files are rewritten for each input, since an earlier one may have left its own bytes in
    // either.
    Write(dir + "ServerConfig.XML", kServer);
    Write(dir + "ClientConfig.XML", kClient);
    TTalvaneClientOptions o;
    o.ConfigAttempts = 1;
    o.DetectDevicesOnCreate = false;
    // A throw destroys the case's client on the way out, so the next input builds a new one.
    try {
        // A first byte of 7 gives 7 % 5 = 2, the personal settings and strangers.
        switch (data[0] % 5) {
        case 0: {
            // Must precede the client, whose constructor is the only reader run in this case.
            Write(dir + "ClientConfig.XML", content);
            TTalvaneClient c(o);
            break;
        }
        case 1: {
            Write(dir + "ServerConfig.XML", content);
            TTalvaneClient c(o);
            break;
        }
        case 2: {
            TTalvaneClient c(o);
            TClientStateForTests::SetCurrentLoginName(c, "fuzz");
            Write(c.Settings().GetUserFolder() + "PersonalConfig.XML", content);
            c.Settings().LoadPersonalConfig();
            // Reached only when the personal settings loaded without throwing.
            Write(c.Settings().GetUserFolder() + "Strangers.XML", content);
            c.Settings().LoadStrangers();
            break;
        }
        case 3: {
            TTalvaneClient c(o);
            TClientStateForTests::SetCurrentLoginName(c, "fuzz");
            Write(c.Settings().UserInformationFile("u"), content);
            Write(c.Settings().UserExInformationFile("u"), content);
            // Declared after the client it points to, so it is destroyed first.
            TTalvaneUser u("u", &c);
            c.Settings().LoadUserInformation(u);
            break;
        }
        case 4: {
            TTalvaneClient c(o);
            // Written once the client exists, so the explicit load below reads it.
            Write(dir + "mediasetups.XML", content);
            c.Settings().LoadDeviceSettings();
            break;
        }
        }
    } catch (const std::exception&) {
    }
    return 0;
}
