// One-to-one chat: sending with the pending list, acknowledgements, the received keys
// that drop repeats, typing notices and shakes, and the resend step of the state checker.
#include <utility>

#include "platform/Log.h"
#include "core/session/TalvaneClient.h"
#include "core/disk/TalvaneNetWorkDiskTree.h"   // NowAsDateTime
#include "platform/MainThread.h"
#include "platform/Tick.h"

namespace talvane {

namespace {

constexpr uint32_t kResendAfterMs = 10000;
constexpr uint32_t kResetBoxAfterMs = 30000;
constexpr uint32_t kFailAfterMs = 60000;
constexpr TDateTime kSendTimeStep = 1e-9;

std::vector<uint8_t> Refuse(const TProtocolError& e)
{
    throw ETalvaneError(std::string("Not sent: ") + e.what());
}

} // namespace

void TTalvaneClient::SendMessage(const std::string& peerLogin, const std::string& fontStr,
    const std::string& messageStr)
{
    platform::AssertMainThread();
    if (!CanSendMessage()) throw ETalvaneError(ClientTexts().StrSendMessageDisabled);
    if (FBlacklists.Contains(peerLogin)) return;
    auto message = std::make_unique<TTalvaneMessage>(FLoginName, peerLogin, fontStr, messageStr);
    platform::Tick now = platform::GetTickCount64();
    message->MessageID = PendingMessages.NewID(now);
    // The receiver takes (sender, send time to 15 digits) as the identity of a message, so
    // two messages sent within the same few microseconds must not share a send time: each
    // new one is at least 1e-9 days (86 us) after the previous.
    TDateTime sendTime = NowAsDateTime();
    if (sendTime < FLastSendDateTime + kSendTimeStep) sendTime = FLastSendDateTime + kSendTimeStep;
    FLastSendDateTime = sendTime;
    message->SendDateTime = sendTime;
    // Built first: a message that cannot travel is refused before it is queued or shown.
    std::vector<uint8_t> frame;
    try {
        frame = BuildMessageFrame(peerLogin, FLoginName, message->MessageID, message->SendDateTime, fontStr,
            messageStr);
    } catch (const TProtocolError& e) {
        Refuse(e);      // raises it to the caller as the send's error
    }
    // The chat window talks to the peer's user box, which starts its negotiation.
    GetUser(peerLogin, false)->GetPtoPBox();
    TTalvaneMessage& queued = PendingMessages.Insert(std::move(message), now);
    uint32_t id = queued.MessageID;
    DoSendedMessage(queued);
    // The handler may not free it, but a lost connection during the event clears the list.
    if (!PendingMessages.Contains(id)) return;
    SendServerFrame(std::move(frame));
}

void TTalvaneClient::SendMessageData(const std::string& peerLogin, const std::string& fontStr,
    const std::string& messageStr, uint32_t messageID, TDateTime sendDateTime)
{
    std::vector<uint8_t> frame;
    try {
        frame = BuildMessageFrame(peerLogin, FLoginName, messageID, sendDateTime, fontStr, messageStr);
    } catch (const TProtocolError& e) {
        Refuse(e);      // raises it to the caller as the send's error
    }
    SendServerFrame(std::move(frame));
}

void TTalvaneClient::SendMessageAck(const std::string& login, uint32_t messageID)
{
    if (messageID == 0) return;
    std::vector<uint8_t> frame;
    try {
        frame = BuildMessageAckFrame(login, messageID);
    } catch (const TProtocolError&) {
        return;   // a login that long never came from the server
    }
    SendServerFrame(std::move(frame));
}

// Through the peer's user box: over its direct link when it has one, else the server.
static void SendThroughUserBox(TTalvaneClient& c, const std::string& peerLogin, const std::vector<uint8_t>& frame)
{
    TTalvanePtoPBox* box = c.GetUser(peerLogin, false)->GetPtoPBox();
    if (box)
        box->SendData(frame);
    else
        c.SendServerFrame(frame);
}

void TTalvaneClient::SendInputting(const std::string& peerLogin, bool inputting)
{
    platform::AssertMainThread();
    std::vector<uint8_t> frame;
    try {
        frame = BuildInputtingFrame(peerLogin, FLoginName, inputting);
    } catch (const TProtocolError& e) {
        Refuse(e);      // raises it to the caller as the send's error
    }
    SendThroughUserBox(*this, peerLogin, frame);
}

void TTalvaneClient::SendShakeWindow(const std::string& peerLogin)
{
    platform::AssertMainThread();
    std::vector<uint8_t> frame;
    try {
        frame = BuildShakeWindowFrame(peerLogin, FLoginName);
    } catch (const TProtocolError& e) {
        Refuse(e);      // raises it to the caller as the send's error
    }
    SendThroughUserBox(*this, peerLogin, frame);
}

// A frame on a direct link speaks only for the link's peer.
static bool FromLinkPeer(const std::string& sender, const std::string& linkPeer, const char* what)
{
    if (linkPeer.empty() || SameText(sender, linkPeer)) return true;
    platform::Log(platform::LogLevel::Warning, "chat",
        std::string("refused ") + what + " on the direct link of " + linkPeer + ": it names sender " + sender);
    return false;
}

void TTalvaneClient::HandleMessage(const TFrame& frame, const std::string& linkPeer)
{
    TMessageBody m = ReadMessageBody(frame.Body);
    if (!FromLinkPeer(m.Sender, linkPeer, "message")) {
        ++ForeignSenderFrames;
        return;
    }
    if (ReceivedMessages.Add(TReceivedMessageKeys::Key(m.Sender, m.SendDateTime))) {
        if (!FBlacklists.Contains(m.Sender) && CanReceiveMessage()) {
            auto message = std::make_unique<TTalvaneMessage>(m.Sender, m.Receiver, m.FontStr, m.MessageStr);
            message->MessageID = platform::WireTick(platform::GetTickCount64());
            message->SendDateTime = m.SendDateTime;
            DoReceivedMessage(std::move(message));
        }
    }
    // Acknowledged in every case, so the author stops resending; the sender's user box is
    // made on the way (and starts its negotiation).
    GetUser(m.Sender, false)->GetPtoPBox();
    SendMessageAck(m.Sender, m.MessageID);
}

void TTalvaneClient::HandleMessageAck(const TFrame& frame)
{
    std::string login;
    uint32_t id = 0;
    ReadMessageAckBody(frame.Body, login, id);
    TTalvaneMessage* pending = PendingMessages.Find(id);
    if (pending && SameText(pending->Sender, login)) PendingMessages.Extract(id);
}

void TTalvaneClient::HandleInputting(const TFrame& frame, const std::string& linkPeer)
{
    TFrameReader r = frame.Reader();
    r.ShortString();
    std::string sender = r.ShortString();
    bool inputting = r.Byte() == 1;
    if (!FromLinkPeer(sender, linkPeer, "typing notice")) {
        ++ForeignSenderFrames;
        return;
    }
    if (!FBlacklists.Contains(sender)) DoInputting(sender, inputting);
}

void TTalvaneClient::HandleShakeWindow(const TFrame& frame, const std::string& linkPeer)
{
    std::string sender = ReadChatSender(frame.Body);
    if (!FromLinkPeer(sender, linkPeer, "shake")) {
        ++ForeignSenderFrames;
        return;
    }
    if (!FBlacklists.Contains(sender)) DoShakeWindow(sender);
}

void TTalvaneClient::RegisterChatHandlers()
{
    // Frames on direct links: user boxes deliver them on the main thread already, other
    // boxes on the link's thread, from which they are handed over.
    auto onMain = [](const std::function<void()>& fn) {
        try {
            if (platform::IsMainThread())
                fn();
            else
                platform::Synchronize(fn);
        } catch (const std::exception&) {
            platform::LogCaught(platform::LogLevel::Warning, "chat", "chat frame from a direct link");
            // a malformed frame from a peer ends its own handling only
        }
    };
    TPtoPBoxList& boxes = BoxList();
    boxes.RegisterLinkHandler(mtMessage, [this, onMain](TTalvanePtoPBox& box, const TFrame& f, TBoxLinkKind) {
        std::string peer = box.PeerLogin;
        onMain([&] { HandleMessage(f, peer); });
    });
    boxes.RegisterLinkHandler(mtMessageAck, [this, onMain](TTalvanePtoPBox&, const TFrame& f, TBoxLinkKind) {
        onMain([&] { HandleMessageAck(f); });
    });
    boxes.RegisterLinkHandler(mtInputting, [this, onMain](TTalvanePtoPBox& box, const TFrame& f, TBoxLinkKind) {
        std::string peer = box.PeerLogin;
        onMain([&] { HandleInputting(f, peer); });
    });
    boxes.RegisterLinkHandler(mtShakeWindow, [this, onMain](TTalvanePtoPBox& box, const TFrame& f, TBoxLinkKind) {
        std::string peer = box.PeerLogin;
        onMain([&] { HandleShakeWindow(f, peer); });
    });

    TServerDispatcher& d = Dispatcher;
    d.Register(mtMessage, [this](const TFrame& f) { HandleMessage(f); });
    d.Register(mtMessageAck, [this](const TFrame& f) { HandleMessageAck(f); });
    d.Register(mtInputting, [this](const TFrame& f) { HandleInputting(f); });
    d.Register(mtShakeWindow, [this](const TFrame& f) { HandleShakeWindow(f); });
}

void TTalvaneClient::CheckPendingMessages()
{
    platform::Tick now = platform::GetTickCount64();
    for (uint32_t id : PendingMessages.OldestFirst()) {
        const TPendingMessageList::Entry* e = PendingMessages.FindEntry(id);
        if (!e) continue;   // a handler of an earlier report changed the list
        uint64_t age = platform::TickDiff(now, e->CreatedTick);
        if (age >= kFailAfterMs) {
            std::unique_ptr<TTalvaneMessage> failed = PendingMessages.Extract(id);
            failed->Failed = true;
            DoSendMessageFailed(std::move(failed));
        } else if (age >= kResendAfterMs) {
            auto resend = [this, id] {
                const TPendingMessageList::Entry* p = PendingMessages.FindEntry(id);
                if (!p) return;     // acknowledged or failed meanwhile
                TTalvaneMessage& m = *p->Message;
                try {
                    SendMessageData(m.Receiver, m.FontStr, m.MessageStr, m.MessageID, m.SendDateTime);
                } catch (const ETalvaneError&) {
                    platform::LogCaught(platform::LogLevel::Warning, "chat", "resending a pending message");
                }
            };
            if (age < kResetBoxAfterMs) {
                resend();
                continue;
            }
            // From 30 s on the receiver's box goes back to the server first; the resend
            // follows after the checker's pause, which it spends off the main thread.
            if (TTalvaneUser* user = FindUser(e->Message->Receiver))
                if (user->PtoPBox) user->PtoPBox->ResetToServer();
            DeferUpkeep(resend);
        }
    }
}

void TTalvaneClient::ClearChatLists()
{
    PendingMessages.Clear();
    ReceivedMessages.Clear();
}

} // namespace talvane
