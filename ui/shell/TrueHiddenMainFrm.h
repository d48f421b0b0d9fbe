// The program's invisible application form: it lives for the whole run, makes the main
// window once the event loop runs (after the start-up wait of an autostart), decides whether
// to show it, and ends the program when it closes. Because it, not the main window, holds the
// program, the main window can hide to the tray.
// Main thread.
#pragma once
#include "ui/shell/MainFrm.h"

#include <QWidget>

#include <functional>
#include <memory>

namespace talvane::shell {

class TTrueHiddenMainForm : public QWidget {
    Q_OBJECT
public:
    // delayMs: how long to wait before the main window is made (the autostart's wait).
    explicit TTrueHiddenMainForm(unsigned delayMs, std::function<TMainFormOptions()> options = {});
    ~TTrueHiddenMainForm() override;

    TMainForm* Main() const { return main_.get(); }
    // Raised once the main window exists (or failed: then nullptr).
    std::function<void(TMainForm*)> OnMainFormMade;

    // Ends the program: the main window goes, then the event loop.
    void CloseProgram(int exitCode = 0);

private:
    void MakeMainForm();
    // Logs why the start failed and shows the start error box; the program ends with it.
    void FailStart(const std::string& message);

    // Unreadable settings are read again this often before the start fails.
    static constexpr int kConfigAttempts = 31;
    static constexpr int kConfigRetryMs = 1000;

    std::function<TMainFormOptions()> options_;
    std::unique_ptr<TMainForm> main_;
    int configAttempts_ = 0;
};

} // namespace talvane::shell
