// Message frame of the server connection, the direct peer links and the network-disk link:
// one type byte, a 16-bit little-endian total length (header included, read as signed, so
// 3..32,767 bytes), then the body. Integers little-endian; short strings one length byte and
// GBK bytes; long texts a 16-bit length; lists joined with line feeds; times 8-byte doubles
// counting days since 1899-12-30.
//
// Threads: everything here is plain data and may be used on any thread; one writer or
// reader object belongs to one thread at a time.
#pragma once
#include "core/common/TalvaneTypes.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace talvane {

// Raised on a frame that cannot be built (too long, a string over its length byte) or read
// (truncated body, length field out of range).
class TProtocolError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr int kFrameHeaderSize = 3;
inline constexpr int kMaxFrameSize = 32767;
inline constexpr int kMaxFrameBody = kMaxFrameSize - kFrameHeaderSize;
inline constexpr size_t kMaxShortString = 255;

// The one rule for a short string the user gives (an away text, a nickname, a form field):
// it travels whole or is refused, never cut. Each throws ETalvaneError naming the field when
// the text is over 255 GBK bytes; the first also when it has no GBK form.
void CheckShortString(const char* field, std::string_view utf8);
void CheckShortStringBytes(const char* field, size_t gbkBytes);

// The one-byte type that opens every frame. The comment of each group names the area whose
// handlers own its bodies; (s) marks numbers the client only sends on the server connection
// (never dispatched there), (p) numbers that only travel on direct peer links.
enum TTalvaneMessageType : uint8_t {
    // Connecting and logging in
    mtRedirect = 0,
    mtHello = 1,
    mtLogin = 2, // (s)
    mtLoginResult = 3,
    // Session upkeep
    mtChangeState = 9, // (s)
    mtBeDropped = 10,
    mtCapabilities = 28, // (s)
    mtHeartbeat = 30,
    mtUDPBasePort = 46,
    // Registration and password change
    mtRegister = 11, // (s)
    mtRegResult = 12,
    mtChangePassword = 25, // (s)
    mtChangePasswordResult = 26,
    mtGetRegisterCodeImage = 149, // (s)
    mtRegisterCodeImage = 150,
    // Users and presence
    mtGetUserInformation = 6, // (s)
    mtUserInformation = 7,
    mtUserStateChanged = 8,
    mtHeadImageChanged = 22,
    mtSetDisplayNameAndWatchword = 23, // (s)
    mtBaseInformationChanged = 24,
    mtClearHeadImage = 27, // (s)
    mtUserInformationChanged = 29,
    mtGetUserExInformation = 41, // (s)
    mtUserExInformation = 42,
    mtModifyInformation = 43, // (s)
    mtModifyInformationResult = 44,
    mtModifyRemark = 148,
    // Contact lists, organisation tree, search and friend requests
    mtGetFriendList = 4, // (s)
    mtFriendList = 5,
    mtSearchUser = 13, // (s)
    mtSearchResult = 14,
    mtAddFriendRequest = 15,
    mtAddFriendResponse = 16,
    mtDeleteFriend = 31,
    mtGetBlacklist = 32, // (s)
    mtBlacklist = 33,
    mtAddToBlacklist = 34,
    mtRemoveFromBlacklist = 35,
    mtGetBranches = 112, // (s)
    mtBranches = 113,
    mtGetBranchUsers = 249,
    mtSetAddFriendMode = 250, // (s)
    mtGetAddFriendMode = 251,
    // Teams
    mtCreateTeam = 114, // (s)
    mtCreateTeamResult = 115,
    mtGetMyTeams = 116, // (s)
    mtMyTeams = 117,
    mtGetTeamInformation = 118, // (s)
    mtTeamInformation = 119,
    mtDisbandTeam = 120,
    mtQuitTeam = 121,
    mtModifyTeamInformation = 122,
    mtAddTeamMembers = 123,
    mtRemoveTeamMembers = 124,
    mtSearchTeam = 125, // (s)
    mtSearchTeamResult = 126,
    mtJoinTeamRequest = 127,
    mtJoinTeamResponse = 128,
    mtTeamMembersChanged = 129,
    mtTeamMessage = 130,
    mtPleaseUploadTeamFace = 131,
    // Server services
    mtRequestDownloadFile = 38, // (s)
    mtGetWebTabs = 39, // (s)
    mtWebTabs = 40,
    mtPleaseSendFace = 69,
    mtRequestFaceFile = 134, // (s)
    mtFaceFileReady = 135,
    mtGetSystemMessages = 144, // (s)
    mtSystemMessage = 145,
    mtAdvertisement = 146,
    mtAutomationTalk = 147, // (s)
    mtSetOfflineAutoResponse = 151,
    mtGetOfflineAutoResponse = 152,
    mtReceivedSMS = 252,
    mtSendSMS = 253,
    mtCustomMessage = 254,
    mtDBProcedure = 255,
    // Peer-to-peer box (47, 48 and 53 are UDP numbers this client never uses)
    mtBoxTCPOffer = 49,
    mtBoxTCPHello = 50, // (p)
    mtBoxTCPAccepted = 51, // (p)
    mtBoxUDPOffer = 52,
    mtBoxUDPProbeRequest = 55,
    mtBoxUDPReady = 56,
    mtBoxKeepAlive = 57, // (p)
    mtBoxReset = 161,
    // Chat messages, typing notices and shakes
    mtMessage = 58,
    mtMessageAck = 59,
    mtInputting = 70,
    mtShakeWindow = 160,
    // Acknowledged streams (7 leaves the client on a stream's connection; arriving, it is
    // always mtUserInformation)
    mtCancelStream = 7,
    mtHeadImageRequest = 17,
    mtHeadImageResponse = 18,
    mtStreamData = 19,
    mtStreamAck = 20,
    mtFileRequest = 36,
    mtFileResponse = 37,
    mtTeamFaceRequest = 132,
    mtTeamFaceResponse = 133,
    // Block stream
    mtFastStreamData = 65,
    mtFastStreamAck = 66,
    mtFastStreamStart = 67,
    mtFastStreamFinished = 68,
    // Peer-to-peer file transfer
    mtPtoPFileRequest = 61,
    mtPtoPFileResponse = 62,
    mtPtoPFileCancel = 63,
    mtPtoPFileReceiverCancel = 64,
    // Folder transfer
    mtFolderCompleted = 215,
    mtFolderFileStart = 216,
    mtFolderNextItem = 217,
    mtFolderCreateDirectory = 218,
    mtFolderReceiverReady = 219,
    mtFolderReceiverCancel = 220,
    mtFolderAccept = 221,
    mtFolderDecline = 222,
    mtFolderCancel = 223,
    mtFolderRequest = 224,
    // Remote control
    mtRemoteControlBeControlResponse = 225,
    mtRemoteControlControlCancelled = 226,
    mtRemoteControlControlResponse = 227,
    mtRemoteControlControlRequest = 228,
    mtRemoteControlCursorPosition = 229,
    mtRemoteControlInput = 230,
    mtRemoteControlRegionAck = 231,
    mtRemoteControlRegionBlock = 232,
    mtRemoteControlRegionHeader = 233,
    mtRemoteControlScreenSize = 234,
    mtRemoteControlConnected = 235,
    mtRemoteControlStop = 236,
    mtRemoteControlCancel = 237,
    mtRemoteControlResponse = 238,
    mtRemoteControlRequest = 239,
    // Video talk
    mtVideoRequest = 77,
    mtVideoResponse = 78,
    mtVideoCancel = 79,
    mtVideoStop = 80,
    mtVideoConnected = 81,
    mtVideoFramePart = 82,
    mtVideoFrameAck = 83,
    // Audio talk
    mtAudioRequest = 71,
    mtAudioResponse = 72,
    mtAudioCancel = 73,
    mtAudioStop = 74,
    mtAudioConnected = 75,
    mtAudioData = 76,
};

