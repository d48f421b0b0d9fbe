// The wizard's window offscreen, on the synthetic camera and microphone: the pages follow the
// devices found, the notices come as boxes that do not stop the window, the camera picture and
// the level meter move on their pages and stop off them, and the finish button writes the
// device file.
#include "mediasetup/mediasetupFrm.h"
#include "platform/Mixer.h"
#include "platform/SyntheticMedia.h"
#include "platform/XmlDocument.h"
#include "tests/ui/controls/support/UiTestSupport.h"
#include "ui/controls/TalvaneButtons.h"
#include "ui/controls/TalvaneMessageBox.h"
#include "ui/controls/TalvaneTrackBar.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPointer>

#include <gtest/gtest.h>

#include <fstream>

using namespace talvane::mediasetup;

namespace {

// A kind that is switched off keeps its list function unset, which the wizard takes as no device
// found. Microphones and speakers go on or off together. The lists differ in length, one
// microphone against two speakers, so a mix-up of the two shows in the counts.
TDeviceSource Devices(bool cameras, bool audio)
{
    TDeviceSource s;
    if (cameras)
        s.Cameras = [] { return std::vector<std::string> { "cam A", "cam B" }; };
    if (audio) {
        s.Microphones = [] { return std::vector<std::string> { "mic A" }; };
        s.Speakers = [] { return std::vector<std::string> { "spk A", "spk B" }; };
    }
    return s;
}

class MediaSetupForm : public ::testing::Test {
protected:
    static void SetUpTestSuite() { uitest::App(); }
    // Sources, mixer and box handler are set for the whole process, so they have to be in place
    // before Make builds a form.
    void SetUp() override
    {
        // Whatever the machine has, the media layer opens the synthetic sources.
        platform::SyntheticMediaOptions o;
        o.force = true;
        o.audioPacketMs = 40;
        platform::SetSyntheticMediaOptions(o);
        // Each call hands out a new fake mixer with both lines unmuted at known volumes, so the
        // machine's real sound settings are neither read nor moved.
        platform::SetSharedMixerFactory([]() -> std::shared_ptr<platform::Mixer> {
            auto m = std::make_shared<platform::FakeMixer>();
            m->SetLine(platform::MixerLine::Master, platform::MixerVolume { 30000, 30000, false });
            m->SetLine(platform::MixerLine::Microphone, platform::MixerVolume { 20000, 20000, false });
            return m;
        });
        // The handler only records the text and returns at once, so a click that raises a box runs
        // on to its end. It holds this fixture's pointer and must not outlive it.
        talvane::ui::SetMessageBoxHandler([this](const talvane::ui::TMessageBoxCall& call, talvane::ui::TBoxAnswer) {
            boxes_.push_back(call.Text);
        });
        language_ = uitest::BuildProgramFolder() + "Languages/CHT.ini";
    }
    // Puts the process-wide hooks back for the next test. The box handler in particular would
    // otherwise write into the boxes_ of a destroyed fixture.
    void TearDown() override
    {
        talvane::ui::SetMessageBoxHandler({});
        platform::SetSharedMixerFactory(nullptr);
        platform::SetSyntheticMediaOptions({});
    }

    // The language is loaded before the window shows, as the texts come from that file. The form
    // gets the test's own temporary folder as its home, and there it writes the device file.
    std::unique_ptr<TmediasetupForm> Make(bool cameras, bool audio)
    {
        auto form = std::make_unique<TmediasetupForm>(folder_.Path(), Devices(cameras, audio));
        form->LoadLanguage(language_);
        form->show();
        return form;
    }

