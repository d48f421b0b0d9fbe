// The web panels' rules: the server's web tabs merged into the user's panels, placeholders
// filled into panel addresses, how a panel opens and the size it asks for; why a tab's page
// did not load, in the language file's words.
#include <gtest/gtest.h>

#include "ui/shell/logic/PageFailure.h"
#include "ui/shell/logic/WebPanelRules.h"

#include "platform/IniFile.h"

using namespace talvane::shell;
using talvane::TWebTabRecord;
using talvane::settings::TWebPanel;
using talvane::settings::TWebPanelList;

namespace {

// Feeds tables of inputs to the web panel rules and compares the results; no page is loaded. The
// merge tests fill a list with AddPanel, describe server tabs with Tab, and hand Icon to
// MergeWebTabs, which takes a panel's picture path from it. The address, post body and search
// tests set a template and the values for its placeholders, and an empty address means there is
// nothing to open. The rest cover how panels open, the advertisement strip and its button, and how
// a load error becomes a key of the language file.
TWebTabRecord Tab(std::string name, std::string url, std::string method = "GET", std::string tabType = "1")
{
    TWebTabRecord t;
    t.Name = std::move(name);
    t.URL = std::move(url);
    t.NavigateType = std::move(method);
    t.TabType = std::move(tabType);
    // Derived from the name so that a test can foresee the path: "Mail" gives "Mail.bmp", which
    // Icon turns into "/downloads/Mail.bmp".
    t.Image = t.Name + ".bmp";
    t.Size = "800,600";
    t.PostFields = "u=[%LoginName%]";
    return t;
}

TWebPanel* AddPanel(TWebPanelList& panels, std::string name, bool custom)
{
    auto p = std::make_unique<TWebPanel>();
    p->Name = name;
    p->ISCustomWebPanel = custom;
    p->URL = "http://old/" + name;
    return panels.Add(std::move(name), std::move(p));
}

std::string Icon(const TWebTabRecord& t)
{
    return "/downloads/" + t.Image;
}

// Reads the name in the panel object and not the key it was added under, so a change of letter
// case made by a merge shows up here.
std::vector<std::string> Names(const TWebPanelList& panels)
{
    std::vector<std::string> names;
    for (const auto& e : panels)
        names.push_back(e.Object->Name);
    return names;
}

} // namespace

TEST(WebTabsMerge, NewTabsBecomeShownPanelsThatUseTheOwnLogin)
{
    TWebPanelList panels;
    // The two tabs differ in method and tab type on purpose: "get" must become 0 and "POST" 1,
    // while the tab type is carried over as sent.
    MergeWebTabs(panels, { Tab("Mail", "http://mail/?u=[%LoginName%]", "get"), Tab("Bank", "https://bank/", "POST", "0") }, Icon);
    ASSERT_EQ(Names(panels), (std::vector<std::string> { "Mail", "Bank" }));
    const TWebPanel& mail = *panels.Find("Mail");
    EXPECT_FALSE(mail.ISCustomWebPanel);
    EXPECT_TRUE(mail.Show);
    EXPECT_TRUE(mail.UserIMLoginName);
    EXPECT_TRUE(mail.UserIMPassword);
    EXPECT_EQ(mail.CustomLoginName, "");
    EXPECT_EQ(mail.NavigateType, 0);   // "get" in any letter case
    EXPECT_EQ(mail.Image, "/downloads/Mail.bmp");
    EXPECT_EQ(mail.Size, "800,600");
    // Placeholders are stored unfilled. They are replaced when WebPanelAddress or WebPanelPostBody
    // runs, so one stored panel serves whichever login is current.
    EXPECT_EQ(mail.PostFields, "u=[%LoginName%]");
    EXPECT_EQ(panels.Find("Bank")->NavigateType, 1);
    EXPECT_EQ(panels.Find("Bank")->TabType, "0");
}

TEST(WebTabsMerge, ExistingPanelsTakeTheServerValuesAndKeepTheUsersChoices)
{
    TWebPanelList panels;
    // The pointer is read again after the merge, so the merge has to update a matching panel in
    // place; replacing the object would leave this pointer dangling.
    TWebPanel* mail = AddPanel(panels, "mail", true);   // the user's panel of the same name
    mail->Show = false;
    mail->UserIMLoginName = false;
    mail->UserIMPassword = false;
    mail->CustomLoginName = "me";
    mail->CustomPassword = "secret";
    // "MAIL" finds "mail" because matching ignores letter case. The count of one below shows that
    // no second panel was added.
    MergeWebTabs(panels, { Tab("MAIL", "http://mail/") }, Icon);
    ASSERT_EQ(panels.Count(), 1u);
    EXPECT_FALSE(mail->ISCustomWebPanel);   // taken over by the server's tab
    EXPECT_EQ(mail->Name, "MAIL");
    EXPECT_EQ(mail->URL, "http://mail/");
    EXPECT_FALSE(mail->Show);
    EXPECT_FALSE(mail->UserIMLoginName);
    EXPECT_FALSE(mail->UserIMPassword);
    EXPECT_EQ(mail->CustomLoginName, "me");
    EXPECT_EQ(mail->CustomPassword, "secret");
}

