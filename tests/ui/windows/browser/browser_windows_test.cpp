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

class BrowserWindowsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        uitest::WebApp();
        talvane::ui::SetAddressOpener([this](const QUrl& url) {
            desktop.push_back(url.toString().toStdString());
            return true;
        });
        server.Set("/", Html("<html><head><title>Start</title></head><body>start"
                             "<a id=n href='/second' target='_blank'>new</a>"
                             "<a id=z href='/files/tool.zip'>zip</a></body></html>"));
        server.Set("/second", Html("<html><head><title>Second</title></head><body>second</body></html>"));
        server.Set("/popup", Html("<html><head><title>Popup</title></head><body>popup</body></html>"));
        server.Set("/files/tool.zip", { .body = std::string(3000, 'z') });
        server.Set("/report", { .body = "report body",
                                  .headers = { "Content-Type: application/octet-stream",
                                      "Content-Disposition: attachment; filename=report.pdf" } });
        tabs = new TBrowserTabs();
        tabs->resize(800, 600);
        tabs->show();
        tabs->OnDownload = [this](const std::string& url, const std::string& from) { handed.push_back({ url, from }); };
        tabs->OpenURLInTab("about:blank", TBrowserTabs::kFirstTab);
    }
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
        const QString title = path == "/" ? QStringLiteral("Start") : QStringLiteral("Second");
        TTabBrowser* b = tabs->OpenURLInTab(QString::fromStdString(server.Url(path)), TBrowserTabs::kSelectedTab);
        EXPECT_TRUE(b);
        EXPECT_TRUE(uitest::PumpUntil([&] { return b && b->View() && !b->Loading() && b->Title() == title
                                                && b->Address().path() == QString::fromStdString(path); },
            20000))
            << path;
        return b;
    }
    void RunScript(TTabBrowser* b, const QString& script)
    {
        b->View()->page()->runJavaScript(script);
    }

    HttpTestServer server;
    TBrowserTabs* tabs = nullptr;
    std::vector<std::pair<std::string, std::string>> handed;
    std::vector<std::string> desktop;
};

TEST_F(BrowserWindowsTest, ATabLoadsAPageAndNamesItself)
{
    // Sites are asked for pages in the program's language.
    EXPECT_EQ(TBrowserTabs::BrowserProfile()->httpAcceptLanguage(), QStringLiteral("zh-CN"));
    // The first tab is blank: its box is empty, ready for an address.
    EXPECT_EQ(tabs->AddressBox()->currentText(), QString());
    TTabBrowser* b = Load("/");
    ASSERT_TRUE(uitest::PumpUntil([&] { return tabs->Strip()->Tabs()[0]->Caption() == QStringLiteral("Start"); }, 10000));
    EXPECT_EQ(tabs->AddressBox()->currentText().toStdString(), server.Url("/"));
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
    later->NavigateSoon(QUrl(second));
    TTabBrowser* now = tabs->OpenURLInTab(second, TBrowserTabs::kNewTab);
    ASSERT_TRUE(now);
    now->Navigate(QUrl(start));
    EXPECT_NE(now->View(), nullptr);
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
    TTabBrowser* opened = tabs->BrowserOf(tabs->Strip()->Tabs()[1]);
    ASSERT_TRUE(opened);
    EXPECT_TRUE(uitest::PumpUntil([&] { return opened->Title() == QStringLiteral("Second"); }, 20000));
    EXPECT_EQ(opened->Address().path(), QStringLiteral("/second"));
    EXPECT_TRUE(TIEForm::OpenForms().empty());
}

TEST_F(BrowserWindowsTest, AWindowOpenedWithASizeIsAPopOutOfThatSize)
{
    TTabBrowser* b = Load("/");
    RunScript(b, QString::fromStdString("window.open('" + server.Url("/popup") + "', 'p', 'width=300,height=200,left=40,top=30')"));
    ASSERT_TRUE(uitest::PumpUntil([] { return TIEForm::OpenForms().size() == 1; }, 10000));
    TIEForm* form = TIEForm::OpenForms()[0];
    EXPECT_EQ(tabs->Strip()->Tabs().size(), 1u) << "no tab for a pop-up";
    ASSERT_TRUE(uitest::PumpUntil([&] { return form->windowTitle() == QStringLiteral("Popup"); }, 20000));
    ASSERT_TRUE(uitest::PumpUntil([&] { return form->pnlClient->width() == 306; }, 5000));
    EXPECT_EQ(form->pnlClient->height(), form->pnlMuiltWebStatus->height() + 208);
    EXPECT_GE(form->minimumWidth(), form->width()) << "the page's size is the least it can be";

    // A page in the pop-out that closes itself closes the window.
    QPointer<TIEForm> guard(form);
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
    form->Browser()->page()->runJavaScript("window.open('file:///etc/passwd')");
    form->Browser()->page()->runJavaScript(QString::fromStdString("window.open('" + server.Url("/second") + "')"));
    ASSERT_TRUE(uitest::PumpUntil([&] { return !desktop.empty(); }, 10000));
    uitest::PumpUntil([] { return false; }, 300);
    EXPECT_EQ(desktop, std::vector<std::string> { server.Url("/second") });
    EXPECT_EQ(tabs->Strip()->Tabs().size(), 1u);
}

