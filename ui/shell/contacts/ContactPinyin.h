// Pinyin initials for the contact filter: a keyword of initials ("ZS") finds 张三. Any
// thread.
#pragma once
#include <string>
#include <string_view>

namespace talvane::contacts {

// The upper-case initial of a hanzi of U+4E00 to U+9FA5 (the hanzi of GBK), 0 for any
// other character.
char PinyinInitial(char32_t c);

// The initials of a UTF-8 text: each hanzi gives its initial and each run of Latin
// letters or digits gives its first character upper-cased ("Tom张三" gives "TZS");
// anything else gives nothing and ends a run. Malformed UTF-8 bytes count as other
// characters.
std::string ContactInitials(std::string_view utf8);

namespace detail {
constexpr char32_t kPinyinFirst = 0x4E00;
constexpr char32_t kPinyinLast = 0x9FA5;
extern const char kPinyinInitials[];
} // namespace detail

} // namespace talvane::contacts
