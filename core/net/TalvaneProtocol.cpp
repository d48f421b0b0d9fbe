/*
 * Maps frame type numbers to dispatch areas and names, and turns values into frame bytes and back.
 * A writer reserves the header, lets each field pass Need (the limit) before Extend (the room),
 * and fills in the length only when finished. The reader steps through a body with Take, which
 * refuses to go past the end. Numbers are little-endian and texts GBK on the wire, while callers
 * use UTF-8 except in the Raw methods. Misfits raise TProtocolError; the CheckShortString
 * functions raise ETalvaneError naming the field.
 */
#include "core/net/TalvaneProtocol.h"

#include "platform/Encoding.h"
#include "platform/Log.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

namespace talvane {

namespace {

struct TTypeEntry {
    uint8_t type;
    TMessageArea area; // None: has a name but is not dispatched on the server connection
    const char* name;
};

using A = TMessageArea;

// Every named type. The entries with an area form the server connection's dispatch table.
constexpr TTypeEntry kTypes[] = {
    { 0, A::Login, "mtRedirect" },
    { 1, A::Login, "mtHello" },
    { 2, A::None, "mtLogin" },
    { 3, A::Login, "mtLoginResult" },
    { 4, A::None, "mtGetFriendList" },
    { 5, A::Contacts, "mtFriendList" },
    { 6, A::None, "mtGetUserInformation" },
    { 7, A::Users, "mtUserInformation" },
    { 8, A::Users, "mtUserStateChanged" },
    { 9, A::None, "mtChangeState" },
    { 10, A::Session, "mtBeDropped" },
    { 11, A::None, "mtRegister" },
    { 12, A::Registration, "mtRegResult" },
    { 13, A::None, "mtSearchUser" },
    { 14, A::Contacts, "mtSearchResult" },
    { 15, A::Contacts, "mtAddFriendRequest" },
    { 16, A::Contacts, "mtAddFriendResponse" },
    { 17, A::AckStream, "mtHeadImageRequest" },
    { 18, A::AckStream, "mtHeadImageResponse" },
    { 19, A::AckStream, "mtStreamData" },
    { 20, A::AckStream, "mtStreamAck" },
    { 22, A::Users, "mtHeadImageChanged" },
    { 23, A::None, "mtSetDisplayNameAndWatchword" },
    { 24, A::Users, "mtBaseInformationChanged" },
    { 25, A::None, "mtChangePassword" },
    { 26, A::Registration, "mtChangePasswordResult" },
    { 27, A::None, "mtClearHeadImage" },
    { 28, A::None, "mtCapabilities" },
    { 29, A::Users, "mtUserInformationChanged" },
    { 30, A::Session, "mtHeartbeat" },
    { 31, A::Contacts, "mtDeleteFriend" },
    { 32, A::None, "mtGetBlacklist" },
    { 33, A::Contacts, "mtBlacklist" },
    { 34, A::Contacts, "mtAddToBlacklist" },
    { 35, A::Contacts, "mtRemoveFromBlacklist" },
    { 36, A::AckStream, "mtFileRequest" },
    { 37, A::AckStream, "mtFileResponse" },
    { 38, A::None, "mtRequestDownloadFile" },
    { 39, A::None, "mtGetWebTabs" },
    { 40, A::Services, "mtWebTabs" },
    { 41, A::None, "mtGetUserExInformation" },
    { 42, A::Users, "mtUserExInformation" },
    { 43, A::None, "mtModifyInformation" },
    { 44, A::Users, "mtModifyInformationResult" },
    { 46, A::Session, "mtUDPBasePort" },
    { 49, A::Box, "mtBoxTCPOffer" },
    { 50, A::None, "mtBoxTCPHello" },
    { 51, A::None, "mtBoxTCPAccepted" },
    { 52, A::Box, "mtBoxUDPOffer" },
    { 55, A::Box, "mtBoxUDPProbeRequest" },
    { 56, A::Box, "mtBoxUDPReady" },
    { 57, A::None, "mtBoxKeepAlive" },
    { 58, A::Chat, "mtMessage" },
    { 59, A::Chat, "mtMessageAck" },
    { 61, A::PtoPFile, "mtPtoPFileRequest" },
    { 62, A::PtoPFile, "mtPtoPFileResponse" },
    { 63, A::PtoPFile, "mtPtoPFileCancel" },
    { 64, A::PtoPFile, "mtPtoPFileReceiverCancel" },
    { 65, A::BlockStream, "mtFastStreamData" },
    { 66, A::BlockStream, "mtFastStreamAck" },
    { 67, A::BlockStream, "mtFastStreamStart" },
    { 68, A::BlockStream, "mtFastStreamFinished" },
    { 69, A::Services, "mtPleaseSendFace" },
    { 70, A::Chat, "mtInputting" },
    { 71, A::Audio, "mtAudioRequest" },
    { 72, A::Audio, "mtAudioResponse" },
    { 73, A::Audio, "mtAudioCancel" },
    { 74, A::Audio, "mtAudioStop" },
    { 75, A::Audio, "mtAudioConnected" },
    { 76, A::Audio, "mtAudioData" },
    { 77, A::Video, "mtVideoRequest" },
    { 78, A::Video, "mtVideoResponse" },
    { 79, A::Video, "mtVideoCancel" },
    { 80, A::Video, "mtVideoStop" },
    { 81, A::Video, "mtVideoConnected" },
    { 82, A::Video, "mtVideoFramePart" },
    { 83, A::Video, "mtVideoFrameAck" },
    { 112, A::None, "mtGetBranches" },
    { 113, A::Contacts, "mtBranches" },
    { 114, A::None, "mtCreateTeam" },
    { 115, A::Teams, "mtCreateTeamResult" },
    { 116, A::None, "mtGetMyTeams" },
    { 117, A::Teams, "mtMyTeams" },
    { 118, A::None, "mtGetTeamInformation" },
    { 119, A::Teams, "mtTeamInformation" },
    { 120, A::Teams, "mtDisbandTeam" },
    { 121, A::Teams, "mtQuitTeam" },
    { 122, A::Teams, "mtModifyTeamInformation" },
    { 123, A::Teams, "mtAddTeamMembers" },
    { 124, A::Teams, "mtRemoveTeamMembers" },
    { 125, A::None, "mtSearchTeam" },
    { 126, A::Teams, "mtSearchTeamResult" },
    { 127, A::Teams, "mtJoinTeamRequest" },
    { 128, A::Teams, "mtJoinTeamResponse" },
    { 129, A::Teams, "mtTeamMembersChanged" },
    { 130, A::Teams, "mtTeamMessage" },
    { 131, A::Teams, "mtPleaseUploadTeamFace" },
    { 132, A::AckStream, "mtTeamFaceRequest" },
    { 133, A::AckStream, "mtTeamFaceResponse" },
    { 134, A::None, "mtRequestFaceFile" },
    { 135, A::Services, "mtFaceFileReady" },
    { 144, A::None, "mtGetSystemMessages" },
    { 145, A::Services, "mtSystemMessage" },
    { 146, A::Services, "mtAdvertisement" },
    { 147, A::None, "mtAutomationTalk" },
    { 148, A::Users, "mtModifyRemark" },
    { 149, A::None, "mtGetRegisterCodeImage" },
    { 150, A::Registration, "mtRegisterCodeImage" },
    { 151, A::Services, "mtSetOfflineAutoResponse" },
    { 152, A::Services, "mtGetOfflineAutoResponse" },
    { 160, A::Chat, "mtShakeWindow" },
    { 161, A::Box, "mtBoxReset" },
    { 215, A::Folder, "mtFolderCompleted" },
    { 216, A::Folder, "mtFolderFileStart" },
    { 217, A::Folder, "mtFolderNextItem" },
    { 218, A::Folder, "mtFolderCreateDirectory" },
    { 219, A::Folder, "mtFolderReceiverReady" },
    { 220, A::Folder, "mtFolderReceiverCancel" },
    { 221, A::Folder, "mtFolderAccept" },
    { 222, A::Folder, "mtFolderDecline" },
    { 223, A::Folder, "mtFolderCancel" },
    { 224, A::Folder, "mtFolderRequest" },
    { 225, A::RemoteControl, "mtRemoteControlBeControlResponse" },
    { 226, A::RemoteControl, "mtRemoteControlControlCancelled" },
    { 227, A::RemoteControl, "mtRemoteControlControlResponse" },
    { 228, A::RemoteControl, "mtRemoteControlControlRequest" },
    { 229, A::RemoteControl, "mtRemoteControlCursorPosition" },
    { 230, A::RemoteControl, "mtRemoteControlInput" },
    { 231, A::RemoteControl, "mtRemoteControlRegionAck" },
    { 232, A::RemoteControl, "mtRemoteControlRegionBlock" },
    { 233, A::RemoteControl, "mtRemoteControlRegionHeader" },
    { 234, A::RemoteControl, "mtRemoteControlScreenSize" },
    { 235, A::RemoteControl, "mtRemoteControlConnected" },
    { 236, A::RemoteControl, "mtRemoteControlStop" },
    { 237, A::RemoteControl, "mtRemoteControlCancel" },
    { 238, A::RemoteControl, "mtRemoteControlResponse" },
    { 239, A::RemoteControl, "mtRemoteControlRequest" },
    { 249, A::Contacts, "mtGetBranchUsers" },
    { 250, A::None, "mtSetAddFriendMode" },
    { 251, A::Contacts, "mtGetAddFriendMode" },
    { 252, A::Services, "mtReceivedSMS" },
    { 253, A::Services, "mtSendSMS" },
    { 254, A::Services, "mtCustomMessage" },
    { 255, A::Services, "mtDBProcedure" },
};

// Index from type number to entry, so a lookup is one array access. Numbers that kTypes leaves
// out, such as 21, keep a null pointer, which each lookup must test.
struct TTypeTable {
    std::array<const TTypeEntry*, 256> byType {};
    constexpr TTypeTable()
    {
        // The order of kTypes does not matter, but a number listed twice would still compile and
        // the later entry would win.
        for (const auto& entry : kTypes)
            byType[entry.type] = &entry;
    }
};

constexpr TTypeTable kTable;

constexpr double kUnixEpochAsWireDays = 25569.0; // 1970-01-01 counted from 1899-12-30

} // namespace

// None has two meanings: a number without an entry (21) and a named type that is not dispatched
// here (2, mtLogin) look alike to the caller.
TMessageArea ServerMessageArea(uint8_t type)
{
    const TTypeEntry* entry = kTable.byType[type];
    return entry ? entry->area : TMessageArea::None;
}

std::string MessageTypeName(uint8_t type)
{
    const TTypeEntry* entry = kTable.byType[type];
    if (entry)
        return entry->name;
    // Numbers without an entry still give a usable text: 21 yields "type 21".
    return "type " + std::to_string(type);
}

const char* MessageAreaName(TMessageArea area)
{
    switch (area) {
    case A::None: return "none";
    case A::Login: return "login";
    case A::Session: return "session";
    case A::Registration: return "registration";
    case A::Users: return "users";
    case A::Contacts: return "contacts";
    case A::Teams: return "teams";
    case A::Services: return "services";
    case A::Box: return "box";
    case A::Chat: return "chat";
    case A::AckStream: return "acknowledged streams";
    case A::BlockStream: return "block stream";
    case A::PtoPFile: return "peer file transfer";
    case A::Folder: return "folder transfer";
    case A::RemoteControl: return "remote control";
    case A::Video: return "video";
    case A::Audio: return "audio";
    }
    return "?";
}

// Both directions count plain 86,400-second days with no time zone shift: Unix 43,200, noon UTC on
// 1970-01-01, becomes 25569.5, and 25569.5 turns back into 43,200.
double UnixToWireTime(double unixSeconds) { return unixSeconds / 86400.0 + kUnixEpochAsWireDays; }
double WireTimeToUnix(double wireDays) { return (wireDays - kUnixEpochAsWireDays) * 86400.0; }

// Items are not escaped, so one that itself holds a newline counts as two in ListItemCount. An
// empty list and a list of one empty item both give the empty text.
std::string JoinList(const std::vector<std::string>& items)
{
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i)
            out += '\n';
        out += items[i];
    }
    return out;
}

