// The browser tabs, the pop-out browser and the favourites against a real HTTP server on the
// loopback (offscreen, web engine without its sandbox): a tab loads a page, a link asking for a
// new window opens a tab after its own, a window opened with a size is a pop-out window of
// that size, download links and downloads a page starts reach the download manager's mission
// list, nothing a page asks for outside the web is followed or handed to the desktop, and the
// favourites open, fetch their icons once, add and organise files inside their folder only.
#include "ui/shell/BrowserTabs.h"
#include "ui/windows/browser/BrowserWindows.h"
#include "ui/windows/browser/FavoriteFrm.h"
#include "ui/windows/browser/IEFrm.h"
#include "ui/windows/browser/PagePropertyFrm.h"
#include "ui/windows/browser/logic/FavoritesStore.h"
#include "ui/windows/download/DownloadFrm.h"
#include "ui/windows/download/DownloadWindows.h"
#include "ui/windows/download/NewDownloadMissionFrm.h"

#include "platform/IniFile.h"
#include "tests/support/HttpTestServer.h"
#include "tests/support/TestFiles.h"
#include "tests/ui/controls/support/UiTestSupport.h"
#include "ui/controls/TalvaneIEPageControl.h"
#include "ui/controls/TalvaneOpener.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QBuffer>
#include <QMenu>
#include <QToolBar>
#include <QComboBox>
#include <QPointer>
#include <QLineEdit>
#include <QTreeWidget>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <functional>

#include <gtest/gtest.h>

#include <filesystem>
#include <tuple>
#include <optional>

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace fs = std::filesystem;
using talvane::shell::TBrowserTabs;
using talvane::shell::TTabBrowser;
using namespace talvane::windows;
namespace ui = talvane::ui;

namespace {

HttpTestServer::Response Html(const std::string& body)
{
    return { .body = body, .headers = { "Content-Type: text/html; charset=utf-8" } };
}

// Gives each test a server, a TBrowserTabs holding one blank tab, and two lists of what left the
// tabs: addresses passed to the desktop and downloads handed over. The opener and the host hooks
// are global to the process, so what a test sets has to be cleared again in TearDown.
class BrowserWindowsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        uitest::WebApp();
        // Records the address and opens nothing, so that no real browser starts during the tests.
        talvane::ui::SetAddressOpener([this](const QUrl& url) {
            desktop.push_back(url.toString().toStdString());
            return true;
        });
        // The scripts click these links by id: n asks for a new window, z points to a file to
        // download.
        server.Set("/", Html("<html><head><title>Start</title></head><body>start"
                             "<a id=n href='/second' target='_blank'>new</a>"
                             "<a id=z href='/files/tool.zip'>zip</a></body></html>"));
        server.Set("/second", Html("<html><head><title>Second</title></head><body>second</body></html>"));
        server.Set("/popup", Html("<html><head><title>Popup</title></head><body>popup</body></html>"));
        // The download test waits for exactly these 3000 bytes on disk.
        server.Set("/files/tool.zip", { .body = std::string(3000, 'z') });
        // Nothing in the address hints at a file. Only the headers of the answer make it a
        // download, so it is known as one no sooner than the server has replied.
        server.Set("/report", { .body = "report body",
                                  .headers = { "Content-Type: application/octet-stream",
                                      "Content-Disposition: attachment; filename=report.pdf" } });
        tabs = new TBrowserTabs();
        tabs->resize(800, 600);
        tabs->show();
        // Set before the first address is opened. The download test later swaps this recorder for
        // the real hand-over.
        tabs->OnDownload = [this](const std::string& url, const std::string& from) { handed.push_back({ url, from }); };
        tabs->OpenURLInTab("about:blank", TBrowserTabs::kFirstTab);
    }
    // The order matters: the windows go first and the hooks last, because the hooks capture this
    // fixture and a window being closed may still call them. Deletions put off with deleteLater
    // are run by hand in between, so that no window of one test lives on into the next.
    void TearDown() override
    {
        TIEForm::CloseAll();
        delete tabs;
        if (TDownloadForm* d = DownloadForm())
            d->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        talvane::ui::SetAddressOpener({});
        BrowserWindowsHost() = {};
        DownloadHost() = {};
    }

    // Loads path in the selected tab and waits for the page to name itself.
    TTabBrowser* Load(const std::string& path)
    {
        // Any path other than "/" is expected to carry the title Second. A page added for a test
        // must use that title too, as /words does, or Load waits in vain.
        const QString title = path == "/" ? QStringLiteral("Start") : QStringLiteral("Second");
        TTabBrowser* b = tabs->OpenURLInTab(QString::fromStdString(server.Url(path)), TBrowserTabs::kSelectedTab);
        EXPECT_TRUE(b);
        // All the conditions are needed. The view is made a turn later and may still be null, and
        // the title alone may belong to the page before, as /second and /words share theirs. A
        // time-out is reported but the tab is still returned, so the test goes on.
        EXPECT_TRUE(uitest::PumpUntil([&] { return b && b->View() && !b->Loading() && b->Title() == title
                                                && b->Address().path() == QString::fromStdString(path); },
            20000))
            << path;
        return b;
    }
    void RunScript(TTabBrowser* b, const QString& script)
    {
        // Returns before the script has run, so callers have to pump events until its effect
        // shows. The tab must already have its view, which holds after a Load that succeeded.
        b->View()->page()->runJavaScript(script);
    }

    // Outlives the tabs: TearDown deletes them, while the server goes with the fixture itself.
    HttpTestServer server;
    TBrowserTabs* tabs = nullptr;
    // Address of the file, then address of the page it was asked from.
    std::vector<std::pair<std::string, std::string>> handed;
    // Addresses that would have gone to the desktop's browser.
    std::vector<std::string> desktop;
};