    uitest::TempFolder folder_;
    std::string language_;
    std::vector<std::string> boxes_;
};

TEST_F(MediaSetupForm, TakesItsTextsFromTheLanguageFile)
{
    auto form = Make(true, true);
    EXPECT_EQ(form->windowTitle(), QStringLiteral("音频视频调节向导"));
    EXPECT_EQ(form->ApplicationTitle(), QStringLiteral("音频视频调节向导"));
    EXPECT_EQ(form->findChild<QAbstractButton*>("BTPrev")->text(), QStringLiteral("上一步(&B)"));
    EXPECT_EQ(form->findChild<QAbstractButton*>("BTNext")->text(), QStringLiteral("下一步(&N)"));
    EXPECT_EQ(form->findChild<QAbstractButton*>("BTCancel")->text(), QStringLiteral("取消"));
    EXPECT_EQ(form->findChild<QAbstractButton*>("BTTestSpeaker")->text(), QStringLiteral("单击测试扬声器(&T)"));
    EXPECT_EQ(form->findChild<QGroupBox*>("GroupBox1")->title(), QStringLiteral("扬声器音量(&V)"));
    EXPECT_EQ(form->findChild<QGroupBox*>("GroupBox2")->title(), QStringLiteral("麦克风量(&M)"));
    // The pattern takes Label followed by digits only, so labels with other names stay out of the
    // count. The 22 match the keys Label1 to Label22 of the language file.
    const auto labels = form->findChildren<QLabel*>(QRegularExpression("^Label\\d+$"));
    EXPECT_EQ(labels.size(), 22);
    for (QLabel* l : labels)
        EXPECT_FALSE(l->text().isEmpty()) << l->objectName().toStdString();
    EXPECT_FALSE(form->findChild<QAbstractButton*>("BTPrev")->isEnabled());
}

TEST_F(MediaSetupForm, WalksThePagesAndSavesTheChoice)
{
    auto form = Make(true, true);
    std::vector<TPage> shown;
    form->OnPageShown = [&](TPage p) { shown.push_back(p); };
    form->BTNextClick();
    auto* cameras = form->findChild<QComboBox*>("CBCamera");
    EXPECT_EQ(cameras->count(), 2);
    // Index 1 is "cam B"; it comes back at the end as DeviceID 1 with that name. The choice is
    // made off the default 0, so a lost selection would show.
    cameras->setCurrentIndex(1);

    // The camera picture runs on its page only.
    form->BTNextClick();
    ASSERT_EQ(form->Page(), TPage::SetCamera);
    // Frames arrive only while events are pumped, hence the wait. Two frames, not one, show that
    // the picture moves.
    EXPECT_TRUE(uitest::PumpUntil([&] { return form->FramesShown() >= 2; }, 5000));
    EXPECT_TRUE(form->VideoCap()->HasPicture());
    form->BTNextClick();
    EXPECT_FALSE(form->Media().PreviewRunning());

    form->BTNextClick();
    ASSERT_EQ(form->Page(), TPage::SelAudioDevice);
    auto* mics = form->findChild<QComboBox*>("CBMic");
    auto* speakers = form->findChild<QComboBox*>("CBSpeaker");
    EXPECT_EQ(mics->count(), 1) << "microphones from the recording list";
    EXPECT_EQ(speakers->count(), 2) << "speakers from the playing list";
    // Picks "spk B", while the only microphone is left at its preset entry and is saved as 0.
    speakers->setCurrentIndex(1);

    // The test sound plays until stopped, and leaving the page stops it.
    form->BTNextClick();
    auto* test = form->findChild<QAbstractButton*>("BTTestSpeaker");
    form->BTTestSpeakerClick();
    EXPECT_TRUE(form->Media().TonePlaying());
    EXPECT_EQ(test->text(), QStringLiteral("停止(&S)"));
    form->BTTestSpeakerClick();
    EXPECT_FALSE(form->Media().TonePlaying());
    EXPECT_EQ(test->text(), QStringLiteral("单击测试扬声器(&T)"));
    // Starts the sound a third time, so that the page is left while it plays. Both the tone and
    // the button's caption have to go back, or the page would later offer to stop a silent
    // speaker.
    form->BTTestSpeakerClick();
    form->BTNextClick();
    EXPECT_FALSE(form->Media().TonePlaying());
    EXPECT_EQ(test->text(), QStringLiteral("单击测试扬声器(&T)"));

    // The microphone moves the meter; leaving the page either way stops it.
    ASSERT_EQ(form->Page(), TPage::TestMic);
    // Moves alone could all be at zero, so the peak must be above zero as well.
    EXPECT_TRUE(uitest::PumpUntil([&] { return form->LevelMoves() >= 2 && form->Level()->PeakValue() > 0; }, 5000));
    form->BTPrevClick();
    EXPECT_FALSE(form->Media().MicLoopRunning());
    // Coming back to the page has to start the loop again, which shows that stopping it on the way
    // out was not final.
    form->BTNextClick();
    EXPECT_TRUE(form->Media().MicLoopRunning());
    form->BTNextClick();
    EXPECT_FALSE(form->Media().MicLoopRunning());

    ASSERT_EQ(form->Page(), TPage::Competed);
    EXPECT_EQ(form->findChild<QAbstractButton*>("BTNext")->text(), QStringLiteral("完成"));
    EXPECT_EQ(form->findChild<QLabel*>("Label20")->text(), QStringLiteral("您已完成摄像头、麦克风和扬声器的设置。"));
    QPointer<TmediasetupForm> alive(form.get());
    // On the last page the next button is the finish button, so this same click method now saves
    // and closes.
    form->BTNextClick();
    EXPECT_FALSE(form->isVisible()) << "the finish button closes the wizard";

    platform::XmlDocument doc;
    doc.LoadFromFile(folder_.Path() + "mediasetups.XML");
    EXPECT_EQ(doc.Root().Child("VideoDevice").AttributeOr("DeviceID", ""), "1");
    EXPECT_EQ(doc.Root().Child("VideoDevice").AttributeOr("DeviceName", ""), "cam B");
    EXPECT_EQ(doc.Root().Child("MicDevice").AttributeOr("DeviceID", ""), "0");
    EXPECT_EQ(doc.Root().Child("SpeakerDevice").AttributeOr("DeviceID", ""), "1");
    EXPECT_EQ(doc.Root().Child("SpeakerDevice").AttributeOr("DeviceName", ""), "spk B");
    // With every device present and the save done, no notice and no failure text may have come up.
    EXPECT_TRUE(boxes_.empty());
}

TEST_F(MediaSetupForm, WithoutDevicesTheNoticesComeAndNothingIsChosen)
{
    auto form = Make(false, false);
    // One click jumps over both camera pages, since there is no camera to choose or show.
    form->BTNextClick();
    EXPECT_EQ(form->Page(), TPage::AudioSetAttension);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0], "没有在您的机器上检测到任何视频捕获设备！");
    form->BTPrevClick();
    EXPECT_EQ(form->Page(), TPage::First);
    // Going forward from the start looks for cameras again and repeats the notice. The boxes are
    // then camera, camera, sound: three in all, with the sound text at index 2.
    form->BTNextClick();
    form->BTNextClick();
    EXPECT_EQ(form->Page(), TPage::Competed);
    ASSERT_EQ(boxes_.size(), 3u);
    EXPECT_EQ(boxes_[2], "没有在您的机器上检测到任何声音设备！");
    // The last page does not claim a finished set-up.
    auto* title = form->findChild<QLabel*>("Label19");
    auto* text = form->findChild<QLabel*>("Label20");
    ASSERT_TRUE(title && text);
    EXPECT_EQ(title->text(), QStringLiteral("没有检测到设备"));
    EXPECT_EQ(text->text(), QStringLiteral("没有检测到摄像头、麦克风和扬声器，无法完成设置。请连接设备后再次运行本向导。"));
    form->BTNextClick();
    platform::XmlDocument doc;
    doc.LoadFromFile(folder_.Path() + "mediasetups.XML");
    // A missing device is written as -1, not left out, so all three elements exist in the file.
    for (const char* e : { "VideoDevice", "MicDevice", "SpeakerDevice" })
        EXPECT_EQ(doc.Root().Child(e).AttributeOr("DeviceID", ""), "-1") << e;
}

