#include "ui/shell/TrueHiddenMainFrm.h"

#include "ui/shell/BrowserTabs.h"
#include "ui/shell/logic/ProgramStart.h"
#include "ui/shell/logic/UnhandledExceptions.h"

#include "platform/Log.h"
#include "platform/ProgramFile.h"
#include "ui/controls/MyInputBox.h"
#include "ui/controls/TalvaneMessageBox.h"
#include "ui/controls/TalvaneUIShared.h"
#include "core/common/TalvaneTypes.h"
#include "core/session/TalvaneClient.h"

#include <QApplication>
#include <QTimer>

#include <string_view>

namespace talvane::shell {

TTrueHiddenMainForm::TTrueHiddenMainForm(unsigned delayMs, std::function<TMainFormOptions()> options)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint)
    , options_(std::move(options))
{
    setObjectName("TTrueHiddenMainForm");
    setWindowTitle(kApplicationTitle);
    resize(0, 0);
    // The event loop runs before the main window is made: the autostart's wait keeps the
    // loop (and the single-instance requests) alive instead of sleeping.
    QTimer::singleShot(int(delayMs), this, [this] { MakeMainForm(); });
}

TTrueHiddenMainForm::~TTrueHiddenMainForm() = default;

void TTrueHiddenMainForm::MakeMainForm()
{
    // The web engine is not started here: its helper processes (a third of a second on this
    // thread, and about 150 MB) wait for the first window that shows a web page.
    // A program folder without its settings or language file (an empty --home folder, say)
    // is named at once, with what it lacks, not after half a minute of retries.
    const std::vector<std::string> missing = MissingProgramFiles(talvane::GetProgramFolder());
    if (!missing.empty()) {
        // The box takes its skin from beside the program file: the folder may have none.
        talvane::ui::SetUIProgramFolder(platform::ExecutableFolder());
        FailStart(MissingProgramFilesText(talvane::GetProgramFolder(), missing));
        return;
    }
    TMainFormOptions options = options_ ? options_() : TMainFormOptions {};
    options.OnQuit = [this] { CloseProgram(0); };
    try {
        main_ = std::make_unique<TMainForm>(std::move(options));
    } catch (const std::exception& e) {
        main_.reset();
        // A window whose making failed never ran its destructor: the dialogs must not ask it
        // for their look (the start error's box among them).
        talvane::ui::SetMainFormLookProvider({});
        // Settings being written by someone else read again a second later, from the loop.
        if (std::string_view(e.what()) == talvane::kLoadConfigError && ++configAttempts_ < kConfigAttempts) {
            platform::Log(platform::LogLevel::Warning, "settings",
                "settings unreadable, attempt " + std::to_string(configAttempts_) + " of " + std::to_string(kConfigAttempts));
            QTimer::singleShot(kConfigRetryMs, this, [this] { MakeMainForm(); });
            return;
        }
        FailStart(e.what());
        return;
    }
    if (main_->DefaultConfig().ShowMainFormOnStart)
        main_->OpenMainForm();
    if (OnMainFormMade)
        OnMainFormMade(main_.get());
}

void TTrueHiddenMainForm::FailStart(const std::string& message)
{
    platform::Log(platform::LogLevel::Error, "shell", "start failed: " + message);
    if (OnMainFormMade)
        OnMainFormMade(nullptr);
    // The program ends once the box is answered; at once when no box can be drawn (no skin).
    try {
        talvane::ui::ShowMessageBox(nullptr, kStartupErrorCaption, StartupErrorText(message), talvane::ui::TBoxIcon::Error,
            talvane::ui::TBoxButtons::Ok, [](talvane::ui::TBoxResult) { QApplication::exit(1); });
    } catch (const std::exception& e) {
        platform::Log(platform::LogLevel::Error, "shell", std::string("the start error cannot be shown: ") + e.what());
        QApplication::exit(1);
    }
}

void TTrueHiddenMainForm::CloseProgram(int exitCode)
{
    // The main window is destroyed by the loop's end (its destructor logs out); leaving the
    // loop first keeps the windows' own events from running into a half-gone window.
    QApplication::exit(exitCode);
}

} // namespace talvane::shell