TEST_F(BrowserWindowsTest, ATabLoadsAPageAndNamesItself)
{
    // Sites are asked for pages in the program's language.
    EXPECT_EQ(TBrowserTabs::BrowserProfile()->httpAcceptLanguage(), QStringLiteral("zh-CN"));
    // The first tab is blank: its box is empty, ready for an address.
    EXPECT_EQ(tabs->AddressBox()->currentText(), QString());
    TTabBrowser* b = Load("/");
    // The caption in the strip is waited for on its own, as it need not change in the same moment
    // as the title of the page.
    ASSERT_TRUE(uitest::PumpUntil([&] { return tabs->Strip()->Tabs()[0]->Caption() == QStringLiteral("Start"); }, 10000));
    EXPECT_EQ(tabs->AddressBox()->currentText().toStdString(), server.Url("/"));
    // The blank page the tab began with is no step to go back to.
    EXPECT_FALSE(tabs->Action("actBack")->isEnabled());
    Load("/second");
    EXPECT_TRUE(uitest::PumpUntil([&] { return tabs->Action("actBack")->isEnabled(); }, 5000));
    tabs->GoBack();
    EXPECT_TRUE(uitest::PumpUntil([&] { return b->Address().path() == QStringLiteral("/"); }, 10000));
    tabs->SetZoom(4);
    EXPECT_GT(b->View()->zoomFactor(), 1.0);
}

// A new tab shows its address at once and makes its web view a turn later (making it and
// starting its page held the turn that opened the tab): an address asked for before that turn
// is the one its page loads, and one loaded meanwhile is not replaced.
TEST_F(BrowserWindowsTest, ANewTabStartsItsPageOnTheNextTurn)
{
    const QString start = QString::fromStdString(server.Url("/")), second = QString::fromStdString(server.Url("/second"));
    TTabBrowser* later = tabs->OpenURLInTab(start, TBrowserTabs::kNewTab);
    ASSERT_TRUE(later);
    EXPECT_EQ(later->Address(), QUrl(start));
    EXPECT_EQ(later->View(), nullptr);
    // The view doesn't exist yet, so this replaces the address still waiting: the tab opened for
    // "/" must end up on "/second".
    later->NavigateSoon(QUrl(second));
    TTabBrowser* now = tabs->OpenURLInTab(second, TBrowserTabs::kNewTab);
    ASSERT_TRUE(now);
    // Navigate makes the view on the spot. The start put off for "/second" is still to come at
    // this point and must leave the page alone, so this tab ends up on "/".
    now->Navigate(QUrl(start));
    EXPECT_NE(now->View(), nullptr);
    // The two tabs were opened with each other's final address, so a tab that kept its first one
    // fails on both title and path.
    for (auto [b, title, path] : { std::tuple { later, "Second", "/second" }, std::tuple { now, "Start", "/" } }) {
        EXPECT_TRUE(uitest::PumpUntil([&] { return b->View() && !b->Loading() && b->Title() == title; }, 20000)) << title;
        EXPECT_EQ(b->Address().path(), QString(path));
    }
}

TEST_F(BrowserWindowsTest, ALinkAskingForANewWindowOpensATabAfterItsOwn)
{
    tabs->OpenURLInTab("about:blank", TBrowserTabs::kNewTab);   // a tab to the right
    tabs->Strip()->Tabs()[0]->SelectTab();
    TTabBrowser* b = Load("/");
    RunScript(b, "document.getElementById('n').click()");
    ASSERT_TRUE(uitest::PumpUntil([&] { return tabs->Strip()->Tabs().size() == 3; }, 10000));
    // Index 1 lies between the opener at 0 and the blank tab, now moved to 2. Had the new tab been
    // added at the end of the strip, this would be the blank one.
    TTabBrowser* opened = tabs->BrowserOf(tabs->Strip()->Tabs()[1]);
    ASSERT_TRUE(opened);
    EXPECT_TRUE(uitest::PumpUntil([&] { return opened->Title() == QStringLiteral("Second"); }, 20000));
    EXPECT_EQ(opened->Address().path(), QStringLiteral("/second"));
    EXPECT_TRUE(TIEForm::OpenForms().empty());
}

