/*
 * Keeps at most one options form tracked at a time and prepares head pictures for use. Showing,
 * reloading and closing all go through one shared guarded pointer, so they act on the same form or
 * find none. Picture preparation is separate: it returns a path to use and throws when a picture
 * cannot be used.
 */
#include "ui/windows/options/OptionsWindows.h"

#include "platform/Tick.h"
#include "ui/windows/messages/MessageWindows.h"
#include "ui/windows/options/OptionsFrm.h"

#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QPointer>

#include <algorithm>
#include <stdexcept>

namespace talvane::windows {

namespace {

QPointer<TOptionsForm>& OpenOptionsForm()
{
    // QPointer turns null when the form is destroyed, by whatever route, so a stale address is
    // never returned.
    static QPointer<TOptionsForm> form;
    return form;
}

} // namespace

TOptionsWindowsHost& OptionsWindowsHost()
{
    static TOptionsWindowsHost host;
    return host;
}

TOptionsForm* OptionsForm() { return OpenOptionsForm().data(); }

TOptionsForm* ShowOptionsForm(int startPage)
{
    if (TOptionsForm* open = OptionsForm()) {
        open->raise();
        open->activateWindow();
        return open;
    }
    TOptionsWindowsHost& host = OptionsWindowsHost();
    auto* form = new TOptionsForm(host.MainWindow ? host.MainWindow() : nullptr);
    OpenOptionsForm() = form;
    form->SetStartPage(startPage);
    form->LoadSettings();
    form->ShowPage(startPage);
    const QRect work = MessageWindowsWorkArea();
    // Centres within the work area: left 0, width 1920 and a form 800 wide give x = 560.
    form->move(work.left() + (work.width() - form->width()) / 2, work.top() + (work.height() - form->height()) / 2);
    form->open();
    return form;
}

void ReloadOptionsForm()
{
    if (TOptionsForm* form = OptionsForm()) form->LoadSettings();
}

void CloseOptionsForm()
{
    // Deleting clears the guarded pointer at once, so the next show builds a new form.
    if (TOptionsForm* form = OptionsForm()) delete form;
}

std::string PrepareHeadImageFile(const std::string& chosen, const std::string& tempFolder)
{
    const QString path = QString::fromStdString(chosen);
    // GIFs keep their original path, since saving as JPEG would lose any animation.
    if (QFileInfo(path).suffix().compare("gif", Qt::CaseInsensitive) == 0) return chosen;
    QImageReader reader(path);
    // A picture of a few kilobytes may claim a huge size: nothing above this is decoded.
    const QSize size = reader.size();
    if (size.isValid() && (size.width() > 8192 || size.height() > 8192))
        throw std::runtime_error("the picture is too large: " + chosen);
    QImage image = reader.read();
    if (image.isNull()) throw std::runtime_error("the picture cannot be read: " + chosen);
    if (image.width() > 96 && image.height() > 96) {
        // Crops the centred square: 400x300 gives side 300 from x = 50, y = 0.
        const int side = std::min(image.width(), image.height());
        image = image.copy((image.width() - side) / 2, (image.height() - side) / 2, side, side);
    }
    const QImage thumbnail = image.scaled(96, 96, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                 .convertToFormat(QImage::Format_RGB32);
    // The name is appended directly, so tempFolder must end with a separator.
    const std::string target = tempFolder + "TMP" + std::to_string(platform::GetTickCount64()) + ".JPG";
    if (!thumbnail.save(QString::fromStdString(target), "JPEG", 80))
        throw std::runtime_error("the head image cannot be written: " + target);
    return target;
}

} // namespace talvane::windows
