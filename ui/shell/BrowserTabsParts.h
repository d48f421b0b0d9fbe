// What the browser tabs' files share: their includes and small helpers (addresses, the log,
// printing, the shipped texts). Internal to BrowserTabs.cpp and BrowserToolBar.cpp.
#pragma once
#include "ui/shell/BrowserTabs.h"

#include "store/settings/MainSettings.h"
#include "ui/controls/WebProfiles.h"
#include "ui/controls/TalvaneIEPageControl.h"
#include "ui/controls/TalvanePrinting.h"
#include "ui/controls/TalvaneOpener.h"
#include "ui/controls/TalvaneUIShared.h"
#include "ui/windows/browser/BrowserWindows.h"
#include "ui/windows/browser/IEFrm.h"
#include "ui/windows/browser/PagePropertyFrm.h"
#include "ui/windows/download/DownloadFrm.h"
#include "ui/windows/download/DownloadWindows.h"
#include "ui/windows/browser/logic/BrowserRules.h"
#include "ui/windows/messages/MessageWindows.h"
#include "ui/shell/logic/PageFailure.h"

#include "platform/Log.h"

#include <QActionGroup>
#include <QDir>
#include <QFileInfo>
#include <QPageSetupDialog>
#include <QPainter>
#include <QPrinter>
#include <QPushButton>
#include <QStandardPaths>
#include <QWebEngineFindTextResult>
#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QProgressBar>
#include <QQuickWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QWebEngineDownloadRequest>
#include <QWebEngineHistory>
#include <QWebEngineHttpRequest>
#include <QWebEngineLoadingInfo>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineSettings>

#include <unistd.h>