TEST_F(BrowserWindowsTest, AWindowOpenedWithASizeIsAPopOutOfThatSize)
{
    TTabBrowser* b = Load("/");
    // The size in the feature string is what makes this a pop-out; the link in the test before
    // gives none and gets a tab.
    RunScript(b, QString::fromStdString("window.open('" + server.Url("/popup") + "', 'p', 'width=300,height=200,left=40,top=30')"));
    ASSERT_TRUE(uitest::PumpUntil([] { return TIEForm::OpenForms().size() == 1; }, 10000));
    TIEForm* form = TIEForm::OpenForms()[0];
    EXPECT_EQ(tabs->Strip()->Tabs().size(), 1u) << "no tab for a pop-up";
    ASSERT_TRUE(uitest::PumpUntil([&] { return form->windowTitle() == QStringLiteral("Popup"); }, 20000));
    // The page asked for 300 by 200. The panel is 6 wider, so 306, and 8 higher, so 208, with the
    // status bar's height on top. The width is waited for because the form may take its final size
    // only after the title has arrived.
    ASSERT_TRUE(uitest::PumpUntil([&] { return form->pnlClient->width() == 306; }, 5000));
    EXPECT_EQ(form->pnlClient->height(), form->pnlMuiltWebStatus->height() + 208);
    EXPECT_GE(form->minimumWidth(), form->width()) << "the page's size is the least it can be";

    // A page in the pop-out that closes itself closes the window.
    QPointer<TIEForm> guard(form);
    // The guard turns null once the form is deleted; the plain form pointer must not be used after
    // this.
    form->Browser()->page()->runJavaScript("window.close()");
    EXPECT_TRUE(uitest::PumpUntil([&] { return !guard; }, 10000));
}

TEST_F(BrowserWindowsTest, APopOutsOwnWindowsGoToTheDesktopsBrowserForWebAddressesOnly)
{
    TTabBrowser* b = Load("/");
    RunScript(b, QString::fromStdString("window.open('" + server.Url("/popup") + "', 'p', 'width=300,height=200')"));
    ASSERT_TRUE(uitest::PumpUntil([] { return TIEForm::OpenForms().size() == 1; }, 10000));
    TIEForm* form = TIEForm::OpenForms()[0];
    ASSERT_TRUE(uitest::PumpUntil([&] { return form->windowTitle() == QStringLiteral("Popup"); }, 20000));
    // The file address is asked for first. Once the web address has arrived in the list, the
    // refused one has had its turn, and had it been let through it would be in the list as well.
    form->Browser()->page()->runJavaScript("window.open('file:///etc/passwd')");
    form->Browser()->page()->runJavaScript(QString::fromStdString("window.open('" + server.Url("/second") + "')"));
    ASSERT_TRUE(uitest::PumpUntil([&] { return !desktop.empty(); }, 10000));
    // A condition that is never true simply runs the events for the given time, here to catch a
    // late second address.
    uitest::PumpUntil([] { return false; }, 300);
    // Compares the whole list, so the web address reported twice would fail as well as the file
    // address let through.
    EXPECT_EQ(desktop, std::vector<std::string> { server.Url("/second") });
    EXPECT_EQ(tabs->Strip()->Tabs().size(), 1u);
}

TEST_F(BrowserWindowsTest, NothingOutsideTheWebIsFollowedFromAPage)
{
    TTabBrowser* b = Load("/");
    // Besides plain foreign schemes the list holds ones written to slip past a simple comparison:
    // capitals in "FILE:" and "VBScript:", and blanks before the scheme.
    const char* targets[] = { "file:///etc/passwd", "FILE:///bin/sh", "data:text/html,<title>x</title>", "mailto:a@b.example",
        "x-custom-app://run", "  VBScript:msgbox", "about:config", "ms-settings:display" };
    // Each target is tried both ways a page has: moving itself there, and opening a window, which
    // takes another path through the tabs.
    for (const char* target : targets) {
        RunScript(b, QString("location.href = %1").arg(QString::fromStdString("'" + std::string(target) + "'")));
        RunScript(b, QString("window.open('%1')").arg(QString::fromUtf8(target)));
    }
    // Something that must not happen can't be waited for, so the events run for a fixed time
    // before the state is looked at.
    uitest::PumpUntil([] { return false; }, 1500);
    EXPECT_EQ(b->Address().path(), QStringLiteral("/"));
    EXPECT_EQ(b->Title(), QStringLiteral("Start"));
    // The message is built only when the check fails, so front() is not called on an empty list.
    EXPECT_TRUE(desktop.empty()) << desktop.front();
    EXPECT_TRUE(handed.empty());
}

