// The client's hooks on its server connection: a fresh session cipher per connection, the
// send hook that enciphers every frame body, and the read hook that hands each arriving
// frame to the handler its area registered.
#include <algorithm>
#include <cstring>

#include "platform/Encoding.h"
#include "platform/Log.h"
#include "platform/MainThread.h"
#include "core/session/TalvaneClient.h"
#include "core/session/TalvaneClientSession.h"
#include "core/users/TalvaneClientUsers.h"
#include "core/contacts/TalvaneClientContacts.h"
#include "core/contacts/TalvaneLists.h"
#include "core/chat/TalvaneClientChat.h"
#include "core/files/TalvaneClientFiles.h"
#include "core/talks/TalvaneClientTalks.h"
#include "core/teams/TalvaneClientServices.h"
#include "core/teams/TalvaneClientTeams.h"
#include "core/net/TalvaneSocket.h"
#include "platform/Tick.h"

namespace talvane {

namespace {
// A complete frame with a valid length waits at the front of the buffer.
bool HasCompleteFrame(const IFrameSource& source)
{
    if (source.DataLength() < kFrameHeaderSize) return false;
    uint8_t header[kFrameHeaderSize];
    source.PeekData(header, 0, kFrameHeaderSize);
    const int length = FrameLength(header);
    return IsValidFrameLength(length) && length <= source.DataLength();
}
} // namespace

void TTalvaneClient::RegisterMessageHandlers()
{
    // Chat first: its resend step and its clean-up run before the other areas' of their kind.
    FChat = std::make_unique<TChatService>(Link());
    // Files and folders before the block streams they ride: at the session's end each
    // transfer tells its peer while its stream is still there.
    FFiles = std::make_unique<TFileService>(Link());
    FSession->RegisterLoginHandlers();
    FSession->RegisterUpkeepHandlers();
    FSession->RegisterRegistrationHandlers();
    FUsers = std::make_unique<TUserService>(Link(), *FStreams);
    FServices = std::make_unique<TServerService>(Link());
    FContacts = std::make_unique<TContactService>(Link(), *FServices);
    FTeamService = std::make_unique<TTeamService>(Link(), *FServices);
    // The login's salt (password mode 2) is answered by the login itself.
    FServices->RegisterDBProcedureReply("GetUserPassword",
        [this](const std::string&, const std::string& result) { FSession->PasswordSaltArrived(result); });
    // The talks register their own frames (or refuse them, without the media library).
    FTalkService = std::make_unique<TTalkService>(Link(), FMedia);
    // A malformed length cannot be skipped, and a link whose frames no longer read is out of
    // step for good: either is closed instead of staying up deaf, and the reconnection runs.
    Dispatcher.OnBadLength = [this](int length) { CloseServerLink("a frame header gave the length " + std::to_string(length)); };
    Dispatcher.OnUnreadable = [this](uint8_t) {
        CloseServerLink(std::to_string(TServerDispatcher::kUnreadableInRow) + " frames from the server in a row could not be read");
    };
    // Relayed chat reaches this client by the login that leads it: read as the own one, the
    // link is in step whatever the peer put behind it.
    Dispatcher.IsOwnLogin = [this](std::string_view wireLogin) {
        return SameText(platform::GbkToUtf8Lenient(wireLogin), FSession->LoginNameAnyThread());
    };
    // The own record, refreshed as the lists do it: an answer the server writes itself, with
    // a layout that garbage rarely fills, shows whether the link still reads.
    Dispatcher.OnDoubt = [this] {
        if (FSession->Logined() && Connected()) FUsers->GetUserInformation(FSession->LoginName(), false);
    };
}

std::shared_ptr<TBotEncrypty> TTalvaneClient::LinkCipher() const
{
    std::lock_guard<std::mutex> lock(FCipherLock);
    return FLinkCipher;
}

void TTalvaneClient::SetLinkSessionKey(const uint8_t key[8])
{
    std::lock_guard<std::mutex> lock(FCipherLock);
    if (FLinkCipher) FLinkCipher->SetSessionKey(key);
}

// Runs on the thread that connects, before the connection's receive thread starts.
void TTalvaneClient::ClientConnected()
{
    {
        std::lock_guard<std::mutex> lock(FCipherLock);
        FLinkCipher = std::make_shared<TBotEncrypty>();
    }
    ++FLinkGeneration;
    // Frames go out whole and at once: with Nagle's delay every second frame in flight
    // waited for the previous one's acknowledgement (about 40 ms a round trip).
    TCPClient->SetNoDelay(1);
}

void TTalvaneClient::CloseServerLink(const std::string& reason)
{
    {
        std::lock_guard<std::mutex> lock(FCipherLock);
        if (FLinkCloseReason.empty()) FLinkCloseReason = reason;
    }
    // Messages already taken in this batch are acknowledged before the link goes, or their
    // authors would send them again.
    if (FChat && platform::IsMainThread()) FChat->SendCollectedAcks();
    TCPClient->Disconnect();
}

// Main thread (the socket reports disconnects there).
void TTalvaneClient::ConnectionClosed()
{
    Dispatcher.Abort();
    Dispatcher.SetCipher(nullptr);
    ++FLinkGeneration;
    std::string reason;
    {
        std::lock_guard<std::mutex> lock(FCipherLock);
        FLinkCipher.reset();
        reason.swap(FLinkCloseReason);
    }
    if (reason.empty()) reason = TCPClient->EndReason();
    platform::Log(platform::LogLevel::Info, "server", "link closed: " + (reason.empty() ? std::string("by this client") : reason));
    FSession->ClientDisconnected();
}

// Inside the socket's send lock, so cipher order is wire order. Without a cipher the frame
// must not leave in clear: raising makes the socket drop it and close the link.
void TTalvaneClient::EncipherOutgoing(uint8_t* data, int len)
{
    std::lock_guard<std::mutex> lock(FCipherLock);
    if (!talvane::EncipherOutgoing(FLinkCipher.get(), data, len))
        throw TSocketException("No session cipher");
}

// The connection's receive thread: block-stream data and acknowledgements are taken there,
// every other frame is queued for the main thread in order (the receive thread goes on
// reading, held back only when the main thread falls far behind).
void TTalvaneClient::DispatchServerData(TBlockingTCPClientRecvThread* thread)
{
    if (!thread) return;
    // Hold the cipher for the whole read event, even if the link is replaced meanwhile.
    std::shared_ptr<TBotEncrypty> cipher = LinkCipher();
    TFrameSourceAdapter<TBlockingTCPClientRecvThread> source(*thread);
    // Silence counts from the last complete frame, not from any byte: a header that
    // promises more than ever comes would otherwise keep a deaf link open for good, the
    // heartbeat replies queued behind it passing for life. Taken before any frame is
    // handled, so nothing moves the tick after a handler ran.
    if (HasCompleteFrame(source)) FSession->LastReceiveTick = platform::GetTickCount64();
    Dispatcher.DispatchOnReadThread(source, cipher.get(),
        TServerDispatcher::TMainHandOff {
            [thread](const std::function<void()>& fn) { return thread->ToMainThread(fn); },
            [thread](std::vector<TBlockingTCPClientRecvThread::TMainCall> calls) {
                return thread->QueueToMainThread(std::move(calls));
            },
            [thread] { return thread->MainQueueEmpty(); } });
}

void TTalvaneClient::SendServerFrame(std::vector<uint8_t> frame)
{
    // Nothing goes out once the connection is gone: the members destroyed after it (talks,
    // streams, boxes) may still have a last word to send.
    if (frame.empty() || !TCPClient) return;
    TCPClient->Send(frame.data(), static_cast<int>(frame.size()));
}

void TTalvaneClient::SendServerFrameAfter(uint32_t ms, std::vector<uint8_t> frame)
{
    FDeferredSends.erase(std::remove_if(FDeferredSends.begin(), FDeferredSends.end(),
                             [](const auto& t) { return !t->Pending(); }),
        FDeferredSends.end());
    auto timer = std::make_unique<platform::MainThreadTimer>();
    // The frame speaks for the login it was made in: on a later link (another user, or the
    // same one after a reconnection) it would change that session's lists, or go out before
    // its login.
    const uint64_t link = FLinkGeneration.load();
    const bool logined = FSession->Logined();
    // The timers belong to the client: none fires after it is gone.
    timer->Start(ms, [this, link, logined, frame = std::move(frame)]() mutable {
        if (FLinkGeneration.load() != link || (logined && !FSession->Logined())) {
            platform::Log(platform::LogLevel::Debug, "server", "a delayed frame outlived its session: dropped");
            return;
        }
        SendServerFrame(std::move(frame));
    });
    FDeferredSends.push_back(std::move(timer));
}

} // namespace talvane
