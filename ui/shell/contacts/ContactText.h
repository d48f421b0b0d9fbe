// Text helpers of the contact rules: UTF-8 walking, the upper case the filter compares in,
// and trimming. Any thread.
#pragma once
#include <string>
#include <string_view>

namespace talvane::contacts {

// Calls f with each code point; a malformed byte is passed as U+FFFD and skipped alone.
template <class F>
void ForEachCodePoint(std::string_view s, F&& f)
{
    size_t i = 0;
    while (i < s.size()) {
        unsigned char b = static_cast<unsigned char>(s[i]);
        int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
        bool ok = len > 0 && i + len <= s.size();
        for (int k = 1; ok && k < len; ++k) {
            unsigned char n = static_cast<unsigned char>(s[i + k]);
            ok = (n >> 6) == 2;
            c = (c << 6) | (n & 0x3F);
        }
        if (!ok) {
            f(char32_t(0xFFFD));
            ++i;
            continue;
        }
        f(c);
        i += len;
    }
}

void AppendUtf8(std::string& out, char32_t c);

// Upper case of the letters of Latin, Greek and Cyrillic (the scripts names mix with
// hanzi); every other character stays as it is.
std::string UpperText(std::string_view utf8);

// Without blanks, tabs and line breaks at both ends.
std::string TrimText(std::string_view text);

} // namespace talvane::contacts
