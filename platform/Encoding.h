// Text encodings: UTF-8 in memory, code page 936 (GBK) on the wire and in the files the
// original kept in the system code page. Code page 936 here is the Windows one: GBK plus the
// euro sign at 0x80. Every function may be called from any thread.
#pragma once
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace platform {

class EncodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// How many bytes at the start of text are ASCII (below 0x80), looked at eight at a time.
size_t AsciiPrefix(std::string_view text);
// ASCII is the same bytes in UTF-8 and GBK.
inline bool IsAscii(std::string_view text) { return AsciiPrefix(text) == text.size(); }

// Both throw EncodingError on bytes that do not convert.
std::string Utf8ToGbk(std::string_view utf8);
std::string GbkToUtf8(std::string_view gbk);
// Utf8ToGbk into out (replacing what it held), whose room a caller converting one text after
// another keeps; out is unspecified after a throw.
void Utf8ToGbkInto(std::string_view utf8, std::string& out);

// Lenient forms for display of outside text: unconvertible bytes become '?' (one '?' per
// bad GBK byte, one per UTF-8 character that has no GBK form or per malformed UTF-8 byte).
std::string GbkToUtf8Lenient(std::string_view gbk);
std::string Utf8ToGbkLenient(std::string_view utf8);

// Number of bytes the UTF-8 text takes in GBK (throws EncodingError when it cannot be encoded).
size_t GbkLength(std::string_view utf8);

// The longest prefix of utf8 whose GBK form is at most maxBytes, cut at a character boundary.
// Never throws: a character without a GBK form counts as the one '?' it would become.
std::string CutToGbkBytes(std::string_view utf8, size_t maxBytes);

// True when the bytes are well-formed UTF-8.
bool IsValidUtf8(std::string_view text);

} // namespace platform
