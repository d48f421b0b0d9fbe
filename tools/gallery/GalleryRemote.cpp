// Remote assistance in the chat windows, in both skins: the sharing side's blocks (invitation,
// share confirmation, sharing with its control pane and a control request to confirm), the
// viewer's invitation, its docked viewer with the peer's desktop before and after control is
// granted, the viewer floating and full screen, and the ended session.
#include "tools/gallery/Gallery.h"
#include "core/session/ClientStateForTests.h"

#include "ui/conversation/RemoteControlFrm.h"
#include "ui/conversation/StandaloneChatHost.h"
#include "ui/conversation/TalkingForms.h"
#include "ui/conversation/TalkingFrm.h"

#include "core/common/TalvaneTypes.h"
#include "core/session/TalvaneClient.h"
#include "ui/controls/TalvaneUIShared.h"

#include <QLinearGradient>
#include <QPainter>
#include <QUrl>

using namespace talvane;
using namespace talvane::conversation;

namespace {

// Plays a remote-assistance session from both ends without a peer: the page calls the chat
// windows' handlers itself, step by step, and saves the window between steps. GalleryRemoteLink
// stands in for a click on a link in the chat, and RemoteDesktop paints the screen that the viewer
// receives. SaveRemoteInSkins changes the window's skin as it goes and does not put the old one
// back, so the next step starts in the last skin set. The steps build on each other; moving one
// changes the pictures after it.
void SaveRemoteInSkins(gallery::TGallery& gallery, ui::TTalvaneSkinForm& window, const QString& suffix)
{
    for (const QString& skin : gallery.Skins()) {
        try {
            window.SetSkinName(skin.toStdString());
        } catch (const std::exception&) {
            continue;   // a skin that does not load is left out of the pictures
        }
        gallery::PumpFor(300);
        gallery.SaveWindow(window, "TTalkingForm-" + skin + suffix);
    }
}

// A desktop of the peer: a background, two windows and a task bar, as the talk delivers it.
TBitmap RemoteDesktop(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient sky(0, 0, 0, height);
    sky.setColorAt(0, QColor("#3f6fa8"));
    sky.setColorAt(1, QColor("#9cc3e6"));
    p.fillRect(image.rect(), sky);
    auto window = [&](QRect r, const QString& title, const QColor& bar) {
        p.fillRect(r, QColor("#f4f4f4"));
        p.fillRect(QRect(r.left(), r.top(), r.width(), 22), bar);
        p.setPen(Qt::white);
        p.drawText(QRect(r.left() + 8, r.top(), r.width() - 16, 22), Qt::AlignVCenter, title);
        p.setPen(QColor("#c8c8c8"));
        // QRect::bottom() is top + height - 1. The first window has top 50 and height 260, so
        // bottom is 309 and the lines run from y = 86 in steps of 18 to 284, twelve of them.
        for (int y = r.top() + 36; y < r.bottom() - 10; y += 18)
            p.drawLine(r.left() + 12, y, r.right() - 40, y);
    };
    window(QRect(60, 50, 380, 260), QStringLiteral("记事本 - 报告.txt"), QColor("#2b579a"));
    window(QRect(300, 200, 420, 300), QStringLiteral("文件管理器"), QColor("#217346"));
    p.fillRect(QRect(0, height - 32, width, 32), QColor("#20242a"));
    p.fillRect(QRect(6, height - 27, 60, 22), QColor("#3c8dde"));
    // Painting has to be finished before the pixels are read below.
    p.end();
    TBitmap b;
    b.Width = width;
    b.Height = height;
    b.PixelFormat = TBitmap::pf32bit;
    // Format_RGB32 takes four bytes a pixel and needs no row padding, so this equals the image's
    // own row length: 3200 for a width of 800.
    b.Stride = width * 4;
    // Copies the bytes, since image ends with this function. At 800 by 600 that is 1,920,000
    // bytes.
    b.Pixels.assign(image.constBits(), image.constBits() + size_t(b.Stride) * height);
    return b;
}

// Runs the link a user would click: the word RCSendAccept and mission id 7 give
// about:blankRCSendAccept_7. Without a remote mission nothing happens.
void GalleryRemoteLink(TTalkingForm& form, const char* word)
{
    if (form.RemoteMission())
        form.ExecuteChatLink(QUrl(QString::fromStdString(std::string("about:blank") + word + "_" + form.RemoteMission()->MissionId())));
}

} // namespace

