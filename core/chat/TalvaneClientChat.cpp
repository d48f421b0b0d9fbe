// One-to-one chat: sending with the pending list, acknowledgements, the received keys
// that drop repeats, typing notices and shakes, and the resend step of the state checker.
#include "core/chat/TalvaneClientChat.h"

#include <any>
#include <memory>
#include <cstring>
#include <string_view>
#include <optional>
#include <utility>

#include "platform/Encoding.h"
#include "platform/Log.h"
#include "core/session/TalvaneClientTexts.h"
#include "core/session/TalvaneClientLink.h"
#include "core/streams/TalvanePtoPBox.h"
#include "core/disk/TalvaneNetWorkDiskTree.h"   // NowAsDateTime
#include "core/net/TalvaneSocket.h"
#include "core/net/ServerDispatcher.h"
#include "platform/MainThread.h"
#include "platform/Tick.h"

namespace talvane {

namespace {

constexpr uint32_t kResendAfterMs = 10000;
constexpr uint32_t kResetBoxAfterMs = 30000;
constexpr uint32_t kFailAfterMs = 60000;
constexpr TDateTime kSendTimeStep = 1e-9;
// A long message's frame room is let go rather than kept for the short ones after it.
constexpr size_t kFrameRoomKept = 4096;

std::vector<uint8_t> Refuse(const TProtocolError& e)
{
    throw ETalvaneError(std::string("Not sent: ") + e.what());
}

// A frame on a direct link speaks only for the link's peer.
bool FromLinkPeer(const std::string& sender, const std::string& linkPeer, const char* what)
{
    if (linkPeer.empty() || SameText(sender, linkPeer)) return true;
    platform::Log(platform::LogLevel::Warning, "chat",
        std::string("refused ") + what + " on the direct link of " + linkPeer + ": it names sender " + sender);
    return false;
}

// The acknowledgement of a message, empty when none goes: ID 0 is never acknowledged, and a
// login too long for the frame never came from the server.
std::vector<uint8_t> MessageAckFrame(const std::string& login, uint32_t messageID)
{
    if (messageID == 0) return {};
    try {
        return BuildMessageAckFrame(login, messageID);
    } catch (const TProtocolError&) {
        return {};   // a login that long never came from the server
    }
}

// An acknowledgement's bytes: a short login's fit the fixed room, a longer one's are apart.
class TAckBytes {
public:
    uint8_t* Data() { return long_.empty() ? inline_ : long_.data(); }
    size_t Size() const { return size_; }
    void Clear() { size_ = 0; }
    // The acknowledgement of messageID naming the sender as its bytes came in the message
    // (the server routes it by them); nothing for ID 0, which is never acknowledged.
    void Build(std::string_view senderWire, uint32_t messageID)
    {
        size_ = 0;
        if (messageID == 0) return;
        const size_t size = kFrameHeaderSize + 2 * (1 + senderWire.size()) + 4;
        if (size > sizeof inline_) long_.resize(size);
        uint8_t* out = Data();
        *out++ = mtMessageAck;
        *out++ = static_cast<uint8_t>(size);
        *out++ = static_cast<uint8_t>(size >> 8);
        for (int i = 0; i < 2; ++i) {
            *out++ = static_cast<uint8_t>(senderWire.size());
            if (!senderWire.empty()) std::memcpy(out, senderWire.data(), senderWire.size());
            out += senderWire.size();
        }
        for (int i = 0; i < 4; ++i) *out++ = static_cast<uint8_t>(messageID >> (8 * i));
        size_ = size;
    }

private:
    uint8_t inline_[64];
    size_t size_ = 0;
    std::vector<uint8_t> long_;
};

// A message as the reading thread makes it ready for its handler: the body read, the key
// that finds repeats, and the acknowledgement built. The handler takes the texts and the
// acknowledgement (mutable: the dispatcher hands frames over const, and each is handled
// once), so what the reader allocated is not copied again on the main thread.
struct TReadyMessage {
    mutable TMessageBody Body;
    TReceivedMessageKeys::TKeyText Key;
    uint64_t KeyHash = 0;
    mutable TAckBytes Ack;
};

TReadyMessage ReadyMessage(const std::vector<uint8_t>& body)
{
    TReadyMessage ready;
    ready.Body = ReadMessageBody(body);
    TReceivedMessageKeys::Key(ready.Body.Sender, ready.Body.SendDateTime, ready.Key);
    ready.KeyHash = TReceivedMessageKeys::Hash(ready.Key.View());
    // The sender's login as it came, not converted there and back (both ways per message).
    // ReadMessageBody found both logins whole, so their length bytes lie within the body.
    const size_t senderAt = 1 + size_t { body[0] };
    const std::string_view senderWire(reinterpret_cast<const char*>(body.data()) + senderAt + 1, body[senderAt]);
    ready.Ack.Build(senderWire, ready.Body.MessageID);
    return ready;
}

// An acknowledgement as the reader leaves it for the handler: the ID, and where the login
// that counts lies in the body. Plain and small, so it travels inside the frame's std::any
// without an allocation, and no text is made for the login. Only for bodies whose logins are
// ASCII (as logins are): any other body is read whole on the main thread, as before.
struct TReadyAck {
    uint32_t MessageID = 0;
    uint16_t LoginAt = 0;
    uint8_t LoginLength = 0;
};
static_assert(sizeof(TReadyAck) <= sizeof(void*), "kept inside std::any");

// Nothing for a body cut short or with a login beyond ASCII: the handler reads those itself.
std::optional<TReadyAck> ReadyAck(const std::vector<uint8_t>& body)
{
    // Laid out as ReadMessageAckBody reads it: a short string, the login, the ID.
    const size_t first = body.empty() ? 0 : body[0];
    const size_t loginAt = 1 + first + 1;
    if (body.empty() || loginAt > body.size()) return std::nullopt;
    const size_t length = body[loginAt - 1];
    const auto* text = reinterpret_cast<const char*>(body.data());
    if (loginAt + length + 4 > body.size() || !platform::IsAscii({ text + 1, first })
        || !platform::IsAscii({ text + loginAt, length }))
        return std::nullopt;
    const uint8_t* id = body.data() + loginAt + length;
    TReadyAck ready;
    ready.MessageID = static_cast<uint32_t>(id[0]) | static_cast<uint32_t>(id[1]) << 8
        | static_cast<uint32_t>(id[2]) << 16 | static_cast<uint32_t>(id[3]) << 24;
    ready.LoginAt = static_cast<uint16_t>(loginAt);
    ready.LoginLength = static_cast<uint8_t>(length);
    return ready;
}

} // namespace

TChatService::TChatService(TClientLink& link)
    : FLink(link)
{
    RegisterHandlers();
    // Chat messages are sent again and fail after 60 s. At the end of a session (logout,
    // lost link) they are reported failed: nothing is lost in silence.
    FLink.AddUpkeepStep(TUpkeepStep::PendingMessages, [this] { CheckPendingMessages(); });
    FLink.AddSessionCleanup(TSessionCleanup::PendingMessages, [this] { FailPendingMessages(); });
}

// ---- events ----

void TChatService::DoReceivedMessage(std::unique_ptr<TTalvaneMessage> TalvaneMessage)
{
    if (HandOffToMainThread([&] { DoReceivedMessage(std::move(TalvaneMessage)); })) return;
    if (OnReceivedMessage) OnReceivedMessage(FLink.Sender(), std::move(TalvaneMessage));
}

void TChatService::DoSendedMessage(TTalvaneMessage& TalvaneMessage)
{
    if (HandOffToMainThread([&] { DoSendedMessage(TalvaneMessage); })) return;
    if (OnSendedMessage) OnSendedMessage(FLink.Sender(), TalvaneMessage);
}

void TChatService::DoSendMessageFailed(std::unique_ptr<TTalvaneMessage> TalvaneMessage)
{
    if (HandOffToMainThread([&] { DoSendMessageFailed(std::move(TalvaneMessage)); })) return;
    if (OnSendMessageFailed) OnSendMessageFailed(FLink.Sender(), std::move(TalvaneMessage));
}

void TChatService::DoInputting(const std::string& ALoginName, bool AInputting)
{
    if (HandOffToMainThread([&] { DoInputting(ALoginName, AInputting); })) return;
    if (OnInputting) OnInputting(FLink.Sender(), ALoginName, AInputting);
}

void TChatService::DoShakeWindow(const std::string& ALoginName)
{
    if (HandOffToMainThread([&] { DoShakeWindow(ALoginName); })) return;
    if (OnShakeWindow) OnShakeWindow(FLink.Sender(), ALoginName);
}

// ---- sending ----

void TChatService::SendMessage(const std::string& peerLogin, const std::string& fontStr,
    const std::string& messageStr)
{
    platform::AssertMainThread();
    if (!FLink.HasRight(crSendMessage)) throw ETalvaneError(ClientTexts().StrSendMessageDisabled);
    if (FLink.Blacklisted(peerLogin)) return;
    // Written on this thread only: read without the lock other threads take.
    const std::string& own = FLink.LoginName();
    auto message = std::make_unique<TTalvaneMessage>(own, peerLogin, fontStr, messageStr);
    platform::Tick now = platform::GetTickCount64();
    message->MessageID = PendingMessages.NewID(now);
    // The receiver takes (sender, send time to 15 digits) as the identity of a message, so
    // two messages sent within the same few microseconds must not share a send time: each
    // new one is at least 1e-9 days (86 us) after the previous.
    TDateTime sendTime = NowAsDateTime();
    if (sendTime < FLastSendDateTime + kSendTimeStep) sendTime = FLastSendDateTime + kSendTimeStep;
    FLastSendDateTime = sendTime;
    message->SendDateTime = sendTime;
    // Built first: a message that cannot travel is refused before it is queued or shown. In
    // the room the last message's frame left; a send from the handler below makes its own.
    std::vector<uint8_t> frame = std::move(FFrameRoom);
    try {
        BuildMessageFrameInto(frame, peerLogin, own, message->MessageID, message->SendDateTime, fontStr,
            messageStr);
    } catch (const TProtocolError& e) {
        Refuse(e);      // raises it to the caller as the send's error
    }
    // The chat window talks to the peer's user box, which starts its negotiation.
    FLink.UserBox(peerLogin);
    TTalvaneMessage& queued = PendingMessages.Insert(std::move(message), now);
    uint32_t id = queued.MessageID;
    DoSendedMessage(queued);
    // The handler may not free it, but a lost connection during the event clears the list.
    if (!PendingMessages.Contains(id)) return;
    // Enciphered in place: the room is written over by the next message's frame anyway.
    FLink.SendServerFrameInPlace(frame.data(), frame.size());
    if (frame.capacity() <= kFrameRoomKept) FFrameRoom = std::move(frame);
    // The first message of a call goes at once; more sent from the same call (a burst) leave
    // together at its end instead of one write each.
    TSendJoin::JoinRestOfTurn();
}

void TChatService::SendMessageData(const std::string& peerLogin, const std::string& fontStr,
    const std::string& messageStr, uint32_t messageID, TDateTime sendDateTime)
{
    std::vector<uint8_t> frame;
    try {
        frame = BuildMessageFrame(peerLogin, FLink.LoginNameAnyThread(), messageID, sendDateTime, fontStr, messageStr);
    } catch (const TProtocolError& e) {
        Refuse(e);      // raises it to the caller as the send's error
    }
    FLink.SendServerFrame(std::move(frame));
}

void TChatService::SendMessageAck(const std::string& login, uint32_t messageID)
{
    std::vector<uint8_t> frame = MessageAckFrame(login, messageID);
    if (!frame.empty()) FLink.SendServerFrame(std::move(frame));
}

// Through the peer's user box: over its direct link when it has one, else the server.
static void SendThroughUserBox(TClientLink& link, const std::string& peerLogin, const std::vector<uint8_t>& frame)
{
    TTalvanePtoPBox* box = link.UserBox(peerLogin);
    if (box)
        box->SendData(frame);
    else
        link.SendServerFrame(frame);
}

void TChatService::SendInputting(const std::string& peerLogin, bool inputting)
{
    platform::AssertMainThread();
    std::vector<uint8_t> frame;
    try {
        frame = BuildInputtingFrame(peerLogin, FLink.LoginNameAnyThread(), inputting);
    } catch (const TProtocolError& e) {
        Refuse(e);      // raises it to the caller as the send's error
    }
    SendThroughUserBox(FLink, peerLogin, frame);
}

void TChatService::SendShakeWindow(const std::string& peerLogin)
{
    platform::AssertMainThread();
    std::vector<uint8_t> frame;
    try {
        frame = BuildShakeWindowFrame(peerLogin, FLink.LoginNameAnyThread());
    } catch (const TProtocolError& e) {
        Refuse(e);      // raises it to the caller as the send's error
    }
    SendThroughUserBox(FLink, peerLogin, frame);
}

// ---- frames ----

void TChatService::HandleMessage(const TFrame& frame, const std::string& linkPeer)
{
    // The server connection's reader made it ready; frames of direct links are read here.
    const TReadyMessage* ready = std::any_cast<TReadyMessage>(&frame.Prepared);
    std::optional<TReadyMessage> readHere;
    if (!ready) ready = &readHere.emplace(ReadyMessage(frame.Body));
    const TMessageBody& m = ready->Body;
    if (!FromLinkPeer(m.Sender, linkPeer, "message")) {
        ++ForeignSenderFrames;
        return;
    }
    // In a batch the acknowledgements go in one send (one lock, one write) at its end instead
    // of one each. This one joins them before the message is handed over: a handler that
    // ends the session sends what was collected, this one's too, before the link goes.
    std::vector<uint8_t>& acks = *FAcks;
    const bool joined = ready->Ack.Size() > 0 && TReadBatch::Open();
    const size_t ackAt = acks.size();
    if (joined) {
        acks.insert(acks.end(), ready->Ack.Data(), ready->Ack.Data() + ready->Ack.Size());
        ready->Ack.Clear();
    }
    if (ReceivedMessages.Add(ready->Key.View(), ready->KeyHash)) {
        if (!FLink.Blacklisted(m.Sender) && FLink.HasRight(crReceiveMessage)) {
            // The sender stays: the acknowledgement's user box below still names it.
            auto message = std::make_unique<TTalvaneMessage>(m.Sender, std::move(ready->Body.Receiver),
                std::move(ready->Body.FontStr), std::move(ready->Body.MessageStr));
            message->MessageID = platform::WireTick(platform::GetTickCount64());
            message->SendDateTime = m.SendDateTime;
            try {
                DoReceivedMessage(std::move(message));
            } catch (...) {
                // Not taken, so not acknowledged (unless a close sent it meanwhile); raised again.
                if (joined && acks.size() > ackAt) acks.resize(ackAt);
                throw;
            }
        }
    }
    // Acknowledged in every case, so the author stops resending; the sender's user box is
    // made on the way (and starts its negotiation).
    FLink.UserBox(m.Sender);
    if (!joined) {
        // Sent from the bytes the reader built, in place: nothing allocated or freed for it.
        if (ready->Ack.Size() > 0) {
            FLink.SendServerFrameInPlace(ready->Ack.Data(), ready->Ack.Size());
            ready->Ack.Clear();
        }
        return;
    }
    // Past a write's worth they go at once: the held bytes stay bounded, and the author hears
    // of the first ones while the rest are handled.
    if (acks.size() >= TSendJoin::kWriteHeldAt) {
        SendCollectedAcks();
        return;
    }
    if (!acks.empty() && !TReadBatch::Asked(FAcks.get())) {
        TReadBatch::AtEnd(FAcks.get(), [this, held = std::weak_ptr<std::vector<uint8_t>>(FAcks)] {
            if (held.lock()) SendCollectedAcks();
        });
    }
}

void TChatService::SendCollectedAcks()
{
    std::vector<uint8_t>& acks = *FAcks;
    if (acks.empty()) return;
    // Enciphered in place, frame by frame; the room is kept for the next batch.
    FLink.SendServerFrameInPlace(acks.data(), acks.size());
    acks.clear();
}

void TChatService::HandleMessageAck(const TFrame& frame)
{
    uint32_t messageID = 0;
    std::string_view login;
    std::string readHere;
    if (const TReadyAck* ready = std::any_cast<TReadyAck>(&frame.Prepared)) {
        messageID = ready->MessageID;
        login = std::string_view(reinterpret_cast<const char*>(frame.Body.data()) + ready->LoginAt, ready->LoginLength);
    } else {
        ReadMessageAckBody(frame.Body, readHere, messageID);
        login = readHere;
    }
    TTalvaneMessage* pending = PendingMessages.Find(messageID);
    if (!pending || !SameText(pending->Sender, login)) return;
    PendingMessages.Extract(messageID);
    if (OnMessageAcknowledged) OnMessageAcknowledged(FLink.Sender(), messageID);
}

void TChatService::HandleInputting(const TFrame& frame, const std::string& linkPeer)
{
    TFrameReader r = frame.Reader();
    r.ShortString();
    std::string sender = r.ShortString();
    bool inputting = r.Byte() == 1;
    if (!FromLinkPeer(sender, linkPeer, "typing notice")) {
        ++ForeignSenderFrames;
        return;
    }
    if (!FLink.Blacklisted(sender)) DoInputting(sender, inputting);
}

void TChatService::HandleShakeWindow(const TFrame& frame, const std::string& linkPeer)
{
    std::string sender = ReadChatSender(frame.Body);
    if (!FromLinkPeer(sender, linkPeer, "shake")) {
        ++ForeignSenderFrames;
        return;
    }
    if (!FLink.Blacklisted(sender)) DoShakeWindow(sender);
}

void TChatService::RegisterHandlers()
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
    TPtoPBoxList& boxes = FLink.BoxList();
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

