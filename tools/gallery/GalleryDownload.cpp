// The download manager: the downloading list (stopped, failed and part-fetched missions),
// the finished list under a category, the recycle bin, the new-mission dialog and the
// category dialog in every skin, over a folder of their own with missions written first; and
// the manager where the program shows it, in a tab of the browser strip.
#include "tools/gallery/Gallery.h"

#include "core/session/TalvaneClient.h"
#include "ui/controls/MyInputBox.h"
#include "ui/controls/TalvaneIEPageControl.h"
#include "ui/controls/TalvaneUIShared.h"
#include "ui/shell/BrowserTabs.h"
#include "ui/windows/download/DownloadFrm.h"
#include "ui/windows/download/DownloadWindows.h"
#include "ui/windows/download/NewDownloadCategoryFrm.h"
#include "ui/windows/download/NewDownloadMissionFrm.h"

#include <QComboBox>
#include <QLineEdit>
#include <QTreeWidget>

#include <filesystem>

using namespace talvane;
using namespace talvane::windows;

namespace {

// Gives the windows built after this call the skin's main form look. Both pages clear the provider
// when they are done.
void UseDownloadSkin(const QString& skin)
{
    ui::SetMainFormLookProvider([skin] {
        ui::TMainFormLook look;
        look.SkinName = skin.toStdString() + "MainForm";
        return look;
    });
}

// A folder with missions in all three lists.
std::string DownloadGalleryFolder()
{
    // The path is fixed, so whatever an earlier run left there is removed first. The closing slash
    // is needed, because names are appended to it directly.
    const std::string folder = "/tmp/talvane-gallery-download/";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    TDownloaderFiles files(folder);
    // The missions below refer to categories found in this tree, so it has to live until
    // SaveMissions has run.
    auto root = files.LoadCategories();
    TDownloaderLists lists;
    // Builds one mission and moves it into the given list, which then owns it. The category is
    // passed as an id and looked up in the tree.
    auto add = [&](TMissionList& list, uint8_t type, int32_t category, const char* name, int64_t size, int64_t received,
                   int64_t used, const char* log) {
        auto m = std::make_unique<TTalvaneDownloaderMission>();
        m->FMissionType = type;
        m->FURL = std::string("http://download.example.com/files/") + name;
        m->FCategory = root->Find(category);
        m->FLocalDir = folder + "TCDownload/软件";
        m->FLocalFileName = name;
        m->FFileSize = size;
        m->FReceivedSize = received;
        m->FUsedTicket = used;
        m->FAddDate = DateTimeFromText("2026-12-14 10:24:31");
        // The status text opens with the URL on a line of its own; an empty log leaves just that
        // line.
        m->FStatusText = m->FURL + "\r\n" + log;
        list.push_back(std::move(m));
    };
    // 18874368 of 52428800 bytes is 36 percent. The next mission has the size -1, so no percentage
    // can be worked out for it.
    add(lists.Downloading, mtStopped, 1, "办公软件安装包.exe", 52428800, 18874368, 95000, "HTTP/1.1 200 OK\r\n下载已停止\r\n");
    add(lists.Downloading, mtStopped, 2, "电影预告片.mp4", -1, 3145728, 12000, "");
    add(lists.Downloading, mtFailed, 1, "驱动程序.zip", 1048577, 0, 3000,
        "无法连接到服务器\r\n3秒后重试...\r\n无法连接到服务器\r\n下载失败。\r\n");
    add(lists.Finished, mtFinished, 1, "setup-2.4.1.tar.gz", 8912345, 8912345, 41000, "");
    add(lists.Finished, mtFinished, 1, "说明文档.pdf", 524288, 524288, 2000, "");
    add(lists.Finished, mtFinished, 3, "音乐.mp3", 4194304, 4194304, 9000, "");
    // The recycle bin gets both kinds: a mission stopped half way, 1048576 of 2097152 bytes, and a
    // finished one.
    add(lists.Deleted, mtStopped, 1, "旧版本.exe", 2097152, 1048576, 7000, "");
    add(lists.Deleted, mtFinished, 2, "截图.png", 900, 900, 1000, "");
    files.SaveMissions(lists);
    files.SaveDirHistory({ folder + "TCDownload/软件", "/home/user/下载", "/media/data/资料" });
    return folder;
}

// Walks the whole tree, sub-nodes included, and returns the first node whose text matches exactly,
// or null if none does.
QTreeWidgetItem* NodeNamed(TDownloadForm& form, const QString& name)
{
    for (QTreeWidgetItemIterator it(form.TreeView1); *it; ++it)
        if ((*it)->text(0) == name)
            return *it;
    return nullptr;
}

} // namespace

