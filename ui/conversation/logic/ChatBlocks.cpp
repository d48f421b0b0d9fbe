#include "ui/conversation/logic/ChatBlocks.h"

#include "core/chat/HtmlEscape.h"
#include "core/common/MyUtils.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "core/contacts/TalvaneLists.h"

namespace talvane::conversation {

namespace {

struct TDateParts {
    int64_t day = 0;   // whole days since 1899-12-30
    int year = 0, month = 0, dayOfMonth = 0, hour = 0, minute = 0, second = 0;
};

// The days of years 1 to 9999: a peer's time outside them (or not a number) is shown at the
// nearer end, as the day arithmetic below has no meaning past them.
constexpr double kFirstDay = -693593, kLastDay = 2958465;

TDateParts Decode(TDateTime value)
{
    TDateParts p;
    value = std::isnan(value) ? 0 : std::clamp(value, kFirstDay, kLastDay);
    double whole = std::floor(value);
    int64_t seconds = std::llround((value - whole) * 86400.0);
    if (seconds >= 86400) {
        whole += 1;
        seconds -= 86400;
    }
    p.day = static_cast<int64_t>(whole);
    p.hour = static_cast<int>(seconds / 3600);
    p.minute = static_cast<int>(seconds / 60 % 60);
    p.second = static_cast<int>(seconds % 60);
    // Civil date of a day count (days since 1970-01-01 after the shift).
    int64_t z = p.day - 25569 + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    p.dayOfMonth = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    p.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    p.year = static_cast<int>(yoe + era * 400 + (p.month <= 2 ? 1 : 0));
    return p;
}

// The usual defaults of the system colours a font text may name.
int32_t SystemColor(uint32_t index)
{
    static constexpr int32_t kDefaults[] = {
        0xC8C8C8, 0x000000, 0xD1B499, 0xDBCDBF, 0xF0F0F0, 0xFFFFFF, 0x646464, 0x000000, 0x000000, 0x000000,
        0xB4B4B4, 0xFCF7F4, 0xABABAB, 0xFF9933, 0xFFFFFF, 0xF0F0F0, 0xA0A0A0, 0x6D6D6D, 0x000000, 0x000000,
        0xFFFFFF, 0x696969, 0xE3E3E3, 0x000000, 0xE1FFFF, 0x000000, 0xCC6600, 0xEAD1B9, 0xF2E4D7, 0xFF9933,
        0xF0F0F0};
    return index < std::size(kDefaults) ? kDefaults[index] : 0;
}

} // namespace

TBlockFont BlockFontOf(const TFontData& data)
{
    TBlockFont font;
    font.Name = data.Name;
    font.Size = std::clamp(data.Size, 6, 72);
    font.Color = data.Color;
    font.Bold = data.Style & fsBold;
    font.Italic = data.Style & fsItalic;
    font.Underline = data.Style & fsUnderline;
    font.StrikeOut = data.Style & fsStrikeOut;
    return font;
}

TFontData FontDataOf(const TBlockFont& font)
{
    TFontData data;
    data.Name = font.Name;
    data.Size = font.Size;
    data.Color = font.Color;
    data.Style = static_cast<uint8_t>((font.Bold ? fsBold : 0) | (font.Italic ? fsItalic : 0)
        | (font.Underline ? fsUnderline : 0) | (font.StrikeOut ? fsStrikeOut : 0));
    return data;
}

TBlockFont BlockFontFromText(std::string_view fontText)
{
    // What the text cannot give keeps the defaults.
    TFontData data;
    StringToFont(fontText, data, true);
    return BlockFontOf(data);
}

std::string BlockFontText(const TBlockFont& font) { return FontToString(FontDataOf(font), true); }

std::string HtmlColor(int32_t color)
{
    uint32_t value = static_cast<uint32_t>(color);
    if (value & 0x80000000u)
        value = static_cast<uint32_t>(SystemColor(value & 0xFFu));
    char text[8];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF);
    return text;
}