TEST_F(BrowserWindowsTest, DownloadLinksAndDownloadsAPageStartsReachTheDownloadManager)
{
    TTabBrowser* b = Load("/");
    RunScript(b, "document.getElementById('z').click()");
    ASSERT_TRUE(uitest::PumpUntil([&] { return handed.size() == 1; }, 10000));
    EXPECT_EQ(handed[0].first, server.Url("/files/tool.zip"));
    // The second address is the page holding the link, not the file.
    EXPECT_EQ(handed[0].second, server.Url("/"));
    EXPECT_EQ(b->Address().path(), QStringLiteral("/")) << "the tab stays on its page";

    // Here the page moves itself to an address that turns out to be a download, with no link
    // clicked.
    RunScript(b, QString::fromStdString("location.href = '" + server.Url("/report") + "'"));
    ASSERT_TRUE(uitest::PumpUntil([&] { return handed.size() == 2; }, 10000));
    EXPECT_EQ(handed[1].first, server.Url("/report"));

    // The real manager: the link lands in its mission list.
    uitest::TempFolder home;
    // Keeps the manager's files inside the temporary folder rather than the user's own.
    DownloadHost().Folder = [&home] { return home.Path(); };
    // From here on downloads go to the real manager and handed no longer grows.
    tabs->OnDownload = [](const std::string& url, const std::string& from) { HandOverDownload(url, from); };
    RunScript(b, "document.getElementById('z').click()");
    ASSERT_TRUE(uitest::PumpUntil([] { return DownloadForm() && DownloadForm()->MissionDialog(); }, 10000));
    TNewDownloadMissionForm* dialog = DownloadForm()->MissionDialog();
    EXPECT_EQ(dialog->edSaveName->text(), QStringLiteral("tool.zip"));
    // The folder "got" does not exist yet, so the download also has to create it. Path() is joined
    // to names directly and so has to end with a slash.
    dialog->cbSaveDir->setEditText(QString::fromStdString(home.Path() + "got"));
    dialog->Accept();
    // Looks in both lists, since a file this small may be finished before the first look.
    ASSERT_TRUE(uitest::PumpUntil([] {
        const auto& lists = DownloadForm()->Lists();
        return lists.Downloading.size() + lists.Finished.size() == 1;
    }, 10000));
    // The file may exist before it is complete, so the wait is for its full size and not for its
    // presence.
    EXPECT_TRUE(uitest::PumpUntil([&] { return testsupport::ReadFile(home.Path() + "got/tool.zip").size() == 3000; }, 20000));
}

TEST_F(BrowserWindowsTest, CloseRulesOnRealTabs)
{
    Load("/");
    tabs->OpenURLInTab(QString::fromStdString(server.Url("/second")), TBrowserTabs::kNewTab);
    tabs->OpenURLInTab("about:blank", TBrowserTabs::kNewTab);
    ASSERT_EQ(tabs->Strip()->Tabs().size(), 3u);
    // One of the three tabs must remain, and it must be blank. Whether the blank third tab is kept
    // or another one is emptied is left open here.
    tabs->CloseAll();
    ASSERT_EQ(tabs->Strip()->Tabs().size(), 1u);
    EXPECT_EQ(tabs->SelectedBrowser()->Address().toString(), QStringLiteral("about:blank"));
    tabs->CloseSelected();
    EXPECT_EQ(tabs->Strip()->Tabs().size(), 1u) << "the last tab is blanked, never closed";
}