TEST(WebTabsMerge, ServerPanelsNoLongerSentGoAndTheUsersOwnStay)
{
    struct Case {
        const char* why;
        std::vector<TWebTabRecord> tabs;
        std::vector<std::string> left;
    };
    // Each case starts from News, Old, Mine. Server panels missing from the sent tabs go, matching
    // ones keep their position and new ones are appended. In the last case News goes, Old and Mine
    // stay and Shop comes last, although Shop was sent before Old.
    const std::vector<Case> cases = {
        { "nothing sent", {}, { "Mine" } },
        { "one kept", { Tab("News", "http://n/") }, { "News", "Mine" } },
        // The removal compares names exactly: a tab renamed in letter case is a new panel's name
        // and the merged panel keeps it.
        { "letter case", { Tab("NEWS", "http://n/") }, { "NEWS", "Mine" } },
        { "added at the end", { Tab("Shop", "http://s/"), Tab("Old", "http://o/") }, { "Old", "Mine", "Shop" } },
    };
    for (const Case& c : cases) {
        TWebPanelList panels;
        AddPanel(panels, "News", false);
        AddPanel(panels, "Old", false);
        AddPanel(panels, "Mine", true);
        MergeWebTabs(panels, c.tabs, Icon);
        EXPECT_EQ(Names(panels), c.left) << c.why;
    }
}

TEST(WebPanelAddress, PlaceholdersFollowThePanelsChoiceAndIgnoreLetterCase)
{
    struct Case {
        const char* url;
        // The two switches are independent: true takes the value passed to WebPanelAddress
        // ("10001" or "typed"), false takes the panel's custom one ("custom" or "own").
        bool ownLogin, ownPassword;
        const char* filled;
    };
    const Case cases[] = {
        { "http://a/?u=[%LoginName%]&p=[%Password%]", true, true, "http://a/?u=10001&p=typed" },
        { "http://a/?u=[%loginname%]&p=[%PASSWORD%]", true, true, "http://a/?u=10001&p=typed" },
        { "http://a/?u=[%LoginName%]&p=[%Password%]", false, false, "http://a/?u=custom&p=own" },
        { "http://a/?u=[%LoginName%]&v=[%LoginName%]", true, false, "http://a/?u=10001&v=10001" },
        { "  HTTPS://a/[%Password%]  ", false, true, "HTTPS://a/typed" },
        // Only web addresses are filled and opened.
        { "file:///etc/passwd?[%Password%]", true, true, "" },
        { "javascript:alert('[%Password%]')", true, true, "" },
        { "ftp://a/[%LoginName%]", true, true, "" },
        { "", true, true, "" },
    };
    for (const Case& c : cases) {
        TWebPanel panel;
        panel.URL = c.url;
        panel.UserIMLoginName = c.ownLogin;
        panel.UserIMPassword = c.ownPassword;
        panel.CustomLoginName = "custom";
        panel.CustomPassword = "own";
        EXPECT_EQ(WebPanelAddress(panel, "10001", "typed"), c.filled) << c.url;
    }
}

TEST(WebPanelOpening, TabTypesAndSizes)
{
    EXPECT_EQ(PanelOpening("1"), TPanelOpening::OwnPage);
    EXPECT_EQ(PanelOpening("0"), TPanelOpening::BrowserTab);
    // Tab types are compared exactly, so " 1" with its space is not "1" and falls through to the
    // outside browser.
    for (const char* other : { "2", "", " 1", "x" })
        EXPECT_EQ(PanelOpening(other), TPanelOpening::OutsideBrowser) << other;
    struct Case {
        const char* size;
        int width, height;
    };
    // Each half is read by itself, and one that is missing, not a number or too large for an int
    // counts as 0: "99999999999,5" gives 0 and 5. Spaces around a number are allowed. "800x600"
    // has no comma, so all of it is the width, which does not parse.
    const Case sizes[] = {
        { "800,600", 800, 600 }, { "0,0", 0, 0 }, { " 640 , 480 ", 640, 480 }, { "800", 800, 0 },
        { ",600", 0, 600 }, { "a,b", 0, 0 }, { "800x600", 0, 0 }, { "", 0, 0 }, { "99999999999,5", 0, 5 },
    };
    for (const Case& c : sizes)
        EXPECT_EQ(ParsePanelSize(c.size), std::make_pair(c.width, c.height)) << c.size;
}

