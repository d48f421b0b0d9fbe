// The main window's side of the face windows: the face list of the logged-in user, its saver
// and the MyFaces folder for them, the chat window's face button and picture menu into them,
// and the routes of the main window's own (the manager action, the automation's add-face).
#include "ui/shell/MainFrm.h"

#include "core/session/TalvaneClient.h"
#include "core/session/TalvaneClientSettings.h"
#include "core/session/TalvaneClientSession.h"
#include "store/settings/MainSettings.h"
#include "ui/controls/TalvaneMessageBox.h"
#include "ui/conversation/ChatFaceWindows.h"
#include "ui/shell/MainFormSteps.h"
#include "ui/windows/faces/FaceWindows.h"

#include <QPointer>

namespace win = talvane::windows;

namespace talvane::shell {

void TMainForm::BindFaceWindows()
{
    win::TFaceWindowsHost& host = win::FaceWindowsHost();
    host.Store = [this]() -> win::TInputConfig* {
        return settings_ && client_->Session().Logined() ? &settings_->Input : nullptr;
    };
    host.SaveCustomFaces = [this] {
        if (settings_ && client_->Session().Logined())
            settings_->SaveCustomFaces();
    };
    host.MyFacesFolder = [this] { return client_->Settings().GetMyFacesFolder(); };
    host.GroupNames = [this] { return win::TFaceGroupNames { texts_["SystemFaceGroup"], texts_["NOFaceCategory"] }; };

    conversation::TChatFaceWindows& chat = conversation::ChatFaceWindows();
    chat.ShowPicker = [](QWidget* anchor, std::function<void(const std::string&, int)> choose) {
        win::ShowFacePicker(anchor, std::move(choose));
    };
    chat.AddFace = [](QWidget* owner, const std::string& picture) { win::OpenAddFace(owner, picture); };

    teardown_.Add("face windows", [] { win::CloseFaceWindows(); });
}

void TMainForm::AddFaceForAutomation(const std::string& file, const std::string& added, const std::string& caption)
{
    QPointer<TMainForm> self(this);
    win::OpenAddFace(this, file, [self, added, caption](const std::vector<win::TFace*>& faces) {
        if (self && !faces.empty() && faces.front())
            ui::ShowMessageBox(self, caption, added, ui::TBoxIcon::Information);
    });
}

} // namespace talvane::shell
