/*
 * Copies strings byte by byte into markup, style or script text, replacing or dropping whatever
 * has a meaning there. AppendHtmlText holds the one table of character references; HtmlText and
 * HtmlAttribute build on it, and SafeLinkHref ends in HtmlAttribute once the scheme has passed.
 * FileUrl, CssFontFamily and JsString follow rules of their own, as each target has its own way of
 * quoting. No state is shared between calls, and a refused address, path or font name comes back
 * as an empty string.
 */
#include "core/chat/HtmlEscape.h"

namespace talvane {

namespace {

// The prefix must be given in lower case: only text is folded, and only A to Z, so the locale
// plays no part.
bool StartsWithNoCase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        if (c != prefix[i])
            return false;
    }
    return true;
}

bool IsUnreserved(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
        || c == '_' || c == '~';
}

} // namespace

void AppendHtmlText(std::string& out, std::string_view text)
{
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
}

std::string HtmlText(std::string_view text)
{
    std::string out;
    // 80 bytes get room for 90, enough for two escaped ampersands of four extra bytes each; more
    // of them only cost a reallocation.
    out.reserve(text.size() + text.size() / 8);
    AppendHtmlText(out, text);
    return out;
}

std::string HtmlAttribute(std::string_view value)
{
    std::string out;
    out.reserve(value.size() + value.size() / 8);
    for (char c : value) {
        switch (c) {
        case '\0': break;
        case '\r': out += "&#13;"; break;
        case '\n': out += "&#10;"; break;
        case '\t': out += "&#9;"; break;
        default: AppendHtmlText(out, std::string_view(&c, 1));
        }
    }
    return out;
}

std::string SafeLinkHref(std::string_view url)
{
    // Browsers skip leading blanks and controls before the scheme; so do we, then decide.
    size_t start = 0;
    while (start < url.size() && static_cast<unsigned char>(url[start]) <= ' ')
        ++start;
    url.remove_prefix(start);
    // For http and https the slashes are part of the test, so "http:example" is refused, while
    // mailto needs only its colon.
    if (!StartsWithNoCase(url, "http://") && !StartsWithNoCase(url, "https://") && !StartsWithNoCase(url, "mailto:"))
        return {};
    // A control character inside an address is dropped by browsers: it could hide a scheme.
    for (char c : url)
        if (static_cast<unsigned char>(c) < ' ' || c == '\x7f')
            return {};
    // An ampersand between query fields leaves here as a character reference, which the browser
    // turns back before it follows the link.
    return HtmlAttribute(url);
}

std::string FileUrl(std::string_view path)
{
    if (path.empty() || path.front() != '/')
        return {};
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = "file://";
    out.reserve(out.size() + path.size() * 3 / 2);
    // Encoding goes by bytes: the UTF-8 bytes C3 A9 become "%C3%A9". A '%' in a file name becomes
    // "%25", so it is not read as the start of an escape.
    for (char ch : path) {
        const auto c = static_cast<unsigned char>(ch);
        if (IsUnreserved(c) || c == '/') {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string CssFontFamily(std::string_view name)
{
    static constexpr size_t kMaxBytes = 64;
    std::string kept;
    for (size_t i = 0; i < name.size();) {
        const auto c = static_cast<unsigned char>(name[i]);
        size_t len = 1;
        if (c >= 0x80) {
            // One whole UTF-8 character (a broken sequence is dropped byte by byte).
            len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
            // A stray continuation byte (80 to BF) has length 0 and is never whole. The length is
            // checked before the loop reads ahead, so a character cut off at the end of name
            // causes no read past it.
            bool whole = len != 0 && i + len <= name.size();
            for (size_t k = 1; whole && k < len; ++k)
                whole = (static_cast<unsigned char>(name[i + k]) & 0xC0) == 0x80;
            if (!whole) {
                ++i;
                continue;
            }
        } else if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' '
                       || c == '-' || c == '_')) {
            ++i;
            continue;
        }
        // Stops instead of skipping: with 63 bytes kept, a two-byte character ends the name, and
        // no shorter one after it is pulled up into its place.
        if (kept.size() + len > kMaxBytes)
            break;
        kept.append(name.substr(i, len));
        i += len;
    }
    // Blanks are trimmed after the cut, so a name cut just behind a blank does not end in one.
    const size_t first = kept.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    kept = kept.substr(first, kept.find_last_not_of(' ') - first + 1);
    return "'" + kept + "'";
}

std::string JsString(std::string_view text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    out.reserve(text.size() + 8);
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '<': out += "\\u003c"; break;
        case '>': out += "\\u003e"; break;
        default:
            if (c < 0x20 || c == 0x7f) {
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 15];
            } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80
                && (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
                // U+2028 and U+2029 end a line in older JavaScript.
                out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
                // The loop's own step passes the first of the three bytes; this passes the other
                // two.
                i += 2;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
    return out;
}

bool IsFaceId(std::string_view text)
{
    if (text.size() != 32)
        return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    return true;
}

} // namespace talvane