// Each drop-down of the tool bar opens at the left end of its own button, just below it.
TEST_F(BrowserWindowsTest, ToolBarDropDownsOpenUnderTheirButtons)
{
    QPoint favorites;
    // The tabs don't open the favourites themselves; they report where to, and only that point is
    // looked at. The second argument is ignored.
    tabs->OnShowFavorites = [&](const QPoint& at, int) { favorites = at; };
    // The menus are asked for through functions, so each is looked up when it is needed and not
    // when this table is built.
    const struct {
        const char* action;
        std::function<QWidget*()> shown;
    } cases[] = {
        { "actAddToFav", [&]() -> QWidget* { return tabs->FavoriteMenu(); } },
        { "actIEShowMenu", [&]() -> QWidget* { return tabs->BrowserMenu(); } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        QWidget* button = tabs->ToolBar()->widgetForAction(tabs->Action(c.action));
        ASSERT_TRUE(button);
        tabs->Action(c.action)->trigger();
        ASSERT_TRUE(uitest::PumpUntil([&] { return c.shown()->isVisible(); }, 3000));
        const QPoint under = button->mapToGlobal(QPoint(0, button->height()));
        // Allows 4 pixels, across and down added together, for the window system placing the menu
        // slightly off.
        EXPECT_LE((c.shown()->pos() - under).manhattanLength(), 4)
            << c.shown()->pos().x() << "," << c.shown()->pos().y() << " for " << under.x() << "," << under.y();
        // Hidden again so that an open menu is not in the way when the next action is triggered.
        c.shown()->hide();
    }
    QWidget* favButton = tabs->ToolBar()->widgetForAction(tabs->Action("actFav"));
    ASSERT_TRUE(favButton);
    tabs->Action("actFav")->trigger();
    // Compared exactly, unlike the menus above: this is the point handed to the callback, before
    // any window system has placed a window there.
    EXPECT_EQ(favorites, favButton->mapToGlobal(QPoint(0, favButton->height())));
}

TEST_F(BrowserWindowsTest, SavingThePageAsAPictureWritesJpegWhateverTheName)
{
    Load("/");
    uitest::TempFolder folder;
    // The name ends in .bmp on purpose: a save that chose its format by the suffix would write a
    // bitmap, and the first bytes checked below would differ.
    const QString file = QString::fromStdString(folder.Path() + "page.bmp");
    // Stays empty until the callback has run, which tells "not finished yet" from "finished and
    // failed". A plain bool could not.
    std::optional<bool> result;
    tabs->SavePageAsPicture(file, [&](bool ok) { result = ok; });
    ASSERT_TRUE(uitest::PumpUntil([&] { return result.has_value(); }, 10000));
    EXPECT_TRUE(*result);
    const std::string bytes = testsupport::ReadFile(file.toStdString());
    ASSERT_GT(bytes.size(), 3u);
    EXPECT_EQ(bytes.substr(0, 3), std::string("\xFF\xD8\xFF")) << "JPEG data";
}

// The page commands on a web page: each enabled only where it makes sense, find counts the
// matches, the source opens in a tab of its own, save as writes the page and the page's
// properties come from the document itself.
TEST_F(BrowserWindowsTest, PageCommandsFindSourceSaveAsAndProperties)
{
    // Titled Second because Load waits for that title on any path but "/". The body holds the word
    // three times, once in capitals, so the count of 3 is reached only when case is ignored.
    server.Set("/words", Html("<html><head><title>Second</title></head><body>needle hay needle hay NEEDLE</body></html>"));
    struct Enabled {
        const char* action;
        bool blank, page;
    } enabled[] = {
        { "actIECut", false, true }, { "actIECopy", false, true }, { "actIEPast", false, true },
        { "actIEFind", false, true }, { "actPrint", false, true }, { "actPrintPreview", false, true },
        { "actIEPageProperty", false, true }, { "actIEPageSetup", true, true }, { "actIESource", false, true },
        { "actIESaveAs", false, true }, { "actGoParentPath", false, false }, { "actGoDesktop", true, true },
    };
    // Has to run before Load, while the selected tab is still the blank one from SetUp.
    for (const Enabled& e : enabled)
        EXPECT_EQ(tabs->Action(e.action)->isEnabled(), e.blank) << e.action << " on a blank tab";
    TTabBrowser* b = Load("/words");
    for (const Enabled& e : enabled)
        EXPECT_EQ(tabs->Action(e.action)->isEnabled(), e.page) << e.action << " on a web page";

    // Find, without regard to case, and the count in the find bar.
    tabs->Action("actIEFind")->trigger();
    EXPECT_TRUE(tabs->FindBar()->isVisible());
    // The engine counts over the laid-out page, which may come a moment after the load.
    std::optional<int> matches;
    // The condition does the work itself: each round starts a new search, pumps events until its
    // count arrives or 5 seconds pass, and tries again unless the count is 3. The reset keeps the
    // count of an earlier round from being taken for the new one.
    ASSERT_TRUE(uitest::PumpUntil([&] {
        if (matches == 3)
            return true;
        matches.reset();
        tabs->FindInPage("needle", false, [&](int n) { matches = n; });
        uitest::PumpUntil([&] { return matches.has_value(); }, 5000);
        return matches == 3;
    }, 20000)) << (matches ? *matches : -1);
    EXPECT_EQ(tabs->FindResult()->text(), QStringLiteral("找到 3 处"));
    // Without the reset, the 3 left from the search before would end the next wait at once.
    matches.reset();
    tabs->FindInPage("straw", false, [&](int n) { matches = n; });
    ASSERT_TRUE(uitest::PumpUntil([&] { return matches.has_value(); }, 10000));
    EXPECT_EQ(*matches, 0);
    EXPECT_EQ(tabs->FindResult()->text(), QStringLiteral("找不到"));

    // The source in a new tab after the page's.
    tabs->Action("actIESource")->trigger();
    ASSERT_TRUE(uitest::PumpUntil([&] { return tabs->Strip()->Tabs().size() == 2; }, 10000));
    // The tab right after the page's own, which stays at index 0.
    TTabBrowser* source = tabs->BrowserOf(tabs->Strip()->Tabs()[1]);
    ASSERT_TRUE(source);
    EXPECT_TRUE(uitest::PumpUntil([&] { return source->Address().scheme() == QStringLiteral("view-source"); }, 10000))
        << source->Address().toString().toStdString();
    // The source tab is the selected one now, so the action shows that tab's state and not the
    // page's.
    EXPECT_FALSE(tabs->Action("actIESource")->isEnabled()) << "no source of the source";
    // Needed for the rest: saving and the properties act on the selected tab, which is still the
    // source.
    tabs->Strip()->Tabs()[0]->SelectTab();

    // Save as: the page with its text.
    uitest::TempFolder folder;
    const QString file = QString::fromStdString(folder.Path() + "saved.html");
    // Saving finishes later, through the callback, so the file may be read only once this has a
    // value.
    std::optional<bool> saved;
    tabs->SavePageAs(file, [&](bool ok) { saved = ok; });
    ASSERT_TRUE(uitest::PumpUntil([&] { return saved.has_value(); }, 20000));
    EXPECT_TRUE(*saved);
    EXPECT_NE(testsupport::ReadFile(file.toStdString()).find("needle hay"), std::string::npos);
    // The name is put together from the folder, a slash, the page's title and ".html".
    EXPECT_EQ(tabs->SaveAsName("/tmp/x"), QStringLiteral("/tmp/x/Second.html"));

    // The properties window, from the document.
    tabs->Action("actIEPageProperty")->trigger();
    TPagePropertyForm* form = nullptr;
    // The action returns no window, so it is searched for among the top-level widgets. It may come
    // some turns later, because its facts are read from the document first.
    ASSERT_TRUE(uitest::PumpUntil([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* f = qobject_cast<TPagePropertyForm*>(w); f && f->isVisible())
                form = f;
        return form != nullptr;
    }, 10000));
    EXPECT_EQ(form->lblTitleValue->text(), QStringLiteral("Second"));
    EXPECT_EQ(form->edType->text(), QStringLiteral("text/html"));
    EXPECT_EQ(form->edEncoding->text(), QStringLiteral("UTF-8"));
    EXPECT_EQ(form->edProtocol->text(), QStringLiteral("超文本传输协议 (HTTP)"));
    EXPECT_EQ(form->edConnection->text(), QStringLiteral("未加密"));
    EXPECT_EQ(form->edAddress->text().toStdString(), server.Url("/words"));
    form->close();
    (void)b;
}

