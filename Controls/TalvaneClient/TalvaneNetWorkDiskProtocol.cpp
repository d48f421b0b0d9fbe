/*
 * Builds the command frames of the network disk, finds frame limits in received bytes and decodes
 * the reply bodies and the directory listing. A frame is a type byte, a little-endian 16-bit total
 * length and the body. Builders start a frame, append fields and patch the length last; decoders
 * read fields in wire order through a bounds-checked reader and return nothing when a required
 * field is cut short. Text is GBK on the wire and UTF-8 inside the program. The functions share no
 * state, so what a reply means for a session is left to the caller.
 */
#include "TalvaneNetWorkDiskProtocol.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "Encoding.h"
#include "Wmd5.h"

namespace talvane {

namespace {

// ---- little-endian helpers ----

void PutU16(std::vector<uint8_t>& out, uint16_t v)
{
    // Low byte first: 0x1234 goes out as 34 12.
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void PutU32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void PutBytes(std::vector<uint8_t>& out, std::string_view bytes)
{
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// The two zero bytes hold the place of the length, which FinishFrame fills in once the body is
// complete.
std::vector<uint8_t> StartFrame(uint8_t type)
{
    std::vector<uint8_t> f;
    f.reserve(16);
    f.push_back(type);
    f.push_back(0);
    f.push_back(0);
    return f;
}

// Writes the total length; false when the frame does not fit the signed 16-bit field.
bool FinishFrame(std::vector<uint8_t>& f)
{
    if (f.size() > kNWDMaxFrame)
        return false;
    // The length counts the header as well: a frame with a four-byte body stores 7, as bytes 07
    // 00.
    f[1] = static_cast<uint8_t>(f.size());
    f[2] = static_cast<uint8_t>(f.size() >> 8);
    return true;
}

// Strict conversion: text that GBK cannot hold makes the command fail instead of naming a
// different item on the server.
std::optional<std::string> ToWire(std::string_view utf8)
{
    try {
        return platform::Utf8ToGbk(utf8);
    } catch (const platform::EncodingError&) {
        return std::nullopt;
    }
}

// Lenient, so that one bad byte in a name does not cost the whole reply.
std::string FromWire(std::string_view gbk) { return platform::GbkToUtf8Lenient(gbk); }

// Reads fields one after another from a buffer it does not own. A read that does not fit returns
// false and leaves both the position and the output unchanged. Views from Bytes and Rest point
// into the buffer and are valid only as long as it is.
class Reader {
public:
    Reader(const uint8_t* data, size_t len)
        : data_(data)
        , len_(len)
    {
    }
    bool U8(uint8_t& v)
    {
        if (left() < 1)
            return false;
        v = data_[pos_++];
        return true;
    }
    bool U16(uint16_t& v)
    {
        if (left() < 2)
            return false;
        v = static_cast<uint16_t>(data_[pos_] | (data_[pos_ + 1] << 8));
        pos_ += 2;
        return true;
    }
    bool U32(uint32_t& v)
    {
        if (left() < 4)
            return false;
        v = 0;
        // Builds the value from the highest byte down: 01 02 00 00 gives 0x0201, which is 513.
        for (int i = 3; i >= 0; --i)
            v = (v << 8) | data_[pos_ + i];
        pos_ += 4;
        return true;
    }
    bool I64(int64_t& v)
    {
        if (left() < 8)
            return false;
        uint64_t u = 0;
        for (int i = 7; i >= 0; --i)
            u = (u << 8) | data_[pos_ + i];
        pos_ += 8;
        v = static_cast<int64_t>(u);
        return true;
    }
    bool F64(double& v)
    {
        if (left() < 8)
            return false;
        uint64_t u = 0;
        for (int i = 7; i >= 0; --i)
            u = (u << 8) | data_[pos_ + i];
        pos_ += 8;
        // Copies the bit pattern; a cast would convert the integer's value instead.
        std::memcpy(&v, &u, sizeof v);
        return true;
    }
    bool Bytes(size_t n, std::string_view& v)
    {
        if (left() < n)
            return false;
        v = std::string_view(reinterpret_cast<const char*>(data_ + pos_), n);
        pos_ += n;
        return true;
    }
    // Takes all that is left, possibly nothing, so it has to be the last read of a body.
    std::string_view Rest()
    {
        std::string_view v(reinterpret_cast<const char*>(data_ + pos_), left());
        pos_ = len_;
        return v;
    }
    size_t left() const { return len_ - pos_; }

private:
    const uint8_t* data_;
    size_t len_;
    size_t pos_ = 0;
};

int64_t ClampSize(int64_t v)
{
    if (v < 0)
        return 0;
    return v > kNWDMaxSize ? kNWDMaxSize : v;
}

// TDateTime of 1 January 0001 and 31 December 9999 (the range any real date lies in).
constexpr double kMinDateTime = -693593.0;
constexpr double kMaxDateTime = 2958466.0;

// Rejects NaN and infinities as well. The upper bound is exclusive, so 2958465.75 passes and
// 2958466 does not.
bool PlausibleDateTime(double v) { return std::isfinite(v) && v >= kMinDateTime && v < kMaxDateTime; }

} // namespace

// ---- frames ----

TNWDFrameScan ScanNetWorkDiskFrame(const uint8_t* data, size_t len, uint8_t& type, size_t& frameLength)
{
    if (len < kNWDHeaderSize)
        return TNWDFrameScan::NeedMore;
    // Read as signed, so the bytes 00 80 mean -32768 and are malformed, not a frame of 32768
    // bytes.
    const auto length = static_cast<int16_t>(static_cast<uint16_t>(data[1] | (data[2] << 8)));
    if (length < static_cast<int16_t>(kNWDHeaderSize))
        return TNWDFrameScan::Malformed;
    // The frame is sound but not all here yet. The outputs are set only for Complete, so callers
    // must not read them now.
    if (static_cast<size_t>(length) > len)
        return TNWDFrameScan::NeedMore;
    type = data[0];
    frameLength = static_cast<size_t>(length);
    return TNWDFrameScan::Complete;
}

// A new reply type has to be listed here too, or it is reported as not being a reply.
bool IsNetWorkDiskReplyType(uint8_t type)
{
    switch (type) {
    case nwdLogin:
    case nwdList:
    case nwdDelete:
    case nwdNewDirectory:
    case nwdRename:
    case nwdUpload:
    case nwdUsedSpace:
    case nwdDiskFull:
    case nwdShare:
    case nwdStreamData:
    case nwdStreamAck:
    case nwdEcho:
        return true;
    default:
        return false;
    }
}

// ---- commands ----

std::optional<std::vector<uint8_t>> BuildNWDLogin(uint32_t internalVersion, std::string_view loginName,
    std::string_view passwordMd5Hex, std::string_view diskOwner)
{
    auto name = ToWire(loginName);
    auto owner = ToWire(diskOwner);
    // Each text has a one-byte length prefix, and the limit applies to the converted GBK bytes,
    // not to the UTF-8 input.
    if (!name || !owner || name->size() > 255 || owner->size() > 255 || passwordMd5Hex.size() > 255)
        return std::nullopt;
    auto f = StartFrame(nwdLogin);
    PutU32(f, internalVersion);
    f.push_back(static_cast<uint8_t>(name->size()));
    PutBytes(f, *name);
    f.push_back(static_cast<uint8_t>(passwordMd5Hex.size()));
    PutBytes(f, passwordMd5Hex);
    f.push_back(static_cast<uint8_t>(owner->size()));
    PutBytes(f, *owner);
    // The result needs no test: the frame has at most 3 + 4 + 3 * 256 = 775 bytes.
    FinishFrame(f);
    return f;
}

std::vector<uint8_t> BuildNWDListDirectory(uint32_t directoryId)
{
    auto f = StartFrame(nwdList);
    PutU32(f, directoryId);
    FinishFrame(f);
    return f;
}

std::optional<std::vector<uint8_t>> BuildNWDDelete(std::string_view deleteList)
{
    auto text = ToWire(deleteList);
    if (!text)
        return std::nullopt;
    auto f = StartFrame(nwdDelete);
    PutBytes(f, *text);
    // A list too long for one frame yields nothing; it is not split here.
    if (!FinishFrame(f))
        return std::nullopt;
    return f;
}

std::optional<std::vector<uint8_t>> BuildNWDNewDirectory(uint32_t parentId, std::string_view name)
{
    auto text = ToWire(name);
    if (!text)
        return std::nullopt;
    auto f = StartFrame(nwdNewDirectory);
    PutU32(f, parentId);
    // The name has no length prefix and runs to the end of the frame, so it must come last.
    PutBytes(f, *text);
    if (!FinishFrame(f))
        return std::nullopt;
    return f;
}

std::optional<std::vector<uint8_t>> BuildNWDRename(uint8_t kind, uint32_t id, std::string_view newName)
{
    auto text = ToWire(newName);
    if (!text)
        return std::nullopt;
    auto f = StartFrame(nwdRename);
    // The kind byte comes before the id, the same order DecodeNWDItemReply reads.
    f.push_back(kind);
    PutU32(f, id);
    PutBytes(f, *text);
    if (!FinishFrame(f))
        return std::nullopt;
    return f;
}

std::vector<uint8_t> BuildNWDUsedSpace()
{
    auto f = StartFrame(nwdUsedSpace);
    FinishFrame(f);
    return f;
}

std::optional<std::vector<uint8_t>> BuildNWDShare(uint8_t kind, uint32_t id, bool share, bool allUsers,
    std::string_view users)
{
    auto f = StartFrame(nwdShare);
    f.push_back(kind);
    PutU32(f, id);
    f.push_back(share ? 1 : 0);
    // Optional fields follow only where they mean something. Ending a share takes 9 bytes, sharing
    // with all users 10, and sharing with the list "ab" 14, because the list brings its own
    // two-byte length.
    if (share) {
        f.push_back(allUsers ? 1 : 0);
        if (!allUsers) {
            auto text = ToWire(users);
            if (!text || text->size() > 0xFFFF)
                return std::nullopt;
            PutU16(f, static_cast<uint16_t>(text->size()));
            PutBytes(f, *text);
        }
    }
    if (!FinishFrame(f))
        return std::nullopt;
    return f;
}

std::vector<uint8_t> BuildNWDEcho()
{
    auto f = StartFrame(nwdEcho);
    FinishFrame(f);
    return f;
}

// One item per line: directory 12 and file 7 give "D12", line feed, "F7", line feed.
std::string BuildNWDDeleteList(const std::vector<TNWDDeleteItem>& items)
{
    std::string out;
    for (const auto& item : items) {
        out += item.isDirectory ? 'D' : 'F';
        out += std::to_string(item.id);
        out += '\n';
    }
    return out;
}

std::vector<TNWDDeleteItem> ParseNWDDeleteList(std::string_view text)
{
    std::vector<TNWDDeleteItem> items;
    size_t pos = 0;
    // The limit is inclusive so that text without a final line feed still ends cleanly; a final
    // line feed gives one empty line, which the length test skips.
    while (pos <= text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        if (line.size() < 2)
            continue;
        // A line whose id is not a plain number is dropped and the others are kept. Any first
        // letter other than D makes the item a file.
        if (auto id = ParseNWDUInt32(line.substr(1)))
            items.push_back({ line[0] == 'D', *id });
    }
    return items;
}

// ---- replies ----

std::optional<TNWDLoginReply> DecodeNWDLoginReply(const uint8_t* body, size_t len)
{
    Reader r(body, len);
    TNWDLoginReply reply;
    if (!r.U8(reply.result))
        return std::nullopt;
    // With a nonzero result the other fields are not read, so such a reply may be a single byte.
    if (reply.result != 0)
        return reply;
    if (!r.U16(reply.quotaMegabytes) || !r.I64(reply.usedSize))
        return std::nullopt;
    // The used size comes from the server, so a negative value becomes 0 and a huge one the
    // maximum.
    reply.usedSize = ClampSize(reply.usedSize);
    reply.downloadBaseUrl = FromWire(r.Rest());
    return reply;
}

std::optional<TNWDListingPart> DecodeNWDListingPart(const uint8_t* body, size_t len)
{
    Reader r(body, len);
    TNWDListingPart part;
    uint8_t nameLength = 0;
    std::string_view name;
    double created = 0;
    // The tests run from left to right, which is the wire order; moving one would shift the fields
    // after it.
    if (!r.U8(nameLength) || !r.Bytes(nameLength, name) || !r.U32(part.id) || !r.U32(part.parentId)
        || !r.F64(created) || !r.U16(part.partCount) || !r.U16(part.partNumber))
        return std::nullopt;
    // Parts are numbered from 1, so 3 of 3 is valid while 0 of 3 and 4 of 3 are refused. A count
    // of 0 refuses any number.
    if (part.partNumber == 0 || part.partNumber > part.partCount)
        return std::nullopt;
    part.name = FromWire(name);
    // A senseless date becomes 0 and does not cost the listing.
    part.createTime = PlausibleDateTime(created) ? created : 0;
    // Left as GBK bytes, because ParseNWDListingText converts item by item after splitting.
    part.text = r.Rest();
    return part;
}

std::optional<TNWDNewDirReply> DecodeNWDNewDirReply(const uint8_t* body, size_t len)
{
    Reader r(body, len);
    TNWDNewDirReply reply;
    if (!r.U32(reply.parentId) || !r.U32(reply.id))
        return std::nullopt;
    reply.name = FromWire(r.Rest());
    return reply;
}

std::optional<TNWDItemReply> DecodeNWDItemReply(const uint8_t* body, size_t len)
{
    Reader r(body, len);
    TNWDItemReply reply;
    if (!r.U8(reply.kind) || !r.U32(reply.id))
        return std::nullopt;
    // The text may be empty; only kind and id are required.
    reply.text = FromWire(r.Rest());
    return reply;
}

std::optional<int64_t> DecodeNWDUsedSize(const uint8_t* body, size_t len)
{
    Reader r(body, len);
    int64_t used = 0;
    // Needs eight bytes; further bytes are ignored.
    if (!r.I64(used))
        return std::nullopt;
    return ClampSize(used);
}

// ---- listing text ----

std::vector<TNWDListingEntry> ParseNWDListingText(std::string_view text, size_t maxEntries)
{
    std::vector<TNWDListingEntry> entries;
    size_t pos = 0;
    bool more = true;
    // Next line-feed separated item; the text after the last line feed is an item too.
    auto next = [&](std::string_view& item) {
        if (!more)
            return false;
        // Splitting before conversion works because the second byte of a GBK character is 0x40 or
        // higher and cannot be a line feed.
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) {
            item = text.substr(pos);
            more = false;
        } else {
            item = text.substr(pos, end - pos);
            pos = end + 1;
        }
        return true;
    };
    // The wire separates users with "$", as line feeds already separate items; callers get one
    // user per line.
    auto users = [](std::string_view wire) {
        std::string list = FromWire(wire);
        for (char& c : list)
            if (c == '$')
                c = '\n';
        return list;
    };
    auto time = [](std::string_view item) { return ParseNWDDateTime(item).value_or(0.0); };

    std::string_view marker;
    while (entries.size() < maxEntries && next(marker)) {
        // Another marker means the position in the text is lost, so parsing stops and keeps the
        // entries read so far. The empty item after a final line feed ends the loop here too.
        if (marker != "0" && marker != "1")
            break;
        const bool isDirectory = marker == "0";
        std::string_view item[8];
        // A directory has id, name, creation time, two share flags and users. A file adds its size
        // after the name and its change time after the creation time.
        const int count = isDirectory ? 6 : 8;
        int got = 0;
        // All items of the entry are taken before they are checked, so skipping a bad entry below
        // still leaves the next marker in place.
        while (got < count && next(item[got]))
            ++got;
        if (got < count)
            break;
        TNWDListingEntry e;
        e.isDirectory = isDirectory;
        auto id = ParseNWDUInt32(item[0]);
        if (!id)
            continue;
        e.id = *id;
        e.name = FromWire(item[1]);
        int k = 2;
        if (!isDirectory) {
            auto size = ParseNWDInt64(item[k++]);
            // Unlike the used size, a wrong file size is not clamped: the entry is skipped.
            if (!size || *size < 0 || *size > kNWDMaxSize)
                continue;
            e.size = *size;
        }
        e.createTime = time(item[k++]);
        if (!isDirectory)
            e.modifyTime = time(item[k++]);
        e.allowShare = item[k++] == "1";
        e.allowAllUsers = item[k++] == "1";
        e.shareUsers = users(item[k]);
        entries.push_back(std::move(e));
    }
    return entries;
}

// ---- numbers ----

std::optional<uint32_t> ParseNWDUInt32(std::string_view text)
{
    uint32_t v = 0;
    // The first character must be a digit, which refuses signs and leading blanks.
    if (text.empty() || text[0] < '0' || text[0] > '9')
        return std::nullopt;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, 10);
    // The whole text must be used: "12x" is refused, and so is 4294967296, which does not fit 32
    // bits.
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return v;
}

// Accepts a minus sign, so callers that need a size must test for negative values themselves.
std::optional<int64_t> ParseNWDInt64(std::string_view text)
{
    int64_t v = 0;
    if (text.empty())
        return std::nullopt;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, 10);
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return v;
}

