// The network disk's replies over a real loopback link: the disk client logs in to a
// server that answers with the input's bytes and closes, so its receive thread takes them
// apart (ConnectionRead: upload acknowledgements there, the rest handed to the main thread in
// order) as a live session would. Whatever the bytes, the client ends logged out or in, its
// threads end with the input, and the tree stays whole.
// Input: the server's bytes, as they come after the client's login.
#include "core/disk/TalvaneNetWorkDiskClient.h"
#include "fuzz/FuzzReplyServer.h"
#include "fuzz/FuzzSettle.h"
#include "platform/MainThread.h"

#include <cstdint>
#include <string>
#include <vector>

using namespace talvane;

namespace {

fuzzsession::TReplyServer& Server()
{
    static auto* server = [] {
        platform::SetMainThread();
        return new fuzzsession::TReplyServer();
    }();
    return *server;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 128 * 1024) return 0;
    fuzzsession::TReplyServer& server = Server();
    server.SetReply(std::string(reinterpret_cast<const char*>(data), size));
    const uint64_t served = server.Served();
    {
        TTalvaneNetWorkDiskClient client;
        client.Connection().SetServerAddress("127.0.0.1");
        client.Connection().SetServerPort(server.Port());
        client.Login("alice", "secret", "alice");
        // The server answers and closes: the client's link ends with its bytes read.
        platform::ProcessMessagesFor(5000, [&] { return server.Served() > served && !client.Connecting() && !client.Connection().Connected(); });
        // The tree must still be whole: every object reachable from the root is registered.
        size_t reachable = 0;
        std::vector<TTalvaneNetWorkDiskDirectory*> pending { client.RootDirectory() };
        while (!pending.empty()) {
            auto* d = pending.back();
            pending.pop_back();
            ++reachable;
            reachable += d->Files.size();
            for (auto& sub : d->SubDirectories) pending.push_back(sub.get());
        }
        if (reachable != client.Tree().ObjectCount()) __builtin_trap();
        client.Disconnect();
    }
    fuzzsession::Settle();
    return 0;
}
