// The main window's web side offscreen: the browser tab strip starts with one blank tab (and
// no web engine yet), the search-engine menu comes from SearchEngine.XML, addresses that are
// not web addresses never open in a tab, and a login against the loopback server loads the
// web application, opens the home page in a new tab (which tells why it did not load), merges the server's web tabs into web
// panel pages and drops the network-disk page of a session without a disk.
#include <gtest/gtest.h>

#include "platform/BackgroundWrites.h"
#include "ui/shell/BrowserTabs.h"
#include "tests/ui/shell/support/MainFormFixture.h"
#include "ui/shell/MainFrm.h"
#include "tests/ui/shell/support/ProgramRun.h"
#include "ui/shell/WebPanelPages.h"

#include "tests/support/LoopbackContacts.h"
#include "tests/support/LoopbackLogin.h"
#include "tests/support/LoopbackPresence.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/LoopbackServices.h"
#include "tests/support/LoopbackTeams.h"
#include "core/session/TalvaneClient.h"
#include "ui/controls/TalvaneIEPageControl.h"
#include "ui/controls/TalvaneMessageBox.h"
#include "ui/controls/TalvaneUIShared.h"
#include "core/net/Wmd5.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QMenu>
#include <QToolButton>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <regex>

using talvane::shell::TBrowserTabs;
using talvane::shell::TMainForm;
using talvane::shell::TTabBrowser;

namespace {

using mainformtest::App;
using uitest::PumpUntil;

} // namespace

class MainFormWebTest : public mainformtest::MainFormFixture {
protected:
    MainFormWebTest() : MainFormFixture("main-form-web-test") { }

    void TearDown() override
    {
        form_.reset();
        if (server_)
            server_->Stop();
        MainFormFixture::TearDown();
    }

    TMainForm& Make() { return MakeForm(std::make_unique<talvane::shell::TSilentTrayIcon>()); }

    // The loopback server as the standalone one sets it up, with this login script, and the
    // program folder pointed at it with a saved password and automatic login.
    void StartServer(loopback::TLoginScript script, std::vector<talvane::TWebTabRecord> tabs)
    {
        loopback::TLoopbackOptions options;
        options.PasswordMode = talvane::pmMD5;
        server_ = std::make_unique<loopback::TLoopbackServer>(options);
        login_ = std::make_unique<loopback::TLoopbackLogin>(*server_, std::move(script));
        teams_ = std::make_unique<loopback::TLoopbackTeams>(*server_);
        services_ = std::make_unique<loopback::TLoopbackServices>(*server_);
        services_->SetWebTabs(std::move(tabs));
        presence_ = std::make_unique<loopback::TLoopbackPresence>(*server_);
        contacts_ = std::make_unique<loopback::TLoopbackContacts>(*server_);
        contacts_->AttachLogin(*login_);
        run_->PointAt(server_->Port());
        run_->SaveAutoLogin("10001", "123456");
    }

    std::unique_ptr<loopback::TLoopbackServer> server_;
    std::unique_ptr<loopback::TLoopbackLogin> login_;
    std::unique_ptr<loopback::TLoopbackTeams> teams_;
    std::unique_ptr<loopback::TLoopbackServices> services_;
    std::unique_ptr<loopback::TLoopbackPresence> presence_;
    std::unique_ptr<loopback::TLoopbackContacts> contacts_;
};

TEST_F(MainFormWebTest, StartsWithOneBlankTabWithoutAWebEngine)
{
    TMainForm& form = Make();
    TBrowserTabs& tabs = *form.BrowserTabs();
    ASSERT_EQ(tabs.Strip()->Tabs().size(), 1u);
    TTabBrowser* first = tabs.SelectedBrowser();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->Address(), QUrl("about:blank"));
    EXPECT_EQ(first->View(), nullptr);
    // Its icon was drawn and read, and its caption says the page is blank.
    EXPECT_FALSE(tabs.Strip()->Tabs()[0]->ImageIcon->pixmap().isNull());
    EXPECT_EQ(tabs.Strip()->Tabs()[0]->Caption().toStdString(), form.Texts()["StrBlankPage"]);
    EXPECT_EQ(form.Texts()["StrBlankPage"], "空白页");
    // The browser area stays hidden for a blank page.
    EXPECT_TRUE(form.findChild<QWidget*>("pnlMiddleRight")->isHidden());

    // Closing the only tab blanks it; a second tab closes for real.
    tabs.CloseSelected();
    ASSERT_EQ(tabs.Strip()->Tabs().size(), 1u);
    EXPECT_EQ(tabs.SelectedBrowser(), first);
    ASSERT_NE(form.OpenURLInTab("about:blank", TBrowserTabs::kNewTab), nullptr);
    EXPECT_EQ(tabs.Strip()->Tabs().size(), 2u);
    EXPECT_EQ(tabs.Strip()->Tabs()[1]->Caption(), tabs.Strip()->Tabs()[0]->Caption());
    EXPECT_NE(tabs.SelectedBrowser(), first);
    tabs.CloseSelected();
    EXPECT_EQ(tabs.Strip()->Tabs().size(), 1u);
    EXPECT_EQ(tabs.SelectedBrowser(), first);
}