std::optional<TDateTime> ParseNWDDateTime(std::string_view text)
{
    // The server writes the number with its own decimal separator; accept "." and ",".
    if (text.empty() || text.size() > 64)
        return std::nullopt;
    // The length test above matches this size, so the copy fits; 64 characters fill it with no
    // terminator, which from_chars does not need.
    char buffer[64];
    std::memcpy(buffer, text.data(), text.size());
    int commas = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (buffer[i] == ',') {
            buffer[i] = '.';
            ++commas;
        }
    }
    // "45000,5" becomes 45000.5, while "1,234,5" is refused. "1,234.5" turns into "1.234.5" and
    // fails below because parsing stops at the second point.
    if (commas > 1)
        return std::nullopt;
    double v = 0;
    auto [end, ec] = std::from_chars(buffer, buffer + text.size(), v, std::chars_format::general);
    if (ec != std::errc() || end != buffer + text.size() || !PlausibleDateTime(v))
        return std::nullopt;
    return v;
}

// ---- download addresses and local names ----

std::string NWDDownloadUrl(std::string_view downloadBaseUrl, uint32_t fileId)
{
    // Rounds up to the next multiple of 10000, with exact multiples moving on: 9999 gives 10000,
    // 10000 and 12345 give 20000. The 64-bit type is needed at the top, where 4294967295 gives
    // 4294970000.
    const uint64_t bucket = static_cast<uint64_t>(fileId / 10000) * 10000 + 10000;
    std::string url(downloadBaseUrl);
    url += '/';
    url += MD5Hex(std::to_string(bucket));
    url += '/';
    url += MD5Hex(std::to_string(fileId));
    url += ".ZIP";
    return url;
}

