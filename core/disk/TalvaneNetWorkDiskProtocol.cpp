/*
 * Turns network-disk requests into wire frames, and reads frames, reply bodies and listing text
 * back into structs. Incoming bytes meet ScanNetWorkDiskFrame first, which yields the type and the
 * total length; a decoder then reads the body behind the header, and the text of a listing goes on
 * to ParseNWDListingText. Commands that carry user text are built through Build, and replies are
 * read through Decode; both turn a frame class's exception into nullopt, so callers test a result
 * instead of catching. Nothing is kept between calls, but a decoded listing part still points into
 * the caller's buffer.
 */
#include "core/disk/TalvaneNetWorkDiskProtocol.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "platform/Encoding.h"
#include "platform/Log.h"
#include "core/net/TalvaneProtocol.h"
#include "core/net/Wmd5.h"

namespace talvane {

namespace {

// Builds a frame; nullopt when a text has no GBK form or does not fit.
template <typename Fill> std::optional<std::vector<uint8_t>> Build(uint8_t type, Fill fill)
{
    try {
        TFrameWriter w(type);
        fill(w);
        return w.Finish();
    } catch (const TProtocolError&) {
        return std::nullopt;    // the caller refuses the request: the user's text cannot travel
    } catch (const platform::EncodingError&) {
        return std::nullopt;    // as above
    }
}

// Decodes a body; nullopt when it ends early.
template <typename T, typename Read> std::optional<T> Decode(const uint8_t* body, size_t len, Read read)
{
    try {
        TFrameReader r(body, len);
        return read(r);
    } catch (const TProtocolError& e) {
        platform::Log(platform::LogLevel::Warning, "disk", std::string("answer refused: ") + e.what());
        return std::nullopt;
    }
}

// Gives the unread tail of the body without copying or converting it, so the view is valid only as
// long as the body buffer. It starts at the reader's current position and therefore has to be
// taken after the fixed fields were read.
std::string_view RestView(const uint8_t* body, size_t len, const TFrameReader& r)
{
    return std::string_view(reinterpret_cast<const char*>(body) + r.Position(), len - r.Position());
}

int64_t ClampSize(int64_t v)
{
    if (v < 0)
        return 0;
    return v > kNWDMaxSize ? kNWDMaxSize : v;
}

// TDateTime of 1 January 0001 and 31 December 9999 (the range any real date lies in).
constexpr double kMinDateTime = -693593.0;
constexpr double kMaxDateTime = 2958466.0;

bool PlausibleDateTime(double v) { return std::isfinite(v) && v >= kMinDateTime && v < kMaxDateTime; }

} // namespace

// ---- frames ----

TNWDFrameScan ScanNetWorkDiskFrame(const uint8_t* data, size_t len, uint8_t& type, size_t& frameLength)
{
    if (len < kNWDHeaderSize)
        return TNWDFrameScan::NeedMore;
    // The length is little-endian and counts the header too: bytes 03 01 after the type mean
    // 0x0103, a frame of 259 bytes in total.
    const auto length = static_cast<int16_t>(static_cast<uint16_t>(data[1] | (data[2] << 8)));
    // This test must come before the comparison with len. A negative length such as 0xFFFF (-1)
    // would become a huge size_t there and be reported as NeedMore, leaving the caller waiting for
    // bytes that never complete a frame.
    if (length < static_cast<int16_t>(kNWDHeaderSize))
        return TNWDFrameScan::Malformed;
    if (static_cast<size_t>(length) > len)
        return TNWDFrameScan::NeedMore;
    // The two outputs are written only for a complete frame; with the other results they keep
    // whatever the caller had in them.
    type = data[0];
    frameLength = static_cast<size_t>(length);
    return TNWDFrameScan::Complete;
}

bool IsNetWorkDiskReplyType(uint8_t type)
{
    // nwdCancelStream is left out because it travels only as a command, so a received 7 counts as
    // unknown. A new reply type has to be added here as well as to the enum.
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
    return Build(nwdLogin, [&](TFrameWriter& w) {
        w.U32(internalVersion).ShortString(loginName).ShortStringRaw(passwordMd5Hex).ShortString(diskOwner);
    });
}

// Holds just a fixed-size number, with no text that could fail to convert or to fit, so it
// bypasses Build and has no nullopt result.
std::vector<uint8_t> BuildNWDListDirectory(uint32_t directoryId)
{
    return TFrameWriter(nwdList).U32(directoryId).Finish();
}

std::optional<std::vector<uint8_t>> BuildNWDDelete(std::string_view deleteList)
{
    // The conversion has to stay inside the lambda: only there does an EncodingError fall within
    // Build's try block and become nullopt.
    return Build(nwdDelete, [&](TFrameWriter& w) { w.Bytes(platform::Utf8ToGbk(deleteList)); });
}

std::optional<std::vector<uint8_t>> BuildNWDNewDirectory(uint32_t parentId, std::string_view name)
{
    return Build(nwdNewDirectory, [&](TFrameWriter& w) { w.U32(parentId).Bytes(platform::Utf8ToGbk(name)); });
}

std::optional<std::vector<uint8_t>> BuildNWDRename(uint8_t kind, uint32_t id, std::string_view newName)
{
    return Build(nwdRename, [&](TFrameWriter& w) { w.Byte(kind).U32(id).Bytes(platform::Utf8ToGbk(newName)); });
}

std::vector<uint8_t> BuildNWDUsedSpace() { return TFrameWriter(nwdUsedSpace).Finish(); }

std::optional<std::vector<uint8_t>> BuildNWDShare(uint8_t kind, uint32_t id, bool share, bool allUsers,
    std::string_view users)
{
    return Build(nwdShare, [&](TFrameWriter& w) {
        w.Byte(kind).U32(id).Bool(share);
        // The frame's length depends on the flags: with share false it ends after that flag, with
        // allUsers true it ends after the second flag, and only a share with chosen users carries
        // the list.
        if (share) {
            w.Bool(allUsers);
            if (!allUsers)
                w.LongText(users);
        }
    });
}

std::vector<uint8_t> BuildNWDEcho() { return TFrameWriter(nwdEcho).Finish(); }

// Directory 12 and file 7 give "D12\nF7\n". The order of the items is kept, and an empty vector
// gives an empty string.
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
    // With <= the loop also visits the empty piece after a final line feed. For "D12\n" the second
    // round has pos 4, equal to the size; it finds an empty line, skips it and sets pos to 5,
    // which ends the loop.
    while (pos <= text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        // Only "D" names a directory and only "F" a file: a line of another kind names
        // nothing, or a reply the client does not understand would delete files.
        if (line.size() < 2 || (line[0] != 'D' && line[0] != 'F'))
            continue;
        // The whole rest of the line must be a number, so "D12x", "F-3" or a line ending in a
        // carriage return is dropped instead of naming a wrong item.
        if (auto id = ParseNWDUInt32(line.substr(1)))
            items.push_back({ line[0] == 'D', *id });
    }
    return items;
}

