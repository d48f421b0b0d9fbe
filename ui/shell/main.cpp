// The program: one copy per program folder, the log in the user's folder, the invisible
// application form that makes the main window, and the event loop.
//
//   ostrelo [-OSBOOT] [--home DIR] | --help
#include "ui/shell/AutomationServer.h"
#include "ui/shell/MainFrm.h"
#include "ui/shell/logic/ProgramStart.h"
#include "ui/shell/TrueHiddenMainFrm.h"
#include "ui/conversation/ChatView.h"
#include "ui/shell/logic/UnhandledExceptions.h"

#include "platform/Http.h"
#include "platform/Log.h"
#include "platform/ProgramFile.h"
#include "platform/MainThread.h"
#include "core/talks/MediaLibrary.h"
#include "platform/qt/QtMainThread.h"
#include "platform/SingleInstance.h"
#include "core/session/TalvaneClient.h"
#include "ui/controls/FileDialogLocale.h"
#include "ui/controls/TalvaneMenus.h"
#include "ui/controls/LanguageFileQtTexts.h"
#include "ui/controls/TalvaneUIShared.h"
#include "platform/Tick.h"
#include "platform/qt/UiGapRecorder.h"
#include "platform/qt/X11Colormaps.h"

#include <QApplication>
#include <QSocketNotifier>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <iostream>
#include <malloc.h>
#include <memory>
#include <thread>
#include <unistd.h>

namespace {

// Exceptions out of event handlers are logged, not dropped; the loop goes on.
class TOstreloApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override
    {
        try {
            return QApplication::notify(receiver, event);
        } catch (...) {
            talvane::shell::LogUnhandledException("an event handler");
            return false;
        }
    }
};

int g_signalPipe[2] = { -1, -1 };

// What the program's end is taking apart now, for the log line of an end that does not come.
std::atomic<const char*> g_endStage { "the event loop's end" };

// Declared right after an object, so that its destructor runs just before the object's.
struct TEndStage {
    const char* name;
    ~TEndStage() { g_endStage = name; }
};

// The user's settings and history are written by the logout before the loop ends; a teardown
// that hangs after that would only keep the desktop session waiting. Past the bound it is
// logged with the part it hangs in, and the program ends.
constexpr auto kEndBound = std::chrono::seconds(10);

void BoundTheEnd(int rc)
{
    std::thread([rc] {
        std::this_thread::sleep_for(kEndBound);
        platform::Log(platform::LogLevel::Warning, "shell",
            std::string("the program's end took over 10 s in ") + g_endStage.load() + "; it ends now");
        _exit(rc);
    }).detach();
}

void OnSignal(int)
{
    char c = 1;
    (void)!write(g_signalPipe[1], &c, 1);
}


} // namespace