// The area whose handlers own the bodies of a type arriving on the server connection.
enum class TMessageArea : uint8_t {
    None, // not dispatched on the server connection: an unknown type there
    Login,
    Session,
    Registration,
    Users,
    Contacts,
    Teams,
    Services,
    Box,
    Chat,
    AckStream,
    BlockStream,
    PtoPFile,
    Folder,
    RemoteControl,
    Video,
    Audio,
};

// The area of a type in the server connection's dispatch table (116 types), or None.
TMessageArea ServerMessageArea(uint8_t type);
inline bool IsServerDispatched(uint8_t type) { return ServerMessageArea(type) != TMessageArea::None; }
// Name of a type ("mtHello"), or "type N" for a number without one. For diagnostics.
std::string MessageTypeName(uint8_t type);
const char* MessageAreaName(TMessageArea area);

// TTalvaneLoginState, TTalvaneLoginResultType and TTalvaneRegResultType: TalvaneTypes.h.

enum TTalvanePtoPBoxMode : uint8_t { bmServer = 0, bmTCPIn = 1, bmTCPOut = 2, bmUDP = 3 };

enum TTransmitDirection : uint8_t { tdSend = 0, tdReceive = 1 };

// Password digest the server asks for in its hello.
enum TPasswordMode : uint8_t { pmPlain = 0, pmMD5 = 1, pmCrypt = 2 };

