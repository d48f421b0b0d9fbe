// Chat lists and frames: see TalvaneChat.h.
#include "core/chat/TalvaneChat.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <functional>

#include "core/contacts/TalvaneLists.h"
#include "platform/Encoding.h"

namespace talvane {

// Nothing is stored under the ID until Insert puts the message into the table.
uint32_t TPendingMessageList::NewID(platform::Tick now)
{
    uint32_t id = ids_.Next(platform::WireTick(now));
    // Only an entry older than a whole turn of the tick could still hold it.
    while (Contains(id)) id = ids_.Next(platform::WireTick(now));
    return id;
}

TTalvaneMessage& TPendingMessageList::Insert(std::unique_ptr<TTalvaneMessage> message, platform::Tick createdTick)
{
    // Read now, because the message is moved into its entry before the ID is indexed.
    const uint32_t id = message->MessageID;
    // Places let go in the middle (an entry still waiting before them) are dropped once they
    // outnumber the live entries, so a slow acknowledgement does not hold every later place.
    if (entries_.size() >= 64 && entries_.size() > 2 * count_ + 32)
        Rebuild(std::max<size_t>(64, std::bit_ceil((count_ + 1) * 4)));
    // Must come before the new entry is added, since Rebuild numbers the serials anew from 0 and
    // the serial below counts from first_. 32 entries fit 64 slots; the 33rd doubles the table to
    // 128.
    if ((count_ + 1) * 2 > table_.size()) Rebuild(std::max<size_t>(64, table_.size() * 2));
    entries_.push_back(Entry{createdTick, std::move(message)});
    Index(id, first_ + entries_.size() - 1);
    ++count_;
    // The message itself lives on the heap, so the reference survives later rebuilds until the
    // list lets the message go.
    return *entries_.back().Message;
}

// Probes from the ID's home slot to the first empty one. It ends because at least half of the
// slots are empty, and it finds every ID because Index and Unindex leave no gap between a home and
// its slot.
size_t TPendingMessageList::Slot(uint32_t messageID) const
{
    if (table_.empty()) return kAbsent;
    for (size_t slot = Home(messageID); table_[slot].Serial; slot = (slot + 1) & mask_)
        if (table_[slot].ID == messageID) return slot;
    return kAbsent;
}

void TPendingMessageList::Index(uint32_t messageID, uint64_t serial)
{
    size_t slot = Home(messageID);
    while (table_[slot].Serial) slot = (slot + 1) & mask_;
    table_[slot] = TSlot{messageID, serial + 1};
}

// Just emptying the slot would cut the probe run and make IDs behind it impossible to find, so the
// hole travels to where it can be cleared without harm.
void TPendingMessageList::Unindex(size_t hole)
{
    // IDs probed past the hole move back into it, unless their own slot lies between.
    for (size_t next = (hole + 1) & mask_; table_[next].Serial; next = (next + 1) & mask_) {
        const size_t home = Home(table_[next].ID);
        // The second case is a run that wraps round the table's end. With 64 slots, hole 62 and
        // next 1, an ID with home 63 or 0 stays, while one with home 61 moves into the hole.
        const bool stays = hole <= next ? (home > hole && home <= next) : (home > hole || home <= next);
        if (stays) continue;
        table_[hole] = table_[next];
        hole = next;
    }
    table_[hole] = TSlot{};
}

// The size must be a power of two, as mask_ is size minus one, and larger than the number of live
// entries, or probing would find no empty slot.
void TPendingMessageList::Rebuild(size_t size)
{
    std::deque<Entry> kept;
    for (Entry& e : entries_)
        if (e.Message) kept.push_back(std::move(e));
    entries_.swap(kept);
    first_ = 0;
    table_.assign(size, TSlot{});
    mask_ = size - 1;
    // The ID is read back from the message, so MessageID must not change while the message waits
    // here.
    for (size_t i = 0; i < entries_.size(); ++i) Index(entries_[i].Message->MessageID, i);
}

const TPendingMessageList::Entry* TPendingMessageList::FindEntry(uint32_t messageID) const
{
    const size_t slot = Slot(messageID);
    // A stored Serial of 11 with first_ at 8 means entries_[2]. The pointer must not be kept
    // across an Insert, whose rebuild may move the entries.
    return slot == kAbsent ? nullptr : &entries_[table_[slot].Serial - 1 - first_];
}

TTalvaneMessage* TPendingMessageList::Find(uint32_t messageID) const
{
    const Entry* e = FindEntry(messageID);
    return e ? e->Message.get() : nullptr;
}

std::unique_ptr<TTalvaneMessage> TPendingMessageList::Extract(uint32_t messageID)
{
    const size_t slot = Slot(messageID);
    if (slot == kAbsent) return nullptr;
    // Moving the message out leaves a null pointer, the mark of a place let go. The serial has to
    // be read before Unindex, which may put another ID into this slot.
    std::unique_ptr<TTalvaneMessage> message = std::move(entries_[table_[slot].Serial - 1 - first_].Message);
    Unindex(slot);
    --count_;
    // Only places dropped at the front change first_. Of A, B and C, taking B leaves its place
    // standing; taking A afterwards lets both go and raises first_ by two.
    while (!entries_.empty() && !entries_.front().Message) {
        entries_.pop_front();
        ++first_;
    }
    while (!entries_.empty() && !entries_.back().Message) entries_.pop_back();
    return message;
}

// The IDs are copied, so a caller may extract entries while walking them; an ID may then be gone
// when its turn comes.
std::vector<uint32_t> TPendingMessageList::OldestFirst() const
{
    std::vector<uint32_t> ids;
    ids.reserve(count_);
    for (const Entry& e : entries_)
        if (e.Message) ids.push_back(e.Message->MessageID);
    return ids;
}

// ids_ is left alone, so the sequence of IDs goes on across a clear.
void TPendingMessageList::Clear()
{
    entries_.clear();
    first_ = 0;
    count_ = 0;
    table_.clear();
    mask_ = 0;
}

void TReceivedMessageKeys::Key(std::string_view sender, TDateTime sendDateTime, TKeyText& key)
{
    // The text "%.15G" gives (to_chars is defined as printf's %.15g), without printf's cost.
    char text[64];
    // Fifteen digits with sign, point, leading zeros or exponent take about two dozen characters
    // at most, so 64 are enough.
    const auto written = std::to_chars(text, text + sizeof text, sendDateTime, std::chars_format::general, 15);
    const size_t timeLength = static_cast<size_t>(written.ptr - text);
    if (sender.size() + timeLength > sizeof key.Text)
        throw TProtocolError("a sender of " + std::to_string(sender.size()) + " bytes is longer than a login");
    char* out = key.Text;
    for (char c : sender)
        *out++ = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    // A finite time has a letter only in its exponent, which to_chars writes as "e" and the key
    // needs as "E".
    for (size_t i = 0; i < timeLength; ++i)
        *out++ = text[i] >= 'a' && text[i] <= 'z' ? static_cast<char>(text[i] - 'a' + 'A') : text[i];
    key.Length = static_cast<size_t>(out - key.Text);
}

std::string TReceivedMessageKeys::Key(const std::string& sender, TDateTime sendDateTime)
{
    TKeyText key;
    Key(sender, sendDateTime, key);
    return std::string(key.View());
}

// std::hash is only sure to repeat its values within one run of the program, so a hash must not be
// saved or sent.
uint64_t TReceivedMessageKeys::Hash(std::string_view key) { return std::hash<std::string_view>{}(key); }

bool TReceivedMessageKeys::Add(std::string_view key) { return Add(key, Hash(key)); }

// The hash must be Hash(key): another value would start the probe elsewhere, and a repeat would
// pass as new.
bool TReceivedMessageKeys::Add(std::string_view key, uint64_t hash)
{
    // With no capacity nothing is remembered, and every key counts as new.
    if (capacity_ == 0) return true;
    if (table_.empty()) {
        // A power of two at least twice the capacity: 20000 keys get 65536 slots, so every probe
        // meets an empty one.
        size_t size = 16;
        while (size < capacity_ * 2) size <<= 1;
        table_.assign(size, 0);
        mask_ = size - 1;
        // Reserved whole, so filling the ring never moves every key kept; the pages are
        // touched only as keys come.
        inline_.reset(new char[capacity_ * kInlineKey]);
        lengths_.reserve(capacity_);
        hashes_.reserve(capacity_);
    }
    if (Find(key, hash) != kAbsent) return false;
    size_t place;
    if (count_ < capacity_) {
        place = hashes_.size();
        lengths_.push_back(0);
        hashes_.push_back(hash);
        ++count_;
    } else {
        // The ring is full, so the oldest key makes room. Unlink must run before its hash is
        // overwritten, since it finds the table slot by that hash.
        place = head_;
        Unlink(place);
        hashes_[place] = hash;
        head_ = (head_ + 1) % capacity_;
    }
    Store(place, key);
    size_t slot = hash & mask_;
    while (table_[slot]) slot = (slot + 1) & mask_;
    table_[slot] = static_cast<uint32_t>(place + 1);
    return true;
}

bool TReceivedMessageKeys::Contains(std::string_view key) const
{
    // Find reads a slot at once, so a table not yet made is ruled out first.
    return !table_.empty() && Find(key, Hash(key)) != kAbsent;
}

size_t TReceivedMessageKeys::Find(std::string_view key, uint64_t hash) const
{
    for (size_t slot = hash & mask_; table_[slot]; slot = (slot + 1) & mask_) {
        const size_t place = table_[slot] - 1;
        // Comparing hashes first means that the text of other keys in the run is hardly ever read.
        if (hashes_[place] == hash && KeyAt(place) == key) return place;
    }
    return kAbsent;
}

// The view points into the ring's own room and holds only until the place is stored anew or the
// list is cleared.
std::string_view TReceivedMessageKeys::KeyAt(size_t place) const
{
    const size_t length = lengths_[place];
    if (length > kInlineKey) return long_[place];
    return { inline_.get() + place * kInlineKey, length };
}

void TReceivedMessageKeys::Store(size_t place, std::string_view key)
{
    lengths_[place] = static_cast<uint32_t>(key.size());
    if (key.size() <= kInlineKey) {
        std::memcpy(inline_.get() + place * kInlineKey, key.data(), key.size());
        // A long key dropped from here lets go of its text.
        if (!long_.empty()) std::string().swap(long_[place]);
        return;
    }
    // Sized for the whole ring at once, so that KeyAt can index it by any place.
    if (long_.empty()) long_.resize(capacity_);
    long_[place] = key;
}

// The key at place must be in the table, or the first search would not stop at its slot. The hole
// is then closed as in TPendingMessageList::Unindex, with homes taken from the kept hashes.
void TReceivedMessageKeys::Unlink(size_t place)
{
    size_t hole = hashes_[place] & mask_;
    while (table_[hole] != place + 1) hole = (hole + 1) & mask_;
    // Keys probed past the hole move back into it, unless their own slot lies between.
    for (size_t next = (hole + 1) & mask_; table_[next]; next = (next + 1) & mask_) {
        const size_t home = hashes_[table_[next] - 1] & mask_;
        const bool stays = hole <= next ? (home > hole && home <= next) : (home > hole || home <= next);
        if (stays) continue;
        table_[hole] = table_[next];
        hole = next;
    }
    table_[hole] = 0;
}

// An empty table_ makes the next Add set up all the storage again.
void TReceivedMessageKeys::Clear()
{
    inline_.reset();
    lengths_.clear();
    long_.clear();
    hashes_.clear();
    head_ = 0;
    count_ = 0;
    table_.clear();
    mask_ = 0;
}

void BuildMessageFrameInto(std::vector<uint8_t>& frame, const std::string& receiver, const std::string& sender,
    uint32_t messageID, TDateTime sendDateTime, const std::string& fontStr, const std::string& messageStr)
{
    // GBK never takes more bytes than UTF-8 for what it carries: room for the whole frame at once.
    frame.reserve(std::min<size_t>(kFrameHeaderSize + 1 + receiver.size() + 1 + sender.size() + 4 + 8 + 1
            + fontStr.size() + 2 + messageStr.size(), kMaxFrameSize));
    TFrameWriter w(mtMessage, frame);
    // ReadMessageBody reads the fields in this same order, so the two must change together.
    w.ShortString(receiver).ShortString(sender).U32(messageID).DateTime(sendDateTime).ShortString(fontStr).LongText(messageStr);
    w.FinishInPlace();
}

std::vector<uint8_t> BuildMessageFrame(const std::string& receiver, const std::string& sender,
    uint32_t messageID, TDateTime sendDateTime, const std::string& fontStr, const std::string& messageStr)
{
    std::vector<uint8_t> frame;
    BuildMessageFrameInto(frame, receiver, sender, messageID, sendDateTime, fontStr, messageStr);
    return frame;
}

std::vector<uint8_t> BuildMessageAckFrame(const std::string& login, uint32_t messageID)
{
    TFrameWriter w(mtMessageAck);
    // The login fills both places; ReadMessageAckBody skips the first and returns the second.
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
    // Read only to move the reader on to the second login.
    r.ShortString();
    login = r.ShortString();
    messageID = r.U32();
}

// Works for different frame types because their builders all write the receiver first and the
// sender second; what follows is left unread.
std::string ReadChatSender(const std::vector<uint8_t>& body)
{
    TFrameReader r(body);
    r.ShortString();
    return r.ShortString();
}

} // namespace talvane
