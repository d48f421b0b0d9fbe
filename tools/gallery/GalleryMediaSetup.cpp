// Gallery pages of the device set-up wizard: each of its pages in both skins, on the synthetic
// camera and microphone (the picture and the meter as they run) and an in-memory mixer.
#include "tools/gallery/Gallery.h"

#include "mediasetup/mediasetupFrm.h"
#include "platform/Mixer.h"
#include "platform/SyntheticMedia.h"
#include "ui/controls/TalvaneUIShared.h"

using namespace talvane::mediasetup;

// Clicks through the set-up wizard in each skin and saves a picture of the page it stands on at
// each step. Synthetic media, a fake mixer and fixed device names are put in place before a form
// is built, so the pictures do not hang on the machine's hardware. A shorter pass then opens the
// wizard with no device functions set. The media options and the mixer factory are global, so they
// are reset at the end.
TALVANE_GALLERY_PAGE(TmediasetupForm)
{
    platform::SyntheticMediaOptions options;
    options.force = true;
    options.audioPacketMs = 40;
    platform::SetSyntheticMediaOptions(options);
    platform::SetSharedMixerFactory([]() -> std::shared_ptr<platform::Mixer> {
        auto m = std::make_shared<platform::FakeMixer>();
        m->SetLine(platform::MixerLine::Master, platform::MixerVolume { 42000, 42000, false });
        m->SetLine(platform::MixerLine::Microphone, platform::MixerVolume { 30000, 30000, false });
        return m;
    });
    TDeviceSource devices;
    devices.Cameras = [] { return std::vector<std::string> { "USB 摄像头", "笔记本内置摄像头" }; };
    devices.Microphones = [] { return std::vector<std::string> { "HDA Intel PCH: ALC892 Analog" }; };
    devices.Speakers = [] { return std::vector<std::string> { "HDA Intel PCH: ALC892 Analog", "HDMI 0" }; };
    const std::string folder = talvane::ui::UIProgramFolder();
    for (const QString& skin : gallery.Skins()) {
        TmediasetupForm form(folder, devices);
        form.SetSkinName(skin.toStdString());
        form.LoadLanguage(folder + "Languages/CHT.ini");
        form.show();
        for (int i = 0; i < kPageCount; ++i) {
            // The name comes from the page the form is really on, not from i, so it stays right
            // when the wizard skips a page. fromLatin1 reads up to a zero, so PageName's text must
            // be zero-terminated.
            const QString name = "TmediasetupForm-" + skin + "-" + QString::fromLatin1(PageName(form.Page()).data());
            if (form.Page() == TPage::SetCamera)
                gallery::PumpUntil([&] { return form.FramesShown() >= 3; }, 3000);
            if (form.Page() == TPage::TestSpeaker) {
                gallery.SaveWindow(form, name);
                // The same handler runs twice: the second picture falls between the two clicks,
                // and the wizard moves on after the second.
                form.BTTestSpeakerClick();
                gallery.SaveWindow(form, name + "-playing");
                form.BTTestSpeakerClick();
            } else {
                if (form.Page() == TPage::TestMic)
                    gallery::PumpUntil([&] { return form.LevelMoves() >= 3; }, 3000);
                gallery.SaveWindow(form, name);
            }
            form.BTNextClick();
        }
    }
    // No devices at all: the camera and sound pages are skipped with a notice each.
    {
        TmediasetupForm form(folder, TDeviceSource {});
        form.LoadLanguage(folder + "Languages/CHT.ini");
        form.show();
        form.BTNextClick();
        gallery.SaveWindow(form, "TmediasetupForm-Vista-nocamera");
        gallery::Settle();
    }
    platform::SetSharedMixerFactory(nullptr);
    platform::SetSyntheticMediaOptions({});
}