namespace talvane::shell {


namespace {

// Fixes the log category for the browser sources, so callers pass just a level and a text.
inline void LogBrowser(platform::LogLevel level, const std::string& text)
{
    platform::Log(level, "browser", text);
}

// An empty QUrl counts as blank, and so does about:blank in any letter case. The whole address is
// compared, so about:blank with a fragment behind it is not blank. The page commands use this test
// to refuse a tab that shows no real page.
inline bool IsBlank(const QUrl& url)
{
    return url.isEmpty() || url.toString().compare("about:blank", Qt::CaseInsensitive) == 0;
}

// The address rules in windows take std::string, so this is the bridge from QUrl: its readable
// form, converted to UTF-8.
inline std::string AddressOf(const QUrl& url)
{
    return url.toString().toStdString();
}

// The folder that the rule finds is dropped; what counts is whether it found one. The disk test is
// handed in as a function, so the answer can change when a folder is made or removed.
inline bool IsFolderPage(const QUrl& url)
{
    return windows::FolderOfAddress(AddressOf(url), windows::IsExistingFolder).has_value();
}


// The preview's pages: the page's picture at the paper's width, cut into page-high pieces.
inline void PaintPagePicture(QPrinter& printer, const QImage& picture)
{
    // A null picture has width 0, which would be the divisor of the scale below. Leaving before
    // the painter exists also means that no print job is begun.
    if (picture.isNull())
        return;
    QPainter p(&printer);
    const QRect paper = printer.pageLayout().paintRectPixels(printer.resolution());
    if (paper.isEmpty())
        return;
    // One factor serves both directions, so the picture keeps its proportions. A picture 1200 wide
    // on paper 4800 wide gives 4.
    const double scale = double(paper.width()) / picture.width();
    // The number of picture rows that fill one sheet: paper 6600 high at scale 4 takes 1650 rows.
    // The minimum of 1 keeps the loop below moving forward when the division rounds down to 0.
    const int slice = std::max(1, int(paper.height() / scale));
    // With 1650 rows a sheet, a picture 4000 rows high is cut at 0, 1650 and 3300, which makes
    // three pages.
    for (int top = 0; top < picture.height(); top += slice) {
        // The printer already stands on its first page when the painter begins, so a new page is
        // due just before the second piece and those after it.
        if (top > 0)
            printer.newPage();
        // The last piece may be shorter: 4000 - 3300 leaves 700 rows, drawn 2800 high at scale 4
        // rather than stretched over the sheet.
        const int height = std::min(slice, picture.height() - top);
        p.drawImage(QRect(0, 0, paper.width(), int(height * scale)), picture, QRect(0, top, picture.width(), height));
    }
}

// Keys of the language file with the text handed along as fallback. Caption searches this table
// and TextKeys lists its keys. An action's key is its object name plus ".Caption", so a new action
// needs a row here or its fallback is empty. Keep the "%d" in StrFindCount, which FindInPage
// replaces as plain text, and the ";;" that parts the filters of a file dialog.
const std::pair<const char*, const char*> kBrowserTabTexts[] = {
    { "actNewIETab.Caption", "新建标签" },
    { "actBack.Caption", "后退" },
    { "actPrev.Caption", "前进" },
    { "actStop.Caption", "停止" },
    { "actRefresh.Caption", "刷新" },
    { "actGoHome.Caption", "回到主页" },
    { "actFav.Caption", "收藏夹" },
    { "actAddToFav.Caption", "添加至收藏夹" },
    { "actAddToFavorite.Caption", "添加至收藏夹(&A)" },
    { "actModifyFavorite.Caption", "整理收藏夹(&M)..." },
    { "actIESaveAsImage.Caption", "另存网页为图片(&I)..." },
    { "actDownloader.Caption", "资源下载器" },
    { "actIEShowMenu.Caption", "显示菜单" },
    { "miFontSize.Caption", "文字大小(&X)" },
    { "actIEFontSize0.Caption", "最小(&A)" },
    { "actIEFontSize1.Caption", "较小(&S)" },
    { "actIEFontSize2.Caption", "中(&M)" },
    { "actIEFontSize3.Caption", "较大(&L)" },
    { "actIEFontSize4.Caption", "最大(&G)" },
    { "actIECut.Caption", "剪切(&T)" },
    { "actIECopy.Caption", "复制(&C)" },
    { "actIEPast.Caption", "粘贴(&P)" },
    { "actIESelectAll.Caption", "全选(&A)" },
    { "actIEFind.Caption", "查找(&F)..." },
    { "actIEPageProperty.Caption", "页面属性(&R)..." },
    { "actIEPageSetup.Caption", "页面设置(&U)..." },
    { "actPrint.Caption", "打印(&P)..." },
    { "actPrintPreview.Caption", "打印预览(&V)..." },
    { "actIESaveAs.Caption", "另存为(&A)..." },
    { "actIESource.Caption", "源文件(&C)..." },
    { "actGoDesktop.Caption", "显示计算机桌面" },
    { "actGoParentPath.Caption", "向上(&U)" },
    { "actGoParentPath.Hint", "转到上级目录" },
    { "actIECopyScreen.Caption", "截取屏幕" },
    { "miIEPage.Caption", "页面(&P)" },
    { "miIEEdit.Caption", "编辑(&E)" },
    { "miIEView.Caption", "查看(&V)" },
    { "miIEFavorite.Caption", "收藏(&A)" },
    { "miIETools.Caption", "工具(&T)" },
    { "miLockIEToolBar.Caption", "锁义工具栏(&L)" },
    { "lblFind.Caption", "查找:" },
    { "btFindNext.Caption", "下一个" },
    { "btFindPrev.Caption", "上一个" },
    { "btFindClose.Caption", "关闭" },
    { "StrFindCount", "找到 %d 处" },
    { "StrFindNone", "找不到" },
    { "StrSaveAsFilter", "网页，全部 (*.htm *.html);;Web 档案，单个文件 (*.mht)" },
    { "actMoveLeft.Caption", "左标签" },
    { "actMoveRight.Caption", "右标签" },
    { "actCloseOne.Caption", "关闭当前标签(&C)" },
    { "actCloseAll.Caption", "关闭所有标签(&X)" },
    { "StrSavePictureFilter", "JPEG 图片 (*.jpg);;JPEG 图片 (*.jpeg);;位图 (*.bmp)" },
};

} // namespace

// While set, OpenURLInTab also shows local folders: the user asked for one (the desktop, Up,
// a typed folder). Addresses from the server or a page never open one.
inline bool g_userFolder = false;
// Holds g_userFolder true for one scope, and the destructor clears it on every way out. It must
// live across the OpenURLInTab call it is meant for. The end sets false rather than the earlier
// value, so two of these must not be nested.
struct TUserFolder {
    TUserFolder() { g_userFolder = true; }
    ~TUserFolder() { g_userFolder = false; }
};

} // namespace talvane::shell
