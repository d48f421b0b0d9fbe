// The browser's rules: what a page may reach, download links, tab kinds and close rules,
// windows a page asks for, zoom steps.
#include "ui/windows/browser/logic/BrowserRules.h"

#include <gtest/gtest.h>

namespace {

using namespace talvane::windows;

TEST(BrowserRules, OnlyWebAddressesAndTheBlankPageAreFollowedFromAPage)
{
    struct Case {
        const char* url;
        TPageAddress verdict;
        // Equals the Follow verdict except for about:blank, which a page may go to but which is
        // not handed to the desktop browser.
        bool desktop;
    } cases[] = {
        { "http://example.com/", TPageAddress::Follow, true },
        { "https://example.com/a?b=c", TPageAddress::Follow, true },
        { "HTTPS://EXAMPLE.COM", TPageAddress::Follow, true },
        { "  http://example.com  ", TPageAddress::Follow, true },
        { "about:blank", TPageAddress::Follow, false },
        { "ABOUT:Blank", TPageAddress::Follow, false },
        { "about:config", TPageAddress::Refuse, false },
        { "http://", TPageAddress::Refuse, false },
        { "http:", TPageAddress::Refuse, false },
        { "file:///etc/passwd", TPageAddress::Refuse, false },
        { "FILE:///bin/sh", TPageAddress::Refuse, false },
        { "javascript:alert(1)", TPageAddress::Refuse, false },
        { "JaVaScRiPt:alert(1)", TPageAddress::Refuse, false },
        { " \x01javascript:alert(1)", TPageAddress::Refuse, false },
        // Engines drop tabs and line breaks inside an address: these are javascript: too.
        { "java\tscript:alert(1)", TPageAddress::Refuse, false },
        { "java\nscript:alert(1)", TPageAddress::Refuse, false },
        { "ht\ttp://example.com/", TPageAddress::Follow, true },
        { "data:text/html,<script>alert(1)</script>", TPageAddress::Refuse, false },
        { "vbscript:msgbox", TPageAddress::Refuse, false },
        { "mailto:someone@example.com", TPageAddress::Refuse, false },
        { "ms-settings:", TPageAddress::Refuse, false },
        { "steam://run/10", TPageAddress::Refuse, false },
        { "x-program://http://example.com", TPageAddress::Refuse, false },
        { "httpx://example.com", TPageAddress::Refuse, false },
        { "ftp://example.com/file", TPageAddress::Refuse, false },
        { "//example.com/", TPageAddress::Refuse, false },
        { "", TPageAddress::Refuse, false },
        { "   ", TPageAddress::Refuse, false },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PageAddressVerdict(c.url), c.verdict) << c.url;
        EXPECT_EQ(MayOpenInDesktopBrowser(c.url), c.desktop) << c.url;
    }
}