int main(int argc, char** argv)
{
    // Freed small blocks are merged with their neighbours as they are freed, not kept aside
    // for a later large allocation to merge all at once: after an organisation's tens of
    // thousands of records were freed in steps, that one allocation took the windows' thread
    // for 50 ms and more.
    mallopt(M_MXFAST, 0);
    // Before any thread starts: faces, head images and the update download over HTTP.
    platform::SetUpHttpLibrary();
    std::vector<std::string> args(argv, argv + argc);
    talvane::shell::TProgramArguments arguments = talvane::shell::ParseProgramArguments(args);
    if (arguments.Help) {
        std::cout << talvane::shell::ProgramUsage();
        return 0;
    }
    if (!arguments.Error.empty()) {
        std::cerr << "ostrelo: " << arguments.Error << "\n" << talvane::shell::ProgramUsage();
        return 2;
    }
    std::string home = arguments.Home.empty() ? platform::ExecutableFolder() : arguments.Home;
    if (home.back() != '/')
        home += '/';
    talvane::SetProgramFolder(home);
    talvane::ui::SetUIProgramFolder(home);

    // The whole-program tests run the program's clock faster (OSTRELO_TICK_RATE=N, 2 to 100),
    // so that the reconnect countdown and the logout grace take seconds, not minutes.
    if (const char* rate = std::getenv("OSTRELO_TICK_RATE")) {
        int speed = std::atoi(rate);
        if (speed >= 2 && speed <= 100) {
            auto origin = std::chrono::steady_clock::now();
            platform::SetTickSource([origin, speed] {
                auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - origin);
                return static_cast<platform::Tick>(100000 + ms.count() * speed);
            });
        }
    }

    platform::FileLogSink log(platform::DefaultLogFilePath());
    talvane::shell::InstallTerminateLogger();
    // Talks, devices and the desktop's state for the automatic away and busy states.
    talvane::UseMediaLibrary();

    // Made before the windows and the one-copy lock, so it goes after them: the threads they
    // left for the loop to join are joined at the exit, for a bounded time, a thread that does
    // not end named in the log.
    struct TJoinAtExit {
        ~TJoinAtExit() { platform::JoinThreadsAtExit(3000); }
    } joinAtExit;
    TEndStage joinStage { "the joins of the threads left at the exit" };
    // One copy per program folder: a second one brings the first forward and ends.
    platform::SingleInstance::TResult instanceResult;
    std::string instanceError;
    auto instance = platform::SingleInstance::Acquire(talvane::GetProgramFolder(), &instanceResult, &instanceError);
    if (instanceResult == platform::SingleInstance::TResult::AskedOther)
        return 0;
    if (!instance)
        platform::Log(platform::LogLevel::Warning, "shell", "running without the one-copy rule: " + instanceError);

    // As root the web engine starts only with its sandbox off (logged once).
    talvane::shell::SwitchWebEngineSandboxOffForRoot(::geteuid());
    // The chat views' pages collect the blocks they trim (read by the engine at its start).
    talvane::conversation::TChatView::SetEngineFlags();
    // The web engine speaks the program's language (its own pages and menus), read at its start;
    // flags the user set stay.
    const char* engineFlags = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS");
    ::setenv("QTWEBENGINE_CHROMIUM_FLAGS",
        talvane::shell::EngineFlagsWithLanguage(engineFlags ? engineFlags : "", talvane::ui::kWebLanguage).c_str(), 1);
    // The browser tabs' web views share GL contexts; set before the application exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // The program speaks Chinese whatever the desktop's language: Qt's locale, before any window.
    talvane::ui::UseChineseLocale();
    // Every window on the screen's visual, those that draw with OpenGL too (see X11Colormaps.h).
    platform::TScreenVisualArguments qtArguments(argc, argv);
    TOstreloApplication app(qtArguments.Argc(), qtArguments.Argv());
    TEndStage appStage { "the application's teardown (the web engine's among it)" };
    app.setQuitOnLastWindowClosed(false);
    app.setApplicationName(talvane::shell::kApplicationTitle);
    platform::InstallQtMainThread();
    platform::UseScreenColormapForWindows();
    talvane::ui::InstallQtChineseTexts();
    talvane::ui::InstallQtTextsFromLanguageFile(talvane::GetProgramFolder() + "Languages/CHT.ini");
    talvane::ui::InstallSkinnedMenus();
    talvane::ui::InstallFileDialogsInProgramLocale();
    // The tests and benches of the whole program watch how long the windows' thread stands
    // still (OSTRELO_UI_GAPS=FILE).
    std::unique_ptr<platform::TUiGapRecorder> gaps = platform::UiGapRecorderFromEnvironment("OSTRELO_UI_GAPS");

    // The desktop session ends with SIGTERM (or the terminal's SIGHUP, or Ctrl+C): log out
    // and end as the quit command does.
    if (pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        std::signal(SIGTERM, OnSignal);
        std::signal(SIGHUP, OnSignal);
        std::signal(SIGINT, OnSignal);
    }
    QSocketNotifier signalNotifier(g_signalPipe[0], QSocketNotifier::Read);

    talvane::shell::TTrueHiddenMainForm hidden(arguments.OSBoot ? talvane::shell::kOSBootDelayMs : 0);
    TEndStage hiddenStage { "the windows' and the client's teardown" };
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &hidden, [&hidden] {
        char c;
        while (read(g_signalPipe[0], &c, 1) > 0) {
        }
        if (talvane::shell::TMainForm* main = hidden.Main()) {
            main->SessionEnding();
            main->Quit();
        } else {
            hidden.CloseProgram(0);
        }
    });
    // Other programs of the user reach the running program over the session bus.
    talvane::shell::TAutomationRules automationRules;
    talvane::shell::BindAutomationRules(automationRules, talvane::GetProgramFolder() + "Languages/CHT.ini");
    talvane::shell::TAutomationServer automation(automationRules);
    TEndStage automationStage { "the automation object's teardown" };
    automation.Register();

    if (instance)
        instance->OnActivate = [&hidden] {
            if (talvane::shell::TMainForm* main = hidden.Main())
                main->OpenMainForm();
        };

    int rc = app.exec();
    if (instance)
        instance->OnActivate = nullptr;
    if (gaps) {
        gaps->Stop();
        platform::Log(platform::LogLevel::Info, "ui", "UI thread gaps: " + platform::FormatUiGapStats(gaps->Stats()));
    }
    platform::Log(platform::LogLevel::Info, "shell", "program ended");
    BoundTheEnd(rc);
    return rc;
}
