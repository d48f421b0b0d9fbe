// The server connection of the client: the socket with its hooks, the session cipher and
// the dispatcher that hands each arriving frame to the area that owns its type.
#include "TalvaneClient.h"

#include "MainThread.h"
#include "TalvaneConnectThread.h"
#include "Tick.h"

namespace talvane {

void TTalvaneClient::CreateConnection()
{
    TCPClient = std::make_unique<TBlockingTCPClient>();
    TCPClient->SetSyncEvents(true);
    TCPClient->OnConnected = [this](TBlockingTCPClient*) { ClientConnected(); };
    TCPClient->OnDisconnected = [this](TBlockingTCPClient*) { ClientDisconnected(); };
    TCPClient->OnRead = [this](TBlockingTCPClient*, TBlockingTCPClientRecvThread* thread, int count) {
        DispatchServerData(thread, count);
    };
    TCPClient->OnSent = [](TBlockingTCPClient*, int) {};
    TCPClient->OnBeforeSend = [this](TBlockingTCPClient*, uint8_t* data, int len) { EncipherOutgoing(data, len); };

    FDispatcher.OnDataArrived = [this] { LastReceiveTick = platform::GetTickCount(); };
    RegisterHandlers();
}

void TTalvaneClient::RegisterHandlers()
{
    RegisterLoginHandlers();
    RegisterServicesHandlers();
}

void TTalvaneClient::DestroyConnection()
{
    FDestroying = true;
    // A connect thread still running reaches this object; it ends within one connect.
    if (ConnectThread) {
        auto thread = ConnectThread;
        thread->Terminate();
        while (!thread->Ended()) platform::ProcessMessagesFor(50, [&] { return thread->Ended(); });
        ConnectThread.reset();
    }
    if (TCPClient) {
        TCPClient->Disconnect();
        TCPClient.reset();
    }
    Listeners.Clear();
    FreeLinkCipher();
}

bool TTalvaneClient::Connected() const
{
    return TCPClient && TCPClient->Connected();
}

void TTalvaneClient::SendFrame(std::vector<uint8_t> frame)
{
    if (frame.size() < static_cast<size_t>(kFrameHeaderSize)) return;
    TCPClient->Send(frame.data(), static_cast<int>(frame.size()));
}

std::shared_ptr<TBotEncrypty> TTalvaneClient::LinkCipher() const
{
    std::lock_guard<std::mutex> lock(FCipherLock);
    return FLinkCipher;
}

void TTalvaneClient::FreeLinkCipher()
{
    {
        std::lock_guard<std::mutex> lock(FCipherLock);
        FLinkCipher.reset();
    }
    // The frames still buffered behind the current one belong to a link that is gone.
    if (FDispatching) FDispatcher.Abort();
}

// Every link starts with both keys zero; the hello of that link sets them.
void TTalvaneClient::ClientConnected()
{
    auto cipher = std::make_shared<TBotEncrypty>();
    std::lock_guard<std::mutex> lock(FCipherLock);
    FLinkCipher = std::move(cipher);
}

// Runs inside the socket's send lock. Without a cipher the frame must not leave in clear:
// the throw makes the socket close the link instead.
void TTalvaneClient::EncipherOutgoing(uint8_t* Data, int Len)
{
    std::lock_guard<std::mutex> lock(FCipherLock);
    if (!talvane::EncipherOutgoing(FLinkCipher.get(), Data, Len))
        throw TSocketException("No session cipher");
}

void TTalvaneClient::DispatchServerData(TBlockingTCPClientRecvThread* Thread, int Count)
{
    if (FDestroying || !Thread) return;
    // Hold the cipher for the whole read: the clean-up may drop the client's reference
    // while a handler runs, and then aborts the dispatch.
    std::shared_ptr<TBotEncrypty> cipher = LinkCipher();
    FDispatcher.SetCipher(cipher.get());
    TFrameSourceAdapter<TBlockingTCPClientRecvThread> source(*Thread);
    FDispatching = true;
    TDispatchResult result = FDispatcher.Dispatch(source);
    FDispatching = false;
    FDispatcher.SetCipher(nullptr);
    // A header that can never be completed would stall the link until the buffer fills;
    // closing it now lets the session end (and reconnect) at once.
    if (result.Status == TDispatchStatus::BadLength && Connected()) TCPClient->Disconnect();
}

void TTalvaneClient::CloseLinkQuietly()
{
    FQuietDisconnect = true;
    try {
        TCPClient->Disconnect();
    } catch (...) {
    }
    FQuietDisconnect = false;
    FreeLinkCipher();
}

std::string TTalvaneClient::RedirectAddress() const
{
    std::lock_guard<std::mutex> lock(FRedirectLock);
    return FRedirectAddress;
}

int TTalvaneClient::RedirectPort() const
{
    std::lock_guard<std::mutex> lock(FRedirectLock);
    return FRedirectPort;
}

void TTalvaneClient::SetRedirect(const std::string& address, int port)
{
    {
        std::lock_guard<std::mutex> lock(FRedirectLock);
        FRedirectAddress = address;
        FRedirectPort = port;
    }
    if (ConnectThread) ConnectThread->Wake();
}

} // namespace talvane
