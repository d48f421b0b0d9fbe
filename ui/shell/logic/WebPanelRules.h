// The main window's web panels without a window: the server's web tabs merged into the
// user's panels, the "[%LoginName%]" and "[%Password%]" placeholders of a panel filled, how a
// panel opens and the size it asks for.
// Any thread (the panel list itself is the main window's, main thread).
#pragma once
#include "core/common/TalvaneRecords.h"
#include "store/settings/WebPanels.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace talvane::shell {

// Every "[%LoginName%]", then every "[%Password%]" (letter case ignored in both): the own
// login name and the password as typed when the panel says so, else the panel's own.
std::string FillPanelPlaceholders(const std::string& text, const talvane::settings::TWebPanel& panel,
    const std::string& loginName, const std::string& password);

// The panel's address with its placeholders filled; only http and https addresses are
// filled and opened, anything else gives an empty text. What goes into the address is
// percent-encoded, and an address whose host the filling would change (a placeholder in the
// host) is refused.
std::string WebPanelAddress(const talvane::settings::TWebPanel& panel, const std::string& loginName,
    const std::string& password);

// Every byte but letters, digits and "-._~" as %XX (UTF-8 text stays UTF-8 underneath).
std::string PercentEncode(const std::string& text);
// The host (and port) of an http or https address in lower case; empty for anything else.
std::string AddressHost(const std::string& address);

// The login form of a posting panel as a form-encoded body: its "name=value" pieces (split at
// ","; a piece without "=" is left out, text after a second "=" dropped), the values filled
// as the address is, names and values percent-encoded, joined with "&".
std::string WebPanelPostBody(const talvane::settings::TWebPanel& panel, const std::string& loginName,
    const std::string& password);

// Where a navigation of the advertisement strip goes: its own address stays in the strip, other
// web addresses go to the desktop's browser, anything else nowhere.
enum class TAdNavigation { Stay, OutsideBrowser, Refused };
TAdNavigation AdvertisementNavigation(const std::string& requested, const std::string& adAddress);

// The search box: the words to look for (none when the box is empty or shows its hint), and
// the search address with "[%KeyWord%]" (exact letter case) filled with the encoded words;
// empty when the address is not http or https.
std::string SearchWords(const std::string& boxText, const std::string& hint);
std::string WebSearchAddress(const std::string& format, const std::string& words);

// Where the personal-page button sits on the strip above the work area: beside the search box
// while that shows; else at the end of the advertisement's row when that row is tall enough
// for it; else at the end of a spare row of the window (the mailbox's) when there is one; so
// no row holds the button alone unless nothing else can take it.
enum class TPersonalButtonPlace { SearchRow, AdvertisementRow, SpareRow, OwnRow };
TPersonalButtonPlace PersonalButtonPlace(bool searchShown, bool advertisementShown, int advertisementHeight,
    int buttonHeight, bool spareRowShown);

// Where a panel opens: "1" a page of its own in the work area, "0" a browser tab, anything
// else the desktop's browser.
enum class TPanelOpening { OwnPage, BrowserTab, OutsideBrowser };
TPanelOpening PanelOpening(const std::string& tabType);

// "width,height" in pixels; a missing or bad number is 0.
std::pair<int, int> ParsePanelSize(const std::string& size);

// The server's web tabs merged into the panels: a tab updates the panel of its name (letter
// case ignored) or adds a new shown panel that uses the own login; the user's choices of an
// existing panel stay. Server panels the server no longer sends go (names compared exactly).
// localImage gives a tab's icon file on this machine.
void MergeWebTabs(talvane::settings::TWebPanelList& panels, const std::vector<talvane::TWebTabRecord>& tabs,
    const std::function<std::string(const talvane::TWebTabRecord&)>& localImage);

} // namespace talvane::shell
