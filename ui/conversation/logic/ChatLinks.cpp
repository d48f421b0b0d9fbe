/*
 * Writes the links of missions and reads them back, both from the one table of words, so a word
 * changed there changes in both directions. Going out, Link and TitledLink wrap the address from
 * MissionHref in escaped markup. Coming back, ParseChatLink takes the "about:" parts off, finds
 * the leading word and takes the parameter after the first "_". No state is kept.
 */
#include "ui/conversation/logic/ChatLinks.h"

#include "core/chat/HtmlEscape.h"

#include <array>
#include <cctype>
#include <utility>

namespace talvane::conversation {

namespace {

// In the order they are tried: a longer word that begins like a shorter one comes first.
constexpr std::array<std::pair<TLinkWord, std::string_view>, 29> kWords { {
    { TLinkWord::FaceMenu, "FaceMenu" },
    { TLinkWord::PopMenu, "PopMenu" },
    { TLinkWord::TFCancel, "TFCancel" },
    { TLinkWord::TFSaveAs, "TFSaveAs" },
    { TLinkWord::TFAccept, "TFAccept" },
    { TLinkWord::TFDecline, "TFDecline" },
    { TLinkWord::TFStop, "TFStop" },
    { TLinkWord::OpenFile, "File://" },
    { TLinkWord::OpenPath, "Path://" },
    { TLinkWord::AHCancel, "AHCancel" },
    { TLinkWord::AHAccept, "AHAccept" },
    { TLinkWord::AHDecline, "AHDecline" },
    { TLinkWord::AHStop, "AHStop" },
    { TLinkWord::VHCancel, "VHCancel" },
    { TLinkWord::VHAccept, "VHAccept" },
    { TLinkWord::VHDecline, "VHDecline" },
    { TLinkWord::VHStop, "VHStop" },
    { TLinkWord::RCCancel, "RCCancel" },
    { TLinkWord::RCAccept, "RCAccept" },
    { TLinkWord::RCDecline, "RCDecline" },
    { TLinkWord::RCStop, "RCStop" },
    { TLinkWord::RCSendAccept, "RCSendAccept" },
    { TLinkWord::RCSendDecline, "RCSendDecline" },
    { TLinkWord::RCControlCancel, "RCControlCancel" },
    { TLinkWord::RCControlAccept, "RCControlAccept" },
    { TLinkWord::RCControlDecline, "RCControlDecline" },
    { TLinkWord::RCControlReAccept, "RCControlReAccept" },
    { TLinkWord::RCControlReDecline, "RCControlReDecline" },
    { TLinkWord::None, "" },
} };

// tolower is undefined for negative values other than EOF, hence the cast for bytes from 0x80 up.
char Lower(char c) { return char(std::tolower(static_cast<unsigned char>(c))); }

bool StartsWithNoCase(std::string_view text, std::string_view word)
{
    if (text.size() < word.size())
        return false;
    for (size_t i = 0; i < word.size(); ++i)
        if (Lower(text[i]) != Lower(word[i]))
            return false;
    return true;
}

// what must not be empty: an empty word matches everywhere without moving i, and the loop would
// not end.
std::string RemoveAllNoCase(std::string_view text, std::string_view what)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        if (StartsWithNoCase(text.substr(i), what)) {
            i += what.size();
            continue;
        }
        out += text[i++];
    }
    return out;
}

// Returns a copy, not a view, because ParseChatLink passes it temporaries.
std::string Trim(std::string_view text)
{
    size_t from = 0, to = text.size();
    while (from < to && static_cast<unsigned char>(text[from]) <= ' ')
        ++from;
    while (to > from && static_cast<unsigned char>(text[to - 1]) <= ' ')
        --to;
    return std::string(text.substr(from, to - from));
}

} // namespace

std::string ExtractLinkParameter(std::string_view link)
{
    // Only the first "_" divides, so an id may hold more of them: "TFAccept_a_b" gives "a_b".
    const size_t at = link.find('_');
    return std::string(at == std::string_view::npos ? link : link.substr(at + 1));
}

TChatLink ParseChatLink(std::string_view url)
{
    TChatLink out;
    // The longer "about:blank" has to go first: "about:blankTFAccept_7" then leaves "TFAccept_7",
    // while removing "about:" first would leave "blank" before the word and nothing would match.
    out.Link = Trim(RemoveAllNoCase(Trim(RemoveAllNoCase(url, "about:blank")), "about:"));
    for (const auto& [word, text] : kWords) {
        // The closing entry's word is empty, which every link starts with, so the search ends
        // before it and Word stays None.
        if (word == TLinkWord::None)
            break;
        // The other words match as a beginning, since "_" and an id follow them. "PopMenuX" is no
        // PopMenu.
        const bool matches = word == TLinkWord::PopMenu
            ? out.Link.size() == text.size() && StartsWithNoCase(out.Link, text)
            : StartsWithNoCase(out.Link, text);
        if (matches) {
            out.Word = word;
            break;
        }
    }
    // Filled in even when no word matched; a web address without "_" is then its own parameter.
    out.Parameter = ExtractLinkParameter(out.Link);
    return out;
}

std::string_view LinkWordText(TLinkWord word)
{
    // The views point at the table's literals and stay valid after the call.
    for (const auto& [w, text] : kWords)
        if (w == word)
            return text;
    return {};
}

std::string MissionHref(TLinkWord word, std::string_view missionId)
{
    // RCStop with id "12" gives "about:blankRCStop_12", which ParseChatLink turns back into the
    // word and "12".
    return "about:blank" + std::string(LinkWordText(word)) + "_" + std::string(missionId);
}

std::string Link(TLinkWord word, std::string_view missionId, std::string_view title, std::string_view text)
{
    // The href and the title stand in double quotes and get the attribute escape, the visible text
    // its own. The blank at the end parts links placed in a row.
    return "<a href=\"" + HtmlAttribute(MissionHref(word, missionId)) + "\" title=\"" + HtmlAttribute(title) + "\">"
        + HtmlText(text) + "</a> ";
}

std::string TitledLink(TLinkWord word, std::string_view missionId, std::string_view languageText)
{
    // "Accept%sOpen" gives the title "Accept" and shows "Open". Only the first "%s" divides; a
    // later one stays in the visible text.
    const size_t at = languageText.find("%s");
    if (at == std::string_view::npos)
        return Link(word, missionId, languageText, "");
    return Link(word, missionId, languageText.substr(0, at), languageText.substr(at + 2));
}

} // namespace talvane::conversation
