// The main window's side of the capture window and the background picker: what they ask of it
// (language file, colour, folders, the client's busy switch) and the capture from its action
// and hot key, into the active chat window when there is one.
#include "ui/shell/MainFrm.h"

#include "core/session/TalvaneClient.h"
#include "core/session/TalvaneClientSettings.h"
#include "ui/controls/TalvaneNotices.h"
#include "ui/conversation/TalkingFrm.h"
#include "ui/windows/capture/CaptureWindows.h"
#include "ui/windows/faces/FaceWindows.h"

#include <QApplication>

namespace win = talvane::windows;

namespace talvane::shell {

void TMainForm::BindCaptureWindows()
{
    win::TCaptureWindowsHost& host = win::CaptureWindowsHost();
    host.LanguageFile = [this] { return languageFile_; };
    host.UIMainColor = [this] { return uiMainColor_; };
    host.ProgramFolder = [] { return talvane::GetProgramFolder(); };
    host.ReceivedFacesFolder = [this] { return client_ ? client_->Settings().GetReceivedFacesFolder() : std::string(); };
    host.AutoBusy = [this] { return client_ && client_->Settings().AutoBusy(); };
    host.SetAutoBusy = [this](bool on) {
        if (client_)
            client_->Settings().SetAutoBusy(on);
    };
    host.MainWindow = [this]() -> QWidget* { return this; };
    host.AddFace = [](QWidget* owner, const std::string& file) { win::OpenAddFace(owner, file); };
    teardown_.Add("capture windows", [] { win::CloseCaptureWindows(); });
}

void TMainForm::CaptureScreen()
{
    if (auto* chat = qobject_cast<conversation::TTalkingForm*>(QApplication::activeWindow())) {
        chat->CaptureScreen();
        return;
    }
    win::ShowCaptureScreen(this, {});
}

} // namespace talvane::shell
