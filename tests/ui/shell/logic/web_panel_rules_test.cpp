// The web panels' rules: the server's web tabs merged into the user's panels, placeholders
// filled into panel addresses, how a panel opens and the size it asks for.
#include <gtest/gtest.h>

#include "ui/shell/logic/WebPanelRules.h"

using namespace talvane::shell;
using talvane::TWebTabRecord;
using talvane::settings::TWebPanel;
using talvane::settings::TWebPanelList;

namespace {

TWebTabRecord Tab(std::string name, std::string url, std::string method = "GET", std::string tabType = "1")
{
    TWebTabRecord t;
    t.Name = std::move(name);
    t.URL = std::move(url);
    t.NavigateType = std::move(method);
    t.TabType = std::move(tabType);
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
    EXPECT_EQ(mail.PostFields, "u=[%LoginName%]");
    EXPECT_EQ(panels.Find("Bank")->NavigateType, 1);
    EXPECT_EQ(panels.Find("Bank")->TabType, "0");
}

TEST(WebTabsMerge, ExistingPanelsTakeTheServerValuesAndKeepTheUsersChoices)
{
    TWebPanelList panels;
    TWebPanel* mail = AddPanel(panels, "mail", true);   // the user's panel of the same name
    mail->Show = false;
    mail->UserIMLoginName = false;
    mail->UserIMPassword = false;
    mail->CustomLoginName = "me";
    mail->CustomPassword = "secret";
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
    for (const char* other : { "2", "", " 1", "x" })
        EXPECT_EQ(PanelOpening(other), TPanelOpening::OutsideBrowser) << other;
    struct Case {
        const char* size;
        int width, height;
    };
    const Case sizes[] = {
        { "800,600", 800, 600 }, { "0,0", 0, 0 }, { " 640 , 480 ", 640, 480 }, { "800", 800, 0 },
        { ",600", 0, 600 }, { "a,b", 0, 0 }, { "800x600", 0, 0 }, { "", 0, 0 }, { "99999999999,5", 0, 5 },
    };
    for (const Case& c : sizes)
        EXPECT_EQ(ParsePanelSize(c.size), std::make_pair(c.width, c.height)) << c.size;
}
