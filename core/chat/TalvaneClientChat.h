// One-to-one chat: messages with their pending list and acknowledgements, the received keys
// that drop repeats, typing notices and shakes. Frames come from the server connection and
// from the peers' direct links; the state checker resends and fails pending messages.
//
// Threads: main thread (asserted in debug builds), except the Do... methods: any thread,
// handed to the main thread.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/chat/TalvaneChat.h"
#include "core/common/TalvaneTypes.h"

namespace talvane {

class TTalvaneClient;
class TClientLink;
struct TFrame;

// The first argument is the client that fires the event. A message passed as
// std::unique_ptr belongs to the handler (freed at once when no handler is assigned).
using TTalvaneReceivedMessageEvent = std::function<void(TTalvaneClient& Sender, std::unique_ptr<TTalvaneMessage> TalvaneMessage)>;
using TTalvaneSendedMessageEvent = std::function<void(TTalvaneClient& Sender, TTalvaneMessage& TalvaneMessage)>;
using TTalvaneMessageAcknowledgedEvent = std::function<void(TTalvaneClient& Sender, uint32_t MessageID)>;
using TTalvaneSendMessageFailedEvent = std::function<void(TTalvaneClient& Sender, std::unique_ptr<TTalvaneMessage> TalvaneMessage)>;
using TTalvaneInputtingEvent = std::function<void(TTalvaneClient& Sender, const std::string& ALoginName, bool AInputting)>;
using TTalvaneShakeWindowEvent = std::function<void(TTalvaneClient& Sender, const std::string& ALoginName)>;

class TChatService {
public:
    // Registers the chat frames on the server connection and the boxes' direct links, the
    // resend step and the session clean-up that reports what is still pending.
    explicit TChatService(TClientLink& link);
    TChatService(const TChatService&) = delete;
    TChatService& operator=(const TChatService&) = delete;

    // Events. Assign on the main thread.
    TTalvaneReceivedMessageEvent OnReceivedMessage;
    TTalvaneSendedMessageEvent OnSendedMessage;
    TTalvaneSendMessageFailedEvent OnSendMessageFailed;
    // A pending message's acknowledgement, as its frame is handled (not at the end of the
    // batch it came in): the message has been taken off the pending list.
    TTalvaneMessageAcknowledgedEvent OnMessageAcknowledged;
    TTalvaneInputtingEvent OnInputting;
    TTalvaneShakeWindowEvent OnShakeWindow;

    void DoReceivedMessage(std::unique_ptr<TTalvaneMessage> TalvaneMessage);
    void DoSendedMessage(TTalvaneMessage& TalvaneMessage);
    void DoSendMessageFailed(std::unique_ptr<TTalvaneMessage> TalvaneMessage);
    void DoInputting(const std::string& ALoginName, bool AInputting);
    void DoShakeWindow(const std::string& ALoginName);

    // With peerLogin (the user box's senders).
    // SendMessage: StrSendMessageDisabled without the right; nothing for a blacklisted peer;
    // ETalvaneError when the message would not fit a frame, before it is queued or shown.
    // Otherwise it is queued as pending, shown through OnSendedMessage and sent (type 58).
    void SendMessage(const std::string& peerLogin, const std::string& fontStr, const std::string& messageStr);
    // Builds and sends one type 58 on the server connection (also the resend).
    void SendMessageData(const std::string& peerLogin, const std::string& fontStr, const std::string& messageStr,
        uint32_t messageID, TDateTime sendDateTime);
    // Type 59 to the author; nothing for ID 0.
    void SendMessageAck(const std::string& login, uint32_t messageID);
    // Types 70 and 160 through the peer's user box (over its direct link when it has one).
    void SendInputting(const std::string& peerLogin, bool inputting);
    void SendShakeWindow(const std::string& peerLogin);

    // The resend step of the state checker: each pending message, oldest first, is sent
    // again from 10 s on (from 30 s on after its receiver's box was reset to the server) and
    // reported through OnSendMessageFailed at 60 s.
    void CheckPendingMessages();
    // Frees the pending messages without an event and forgets the received keys (the session
    // clean-up reports each pending message failed through OnSendMessageFailed first).
    void ClearChatLists();
    // Sends the acknowledgements collected in the open batch now (before the link closes).
    void SendCollectedAcks();
    TPendingMessageList PendingMessages;
    TReceivedMessageKeys ReceivedMessages;
    // Messages, typing notices and shakes on a direct link that named another sender.
    uint64_t ForeignSenderFrames = 0;

private:
    // Tests hand frames over as a direct link would.
    friend struct TClientStateForTests;
    // Handlers of 58, 59, 70 and 160 (direct links' frames handed to the main thread).
    // linkPeer empty: from the server connection; else the peer login of the direct link it
    // came on, and a message, typing notice or shake that names another sender is dropped.
    void HandleMessage(const TFrame& frame, const std::string& linkPeer = {});
    void HandleMessageAck(const TFrame& frame);
    void HandleInputting(const TFrame& frame, const std::string& linkPeer = {});
    void HandleShakeWindow(const TFrame& frame, const std::string& linkPeer = {});
    void RegisterHandlers();
    // The session's end: each pending message reported failed, then the lists cleared.
    void FailPendingMessages();
    TClientLink& FLink;
    TDateTime FLastSendDateTime = 0;      // send time of the last new message
    std::vector<uint8_t> FFrameRoom;      // the room of the last message's frame, kept for the next
    // The acknowledgements of the messages taken in the open batch, joined frames in the order
    // the messages came; they leave in one send at its end. Shared with the step that sends
    // them, which finds it gone when the service is.
    std::shared_ptr<std::vector<uint8_t>> FAcks = std::make_shared<std::vector<uint8_t>>();
};

} // namespace talvane
