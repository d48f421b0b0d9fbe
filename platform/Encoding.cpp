#include "platform/Encoding.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iconv.h>
#include <vector>

namespace platform {

namespace {

// glibc's "GBK" lacks the euro sign at 0x80 that code page 936 has; "CP936" has it.
constexpr const char* kGbk = "CP936";

size_t Utf8SequenceLength(std::string_view text, size_t i);

// One conversion descriptor per thread and direction: iconv_t is not safe to share.
class Converter {
public:
    // asciiSplits: every byte below 0x80 of the source is a character of its own (UTF-8, not
    // GBK, whose second bytes may be ASCII), so only the runs between ASCII need iconv.
    // gbkPairs: the source is GBK, whose two-byte characters are taken from a table once
    // iconv converted each.
    Converter(const char* to, const char* from, bool asciiSplits = false, bool gbkPairs = false)
        : cd_(iconv_open(to, from)), asciiSplits_(asciiSplits), gbkPairs_(gbkPairs)
    {
    }
    ~Converter()
    {
        if (cd_ != reinterpret_cast<iconv_t>(-1))
            iconv_close(cd_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // Converts in; on a byte sequence that does not convert it returns false with
    // out holding what converted so far and consumed the offset of the bad sequence.
    bool Convert(std::string_view in, std::string& out, size_t& consumed)
    {
        // ASCII is the same bytes in both encodings: logins, numbers and most chat lines skip
        // iconv.
        const size_t ascii = AsciiPrefix(in);
        if (ascii == in.size()) {
            out.append(in);
            consumed = in.size();
            return true;
        }
        if (gbkPairs_)
            return ConvertGbkByCharacter(in, out, consumed);
        if (!asciiSplits_)
            return ConvertRun(in, out, consumed);
        // A chat line is mostly ASCII with a few characters beyond: copied, not converted.
        out.append(in.data(), ascii);
        for (size_t i = ascii; i < in.size();) {
            size_t k = i;
            while (k < in.size() && static_cast<unsigned char>(in[k]) >= 0x80)
                ++k;
            size_t run = 0;
            if (!ConvertRunByCharacter(in.substr(i, k - i), out, run)) {
                consumed = i + run;
                return false;
            }
            const size_t plain = AsciiPrefix(in.substr(k));
            out.append(in.data() + k, plain);
            i = k + plain;
        }
        consumed = in.size();
        return true;
    }

private:
    // A run of UTF-8 beyond ASCII, character by character: each character of the basic plane
    // that iconv converted once is taken from a table after that, so a chat line's few
    // characters cost no iconv call each time it is sent. Anything else (a bad sequence, a
    // character beyond the plane or one that does not convert) goes to iconv as before, so
    // the output and the place of an error are iconv's.
    bool ConvertRunByCharacter(std::string_view run, std::string& out, size_t& consumed)
    {
        for (size_t i = 0; i < run.size();) {
            const size_t length = Utf8SequenceLength(run, i);
            if (length < 2 || length > 3) {
                size_t done = 0;
                const bool ok = ConvertRun(run.substr(i), out, done);
                consumed = i + done;
                return ok;
            }
            const auto byte = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(run[i + k])); };
            const uint32_t code = length == 2 ? ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F)
                                              : ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
            if (converted_.empty())
                converted_.assign(0x10000, 0);
            uint16_t bytes = converted_[code];
            if (!bytes) {
                std::string one;
                size_t done = 0;
                if (!ConvertRun(run.substr(i, length), one, done)) {
                    consumed = i + done;
                    return false;
                }
                // What the target encoding makes of one character, as one or two bytes (never 0).
                if (one.size() == 1)
                    bytes = static_cast<unsigned char>(one[0]);
                else if (one.size() == 2 && one[0] != 0)
                    bytes = static_cast<uint16_t>((static_cast<unsigned char>(one[0]) << 8) | static_cast<unsigned char>(one[1]));
                converted_[code] = bytes;
                out += one;
                i += length;
                continue;
            }
            if (bytes >= 0x100)
                out += static_cast<char>(bytes >> 8);
            out += static_cast<char>(bytes & 0xFF);
            i += length;
        }
        consumed = run.size();
        return true;
    }

