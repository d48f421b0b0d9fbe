/*
 * Decides for the browser windows without touching a widget: which addresses may be followed,
 * downloaded or shown as folders, where tabs and windows go, and which commands apply. The
 * functions keep no state beyond constant tables; folder questions are put to a callback from the
 * caller. Address rules start from CleanAddress, so odd blanks cannot change a verdict.
 * AddressScheme builds on it, and IsWebAddress adds the need for a host; the follow, desktop and
 * download rules rest on that.
 */
#include "ui/windows/browser/logic/BrowserRules.h"

#include <algorithm>
#include <cctype>

namespace talvane::windows {

namespace {

// Takes an unsigned char so that UTF-8 bytes from 0x80 up do not turn negative and count as
// blanks.
bool BrowserRuleIsControlOrBlank(unsigned char c)
{
    return c <= 0x20 || c == 0x7F;
}

std::string BrowserRuleLower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// "%41" -> 'A'; nothing when an escape is malformed.
std::optional<std::string> BrowserRulePercentDecode(const std::string& text)
{
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        c = char(std::tolower(static_cast<unsigned char>(c)));
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Both digits must be there: in "a%4" the sign is at 1 and 1 + 2 reaches the size 3, so
        // the text is refused.
        if (i + 2 >= text.size())
            return std::nullopt;
        int hi = hex(text[i + 1]), lo = hex(text[i + 2]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        out += char(hi * 16 + lo);
        // Steps over the two digits, so decoding happens once: "%2541" becomes "%41", not "A".
        i += 2;
    }
    return out;
}

// The host part of a cleaned address with a scheme "x://host...", "" when there is none.
std::string BrowserRuleHost(const std::string& clean)
{
    const size_t colon = clean.find(':');
    if (colon == std::string::npos)
        return std::string();
    size_t start = colon + 1;
    // Web engines read "http:\\host" and "http:/host" like "http://host".
    while (start < clean.size() && (clean[start] == '/' || clean[start] == '\\'))
        ++start;
    // Without a slash after the colon there is no host, as in "mailto:name".
    if (start == colon + 1)
        return std::string();
    size_t end = clean.find_first_of("/\\?#", start);
    std::string authority = clean.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // The last "@" ends the user part: "a@b@host:80" leaves "host:80", and the port is cut next,
    // giving "host".
    if (size_t at = authority.rfind('@'); at != std::string::npos)
        authority = authority.substr(at + 1);
    // A bracketed IPv6 host has colons of its own, so it is left whole, port included; the caller
    // only asks whether the host is empty.
    if (size_t port = authority.rfind(':'); port != std::string::npos && authority.find(']') == std::string::npos)
        authority = authority.substr(0, port);
    return authority;
}

} // namespace

std::string CleanAddress(const std::string& url)
{
    size_t begin = 0, end = url.size();
    while (begin < end && BrowserRuleIsControlOrBlank(static_cast<unsigned char>(url[begin])))
        ++begin;
    while (end > begin && BrowserRuleIsControlOrBlank(static_cast<unsigned char>(url[end - 1])))
        --end;
    std::string out;
    out.reserve(end - begin);
    for (size_t i = begin; i < end; ++i)
        if (url[i] != '\t' && url[i] != '\n' && url[i] != '\r')
            out += url[i];
    return out;
}

// Returns the scheme in lower case, or "" when the part before the colon is not formed like one.
// "host:8080/x" yields "host", which DownloadLink has to tell apart.
std::string AddressScheme(const std::string& url)
{
    const std::string clean = CleanAddress(url);
    const size_t colon = clean.find(':');
    if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(clean[0])))
        return std::string();
    for (size_t i = 1; i < colon; ++i) {
        unsigned char c = static_cast<unsigned char>(clean[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.')
            return std::string();
    }
    return BrowserRuleLower(clean.substr(0, colon));
}

bool IsBlankAddress(const std::string& url)
{
    return BrowserRuleLower(CleanAddress(url)) == "about:blank";
}

std::string AddressBoxText(const std::string& url)
{
    return IsBlankAddress(url) ? std::string() : url;
}

bool IsWebAddress(const std::string& url)
{
    const std::string scheme = AddressScheme(url);
    return (scheme == "http" || scheme == "https") && !BrowserRuleHost(CleanAddress(url)).empty();
}

TPageAddress PageAddressVerdict(const std::string& url)
{
    // Everything else is refused here, file addresses included; MayShowFolder answers for those.
    return IsWebAddress(url) || IsBlankAddress(url) ? TPageAddress::Follow : TPageAddress::Refuse;
}

bool MayOpenInDesktopBrowser(const std::string& url)
{
    return IsWebAddress(url);
}

const std::vector<std::string>& DownloadExtensions()
{
    static const std::vector<std::string> extensions { ".asf", ".avi", ".exe", ".iso", ".mp3", ".mpeg", ".mpg",
        ".mpga", ".ra", ".rar", ".rm", ".rmvb", ".tar", ".wma", ".wmp", ".wmv", ".zip", ".3gp", ".chm", ".mdf" };
    return extensions;
}

std::optional<std::string> DownloadLink(const std::string& url)
{
    std::string text = CleanAddress(url);
    if (text.empty())
        return std::nullopt;
    // An address with a scheme of its own is no web address ("host:8080/..." has none).
    const std::string scheme = AddressScheme(text);
    const size_t colon = text.find(':');
    // A scheme that is not empty means a colon was found, so colon + 1 is only reckoned with a
    // real position.
    const bool ownScheme = !scheme.empty() && colon + 1 < text.size()
        && !std::isdigit(static_cast<unsigned char>(text[colon + 1]));
    if (ownScheme && scheme != "http" && scheme != "https")
        return std::nullopt;
    if (BrowserRuleLower(text.substr(0, 4)) != "http")
        text = "http://" + text;
    std::replace(text.begin(), text.end(), '\\', '/');
    // With no slash at all, npos + 1 wraps to 0 and the whole text is taken. A query stays in the
    // last part, so "a.zip?x=1" ends in ".zip?x=1" and is not taken.
    const std::string last = text.substr(text.rfind('/') + 1);
    const std::optional<std::string> decoded = BrowserRulePercentDecode(last);
    if (!decoded)
        return std::nullopt;
    const size_t dot = decoded->rfind('.');
    if (dot == std::string::npos)
        return std::nullopt;
    const std::string extension = BrowserRuleLower(decoded->substr(dot));
    const auto& known = DownloadExtensions();
    if (std::find(known.begin(), known.end(), extension) == known.end())
        return std::nullopt;
    // "httpx:..." starts with "http" too; only the web goes to the downloader.
    if (!IsWebAddress(text))
        return std::nullopt;
    return text;
}

// The order of the tests matters: the kind comes first, then the requester. A new tab goes right
// after its requester: requester 1 of 3 tabs gives 2, and requester 5 is held to 3, the end of the
// strip. An index of -1 names no place.
TTabChoice ChooseTab(int kind, int tabCount, bool browserGiven, int requester)
{
    if (kind == kKindSelectedTab)
        return { TTabChoice::UseSelected, -1 };
    if (kind == kKindFirstTab && tabCount >= 2 && !browserGiven)
        return { TTabChoice::UseFirst, -1 };
    if (browserGiven && requester >= 0)
        return { TTabChoice::NewTab, std::min(requester + 1, tabCount) };
    return { TTabChoice::NewTab, -1 };
}

TTabClose CloseRule(int tabCount, bool holdsBrowser)
{
    // The last tab is blanked instead of closed if it holds a browser, so the strip keeps one.
    return tabCount <= 1 && holdsBrowser ? TTabClose::Blank : TTabClose::Close;
}

TCloseAll CloseAllRule(int tabCount, bool firstHoldsBrowser)
{
    TCloseAll all;
    // Highest index first, so closing one tab does not shift those still to come: 3 tabs give 2,
    // 1. Tab 0 is never listed.
    for (int i = tabCount - 1; i >= 1; --i)
        all.close.push_back(i);
    all.blankFirst = tabCount >= 1 && firstHoldsBrowser;
    return all;
}

int SelectionAfterClose(int closing, int tabCount)
{
    const int left = tabCount - 1;
    if (left <= 0 || closing < 0 || closing >= tabCount)
        return -1;
    // The index counts in the strip after the removal. Of 4 tabs, closing 1 gives 1, where the
    // next tab has slid in; closing 3 gives 2, the new last one.
    return closing < left ? closing : closing - 1;
}

TNewWindowPlace PlaceNewWindow(bool requesterInStrip, bool popupRequested)
{
    if (!requesterInStrip)
        return TNewWindowPlace::DesktopBrowser;
    return popupRequested ? TNewWindowPlace::PopOut : TNewWindowPlace::TabAfterRequester;
}

TPopOutSize PopOutClientSize(int pageWidth, int pageHeight, int statusBarHeight)
{
    TPopOutSize size;
    // The sums run in long long, so a huge size from a page cannot overflow before the cap. A page
    // of 640 by 480 with a status bar of 18 gives 646 by 506, if the cap allows; a side of 0 or
    // less keeps its default.
    const long long status = std::clamp(statusBarHeight, 0, 200);
    if (pageWidth > 0)
        size.width = int(std::min<long long>(pageWidth + 6LL, kLargestPopOutSide));
    if (pageHeight > 0)
        size.height = int(std::min<long long>(status + pageHeight + 8LL, kLargestPopOutSide));
    return size;
}

double ZoomFactor(int level)
{
    // The table needs kZoomLevels values, since a missing one would be 0. Levels outside the range
    // take the nearest end: -1 gives 0.75.
    static constexpr double factors[kZoomLevels] { 0.75, 0.9, 1.0, 1.15, 1.3 };
    return factors[std::clamp(level, 0, kZoomLevels - 1)];
}

std::optional<std::string> FolderOfAddress(const std::string& url, const TIsFolder& isFolder)
{
    const std::string clean = CleanAddress(url);
    if (BrowserRuleLower(clean.substr(0, 8)) != "file:///")
        return std::nullopt;
    std::string rest = clean.substr(7);   // from the path's leading "/"
    // Cut before decoding, so an escaped "%3F" stays part of a folder's name.
    if (size_t cut = rest.find_first_of("?#"); cut != std::string::npos)
        rest.erase(cut);
    std::optional<std::string> path = BrowserRulePercentDecode(rest);
    // A decoded zero byte would end the path early for C file calls, which would then see another
    // path than the one checked.
    if (!path || path->find('\0') != std::string::npos)
        return std::nullopt;
    // Stops at one character so that the root "/" survives.
    while (path->size() > 1 && path->back() == '/')
        path->pop_back();
    if (!isFolder || !isFolder(*path))
        return std::nullopt;
    return path;
}

std::optional<std::string> ParentFolder(const std::string& url, const TIsFolder& isFolder)
{
    std::optional<std::string> folder = FolderOfAddress(url, isFolder);
    if (!folder || *folder == "/")
        return std::nullopt;   // the root has no parent
    // "/home/a" gives "/home"; "/home" gives "", which stands for the root.
    std::string parent = folder->substr(0, folder->rfind('/'));
    if (parent.empty())
        parent = "/";
    // The callback cannot be empty here, as FolderOfAddress would have returned nothing.
    if (!isFolder(parent))
        return std::nullopt;
    return parent;
}

bool MayShowFolder(const std::string& url, bool typedOrFromFolder, const TIsFolder& isFolder)
{
    // The origin is tested first, so a request from elsewhere never reaches the callback.
    return typedOrFromFolder && FolderOfAddress(url, isFolder).has_value();
}

bool IsSourceOfWebPage(const std::string& url)
{
    const std::string clean = CleanAddress(url);
    static const std::string prefix = "view-source:";
    // When the address is shorter than the prefix the comparison fails first, so the second substr
    // never starts past the end.
    return BrowserRuleLower(clean.substr(0, prefix.size())) == prefix && IsWebAddress(clean.substr(prefix.size()));
}

TBrowserCommands CommandsFor(const TBrowserTabState& state)
{
    TBrowserCommands c;
    if (!state.browserTab)
        return c;
    // Page setup needs only a browser tab; the other commands also need a page shown.
    c.pageSetup = true;
    c.edit = state.pageShown;
    c.print = state.pageShown;
    c.source = state.pageShown && state.webPage;
    c.up = state.pageShown && state.hasParent;
    return c;
}

std::string ProtocolKey(const std::string& url)
{
    const std::string scheme = AddressScheme(url);
    if (scheme == "https")
        return "StrProtocolHttps";
    if (scheme == "http")
        return "StrProtocolHttp";
    if (scheme == "file")
        return "StrProtocolFile";
    return "StrProtocolOther";
}

bool EncryptedAddress(const std::string& url)
{
    return AddressScheme(url) == "https";
}

} // namespace talvane::windows
