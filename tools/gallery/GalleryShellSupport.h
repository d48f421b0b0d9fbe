// What the gallery's main-window pages share: the main window without the desktop's tray, hot
// keys and power and device watchers, and a run's program folder as the gallery's while a
// page uses it.
#pragma once
#include "ui/shell/MainFrm.h"

#include "core/session/TalvaneClient.h"
#include "ui/controls/TalvaneUIShared.h"

#include <memory>
#include <string>

namespace gallery {

inline talvane::shell::TMainFormOptions QuietMainForm()
{
    talvane::shell::TMainFormOptions o;
    o.DesktopHotKeys = false;
    o.WatchPower = false;
    o.WatchDevices = false;
    o.Tray = std::make_unique<talvane::shell::TSilentTrayIcon>();
    return o;
}

struct ProgramFolderOf {
    std::string previous;
    explicit ProgramFolderOf(const std::string& home) : previous(talvane::GetProgramFolder())
    {
        talvane::SetProgramFolder(home);
        talvane::ui::SetUIProgramFolder(home);
    }
    ~ProgramFolderOf()
    {
        talvane::SetProgramFolder(previous);
        talvane::ui::SetUIProgramFolder(previous);
    }
};

} // namespace gallery
