// The first bytes of a direct link between peers, both ways, over real loopback sockets:
// what any host sends to the listening port (its hello, then link frames), and what the far
// end of an outgoing link answers (the acceptance, then link frames) after the server's box
// offer (49) sent the box there. Whatever the bytes, a hello that names no waiting box is
// refused, a link that breaks the framing is closed, and every link and connect thread ends
// with its input.
// The offer's fields come from the input, but its addresses are always this machine's and
// every port is the loopback peer's: an input must not send the client to another host.
// Input: [mode] then bytes. Mode bit 0: 0 inbound, 1 outbound. Bit 1: a valid hello (inbound)
// or acceptance (outbound) naming the right boxes goes before the bytes. Outbound: the next
// bytes are the offer's [flags][sender box 4][answered box 4][port count]; flags bit 0: from
// the initiator, bit 1: a user box, bit 2: the sender is not bob.
#include "core/net/BlockingTCPServer.h"
#include "core/net/ServerDispatcher.h"
#include "core/net/TalvaneProtocol.h"
#include "core/streams/TalvanePtoPBox.h"
#include "fuzz/FuzzReplyServer.h"
#include "fuzz/FuzzSettle.h"
#include "platform/MainThread.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

using namespace talvane;

namespace {

constexpr uint32_t kBobBox = 5150;

struct TWorld {
    TWorld()
    {
        platform::SetMainThread();
        TPtoPBoxHost host;
        host.OwnLoginName = [] { return std::string("alice"); };
        host.SendToServer = [](uint8_t*, int) { };
        host.ListenPorts = [this] { return std::vector<uint16_t> { static_cast<uint16_t>(listener.Port()) }; };
        host.LocalAddresses = [] { return std::string("127.0.0.1"); };
        host.ServerLocalAddress = [] { return std::string("127.0.0.1"); };
        boxes = std::make_unique<TPtoPBoxList>(host);
        boxes->SetListenerEvents(listener);
        // Counts the links the listener took (on this thread), so an input waits for its own.
        listener.OnClientConnect = [this, connect = listener.OnClientConnect](TBlockingTCPServer* s, TRecvThread* t) {
            ++taken;
            connect(s, t);
        };
        listener.Listen(0);
        boxes->RegisterServerHandlers(server);
    }
    TBlockingTCPServer listener;
    std::unique_ptr<TPtoPBoxList> boxes;
    TServerDispatcher server { TCipherRule::Plain };
    fuzzsession::TReplyServer peer;
    uint64_t taken = 0;
};

TWorld& World()
{
    static TWorld* world = new TWorld();
    return *world;
}

uint32_t U32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

void Inbound(TWorld& w, bool hello, const uint8_t* data, size_t size)
{
    TPtoPBoxPtr box = w.boxes->CreateBox("bob", true, false);
    if (!box) return;
    box->PeerBoxID = kBobBox;
    std::string bytes;
    const uint64_t before = w.taken;
    if (hello) {
        const std::vector<uint8_t> h = BuildBoxTCPHello("bob", box->BoxID, kBobBox);
        bytes.assign(h.begin(), h.end());
    }
    bytes.append(reinterpret_cast<const char*>(data), size);

    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(w.listener.Port()));
    if (fd < 0) std::abort();
    // libFuzzer's time-out alarm may break into the connect: it goes on, and is waited for.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        pollfd p { fd, POLLOUT, 0 };
        int error = errno;
        if (error == EINTR) {
            while (::poll(&p, 1, 2000) < 0 && errno == EINTR) { }
            socklen_t len = sizeof error;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len);
        }
        if (error != 0 && error != EINTR) {
            std::fprintf(stderr, "connect to the listener: %s\n", std::strerror(error));
            std::abort();
        }
    }
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    // The listener takes this link (its accept waits for this thread), reads the bytes (its
    // user-box events run here) and lets the link go at its end. An input that stopped
    // waiting before its link was taken left it in the listen queue; once the queue was full,
    // a connect and send here waited for an accept that waited for this thread.
    platform::ProcessMessagesFor(3000, [&] { return w.taken > before && w.listener.Connections().empty(); });
    ::close(fd);
}

void Outbound(TWorld& w, bool accepted, const uint8_t* data, size_t size)
{
    if (size < 10) return;
    const uint8_t flags = data[0];
    const uint32_t senderBox = U32(data + 1), answeredBox = U32(data + 5);
    const uint8_t portCount = data[9] % 4;
    data += 10;
    size -= 10;
    const bool fromInitiator = flags & 1;
    std::string reply;
    if (accepted) {
        const std::vector<uint8_t> a = BuildBoxTCPAccepted(senderBox);
        reply.assign(a.begin(), a.end());
    }
    reply.append(reinterpret_cast<const char*>(data), size);
    w.peer.SetReply(std::move(reply));

    // A box of ours the offer may answer.
    TPtoPBoxPtr mine = w.boxes->CreateBox("bob", false, true);
    TFrameWriter offer(mtBoxTCPOffer);
    offer.ShortString(flags & 4 ? "carol" : "bob").U32(senderBox).Byte(fromInitiator ? 1 : 0);
    if (!fromInitiator) offer.U32(flags & 8 || !mine ? answeredBox : mine->BoxID);
    offer.ShortString("127.0.0.1").Byte(portCount);
    for (int i = 0; i < portCount; ++i) offer.U16(w.peer.Port());
    offer.Byte(flags & 2 ? 1 : 0);
    std::vector<uint8_t> frame = offer.Finish();
    TFrameBuffer buffer;
    buffer.Append(frame.data(), frame.size());
    w.server.Dispatch(buffer);
    // The connect threads try the peer and end (a link the peer closed goes back to the server).
    platform::ProcessMessagesFor(8000, [&] {
        for (const auto& box : w.boxes->Boxes())
            if (box->TryConnectRunning()) return false;
        return true;
    });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 64 * 1024) return 0;
    TWorld& w = World();
    if (data[0] & 1)
        Outbound(w, data[0] & 2, data + 1, size - 1);
    else
        Inbound(w, data[0] & 2, data + 1, size - 1);
    w.boxes->FreeAll();
    fuzzsession::Settle();
    return 0;
}
