// What the main-window tests share: a program folder of the test's own that the client and
// the windows read while the test runs, message boxes recorded and answered without a click,
// and the window made without the desktop's hot keys and watchers.
#pragma once
#include "tests/ui/shell/support/MainFormApp.h"
#include "ui/shell/MainFrm.h"
#include "tests/ui/shell/support/ProgramRun.h"
#include "core/session/TalvaneClient.h"
#include "ui/controls/TalvaneUIShared.h"
#include "tests/ui/controls/support/UiTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace mainformtest {

class MainFormFixture : public ::testing::Test {
protected:
    explicit MainFormFixture(std::string folderName) : folderName_(std::move(folderName)) { }

    void SetUp() override
    {
        App();
        run_ = std::make_unique<programrun::Run>(folderName_, TALVANE_PROGRAM_DIR);
        ASSERT_TRUE(run_->Ok());
        previous_ = talvane::GetProgramFolder();
        talvane::SetProgramFolder(run_->Home());
        talvane::ui::SetUIProgramFolder(run_->Home());
        boxes_.emplace();
    }
    // A derived fixture ends what the window talks to after the window and before this.
    void TearDown() override
    {
        form_.reset();
        boxes_.reset();
        talvane::SetProgramFolder(previous_);
        talvane::ui::SetUIProgramFolder(previous_);
        run_.reset();
    }

    talvane::shell::TMainForm& MakeForm(std::unique_ptr<talvane::shell::ITrayIcon> tray, std::function<void()> onQuit = {})
    {
        talvane::shell::TMainFormOptions o;
        o.DesktopHotKeys = false;
        o.WatchPower = false;
        o.WatchDevices = false;
        o.Tray = std::move(tray);
        o.OnQuit = std::move(onQuit);
        form_ = std::make_unique<talvane::shell::TMainForm>(std::move(o));
        return *form_;
    }

    // The message boxes shown so far.
    const std::vector<talvane::ui::TMessageBoxCall>& Boxes() const { return boxes_->Calls; }

    std::unique_ptr<programrun::Run> run_;
    std::unique_ptr<talvane::shell::TMainForm> form_;

private:
    std::string folderName_;
    std::string previous_;
    std::optional<uitest::BoxRecorder> boxes_;
};

} // namespace mainformtest
