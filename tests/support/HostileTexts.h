// Strings a peer could send as message text, names, signatures, font names or face ids,
// chosen to break out of text, attributes, styles and links. The escaping tests run each
// through the markup builders; the chat view test puts the results into a real document and
// looks for anything active.
#pragma once
#include <string>
#include <vector>

namespace hostile {

inline const std::vector<std::string>& Texts()
{
    static const std::vector<std::string> texts = {
        "<script>document.title='pwned'</script>",
        "<img src=x onerror=\"document.title='pwned'\">",
        "\"><svg onload=alert(1)>",
        "' onmouseover='alert(1)",
        "javascript:alert(1)",
        "http://x\" onclick=\"alert(1)",
        "http://a.example/<script>alert(1)</script>",
        "http://a.example/'onmouseover='alert(1)'",
        "<meta http-equiv=\"refresh\" content=\"0;url=http://evil.example/\">",
        "<iframe srcdoc=\"<script>alert(1)</script>\"></iframe>",
        "<a href=\"javascript:alert(1)\">click</a>",
        "</div></body><body onload=alert(1)>",
        "<!-- unclosed comment",
        "<style>body{display:none}</style>",
        "&lt;script&gt;alert(1)&lt;/script&gt;",
        "<object data=\"file:///etc/passwd\"></object>",
        "<base href=\"http://evil.example/\">",
        "<form action=\"http://evil.example/\"><input type=submit></form>",
        "[IMG:\"><script>alert(1)</script>0123]",
        "[IMG:0123456789abcdef0123456789abcde\"]",
        "[IMG:<img/src=x/onerror=alert(1)>xxxxxx]",
        "line\r<br onmouseover=alert(1)>\r\n",
        std::string("nul\0<script>", 12),
        "\xe2\x80\xae<b>reversed</b>\xe2\x80\xa8",
        "宋体';} body{background:url(javascript:alert(1))",
        "Arial\"; onmouseover=\"alert(1)",
        "Segoe</style><script>alert(1)</script>",
    };
    return texts;
}

} // namespace hostile
