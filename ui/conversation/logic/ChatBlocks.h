// The HTML blocks of a chat view: a message (its header line and its body in the sender's
// font), the rule around recent history, the shake notice, and the scripts that change the
// view's document from the program (append a block keeping at most a bound of them, point a
// waiting face at its file, rewrite an ended block as text). Every peer string enters
// through the escaping module; the body comes already converted (MessageTextToHtml).
// Any thread.
#pragma once
#include <cstdint>
#include <string>
#include <vector>
#include <string_view>

#include "core/chat/TalvaneFontText.h"
#include "core/common/TalvaneTypes.h"

namespace talvane::conversation {

// The live chat view keeps at most this many blocks; older ones stay in the history.
inline constexpr int kMaxChatBlocks = 2000;

// Header colours.
enum class THeaderColor {
    System,   // grey #686868: recent history
    Peer,     // green #009900: the peer of a user window
    Me,       // blue #0000FF: me, and every sender in a team window
};

// A font as a message carries it (the text FontToString writes, with its colour).
struct TBlockFont {
    std::string Name = "宋体";
    int Size = 9;
    int32_t Color = 0;   // 0x00BBGGRR; system colours 0x80000000 + index
    bool Bold = false, Italic = false, Underline = false, StrikeOut = false;
};

// The font of a font text or record as a chat block shows it: a size outside 6..72 points
// becomes the nearest bound.
TBlockFont BlockFontOf(const TFontData& data);
TFontData FontDataOf(const TBlockFont& font);
// Reads a font text ("name", size, [styles], [colour]) with the core's reader; what cannot
// be read keeps the defaults.
TBlockFont BlockFontFromText(std::string_view fontText);
// The font text of a font (what BlockFontFromText reads), with its colour.
std::string BlockFontText(const TBlockFont& font);

// "#RRGGBB" of a colour value; system colours as their usual defaults.
std::string HtmlColor(int32_t color);

// The send time as the header shows it: the time alone ("HH:mm:ss") when it falls on today's
// date, else date and time ("yyyy-MM-dd HH:mm:ss"): one time format whatever the day.
std::string HeaderTime(TDateTime sendTime, TDateTime now);

struct TMessageBlock {
    THeaderColor Color = THeaderColor::Me;
    std::string ShownName;       // plain text
    TDateTime SendTime = 0;
    bool Failed = false;
    std::string FailedText;      // StrSendMsgTimeOut
    bool MakeLinks = false;      // AllowURL: http addresses in the header become links
    TBlockFont Font;
    std::string BodyHtml;        // the converted text
};

// Header and body, as two DIVs.
std::string MessageBlockHtml(const TMessageBlock& block, TDateTime now);

// The grey rule before and after recent history.
std::string HistoryRuleHtml();

// The notice of a shake: the info picture and the text (plain), on one row.
std::string ShakeNoticeHtml(const std::string& infoPicture, std::string_view text);
// A notice in the given colour ("#RRGGBB"), as the shake notice is drawn.
std::string NoticeHtml(const std::string& infoPicture, std::string_view text, std::string_view color);
// The notice of a send refused for coming too soon after the last one.
std::string TooFastNoticeHtml(const std::string& infoPicture);

// ---- scripts run in the view (page scripts are off: these run in the program's own world) ----
// The document the view starts with.
std::string ChatSkeletonHtml();
// Run once in the view's world before any other script: the functions the scripts below
// call (the append with its bound, and the page's own collection after trimming).
std::string ChatPageScript();
// Appends html as one block (a DIV of its own), drops the oldest blocks past maxBlocks and,
// with scroll, shows the end.
std::string AppendBlockScript(std::string_view html, int maxBlocks, bool scroll);
// The same for several blocks in order, in one script.
std::string AppendBlocksScript(const std::vector<std::string>& blocks, int maxBlocks, bool scroll);
// The body's style: the scroll bar colour, break-all, the background picture (a local file or
// none), margin, font size.
std::string BodyStyleScript(std::string_view scrollBarColor, std::string_view backgroundFile);
// Points the picture with this id at a file (a face that arrived) and shows the end.
std::string SetPictureScript(std::string_view elementId, std::string_view file);
// An ended block: the element keeps its own text and loses its links, then "(status)" in
// dark red follows. Returns false in the page when the element is gone.
std::string EndBlockScript(std::string_view elementId, std::string_view status);
// The page's collections after trimming: [count, longest ms, total ms].
std::string CollectionsScript();
// Scrolls to the end.
std::string ScrollToEndScript();
// The number of blocks in the view (a number).
std::string BlockCountScript();

} // namespace talvane::conversation
