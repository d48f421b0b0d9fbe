/*
 * Splits text, keeps the typed addresses in a text file, reads the size and times of files, writes
 * HTML into a chat view and works out the frame of a screen selection. The address routines ask
 * TypedUrlsFile for the path on each call, so a path given to SetTypedUrlsFile counts at once. The
 * notice goes from TooFastNoticeHtml through AppendBrowserHtml to the view, and drawing starts
 * from the points of GetSelectionFrame.
 */
#include "core/common/MyUtils.h"

#include "core/chat/HtmlEscape.h"

#include "platform/MainThread.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace talvane {

// Shortens the view past each separator found and copies only the parts, so "a,,b" split at ","
// gives "a", "" and "b".
std::vector<std::string> SplitString(std::string_view text, std::string_view separator)
{
    std::vector<std::string> items;
    // find matches an empty separator at position 0 and nothing would be removed, so the loop
    // would never end.
    if (!separator.empty()) {
        size_t pos;
        while ((pos = text.find(separator)) != std::string_view::npos) {
            items.emplace_back(text.substr(0, pos));
            text.remove_prefix(pos + separator.size());
        }
    }
    items.emplace_back(text);
    return items;
}

// ---- typed addresses ----

namespace {

std::mutex g_typedMutex;
std::string g_typedFile;

bool EqualsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x += 32;
        if (y >= 'A' && y <= 'Z')
            y += 32;
        if (x != y)
            return false;
    }
    return true;
}

std::vector<std::string> ReadLines(const std::string& path)
{
    std::vector<std::string> lines;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        // getline leaves the CR of a CR LF ending on the line, where it would make equal addresses
        // differ.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            lines.push_back(line);
    }
    return lines;
}

} // namespace

void SetTypedUrlsFile(const std::string& path)
{
    std::lock_guard lock(g_typedMutex);
    g_typedFile = path;
}

std::string TypedUrlsFile()
{
    std::lock_guard lock(g_typedMutex);
    if (!g_typedFile.empty())
        return g_typedFile;
    // An empty variable counts as unset; otherwise the path would start at the root folder.
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::string base;
    if (config && *config)
        base = config;
    else if (const char* home = std::getenv("HOME"); home && *home)
        base = std::string(home) + "/.config";
    else
        base = "/tmp";
    return base + "/Ostrelo/TypedURLs";
}

void AddTypedUrl(const std::string& url)
{
    if (url.find_first_of("\r\n") != std::string::npos)
        return;
    std::string path = TypedUrlsFile();
    for (const std::string& known : ReadLines(path))
        if (EqualsNoCase(known, url))
            return;
    // With an error code a file-system failure does not throw; if the folder cannot be made, the
    // stream fails to open and the address is silently not kept.
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << url << '\n';
}

std::vector<std::string> LoadTypedUrls() { return ReadLines(TypedUrlsFile()); }

// ---- file facts ----

FileVersion GetFileVersion(const std::string&) { return {}; }

void TrimWorkingSet()
{
    ::malloc_trim(0);
    // The queued work runs inside this call, so a caller on the main thread must expect shared
    // state to have changed when it returns.
    if (platform::IsMainThread())
        platform::ProcessMessages();
}

uint32_t GetMappedFileSize(const std::string& fileName)
{
    int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);  // a FIFO must not block the open
    if (fd < 0)
        return 0;
    struct stat st {};
    uint32_t size = 0;
    // The cast keeps the low 32 bits: 4 GiB plus 5 bytes gives 5, and exactly 4 GiB gives 0.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        size = uint32_t(uint64_t(st.st_size));
    ::close(fd);
    return size;
}

