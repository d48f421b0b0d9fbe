// Gallery pages of the main window: logged out in each skin and in a preset colour, the
// colour menu open, and logged in with its own profile, friend list and home page in a
// browser tab in each skin and a colour (against a loopback server of its own), at its minimum
// and a large size, with the search-engine menu.
#include "tools/gallery/Gallery.h"

#include "ui/shell/BrowserTabs.h"
#include "ui/shell/ContactPages.h"
#include "tools/gallery/GalleryShellSupport.h"
#include "ui/shell/MainFrm.h"
#include "ui/shell/OwnProfile.h"
#include "tests/ui/shell/support/ProgramRun.h"

#include "core/session/TalvaneClient.h"
#include "core/session/TalvaneClientSession.h"
#include "core/users/TalvaneUser.h"
#include "ui/controls/TalvaneUIShared.h"
#include "ui/controls/TalvaneMessageBoxForm.h"
#include "ui/conversation/ChatHost.h"
#include "core/disk/TalvaneNetWorkDiskTree.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QListWidget>
#include <QMenu>
#include <QToolButton>

using talvane::shell::TMainForm;
using talvane::shell::TMainFormOptions;

using gallery::ProgramFolderOf;

namespace {

TMainFormOptions Quiet() { return gallery::QuietMainForm(); }

} // namespace

TALVANE_GALLERY_PAGE(TMainForm)
{
    programrun::Run run("gallery-mainform", talvane::GetProgramFolder());
    if (!run.Ok())
        throw std::runtime_error("no folder for the main window");
    ProgramFolderOf folder(run.Home());
    {
        TMainForm form(Quiet());
        form.resize(263, 597);
        for (const QString& skin : gallery.Skins()) {
            form.ChooseSkin(skin.toStdString());
            gallery.SaveWindow(form, "TMainForm-" + skin + "-loggedout");
        }
        form.ChooseSkin("Vista");
        form.ChooseColor(0xA6DFAB);
        gallery.SaveWindow(form, "TMainForm-Vista-loggedout-green");
        form.ChooseColor(0xE5A5DB);
        gallery.SaveWindow(form, "TMainForm-Vista-loggedout-pink");
    }
    if (!run.StartServer({ "--org", "40:1", "--teams", "1", "--team-members", "20" }))
        throw std::runtime_error("no loopback server");
    run.SaveAutoLogin("10001", "123456");
    TMainForm form(Quiet());
    form.resize(263, 597);
    form.show();
    if (!gallery::PumpUntil([&form] { return form.FriendListLoaded(); }, 20000))
        throw std::runtime_error("the friend list did not arrive");
    // The own name comes with the friend list: a profile strip without it is a fault to
    // report, not a picture to draw.
    auto ownNameShown = [&form] {
        const talvane::TTalvaneUser* me = form.TalvaneClient().Session().MyUser();
        return me && !me->DisplayName.empty()
            && form.OwnProfileStrip()->Texts().Name.Hint.find(" - " + me->DisplayName + "(") != std::string::npos;
    };
    if (!gallery::PumpUntil(ownNameShown, 5000))
        throw std::runtime_error("the own display name did not arrive");
    gallery::Settle();
    for (const QString& skin : gallery.Skins()) {
        form.ChooseSkin(skin.toStdString());
        gallery::Settle();
        gallery.SaveWindow(form, "TMainForm-" + skin + "-loggedin");
    }
    // The window at its minimum and at a large size: every control laid out and visible.
    const QSize usual = form.size();
    for (const QString& skin : gallery.Skins()) {
        form.ChooseSkin(skin.toStdString());
        form.resize(form.minimumSize());
        gallery::Settle();
        gallery.SaveWindow(form, "TMainForm-" + skin + "-minimum");
        form.resize(1400, 1000);
        gallery::Settle();
        gallery.SaveWindow(form, "TMainForm-" + skin + "-large");
    }
    form.resize(usual);
    form.ChooseSkin("Vista");
    form.ChooseColor(0xA6DFAB);
    gallery::Settle();
    gallery.SaveWindow(form, "TMainForm-Vista-loggedin-green");
    gallery.SaveWidget(*form.BrowserTabs()->SearchEngineButton()->menu(), "TMainForm-searchengines");
    QMenu* colours = form.ColourMenu();
    emit colours->aboutToShow();
    gallery.SaveWidget(*colours, "TMainForm-colourmenu");

    // Every pop-up menu of the window and of its contact pages, in the window's colour.
    for (const char* name : { "miFile", "miView", "miTool", "miHelp", "miMyState", "ppTray", "ppPresence" })
        if (QMenu* menu = form.findChild<QMenu*>(name))
            gallery.SaveWidget(*menu, QStringLiteral("TMainForm-menu-%1").arg(QLatin1String(name)));
    for (QMenu* menu : form.ContactPages().findChildren<QMenu*>())
        if (!menu->objectName().isEmpty())
            gallery.SaveWidget(*menu, "TContactPages-menu-" + menu->objectName());

    // The work area's other pages in both skins: the event log with an announcement, the
    // recent messages with a message each way, and the contact pages' teams page.
    auto notice = std::make_shared<talvane::TTalvaneSystemMessage>();
    notice->MessageID = 1;
    notice->Title = "今晚十点服务器维护，约需半小时";
    notice->DelayTime = 3600;
    form.SystemMessages().Received(notice);
    form.ChatHost().AddRecentMessageItem(false, "10002", "下午的会改到三点", "李娜", talvane::NowAsDateTime());
    form.ChatHost().AddRecentMessageItem(true, "10002", "好的，收到", "李娜", talvane::NowAsDateTime());
    talvane::ui::TTalvanePageControl* work = form.WorkArea();
    for (const QString& skin : gallery.Skins()) {
        form.ChooseSkin(skin.toStdString());
        form.ChooseColor(talvane::settings::kDefaultUIMainColor);
        work->SelectPage(work->IndexOf(qobject_cast<talvane::ui::TTalvaneTabSheet*>(form.EventLog()->parentWidget())));
        gallery::Settle();
        gallery.SaveWindow(form, "TMainForm-" + skin + "-eventlog");
        work->SelectPage(work->IndexOf(qobject_cast<talvane::ui::TTalvaneTabSheet*>(form.RecentMessages()->parentWidget())));
        gallery::Settle();
        gallery.SaveWindow(form, "TMainForm-" + skin + "-recentmessages");
        work->SelectPage(0);
        talvane::shell::TContactPages& pages = form.ContactPages();
        pages.Navigator()->SetActiveGroupIndex(
            pages.GroupIndex(talvane::contacts::TContactPage::Fixed(talvane::contacts::TPageKind::Teams)));
        gallery::Settle();
        gallery.SaveWindow(form, "TMainForm-" + skin + "-teams");
        pages.Navigator()->SetActiveGroupIndex(0);
    }

    // A question box over the window.
    talvane::ui::ShowMessageBox(&form, "提示", "还有对话窗口没有关闭，确实要退出吗？", talvane::ui::TBoxIcon::Question,
        talvane::ui::TBoxButtons::OkCancel);
    gallery::Settle();
    if (auto* box = form.findChild<talvane::ui::TTalvaneMessageBoxForm*>()) {
        gallery.SaveWindow(*box, "TMessageBox-question");
        box->close();
    }
    gallery.SaveImage(form.UnreadTrayPicture(talvane::shell::TTrayPicture::SystemMessage).pixmap(16, 16).toImage(),
        "TTrayIcon-systemmessage");
    form.SystemMessages().Clear();
    form.Quit();
}
