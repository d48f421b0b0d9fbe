// The chat window beside its talks, in both skins: an audio talk with its level meters (the
// microphone switched off), a video talk with both pictures, and the peer pane's menu with
// the snapshot item and my pane's menu with the picture quality, and the floating video window.
#include "tools/gallery/GalleryChatSupport.h"

#include "core/common/TalvaneTypes.h"
#include "ui/conversation/VideoFrm.h"

#include <QMenu>

using namespace talvane;
using namespace talvane::conversation;

namespace {

// A camera-like picture: a face on a blue ground, 24 bits, rows top first.
TBitmap GaugeGalleryFrame(int width, int height, uint8_t tint)
{
    TBitmap b;
    b.Width = width;
    b.Height = height;
    b.PixelFormat = TBitmap::pf24bit;
    b.Stride = width * 3;
    b.Pixels.resize(size_t(b.Stride) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* px = &b.Pixels[size_t(y) * b.Stride + size_t(x) * 3];
            const int dx = x - width / 2, dy = y - height * 2 / 5;
            const bool face = dx * dx * 9 + dy * dy * 6 < width * width / 2;
            px[0] = face ? 0xA5 : uint8_t(0x90 + tint);
            px[1] = face ? 0xC9 : uint8_t(0x60 + y * 40 / height);
            px[2] = face ? 0xF1 : uint8_t(0x30);
        }
    return b;
}

} // namespace

TALVANE_GALLERY_PAGE(TalkGauges)
{
    gallery::TGalleryChat chat;
    TTalkingForm* form = chat.form;
    if (!form)
        return;

    form->TalkRequestSent(TTalkKind::Audio);
    form->TalkResponseReceived(TTalkKind::Audio, true);
    form->TalkConnected(TTalkKind::Audio);
    form->AudioLevelArrived(false, 42000);
    form->SetMicrophoneOn(false);
    gallery::PumpFor(800);
    gallery::SaveChatInSkins(gallery, *form, "TTalkingForm-", "-audio-levels");
    form->TalkStopped(TTalkKind::Audio, true);

    form->TalkRequestSent(TTalkKind::Video);
    form->TalkResponseReceived(TTalkKind::Video, true);
    form->TalkConnected(TTalkKind::Video);
    form->VideoFrameArrived(false, GaugeGalleryFrame(176, 144, 0));
    form->VideoFrameArrived(true, GaugeGalleryFrame(176, 144, 0x40));
    gallery::PumpFor(800);
    gallery::SaveChatInSkins(gallery, *form, "TTalkingForm-", "-video-talk");

    // The panes' menus as they open during the talk.
    for (const char* name : { "ppYourOptions", "ppMyOptions" }) {
        auto* menu = form->findChild<QMenu*>(QLatin1String(name));
        auto* button = form->findChild<QWidget*>(QLatin1String(name[2] == 'Y' ? "SpbForYourInfo" : "SpbForMyInfo"));
        if (!menu || !button)
            continue;
        QMetaObject::invokeMethod(button, "click");
        gallery::PumpFor(300);
        if (name[2] == 'M')
            if (auto* quality = form->findChild<QMenu*>(QStringLiteral("miVideoSet"))) {
                menu->setActiveAction(quality->menuAction());
                quality->popup(menu->mapToGlobal(menu->actionGeometry(quality->menuAction()).topRight()));
                gallery::PumpFor(300);
                gallery.SaveWidget(*quality, QStringLiteral("TTalkingForm-video-quality-menu"));
                quality->hide();
            }
        gallery.SaveWidget(*menu, QLatin1String("TTalkingForm-") + QLatin1String(name + 2) + QStringLiteral("-video-menu"));
        menu->hide();
    }
    // The peer's pictures floated into the video window, in each skin.
    form->ToggleVideoForm();
    if (TVideoForm* video = VideoForm()) {
        form->VideoFrameArrived(false, GaugeGalleryFrame(176, 144, 0));
        gallery::PumpFor(500);
        gallery::SaveChatInSkins(gallery, *video, "TVideoForm-", "-floating");
        form->ToggleVideoForm();
    }
    form->TalkStopped(TTalkKind::Video, true);
}