namespace {
// Items a list text holds, counted first: growing the vector moved them all several times over.
size_t ListItemCount(std::string_view text)
{
    // One more item than separators: "a\nb" holds one newline and two items, and "a\n" also two,
    // the second empty. Empty text is answered apart, since the formula would give one.
    return text.empty() ? 0 : static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
}
} // namespace

std::vector<TListSpan> SplitListSpans(std::string_view text)
{
    // Checked first because the casts below would silently drop the upper bits of a larger offset
    // or length.
    if (text.size() > UINT32_MAX)
        throw TProtocolError("list text too long");
    std::vector<TListSpan> spans;
    spans.reserve(ListItemCount(text));
    ForEachListItem(text, [&](size_t from, size_t length) {
        spans.push_back(TListSpan {static_cast<uint32_t>(from), static_cast<uint32_t>(length)});
    });
    return spans;
}

std::vector<std::string> SplitList(std::string_view text)
{
    std::vector<std::string> items;
    items.reserve(ListItemCount(text));
    ForEachListItem(text, [&](size_t from, size_t length) { items.emplace_back(text.data() + from, length); });
    return items;
}

// ---- writer ----

TFrameWriter::TFrameWriter(uint8_t type)
    : TFrameWriter(type, 64)
{
}

// buffer_ refers to the writer's own vector here. Its size is the room available, while size_
// counts the bytes written so far.
TFrameWriter::TFrameWriter(uint8_t type, size_t expectedSize)
    : buffer_(own_)
{
    // The estimate only sets the starting room, pulled between the header size and the frame
    // limit; it neither caps nor pads the frame.
    buffer_.resize(std::clamp<size_t>(expectedSize, kFrameHeaderSize, kMaxFrameSize));
    Extend(kFrameHeaderSize);
    buffer_[0] = type;
}

