// Gallery pages of the main window: logged out in each skin and in a preset colour, the
// colour menu open, and logged in with its own profile, friend list and home page in a
// browser tab in each skin and a colour (against a loopback server of its own), at its minimum
// and a large size, with the search-engine menu.
#include "tools/gallery/Gallery.h"

#include "ui/shell/BrowserTabs.h"
#include "tools/gallery/GalleryShellSupport.h"
#include "ui/shell/MainFrm.h"
#include "tests/ui/shell/support/ProgramRun.h"

#include "core/session/TalvaneClient.h"
#include "ui/controls/TalvaneUIShared.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QToolButton>

using shell::TMainForm;
using shell::TMainFormOptions;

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
    if (!run.StartServer({ "--org", "40:1" }))
        throw std::runtime_error("no loopback server");
    run.SaveAutoLogin("10001", "123456");
    TMainForm form(Quiet());
    form.resize(263, 597);
    form.show();
    if (!gallery::PumpUntil([&form] { return form.FriendListLoaded(); }, 20000))
        throw std::runtime_error("the friend list did not arrive");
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
    form.Quit();
}
