// The links of a chat view: every navigation the view refuses comes here as text and is told
// apart by its leading word. A mission's link carries only the mission's id ("TFAccept_" and
// the id); what a link acts on (a mission, a received file's path) is looked up by that id in
// the window's own records, so a link can name nothing the window did not make, and a stale
// id finds nothing. Also the pieces of markup a mission's text places its links with.
// Any thread.
#pragma once
#include <string>
#include <string_view>

namespace talvane::conversation {

enum class TLinkWord {
    None,   // no mission word: the web, or nothing
    FaceMenu, PopMenu,
    TFCancel, TFSaveAs, TFAccept, TFDecline, TFStop,
    OpenFile,   // "File://_" + id of a received file
    OpenPath,   // "Path://_" + id of a received file
    AHCancel, AHAccept, AHDecline, AHStop,
    VHCancel, VHAccept, VHDecline, VHStop,
    RCCancel, RCAccept, RCDecline, RCStop,
    RCSendAccept, RCSendDecline,
    RCControlCancel, RCControlAccept, RCControlDecline, RCControlReAccept, RCControlReDecline,
};

struct TChatLink {
    TLinkWord Word = TLinkWord::None;
    std::string Link;        // the URL with "about:blank" and "about:" taken out, trimmed
    std::string Parameter;   // ExtractLinkParameter(Link)
};

// The text after the first "_" of a link; the whole link when it has none.
std::string ExtractLinkParameter(std::string_view link);
// Tells a refused navigation's URL apart. Words compare without regard to letter case;
// "PopMenu" matches only as the whole link.
TChatLink ParseChatLink(std::string_view url);
// The link word as written in a link ("TFAccept").
std::string_view LinkWordText(TLinkWord word);

// The address a mission's link is written with: "about:blank" + word + "_" + id.
std::string MissionHref(TLinkWord word, std::string_view missionId);

// A link whose language text holds one %s: the text before it is the link's title, the text
// after it what the link shows. Without a %s the whole text is the title and nothing shows.
// Each piece is escaped; a blank follows the link.
std::string TitledLink(TLinkWord word, std::string_view missionId, std::string_view languageText);
// A link with its title and visible text given apart.
std::string Link(TLinkWord word, std::string_view missionId, std::string_view title, std::string_view text);

} // namespace talvane::conversation