std::string HeaderTime(TDateTime sendTime, TDateTime now)
{
    const TDateParts t = Decode(sendTime);
    char text[48];
    if (t.day == Decode(now).day)
        std::snprintf(text, sizeof text, "%02d:%02d:%02d", t.hour, t.minute, t.second);
    else
        std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.dayOfMonth, t.hour,
            t.minute, t.second);
    return text;
}

std::string MessageBlockHtml(const TMessageBlock& block, TDateTime now)
{
    std::string header = block.ShownName + " " + HeaderTime(block.SendTime, now) + ":";
    if (block.Failed)
        header += "(" + block.FailedText + ")";
    const char* color = block.Color == THeaderColor::System ? "#686868"
        : block.Color == THeaderColor::Peer                 ? "#009900"
                                                             : "#0000FF";
    std::string html;
    html.reserve(block.BodyHtml.size() + header.size() * 2 + 256);
    html += "<DIV style=\"padding-bottom:2px; padding-top:2px; color:";
    html += color;
    html += "\">";
    html += TextToHtml(header, block.MakeLinks);
    html += "</DIV><DIV style=\"padding-left:9px; padding-bottom:2px;;font-family:";
    html += CssFontFamily(block.Font.Name);
    html += ";color:";
    html += HtmlColor(block.Font.Color);
    html += ";font-size:";
    html += std::to_string(block.Font.Size);
    html += "pt";
    if (block.Font.Bold)
        html += ";font-weight:bold";
    if (block.Font.Italic)
        html += ";font-style:italic";
    html += ";text-decoration:";
    if (block.Font.Underline)
        html += " underline ";
    if (block.Font.StrikeOut)
        html += " line-through ";
    html += "\">";
    html += block.BodyHtml;
    html += " </DIV>";
    return html;
}

std::string HistoryRuleHtml()
{
    return "<hr width=\"68\" height=\"1\" noshade size=\"1px\" color=\"#ABABAB\" align=\"left\">";
}

std::string NoticeHtml(const std::string& infoPicture, std::string_view text, std::string_view color)
{
    return "<table width=\"100%\" style=\"font-size:9pt;border:0px; padding:2px; color:" + std::string(color)
        + "; margin-top:2px;margin-bottom:5px;\"><tr><td><img src=\"" + FileUrl(infoPicture)
        + "\" align=\"texttop\"> <span>" + HtmlText(text) + "</span></td></tr></table>";
}

std::string ShakeNoticeHtml(const std::string& infoPicture, std::string_view text)
{
    return NoticeHtml(infoPicture, text, "#000000");
}

std::string TooFastNoticeHtml(const std::string& infoPicture)
{
    return NoticeHtml(infoPicture, "抱歉，您发送消息的速度太快了！", "#990000");
}

std::string ChatSkeletonHtml()
{
    return "<html dir=\"ltr\" lang=\"zh\"><head><meta http-equiv=\"Content-Type\" content=\"text/html; "
           "charset=utf-8\"></head><body link=\"#0000FF\" vlink=\"#0000FF\" alink=\"#0000FF\" "
           "bgcolor=\"#FFFFFF\"></body></html>";
}

std::string AppendBlockScript(std::string_view html, int maxBlocks, bool scroll)
{
    return AppendBlocksScript({ std::string(html) }, maxBlocks, scroll);
}