// Times on the wire: days since 1899-12-30 with the time of day as the fraction.
double UnixToWireTime(double unixSeconds);
double WireTimeToUnix(double wireDays);

// Lists travel as one text joined with line feeds. An empty text is an empty list; any
// other text has one item more than it has line feeds, empty ones included. A carriage
// return that ends an item is dropped (texts from the original platform may carry CR LF).
std::string JoinList(const std::vector<std::string>& items);
std::vector<std::string> SplitList(std::string_view text);

// Where each item of a list text lies in it, by the rule above, without copying a byte: a
// page of a thousand records is some twenty thousand items. Texts past 4 GiB throw
// TProtocolError.
struct TListSpan {
    uint32_t From = 0, Length = 0;
    bool operator==(const TListSpan&) const = default;
};
std::vector<TListSpan> SplitListSpans(std::string_view text);

// The rule itself: item(from, length) for each item in order. Inline, so that SplitList
// makes its strings in the one pass instead of through a vector of spans.
template <class F>
void ForEachListItem(std::string_view text, F&& item)
{
    if (text.empty())
        return;
    size_t start = 0;
    for (;;) {
        const size_t lf = text.find('\n', start);
        size_t end = lf == std::string_view::npos ? text.size() : lf;
        if (end > start && text[end - 1] == '\r')
            --end;
        item(start, end - start);
        if (lf == std::string_view::npos)
            return;
        start = lf + 1;
    }
}

// Builds one frame. Strings are given in UTF-8 and written in GBK; the *Raw forms write the
// bytes as they are (digests, keys, already-encoded text). Every method throws
// TProtocolError instead of writing something the far end would misread.
class TFrameWriter {
public:
    explicit TFrameWriter(uint8_t type);
    // With room for a frame of about expectedSize bytes made at once (at most the largest frame).
    TFrameWriter(uint8_t type, size_t expectedSize);
    // Writes into room from its start (what it held is written over and cut at the finish); a
    // caller building one frame after another keeps its capacity; room must outlive the writer.
    TFrameWriter(uint8_t type, std::vector<uint8_t>& room);
    // Moved, a writer goes on writing where it wrote: its own buffer, or the lent room.
    TFrameWriter(TFrameWriter&& other) noexcept;

