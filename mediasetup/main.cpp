// The device set-up wizard: one copy per user at a time, its log beside the client's, and
// the event loop.
//
//   mediasetup [LANGUAGE-FILE] [--home DIR] | --help
#include "mediasetup/logic/MediaSetupStart.h"
#include "mediasetup/mediasetupFrm.h"

#include "platform/Log.h"
#include "platform/ProgramFile.h"
#include "platform/qt/QtMainThread.h"
#include "platform/qt/X11Colormaps.h"
#include "ui/controls/TalvaneHint.h"
#include "ui/controls/TalvaneMenus.h"
#include "ui/controls/LanguageFileQtTexts.h"
#include "ui/controls/TalvaneUIShared.h"

#include <QApplication>

#include <iostream>
#include <unistd.h>

namespace {

// Exceptions out of event handlers are logged, not dropped; the loop goes on.
class TWizardApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override
    {
        try {
            return QApplication::notify(receiver, event);
        } catch (...) {
            platform::LogCaught(platform::LogLevel::Error, "mediasetup", "an event handler");
            return false;
        }
    }
};


} // namespace

int main(int argc, char** argv)
{
    const talvane::mediasetup::TWizardArguments arguments = talvane::mediasetup::ParseWizardArguments({ argv, argv + argc });
    if (arguments.Help) {
        std::cout << talvane::mediasetup::WizardUsage();
        return 0;
    }
    if (!arguments.Error.empty()) {
        std::cerr << "mediasetup: " << arguments.Error << "\n" << talvane::mediasetup::WizardUsage();
        return 2;
    }
    const talvane::mediasetup::TWizardFolders folders
        = talvane::mediasetup::WizardFolders(arguments, platform::ExecutableFolder());
    const std::string& home = folders.Home;

    platform::FileLogSink log(platform::UserProgramFolder() + "/mediasetup.log");
    bool first = true;
    std::string error;
    auto instance = talvane::mediasetup::AcquireWizardInstance(&first, &error);
    if (!first) {
        platform::Log(platform::LogLevel::Info, "mediasetup", "another wizard runs: this one ends");
        return 0;
    }
    if (!instance)
        platform::Log(platform::LogLevel::Warning, "mediasetup", "running without the one-copy rule: " + error);

    // The program speaks Chinese whatever the desktop's language: Qt's locale, before any window.
    talvane::ui::UseChineseLocale();
    // Every window on the screen's visual, those that draw with OpenGL too (see X11Colormaps.h).
    platform::TScreenVisualArguments qtArguments(argc, argv);
    TWizardApplication app(qtArguments.Argc(), qtArguments.Argv());
    platform::InstallQtMainThread();
    platform::UseScreenColormapForWindows();
    talvane::ui::SetUIProgramFolder(home);
    talvane::ui::InstallQtChineseTexts();
    talvane::ui::InstallQtTextsFromLanguageFile(folders.LanguageFile);
    talvane::ui::InstallSkinnedMenus();
    talvane::ui::TSingleBorderHintWindow::InstallForApplication();

    talvane::mediasetup::TmediasetupForm form(home, talvane::mediasetup::PlatformDeviceSource());
    form.LoadLanguage(folders.LanguageFile);
    app.setApplicationName(form.ApplicationTitle());
    if (instance)
        instance->OnActivate = [&form] {
            form.raise();
            form.activateWindow();
        };
    form.show();
    platform::Log(platform::LogLevel::Info, "mediasetup", "wizard shown");
    const int rc = app.exec();
    if (instance)
        instance->OnActivate = nullptr;
    platform::Log(platform::LogLevel::Info, "mediasetup", "wizard ended");
    return rc;
}