TEST(WebPanelAddress, HostileLoginsAreEncodedAndNeverMoveTheHost)
{
    struct Case {
        const char* url;
        const char* login;
        const char* password;
        const char* filled;
    };
    // Only the filled-in values are percent-encoded, never the template around them. A password
    // "p:@b" becomes "p%3A%40b", so its colon and at sign cannot shift where the host begins. A
    // space becomes %20 and a plus %2B, and other characters are encoded by their UTF-8 bytes.
    // Placeholders may stand before the "@", in the path or in the query; one inside the host
    // gives an empty address, as does a template with no host.
    const Case cases[] = {
        { "http://a/?u=[%LoginName%]&p=[%Password%]", "me&admin=1", "p#frag", "http://a/?u=me%26admin%3D1&p=p%23frag" },
        { "http://a/[%LoginName%]", "../../etc", "x", "http://a/..%2F..%2Fetc" },
        { "http://a/[%Password%]", "x", "@evil.example/", "http://a/%40evil.example%2F" },
        { "http://[%LoginName%]:[%Password%]@a/", "u", "p:@b", "http://u:p%3A%40b@a/" },
        { "http://a/?q=[%LoginName%]", "王 五", "x", "http://a/?q=%E7%8E%8B%20%E4%BA%94" },
        { "https://a:8080/?x=[%Password%]", "x", "a b+c", "https://a:8080/?x=a%20b%2Bc" },
        // The host is the panel's own, never the login's.
        { "http://[%LoginName%].example/", "evil", "x", "" },
        { "http://a[%Password%]/", "x", ".evil", "" },
        { "http:///[%LoginName%]", "x", "x", "" },
    };
    for (const Case& c : cases) {
        TWebPanel panel;
        panel.URL = c.url;
        // Both switches are on so that the login and password of the case are used; the custom
        // fields are left unset.
        panel.UserIMLoginName = panel.UserIMPassword = true;
        EXPECT_EQ(WebPanelAddress(panel, c.login, c.password), c.filled) << c.url << " " << c.login;
    }
}

TEST(WebPanelPostBody, FieldsAreSplitFilledAndEncoded)
{
    struct Case {
        const char* fields;
        const char* body;
    };
    // The fields are cut at commas and then at "=" before the placeholders are filled. The
    // password "typ&ed=x" shows why: filled first, its own "=" would cut it short, but here it
    // arrives whole as "typ%26ed%3Dx". Names are encoded as well as values, and the "&" between
    // the pairs is added afterwards.
    const Case cases[] = {
        { "user=[%LoginName%],pass=[%Password%]", "user=10001&pass=typ%26ed%3Dx" },
        { "user=[%LOGINNAME%],nothing,x=1", "user=10001&x=1" },       // a piece without "=" is left out
        { "a=b=c,d=", "a=b&d=" },                                     // after a second "=" dropped; empty value
        { "na me=<script>,&=\"", "na%20me=%3Cscript%3E&%26=%22" },
        { "", "" },
        { ",,", "" },
    };
    for (const Case& c : cases) {
        TWebPanel panel;
        panel.PostFields = c.fields;
        panel.UserIMLoginName = panel.UserIMPassword = true;
        EXPECT_EQ(WebPanelPostBody(panel, "10001", "typ&ed=x"), c.body) << c.fields;
    }
}

TEST(AdvertisementStrip, NavigationsAndTheSearchBox)
{
    struct Nav {
        const char* requested;
        TAdNavigation to;
    };
    // Only the strip's own address, in any letter case of scheme and host, and about:blank load in
    // the strip. Another page on the same host already goes to the outside browser, and a scheme
    // other than http or https is refused.
    const Nav navs[] = {
        { "http://ad.example/strip.html", TAdNavigation::Stay },
        { "HTTP://AD.example/strip.html", TAdNavigation::Stay },
        { "about:blank", TAdNavigation::Stay },
        { "http://shop.example/", TAdNavigation::OutsideBrowser },
        { "https://ad.example/other", TAdNavigation::OutsideBrowser },
        { "file:///bin/sh", TAdNavigation::Refused },
        { "javascript:alert(1)", TAdNavigation::Refused },
        { "ostrelo:run", TAdNavigation::Refused },
    };
    for (const Nav& n : navs)
        EXPECT_EQ(AdvertisementNavigation(n.requested, "http://ad.example/strip.html"), n.to) << n.requested;

    EXPECT_EQ(SearchWords("  cats  ", "输入关键字"), "cats");
    // The second argument is the box's prompt. Text that equals it after trimming counts as
    // nothing typed, so the prompt is never searched for.
    EXPECT_EQ(SearchWords(" 输入关键字 ", "输入关键字"), "");
    EXPECT_EQ(SearchWords("   ", "输入关键字"), "");
    struct Search {
        const char* format;
        const char* words;
        const char* address;
    };
    // The placeholder must match in letter case here, unlike those in panel addresses:
    // "[%keyword%]" stays in the result unfilled. Empty words, a placeholder in the host or a
    // scheme that is not a web one give an empty address.
    const Search searches[] = {
        { "http://s.example/?q=[%KeyWord%]", "a&b", "http://s.example/?q=a%26b" },
        { "http://s.example/?q=[%KeyWord%]&r=[%KeyWord%]", "x y", "http://s.example/?q=x%20y&r=x%20y" },
        { "http://s.example/?q=[%keyword%]", "x", "http://s.example/?q=[%keyword%]" },   // exact letter case
        { "http://[%KeyWord%]/", "evil.example", "" },
        { "file:///?q=[%KeyWord%]", "x", "" },
        { "http://s.example/?q=[%KeyWord%]", "", "" },
    };
    for (const Search& s : searches)
        EXPECT_EQ(WebSearchAddress(s.format, s.words), s.address) << s.format;
}

