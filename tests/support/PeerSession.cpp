#include "tests/support/PeerSession.h"

#include "platform/MainThread.h"

namespace loopback {

using namespace talvane;

TPeerSession::TPeerSession(std::string login, uint16_t serverPort, TPeerSessionOptions options)
    : Login(std::move(login))
    , options_(std::move(options))
{
    TPtoPBoxHost host;
    host.OwnLoginName = [this] { return Login; };
    host.SendToServer = [this](uint8_t* data, int len) { connection_.Send(data, len); };
    host.ListenPorts = [this] {
        std::vector<uint16_t> ports;
        if (listener_ && listener_->Active())
            ports.push_back(static_cast<uint16_t>(listener_->Port()));
        return ports;
    };
    host.LocalAddresses = [] { return std::string("127.0.0.1"); };
    host.ServerLocalAddress = [this] { return connection_.LocalAddress(); };
    host.CopyProxy = [this](TProxy& into) {
        const auto colon = options_.Proxy.find(':');
        if (colon == std::string::npos) {
            into.SetProxyType(ptNone);
            return;
        }
        into.SetAddress(options_.Proxy.substr(0, colon));
        into.SetPort(std::stoi(options_.Proxy.substr(colon + 1)));
        into.SetProxyType(ptSocks5);
    };
    boxes_ = std::make_unique<TPtoPBoxList>(std::move(host));

    dispatcher_.SetCipher(&cipher_);
    dispatcher_.SetDefaultHandler([this](const TFrame& frame) {
        if (frame.Type == mtHello && frame.Body.size() >= 13) {
            cipher_.SetSessionKey(frame.Body.data() + 5);
            ready_ = true;
            auto login = TFrameWriter(mtLogin).U32(1).ShortString(Login).ShortString("pw").ShortString("M").Byte(1).Finish();
            connection_.Send(login.data(), static_cast<int>(login.size()));
            return;
        }
        Unhandled.push_back(frame);
    });
    boxes_->RegisterServerHandlers(dispatcher_);
    dispatcher_.Register(mtStreamData, [this](const TFrame& f) { streams_.HandleData(f); });
    dispatcher_.Register(mtStreamAck, [this](const TFrame& f) { streams_.HandleAck(f); });

    connection_.OnBeforeSend = [this](TBlockingTCPClient*, uint8_t* data, int len) {
        if (!EncipherOutgoing(&cipher_, data, len))
            throw std::runtime_error("no session cipher");
    };
    // As the client does: read-thread handlers (block-stream data) run on the receive thread,
    // the rest on the main thread.
    connection_.OnReadInThread = [this](TBlockingTCPClient*, TBlockingTCPClientRecvThread* thread, int) {
        TFrameSourceAdapter<TBlockingTCPClientRecvThread> source(*thread);
        dispatcher_.DispatchOnReadThread(
            source, &cipher_, [thread](const std::function<void()>& fn) { return thread->ToMainThread(fn); });
    };

    if (options_.Listen) {
        listener_ = std::make_unique<TBlockingTCPServer>();
        listener_->Listen(0);
        boxes_->SetListenerEvents(*listener_);
    }
    connection_.SetServerAddress("127.0.0.1");
    connection_.SetServerPort(serverPort);
    connection_.Connect(true);
    // As the client sets it once connected: without it a frame sent while the one before is
    // unacknowledged waits for that acknowledgement.
    connection_.SetNoDelay(1);
}

TPeerSession::~TPeerSession()
{
    streams_.FreeAll();
    boxes_->FreeAll();
    CloseListener();
    // Waits for a read under way on the receive thread: nothing it uses goes before it.
    connection_.Disconnect();
    // Boxes free their connections on the main thread after the current event.
    platform::ProcessMessagesFor(200, [] { return platform::ThreadsAwaitingJoin() == 0; });
}

bool TPeerSession::WaitReady(int timeoutMs)
{
    return platform::ProcessMessagesFor(static_cast<uint32_t>(timeoutMs), [this] { return ready_.load(); });
}

uint16_t TPeerSession::ListenPort() const
{
    return listener_ ? static_cast<uint16_t>(listener_->Port()) : 0;
}

void TPeerSession::CloseListener()
{
    if (!listener_)
        return;
    boxes_->DetachListener(*listener_);
    listener_->Close();
    listener_.reset();
}

} // namespace loopback
