// Gallery pages of the browser: the main window's browser area with several tabs, its tool bar,
// its menu and the favourites menu; the favourites drop-down; the pop-out browser window and
// the two favourites dialogs and the page's properties in each skin. Pages come from a small HTTP server of the
// gallery's own on the loopback.
#include "tools/gallery/Gallery.h"

#include "ui/controls/TalvaneSkinFrm.h"

#include "ui/controls/TalvaneIEPageControl.h"
#include "ui/controls/TalvaneUIShared.h"
#include "ui/shell/BrowserTabs.h"
#include "ui/windows/browser/BrowserWindows.h"
#include "ui/windows/browser/FavoriteFrm.h"
#include "ui/windows/browser/IEFrm.h"
#include "ui/windows/browser/PagePropertyFrm.h"
#include "ui/windows/browser/logic/FavoritesStore.h"

#include <QDir>
#include <QMenu>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QToolBar>
#include <QTreeWidget>
#include <QWebEngineView>

#include <map>

using talvane::shell::TBrowserTabs;
using talvane::shell::TTabBrowser;
namespace win = talvane::windows;

namespace {

// Answers GET <path> with a page of the table, on the Qt loop.
class TGalleryPages : public QTcpServer {
public:
    // Takes over the page table and starts listening at once, so Url can be used as soon as the
    // object exists.
    explicit TGalleryPages(std::map<QByteArray, QByteArray> pages) : pages_(std::move(pages))
    {
        // Port 0 lets the system pick a free port, so several gallery runs can go on side by side.
        // Url asks serverPort for the number chosen.
        listen(QHostAddress::LocalHost, 0);
        connect(this, &QTcpServer::newConnection, this, [this] {
            // One signal can stand for several waiting connections, so all of them are taken.
            while (QTcpSocket* s = nextPendingConnection()) {
                // The socket is the connection's context, so the handler goes away with it. The
                // sockets are children of the server, which keeps the captured this valid.
                connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    const QByteArray request = s->readAll();
                    // Only the first line counts: "GET /news HTTP/1.1" splits into three words and
                    // the second, "/news", is the key. A line without a second word is answered
                    // like "/".
                    const QList<QByteArray> words = request.left(request.indexOf('\r')).split(' ');
                    const QByteArray path = words.size() > 1 ? words[1] : QByteArray("/");
                    auto it = pages_.find(path);
                    // A path outside the table, such as a browser's request for an icon, gets an
                    // empty page and still a 200.
                    const QByteArray body = it == pages_.end() ? QByteArray("<html><body></body></html>") : it->second;
                    // The length is the body's size in bytes, not characters, which matters
                    // because the Chinese text takes several bytes per character in UTF-8.
                    s->write("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nConnection: close\r\nContent-Length: "
                        + QByteArray::number(body.size()) + "\r\n\r\n" + body);
                    // The close waits until the written bytes are sent; the disconnected signal
                    // then frees the socket.
                    s->disconnectFromHost();
                });
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
    // With port 40001, "/news" becomes an address ending in ":40001/news". The path must bring its
    // own leading slash.
    QString Url(const char* path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(serverPort()).arg(path); }

private:
    std::map<QByteArray, QByteArray> pages_;
};

// The title appears both in the title element and in the coloured bar. All arguments go in
// unescaped, so the text may contain tags such as line breaks.
QByteArray GalleryPage(const char* title, const char* colour, const char* text)
{
    return QByteArray("<html><head><title>") + title + "</title></head><body style='margin:0;font-family:sans-serif'>"
        + "<div style='background:" + colour + ";color:white;padding:18px;font-size:22px'>" + title + "</div>"
        + "<div style='padding:18px;font-size:14px;line-height:1.7'>" + text + "</div></body></html>";
}

// Keys are matched exactly against the requested path. The title of "/popup" is also what the
// TIEForm page waits for, so change both together.
std::map<QByteArray, QByteArray> GalleryPages()
{
    return {
        { "/", GalleryPage("企业门户", "#3b6fb6", "欢迎使用企业门户。<br>• 公司新闻<br>• 通讯录<br>• 下载中心") },
        { "/news", GalleryPage("公司新闻", "#4a9a5c", "年终总结大会将于周五下午三点召开，请各部门准时参加。") },
        { "/downloads", GalleryPage("下载中心", "#b8772a", "客户端安装包 tool.zip　　用户手册 manual.chm") },
        { "/popup", GalleryPage("通知", "#a04466", "系统将于今晚十点维护，约需半小时。") },
    };
}

// A favourites folder of a few shortcuts and a folder.
void GalleryFavorites(const std::string& folder)
{
    win::TFavoritesStore store(folder);
    store.Add("企业门户", "http://portal.example/");
    store.Add("公司新闻", "http://news.example/");
    store.MakeFolder("常用网站");
    // The folder is made before entries are added to it. This entry is named again in the
    // TAddFavoriteForm page as a path with ".url" at its end.
    store.Add("搜索", "http://search.example/", "常用网站");
    store.Add("地图", "http://map.example/", "常用网站");
    store.MakeFolder("工作");
    store.Add("报销系统", "http://expense.example/", "工作");
}

} // namespace

TALVANE_GALLERY_PAGE(TBrowserTabs)
{
    // The server and the temporary folder are declared before the tabs, so they are destroyed
    // after them and stay available while the tabs exist.
    TGalleryPages server(GalleryPages());
    QTemporaryDir home;
    GalleryFavorites(QDir(home.path()).filePath("Favorites").toStdString());
    // The lambda refers to home by reference, so the host has to be reset before this function
    // returns.
    win::BrowserWindowsHost().FavoritesFolder = [&home] { return QDir(home.path()).filePath("Favorites").toStdString(); };

    TBrowserTabs tabs;
    tabs.resize(760, 520);
    tabs.show();
    tabs.OpenURLInTab(server.Url("/"), TBrowserTabs::kNewTab);
    tabs.OpenURLInTab(server.Url("/news"), TBrowserTabs::kNewTab);
    tabs.OpenURLInTab(server.Url("/downloads"), TBrowserTabs::kNewTab);
    // Three tabs have been opened by now; going back to the first makes the first picture show the
    // portal page.
    tabs.Strip()->Tabs()[0]->SelectTab();
    // A tab is ready once it has a browser, a title and no load in progress. The title test also
    // covers the moment before loading has begun.
    auto loaded = [&tabs] {
        for (auto* tab : tabs.Strip()->Tabs())
            if (TTabBrowser* b = tabs.BrowserOf(tab); !b || b->Title().isEmpty() || b->Loading())
                return false;
        return true;
    };
    // Waits up to 20 seconds. The result is not used: after a timeout the pictures are taken of
    // whatever is there.
    gallery::PumpUntil(loaded, 20000);
    // A finished load does not mean the page has been painted, so the view gets another half
    // second.
    gallery::PumpFor(500);
    gallery.SaveWindow(tabs, "TBrowserTabs-tabs");
    tabs.Strip()->Tabs()[1]->SelectTab();
    gallery::PumpFor(300);
    gallery.SaveWindow(tabs, "TBrowserTabs-tabs-second");
    gallery.SaveWidget(*tabs.BrowserMenu(), "TBrowserTabs-menu");
    // The menu is found by its object name; without a match its picture is left out.
    if (QMenu* favorites = tabs.findChild<QMenu*>("ppForFavorite"))
        gallery.SaveWidget(*favorites, "TBrowserTabs-favoritesmenu");

    // Dropped down from a skinned window, in its colours.
    talvane::ui::TTalvaneSkinForm owner;
    auto* drop = win::TFavoriteForm::Open(&owner, QPoint(0, 0), 360);
    // The folders are opened so that the shortcuts inside them show in the picture.
    drop->tvFavorite->expandAll();
    gallery::Settle();
    gallery.SaveWindow(*drop, "TFavoriteForm-normal");
    // The drop-down is closed and events settle while its owner still exists.
    drop->close();
    gallery::Settle();
    win::BrowserWindowsHost() = {};
}

TALVANE_GALLERY_PAGE(TIEForm)
{
    TGalleryPages server(GalleryPages());
    for (const QString& skin : gallery.Skins()) {
        QWebEngineView* view = win::OpenPopOut(TBrowserTabs::BrowserProfile(), nullptr);
        // Only the view is returned, so the form is reached as the view's window. If that is
        // another type, this skin is skipped.
        auto* form = qobject_cast<win::TIEForm*>(view->window());
        if (!form)
            continue;
        form->SetSkinName(skin.toStdString());
        // Stands in for a page asking for a window of 420 x 260, so the picture has a fixed page
        // size.
        form->PageGeometryRequested(QRect(0, 0, 420, 260));
        view->setUrl(QUrl(server.Url("/popup")));
        // The title has to travel from the server through the page to the window, so a match shows
        // that the page has arrived.
        gallery::PumpUntil([form] { return form->windowTitle() == QStringLiteral("通知"); }, 20000);
        gallery::PumpFor(400);
        gallery.SaveWindow(*form, "TIEForm-" + skin + "-page");
        form->close();
        gallery::Settle();
    }
}

TALVANE_GALLERY_PAGE(TAddFavoriteForm)
{
    QTemporaryDir home;
    GalleryFavorites(QDir(home.path()).filePath("Favorites").toStdString());
    win::BrowserWindowsHost().FavoritesFolder = [&home] { return QDir(home.path()).filePath("Favorites").toStdString(); };
    for (const QString& skin : gallery.Skins()) {
        {
            win::TAddFavoriteForm form(nullptr, "公司新闻 - 企业门户", "http://portal.example/news");
            // The form lives on the stack; deleting itself on close would free memory it does not
            // own. The same holds for the other dialogs below.
            form.setAttribute(Qt::WA_DeleteOnClose, false);
            form.SetSkinName(skin.toStdString());
            gallery.SaveWindow(form, "TAddFavoriteForm-" + skin + "-normal");
        }
        {
            // The separate block ends the first dialog before this one is created.
            win::TOrganizeFavoriteForm form(nullptr);
            form.setAttribute(Qt::WA_DeleteOnClose, false);
            form.SetSkinName(skin.toStdString());
            // The path is relative to the favourites folder and names an entry made by
            // GalleryFavorites.
            form.Reload("常用网站/搜索.url");
            gallery.SaveWindow(form, "TOrganizeFavoriteForm-" + skin + "-normal");
        }
    }
    // home is still alive here, so the lambda that refers to it is gone first.
    win::BrowserWindowsHost() = {};
}

TALVANE_GALLERY_PAGE(TPagePropertyForm)
{
    // The second sample has an empty title and an empty last field, to show how the form looks
    // with values absent.
    const std::pair<const char*, win::TPageProperties> pages[] = {
        { "web", { "公司新闻 - 企业门户", "http://portal.example/news?id=12", "text/html", "UTF-8", "12/14/2026 10:24:31" } },
        { "secure", { "", "https://mail.example/inbox", "text/html", "GBK", "" } },
    };
    for (const QString& skin : gallery.Skins())
        for (const auto& [state, page] : pages) {
            win::TPagePropertyForm form(nullptr, page);
            form.setAttribute(Qt::WA_DeleteOnClose, false);
            form.SetSkinName(skin.toStdString());
            // Skin and state together name the file, as in TPagePropertyForm-Vista-web, so the
            // four pictures do not overwrite each other.
            gallery.SaveWindow(form, QStringLiteral("TPagePropertyForm-%1-%2").arg(skin, state));
        }
}