// Local folders: the user's own way to one shows its listing and Up goes one folder higher;
// an address from elsewhere never opens one, and the root has no Up.
TEST_F(BrowserWindowsTest, FoldersOpenOnlyAtTheUsersAskAndUpGoesOneHigher)
{
    uitest::TempFolder root;
    fs::create_directories(root.Path() + "a b/c");
    // The blank in the name checks that such a folder survives the way into an address and back.
    // Made with toString, as the tab's address is below, so both are written in the same form.
    const QString inner = QUrl::fromLocalFile(QString::fromStdString(root.Path() + "a b/c")).toString();
    // OpenURLInTab refuses a file address by returning null. GoToTyped, the way of an address the
    // user typed, opens the very same one a line later.
    EXPECT_EQ(tabs->OpenURLInTab(inner, TBrowserTabs::kSelectedTab), nullptr) << "not from the server or a panel";
    tabs->GoToTyped(inner);
    TTabBrowser* b = tabs->SelectedBrowser();
    ASSERT_TRUE(uitest::PumpUntil([&] { return b->View() && !b->Loading() && b->Address().toString() == inner; }, 20000))
        << b->Address().toString().toStdString();
    // The engine's listing of the folder, naming the folder inside it.
    EXPECT_TRUE(uitest::PumpUntil([&] { return b->Title().contains(QStringLiteral("a b/c")) && !b->Loading(); }, 20000))
        << b->Title().toStdString();
    EXPECT_TRUE(b->FailureText().isEmpty()) << b->FailureText().toStdString();
    EXPECT_TRUE(tabs->Action("actGoParentPath")->isEnabled());
    EXPECT_FALSE(tabs->Action("actIESource")->isEnabled());
    tabs->Action("actGoParentPath")->trigger();
    const std::string parent = root.Path() + "a b";
    // Compared as a local path with no slash at its end: from "a b/c" Up must lead to "a b".
    EXPECT_TRUE(uitest::PumpUntil([&] { return b->Address().toLocalFile().toStdString() == parent; }, 20000))
        << b->Address().toString().toStdString();
    tabs->GoToTyped("file:///");
    EXPECT_TRUE(uitest::PumpUntil([&] { return b->Address().toString() == QStringLiteral("file:///") && !b->Loading(); }, 20000));
    EXPECT_FALSE(tabs->Action("actGoParentPath")->isEnabled()) << "the root has no parent";
    // The desktop opens in a tab of its own.
    const size_t before = tabs->Strip()->Tabs().size();
    tabs->Action("actGoDesktop")->trigger();
    // Checked without waiting: a new tab stands in the strip and knows its address at once, before
    // its view is made.
    EXPECT_EQ(tabs->Strip()->Tabs().size(), before + 1);
    EXPECT_EQ(tabs->SelectedBrowser()->Address().scheme(), QStringLiteral("file"));
}

// The download manager lives in one tab: asked for again it is selected, not made twice; it
// has no address and no page commands; its tab closes, the last one too, leaving a blank tab.
TEST_F(BrowserWindowsTest, TheDownloadManagerLivesInOneTab)
{
    uitest::TempFolder home;
    DownloadHost().Folder = [&home] { return home.Path(); };
    // With this hook the manager is given a tab here instead of a window of its own.
    // ShowDownloadForm, called further down, comes back to the same tab.
    DownloadHost().Show = [this] { return tabs->ShowDownloadTab(); };
    Load("/");
    tabs->Action("actDownloader")->trigger();
    ASSERT_EQ(tabs->Strip()->Tabs().size(), 2u);
    TDownloadForm* form = DownloadForm();
    ASSERT_TRUE(form);
    EXPECT_TRUE(form->Embedded());
    // Embedded means it is a child widget in the strip's page, not a top-level window.
    EXPECT_FALSE(form->isWindow());
    EXPECT_EQ(tabs->DownloadTab(), tabs->Strip()->SelectedTab());
    EXPECT_EQ(tabs->Strip()->SelectedTab()->Caption(), QStringLiteral("资源下载器"));
    EXPECT_TRUE(tabs->AddressBox()->currentText().isEmpty());
    EXPECT_FALSE(tabs->Action("actIEFind")->isEnabled());
    // Another tab is selected first, so that the next call can be seen to bring the manager's tab
    // back to the front.
    tabs->Strip()->Tabs()[0]->SelectTab();
    EXPECT_EQ(ShowDownloadForm(), form) << "the same manager, its tab selected";
    EXPECT_EQ(tabs->Strip()->Tabs().size(), 2u);
    EXPECT_EQ(tabs->DownloadTab(), tabs->Strip()->SelectedTab());

    // Closing every other tab leaves the manager alone; closing its tab takes it away.
    tabs->Strip()->Tabs()[0]->SelectTab();
    // Closes the web page. The manager's tab is then the only one left and counts as the last, so
    // no blank tab is added beside it.
    tabs->CloseSelected();
    ASSERT_EQ(tabs->Strip()->Tabs().size(), 1u);
    EXPECT_EQ(tabs->DownloadTab(), tabs->Strip()->Tabs()[0]);
    // Unlike a page's tab, which is blanked when it is the last, this one really closes. The form
    // is gone at once, but the blank tab may come a turn later and is therefore waited for.
    tabs->CloseSelected();
    EXPECT_FALSE(DownloadForm());
    ASSERT_TRUE(uitest::PumpUntil([&] { return tabs->Strip()->Tabs().size() == 1 && tabs->SelectedBrowser(); }, 5000))
        << "a blank tab takes the last one's place";
}

