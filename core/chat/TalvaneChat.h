// The two lists behind one-to-one chat: the sent messages that wait for their
// acknowledgement, and the keys of the messages already delivered (so a resent copy is
// acknowledged again but shown once). Also the frame builders and readers of the four chat
// messages, shared by the client, the scripted server and tests.
//
// Threads: the lists belong to the main thread; the frame functions are plain data and may
// be used on any thread.
#pragma once
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/contacts/TalvaneLists.h"
#include "platform/Tick.h"
#include "core/net/TalvaneProtocol.h"
#include "core/common/TalvaneRecords.h"

namespace talvane {

// Sent messages waiting for their acknowledgement, in the order they were made. The ID of a
// new message is the tick at its creation, or one past the last ID given while the tick lags
// behind it (TTickIdSequence), so IDs are unique without pausing; the age that decides
// resending and failure counts from the tick the entry was made, never from the ID.
class TPendingMessageList {
public:
    struct Entry {
        platform::Tick CreatedTick = 0;
        std::unique_ptr<TTalvaneMessage> Message;   // null: taken out, its place not yet let go
    };

    // The ID a message created at tick now gets.
    uint32_t NewID(platform::Tick now);
    // Puts the message after the others; its MessageID must be unique here. Returns the message.
    TTalvaneMessage& Insert(std::unique_ptr<TTalvaneMessage> message, platform::Tick createdTick);
    TTalvaneMessage* Find(uint32_t messageID) const;
    const Entry* FindEntry(uint32_t messageID) const;
    // Takes the entry out and hands its message back (nullptr when absent).
    std::unique_ptr<TTalvaneMessage> Extract(uint32_t messageID);
    // IDs from the oldest entry to the newest (the order the checker walks them).
    std::vector<uint32_t> OldestFirst() const;
    size_t Count() const { return count_; }
    bool Contains(uint32_t messageID) const { return Slot(messageID) != kAbsent; }
    void Clear();   // frees every message, no event (the session clean-up reports them first)

private:
    static constexpr size_t kAbsent = static_cast<size_t>(-1);
    // The table slot that holds messageID, kAbsent when none does.
    size_t Slot(uint32_t messageID) const;
    size_t Home(uint32_t messageID) const { return (messageID * 0x9E3779B1u) & mask_; }
    void Index(uint32_t messageID, uint64_t serial);
    void Unindex(size_t slot);
    // Rebuilds the table at size slots, and the entries without the places taken out.
    void Rebuild(size_t size);
    // Entries oldest first; entries_[i] has serial first_ + i. Most acknowledgements come in
    // the order their messages went, so the places let go are mostly at the front: one
    // pending entry costs no node of its own in a list or a map.
    std::deque<Entry> entries_;
    uint64_t first_ = 0;
    size_t count_ = 0;
    // Open addressing, ID to serial + 1 (0: an empty slot), at most half full.
    struct TSlot {
        uint32_t ID = 0;
        uint64_t Serial = 0;
    };
    std::vector<TSlot> table_;
    size_t mask_ = 0;
    TTickIdSequence ids_;
};

// Keys (sender, send time) of delivered messages. Bounded: the oldest keys go first once
// kCapacity is reached, so a peer cannot grow it without limit; a resent copy comes within
// a minute, long before its key would be dropped.
class TReceivedMessageKeys {
public:
    static constexpr size_t kCapacity = 20000;
    explicit TReceivedMessageKeys(size_t capacity = kCapacity) : capacity_(capacity) { }
    // The key of a message: the sender folded to lower case, then the send time in the
    // general format with 15 significant digits.
    static std::string Key(const std::string& sender, TDateTime sendDateTime);
    // The same written into room the caller keeps, without an allocation: a sender read from
    // a short string (255 bytes of GBK, at most 383 of UTF-8) and the time always fit.
    struct TKeyText {
        char Text[416];
        size_t Length = 0;
        std::string_view View() const { return { Text, Length }; }
    };
    static void Key(std::string_view sender, TDateTime sendDateTime, TKeyText& key);
    // Adds the key; false when it was already there (a repeat).
    bool Add(std::string_view key);
    // The same with the key's Hash, which a reading thread may work out beforehand.
    bool Add(std::string_view key, uint64_t hash);
    static uint64_t Hash(std::string_view key);
    bool Contains(std::string_view key) const;
    size_t Count() const { return count_; }
    void Clear();

private:
    static constexpr size_t kAbsent = static_cast<size_t>(-1);
    // The key's place in the ring, kAbsent when it is not kept.
    size_t Find(std::string_view key, uint64_t hash) const;
    // Takes the key at place out of the table.
    void Unlink(size_t place);
    size_t capacity_;
    // The key kept at place.
    std::string_view KeyAt(size_t place) const;
    // Writes key into place (new or dropped).
    void Store(size_t place, std::string_view key);
    // The keys in a ring, the oldest at head_ once it is full, each beside its hash and
    // length. A key of a login and a time fits its place's fixed room, read beside the
    // others; a longer one (a login of more than about 30 bytes) keeps its text in long_. A
    // dropped key's room is written over by the next, so keys cost no allocation, from the
    // first one on.
    static constexpr size_t kInlineKey = 48;
    std::unique_ptr<char[]> inline_;   // capacity_ * kInlineKey, touched as keys come
    std::vector<uint32_t> lengths_;
    std::vector<std::string> long_;    // by place; sized at the first long key
    std::vector<uint64_t> hashes_;
    size_t head_ = 0;
    size_t count_ = 0;
    // Open addressing over the ring (place + 1; 0 an empty slot), at most half full: one
    // probe or two per look-up, without a node per key.
    std::vector<uint32_t> table_;
    size_t mask_ = 0;
};

// ---- frames ----
// Each builder throws TProtocolError, before anything is sent, when a login, the font text
// or the message would not fit its length field or the frame would pass 32,767 bytes.
std::vector<uint8_t> BuildMessageFrame(const std::string& receiver, const std::string& sender,
    uint32_t messageID, TDateTime sendDateTime, const std::string& fontStr, const std::string& messageStr);
// The same into frame, whose room a sender of one message after another keeps (its size is
// the frame's; unspecified after a throw).
void BuildMessageFrameInto(std::vector<uint8_t>& frame, const std::string& receiver, const std::string& sender,
    uint32_t messageID, TDateTime sendDateTime, const std::string& fontStr, const std::string& messageStr);
std::vector<uint8_t> BuildMessageAckFrame(const std::string& login, uint32_t messageID);
std::vector<uint8_t> BuildInputtingFrame(const std::string& receiver, const std::string& sender, bool inputting);
std::vector<uint8_t> BuildShakeWindowFrame(const std::string& receiver, const std::string& sender);

struct TMessageBody {
    std::string Receiver, Sender;
    uint32_t MessageID = 0;
    TDateTime SendDateTime = 0;
    std::string FontStr, MessageStr;
};
// Readers throw TProtocolError on a short body.
TMessageBody ReadMessageBody(const std::vector<uint8_t>& body);
// The second login (the one that counts) and the ID.
void ReadMessageAckBody(const std::vector<uint8_t>& body, std::string& login, uint32_t& messageID);
// The sender named in a body of type 58, 70 or 160 (its second string).
std::string ReadChatSender(const std::vector<uint8_t>& body);

} // namespace talvane
