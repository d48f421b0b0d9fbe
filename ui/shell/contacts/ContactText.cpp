/*
 * Encodes, upper-cases and trims UTF-8 text for the contact rules. UpperText handles pure ASCII
 * byte by byte; other text is decoded by ForEachCodePoint, mapped by Upper and encoded again by
 * AppendUtf8. TrimText works on bytes alone.
 */
#include "ui/shell/contacts/ContactText.h"

namespace talvane::contacts {

// The lead byte tells the length and each following byte carries six bits: U+5F20 becomes E5 BC
// A0.
void AppendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

namespace {

char32_t Upper(char32_t c)
{
    if (c >= 'a' && c <= 'z')
        return c - 32;
    if (c < 0x80)
        return c;
    // 0xF7 is the division sign, not a letter. 0xFF is left out because its capital is not 0x20
    // below it.
    if ((c >= 0xE0 && c <= 0xFE && c != 0xF7))   // Latin-1 letters
        return c - 0x20;
    // The four excluded characters have no partner next to them; 0x131, for one, would wrongly
    // become 0x130.
    if (c >= 0x100 && c <= 0x17F && c != 0x131 && c != 0x138 && c != 0x149 && c != 0x17F) {
        // Latin Extended-A pairs upper/lower, the odd ones in two runs.
        bool evenUpper = (c < 0x138) || (c > 0x148 && c < 0x179);
        // In these runs the capital is the even code (0x101 gives 0x100); in the others it is the
        // odd one (0x142 gives 0x141).
        if (evenUpper)
            return (c % 2 == 1) ? c - 1 : c;
        return (c % 2 == 0) ? c - 1 : c;
    }
    // 0x3C2, the final sigma, has no capital 0x20 below it.
    if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2)   // Greek
        return c - 0x20;
    if (c >= 0x430 && c <= 0x44F)                 // Cyrillic
        return c - 0x20;
    if (c >= 0x450 && c <= 0x45F)
        return c - 0x50;
    if (c >= 0xFF41 && c <= 0xFF5A)               // full-width Latin
        return c - 0x20;
    return c;
}

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

} // namespace

std::string UpperText(std::string_view utf8)
{
    std::string out;
    out.reserve(utf8.size());
    bool ascii = true;
    for (char ch : utf8)
        ascii = ascii && static_cast<unsigned char>(ch) < 0x80;
    if (ascii) {
        for (char ch : utf8)
            out += (ch >= 'a' && ch <= 'z') ? char(ch - 32) : ch;
        return out;
    }
    // Each malformed byte arrives as U+FFFD and is written as three bytes, so the result can be
    // longer than the input.
    ForEachCodePoint(utf8, [&](char32_t c) { AppendUtf8(out, Upper(c)); });
    return out;
}

std::string TrimText(std::string_view text)
{
    size_t b = 0, e = text.size();
    while (b < e && Blank(text[b]))
        ++b;
    while (e > b && Blank(text[e - 1]))
        --e;
    return std::string(text.substr(b, e - b));
}

} // namespace talvane::contacts