TEST_F(BrowserWindowsTest, NothingOutsideTheWebIsFollowedFromAPage)
{
    TTabBrowser* b = Load("/");
    const char* targets[] = { "file:///etc/passwd", "FILE:///bin/sh", "data:text/html,<title>x</title>", "mailto:a@b.example",
        "x-custom-app://run", "  VBScript:msgbox", "about:config", "ms-settings:display" };
    for (const char* target : targets) {
        RunScript(b, QString("location.href = %1").arg(QString::fromStdString("'" + std::string(target) + "'")));
        RunScript(b, QString("window.open('%1')").arg(QString::fromUtf8(target)));
    }
    uitest::PumpUntil([] { return false; }, 1500);
    EXPECT_EQ(b->Address().path(), QStringLiteral("/"));
    EXPECT_EQ(b->Title(), QStringLiteral("Start"));
    EXPECT_TRUE(desktop.empty()) << desktop.front();
    EXPECT_TRUE(handed.empty());
}

TEST_F(BrowserWindowsTest, DownloadLinksAndDownloadsAPageStartsReachTheDownloadManager)
{
    TTabBrowser* b = Load("/");
    RunScript(b, "document.getElementById('z').click()");
    ASSERT_TRUE(uitest::PumpUntil([&] { return handed.size() == 1; }, 10000));
    EXPECT_EQ(handed[0].first, server.Url("/files/tool.zip"));
    EXPECT_EQ(handed[0].second, server.Url("/"));
    EXPECT_EQ(b->Address().path(), QStringLiteral("/")) << "the tab stays on its page";

    RunScript(b, QString::fromStdString("location.href = '" + server.Url("/report") + "'"));
    ASSERT_TRUE(uitest::PumpUntil([&] { return handed.size() == 2; }, 10000));
    EXPECT_EQ(handed[1].first, server.Url("/report"));

    // The real manager: the link lands in its mission list.
    uitest::TempFolder home;
    DownloadHost().Folder = [&home] { return home.Path(); };
    tabs->OnDownload = [](const std::string& url, const std::string& from) { HandOverDownload(url, from); };
    RunScript(b, "document.getElementById('z').click()");
    ASSERT_TRUE(uitest::PumpUntil([] { return DownloadForm() && DownloadForm()->MissionDialog(); }, 10000));
    TNewDownloadMissionForm* dialog = DownloadForm()->MissionDialog();
    EXPECT_EQ(dialog->edSaveName->text(), QStringLiteral("tool.zip"));
    dialog->cbSaveDir->setEditText(QString::fromStdString(home.Path() + "got"));
    dialog->Accept();
    ASSERT_TRUE(uitest::PumpUntil([] {
        const auto& lists = DownloadForm()->Lists();
        return lists.Downloading.size() + lists.Finished.size() == 1;
    }, 10000));
    EXPECT_TRUE(uitest::PumpUntil([&] { return testsupport::ReadFile(home.Path() + "got/tool.zip").size() == 3000; }, 20000));
}

TEST_F(BrowserWindowsTest, CloseRulesOnRealTabs)
{
    Load("/");
    tabs->OpenURLInTab(QString::fromStdString(server.Url("/second")), TBrowserTabs::kNewTab);
    tabs->OpenURLInTab("about:blank", TBrowserTabs::kNewTab);
    ASSERT_EQ(tabs->Strip()->Tabs().size(), 3u);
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
    tabs->OnShowFavorites = [&](const QPoint& at, int) { favorites = at; };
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
        EXPECT_LE((c.shown()->pos() - under).manhattanLength(), 4)
            << c.shown()->pos().x() << "," << c.shown()->pos().y() << " for " << under.x() << "," << under.y();
        c.shown()->hide();
    }
    QWidget* favButton = tabs->ToolBar()->widgetForAction(tabs->Action("actFav"));
    ASSERT_TRUE(favButton);
    tabs->Action("actFav")->trigger();
    EXPECT_EQ(favorites, favButton->mapToGlobal(QPoint(0, favButton->height())));
}

TEST_F(BrowserWindowsTest, SavingThePageAsAPictureWritesJpegWhateverTheName)
{
    Load("/");
    uitest::TempFolder folder;
    const QString file = QString::fromStdString(folder.Path() + "page.bmp");
    std::optional<bool> result;
    tabs->SavePageAsPicture(file, [&](bool ok) { result = ok; });
    ASSERT_TRUE(uitest::PumpUntil([&] { return result.has_value(); }, 10000));
    EXPECT_TRUE(*result);
    const std::string bytes = testsupport::ReadFile(file.toStdString());
    ASSERT_GT(bytes.size(), 3u);
    EXPECT_EQ(bytes.substr(0, 3), std::string("\xFF\xD8\xFF")) << "JPEG data";
}

class FavoritesWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        uitest::WebApp();
        BrowserWindowsHost().FavoritesFolder = [this] { return home.Path() + "Favorites"; };
        BrowserWindowsHost().IconFolder = [this] { return home.Path() + "DownloadFiles"; };
        BrowserWindowsHost().OpenURLInTab = [this](const std::string& url) { opened.push_back(url); };
        ui::SetMessageBoxHandler([this](const ui::TMessageBoxCall& call, ui::TBoxAnswer answer) {
            boxes.push_back(call.Text);
            answer(ui::TBoxResult::Yes);
        });
    }
    void TearDown() override
    {
        TFavoriteForm::CloseOpen();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        BrowserWindowsHost() = {};
        ui::SetMessageBoxHandler({});
    }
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
    ASSERT_TRUE(store.Add("Broken", "http://broken.example/", "", server.Url("/none.png")));
    ASSERT_TRUE(store.MakeFolder("News"));
    ASSERT_TRUE(store.Add("Daily", "https://daily.example/", "News"));

    TFavoriteForm* form = TFavoriteForm::Open(nullptr, QPoint(10, 10), 400);
    ASSERT_TRUE(uitest::PumpUntil([&] { return !form->Fetching() && form->IconsShown() == 1; }, 15000));
    const size_t requests = server.Requests().size();
    EXPECT_EQ(requests, 2u);
    EXPECT_FALSE(fs::exists(home.Path() + "DownloadFiles/Brokennone.png")) << "a failed fetch leaves no file";

    form->ChooseItem(Node(form->tvFavorite, "News"));
    EXPECT_TRUE(opened.empty()) << "a folder opens nothing";
    form->ChooseItem(Node(form->tvFavorite, "Daily"));
    EXPECT_EQ(opened, std::vector<std::string> { "https://daily.example/" });
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(TFavoriteForm::OpenForm()) << "choosing a leaf closes the drop-down";

    // The second opening shows the icon fetched the first time and fetches only the failed one.
    form = TFavoriteForm::Open(nullptr, QPoint(10, 10), 400);
    ASSERT_TRUE(uitest::PumpUntil([&] { return !form->Fetching(); }, 15000));
    EXPECT_EQ(server.Requests().size(), requests + 1);
    QTreeWidgetItem* site = Node(form->tvFavorite, "Site");
    ASSERT_TRUE(site);
    EXPECT_EQ(site->icon(0).pixmap(16, 16).toImage().pixelColor(8, 8), QColor(Qt::red));
}

TEST_F(FavoritesWindowTest, AddingAPageKeepsItsNameInsideTheFolder)
{
    TFavoritesStore store(home.Path() + "Favorites");
    ASSERT_TRUE(store.MakeFolder("Work"));
    auto* dialog = new TAddFavoriteForm(nullptr, "../../../evil/../name", "http://page.example/");
    dialog->cbFolder->setCurrentIndex(dialog->cbFolder->findData(QStringLiteral("Work")));
    QPointer<TAddFavoriteForm> guard(dialog);
    dialog->Accept();
    EXPECT_EQ(dialog->Written(), "Work/evil .. name.url");
    EXPECT_EQ(store.Read("Work/evil .. name.url")->URL, "http://page.example/");
    size_t outside = 0;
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
    form->NewFolder("新建文件夹");
    EXPECT_EQ(form->SelectedPath(), "新建文件夹");
    form->RenameSelected("Work");
    EXPECT_EQ(form->SelectedPath(), "Work");
    form->Reload("Page.url");
    form->RenameSelected("../Renamed");
    EXPECT_EQ(form->SelectedPath(), "Renamed.url");
    form->MoveSelected("Work");
    EXPECT_EQ(form->SelectedPath(), "Work/Renamed.url");
    form->Reload("Work");
    form->btDelete->click();
    EXPECT_EQ(boxes.size(), 1u) << "deleting asks first";
    TFavoriteFolder tree = store.Load();
    EXPECT_TRUE(tree.Folders.empty());
    EXPECT_TRUE(tree.Items.empty());
    delete form;
}

TEST(BrowserWindowTexts, TheShippedFileHoldsEveryKey)
{
    platform::IniFile file;
    ASSERT_TRUE(file.Load(uitest::SourceFolder() + "dist/Languages/CHT.ini"));
    const std::pair<const char*, std::vector<std::string>> sections[] = {
        { "TBrowserTabs", TBrowserTabs::TextKeys() },
        { "TIEForm", TIEForm::TextKeys() },
        { "TFavoriteForm", TFavoriteForm::TextKeys() },
        { "TAddFavoriteForm", TAddFavoriteForm::TextKeys() },
        { "TOrganizeFavoriteForm", TOrganizeFavoriteForm::TextKeys() },
    };
    for (const auto& [section, keys] : sections)
        for (const std::string& key : keys)
            EXPECT_TRUE(file.HasKey(section, key)) << section << "." << key;
}

} // namespace