TEST_F(MainFormWebTest, TheTabMenuActsOnTheTabItWasOpenedOn)
{
    TMainForm& form = Make();
    TBrowserTabs& tabs = *form.BrowserTabs();
    auto entry = [&](const char* name) { return tabs.TabMenu()->findChild<QAction*>(name); };
    // With one tab, only refreshing that tab is offered.
    tabs.PrepareTabMenu(0);
    EXPECT_FALSE(entry("miCloseWebTab")->isEnabled());
    EXPECT_FALSE(entry("miCloseAllWebTab")->isEnabled());
    EXPECT_FALSE(entry("miRefreshAllWebTab")->isEnabled());
    EXPECT_TRUE(entry("miRefreshWebTab")->isEnabled());
    TTabBrowser* second = form.OpenURLInTab("about:blank", TBrowserTabs::kNewTab);
    form.OpenURLInTab("about:blank", TBrowserTabs::kNewTab);
    form.OpenURLInTab("about:blank", TBrowserTabs::kNewTab);
    ASSERT_EQ(tabs.Strip()->Tabs().size(), 4u);
    tabs.PrepareTabMenu(1);
    EXPECT_TRUE(entry("miCloseAllWebTab")->isEnabled());
    entry("miCloseAllWebTab")->trigger();
    ASSERT_EQ(tabs.Strip()->Tabs().size(), 1u);
    EXPECT_EQ(tabs.SelectedBrowser(), second);
    EXPECT_EQ(tabs.TabMenuTab(), -1);
    // A menu whose tab is gone does nothing.
    form.OpenURLInTab("about:blank", TBrowserTabs::kNewTab);
    tabs.PrepareTabMenu(1);
    tabs.CloseSelected();
    entry("miCloseWebTab")->trigger();
    EXPECT_EQ(tabs.Strip()->Tabs().size(), 1u);
}

TEST_F(MainFormWebTest, OnlyBlankAndWebAddressesOpenInTabs)
{
    TMainForm& form = Make();
    TBrowserTabs& tabs = *form.BrowserTabs();
    struct Case {
        const char* url;
        int kind;
        bool opens;
        size_t tabsAfter;
    };
    const Case cases[] = {
        { "", TBrowserTabs::kNewTab, false, 1 },
        { "   ", 0, false, 1 },
        { "file:///etc/passwd", 0, false, 1 },
        { "javascript:alert(1)", TBrowserTabs::kSelectedTab, false, 1 },
        { "data:text/html,<b>x</b>", 0, false, 1 },
        { "ftp://127.0.0.1/", 0, false, 1 },
        { "http://", 0, false, 1 },
        { "ABOUT:BLANK", TBrowserTabs::kSelectedTab, true, 1 },
        // With one tab the first-tab kind opens a second one; with two it reuses the first.
        { "about:blank", TBrowserTabs::kFirstTab, true, 2 },
        { "about:blank", TBrowserTabs::kFirstTab, true, 2 },
        { " about:blank ", TBrowserTabs::kAfterRequester, true, 3 },
    };
    for (const Case& c : cases) {
        TTabBrowser* shown = form.OpenURLInTab(c.url, c.kind);
        EXPECT_EQ(shown != nullptr, c.opens) << c.url;
        EXPECT_EQ(tabs.Strip()->Tabs().size(), c.tabsAfter) << c.url;
    }
    // A typed address without a scheme is a web address; another scheme is not opened.
    const QUrl before = tabs.SelectedBrowser()->Address();
    tabs.GoToTyped("file:///etc/passwd");
    EXPECT_EQ(tabs.SelectedBrowser()->Address(), before);
    EXPECT_TRUE(form.findChild<QWidget*>("pnlMiddleRight")->isHidden());
    tabs.GoToTyped("127.0.0.1:1/typed");
    EXPECT_EQ(tabs.SelectedBrowser()->Address(), QUrl("http://127.0.0.1:1/typed"));
    EXPECT_FALSE(form.findChild<QWidget*>("pnlMiddleRight")->isHidden());
}