// Writes into the caller's vector, which must outlive this writer. Its earlier size does not
// matter, as FinishInPlace cuts or grows it to the frame's length.
TFrameWriter::TFrameWriter(uint8_t type, std::vector<uint8_t>& room)
    : buffer_(room)
{
    // The room's bytes are written over: a frame no longer than the one before costs no growth.
    Extend(kFrameHeaderSize);
    buffer_[0] = type;
}

// A reference cannot be rebound later, so the choice is made here: a writer with its own vector
// refers to the new own_, one over a caller's room keeps that room. Taking other.buffer_ in the
// first case would leave a reference into the old object. Do not write to other again.
TFrameWriter::TFrameWriter(TFrameWriter&& other) noexcept
    : own_(std::move(other.own_))
    , buffer_(&other.buffer_ == &other.own_ ? own_ : other.buffer_)
    , size_(other.size_)
    , finished_(other.finished_)
{
}

namespace {
[[noreturn]] void RefuseToWrite(bool finished, uint8_t type)
{
    if (finished)
        throw TProtocolError("frame already finished");
    throw TProtocolError("frame of type " + std::to_string(type) + " would exceed " + std::to_string(kMaxFrameSize)
        + " bytes");
}

// Lowest byte first, whatever the machine's own order: 300 (0x012C) with count 2 becomes 2C 01.
// Higher bytes of value are dropped, and count may be at most 8, as a wider shift is undefined.
void PutLittleEndian(uint8_t* at, uint64_t value, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
}
} // namespace

