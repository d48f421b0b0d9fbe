// talvane-gallery OUTPUT-FOLDER [--program-folder DIR] [--only NAME]...
// Renders every registered page (offscreen unless QT_QPA_PLATFORM says otherwise) into
// OUTPUT-FOLDER and prints each file written.
#include "tools/gallery/Gallery.h"

#include <QElapsedTimer>

#include "platform/qt/QtMainThread.h"
#include "ui/controls/TalvaneHint.h"
#include "ui/controls/TalvaneSkinFrm.h"
#include "ui/controls/TalvaneMenus.h"
#include "ui/controls/TalvaneUIShared.h"

#include <QApplication>

#include <unistd.h>
#include <QDir>
#include <QPainter>
#include <QWidget>

#include <cstdio>
#include <map>

namespace gallery {

namespace {

// Collects the gallery's pages by name and runs them one after another against a single TGallery,
// which saves what they draw. Pages register from static initialisers in other source files,
// before main, so the map is a local static that exists from its first use whatever the
// initialisation order. Being a sorted map, it makes pages run in name order. main prepares the
// environment, the application and its texts and hooks before the first page, and lets pending
// events run after each page so that little carries over to the next.
std::map<std::string, TGalleryPage>& Pages()
{
    static std::map<std::string, TGalleryPage> pages;
    return pages;
}

} // namespace

// Returns an int only so that the page macro can call it from a static initialiser. A second page
// with the same name replaces the first.
int RegisterGalleryPage(const char* name, TGalleryPage page)
{
    Pages()[name] = std::move(page);
    return 0;
}

bool PumpUntil(const std::function<bool()>& done, int ms)
{
    QElapsedTimer t;
    t.start();
    // done is tested before any event runs, so a condition that already holds returns at once.
    // With an empty done the loop runs for the full time.
    while (!(done && done()) && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // Asked once more, since the last round of events may have met the condition just as the time
    // ran out. An empty done gives false.
    return done && done();
}

void PumpFor(int ms) { PumpUntil({}, ms); }

void Settle()
{
    // Deferred deletes are sent explicitly because processEvents alone may leave them waiting
    // outside a running event loop. Several rounds catch events posted by the round before.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
}

TGallery::TGallery(QString folder)
    : folder_(std::move(folder))
{
    QDir().mkpath(folder_);
}

void TGallery::SaveWindow(QWidget& widget, const QString& name)
{
    if (!widget.isVisible() && widget.isWindow())
        widget.show();
    Settle();
    // ARGB32 gives the image an alpha channel, which the clipping below needs: writing 0 there
    // makes a pixel fully transparent.
    QImage image = widget.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    // A skinned window's outline (offscreen windows have no shapes of their own).
    const auto* skinned = qobject_cast<const talvane::ui::TTalvaneSkinForm*>(&widget);
    const QRegion mask = skinned ? skinned->FrameRegion() : widget.mask();
    // An empty region means no outline is known, and the picture stays whole; so does that of a
    // child widget.
    if (widget.isWindow() && !mask.isEmpty()) {
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (!mask.contains(QPoint(x, y)))
                    image.setPixel(x, y, 0);
    }
    SaveImage(image, name);
}

void TGallery::SaveImage(const QImage& image, const QString& name)
{
    const QString path = folder_ + "/" + name + ".png";
    // A failed save is reported and leaves the path out of both written_ and the printed list.
    if (!image.save(path, "PNG")) {
        std::fprintf(stderr, "gallery: cannot write %s\n", qPrintable(path));
        return;
    }
    written_ << path;
    std::printf("%s\n", qPrintable(path));
}

QStringList TGallery::Skins() const
{
    return { QStringLiteral("Vista"), QStringLiteral("Xp") };
}

} // namespace gallery

int main(int argc, char** argv)
{
    // The platform is chosen while QApplication is constructed, so the variable must be set before
    // that.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The chat window's web view: shared GL contexts before the application, and no sandbox
    // when run as root (the build machines).
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    if (::geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QApplication app(argc, argv);
    platform::InstallQtMainThread();
    talvane::ui::InstallQtChineseTexts();
    talvane::ui::InstallSkinnedMenus();
    QString folder, programFolder;
    QStringList only;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        // An option without its value matches no branch and ends in the usage text, as does a
        // second folder.
        if (args[i] == "--program-folder" && i + 1 < args.size())
            programFolder = args[++i];
        else if (args[i] == "--only" && i + 1 < args.size())
            only << args[++i];
        else if (folder.isEmpty() && !args[i].startsWith("--"))
            folder = args[i];
        else {
            std::fprintf(stderr, "usage: talvane-gallery OUTPUT-FOLDER [--program-folder DIR] [--only NAME]...\n");
            return 2;
        }
    }
    if (folder.isEmpty()) {
        std::fprintf(stderr, "usage: talvane-gallery OUTPUT-FOLDER [--program-folder DIR] [--only NAME]...\n");
        return 2;
    }
    if (!programFolder.isEmpty())
        talvane::ui::SetUIProgramFolder(programFolder.toStdString());
    talvane::ui::TSingleBorderHintWindow::InstallForApplication();
    gallery::TGallery gallery(folder);
    int failed = 0;
    for (auto& [name, page] : gallery::Pages()) {
        // Names are compared whole, so --only TIEForm does not also pick longer names.
        if (!only.isEmpty() && !only.contains(QString::fromStdString(name)))
            continue;
        try {
            page(gallery);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "gallery: %s failed: %s\n", name.c_str(), e.what());
            ++failed;
        }
        // Runs after a failed page too, so its deferred deletes are done before the next page
        // starts.
        gallery::Settle();
    }
    return failed ? 1 : 0;
}