std::string NetWorkDiskLocalName(std::string_view diskName)
{
    std::string out;
    out.reserve(diskName.size());
    for (char c : diskName) {
        const auto u = static_cast<unsigned char>(c);
        // Swaps one byte for one byte; the bytes of multi-byte UTF-8 characters are 0x80 or higher
        // and stay as they are.
        out += (c == '/' || c == '\\' || u < 0x20 || u == 0x7F) ? '_' : c;
    }
    if (out.size() > 255) {
        // Looks at the first byte to be dropped. With one ASCII letter followed by three-byte
        // characters, byte 255 is the last of a character that starts at 253, so the name is cut
        // to 253 bytes.
        size_t cut = 255;
        // Back up to the start of a UTF-8 character.
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80)
            --cut;
        out.resize(cut);
    }
    // These names would mean no file, the folder itself or its parent, so "_" stands in.
    if (out.empty() || out == "." || out == "..")
        out.assign(1, '_');
    return out;
}

std::string NetWorkDiskLocalPath(std::string_view folder, std::string_view diskName)
{
    std::string path(folder);
    if (path.empty() || path.back() != '/')
        path += '/';
    // Only the disk name is cleaned; the folder is used as given.
    path += NetWorkDiskLocalName(diskName);
    return path;
}

} // namespace talvane