TEST_F(MediaSetupForm, AnUnwritableFileKeepsTheWizardOpenOnItsLastPage)
{
    // The save has to read the existing file first, so a broken one makes it fail without touching
    // any folder permissions.
    std::ofstream(folder_.Path() + "mediasetups.XML", std::ios::binary) << "<broken";
    auto form = Make(false, false);
    // Without devices two clicks reach the last page, so the third already tries to save. It has
    // to leave the wizard on that page.
    form->BTNextClick();
    form->BTNextClick();
    form->BTNextClick();
    ASSERT_EQ(form->Page(), TPage::Competed);
    // Drops the texts of the clicks so far, so the one box counted below belongs to the next save
    // attempt.
    boxes_.clear();
    form->BTNextClick();
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->Page(), TPage::Competed);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_NE(boxes_[0].find("mediasetups.XML"), std::string::npos);
}

TEST_F(MediaSetupForm, CancelSavesNothing)
{
    auto form = Make(true, true);
    // Seven clicks lead from the first page to the eighth. One more would be the finish click and
    // would write the file.
    for (int i = 0; i < 7; ++i)
        form->BTNextClick();
    ASSERT_EQ(form->Page(), TPage::Competed);
    form->BTCancelClick();
    EXPECT_FALSE(form->isVisible());
    EXPECT_FALSE(std::ifstream(folder_.Path() + "mediasetups.XML").good());
}

} // namespace
