// The frames of the login exchange as the client object takes them from its dispatcher: a
// redirect, a hello, a login result or a database-procedure reply, while a login runs. The
// first byte picks the type, the rest is the body. Whatever the bytes, the handlers return
// (a malformed body only ends its own handling) and the client stays usable.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/MainThread.h"
#include "core/session/ClientStateForTests.h"
#include "core/net/ServerDispatcher.h"
#include "core/session/TalvaneClient.h"
#include "core/session/TalvaneClientSession.h"
#include "fuzz/FuzzSettle.h"

using namespace talvane;

namespace {

const char* kServer = "<?xml version=\"1.0\" encoding=\"gb2312\"?><S><LoginServer Address=\"127.0.0.1\" Port=\"9\"/></S>";
// No peer listener is opened (port 0), so a successful result binds nothing.
const char* kClient =
    "<?xml version=\"1.0\" encoding=\"gb2312\"?><C><L><ProxyServer Type=\"0\" Address=\"\" Port=\"1\" UserName=\"\" "
    "Password=\"\" Domain=\"\"/><AutoConnect Value=\"False\" Interval=\"1\" Times=\"10\"/><LoginName Value=\"\"/>"
    "<Password Value=\"\"/><LoginState Value=\"1\"/><LeaveMessage Value=\"\"/><AutoLogin Value=\"False\"/>"
    "<AutoStart Value=\"False\"/><LoginedUsers/></L><T><MainListenPort Value=\"0\"/><UserPort80 Value=\"False\"/>"
    "<UserPort443 Value=\"False\"/></T></C>";

TTalvaneClient& Client()
{
    static std::unique_ptr<TTalvaneClient> client = [] {
        static char tmpl[] = "/tmp/talvane-login-fuzz-XXXXXX";
        std::string dir = mkdtemp(tmpl);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(tmpl, ec);
        });
        setenv("XDG_CONFIG_HOME", (dir + "/xdg").c_str(), 1);
        platform::SetMainThread();
        SetProgramFolder(dir);
        std::ofstream(dir + "/ServerConfig.XML", std::ios::binary) << kServer;
        std::ofstream(dir + "/ClientConfig.XML", std::ios::binary) << kClient;
        TTalvaneClientOptions options;
        options.DetectDevicesOnCreate = false;
        options.ConfigAttempts = 1;
        return std::make_unique<TTalvaneClient>(options);
    }();
    return *client;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > kMaxFrameBody + 1) return 0;
    static const uint8_t types[] = { mtRedirect, mtHello, mtLoginResult, mtDBProcedure };
    TTalvaneClient& c = Client();
    talvane::TClientStateForTests::SetIsLogging(c, true);
    talvane::TClientStateForTests::SetConnectMode(c, 0);
    TClientStateForTests::SetLoginName(c, "10001");
    TClientStateForTests::SetPassword(c, "pw");

    TBotEncrypty cipher;
    TFrameBuffer buffer;
    std::vector<uint8_t> frame = BuildFrame(types[data[0] % 4], data + 1, size - 1);
    buffer.Append(frame.data(), frame.size());
    c.Dispatcher.SetCipher(&cipher);
    c.Dispatcher.Dispatch(buffer);
    c.Dispatcher.SetCipher(nullptr);

    // Back to a client that is not logged in, for the next input: the session a result
    // began ends (its state checker with it) and what it handed to the main thread runs.
    talvane::TClientStateForTests::EndSession(c);
    c.Session().SetRedirect({}, 0);
    fuzzsession::Settle();
    return 0;
}