    TServerDispatcher& d = FLink.Dispatcher();
    d.Register(mtMessage, [this](const TFrame& f) { HandleMessage(f); });
    d.Register(mtMessageAck, [this](const TFrame& f) { HandleMessageAck(f); });
    // Reading, keying and answering a message take no state: the reader does them.
    d.RegisterPrepare(mtMessage, [](const TFrame& f) { return std::any(ReadyMessage(f.Body)); });
    d.RegisterPrepare(mtMessageAck, [](const TFrame& f) {
        const std::optional<TReadyAck> ready = ReadyAck(f.Body);
        return ready ? std::any(*ready) : std::any();
    });
    d.Register(mtInputting, [this](const TFrame& f) { HandleInputting(f); });
    d.Register(mtShakeWindow, [this](const TFrame& f) { HandleShakeWindow(f); });
}

// ---- upkeep ----

void TChatService::CheckPendingMessages()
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
            FLink.ResetUserBoxToServer(e->Message->Receiver);
            FLink.DeferUpkeep(resend);
        }
    }
}

// Messages still waiting for their acknowledgement when the session ends are reported
// failed (marked Failed), one event each.
void TChatService::FailPendingMessages()
{
    for (uint32_t id : PendingMessages.OldestFirst()) {
        std::unique_ptr<TTalvaneMessage> message = PendingMessages.Extract(id);
        if (!message) continue;
        message->Failed = true;
        try {
            DoSendMessageFailed(std::move(message));
        } catch (...) {
            platform::LogCaught(platform::LogLevel::Warning, "upkeep", "session clean-up step");
        }
    }
    ClearChatLists();
}

void TChatService::ClearChatLists()
{
    PendingMessages.Clear();
    ReceivedMessages.Clear();
}

} // namespace talvane