// ---- replies ----

std::optional<TNWDLoginReply> DecodeNWDLoginReply(const uint8_t* body, size_t len)
{
    return Decode<TNWDLoginReply>(body, len, [&](TFrameReader& r) {
        TNWDLoginReply reply;
        reply.result = r.Byte();
        // The further fields are read only when the result is 0. For another result they keep
        // their zero and empty defaults, and a body of one byte is enough.
        if (reply.result == 0) {
            reply.quotaMegabytes = r.U16();
            reply.usedSize = ClampSize(r.I64());
            reply.downloadBaseUrl = r.RestText();
        }
        return reply;
    });
}

std::optional<TNWDListingPart> DecodeNWDListingPart(const uint8_t* body, size_t len)
{
    auto part = Decode<TNWDListingPart>(body, len, [&](TFrameReader& r) {
        TNWDListingPart p;
        p.name = r.ShortString();
        p.id = r.U32();
        p.parentId = r.U32();
        const double created = r.DateTime();
        // A bad creation time does not spoil the part; it becomes 0 and the rest is still used.
        p.createTime = PlausibleDateTime(created) ? created : 0;
        p.partCount = r.U16();
        p.partNumber = r.U16();
        p.text = RestView(body, len, r);
        return p;
    });
    // Parts are numbered from 1, so 1 of 1 passes while 0 of 3 and 4 of 3 fail. A part count of 0
    // refuses every part.
    if (part && (part->partNumber == 0 || part->partNumber > part->partCount))
        return std::nullopt;
    return part;
}

std::optional<TNWDNewDirReply> DecodeNWDNewDirReply(const uint8_t* body, size_t len)
{
    return Decode<TNWDNewDirReply>(body, len, [&](TFrameReader& r) {
        TNWDNewDirReply reply;
        reply.parentId = r.U32();
        reply.id = r.U32();
        reply.name = r.RestText();
        return reply;
    });
}

std::optional<TNWDItemReply> DecodeNWDItemReply(const uint8_t* body, size_t len)
{
    return Decode<TNWDItemReply>(body, len, [&](TFrameReader& r) {
        TNWDItemReply reply;
        reply.kind = r.Byte();
        reply.id = r.U32();
        reply.text = r.RestText();
        return reply;
    });
}

std::optional<int64_t> DecodeNWDUsedSize(const uint8_t* body, size_t len)
{
    return Decode<int64_t>(body, len, [&](TFrameReader& r) { return ClampSize(r.I64()); });
}

// ---- listing text ----