std::string GetFileTimeText(const std::string& fileName, int kind)
{
    struct statx sx {};
    if (::statx(AT_FDCWD, fileName.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
        return {};
    if (S_ISDIR(sx.stx_mode))
        return {};
    time_t t;
    switch (kind) {
    case 1:
        // The mask bit is set only when the file system supplied a birth time; without it the
        // field holds no usable value.
        t = (sx.stx_mask & STATX_BTIME) ? time_t(sx.stx_btime.tv_sec) : time_t(sx.stx_ctime.tv_sec);
        break;
    case 2:
        t = time_t(sx.stx_mtime.tv_sec);
        break;
    case 3:
        t = time_t(sx.stx_atime.tv_sec);
        break;
    default:
        return {};
    }
    std::tm tm {};
    if (!::localtime_r(&t, &tm))
        return {};
    char text[64];
    // Integer division drops the odd second: 37 / 2 * 2 is 36. Month, day and hour get no leading
    // zero, as in "9:05:36".
    std::snprintf(text, sizeof text, "%d-%d-%d %d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec / 2 * 2);
    return text;
}

// ---- chat view ----

void ClearBrowserBody(ChatView& view) { view.SetBodyHtml(std::string()); }

void AppendBrowserHtml(ChatView& view, const std::string& html, bool scrollToEnd)
{
    view.AppendBodyHtml(html);
    if (!scrollToEnd)
        return;
    view.ScrollToEnd();
    if (platform::IsMainThread())
        platform::ProcessMessages();
    view.ScrollToEnd();
}

std::string TooFastNoticeHtml(const std::string& programFolder)
{
    std::string html =
        "<table width=\"100%\" style=\"font-size:9pt;border:0px; padding:2px; color:#990000; "
        "margin-top:2px;margin-bottom:5px;\"><tr><td>";
    html += "<img src=\"";
    // Escaped because it lands inside the quoted src attribute. The file name is joined directly,
    // so "/opt/app" without its slash would give "/opt/appImages/Info.gif".
    AppendHtmlText(html, programFolder);
    html += "Images/Info.gif";
    html += "\" align=\"texttop\"> ";
    html += "<span>";
    html += "抱歉，您发送消息的速度太快了！";
    html += "</span>";
    html += "</td></tr></table>";
    return html;
}

void AppendTooFastNotice(ChatView& view, const std::string& programFolder)
{
    AppendBrowserHtml(view, TooFastNoticeHtml(programFolder), true);
}

std::string TextToHtml(std::string_view text, bool makeLinks)
{
    // Quotes are escaped as well as the markup characters: the text ends up inside the
    // href attribute of the links made below.
    std::string escaped;
    escaped.reserve(text.size() * 2);
    // CR, LF and CR LF each make one break: peers send CR LF, Linux input gives LF.
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // For CR LF the CR writes the break and the LF fails the next test, so one line end does
        // not make two breaks.
        if (c == '\r')
            escaped += "&nbsp;<br>";
        else if (c == '\n' && (i == 0 || text[i - 1] != '\r'))
            escaped += "&nbsp;<br>\n";
        else if (c == ' ')
            escaped += "&nbsp;";
        else
            AppendHtmlText(escaped, std::string_view(&c, 1));
    }
    if (!makeLinks)
        return escaped;

    static constexpr std::string_view kScheme = "http://";
    static constexpr std::string_view kBlank = "&nbsp;";
    std::string out;
    out.reserve(escaped.size() + 64);
    std::string_view rest = escaped;
    size_t at;
    while ((at = rest.find(kScheme)) != std::string_view::npos) {
        out.append(rest.substr(0, at));
        rest.remove_prefix(at);
        size_t end = rest.find(kBlank);
        std::string_view link = rest.substr(0, end);
        out += "<a href=\"";
        out.append(link);
        out += "\" target=\"_blank\"><font color=\"#0000ff\">";
        out.append(link);
        out += "</font></a>";
        rest.remove_prefix(link.size());
    }
    out.append(rest);
    return out;
}

// The middles lean towards the first edge: from 10 to 15 it is 12, and from 15 to 10 it is 13.
SelectionFrame GetSelectionFrame(int left, int top, int right, int bottom)
{
    SelectionFrame f {};
    // C++ division truncates toward zero, as the frame's middles require.
    f.middleX = left + (right - left) / 2;
    f.middleY = top + (bottom - top) / 2;
    // DrawSelectionFrame joins neighbours in this clockwise order, so another order would draw
    // lines across the frame.
    const SelectionPoint h[8] = {{left, top},      {f.middleX, top},     {right, top},
                                 {right, f.middleY}, {right, bottom},   {f.middleX, bottom},
                                 {left, bottom},   {left, f.middleY}};
    for (int i = 0; i < 8; ++i)
        f.handles[i] = h[i];
    return f;
}

void DrawSelectionFrame(SelectionCanvas& canvas, int left, int top, int right, int bottom)
{
    SelectionFrame f = GetSelectionFrame(left, top, right, bottom);
    for (const SelectionPoint& h : f.handles) {
        canvas.Rectangle(h.x - 1, h.y - 1, h.x + 2, h.y + 2);
        canvas.InvertPixel(h.x, h.y);
    }
    // Each side joins its corner handles through its middle handle.
    for (int i = 0; i < 8; ++i) {
        const SelectionPoint& a = f.handles[i];
        // The remainder closes the loop: handle 7, left-middle, joins back to handle 0, top-left.
        const SelectionPoint& b = f.handles[(i + 1) % 8];
        canvas.Line(a.x, a.y, b.x, b.y);
    }
}

} // namespace talvane