TEST_F(MainFormWebTest, SearchEngineMenuComesFromTheSettingsAndChoosingOneSavesIt)
{
    TMainForm& form = Make();
    const auto& engines = form.Settings().SearchEngines;
    ASSERT_EQ(engines.Engines.size(), 3u);
    QToolButton* button = form.BrowserTabs()->SearchEngineButton();
    ASSERT_NE(button->menu(), nullptr);
    QList<QAction*> entries = button->menu()->actions();
    ASSERT_EQ(entries.size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(entries[i]->text().toStdString(), engines.Engines[size_t(i)].EngineName);
        EXPECT_FALSE(entries[i]->icon().isNull()) << i;
        EXPECT_EQ(entries[i]->isChecked(), i == engines.DefaultSearchEngine);
    }
    entries[2]->trigger();
    EXPECT_EQ(form.Settings().SearchEngines.DefaultSearchEngine, 2);
    platform::FlushWrites();   // saved through the writer thread
    EXPECT_NE(programrun::ReadFile(run_->Home() + "SearchEngine.XML").find("<Default>2</Default>"), std::string::npos);

    // Searching fills the chosen engine's address with the words, encoded (an engine here on
    // the machine, so that the test reaches no one).
    form.Settings().SearchEngines.Engines[2].Address = "http://127.0.0.1:1/s?q=%s&x=1";
    form.BrowserTabs()->Search("a&b c");
    EXPECT_EQ(form.BrowserTabs()->SelectedBrowser()->Address().toString(QUrl::FullyEncoded),
        QString("http://127.0.0.1:1/s?q=a%26b%20c&x=1"));
    EXPECT_EQ(form.BrowserTabs()->SearchBox()->count(), 1);
    form.BrowserTabs()->Search("A&B C");   // the same words in other letter case
    EXPECT_EQ(form.BrowserTabs()->SearchBox()->count(), 1);
}

TEST_F(MainFormWebTest, ABrokenSearchEngineFileAndAMissingIconAreIgnored)
{
    std::filesystem::remove(run_->Home() + "Images/SearchEngine/Bing.png");
    {
        TMainForm& form = Make();
        QList<QAction*> entries = form.BrowserTabs()->SearchEngineButton()->menu()->actions();
        ASSERT_EQ(entries.size(), 3);
        EXPECT_TRUE(entries[1]->icon().isNull());
        EXPECT_FALSE(entries[0]->icon().isNull());
        form_.reset();
    }
    std::ofstream(run_->Home() + "SearchEngine.XML", std::ios::binary) << "<SearchEngine><Engines><Engine";
    TMainForm& form = Make();
    EXPECT_TRUE(form.BrowserTabs()->SearchEngineButton()->menu()->actions().isEmpty());
    EXPECT_EQ(form.BrowserTabs()->Strip()->Tabs().size(), 1u);
}

// A loopback port held bound but not listening for the test's time, so nothing else takes it.
class TRefusingPort {
public:
    TRefusingPort()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0
            && ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port_ = ntohs(a.sin_port);
    }
    ~TRefusingPort()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    TRefusingPort(const TRefusingPort&) = delete;
    TRefusingPort& operator=(const TRefusingPort&) = delete;
    int Port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