TALVANE_GALLERY_PAGE(TDownloadForm)
{
    talvane::SetProgramFolder(ui::UIProgramFolder());
    // The missions are written once, before any form is built, and each skin's form opens the same
    // folder.
    const std::string folder = DownloadGalleryFolder();
    for (const QString& skin : gallery.Skins()) {
        UseDownloadSkin(skin);
        auto* form = new TDownloadForm(folder);
        form->SetPreviewActive(true);
        form->resize(1000, 560);
        form->show();
        form->ListViewDownloading->setCurrentItem(form->ListViewDownloading->topLevelItem(0));
        gallery.SaveWindow(*form, QStringLiteral("TDownloadForm-%1-downloading").arg(skin));
        // Index 2 is the failed mission, the third one added to the downloading list, so this
        // depends on the order in DownloadGalleryFolder.
        form->ListViewDownloading->setCurrentItem(form->ListViewDownloading->topLevelItem(2));
        gallery.SaveWindow(*form, QStringLiteral("TDownloadForm-%1-failed").arg(skin));
        form->SelectNode(NodeNamed(*form, QStringLiteral("软件")));
        form->listViewDownloaded->topLevelItem(0)->setSelected(true);
        gallery.SaveWindow(*form, QStringLiteral("TDownloadForm-%1-finished").arg(skin));
        // The finished missions and the recycle bin appear in the same list view, so its first
        // item is fetched anew after each SelectNode.
        form->SelectNode(form->nodeRecycle);
        form->listViewDownloaded->topLevelItem(0)->setSelected(true);
        gallery.SaveWindow(*form, QStringLiteral("TDownloadForm-%1-recycle").arg(skin));

        // Leaves the recycle bin again, so that a category is selected when the dialogs open.
        form->SelectNode(NodeNamed(*form, QStringLiteral("软件")));
        // The name in the address is percent-encoded, with non-ASCII letters and a space, to show
        // how the dialog presents it.
        form->NewMission("http://download.example.com/files/%E5%AE%89%E8%A3%85%E7%A8%8B%E5%BA%8F%20v3.exe", "");
        // The dialog does not block; it is fetched from the form afterwards. If none is open the
        // picture is skipped.
        if (TNewDownloadMissionForm* d = form->MissionDialog()) {
            d->SetPreviewActive(true);
            gallery.SaveWindow(*d, QStringLiteral("TNewDownloadMissionForm-%1-normal").arg(skin));
            d->close();
        }
        form->NewCategory();
        if (TNewDownloadCategoryForm* c = form->CategoryDialog()) {
            c->SetPreviewActive(true);
            gallery.SaveWindow(*c, QStringLiteral("TNewDownloadCategoryForm-%1-new").arg(skin));
            // CategoryDialog serves both the new and the properties dialog, so the first is closed
            // before the other is opened.
            c->close();
        }
        form->CategoryProperties();
        if (TNewDownloadCategoryForm* c = form->CategoryDialog()) {
            c->SetPreviewActive(true);
            gallery.SaveWindow(*c, QStringLiteral("TNewDownloadCategoryForm-%1-properties").arg(skin));
            c->close();
        }
        gallery::Settle();
        form->close();
        // Lets the closing finish before the next skin, or before the folder is removed after the
        // last one.
        gallery::Settle();
    }
    ui::SetMainFormLookProvider({});
    std::filesystem::remove_all(folder);
}

// The manager in its tab of the main window's browser strip, beside a blank tab.
TALVANE_GALLERY_PAGE(TBrowserTabsDownload)
{
    talvane::SetProgramFolder(ui::UIProgramFolder());
    const std::string folder = DownloadGalleryFolder();
    // The tab is given no folder directly, so the host hook supplies it and must be set before the
    // first tab opens. The lambda keeps its own copy of the path.
    DownloadHost().Folder = [folder] { return folder; };
    for (const QString& skin : gallery.Skins()) {
        UseDownloadSkin(skin);
        talvane::shell::TBrowserTabs tabs;
        tabs.resize(1000, 560);
        tabs.show();
        tabs.OpenURLInTab("about:blank", talvane::shell::TBrowserTabs::kFirstTab);
        TDownloadForm* form = tabs.ShowDownloadTab();
        // Without a form there is nothing to save for this skin; tabs is destroyed on the way to
        // the next.
        if (!form)
            continue;
        form->ListViewDownloading->setCurrentItem(form->ListViewDownloading->topLevelItem(0));
        gallery::Settle();
        gallery.SaveWindow(tabs, QStringLiteral("TBrowserTabs-%1-download").arg(skin));
        // The tabs are closed and settled while the strip still exists, since it is destroyed at
        // the end of the pass.
        tabs.CloseAll();
        gallery::Settle();
    }
    // The hook and the look provider are global, so both are reset before the folder they served
    // is deleted.
    DownloadHost() = {};
    ui::SetMainFormLookProvider({});
    std::filesystem::remove_all(folder);
}
