// The server's contact-list, search, friend-request, registration and password frames as a
// logged-in client handles them, several in a row: whatever the bytes, a handler returns or
// raises a protocol error, and a login is never held twice in the friend list or the
// blacklist. Input: records of one byte choosing the type, a 16-bit little-endian length
// and that many body bytes.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/MainThread.h"
#include "core/session/ClientStateForTests.h"
#include "core/session/TalvaneClient.h"
#include "core/contacts/TalvaneClientContacts.h"
#include "fuzz/FuzzSettle.h"

using namespace talvane;

namespace {

const char* kServer = "<?xml version=\"1.0\" encoding=\"gb2312\"?><S><LoginServer Address=\"127.0.0.1\" Port=\"443\"/></S>";
const char* kClient =
    "<?xml version=\"1.0\" encoding=\"gb2312\"?><C><L><ProxyServer Type=\"0\" Address=\"\" Port=\"1\" UserName=\"\" "
    "Password=\"\" Domain=\"\"/><AutoConnect Value=\"True\" Interval=\"1\" Times=\"10\"/><LoginName Value=\"\"/>"
    "<Password Value=\"\"/><LoginState Value=\"1\"/><LeaveMessage Value=\"\"/><AutoLogin Value=\"False\"/>"
    "<AutoStart Value=\"False\"/><LoginedUsers/></L><T><MainListenPort Value=\"6060\"/><UserPort80 Value=\"False\"/>"
    "<UserPort443 Value=\"False\"/></T></C>";

char g_folder[] = "/tmp/talvane-fuzz-contacts-XXXXXX";

TTalvaneClient& Client()
{
    static TTalvaneClient* client = [] {
        std::string dir = mkdtemp(g_folder);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(g_folder, ec);
        });
        setenv("XDG_CONFIG_HOME", (dir + "/xdg").c_str(), 1);
        std::ofstream(dir + "/ServerConfig.XML") << kServer;
        std::ofstream(dir + "/ClientConfig.XML") << kClient;
        platform::SetMainThread();
        SetProgramFolder(dir);
        TTalvaneClientOptions o;
        o.DetectDevicesOnCreate = false;
        o.ConfigAttempts = 1;
        auto* c = new TTalvaneClient(o);
        TClientStateForTests::SetLoginName(*c, "fuzz");
        TClientStateForTests::SetCurrentLoginName(*c, "fuzz");
        return c;
    }();
    return *client;
}

const uint8_t kTypes[] = {mtFriendList, mtBranches, mtGetBranchUsers, mtBlacklist, mtAddToBlacklist,
    mtRemoveFromBlacklist, mtDeleteFriend, mtSearchResult, mtAddFriendRequest, mtAddFriendResponse,
    mtGetAddFriendMode, mtRegisterCodeImage, mtRegResult, mtChangePasswordResult};

void CheckUnique(const TOwnedList<TTalvaneUser>& list)
{
    for (size_t i = 0; i < list.Count(); ++i)
        if (list.IndexOf(list.KeyAt(i)) != static_cast<int>(i)) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TTalvaneClient& c = Client();
    TClientStateForTests::ClearContactSession(c);
    size_t pos = 0;
    while (pos + 3 <= size) {
        TFrame frame;
        frame.Type = kTypes[data[pos] % sizeof kTypes];
        size_t len = data[pos + 1] | (data[pos + 2] << 8);
        pos += 3;
        if (len > size - pos) len = size - pos;
        frame.Body.assign(data + pos, data + pos + len);
        pos += len;
        try {
            c.Dispatcher.Handle(frame);
        } catch (const TProtocolError&) {
        } catch (const ETalvaneError&) {
        }
        CheckUnique(c.Contacts().Friends());
        CheckUnique(c.Contacts().Blacklists());
    }
    // The session ends: its lists go to the remains, which the main thread's timer frees.
    TClientStateForTests::EndSession(c);
    fuzzsession::Settle();
    return 0;
}
