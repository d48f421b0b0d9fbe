// The one way a peer's strings (message text, names, signatures, font names, face ids, file
// paths) enter the markup of a chat view: as text between tags, as a double-quoted attribute
// value, as a link or picture address, or as a font family inside a style. Whatever a string
// holds, what these return can open no element and no attribute and close none.
// Any thread.
#pragma once
#include <string>
#include <string_view>

namespace talvane {

// Text between tags: & < > " ' become character references; everything else is kept.
std::string HtmlText(std::string_view text);
void AppendHtmlText(std::string& out, std::string_view text);

// The value of a double-quoted attribute: as HtmlText, and line breaks and tabs as character
// references (a browser would fold them); NUL characters are dropped.
std::string HtmlAttribute(std::string_view value);

// A link address from a peer: only http, https and mailto (any letter case), returned as an
// attribute value; anything else (javascript:, data:, file:, relative) gives "".
std::string SafeLinkHref(std::string_view url);

// A local file as the address of a picture: "file://" and the absolute path with every byte
// outside the unreserved characters and '/' percent-encoded; "" for a path that is not
// absolute. Safe as an attribute value as it stands.
std::string FileUrl(std::string_view path);

// A font name for "font-family:" inside a style attribute: letters, digits, blanks, '-', '_'
// and non-ASCII characters are kept, everything else dropped, at most 64 bytes (cut at a
// character boundary), in single quotes; "" when nothing is left.
std::string CssFontFamily(std::string_view name);

// A string as a JavaScript (and JSON) string literal, quotes included: quotes, backslashes,
// control characters, line and paragraph separators and '<' escaped, so it can neither end
// the literal nor a script element around it. Arguments of scripts run in a chat view pass
// through here.
std::string JsString(std::string_view text);

// A face id: exactly 32 hexadecimal digits (either case).
bool IsFaceId(std::string_view text);

} // namespace talvane
