/*
 * Holds the one host object through which the face windows reach the main program, together with
 * small helpers they share. A group-name hook that is not set yields empty names, and a saver that
 * is not set is passed over. After an edit SaveFaceStore runs the saver and then refreshes the
 * picker.
 */
#include "ui/windows/faces/FaceWindows.h"

#include "platform/Log.h"
#include "ui/windows/faces/AddFaceFrm.h"
#include "ui/windows/faces/CustomFacesManagerFrm.h"
#include "ui/windows/faces/SelFaceFrm.h"
#include "ui/windows/messages/MessageWindows.h"

#include <QLineEdit>
#include <QSignalBlocker>

namespace talvane::windows {

TFaceWindowsHost& FaceWindowsHost()
{
    static TFaceWindowsHost host;
    return host;
}

TFaceGroupNames FaceGroupNames()
{
    return FaceWindowsHost().GroupNames ? FaceWindowsHost().GroupNames() : TFaceGroupNames {};
}

void SaveFaceStore()
{
    if (FaceWindowsHost().SaveCustomFaces) {
        try {
            FaceWindowsHost().SaveCustomFaces();
        } catch (const std::exception& e) {
            platform::Log(platform::LogLevel::Warning, "faces", std::string("saving the faces failed: ") + e.what());
        }
    }
    // Runs after a failed save too, because the picker shows the faces in memory.
    ReloadFacePickerIfAny();
}

void LimitFaceEdit(QLineEdit* edit, size_t maxBytes)
{
    QObject::connect(edit, &QLineEdit::textChanged, edit, [edit, maxBytes](const QString& text) {
        const std::string utf8 = text.toStdString();
        const std::string cut = CutFaceText(utf8, maxBytes);
        if (cut == utf8)
            return;
        // setText would fire textChanged again and re-enter this handler.
        const QSignalBlocker block(edit);
        // setText sends the caret to the end, so its place is taken first and held within the
        // shorter text.
        const int caret = std::min(edit->cursorPosition(), int(QString::fromStdString(cut).size()));
        edit->setText(QString::fromStdString(cut));
        edit->setCursorPosition(caret);
    });
}

std::string FaceMainText(const std::string& key, const std::string& fallback)
{
    return WindowText(MainLanguageFile(), "TMainForm", key, fallback);
}

void CloseFaceWindows()
{
    if (TModifyFaceForm* form = ModifyFaceForm())
        delete form;
    if (TMoveFaceForm* form = MoveFaceForm())
        delete form;
    if (TAddFaceForm* form = AddFaceForm())
        delete form;
    if (TCustomFacesManagerForm* form = CustomFacesManagerForm())
        delete form;
    FreeFacePicker();
}

} // namespace talvane::windows
