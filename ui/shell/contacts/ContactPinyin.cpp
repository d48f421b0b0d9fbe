/*
 * Shortens a contact's name to its initials: ContactInitials walks the code points, cuts each
 * Latin run to one character itself and asks PinyinInitial's table about everything else.
 */
#include "ui/shell/contacts/ContactPinyin.h"

#include "ui/shell/contacts/ContactText.h"

namespace talvane::contacts {

char PinyinInitial(char32_t c)
{
    if (c < detail::kPinyinFirst || c > detail::kPinyinLast)
        return 0;
    // The table starts at kPinyinFirst. An entry of '-' means no initial and reads as 0, like a
    // character outside the range.
    char initial = detail::kPinyinInitials[c - detail::kPinyinFirst];
    return initial == '-' ? 0 : initial;
}

std::string ContactInitials(std::string_view utf8)
{
    std::string out;
    bool inRun = false;
    ForEachCodePoint(utf8, [&](char32_t c) {
        bool latin = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (latin) {
            if (!inRun)
                out += char(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
            inRun = true;
            return;
        }
        // Any other character ends the run, so "a-b" gives "AB".
        inRun = false;
        if (char initial = PinyinInitial(c))
            out += initial;
    });
    return out;
}

} // namespace talvane::contacts
