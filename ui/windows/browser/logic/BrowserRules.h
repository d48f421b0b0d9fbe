// The browser's rules without a window: which addresses a page may reach, which links are
// downloads, which tab an address opens in, what closing a tab does, where a window a page
// asks for goes and how big it is, and the zoom steps. Plain functions; any thread.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace talvane::windows {

// ---- Addresses ---------------------------------------------------------------------------

// The scheme of an address as a web engine reads it: blanks and control characters around it
// dropped, tabs and line breaks inside it ignored, lower case. "" when it has none.
std::string AddressScheme(const std::string& url);
// The address as a web engine reads it (the clean-up above, nothing else).
std::string CleanAddress(const std::string& url);
// about:blank, in any case and with blanks around it.
bool IsBlankAddress(const std::string& url);
// What an address box shows for a page's address: nothing for the blank page (a new tab is
// an empty box), the address itself otherwise.
std::string AddressBoxText(const std::string& url);
// http or https with a host.
bool IsWebAddress(const std::string& url);
// What a page (a link, a script, a redirect, a window it asks for) may do with an address:
// show it here (http, https, about:blank) or nothing. No scheme of a page reaches a program.
enum class TPageAddress { Follow, Refuse };
TPageAddress PageAddressVerdict(const std::string& url);
// An address a page asks to show outside the program goes to the desktop's browser only
// when it is a web address.
bool MayOpenInDesktopBrowser(const std::string& url);

// ---- Download links ----------------------------------------------------------------------

// The file extensions whose links go to the download manager, lower case with the dot.
const std::vector<std::string>& DownloadExtensions();
// The address handed to the download manager when url is a download link: "http://" put in
// front of an address that does not start with "http", "\" turned into "/", the last
// segment's extension (after percent-decoding) one of DownloadExtensions. Nothing for other
// addresses, for a last segment that does not decode, and for anything but http and https.
std::optional<std::string> DownloadLink(const std::string& url);

// ---- Tabs --------------------------------------------------------------------------------

// Kinds of OpenURLInTab.
inline constexpr int kKindSelectedTab = -1;
inline constexpr int kKindFirstTab = -2;        // the first tab when there are two or more
inline constexpr int kKindAfterRequester = -3;  // a new tab, after the requesting one
inline constexpr int kKindNewTab = -5;

struct TTabChoice {
    enum What { UseFirst, UseSelected, NewTab } what = NewTab;
    int insertAt = -1;   // NewTab: the position of the new tab, -1 at the end
    bool operator==(const TTabChoice&) const = default;
};
// Which tab shows an address of this kind. requester: the position of the tab whose page
// asked for the window (a browser given), -1 when none.
TTabChoice ChooseTab(int kind, int tabCount, bool browserGiven, int requester);

// What the close button of a tab does: the last tab with a browser is blanked, every other
// tab closes.
enum class TTabClose { Close, Blank };
TTabClose CloseRule(int tabCount, bool holdsBrowser);
// Closing every tab: the positions to close (last to second) and whether the first is blanked.
struct TCloseAll {
    std::vector<int> close;
    bool blankFirst = false;
};
TCloseAll CloseAllRule(int tabCount, bool firstHoldsBrowser);
// The tab selected after the selected one at `closing` goes: its right neighbour, else its
// left one; the position counts in the strip after the close. -1 when none is left.
int SelectionAfterClose(int closing, int tabCount);

// ---- Windows a page asks for -------------------------------------------------------------

// A window a page opens with features (a size, a position: a pop-up) gets a window of its own;
// a plain new window or tab becomes a tab after the requesting one. A page outside the strip
// (the pop-out window's) gets the desktop's browser for a web address.
enum class TNewWindowPlace { TabAfterRequester, PopOut, DesktopBrowser };
TNewWindowPlace PlaceNewWindow(bool requesterInStrip, bool popupRequested);

// The size of a pop-out window from the page's request: the client panel is the page's
// width + 6 and the status bar + the page's height + 8. A side the page did not give (0 or
// less) keeps the window's design size; sides are kept to what a screen can show.
inline constexpr int kPopOutDesignWidth = 629;
inline constexpr int kPopOutDesignHeight = 504;
inline constexpr int kLargestPopOutSide = 16384;
struct TPopOutSize {
    int width = kPopOutDesignWidth;
    int height = kPopOutDesignHeight;
    bool operator==(const TPopOutSize&) const = default;
};
TPopOutSize PopOutClientSize(int pageWidth, int pageHeight, int statusBarHeight);

// ---- Local folders -----------------------------------------------------------------------

// Whether a path names an existing folder (the file system's answer, or a test's).
using TIsFolder = std::function<bool(const std::string& path)>;
// The folder a file address names: "file:///home/a%20b/" gives "/home/a b" (escapes decoded,
// one trailing "/" dropped, the root stays "/"). Nothing for other addresses, for a malformed
// escape, for an address with a host, and for a path that is no existing folder.
std::optional<std::string> FolderOfAddress(const std::string& url, const TIsFolder& isFolder);
// The folder one up from the folder an address shows, when that exists: nothing for web
// pages, files, the root and a parent that is gone. It decides whether Up is enabled too.
std::optional<std::string> ParentFolder(const std::string& url, const TIsFolder& isFolder);
// A tab shows a local folder (its listing, never a file): the program's own navigation to
// one, or a link from one folder's listing to another. Pages of the web never reach them.
bool MayShowFolder(const std::string& url, bool typedOrFromFolder, const TIsFolder& isFolder);

// The source view of a web page: "view-source:" and an http or https address.
bool IsSourceOfWebPage(const std::string& url);

// ---- The browser's commands --------------------------------------------------------------

// What the selected tab holds.
struct TBrowserTabState {
    bool browserTab = false;   // a browser (not the download manager, not nothing)
    bool pageShown = false;    // a page other than the blank one, in a web view
    bool webPage = false;      // that page is an http or https page
    bool hasParent = false;    // that page is a folder with a folder above it
};
// Which commands make sense on it.
struct TBrowserCommands {
    bool edit = false;         // cut, copy, paste, select all, find
    bool print = false;        // print, print preview, page properties, save as picture
    bool pageSetup = false;
    bool source = false;       // view source, save as, add to the favourites
    bool up = false;
    bool operator==(const TBrowserCommands&) const = default;
};
TBrowserCommands CommandsFor(const TBrowserTabState& state);

// The page-properties window's protocol line: the language key of the address's protocol,
// and whether the connection is encrypted.
std::string ProtocolKey(const std::string& url);
bool EncryptedAddress(const std::string& url);

// ---- Zoom --------------------------------------------------------------------------------

// The five text sizes of the zoom menu (smallest to largest) as zoom factors; 2 is normal.
inline constexpr int kZoomLevels = 5;
inline constexpr int kNormalZoom = 2;
double ZoomFactor(int level);

} // namespace talvane::windows
