// A peer's text reaches the chat view through TextToHtml: whatever it holds, the result may
// carry only the routine's own markup, and every link must be a closed http address.
#include "core/common/MyUtils.h"
#include "core/common/TalvaneUtils.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void Check(const std::string& html)
{
    static const char* const kPieces[] = {"<a href=\"", "\" target=\"_blank\"><font color=\"#0000ff\">", "</font></a>",
                                          "<br>"};
    std::string rest = html;
    for (const char* piece : kPieces) {
        size_t p;
        while ((p = rest.find(piece)) != std::string::npos)
            rest.erase(p, std::strlen(piece));
    }
    if (rest.find_first_of("<>\"'") != std::string::npos)
        std::abort();
    // Each link opens with http:// right after the attribute's quote.
    size_t p = 0;
    while ((p = html.find("<a href=\"", p)) != std::string::npos) {
        p += 9;
        if (html.compare(p, 7, "http://") != 0)
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    Check(talvane::TextToHtml(text, true));
    Check(talvane::TextToHtml(text, false));
    try {
        talvane::UrlDecode(text);
    } catch (const talvane::UrlDecodeError&) {
    }
    talvane::GetPinyinInitialsGbk(text);
    talvane::SplitString(text, "\r\n");
    return 0;
}
