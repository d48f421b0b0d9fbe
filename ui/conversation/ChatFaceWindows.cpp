/*
 * Forwards the chat window's face requests to the functions set in the one shared
 * TChatFaceWindows, and hands a picked face back to the window's input box. A function that is not
 * set yet ends in a notice instead of a call.
 */
#include "ui/conversation/ChatFaceWindows.h"

#include "platform/Log.h"
#include "ui/controls/TalvaneNotices.h"
#include "ui/controls/TalvaneRichEdit.h"
#include "ui/conversation/TalkingFrm.h"

#include <QPointer>

#include <stdexcept>

namespace talvane::conversation {

TChatFaceWindows& ChatFaceWindows()
{
    // Handed out by reference, so what is assigned to it holds for later calls.
    static TChatFaceWindows windows;
    return windows;
}

void OpenChatFacePicker(TTalkingForm& form, QWidget* anchor)
{
    if (!ChatFaceWindows().ShowPicker) {
        ui::NotBuiltYet("chat", "face picker");
        return;
    }
    QPointer<TTalkingForm> window(&form);
    ChatFaceWindows().ShowPicker(anchor, [window](const std::string& fileName, int faceIndex) {
        // The chat window may have closed while the picker was up.
        if (!window)
            return;
        // A std::runtime_error costs only a log line, and the window still gets the focus back;
        // other exceptions pass on to the picker.
        try {
            window->InsertFace(fileName, faceIndex);
        } catch (const std::runtime_error& e) {
            platform::Log(platform::LogLevel::Warning, "chat", std::string("a face could not be inserted: ") + e.what());
        }
        window->activateWindow();
        window->RichEdInputer->setFocus();
    });
}

void OpenChatAddFace(QWidget* owner, const std::string& pictureFile)
{
    if (!ChatFaceWindows().AddFace) {
        ui::NotBuiltYet("chat", "add-face window");
        return;
    }
    ChatFaceWindows().AddFace(owner, pictureFile);
}

} // namespace talvane::conversation