    // GBK read left to right as iconv reads it: ASCII as it is, a lead byte and its trail byte
    // from the table once iconv converted the pair. From anything else (a lone or unknown
    // byte, a pair that does not convert) iconv takes the rest, so the output and the place
    // of an error stay iconv's. A received chat line with a few hanzi made one iconv call
    // over the whole line.
    bool ConvertGbkByCharacter(std::string_view in, std::string& out, size_t& consumed)
    {
        const auto byte = [&](size_t k) { return static_cast<unsigned char>(in[k]); };
        // Written in place: a byte of GBK makes at most one and a half of UTF-8.
        size_t at = out.size();
        out.resize(at + in.size() + in.size() / 2);
        // What iconv makes of everything from i on, after what is written so far.
        auto rest = [&](size_t i) {
            out.resize(at);
            size_t done = 0;
            const bool ok = ConvertRun(in.substr(i), out, done);
            consumed = i + done;
            return ok;
        };
        for (size_t i = 0; i < in.size();) {
            const unsigned char lead = byte(i);
            if (lead < 0x80) {
                out[at++] = static_cast<char>(lead);
                ++i;
                continue;
            }
            const unsigned char trail = i + 1 < in.size() ? byte(i + 1) : 0;
            if (lead < 0x81 || lead > 0xFE || trail < 0x40 || trail > 0xFE || trail == 0x7F)
                return rest(i);
            if (pairs_.empty())
                pairs_.assign(kGbkLeads * kGbkTrails, 0);
            uint32_t& known = pairs_[(lead - 0x81) * kGbkTrails + (trail - 0x40)];
            if (!known) {
                std::string one;
                size_t done = 0;
                // Up to three bytes and their count in the top byte (never 0).
                if (!ConvertRun(in.substr(i, 2), one, done) || one.empty() || one.size() > 3)
                    return rest(i);
                uint32_t packed = static_cast<uint32_t>(one.size()) << 24;
                for (size_t k = 0; k < one.size(); ++k)
                    packed |= static_cast<uint32_t>(static_cast<unsigned char>(one[k])) << (8 * k);
                known = packed;
            }
            const size_t length = known >> 24;
            for (size_t k = 0; k < length; ++k)
                out[at++] = static_cast<char>((known >> (8 * k)) & 0xFF);
            i += 2;
        }
        out.resize(at);
        consumed = in.size();
        return true;
    }

    bool ConvertRun(std::string_view in, std::string& out, size_t& consumed)
    {
        if (cd_ == reinterpret_cast<iconv_t>(-1))
            throw EncodingError("text conversion unavailable");
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        char* src = const_cast<char*>(in.data());
        size_t srcLeft = in.size();
        char buffer[1024];
        for (;;) {
            char* dst = buffer;
            size_t dstLeft = sizeof buffer;
            size_t rc = iconv(cd_, &src, &srcLeft, &dst, &dstLeft);
            out.append(buffer, dst - buffer);
            if (rc != static_cast<size_t>(-1)) {
                if (srcLeft == 0) {
                    consumed = in.size();
                    return true;
                }
                continue;
            }
            if (errno == E2BIG)
                continue;
            consumed = in.size() - srcLeft;
            return false; // EILSEQ or EINVAL (cut short at the end)
        }
    }

    iconv_t cd_;
    bool asciiSplits_;
    // The bytes of each character of the basic plane converted so far (one byte when below
    // 0x100), 0 while not yet known; filled on first use (128 KiB at most).
    std::vector<uint16_t> converted_;
    // GBK's two-byte characters converted so far (lead 0x81-0xFE, trail 0x40-0xFE), 0 while
    // not yet known; filled on first use (95 KiB at most).
    static constexpr size_t kGbkLeads = 0xFE - 0x81 + 1;
    static constexpr size_t kGbkTrails = 0xFE - 0x40 + 1;
    bool gbkPairs_ = false;
    std::vector<uint32_t> pairs_;
};

Converter& ToGbk()
{
    thread_local Converter converter(kGbk, "UTF-8", true);
    return converter;
}

Converter& FromGbk()
{
    thread_local Converter converter("UTF-8", kGbk, false, true);
    return converter;
}

// Length of the well-formed UTF-8 sequence starting at text[i], 0 when it is not one.
size_t Utf8SequenceLength(std::string_view text, size_t i)
{
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char b0 = byte(i);
    if (b0 < 0x80)
        return 1;
    size_t length;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        if (b0 == 0xE0)
            lo = 0xA0; // overlong
        if (b0 == 0xED)
            hi = 0x9F; // surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        if (b0 == 0xF0)
            lo = 0x90; // overlong
        if (b0 == 0xF4)
            hi = 0x8F; // above U+10FFFF
    } else {
        return 0;
    }
    if (i + length > text.size())
        return 0;
    if (byte(i + 1) < lo || byte(i + 1) > hi)
        return 0;
    for (size_t k = 2; k < length; ++k)
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF)
            return 0;
    return length;
}