// Each field must pass here before Extend, which checks no limit itself. It raises before anything
// changes, so after a refused field the frame still holds exactly the fields before it.
void TFrameWriter::Need(size_t count) const
{
    // A finished writer may have handed its bytes over: its type is not read then.
    if (finished_ || size_ + count > static_cast<size_t>(kMaxFrameSize)) [[unlikely]]
        RefuseToWrite(finished_, finished_ ? uint8_t { 0 } : buffer_[0]);
}

// Reserved bytes may hold old contents, so the caller must fill them all. With 60 bytes written in
// a room of 64, ten more make 70 and the room doubles to 128; 200 more make 260, which doubling
// would not reach, so the room becomes 260.
uint8_t* TFrameWriter::Extend(size_t count)
{
    // Kept as an offset because the resize below may move the bytes; for the same reason a
    // returned pointer holds only until the next Extend.
    const size_t at = size_;
    size_ += count;
    // Grown by doubling, so a frame written field by field is not grown (and zeroed) field by field.
    if (size_ > buffer_.size())
        buffer_.resize(std::max(size_, std::min<size_t>(2 * buffer_.size(), kMaxFrameSize)));
    return buffer_.data() + at;
}

TFrameWriter& TFrameWriter::Byte(uint8_t value)
{
    Need(1);
    *Extend(1) = value;
    return *this;
}

TFrameWriter& TFrameWriter::U16(uint16_t value)
{
    Need(2);
    PutLittleEndian(Extend(2), value, 2);
    return *this;
}

TFrameWriter& TFrameWriter::U32(uint32_t value)
{
    Need(4);
    PutLittleEndian(Extend(4), value, 4);
    return *this;
}

TFrameWriter& TFrameWriter::I64(int64_t value)
{
    Need(8);
    PutLittleEndian(Extend(8), static_cast<uint64_t>(value), 8);
    return *this;
}

TFrameWriter& TFrameWriter::Double(double value)
{
    static_assert(sizeof(double) == 8);
    uint64_t bits;
    std::memcpy(&bits, &value, 8);
    return I64(static_cast<int64_t>(bits));
}

