/*
 * Opens the screen capture window and the background picker, and lets a user choose a picture file
 * for a chat. One window of each kind is remembered in a function-local static that clears itself
 * when the window is destroyed. CaptureWindowsHost holds the hooks of the surrounding program;
 * each one used here is tested first and has a fallback. File choices go through
 * ChooseCaptureFile, which returns at once and delivers its answer later. The statics have no lock
 * and the windows are Qt widgets, so this belongs on the GUI thread.
 */
#include "ui/windows/capture/CaptureWindows.h"

#include "platform/Log.h"
#include "platform/ScreenGrab.h"
#include "platform/Tick.h"
#include "ui/windows/capture/CopyScreenFrm.h"
#include "ui/windows/capture/SelBackFrm.h"
#include "ui/windows/messages/MessageWindows.h"

#include <QBuffer>
#include <QCursor>
#include <QFile>
#include <QFileInfo>
#include <QFileDialog>
#include <QGuiApplication>
#include <QPixmap>
#include <QPointer>
#include <QScreen>

namespace talvane::windows {

namespace {

// While this is empty, ChooseCaptureFile shows Qt's own dialog; SetCaptureFileChooser replaces it
// for all later calls.
TCaptureFileChooser& CaptureChooser()
{
    static TCaptureFileChooser chooser;
    return chooser;
}

// A QPointer turns null when its form is destroyed, by whatever path, so no caller here can delete
// or return a dead window.
QPointer<TCopyScreenForm>& OpenCapture()
{
    static QPointer<TCopyScreenForm> form;
    return form;
}

QPointer<TSelBackForm>& OpenPicker()
{
    static QPointer<TSelBackForm> form;
    return form;
}

class TScreenUnderPointer : public ICapturePictureSource {
public:
    // Takes the monitor under the mouse pointer, or the primary one when the pointer is on none.
    // With no screen at all the picture stays null, which ShowCaptureScreen takes as a failure.
    TCapturePicture Grab() override
    {
        QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
        if (!screen)
            screen = QGuiApplication::primaryScreen();
        if (!screen)
            return {};
        const QRect g = screen->geometry();
        // Qt gives the size in device-independent units while the X grab wants pixels: a width of
        // 1280 at ratio 1.5 is 1920 pixels.
        const qreal ratio = screen->devicePixelRatio();
        TCapturePicture out;
        out.Left = g.left();
        out.Top = g.top();
        std::string error;
        // The monitor's own pixels: on X the root window holds every monitor side by side.
        if (QGuiApplication::platformName() == QLatin1String("xcb")) {
            if (auto grabbed = platform::GrabScreenArea(int(g.left() * ratio), int(g.top() * ratio),
                    int(g.width() * ratio), int(g.height() * ratio), {}, &error)) {
                // This QImage only borrows the grabbed pixels, which are freed at the end of the
                // block. The copy gives the picture memory of its own.
                QImage image(grabbed->pixels.data(), grabbed->width, grabbed->height, grabbed->width * 4,
                    QImage::Format_RGB32);
                out.Image = image.copy();
                // Marks the pixels as scaled, so that 1920 of them at ratio 1.5 are drawn 1280
                // units wide, as on the screen.
                out.Image.setDevicePixelRatio(ratio);
                return out;
            }
            platform::Log(platform::LogLevel::Warning, "capture", "the X screen could not be read: " + error);
        }
        // Reached on platforms other than X and when the X grab failed. Window 0 means the whole
        // screen.
        out.Image = screen->grabWindow(0).toImage();
        return out;
    }
};

} // namespace

std::unique_ptr<ICapturePictureSource> ScreenUnderPointer() { return std::make_unique<TScreenUnderPointer>(); }

TCaptureWindowsHost& CaptureWindowsHost()
{
    static TCaptureWindowsHost host;
    return host;
}

// Returns null when no picture could be taken; by then an earlier capture window is already gone.
// The form is destroyed with delete and not merely closed, so two never exist together.
TCopyScreenForm* ShowCaptureScreen(QWidget* owner, TCaptureTarget target)
{
    if (TCopyScreenForm* old = OpenCapture())
        delete old;
    TCaptureWindowsHost& host = CaptureWindowsHost();
    std::unique_ptr<ICapturePictureSource> source = host.PictureSource ? host.PictureSource() : ScreenUnderPointer();
    // A hook may also return no source, which counts as a null picture.
    TCapturePicture picture = source ? source->Grab() : TCapturePicture {};
    if (picture.Image.isNull()) {
        platform::Log(platform::LogLevel::Warning, "capture", "no picture of the screen: the capture window stays shut");
        return nullptr;
    }
    auto* form = new TCopyScreenForm(owner, std::move(picture), std::move(target));
    // Remembered before it is shown, so code that runs during the showing already finds it through
    // OpenCaptureScreen.
    OpenCapture() = form;
    form->ShowCapture();
    return form;
}

TCopyScreenForm* OpenCaptureScreen() { return OpenCapture(); }

// Unlike the capture window, an open picker is used again: it is shown for the new button with the
// new callback. A new form is made only when none is alive.
TSelBackForm* ShowBackgroundPicker(QWidget* button, std::function<void(const std::string& path)> choose)
{
    TSelBackForm* form = OpenPicker();
    if (!form) {
        TCaptureWindowsHost& host = CaptureWindowsHost();
        form = new TSelBackForm(host.MainWindow ? host.MainWindow() : nullptr);
        OpenPicker() = form;
    }
    form->ShowFor(button, std::move(choose));
    return form;
}

TSelBackForm* OpenBackgroundPicker() { return OpenPicker(); }

// Reports every failure it finds by throwing std::runtime_error, so callers need a catch. The
// suffix picks the expected kind, and decoding the bytes then has to confirm it.
TStoredCapture StoreChatPicture(const std::string& folder, const QString& path, uint64_t tick)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(file.errorString().toStdString());
    QByteArray bytes = file.readAll();
    const QString suffix = QFileInfo(path).suffix().toLower();
    const char* extension = ".JPG";
    if (suffix == QLatin1String("gif")) {
        // Decoded only as a check. The file's own bytes are stored, since encoding them again
        // would lose an animation.
        if (QImage::fromData(bytes, "GIF").isNull())
            throw std::runtime_error("not a GIF picture");
        extension = ".GIF";
    } else if (suffix == QLatin1String("bmp")) {
        const QImage bitmap = QImage::fromData(bytes, "BMP");
        if (bitmap.isNull())
            throw std::runtime_error("not a bitmap");
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        // Bitmaps are stored as JPEG of quality 80, and so keep the ".JPG" extension set above.
        if (!bitmap.save(&buffer, "JPG", 80))
            throw std::runtime_error("the bitmap cannot be made a JPEG picture");
        bytes = jpeg;
    } else if (QImage::fromData(bytes, "JPG").isNull()) {
        // The peer takes JPEG, GIF and bitmaps only: a file of another kind is refused here.
        throw std::runtime_error("not a JPEG picture");
    }
    return StoreCapturedPicture(folder, std::string_view(bytes.constData(), size_t(bytes.size())), extension, tick);
}