std::vector<TNWDListingEntry> ParseNWDListingText(std::string_view text, size_t maxEntries)
{
    // Reads a flat run of items in which the marker alone tells how many follow. Splitting the raw
    // bytes is sound because a line feed is never the second byte of a GBK character.
    std::vector<TNWDListingEntry> entries;
    size_t pos = 0;
    bool more = true;
    // Next line-feed separated item; the text after the last line feed is an item too.
    auto next = [&](std::string_view& item) {
        if (!more)
            return false;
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
    auto users = [](std::string_view wire) {
        std::string list = platform::GbkToUtf8Lenient(wire);
        // Replacing after the conversion is sound, since in UTF-8 the byte of "$" never occurs
        // inside a longer character.
        for (char& c : list)
            if (c == '$')
                c = '\n';
        return list;
    };
    auto time = [](std::string_view item) { return ParseNWDDateTime(item).value_or(0.0); };

    std::string_view marker;
    // The limit is tested before an item is taken. Skipped entries do not count towards it.
    while (entries.size() < maxEntries && next(marker)) {
        // Empty text, or a line feed at the very end, yields one empty item, which is no marker
        // and ends the walk here.
        if (marker != "0" && marker != "1")
            break;
        const bool isDirectory = marker == "0";
        std::string_view item[8];
        // A directory has ID, name, creation time, two share flags and users. A file has its size
        // after the name and a modification time after the creation time.
        const int count = isDirectory ? 6 : 8;
        int got = 0;
        while (got < count && next(item[got]))
            ++got;
        if (got < count)
            break;
        TNWDListingEntry e;
        e.isDirectory = isDirectory;
        auto id = ParseNWDUInt32(item[0]);
        // Skipping is possible here and at the size check because all items of the entry were
        // already consumed, so the next item read is again a marker.
        if (!id)
            continue;
        e.id = *id;
        e.name = platform::GbkToUtf8Lenient(item[1]);
        // k walks the items after the name. For a directory the users are at index 5, for a file
        // at 7, because of the two extra fields.
        int k = 2;
        if (!isDirectory) {
            auto size = ParseNWDInt64(item[k++]);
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
    if (text.empty() || text[0] < '0' || text[0] > '9')
        return std::nullopt;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, 10);
    // from_chars stops at the first character it cannot use, so the end must be compared too:
    // "12x" fails here, and 4294967296 fails through ec as out of range.
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return v;
}

// Unlike ParseNWDUInt32 this accepts a leading minus sign, so callers have to test the range
// themselves, as ParseNWDListingText does for sizes.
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
    char buffer[64];
    // The copy allows the comma to be changed; the 64-character limit above keeps it within the
    // buffer. No terminator is needed, since from_chars gets an end pointer.
    std::memcpy(buffer, text.data(), text.size());
    int commas = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (buffer[i] == ',') {
            buffer[i] = '.';
            ++commas;
        }
    }
    if (commas > 1)
        return std::nullopt;
    double v = 0;
    auto [end, ec] = std::from_chars(buffer, buffer + text.size(), v, std::chars_format::general);
    // Mixed separators fail here: "1.234,5" has become "1.234.5", and parsing stops at the second
    // point. Spellings such as "inf" and "nan" do parse and are refused by PlausibleDateTime.
    if (ec != std::errc() || end != buffer + text.size() || !PlausibleDateTime(v))
        return std::nullopt;
    return v;
}

// ---- download addresses and local names ----

std::string NWDDownloadUrl(std::string_view downloadBaseUrl, uint32_t fileId)
{
    // Rounds the ID up to the next multiple of 10000 above it: 12345 gives 20000, and 10000 gives
    // 20000 as well. The sum needs 64 bits, because the highest IDs give 4294970000, which no
    // longer fits in 32.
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
        // Working byte by byte cannot damage a UTF-8 character, because the bytes of a multi-byte
        // character are all 0x80 or above.
        out += (c == '/' || c == '\\' || u < 0x20 || u == 0x7F) ? '_' : c;
    }
    if (out.size() > 255) {
        // out[cut] is the first byte to be dropped. If a three-byte character fills bytes 254 to
        // 256, out[255] is a continuation byte, cut moves to 254 and the whole character goes.
        size_t cut = 255;
        // Back up to the start of a UTF-8 character.
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80)
            --cut;
        out.resize(cut);
    }
    if (out.empty() || out == "." || out == "..")
        out.assign(1, '_');
    return out;
}

// Only the disk name is cleaned; the folder is taken as given and gains a slash unless it already
// ends in one.
std::string NetWorkDiskLocalPath(std::string_view folder, std::string_view diskName)
{
    std::string path(folder);
    if (path.empty() || path.back() != '/')
        path += '/';
    path += NetWorkDiskLocalName(diskName);
    return path;
}

} // namespace talvane