TFrameWriter& TFrameWriter::Bytes(const void* data, size_t count)
{
    Need(count);
    // An empty field may come with a null pointer, which memcpy must not be given even for 0
    // bytes. Need has still refused a finished writer.
    if (count)
        std::memcpy(Extend(count), data, count);
    return *this;
}

TFrameWriter& TFrameWriter::IPv4(std::string_view dotted)
{
    uint8_t parts[4];
    int n = 0;
    size_t i = 0;
    while (n < 4) {
        unsigned value = 0;
        size_t digits = 0;
        // Three digits at most keep value within 999. A fourth digit is left standing and fails as
        // a missing dot, or as trailing text after the last number. Leading zeros stay decimal, so
        // "010" is 10.
        while (i < dotted.size() && dotted[i] >= '0' && dotted[i] <= '9' && digits < 3) {
            value = value * 10 + static_cast<unsigned>(dotted[i] - '0');
            ++i;
            ++digits;
        }
        if (digits == 0 || value > 255)
            throw TProtocolError("not an IPv4 address: " + std::string(dotted));
        parts[n++] = static_cast<uint8_t>(value);
        if (n < 4) {
            if (i >= dotted.size() || dotted[i] != '.')
                throw TProtocolError("not an IPv4 address: " + std::string(dotted));
            ++i;
        }
    }
    if (i != dotted.size())
        throw TProtocolError("not an IPv4 address: " + std::string(dotted));
    return Bytes(parts, 4);
}

void CheckShortStringBytes(const char* field, size_t gbkBytes)
{
    if (gbkBytes > kMaxShortString)
        throw ETalvaneError(std::string(field) + " is longer than 255 bytes (" + std::to_string(gbkBytes) + ")");
}

// Measures the text as it would travel, not as UTF-8: a common Chinese character takes three bytes
// in UTF-8 but two in GBK, so 127 of them fit (254 bytes) and 128 (256) do not.
void CheckShortString(const char* field, std::string_view utf8)
{
    size_t bytes = 0;
    try {
        bytes = platform::GbkLength(utf8);
    } catch (const platform::EncodingError&) {
        // The caller's error, naming the field.
        throw ETalvaneError(std::string(field) + " has characters that GBK cannot carry");
    }
    CheckShortStringBytes(field, bytes);
}

TFrameWriter& TFrameWriter::ShortStringRaw(std::string_view bytes)
{
    if (bytes.size() > kMaxShortString)
        throw TProtocolError("text of " + std::to_string(bytes.size())
            + " bytes does not fit a short string (at most 255 bytes)");
    // Length byte and text are asked for together, so a frame without room for both gets neither.
    Need(1 + bytes.size());
    uint8_t* at = Extend(1 + bytes.size());
    at[0] = static_cast<uint8_t>(bytes.size());
    if (!bytes.empty())
        std::memcpy(at + 1, bytes.data(), bytes.size());
    return *this;
}

namespace {
// The GBK form of utf8, good until this thread's next call while utf8 lives: converted into
// room the thread keeps, so a text costs no allocation of its own on its way into a frame.
std::string_view ToWireText(std::string_view utf8)
{
    // ASCII is the same bytes in GBK: such a text is written as it stands, not copied first.
    if (platform::IsAscii(utf8))
        return utf8;
    thread_local std::string room;
    // What a text far longer than any frame carries left behind is let go.
    constexpr size_t kRoomKept = 1 << 16;
    // clear() would keep the memory; swapping with an empty string hands it to a temporary that
    // frees it at once.
    if (room.capacity() > kRoomKept)
        std::string().swap(room);
    try {
        platform::Utf8ToGbkInto(utf8, room);
    } catch (const platform::EncodingError&) {
        throw TProtocolError("text has characters that GBK cannot carry");     // the caller's error
    }
    return room;
}
} // namespace

TFrameWriter& TFrameWriter::ShortString(std::string_view utf8) { return ShortStringRaw(ToWireText(utf8)); }

TFrameWriter& TFrameWriter::LongTextRaw(std::string_view bytes)
{
    // Guards the two-byte prefix only; the limit of the whole frame is left to Need below.
    if (bytes.size() > 0xFFFF)
        throw TProtocolError("text of " + std::to_string(bytes.size()) + " bytes does not fit a long text");
    Need(2 + bytes.size());
    uint8_t* at = Extend(2 + bytes.size());
    PutLittleEndian(at, bytes.size(), 2);
    if (!bytes.empty())
        std::memcpy(at + 2, bytes.data(), bytes.size());
    return *this;
}