std::string ChatPageScript()
{
    // Past the bound the oldest block's element takes the new block (one element less to make
    // and to collect). The removed blocks are garbage the engine would keep until the page
    // idles (a flood never lets it): after every quarter of the bound trimmed the page
    // collects, when the engine was started with its collector callable. The collector leaves
    // this world's global (it cannot be deleted there, so it is overwritten): only this script
    // holds it.
    // A picture grows the page when it has loaded, after the append scrolled: while the view
    // stands at the end (it was scrolled there and the reader did not scroll up since), each
    // picture that loads scrolls it to the end again. Only a move up leaves the end: a scroll
    // event that lands after a picture grew the page (the view still where it was) keeps it.
    return "(function(){var collect=typeof gc==='function'?gc:null;window.gc=undefined;"
           "var trimmed=0,stats=[0,0,0],atEnd=true,lastY=0;"
           "window.addEventListener('scroll',function(){var b=document.body,y=window.scrollY;"
           "if(y+window.innerHeight>=b.scrollHeight-8)atEnd=true;else if(y<lastY)atEnd=false;lastY=y;});"
           "document.addEventListener('load',function(e){"
           "if(atEnd&&e.target&&e.target.tagName==='IMG')window.scrollTo(0,document.body.scrollHeight);},true);"
           "window.tvAppend=function(hs,max,scroll){var body=document.body;"
           "for(var i=0;i<hs.length;i++){var b;"
           "if(body.children.length>=max&&body.firstElementChild.className==='b'){"
           "b=body.firstElementChild;b.textContent='';trimmed++;}"
           "else{b=document.createElement('div');b.className='b';}"
           "b.insertAdjacentHTML('beforeend',hs[i]);body.appendChild(b);}"
           "while(body.children.length>max){body.removeChild(body.firstElementChild);trimmed++;}"
           "if(collect&&trimmed>=Math.max(50,max>>2)){trimmed=0;var t=performance.now();collect();"
           "var ms=performance.now()-t;stats[0]++;stats[1]=Math.max(stats[1],ms);stats[2]+=ms;}"
           "if(scroll){window.scrollTo(0,body.scrollHeight);atEnd=true;lastY=window.scrollY;}return body.children.length;};"
           "window.tvCollections=function(){return stats.slice();};})();";
}

std::string AppendBlocksScript(const std::vector<std::string>& blocks, int maxBlocks, bool scroll)
{
    std::string s = "tvAppend([";
    for (size_t i = 0; i < blocks.size(); ++i) {
        if (i)
            s += ",";
        s += JsString(blocks[i]);
    }
    s += "],";
    s += std::to_string(std::max(1, maxBlocks));
    s += scroll ? ",true)" : ",false)";
    return s;
}

std::string CollectionsScript() { return "tvCollections()"; }

std::string BodyStyleScript(std::string_view scrollBarColor, std::string_view backgroundFile)
{
    const std::string picture = FileUrl(backgroundFile);
    std::string style = "scrollbar-color:" + std::string(scrollBarColor)
        + " transparent;word-break:break-all;background-attachment:fixed;background-repeat:no-repeat;"
          "background-position:left top;overflow:auto;border:0px solid;margin:2px;font-size:9pt;";
    if (!picture.empty())
        style += "background-image:url(\"" + picture + "\");";
    return "(function(s){document.body.setAttribute('style',s);})(" + JsString(style) + ")";
}

std::string SetPictureScript(std::string_view elementId, std::string_view file)
{
    return "(function(id,src){var e=document.getElementById(id);if(!e)return false;e.setAttribute('src',src);"
           "window.scrollTo(0,document.body.scrollHeight);return true;})("
        + JsString(elementId) + "," + JsString(FileUrl(file)) + ")";
}

std::string EndBlockScript(std::string_view elementId, std::string_view status)
{
    return "(function(id,status){var e=document.getElementById(id);if(!e)return false;"
           "e.textContent=e.textContent;var f=document.createElement('font');f.setAttribute('color','#990000');"
           "f.textContent='('+status+')';e.appendChild(f);return true;})("
        + JsString(elementId) + "," + JsString(status) + ")";
}

std::string ScrollToEndScript() { return "window.scrollTo(0,document.body.scrollHeight);"; }

std::string BlockCountScript() { return "document.body.children.length"; }

} // namespace talvane::conversation
