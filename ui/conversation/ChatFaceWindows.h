// The face windows as the chat window reaches them: the main window plugs the face picker and
// the add dialog in; until then the chat window's face button and menu line say so once.
// Main thread only.
#pragma once
#include <functional>
#include <string>

class QWidget;

namespace talvane::conversation {

class TTalkingForm;

struct TChatFaceWindows {
    // The picker by anchor; choose gets the face's picture and its index in the face list.
    std::function<void(QWidget* anchor, std::function<void(const std::string& fileName, int faceIndex)> choose)> ShowPicker;
    // The add dialog preset with a picture file.
    std::function<void(QWidget* owner, const std::string& pictureFile)> AddFace;
};

TChatFaceWindows& ChatFaceWindows();

// The chat window's face button: the picker, whose choice goes into the window's input box.
void OpenChatFacePicker(TTalkingForm& form, QWidget* anchor);
// The chat view's "add to my faces" on a received picture.
void OpenChatAddFace(QWidget* owner, const std::string& pictureFile);

} // namespace talvane::conversation