TEST_F(BrowserWindowsTest, TheLockEntryLocksTheBarsAndSaysSo)
{
    // Kept as a list, so the order and number of the reports are checked and not just the last
    // state.
    std::vector<bool> told;
    tabs->OnToolBarLockChanged = [&](bool locked) { told.push_back(locked); };
    // Found by its object name, so this fails if the entry is renamed in code, whatever text it
    // shows.
    QAction* entry = tabs->ToolBarMenu()->findChild<QAction*>("miLockIEToolBar");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->text(), QStringLiteral("锁义工具栏(&L)"));
    EXPECT_FALSE(entry->isChecked());
    entry->trigger();
    EXPECT_TRUE(tabs->ToolBarLocked());
    EXPECT_TRUE(entry->isChecked());
    entry->trigger();
    EXPECT_FALSE(tabs->ToolBarLocked());
    // Compared before the lock is set from code below, so the test doesn't say whether that is
    // reported too.
    EXPECT_EQ(told, (std::vector<bool> { true, false }));
    // The setting read at start marks the entry.
    tabs->SetToolBarLocked(true);
    EXPECT_TRUE(entry->isChecked());
}

// Works without any tabs: the hooks point the favourites and their icons to a temporary folder and
// record the addresses that would be opened. Message boxes are answered with Yes at once, so no
// test waits for a user.
class FavoritesWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        uitest::WebApp();
        BrowserWindowsHost().FavoritesFolder = [this] { return home.Path() + "Favorites"; };
        BrowserWindowsHost().IconFolder = [this] { return home.Path() + "DownloadFiles"; };
        BrowserWindowsHost().OpenURLInTab = [this](const std::string& url) { opened.push_back(url); };
        // The text is noted before the answer is given, because answering may carry on with the
        // action that asked.
        ui::SetMessageBoxHandler([this](const ui::TMessageBoxCall& call, ui::TBoxAnswer answer) {
            boxes.push_back(call.Text);
            answer(ui::TBoxResult::Yes);
        });
    }
    // The drop-down is closed and really deleted before the hooks are emptied, as they capture
    // this fixture and the form may still use them.
    void TearDown() override
    {
        TFavoriteForm::CloseOpen();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        BrowserWindowsHost() = {};
        ui::SetMessageBoxHandler({});
    }
    // Walks the whole tree, folders' contents included, and returns the first entry whose first
    // column is exactly text, or null. The names in a test therefore have to be unique.
    QTreeWidgetItem* Node(QTreeWidget* tree, const QString& text)
    {
        for (QTreeWidgetItemIterator it(tree); *it; ++it)
            if ((*it)->text(0) == text)
                return *it;
        return nullptr;
    }

    uitest::TempFolder home;
    std::vector<std::string> opened;
    std::vector<std::string> boxes;
};

TEST_F(FavoritesWindowTest, TheDropDownOpensLeavesAndFetchesEachIconOnce)
{
    HttpTestServer server;
    QImage picture(16, 16, QImage::Format_ARGB32);
    // One plain colour, so a single pixel read back later is enough to recognise the picture.
    picture.fill(Qt::red);
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "PNG");
    }
    server.Set("/favicon.png", { .body = png.toStdString() });
    TFavoritesStore store(home.Path() + "Favorites");
    ASSERT_TRUE(store.Add("Site", "http://site.example/", "", server.Url("/favicon.png")));
    // The server has nothing under /none.png, so this fetch fails.
    ASSERT_TRUE(store.Add("Broken", "http://broken.example/", "", server.Url("/none.png")));
    ASSERT_TRUE(store.MakeFolder("News"));
    ASSERT_TRUE(store.Add("Daily", "https://daily.example/", "News"));

    TFavoriteForm* form = TFavoriteForm::Open(nullptr, QPoint(10, 10), 400);
    // Waits for the end of fetching as well as for the icon, since the failing fetch may end after
    // the good one.
    ASSERT_TRUE(uitest::PumpUntil([&] { return !form->Fetching() && form->IconsShown() == 1; }, 15000));
    const size_t requests = server.Requests().size();
    // One request for each of the two icon addresses; "Daily" was added without one and causes
    // none.
    EXPECT_EQ(requests, 2u);
    // The file would be named after the entry followed by the last part of the icon's address:
    // "Broken" and "none.png".
    EXPECT_FALSE(fs::exists(home.Path() + "DownloadFiles/Brokennone.png")) << "a failed fetch leaves no file";

    form->ChooseItem(Node(form->tvFavorite, "News"));
    EXPECT_TRUE(opened.empty()) << "a folder opens nothing";
    form->ChooseItem(Node(form->tvFavorite, "Daily"));
    EXPECT_EQ(opened, std::vector<std::string> { "https://daily.example/" });
    // Runs the deletions that are put off, so a form that has closed but still waits to be deleted
    // is gone before the check.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(TFavoriteForm::OpenForm()) << "choosing a leaf closes the drop-down";

    // The second opening shows the icon fetched the first time and fetches only the failed one.
    form = TFavoriteForm::Open(nullptr, QPoint(10, 10), 400);
    ASSERT_TRUE(uitest::PumpUntil([&] { return !form->Fetching(); }, 15000));
    // The failure is not remembered: the 2 requests become 3, the new one being for the icon that
    // could not be had before.
    EXPECT_EQ(server.Requests().size(), requests + 1);
    QTreeWidgetItem* site = Node(form->tvFavorite, "Site");
    ASSERT_TRUE(site);
    // Reads a pixel from the middle of the icon, which shows that it is the fetched picture and
    // not a default one.
    EXPECT_EQ(site->icon(0).pixmap(16, 16).toImage().pixelColor(8, 8), QColor(Qt::red));
}

