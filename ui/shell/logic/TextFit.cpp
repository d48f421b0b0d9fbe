/*
 * Shortens UTF-8 text until the caller's measure says it fits, and fills login data into web
 * addresses. FitToWidth and FitProfileText both repeat ShortenOnce, which cuts at character starts
 * with the help of Utf8Length and Utf8Left. Nothing is kept between calls.
 */
#include "ui/shell/logic/TextFit.h"

#include "core/users/TalvaneUsersText.h"
#include "core/net/Wmd5.h"

#include <cctype>

namespace talvane::shell {
namespace {

// Bytes of the form 10xxxxxx continue a character, so counting the others counts characters: C3 A9
// is one.
bool IsContinuation(unsigned char ch) { return (ch & 0xC0) == 0x80; }

void ReplaceAll(std::string& text, const std::string& what, const std::string& with)
{
    // The search goes on behind the inserted text, so a value that contains the placeholder itself
    // cannot make the loop endless.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

bool HasScheme(const std::string& address, const char* scheme)
{
    size_t n = std::char_traits<char>::length(scheme);
    if (address.size() <= n)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(address[i])) != scheme[i])
            return false;
    return true;
}

} // namespace

std::string TrimBlanks(const std::string& text) { return talvane::TrimText(text); }

size_t Utf8Length(const std::string& text)
{
    size_t count = 0;
    for (unsigned char ch : text)
        if (!IsContinuation(ch))
            ++count;
    return count;
}

std::string Utf8Left(const std::string& text, size_t count)
{
    size_t seen = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (!IsContinuation(static_cast<unsigned char>(text[i]))) {
            // The cut falls where the next character starts, so the bytes of the last kept one
            // stay together.
            if (seen == count)
                return text.substr(0, i);
            ++seen;
        }
    }
    return text;
}

std::string ShortenOnce(const std::string& text)
{
    std::string out = text;
    // Without removing the old dots first, repeated calls would only eat and restore dots. This
    // way "abcd" becomes "abc...", then "ab...".
    if (out.size() >= 3 && out.compare(out.size() - 3, 3, "...") == 0)
        out.resize(out.size() - 3);
    size_t length = Utf8Length(out);
    if (length > 0)
        out = Utf8Left(out, length - 1);
    return out + "...";
}

std::string FitToWidth(const std::string& text, int maxWidth, const TMeasure& measure, bool* shortened)
{
    std::string out = text;
    bool cut = false;
    // The dots count as characters: "a..." has four and is cut once more to "...", where the loop
    // ends even if that is still too wide.
    while (measure(out) > maxWidth && Utf8Length(out) >= 4) {
        out = ShortenOnce(out);
        cut = true;
    }
    if (shortened)
        *shortened = cut;
    return out;
}

TProfileText FitProfileText(const std::string& loginName, const std::string& displayName, const std::string& state,
    int maxWidth, const TMeasure& measure)
{
    auto compose = [&](const std::string& name, const std::string& st) {
        return loginName + " - " + name + "(" + st + ")";
    };
    TProfileText fit;
    fit.Hint = compose(displayName, state);
    std::string name = displayName, st = state;
    while (measure(compose(name, st)) > maxWidth) {
        // The name shrinks as far as "..." before the state loses its first character.
        if (Utf8Length(name) >= 4)
            name = ShortenOnce(name);
        else if (Utf8Length(st) >= 4)
            st = ShortenOnce(st);
        else
            break;
        fit.Shortened = true;
    }
    fit.Text = compose(name, st);
    return fit;
}

std::string ProfileStateText(uint8_t state, const std::string& awayText, const std::string& stateName)
{
    return state == 2 ? awayText : stateName;
}

bool IsWebAddress(const std::string& address)
{
    return HasScheme(address, "http://") || HasScheme(address, "https://");
}

std::string FillSessionAddress(const std::string& address, const std::string& loginName, const std::string& password)
{
    std::string text = TrimBlanks(address);
    if (!IsWebAddress(text))
        return std::string();
    ReplaceAll(text, "[%LoginName%]", loginName);
    // The hash is computed only when the address asks for it.
    if (text.find("[%Password%]") != std::string::npos)
        ReplaceAll(text, "[%Password%]", talvane::MD5Hex(password));
    return text;
}

} // namespace talvane::shell