// The personal-page button never holds a row alone while another row can take it.
TEST(AdvertisementStrip, WhereThePersonalPageButtonSits)
{
    struct Case {
        bool search, ad;
        int adHeight;
        bool spare;
        TPersonalButtonPlace place;
    };
    // The places are tried in order: search row, advertisement row if it is high enough, spare
    // row, a row of its own. The height counts only while an advertisement is shown, so the case
    // with 40 but no advertisement takes the spare row.
    const Case cases[] = {
        { true, true, 40, true, TPersonalButtonPlace::SearchRow },
        { true, false, 0, true, TPersonalButtonPlace::SearchRow },
        { false, true, 40, true, TPersonalButtonPlace::AdvertisementRow },
        { false, true, 21, false, TPersonalButtonPlace::AdvertisementRow },
        { false, true, 20, true, TPersonalButtonPlace::SpareRow },   // too low: the button would be cut
        { false, false, 40, true, TPersonalButtonPlace::SpareRow },
        { false, false, 0, false, TPersonalButtonPlace::OwnRow },
        { false, true, 20, false, TPersonalButtonPlace::OwnRow },
    };
    // 21 is the button's height, the least an advertisement row needs: at 21 the button fits, at
    // 20 the choice moves on.
    for (const Case& c : cases)
        EXPECT_EQ(PersonalButtonPlace(c.search, c.ad, c.adHeight, 21, c.spare), c.place)
            << c.search << " " << c.ad << " " << c.adHeight << " " << c.spare;
}

TEST(PageFailure, TheEnginesErrorBecomesAReasonOfTheLanguageFile)
{
    using D = TPageErrorDomain;
    // The argument depends on the reason: the host where the connection or the name lookup failed,
    // nothing for offline and certificate, and the code as text for an HTTP status or an error
    // without a reason of its own, such as "-324".
    struct Case {
        D domain;
        int code;
        const char* key;
        const char* argument;
    } cases[] = {
        { D::Connection, -105, "StrPageNotFound", "www.example.com" },
        { D::Dns, -137, "StrPageNotFound", "www.example.com" },
        { D::Connection, -102, "StrPageRefused", "www.example.com" },
        { D::Connection, -101, "StrPageClosed", "www.example.com" },
        { D::Connection, -118, "StrPageTimedOut", "www.example.com" },
        { D::Internal, -106, "StrPageOffline", "" },
        { D::Certificate, -202, "StrPageCertificate", "" },
        { D::HttpStatus, 404, "StrPageHttpError", "404" },
        { D::Http, -324, "StrPageOtherError", "-324" },
    };
    platform::IniFile language;
    ASSERT_TRUE(language.Load(std::string(TALVANE_PROGRAM_DIR) + "/Languages/CHT.ini"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const TPageFailure f = PageFailureOf(c.domain, c.code, "www.example.com");
        EXPECT_EQ(f.ReasonKey, c.key);
        EXPECT_EQ(f.Argument, c.argument);
        // Ties the keys in the code to the language file: a key renamed on one side only would
        // leave the user without a reason, and fails here.
        EXPECT_FALSE(language.ReadString("TBrowserTabs", f.ReasonKey).empty());
    }
    // An empty key tells the caller that there is nothing to report, so it must be checked before
    // the key is looked up.
    EXPECT_TRUE(PageFailureOf(D::Internal, -3, "www.example.com").ReasonKey.empty()) << "a stopped load says nothing";
    // PageFailureOf returns neither of these keys in the cases above, so the loop does not cover
    // them and they are looked up separately.
    for (const char* key : { "StrPageFailed", "StrPageRetry" })
        EXPECT_FALSE(language.ReadString("TBrowserTabs", key).empty()) << key;
}