TFrameWriter& TFrameWriter::LongText(std::string_view utf8) { return LongTextRaw(ToWireText(utf8)); }

void TFrameWriter::FinishInPlace()
{
    if (finished_)
        throw TProtocolError("frame already finished");
    // From here on Need refuses every field and a second finish raises, so the length written
    // below cannot go stale.
    finished_ = true;
    buffer_.resize(size_);
    const size_t length = size_; // Need() kept it within kMaxFrameSize
    // The length counts the header too: a frame carrying one U32 states 3 + 4 = 7, written as 07
    // 00.
    buffer_[1] = static_cast<uint8_t>(length);
    buffer_[2] = static_cast<uint8_t>(length >> 8);
}

std::vector<uint8_t> TFrameWriter::Finish()
{
    FinishInPlace();
    // buffer_ is a reference, so without the move this would copy. A writer over a caller's room
    // gives that room's bytes away; FinishInPlace alone leaves them there.
    return std::move(buffer_);
}

// For a body that is already laid out. A count of 0 gives just a header, and one past the frame
// limit raises from Bytes.
std::vector<uint8_t> BuildFrame(uint8_t type, const void* body, size_t count)
{
    TFrameWriter writer(type);
    writer.Bytes(body, count);
    return writer.Finish();
}

// ---- reader ----

const uint8_t* TFrameReader::Take(size_t count)
{
    // Compared with what is left, because pos_ + count could wrap for a huge count. At offset 8 of
    // 10, two bytes pass and three raise, leaving pos_ unmoved.
    if (count > count_ - pos_)
        throw TProtocolError("frame body truncated: " + std::to_string(count) + " bytes wanted at offset "
            + std::to_string(pos_) + " of " + std::to_string(count_));
    const uint8_t* p = data_ + pos_;
    pos_ += count;
    return p;
}

uint8_t TFrameReader::Byte() { return *Take(1); }

uint16_t TFrameReader::U16()
{
    const uint8_t* p = Take(2);
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t TFrameReader::U32()
{
    const uint8_t* p = Take(4);
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16)
        | (static_cast<uint32_t>(p[3]) << 24);
}

int64_t TFrameReader::I64()
{
    const uint8_t* p = Take(8);
    uint64_t v = 0;
    // Starts at the top byte and pushes the earlier ones up by eight bits each round, so p[0] ends
    // lowest.
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return static_cast<int64_t>(v);
}

double TFrameReader::Double()
{
    uint64_t bits = static_cast<uint64_t>(I64());
    double value;
    std::memcpy(&value, &bits, 8);
    return value;
}

std::string TFrameReader::Bytes(size_t count)
{
    const uint8_t* p = Take(count);
    return std::string(reinterpret_cast<const char*>(p), count);
}

void TFrameReader::Skip(size_t count) { Take(count); }

std::string TFrameReader::IPv4()
{
    const uint8_t* p = Take(4);
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", p[0], p[1], p[2], p[3]);
    return text;
}

std::string TFrameReader::ShortStringRaw()
{
    // If the text behind the length byte is cut short, Take raises with that byte already
    // consumed; the reader does not step back.
    size_t length = Byte();
    return Bytes(length);
}

// Unlike Bytes it copies nothing, so the view must be used while the body still lives.
std::string_view TFrameReader::View(size_t count)
{
    const uint8_t* p = Take(count);
    return { reinterpret_cast<const char*>(p), count };
}

// Converted straight from the body: a copy of the raw bytes first cost one allocation more
// for every text past the string's own room (a message's font and text).
std::string TFrameReader::ShortString() { return platform::GbkToUtf8Lenient(View(Byte())); }

std::string TFrameReader::LongTextRaw()
{
    size_t length = U16();
    return Bytes(length);
}

std::string TFrameReader::LongText() { return platform::GbkToUtf8Lenient(View(U16())); }

// There is no length prefix to go by, so this fits only the last field of a body: it takes
// everything left.
std::string TFrameReader::RestRaw() { return Bytes(Remaining()); }

std::string TFrameReader::RestText() { return platform::GbkToUtf8Lenient(View(Remaining())); }

void LogRefusedFrame(const char* area, uint8_t type, const std::string& why)
{
    platform::Log(platform::LogLevel::Warning, area, "refused frame type " + std::to_string(type) + ": " + why);
}

} // namespace talvane
