// Chat lists and frames: see TalvaneChat.h.
#include "core/chat/TalvaneChat.h"

#include <cstdio>

#include "core/contacts/TalvaneLists.h"

namespace talvane {

uint32_t TPendingMessageList::NewID(platform::Tick now)
{
    uint32_t id = ids_.Next(platform::WireTick(now));
    // Only an entry older than a whole turn of the tick could still hold it.
    while (Contains(id)) id = ids_.Next(platform::WireTick(now));
    return id;
}

TTalvaneMessage& TPendingMessageList::Insert(std::unique_ptr<TTalvaneMessage> message, platform::Tick createdTick)
{
    uint32_t id = message->MessageID;
    entries_.push_front(Entry{createdTick, std::move(message)});
    index_[id] = entries_.begin();
    return *entries_.front().Message;
}

const TPendingMessageList::Entry* TPendingMessageList::FindEntry(uint32_t messageID) const
{
    auto it = index_.find(messageID);
    return it == index_.end() ? nullptr : &*it->second;
}

TTalvaneMessage* TPendingMessageList::Find(uint32_t messageID) const
{
    const Entry* e = FindEntry(messageID);
    return e ? e->Message.get() : nullptr;
}

std::unique_ptr<TTalvaneMessage> TPendingMessageList::Extract(uint32_t messageID)
{
    auto it = index_.find(messageID);
    if (it == index_.end()) return nullptr;
    std::unique_ptr<TTalvaneMessage> message = std::move(it->second->Message);
    entries_.erase(it->second);
    index_.erase(it);
    return message;
}

std::vector<uint32_t> TPendingMessageList::OldestFirst() const
{
    std::vector<uint32_t> ids;
    ids.reserve(entries_.size());
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) ids.push_back(it->Message->MessageID);
    return ids;
}

void TPendingMessageList::Clear()
{
    index_.clear();
    entries_.clear();
}

std::string TReceivedMessageKeys::Key(const std::string& sender, TDateTime sendDateTime)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.15G", sendDateTime);
    return LowerKey(sender) + text;
}

bool TReceivedMessageKeys::Add(const std::string& key)
{
    if (!set_.insert(key).second) return false;
    order_.push_back(key);
    while (order_.size() > capacity_) {
        set_.erase(order_.front());
        order_.pop_front();
    }
    return true;
}

void TReceivedMessageKeys::Clear()
{
    order_.clear();
    set_.clear();
}

std::vector<uint8_t> BuildMessageFrame(const std::string& receiver, const std::string& sender,
    uint32_t messageID, TDateTime sendDateTime, const std::string& fontStr, const std::string& messageStr)
{
    TFrameWriter w(mtMessage);
    w.ShortString(receiver).ShortString(sender).U32(messageID).DateTime(sendDateTime);
    w.ShortString(fontStr).LongText(messageStr);
    return w.Finish();
}

std::vector<uint8_t> BuildMessageAckFrame(const std::string& login, uint32_t messageID)
{
    TFrameWriter w(mtMessageAck);
    w.ShortString(login).ShortString(login).U32(messageID);
    return w.Finish();
}

std::vector<uint8_t> BuildInputtingFrame(const std::string& receiver, const std::string& sender, bool inputting)
{
    TFrameWriter w(mtInputting);
    w.ShortString(receiver).ShortString(sender).Byte(inputting ? 1 : 0);
    return w.Finish();
}

std::vector<uint8_t> BuildShakeWindowFrame(const std::string& receiver, const std::string& sender)
{
    TFrameWriter w(mtShakeWindow);
    w.ShortString(receiver).ShortString(sender);
    return w.Finish();
}

TMessageBody ReadMessageBody(const std::vector<uint8_t>& body)
{
    TFrameReader r(body);
    TMessageBody m;
    m.Receiver = r.ShortString();
    m.Sender = r.ShortString();
    m.MessageID = r.U32();
    m.SendDateTime = r.DateTime();
    m.FontStr = r.ShortString();
    m.MessageStr = r.LongText();
    return m;
}

void ReadMessageAckBody(const std::vector<uint8_t>& body, std::string& login, uint32_t& messageID)
{
    TFrameReader r(body);
    r.ShortString();
    login = r.ShortString();
    messageID = r.U32();
}

std::string ReadChatSender(const std::vector<uint8_t>& body)
{
    TFrameReader r(body);
    r.ShortString();
    return r.ShortString();
}

} // namespace talvane