TALVANE_GALLERY_PAGE(RemoteAssistance)
{
    talvane::SetProgramFolder(ui::UIProgramFolder());
    TTalvaneClient client;
    TClientStateForTests::SetLoginName(client, "10001");
    TStandaloneChatHost host(client);

    // The sharing side.
    TTalkingForm* owner = OpenTalkingForm("10002", true);
    if (!owner)
        return;
    owner->resize(640, 560);
    // The session's blocks appear in the chat view, so the steps wait until it is ready.
    gallery::PumpUntil([owner] { return owner->IsViewReady(); }, 30000);
    owner->RemoteControlRequestSent();
    owner->RemoteControlResponseReceived(true);
    owner->RemoteControlConnected();
    gallery::PumpFor(600);
    SaveRemoteInSkins(gallery, *owner, "-remote-owner-confirm");
    // The sharing user's own consent, which belongs between the confirmation just pictured and the
    // control request below.
    GalleryRemoteLink(*owner, "RCSendAccept");
    owner->RemoteControlControlRequestSent();
    owner->RemoteControlControlResponseReceived(true);
    gallery::PumpFor(600);
    SaveRemoteInSkins(gallery, *owner, "-remote-owner-sharing");
    owner->RemoteControlBeControlResponseReceived(true);
    gallery::PumpFor(400);
    SaveRemoteInSkins(gallery, *owner, "-remote-owner-controlled");
    owner->RemoteControlStopped(false);
    gallery::PumpFor(600);
    SaveRemoteInSkins(gallery, *owner, "-remote-owner-ended");

    // The viewing side.
    TTalkingForm* viewer = OpenTalkingForm("10003", true);
    if (!viewer)
        return;
    viewer->resize(640, 560);
    gallery::PumpUntil([viewer] { return viewer->IsViewReady(); }, 30000);
    viewer->RemoteControlRequestReceived();
    gallery::PumpFor(600);
    SaveRemoteInSkins(gallery, *viewer, "-remote-viewer-invited");
    viewer->RemoteControlResponseReceived(true);
    // The size goes first and matches the image that follows, which covers the full 800 by 600
    // from 0, 0.
    viewer->RemoteControlScreenSizeReceived(800, 600);
    viewer->RemoteControlScreenImage(0, 0, 800, 600, RemoteDesktop(800, 600));
    viewer->resize(1280, 700);
    gallery::PumpFor(800);
    SaveRemoteInSkins(gallery, *viewer, "-remote-viewer-docked");
    viewer->RemoteControlControlRequestReceived();
    viewer->RemoteControlControlResponseReceived(true);
    viewer->RemoteControlBeControlResponseReceived(true);
    gallery::PumpFor(600);
    SaveRemoteInSkins(gallery, *viewer, "-remote-viewer-controlling");

    // Without a viewer window the floating and full-screen pictures are left out. They are saved
    // once each, not once per skin.
    if (TRemoteControlForm* window = RemoteControlForm()) {
        viewer->FloatRemoteViewer();
        gallery::PumpFor(400);
        gallery.SaveWindow(*window, "TRemoteControlForm-floating");
        viewer->ShowRemoteViewerFullScreen();
        gallery::PumpFor(400);
        gallery.SaveWindow(*window, "TRemoteControlForm-fullscreen");
        // Docked again before the session stops, so the ended state is pictured with the viewer
        // back in the chat window.
        viewer->DockRemoteViewer();
        gallery::PumpFor(300);
    }
    viewer->RemoteControlStopped(true);
    gallery::PumpFor(600);
    SaveRemoteInSkins(gallery, *viewer, "-remote-viewer-ended");
    // Called while host and client, on which the chat windows were opened, still exist.
    CloseAllTalkingForms();
}