void ChooseChatPicture(QWidget* owner, TCaptureTarget target, std::function<void(const std::string& reason)> failed)
{
    // The guard is null both when there was no owner and when the owner has since been destroyed.
    // The owned flag tells the two apart, so a call without an owner still gets its picture.
    QPointer<QWidget> guard(owner);
    const bool owned = owner != nullptr;
    ChooseCaptureFile(owner, false, QString(),
        QStringLiteral("图片文件 (*.gif *.jpg *.jpeg *.bmp);;GIF Image (*.gif);;JPEG Image File (*.jpg);;"
                       "JPEG Image File (*.jpeg);;Bitmaps (*.bmp)"),
        [guard, owned, target = std::move(target), failed = std::move(failed)](const QString& path) {
            // A window that went while its dialog was open takes nothing.
            if (path.isEmpty() || (owned && !guard))
                return;
            // The folder is asked for when the answer arrives, not when the dialog opens, so a
            // change in between is honoured.
            TCaptureWindowsHost& host = CaptureWindowsHost();
            const std::string folder = host.ReceivedFacesFolder ? host.ReceivedFacesFolder() : std::string();
            // An exception must not travel up into Qt's event loop. The target is called inside
            // the block too, so what it throws is logged and reported like a bad file. A cancelled
            // dialog reaches neither target nor failed.
            try {
                const TStoredCapture stored = StoreChatPicture(folder, path, platform::GetTickCount64());
                target(stored.FileName, stored.Digest);
            } catch (const std::exception& e) {
                platform::Log(platform::LogLevel::Warning, "capture", "a picture was not taken: " + path.toStdString() + ": " + e.what());
                if (failed)
                    failed(e.what());
            }
        });
}

// Does nothing for a window that is not open. The remembered pointers clear themselves as the
// forms are deleted.
void CloseCaptureWindows()
{
    if (TCopyScreenForm* form = OpenCapture())
        delete form;
    if (TSelBackForm* form = OpenPicker())
        delete form;
}

void SetCaptureFileChooser(TCaptureFileChooser chooser) { CaptureChooser() = std::move(chooser); }

// An empty path in the answer means the user cancelled. The answer usually comes after this call
// has returned, so whatever it captures must live that long.
void ChooseCaptureFile(QWidget* parent, bool save, const QString& proposed, const QString& filter,
    std::function<void(const QString& path)> answer)
{
    if (CaptureChooser()) {
        CaptureChooser()(parent, save, proposed, filter, std::move(answer));
        return;
    }
    auto* dialog = new QFileDialog(parent);
    // Nobody keeps a pointer to the dialog, so it has to free itself when it closes.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // Saving must accept a name that does not exist yet; opening must not.
    dialog->setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog->setNameFilter(filter);
    if (!proposed.isEmpty())
        dialog->selectFile(proposed);
    // Both handlers need the same answer and the same flag, and both outlive this call, hence the
    // shared pointers. The flag keeps a rejection after a choice from answering a second time.
    auto shared = std::make_shared<std::function<void(const QString&)>>(std::move(answer));
    auto taken = std::make_shared<bool>(false);
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [shared, taken](const QString& path) {
        *taken = true;
        (*shared)(path);
    });
    QObject::connect(dialog, &QFileDialog::rejected, dialog, [shared, taken] {
        if (!*taken)
            (*shared)(QString());
    });
    dialog->open();
}

// The host's language file comes first, then the program's main one. The fallback text is passed
// along to WindowText.
std::string CaptureText(const char* section, const char* key, const char* fallback)
{
    TCaptureWindowsHost& host = CaptureWindowsHost();
    const std::string file = host.LanguageFile ? host.LanguageFile() : MainLanguageFile();
    return WindowText(file, section, key, fallback);
}

} // namespace talvane::windows