// Into out, replacing what it held.
void StrictInto(Converter& converter, std::string_view in, std::string& out, const char* what)
{
    out.clear();
    size_t consumed = 0;
    if (!converter.Convert(in, out, consumed))
        throw EncodingError(std::string(what) + ": byte " + std::to_string(consumed) + " does not convert");
}

std::string Strict(Converter& converter, std::string_view in, const char* what)
{
    std::string out;
    out.reserve(in.size() * 3 / 2);
    StrictInto(converter, in, out, what);
    return out;
}

} // namespace

size_t AsciiPrefix(std::string_view text)
{
    size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        if (word & 0x8080808080808080ull)
            break;
    }
    while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80)
        ++i;
    return i;
}

std::string Utf8ToGbk(std::string_view utf8) { return Strict(ToGbk(), utf8, "UTF-8 to GBK"); }

void Utf8ToGbkInto(std::string_view utf8, std::string& out) { StrictInto(ToGbk(), utf8, out, "UTF-8 to GBK"); }

std::string GbkToUtf8(std::string_view gbk) { return Strict(FromGbk(), gbk, "GBK to UTF-8"); }

std::string GbkToUtf8Lenient(std::string_view gbk)
{
    std::string out;
    out.reserve(gbk.size() * 3 / 2);
    while (!gbk.empty()) {
        size_t consumed = 0;
        if (FromGbk().Convert(gbk, out, consumed))
            break;
        out += '?';
        gbk.remove_prefix(consumed + 1); // skip one byte: its follower may start a character
    }
    return out;
}

std::string Utf8ToGbkLenient(std::string_view utf8)
{
    std::string out;
    out.reserve(utf8.size());
    while (!utf8.empty()) {
        size_t consumed = 0;
        if (ToGbk().Convert(utf8, out, consumed))
            break;
        out += '?';
        const size_t bad = Utf8SequenceLength(utf8, consumed);
        utf8.remove_prefix(consumed + (bad ? bad : 1)); // a whole character when well-formed
    }
    return out;
}

size_t GbkLength(std::string_view utf8)
{
    size_t length = 0;
    for (size_t i = 0; i < utf8.size();) {
        const size_t plain = AsciiPrefix(utf8.substr(i));
        length += plain;
        i += plain;
        if (i == utf8.size())
            break;
        // Only runs of non-ASCII text go through iconv.
        size_t j = i;
        while (j < utf8.size() && static_cast<unsigned char>(utf8[j]) >= 0x80)
            ++j;
        length += Utf8ToGbk(utf8.substr(i, j - i)).size();
        i = j;
    }
    return length;
}

std::string CutToGbkBytes(std::string_view utf8, size_t maxBytes)
{
    size_t used = 0;
    size_t i = 0;
    while (i < utf8.size()) {
        size_t charLength = Utf8SequenceLength(utf8, i);
        size_t gbkBytes = 1;
        if (charLength == 0) {
            charLength = 1; // a stray byte counts as the '?' it would become
        } else if (charLength > 1) {
            // Every character of code page 936 beyond ASCII takes two bytes, except the
            // euro sign at 0x80; one that does not encode counts as '?'.
            std::string out;
            size_t consumed = 0;
            gbkBytes = ToGbk().Convert(utf8.substr(i, charLength), out, consumed) ? out.size() : 1;
        }
        if (used + gbkBytes > maxBytes)
            break;
        used += gbkBytes;
        i += charLength;
    }
    return std::string(utf8.substr(0, i));
}

bool IsValidUtf8(std::string_view text)
{
    for (size_t i = 0; i < text.size();) {
        const size_t length = Utf8SequenceLength(text, i);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

} // namespace platform
