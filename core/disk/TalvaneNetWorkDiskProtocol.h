// The network-disk wire protocol: command frames, reply bodies, listing texts and download
// addresses. Pure functions over bytes; every count, ID and size from the server is checked
// here before the client uses it. Texts are GBK on the wire and UTF-8 in what comes out.
//
// Threads: any thread (no shared state).
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/disk/TalvaneNetWorkDiskTree.h"

namespace talvane {

// Message types of the disk connection (both directions unless noted).
enum TNWDMessageType : uint8_t {
    nwdLogin = 1,         // command login / reply login result
    nwdList = 2,          // command list directory / reply listing part
    nwdDelete = 3,
    nwdNewDirectory = 4,
    nwdRename = 5,
    nwdUpload = 6,        // upload request / answer (acknowledged stream)
    nwdCancelStream = 7,  // command only
    nwdUsedSpace = 8,
    nwdDiskFull = 9,      // reply only
    nwdShare = 10,
    nwdStreamData = 19,
    nwdStreamAck = 20,    // reply only
    nwdEcho = 255,
};

// Item kinds of rename and share commands and replies.
enum TNWDItemKind : uint8_t { nwdKindDirectory = 0, nwdKindFile = 1 };

inline constexpr size_t kNWDHeaderSize = 3;
inline constexpr size_t kNWDMaxFrame = 32767;          // the length field is read as signed 16-bit
inline constexpr size_t kNWDMaxBody = kNWDMaxFrame - kNWDHeaderSize;
// Bounds on what the server may make the client hold or believe.
inline constexpr size_t kNWDMaxListingText = 32u * 1024 * 1024;   // one directory's collected parts
inline constexpr int64_t kNWDMaxSize = int64_t(1) << 50;           // 1 PiB: any larger size is nonsense

// ---- frames ----

enum class TNWDFrameScan { Complete, NeedMore, Malformed };

// Looks at the front of data: a whole frame (type and total length set), too few bytes, or a
// length field below 3 (or negative as signed 16-bit), after which the stream cannot be
// resynchronised.
TNWDFrameScan ScanNetWorkDiskFrame(const uint8_t* data, size_t len, uint8_t& type, size_t& frameLength);

// True for the reply types the disk dispatcher handles (anything else throws the buffer away).
bool IsNetWorkDiskReplyType(uint8_t type);

// ---- commands (complete frames; texts given in UTF-8) ----
// Each returns nullopt when a text cannot be encoded in GBK or does not fit its field.

std::optional<std::vector<uint8_t>> BuildNWDLogin(uint32_t internalVersion, std::string_view loginName,
    std::string_view passwordMd5Hex, std::string_view diskOwner);
std::vector<uint8_t> BuildNWDListDirectory(uint32_t directoryId);
std::optional<std::vector<uint8_t>> BuildNWDDelete(std::string_view deleteList);
std::optional<std::vector<uint8_t>> BuildNWDNewDirectory(uint32_t parentId, std::string_view name);
std::optional<std::vector<uint8_t>> BuildNWDRename(uint8_t kind, uint32_t id, std::string_view newName);
std::vector<uint8_t> BuildNWDUsedSpace();
// users: login names separated by line feeds (sent only when share && !allUsers).
std::optional<std::vector<uint8_t>> BuildNWDShare(uint8_t kind, uint32_t id, bool share, bool allUsers,
    std::string_view users);
std::vector<uint8_t> BuildNWDEcho();

// One delete-list line per item: "D" or "F", the decimal ID, a line feed.
struct TNWDDeleteItem {
    bool isDirectory;
    uint32_t id;
};
std::string BuildNWDDeleteList(const std::vector<TNWDDeleteItem>& items);
// The valid lines of a delete list: "D" (a directory) or "F" (a file), exactly, then a
// decimal uint32. Other lines are skipped.
std::vector<TNWDDeleteItem> ParseNWDDeleteList(std::string_view text);

// ---- replies ----

struct TNWDLoginReply {
    uint8_t result = 0;
    uint16_t quotaMegabytes = 0;
    int64_t usedSize = 0;
    std::string downloadBaseUrl;
};
std::optional<TNWDLoginReply> DecodeNWDLoginReply(const uint8_t* body, size_t len);

struct TNWDListingPart {
    std::string name;              // UTF-8
    uint32_t id = 0;
    uint32_t parentId = 0;
    TDateTime createTime = 0;
    uint16_t partCount = 0;
    uint16_t partNumber = 0;
    std::string_view text;         // wire bytes, points into the body
};
// nullopt when the header is short or the part numbering is impossible (0, or above the count).
std::optional<TNWDListingPart> DecodeNWDListingPart(const uint8_t* body, size_t len);

struct TNWDNewDirReply {
    uint32_t parentId = 0;
    uint32_t id = 0;
    std::string name;
};
std::optional<TNWDNewDirReply> DecodeNWDNewDirReply(const uint8_t* body, size_t len);

struct TNWDItemReply {             // rename (text = new name) and share set (text = user list)
    uint8_t kind = 0;
    uint32_t id = 0;
    std::string text;
};
std::optional<TNWDItemReply> DecodeNWDItemReply(const uint8_t* body, size_t len);

// Used size of replies 8 and 9 (negative values become 0, huge ones kNWDMaxSize).
std::optional<int64_t> DecodeNWDUsedSize(const uint8_t* body, size_t len);

// ---- listing text ----

struct TNWDListingEntry {
    bool isDirectory = false;
    uint32_t id = 0;
    std::string name;              // UTF-8
    int64_t size = 0;
    TDateTime createTime = 0;
    TDateTime modifyTime = 0;
    bool allowShare = false;
    bool allowAllUsers = false;
    std::string shareUsers;        // "$" already turned into line feeds
};

// Walks the line-feed separated items: "0" + six items is a directory, "1" + eight a file;
// any other marker, or too few items left, ends the walk. An entry whose ID or size is not a
// plain decimal number in range is skipped; an unreadable time becomes 0. At most maxEntries
// entries are returned.
std::vector<TNWDListingEntry> ParseNWDListingText(std::string_view text, size_t maxEntries);

// ---- numbers (independent of the process locale) ----

std::optional<uint32_t> ParseNWDUInt32(std::string_view text);
std::optional<int64_t> ParseNWDInt64(std::string_view text);
// A TDateTime written as decimal text with either "." or "," as the decimal separator;
// nullopt unless finite and within the years 1 to 9999.
std::optional<TDateTime> ParseNWDDateTime(std::string_view text);

// ---- download addresses and local names ----

// base + "/" + MD5Hex((id div 10000) * 10000 + 10000) + "/" + MD5Hex(id) + ".ZIP"
std::string NWDDownloadUrl(std::string_view downloadBaseUrl, uint32_t fileId);

// A disk item's name as one plain local file-name component: path separators, control
// characters and NUL become "_", "." and ".." and the empty name become "_", the result is
// cut to 255 bytes at a character boundary.
std::string NetWorkDiskLocalName(std::string_view diskName);
// folder + "/" + NetWorkDiskLocalName(diskName): a name from the disk never leaves the folder.
std::string NetWorkDiskLocalPath(std::string_view folder, std::string_view diskName);

} // namespace talvane