// A new tab's box is empty, not "about:blank".
TEST(BrowserRules, TheAddressBoxShowsNothingForTheBlankPage)
{
    // Blanks around the address and letter case do not matter, but a fragment does:
    // "about:blank#x" is no longer the plain blank page and is shown as it stands.
    const struct {
        const char* url;
        const char* shown;
    } cases[] = {
        { "about:blank", "" },
        { "ABOUT:BLANK", "" },
        { " about:blank ", "" },
        { "", "" },
        { "about:blank#x", "about:blank#x" },
        { "http://example.com/", "http://example.com/" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(AddressBoxText(c.url), c.shown) << c.url;
}

// The scheme comes back in lower case, with leading blanks and control characters skipped and tabs
// inside it dropped: "\t\r\n java\tscript:x" gives "javascript". A space inside, a leading digit
// or nothing before the colon gives an empty scheme. A drive path such as "c:\windows" reads as
// scheme "c", so code that accepts paths must expect one-letter schemes.
TEST(BrowserRules, SchemesReadAsAWebEngineReadsThem)
{
    struct Case {
        const char* url;
        const char* scheme;
    } cases[] = {
        { "HTTP://a", "http" }, { "\t\r\n java\tscript:x", "javascript" }, { "c:\\windows", "c" },
        { "no scheme here", "" }, { "1http://a", "" }, { ":x", "" }, { "a b:c", "" }, { "web+app:x", "web+app" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(AddressScheme(c.url), c.scheme) << c.url;
}

// The extension is judged on the decoded last segment, but the address handed on keeps its
// escapes: "setup%2Eexe" counts as .exe and is returned still escaped. A malformed escape refuses
// the link even when it ends in .zip, and "file.zip?x=1" is refused because of its query.
TEST(BrowserRules, DownloadLinksByTheLastSegmentsExtension)
{
    struct Case {
        const char* url;
        std::optional<std::string> handed;
    } cases[] = {
        { "http://example.com/files/tool.zip", "http://example.com/files/tool.zip" },
        { "https://example.com/A.ZIP", "https://example.com/A.ZIP" },
        { "http://example.com/film.RmVb", "http://example.com/film.RmVb" },
        { "http://example.com/setup%2Eexe", "http://example.com/setup%2Eexe" },
        { "example.com/setup.exe", "http://example.com/setup.exe" },
        { "example.com\\dir\\setup.exe", "http://example.com/dir/setup.exe" },
        { "example.com:8080/setup.exe", "http://example.com:8080/setup.exe" },
        { "c:\\dir\\setup.exe", std::nullopt },
        { "http://example.com/file.zip?x=1", std::nullopt },
        { "http://example.com/page.html", std::nullopt },
        { "http://example.com/", std::nullopt },
        { "http://example.com/zip", std::nullopt },
        { "http://example.com/bad%zz.zip", std::nullopt },
        { "http://example.com/cut%2", std::nullopt },
        { "httpx://example.com/tool.zip", std::nullopt },
        { "file:///tmp/tool.zip", std::nullopt },
        { "javascript:x//a.zip", std::nullopt },
        { "", std::nullopt },
    };
    for (const Case& c : cases)
        EXPECT_EQ(DownloadLink(c.url), c.handed) << c.url;
    // Pins the length of the list, so adding or dropping an extension means changing this number
    // too.
    EXPECT_EQ(DownloadExtensions().size(), 20u);
}

// A choice pairs what to do with the position of a new tab, where -1 stands for no particular
// position. With a browser, the position is the requester's index plus one: requester 1 gives 2.
// It is held to the tab count, so requester 7 among 3 tabs gives 3, the end, and not 8.
TEST(BrowserRules, TabKinds)
{
    using W = TTabChoice::What;
    struct Case {
        int kind, tabs;
        bool browser;
        // Index of the tab that asked, counted from 0; the rows without a browser pass -1.
        int requester;
        TTabChoice choice;
    } cases[] = {
        { kKindSelectedTab, 3, false, -1, { W::UseSelected, -1 } },
        { kKindFirstTab, 2, false, -1, { W::UseFirst, -1 } },
        { kKindFirstTab, 1, false, -1, { W::NewTab, -1 } },       // a single tab: a second opens
        { kKindFirstTab, 3, true, 1, { W::NewTab, 2 } },           // with a browser: a new tab
        { kKindAfterRequester, 3, true, 0, { W::NewTab, 1 } },     // right after the requester
        { kKindAfterRequester, 3, true, 2, { W::NewTab, 3 } },
        { kKindAfterRequester, 3, true, 7, { W::NewTab, 3 } },     // a requester gone: the end
        { kKindAfterRequester, 3, false, -1, { W::NewTab, -1 } },
        { kKindNewTab, 4, false, -1, { W::NewTab, -1 } },
        { 0, 4, false, -1, { W::NewTab, -1 } },
        { 5, 4, false, -1, { W::NewTab, -1 } },
    };
    // The bare kinds 0 and 5 also end in a new tab, so an odd kind never takes over a tab in use.
    for (const Case& c : cases)
        EXPECT_EQ(ChooseTab(c.kind, c.tabs, c.browser, c.requester), c.choice) << c.kind << " with " << c.tabs;
}

TEST(BrowserRules, CloseRules)
{
    // The flag decides only for the last tab: when set, that tab is blanked and stays, so the
    // window keeps one; with two tabs the same flag lets the tab close.
    EXPECT_EQ(CloseRule(1, true), TTabClose::Blank);
    EXPECT_EQ(CloseRule(1, false), TTabClose::Close);   // the download manager's tab goes
    EXPECT_EQ(CloseRule(2, true), TTabClose::Close);

    TCloseAll all = CloseAllRule(4, true);
    // Highest index first, because closing a tab shifts those after it. Going 3, 2, 1 leaves the
    // indexes still to come valid; going 1, 2, 3 would skip tabs. Index 0 is not in the list: that
    // tab stays and is blanked when the flag is set.
    EXPECT_EQ(all.close, (std::vector<int> { 3, 2, 1 }));
    EXPECT_TRUE(all.blankFirst);
    EXPECT_FALSE(CloseAllRule(3, false).blankFirst);
    EXPECT_TRUE(CloseAllRule(1, true).close.empty());
    // No tabs at all must give an empty list as well, not an index below zero.
    EXPECT_TRUE(CloseAllRule(0, true).close.empty());

    struct Case {
        // The result is an index among the tabs that remain. Closing 0 of 3 selects 0, the
        // neighbour that slid into its place; closing 2 of 3 selects 1, the new last tab. Closing
        // the only tab, or an index out of range such as 5 of 3, gives -1.
        int closing, tabs, selected;
    } cases[] = { { 0, 3, 0 }, { 1, 3, 1 }, { 2, 3, 1 }, { 0, 1, -1 }, { 5, 3, -1 } };
    for (const Case& c : cases)
        EXPECT_EQ(SelectionAfterClose(c.closing, c.tabs), c.selected) << c.closing << " of " << c.tabs;
}

TEST(BrowserRules, WindowsPagesAskFor)
{
    // The second flag counts only while the first is true, where it turns a tab beside the
    // requester into a pop-out. With the first false, both cases go to the desktop browser.
    EXPECT_EQ(PlaceNewWindow(true, false), TNewWindowPlace::TabAfterRequester);
    EXPECT_EQ(PlaceNewWindow(true, true), TNewWindowPlace::PopOut);
    EXPECT_EQ(PlaceNewWindow(false, true), TNewWindowPlace::DesktopBrowser);
    EXPECT_EQ(PlaceNewWindow(false, false), TNewWindowPlace::DesktopBrowser);

    // The client area is the asked width plus 6 and the asked height plus 8 and the status height:
    // 300 x 200 with 18 gives 306 x 226. A side of zero or less takes its design size unchanged,
    // each side on its own. A negative status height counts as 0, so 100 with -50 gives 108. The
    // largest int must end at the limit, so the additions may not overflow before the cap is
    // applied.
    struct Case {
        int w, h, status;
        TPopOutSize size;
    } cases[] = {
        { 300, 200, 18, { 306, 226 } },
        { 300, 0, 18, { 306, kPopOutDesignHeight } },
        { -1, -1, 18, { kPopOutDesignWidth, kPopOutDesignHeight } },
        { 2147483647, 2147483647, 18, { kLargestPopOutSide, kLargestPopOutSide } },
        { 100, 100, -50, { 106, 108 } },
    };
    for (const Case& c : cases)
        EXPECT_EQ(PopOutClientSize(c.w, c.h, c.status), c.size) << c.w << "x" << c.h;
}

TEST(BrowserRules, ZoomSteps)
{
    EXPECT_DOUBLE_EQ(ZoomFactor(kNormalZoom), 1.0);
    // Strictly rising, since two equal neighbours would make a zoom step that changes nothing.
    // Starts at 1 because each level is compared with the one below.
    for (int level = 1; level < kZoomLevels; ++level)
        EXPECT_LT(ZoomFactor(level - 1), ZoomFactor(level));
    // Levels outside the range take the nearest end, so a caller may step past either end without
    // checking first.
    EXPECT_DOUBLE_EQ(ZoomFactor(-3), ZoomFactor(0));
    EXPECT_DOUBLE_EQ(ZoomFactor(99), ZoomFactor(kZoomLevels - 1));
}

// A made-up file system: these folders exist, nothing else does.
bool TestFolder(const std::string& path)
{
    // Compared as exact text, so "/home/a b/c/" is not found. The row whose address ends in a
    // slash therefore passes only if that slash is dropped before the question is asked, while the
    // root has to stay "/".
    static const char* const folders[] = { "/", "/home", "/home/a b", "/home/a b/c", "/home/文档", "/only" };
    for (const char* f : folders)
        if (path == f)
            return true;
    return false;
}

TEST(BrowserRules, FoldersOfFileAddressesAndTheFolderOneUp)
{
    // The path is percent-decoded, and a query or fragment is dropped: "c?x#y" still names folder
    // c. A decoded NUL must refuse the address, because a C string ends there and "/home%00/x"
    // would then read as "/home", which exists. A host is refused too, as the path would lie on
    // another machine.
    struct Case {
        const char* url;
        const char* folder;   // nullptr: none
        const char* parent;   // nullptr: Up is disabled
    } cases[] = {
        { "file:///home/a%20b/c", "/home/a b/c", "/home/a b" },
        { "FILE:///home/a%20b/c/", "/home/a b/c", "/home/a b" },
        { "file:///home/a b/c", "/home/a b/c", "/home/a b" },
        { "file:///home/%E6%96%87%E6%A1%A3", "/home/文档", "/home" },
        { "file:///home", "/home", "/" },
        { "file:///only", "/only", "/" },
        // The root has no parent.
        { "file:///", "/", nullptr },
        // A file, a folder that is gone, a parent that is gone.
        { "file:///home/a%20b/c/x.txt", nullptr, nullptr },
        { "file:///gone", nullptr, nullptr },
        { "file:///home/a%20b/c?x#y", "/home/a b/c", "/home/a b" },
        // Web pages, a host, malformed escapes, a NUL smuggled in.
        { "http://example.com/home", nullptr, nullptr },
        { "about:blank", nullptr, nullptr },
        { "file://server/home", nullptr, nullptr },
        { "file:///home/a%2", nullptr, nullptr },
        { "file:///home%00/x", nullptr, nullptr },
        { "", nullptr, nullptr },
    };
    // Passing TestFolder keeps the results independent of the disk the test runs on.
    for (const Case& c : cases) {
        const std::optional<std::string> folder = FolderOfAddress(c.url, TestFolder);
        // A missing folder is given a text no row's path can equal, as those start with a slash,
        // so both outcomes fit in one comparison.
        EXPECT_EQ(folder.value_or("(none)"), c.folder ? c.folder : "(none)") << c.url;
        const std::optional<std::string> parent = ParentFolder(c.url, TestFolder);
        EXPECT_EQ(parent.value_or("(none)"), c.parent ? c.parent : "(none)") << c.url;
    }
    // A folder is shown only when the program goes there, or from another folder's listing.
    EXPECT_TRUE(MayShowFolder("file:///home", true, TestFolder));
    EXPECT_FALSE(MayShowFolder("file:///home", false, TestFolder));
    // The flag does not stand in for the folder check: a file is refused even when the program
    // itself goes there.
    EXPECT_FALSE(MayShowFolder("file:///home/a%20b/c/x.txt", true, TestFolder));
    // A default-made TIsFolder answers no, although the address and flag are those that passed
    // with TestFolder.
    EXPECT_FALSE(MayShowFolder("file:///home", true, TIsFolder()));
}

TEST(BrowserRules, TheSourceViewOfWebPagesOnly)
{
    // The prefix matches in either case, and what follows must itself be a web address. The prefix
    // alone fails, and so does a web page without it.
    const std::pair<const char*, bool> cases[] = {
        { "view-source:http://example.com/", true },
        { "VIEW-SOURCE:https://example.com/a", true },
        { "view-source:file:///etc/passwd", false },
        { "view-source:javascript:alert(1)", false },
        { "view-source:", false },
        { "http://example.com/", false },
    };
    for (const auto& [url, source] : cases)
        EXPECT_EQ(IsSourceOfWebPage(url), source) << url;
}

TEST(BrowserRules, CommandsEnabledByWhatTheSelectedTabHolds)
{
    // Page setup needs only a browser tab, while edit and print also need a shown page. Source
    // follows webPage, so folders do not get it, and Up needs both a parent and a shown page.
    // Fields a row leaves out keep their defaults.
    struct Case {
        const char* what;
        TBrowserTabState state;
        TBrowserCommands commands;
    } cases[] = {
        { "no tab or the download manager", {}, {} },
        { "a blank tab", { .browserTab = true }, { .pageSetup = true } },
        { "a web page", { .browserTab = true, .pageShown = true, .webPage = true },
            { .edit = true, .print = true, .pageSetup = true, .source = true } },
        { "a folder with one above", { .browserTab = true, .pageShown = true, .hasParent = true },
            { .edit = true, .print = true, .pageSetup = true, .up = true } },
        { "the root folder", { .browserTab = true, .pageShown = true },
            { .edit = true, .print = true, .pageSetup = true } },
        // A tab whose page is not shown (a tab still blank) never goes up.
        { "no page but a parent", { .browserTab = true, .hasParent = true }, { .pageSetup = true } },
    };
    for (const Case& c : cases)
        EXPECT_EQ(CommandsFor(c.state), c.commands) << c.what;
}

TEST(BrowserRules, ProtocolOfThePagePropertiesWindow)
{
    // An address of another scheme, or an empty one, still gets a key, so the window has something
    // to show. Only the https row counts as encrypted, and its capitals show that letter case is
    // ignored.
    struct Case {
        const char* url;
        const char* key;
        bool encrypted;
    } cases[] = {
        { "http://example.com/", "StrProtocolHttp", false },
        { "HTTPS://example.com/", "StrProtocolHttps", true },
        { "file:///home", "StrProtocolFile", false },
        { "about:blank", "StrProtocolOther", false },
        { "", "StrProtocolOther", false },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ProtocolKey(c.url), c.key) << c.url;
        EXPECT_EQ(EncryptedAddress(c.url), c.encrypted) << c.url;
    }
}

} // namespace