TEST_F(FavoritesWindowTest, AddingAPageKeepsItsNameInsideTheFolder)
{
    TFavoritesStore store(home.Path() + "Favorites");
    ASSERT_TRUE(store.MakeFolder("Work"));
    // The name tries to climb out of the folder. The leading "../" steps are dropped and each
    // slash left becomes a blank, so "evil/../name" turns into "evil .. name", a single file name
    // in which the dots lead nowhere.
    auto* dialog = new TAddFavoriteForm(nullptr, "../../../evil/../name", "http://page.example/");
    dialog->cbFolder->setCurrentIndex(dialog->cbFolder->findData(QStringLiteral("Work")));
    // Turns null should the dialog delete itself after Accept; the delete at the end then does
    // nothing instead of deleting twice.
    QPointer<TAddFavoriteForm> guard(dialog);
    dialog->Accept();
    EXPECT_EQ(dialog->Written(), "Work/evil .. name.url");
    EXPECT_EQ(store.Read("Work/evil .. name.url")->URL, "http://page.example/");
    size_t outside = 0;
    // The slashes on both sides of the folder's name keep a neighbour whose name merely begins the
    // same from counting as inside.
    for (auto& e : fs::recursive_directory_iterator(home.Path()))
        if (e.is_regular_file() && e.path().string().find("/Favorites/") == std::string::npos)
            ++outside;
    EXPECT_EQ(outside, 0u);
    delete guard.data();
}

TEST_F(FavoritesWindowTest, OrganisingMakesRenamesMovesAndDeletes)
{
    TFavoritesStore store(home.Path() + "Favorites");
    ASSERT_TRUE(store.Add("Page", "http://page.example/"));
    auto* form = new TOrganizeFavoriteForm(nullptr);
    // The new folder is selected at once, so the rename that follows needs no selecting of its
    // own.
    form->NewFolder("新建文件夹");
    EXPECT_EQ(form->SelectedPath(), "新建文件夹");
    form->RenameSelected("Work");
    EXPECT_EQ(form->SelectedPath(), "Work");
    // Reload also selects the entry whose path it is given, which is how the test moves from the
    // folder to the page.
    form->Reload("Page.url");
    // The "../" is dropped and the ending .url is kept without being typed, so the page stays
    // where it was under its new name.
    form->RenameSelected("../Renamed");
    EXPECT_EQ(form->SelectedPath(), "Renamed.url");
    // The selection follows the entry, its path now beginning with the folder it was moved into.
    form->MoveSelected("Work");
    EXPECT_EQ(form->SelectedPath(), "Work/Renamed.url");
    form->Reload("Work");
    form->btDelete->click();
    EXPECT_EQ(boxes.size(), 1u) << "deleting asks first";
    // Read again through the store rather than from the window. The page had been moved into
    // "Work", so deleting that folder takes both, and the tree is left empty.
    TFavoriteFolder tree = store.Load();
    EXPECT_TRUE(tree.Folders.empty());
    EXPECT_TRUE(tree.Items.empty());
    delete form;
}

TEST(BrowserWindowTexts, TheShippedFileHoldsEveryKey)
{
    platform::IniFile file;
    ASSERT_TRUE(file.Load(uitest::SourceFolder() + "dist/Languages/CHT.ini"));
    // Each window class names the keys it uses, and the section carries the class's name. A key
    // added to a class but not to the file fails here with its section and name.
    const std::pair<const char*, std::vector<std::string>> sections[] = {
        { "TBrowserTabs", TBrowserTabs::TextKeys() },
        { "TIEForm", TIEForm::TextKeys() },
        { "TFavoriteForm", TFavoriteForm::TextKeys() },
        { "TAddFavoriteForm", TAddFavoriteForm::TextKeys() },
        { "TOrganizeFavoriteForm", TOrganizeFavoriteForm::TextKeys() },
        { "TPagePropertyForm", TPagePropertyForm::TextKeys() },
    };
    // Looks in one direction only: an entry in the file that no class asks for goes unnoticed.
    for (const auto& [section, keys] : sections)
        for (const std::string& key : keys)
            EXPECT_TRUE(file.HasKey(section, key)) << section << "." << key;
}

} // namespace
