// The gallery's page registry. A page renders one window or control in its states and saves
// one PNG per state, named <Class>-<state>.png (skinned windows: <Class>-<Skin>-<state>.png).
// A new page is a function in a Gallery<Area>.cpp file:
//
//   TALVANE_GALLERY_PAGE(TMyForm)
//   {
//       TMyForm form;
//       gallery.SaveWindow(form, "TMyForm-normal");
//   }
#pragma once
#include <QImage>
#include <QString>
#include <QStringList>

#include <functional>
#include <string>

class QWidget;

namespace gallery {

class TGallery {
public:
    explicit TGallery(QString folder);
    // A widget as shown (shown first when hidden; a window clipped to its outline, the
    // parts outside it transparent).
    void SaveWindow(QWidget& widget, const QString& name);
    void SaveWidget(QWidget& widget, const QString& name) { SaveWindow(widget, name); }
    void SaveImage(const QImage& image, const QString& name);
    // The skins shipped with the program.
    QStringList Skins() const;
    // Files written so far.
    const QStringList& Written() const { return written_; }

private:
    QString folder_;
    QStringList written_;
};

using TGalleryPage = std::function<void(TGallery&)>;
int RegisterGalleryPage(const char* name, TGalleryPage page);

// Lets pending events (layouts, paints, deferred deletes) run.
void Settle();
// The gallery's only pump (the program itself never runs a loop of its own): runs events
// until done() holds or ms pass; the last done().
bool PumpUntil(const std::function<bool()>& done, int ms);
// Runs events for ms.
void PumpFor(int ms);

} // namespace gallery

#define TALVANE_GALLERY_PAGE(NAME)                                                        \
    static void GalleryPage_##NAME(gallery::TGallery& gallery);                           \
    static const int GalleryPageReg_##NAME = gallery::RegisterGalleryPage(#NAME, GalleryPage_##NAME); \
    static void GalleryPage_##NAME(gallery::TGallery& gallery)
