// What the capture window and the background picker ask of the rest of the program: the main
// window plugs in its language file, colour, folders and the client's busy switch once; an
// unset call gives a neutral answer. The frozen screen comes from a picture source (the
// monitor under the pointer, or a test's picture). Main thread only.
#pragma once
#include "ui/controls/TalvaneColors.h"
#include "ui/windows/capture/logic/CaptureRules.h"

#include <QImage>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QWidget;

namespace talvane::windows {

class TCopyScreenForm;
class TSelBackForm;

// The picture the capture window freezes, and where it stood on the desktop.
struct TCapturePicture {
    QImage Image;
    int Left = 0, Top = 0;   // global place of the picture's top-left pixel
};
class ICapturePictureSource {
public:
    virtual ~ICapturePictureSource() = default;
    // A null image when nothing could be taken.
    virtual TCapturePicture Grab() = 0;
};
// The monitor the pointer is on, read from the X screen.
std::unique_ptr<ICapturePictureSource> ScreenUnderPointer();

struct TCaptureWindowsHost {
    std::function<std::string()> LanguageFile;
    std::function<ui::TColor()> UIMainColor;
    // The folder of pictures sent in chats (ends with '/').
    std::function<std::string()> ReceivedFacesFolder;
    // The program folder (ends with '/'): the shipped backgrounds.
    std::function<std::string()> ProgramFolder;
    // The client's busy switch; unset while there is no client.
    std::function<bool()> AutoBusy;
    std::function<void(bool)> SetAutoBusy;
    // The frozen screen; unset: ScreenUnderPointer.
    std::function<std::unique_ptr<ICapturePictureSource>()> PictureSource;
    // The captured picture becomes a custom face (the add-face window); unset: not offered.
    std::function<void(QWidget* owner, const std::string& pictureFile)> AddFace;
    // The owner of the picker (the main window).
    std::function<QWidget*()> MainWindow;
};
TCaptureWindowsHost& CaptureWindowsHost();

// The picture of a capture goes to a chat window's input: the stored file and its digest.
using TCaptureTarget = std::function<void(const std::string& fileName, const std::string& digest)>;

// The one capture window: an open one goes first; a new one freezes the screen and shows it
// over it. Without a target a send only closes it. Null when no picture could be taken.
TCopyScreenForm* ShowCaptureScreen(QWidget* owner, TCaptureTarget target);
TCopyScreenForm* OpenCaptureScreen();

// The one background picker, at the button, for a chat window's choice (an empty path: no
// background).
TSelBackForm* ShowBackgroundPicker(QWidget* button, std::function<void(const std::string& path)> choose);
TSelBackForm* OpenBackgroundPicker();

// Logout: both go.
void CloseCaptureWindows();

// File dialogs (tests answer them): title, proposed name, filter, save or open, and the
// answer (an empty path when cancelled). Unset: a file dialog opened with open().
using TCaptureFileChooser = std::function<void(QWidget* parent, bool save, const QString& proposed,
    const QString& filter, std::function<void(const QString& path)> answer)>;
void SetCaptureFileChooser(TCaptureFileChooser chooser);
void ChooseCaptureFile(QWidget* parent, bool save, const QString& proposed, const QString& filter,
    std::function<void(const QString& path)> answer);

// A picture file for a chat window's input, kept under its digest in the folder: a GIF as it
// is, a bitmap as a JPEG of quality 80, anything else as the JPEG it must be. Throws
// std::runtime_error with the reason when the file does not read as that kind of picture.
TStoredCapture StoreChatPicture(const std::string& folder, const QString& path, uint64_t tick);
// Asks for a picture file (GIF, JPEG or bitmap) and stores it for the target; failed gets the
// reason of a file that could not be taken. Cancelling does nothing.
void ChooseChatPicture(QWidget* owner, TCaptureTarget target, std::function<void(const std::string& reason)> failed);

// A text of a window's section, unescaped; the fallback when the language file lacks it.
std::string CaptureText(const char* section, const char* key, const char* fallback = "");

} // namespace talvane::windows