TEST_F(MainFormWebTest, LoginLoadsTheWebApplicationOpensTheHomePageAndBuildsTheWebPanels)
{
    // Bound and never listened on: a connection there is refused (port 1 the web engine
    // refuses to try at all).
    const TRefusingPort closed;
    const std::string at = "127.0.0.1:" + std::to_string(closed.Port());
    loopback::TLoginScript script;
    script.WebApplicationURL = "http://" + at + "/app?u=[%LoginName%]&p=[%Password%]";
    script.HomePageURL = "http://" + at + "/home?u=[%LoginName%]";
    script.NetWorkDiskPort = 0;
    talvane::TWebTabRecord mail;
    mail.Name = "Mail";
    mail.URL = "http://" + at + "/mail?u=[%LoginName%]&p=[%Password%]";
    mail.NavigateType = "GET";
    mail.TabType = "1";
    mail.Size = "0,0";
    talvane::TWebTabRecord hidden = mail;
    hidden.Name = "Local";
    hidden.URL = "file:///etc/passwd";
    talvane::TWebTabRecord wide = mail;
    wide.Name = "Wide";
    wide.URL = "https://" + at + "/wide?u=[%LoginName%]";
    wide.TabType = "0";
    wide.Size = "700,650";
    StartServer(script, { mail, hidden, wide });

    TMainForm& form = Make();
    form.OpenMainForm();
    ASSERT_TRUE(PumpUntil([&] { return form.FriendListLoaded(); }, 20000));
    TBrowserTabs& tabs = *form.BrowserTabs();

    // The web application got the password only as its digest.
    EXPECT_EQ(tabs.WebApplicationAddress().toString().toStdString(),
        "http://" + at + "/app?u=10001&p=" + talvane::MD5Hex("123456"));
    // The home page opened in a new, selected tab and brought the browser area up.
    ASSERT_EQ(tabs.Strip()->Tabs().size(), 2u);
    EXPECT_EQ(tabs.SelectedBrowser()->Address(), QUrl(QString::fromStdString("http://" + at + "/home?u=10001")));
    EXPECT_FALSE(form.findChild<QWidget*>("pnlMiddleRight")->isHidden());
    // Nothing listens there: the tab says why, not a blank page.
    TTabBrowser* home = tabs.SelectedBrowser();
    ASSERT_TRUE(PumpUntil([&] { return !home->FailureText().isEmpty(); }, 20000));
    EXPECT_TRUE(home->FailureText().startsWith(QStringLiteral("无法显示此网页"))) << home->FailureText().toStdString();
    EXPECT_TRUE(home->FailureText().contains(QStringLiteral("服务器 127.0.0.1 拒绝了连接。"))) << home->FailureText().toStdString();
    EXPECT_TRUE(home->FailureText().contains(QString::fromStdString("http://" + at + "/home?u=10001")));
    // No network disk in this session: no page for it.
    QWidget* disk = form.findChild<QWidget*>("tsNetWorkDisk");
    ASSERT_NE(disk, nullptr);
    EXPECT_EQ(form.WorkArea()->IndexOf(qobject_cast<talvane::ui::TTalvaneTabSheet*>(disk)), -1);

    // The server's web tabs became panels, saved, with a page each after the fixed pages.
    ASSERT_TRUE(PumpUntil([&] { return form.WebPanelPages()->Sheets().size() == 3; }, 10000));
    talvane::ui::TTalvanePageControl& work = *form.WorkArea();
    ASSERT_EQ(work.PageCount(), 6);
    EXPECT_EQ(work.Page(3)->Caption(), QString("Mail"));
    EXPECT_EQ(work.Page(4)->Caption(), QString("Local"));
    const auto& panels = form.Settings().WebPanels;
    ASSERT_EQ(panels.Count(), 3u);
    EXPECT_TRUE(panels.Find("Mail")->UserIMLoginName);
    platform::FlushWrites();
    EXPECT_TRUE(std::filesystem::exists(run_->Home() + "Users/10001/WebPanels.XML"));

    // Going to a panel's page opens it there, filled with the login and the typed password.
    work.SelectPage(3);
    QWidget* mailPage = form.WebPanelPages()->Sheets()[0].Page;
    auto* browser = mailPage->findChild<TTabBrowser*>();
    ASSERT_NE(browser, nullptr);
    EXPECT_EQ(browser->Address(), QUrl(QString::fromStdString("http://" + at + "/mail?u=10001&p=123456")));
    // A panel whose address is not a web address opens nowhere.
    work.SelectPage(4);
    EXPECT_EQ(form.WebPanelPages()->Sheets()[1].Page->findChild<TTabBrowser*>(), nullptr);
    EXPECT_EQ(tabs.Strip()->Tabs().size(), 2u);
    // A panel of the browser-tab kind opens a tab, sizes the window and leaves the work area.
    work.SelectPage(5);
    EXPECT_EQ(work.ActivePageIndex(), 4);
    ASSERT_EQ(tabs.Strip()->Tabs().size(), 3u);
    EXPECT_EQ(tabs.SelectedBrowser()->Address(), QUrl(QString::fromStdString("https://" + at + "/wide?u=10001")));
    EXPECT_EQ(form.height(), 650);
}

TEST_F(MainFormWebTest, ASessionWithANetworkDiskKeepsItsPage)
{
    loopback::TLoginScript script;
    script.HomePageURL = "";
    StartServer(script, {});
    TMainForm& form = Make();
    ASSERT_TRUE(PumpUntil([&] { return form.FriendListLoaded(); }, 20000));
    EXPECT_EQ(form.WorkArea()->IndexOf(form.findChild<talvane::ui::TTalvaneTabSheet*>("tsNetWorkDisk")), 3);
    // No home page: the strip keeps its one blank tab and the browser area stays hidden.
    EXPECT_EQ(form.BrowserTabs()->Strip()->Tabs().size(), 1u);
    EXPECT_TRUE(form.findChild<QWidget*>("pnlMiddleRight")->isHidden());
}