    TFrameWriter& Byte(uint8_t value);
    TFrameWriter& Bool(bool value) { return Byte(value ? 1 : 0); }
    TFrameWriter& U16(uint16_t value);
    TFrameWriter& U32(uint32_t value);
    TFrameWriter& I32(int32_t value) { return U32(static_cast<uint32_t>(value)); }
    TFrameWriter& I64(int64_t value);
    TFrameWriter& Double(double value);
    TFrameWriter& DateTime(double wireDays) { return Double(wireDays); }
    TFrameWriter& Bytes(const void* data, size_t count);
    TFrameWriter& Bytes(std::string_view bytes) { return Bytes(bytes.data(), bytes.size()); }
    // IPv4 dotted text as four bytes, first number first.
    TFrameWriter& IPv4(std::string_view dotted);

    // One length byte and the GBK bytes; more than 255 GBK bytes raise, and so does a
    // character GBK cannot carry (nothing is replaced silently).
    TFrameWriter& ShortString(std::string_view utf8);
    TFrameWriter& ShortStringRaw(std::string_view bytes);
    // A 16-bit length and the GBK bytes.
    TFrameWriter& LongText(std::string_view utf8);
    TFrameWriter& LongTextRaw(std::string_view bytes);

    size_t Size() const { return size_; }
    uint8_t Type() const { return buffer_[0]; }

    // The finished frame with its length written; the writer may be finished only once.
    // From a lent room the bytes are taken, leaving it empty.
    std::vector<uint8_t> Finish();
    // The length written into the frame where it lies (the lent room); finishes as Finish does.
    void FinishInPlace();

private:
    void Need(size_t count) const;
    // Where the next count bytes go, after Need(count).
    uint8_t* Extend(size_t count);
    std::vector<uint8_t> own_;
    // Its first size_ bytes are the frame so far; what lies beyond is room, cut at the finish.
    std::vector<uint8_t>& buffer_;
    size_t size_ = 0;
    bool finished_ = false;
};

// Builds a frame around a body that is ready (relays, scripted servers, tests).
std::vector<uint8_t> BuildFrame(uint8_t type, const void* body, size_t count);
inline std::vector<uint8_t> BuildFrame(uint8_t type, const std::vector<uint8_t>& body)
{
    return BuildFrame(type, body.data(), body.size());
}

// Reads a body without its header. Every read is bounds-checked and throws TProtocolError
// when the body ends early.
class TFrameReader {
public:
    TFrameReader(const uint8_t* data, size_t count)
        : data_(data)
        , count_(count)
    {
    }
    explicit TFrameReader(const std::vector<uint8_t>& body)
        : TFrameReader(body.data(), body.size())
    {
    }

    uint8_t Byte();
    bool Bool() { return Byte() == 1; }
    uint16_t U16();
    uint32_t U32();
    int32_t I32() { return static_cast<int32_t>(U32()); }
    int64_t I64();
    double Double();
    double DateTime() { return Double(); }
    std::string Bytes(size_t count);
    void Skip(size_t count);
    std::string IPv4();

    // Outside text is converted leniently: bytes that are not GBK become '?'.
    std::string ShortString();
    std::string ShortStringRaw();
    std::string LongText();
    std::string LongTextRaw();
    // Every byte still unread (a trailing text without length byte).
    std::string RestRaw();
    std::string RestText();

    size_t Position() const { return pos_; }
    size_t Remaining() const { return count_ - pos_; }
    bool AtEnd() const { return pos_ == count_; }

private:
    const uint8_t* Take(size_t count);
    // The next count bytes, in place.
    std::string_view View(size_t count);
    const uint8_t* data_;
    size_t count_;
    size_t pos_ = 0;
};

// Header fields of a frame that starts at data (at least 3 bytes).
inline uint8_t FrameType(const uint8_t* data) { return data[0]; }
inline int FrameLength(const uint8_t* data)
{
    return static_cast<int16_t>(static_cast<uint16_t>(data[1] | (data[2] << 8)));
}
inline bool IsValidFrameLength(int length) { return length >= kFrameHeaderSize && length <= kMaxFrameSize; }

// Logs a frame from the server or a peer that was refused, with the reason (area "stream",
// "file", "folder", ...). The caller counts it. Any thread.
void LogRefusedFrame(const char* area, uint8_t type, const std::string& why);

} // namespace talvane
