/*
 * Checks the functions that turn arbitrary chat text into HTML text, attributes, link targets,
 * file URLs, CSS font names and face ids. Tables pin exact outputs, and several tests then run the
 * shared hostile::Texts() samples, for which only general properties are checked, mostly through
 * ExpectInert. The functions that can refuse an input return an empty string or false, so an empty
 * expected value stands for a refusal in the link and file tables.
 */
#include "tests/support/HostileTexts.h"
#include "core/chat/HtmlEscape.h"
#include "core/common/MyUtils.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace talvane;

namespace {

// Nothing that could end a text, an attribute or a style, or start a tag.
void ExpectInert(const std::string& out, const std::string& in)
{
    // The ampersand is not in the set because the escapes themselves begin with it.
    EXPECT_EQ(out.find_first_of("<>\"'"), std::string::npos) << in << " -> " << out;
}

} // namespace

TEST(HtmlEscape, TextAndAttributeTable)
{
    // Line breaks and tabs pass through as text but become numeric references in an attribute, and
    // a NUL byte is kept in text but dropped from an attribute. The explicit length 3 keeps the
    // NUL inside the std::string.
    struct Case {
        std::string in, text, attribute;
    } cases[] = {
        {"", "", ""},
        {"plain 文字", "plain 文字", "plain 文字"},
        {"a<b>&\"'", "a&lt;b&gt;&amp;&quot;&#39;", "a&lt;b&gt;&amp;&quot;&#39;"},
        {"&amp;", "&amp;amp;", "&amp;amp;"},
        {"two\r\nlines\t.", "two\r\nlines\t.", "two&#13;&#10;lines&#9;."},
        {std::string("a\0b", 3), std::string("a\0b", 3), "ab"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HtmlText(c.in), c.text) << c.in;
        EXPECT_EQ(HtmlAttribute(c.in), c.attribute) << c.in;
    }
    for (const std::string& s : hostile::Texts()) {
        ExpectInert(HtmlText(s), s);
        ExpectInert(HtmlAttribute(s), s);
        EXPECT_EQ(HtmlAttribute(s).find_first_of(std::string("\r\n\0", 3)), std::string::npos) << s;
    }
}

TEST(HtmlEscape, LinksOnlyForWebAndMail)
{
    // Leading spaces are trimmed and the scheme is matched in any letter case but written back as
    // given. A line break inside an otherwise good address refuses all of it.
    struct Case {
        std::string url, href;
    } cases[] = {
        {"http://example.com/a?b=1&c=2", "http://example.com/a?b=1&amp;c=2"},
        {"HTTPS://Example.com/", "HTTPS://Example.com/"},
        {"  http://x/", "http://x/"},
        {"mailto:someone@example.com", "mailto:someone@example.com"},
        {"http://x/\" onclick=\"y", "http://x/&quot; onclick=&quot;y"},
        {"javascript:alert(1)", ""},
        {"JaVaScRiPt:alert(1)", ""},
        {" javascript:alert(1)", ""},
        {"java\tscript:alert(1)", ""},
        {"data:text/html,<script>", ""},
        {"file:///etc/passwd", ""},
        {"vbscript:x", ""},
        {"//evil.example/", ""},
        {"PopMenu", ""},
        {"http://x/\ny", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SafeLinkHref(c.url), c.href) << c.url;
}

TEST(HtmlEscape, FileUrls)
{
    // Slashes stay, while other special characters and each UTF-8 byte are percent-encoded, so 用
    // becomes %E7%94%A8. The percent sign is encoded too, which keeps a literal %d from reading as
    // an escape.
    struct Case {
        std::string path, url;
    } cases[] = {
        {"/opt/ostrelo/Images/progress.gif", "file:///opt/ostrelo/Images/progress.gif"},
        {"/tmp/a b/\"x'<y>.gif", "file:///tmp/a%20b/%22x%27%3Cy%3E.gif"},
        {"/home/用户/f.gif", "file:///home/%E7%94%A8%E6%88%B7/f.gif"},
        {"/a?b#c%d", "file:///a%3Fb%23c%25d"},
        {"relative/f.gif", ""},
        {"", ""},
        {"javascript:alert(1)", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FileUrl(c.path), c.url) << c.path;
    // The leading slash makes each sample an absolute path; a relative one would give an empty URL
    // and check nothing.
    for (const std::string& s : hostile::Texts())
        ExpectInert(FileUrl("/" + s), s);
}

TEST(HtmlEscape, FontFamilies)
{
    // The limit is 64 bytes, not characters: 31 letters plus eleven three-byte characters make
    // exactly 64, so the twelfth is dropped. An incomplete UTF-8 sequence at the end is removed as
    // well.
    struct Case {
        std::string name, family;
    } cases[] = {
        {"宋体", "'宋体'"},
        {"Microsoft YaHei", "'Microsoft YaHei'"},
        {"  Arial  ", "'Arial'"},
        {"DejaVu Sans-Mono_2", "'DejaVu Sans-Mono_2'"},
        {"Arial'; color:red", "'Arial colorred'"},
        {"a\"b;c}d{e(f)g\\h/i", "'abcdefghi'"},
        {"';}", ""},
        {"", ""},
        {std::string(100, 'x'), "'" + std::string(64, 'x') + "'"},
        {std::string(31, 'x') + "宋体宋体宋体宋体宋体宋体", "'" + std::string(31, 'x') + "宋体宋体宋体宋体宋体宋'"},
        {"bad\xe5\xae", "'bad'"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CssFontFamily(c.name), c.family) << c.name;
    for (const std::string& s : hostile::Texts()) {
        const std::string family = CssFontFamily(s);
        if (family.empty())
            continue;
        // Quoted once, nothing inside that ends the quote, the declaration or the attribute.
        EXPECT_EQ(family.find_first_of("\"<>;:{}()\\/", 0), std::string::npos) << s;
        // The first quote after the opening one must be the last character.
        EXPECT_EQ(family.find('\'', 1), family.size() - 1) << s;
    }
}

TEST(HtmlEscape, FaceIds)
{
    EXPECT_TRUE(IsFaceId("0123456789abcdef0123456789ABCDEF"));
    EXPECT_FALSE(IsFaceId("0123456789abcdef0123456789abcde"));
    EXPECT_FALSE(IsFaceId("0123456789abcdef0123456789abcdef0"));
    EXPECT_FALSE(IsFaceId("0123456789abcdef0123456789abcdeg"));
    // This one is exactly 32 characters long, so only the check on the characters can refuse it.
    EXPECT_FALSE(IsFaceId("../../../../etc/passwd0123456789"));
    EXPECT_FALSE(IsFaceId(""));
}

TEST(HtmlEscape, TextToHtmlKeepsHostileTextInert)
{
    // Only TextToHtml's own pieces may be markup, and its links only http addresses.
    for (const std::string& s : hostile::Texts()) {
        for (bool links : {false, true}) {
            std::string html = TextToHtml(s, links);
            // The first piece starts with the quote that closes the href, so removing it leaves
            // the address itself behind for the final check.
            for (const char* piece : {"\" target=\"_blank\"><font color=\"#0000ff\">", "</font></a>", "<br>"}) {
                size_t p;
                while ((p = html.find(piece)) != std::string::npos)
                    html.erase(p, std::strlen(piece));
            }
            size_t p;
            // 16 is the length of the searched prefix. An anchor to any other scheme is not
            // removed, and its angle bracket then fails ExpectInert.
            while ((p = html.find("<a href=\"http://")) != std::string::npos)
                html.erase(p, 16);
            ExpectInert(html, s);
        }
    }
}
