// The track bar (meter, thumb, drag, disabling, recolouring) and the volume controls over a
// mixer: reading, writing at every move, changes made elsewhere arriving through the socket
// notifier, and the controls disabled without a mixer or a line.
#include "ui/controls/TalvaneTrackBar.h"
#include "tests/ui/controls/support/UiTestSupport.h"

#include <QMouseEvent>

#include <gtest/gtest.h>

using namespace talvane::ui;
using platform::FakeMixer;
using platform::MixerLine;
using platform::MixerState;
using platform::MixerVolume;

namespace {

class TrackBar : public ::testing::Test {
protected:
    static void SetUpTestSuite() { uitest::App(); }
};

QRgb PixelAt(QWidget& w, int x, int y)
{
    return w.grab().toImage().pixel(x, y) & 0xFFFFFF;
}

void Drag(QWidget& w, const QPoint& from, const QList<QPoint>& moves, bool release = true)
{
    uitest::SendMouse(w, QEvent::MouseButtonPress, from, Qt::LeftButton);
    for (const QPoint& p : moves) uitest::SendMouse(w, QEvent::MouseMove, p, Qt::LeftButton);
    if (release) uitest::SendMouse(w, QEvent::MouseButtonRelease, moves.isEmpty() ? from : moves.back(), Qt::LeftButton);
}

std::shared_ptr<FakeMixer> Mixer(std::optional<MixerVolume> master, std::optional<MixerVolume> microphone)
{
    auto fake = std::make_shared<FakeMixer>();
    fake->SetLine(MixerLine::Master, master);
    fake->SetLine(MixerLine::Microphone, microphone);
    return fake;
}

} // namespace

TEST_F(TrackBar, PositionFiresOnChangeOnlyForANewValue)
{
    TTalvaneTrackBar bar;
    std::vector<int> seen;
    bar.OnChange = [&](TTalvaneTrackBar& b) { seen.push_back(b.Position()); };
    bar.SetPosition(0);
    EXPECT_TRUE(seen.empty());
    bar.SetPosition(1200);
    bar.SetPosition(1200);
    bar.SetPosition(7);
    EXPECT_EQ(seen, (std::vector<int>{1200, 7}));  // the value is stored before the event
    EXPECT_EQ(bar.size(), QSize(200, 20));
}

TEST_F(TrackBar, MeterPaintsGreenYellowAndRed)
{
    TTalvaneTrackBar bar;
    bar.SetMaxValue(100);
    bar.SetShowTrackBar(false);
    bar.SetPeakValue(90);  // ends at 180 of 200
    const QRgb green = 0x00FF00, yellow = 0xFFFF00, red = 0xFF0000, white = 0xFFFFFF;
    EXPECT_EQ(PixelAt(bar, 3, 10), green);
    EXPECT_EQ(PixelAt(bar, 99, 10), green);
    EXPECT_EQ(PixelAt(bar, 101, 10), yellow);
    EXPECT_EQ(PixelAt(bar, 162, 10), red);
    EXPECT_EQ(PixelAt(bar, 181, 10), white);   // past the meter's end
    EXPECT_EQ(PixelAt(bar, 4, 10), white);     // a grid line
    EXPECT_EQ(PixelAt(bar, 0, 10), 0xBBBBBB);  // the frame
    bar.SetPeakValue(0);
    EXPECT_EQ(PixelAt(bar, 3, 10), green);     // the stub
    EXPECT_EQ(PixelAt(bar, 50, 10), white);
}

TEST_F(TrackBar, DraggingTheThumbSetsThePositionWithinTheRange)
{
    TTalvaneTrackBar bar;
    bar.SetMinValue(100);
    bar.SetMaxValue(200);
    bar.SetPosition(150);
    EXPECT_EQ(bar.ThumbRect(), QRect(96, 0, 8, 20));
    int changes = 0;
    bar.OnChange = [&](TTalvaneTrackBar&) { ++changes; };
    Drag(bar, {100, 10}, {{148, 10}}, false);
    EXPECT_TRUE(bar.Dragging());
    EXPECT_EQ(bar.DownX(), 4);
    EXPECT_EQ(bar.Position(), 175);  // 100 + 144 / 192 * 100
    EXPECT_EQ(changes, 1);
    uitest::SendMouse(bar, QEvent::MouseMove, {900, 10}, Qt::LeftButton);
    EXPECT_EQ(bar.Position(), 200);
    uitest::SendMouse(bar, QEvent::MouseMove, {-900, 10}, Qt::LeftButton);
    EXPECT_EQ(bar.Position(), 100);
    uitest::SendMouse(bar, QEvent::MouseButtonRelease, {-900, 10}, Qt::LeftButton);
    EXPECT_FALSE(bar.Dragging());
    EXPECT_EQ(bar.DownX(), -1);
    EXPECT_EQ(changes, 3);
    // A press beside the thumb does not grab it.
    Drag(bar, {150, 10}, {{190, 10}});
    EXPECT_EQ(bar.Position(), 100);
    // A thumb as wide as the bar cannot be dragged, and nothing divides by zero.
    bar.SetPeakWidth(200);
    Drag(bar, {5, 10}, {{60, 10}});
    EXPECT_EQ(bar.Position(), 100);
}

TEST_F(TrackBar, DisabledBarIgnoresPeaksAndDrags)
{
    TTalvaneTrackBar bar;
    bar.SetMaxValue(100);
    bar.SetPeakValue(70);
    bar.setEnabled(false);
    EXPECT_EQ(bar.PeakValue(), 0);  // the meter empties
    bar.SetPeakValue(50);
    EXPECT_EQ(bar.PeakValue(), 0);
    Drag(bar, {3, 10}, {{100, 10}});
    EXPECT_EQ(bar.Position(), 0);
    bar.setEnabled(true);
    bar.SetPeakValue(50);
    EXPECT_EQ(bar.PeakValue(), 50);
}

TEST_F(TrackBar, RecolouringTintsFrameAndThumbOnly)
{
    TTalvaneTrackBar bar;
    bar.ApplySkinColor(0xFF0000);  // blue
    EXPECT_EQ(bar.BorderColor(), TintColor(0xBBBBBB, 0xFF0000));
    EXPECT_EQ(bar.BarColor(), TintColor(0xF0F0F0, 0xFF0000));
    EXPECT_NE(bar.BorderColor(), 0xBBBBBBu);
    EXPECT_EQ(bar.PeekColor(), 0x00FF00u);
    EXPECT_EQ(bar.PeekHighColor(), 0x0000FFu);
}

TEST_F(TrackBar, VolumeControlsReadTheirLine)
{
    auto fake = Mixer(MixerVolume{40000, 20000}, MixerVolume{1000, 3000});
    TTalvaneMasterVolumeControl master(nullptr, fake);
    TTalvaneMicrophoneVolumeControl mic(nullptr, fake);
    EXPECT_TRUE(master.isEnabled());
    EXPECT_EQ(master.Position(), 40000);  // the first channel
    EXPECT_EQ(mic.Position(), 2000);      // left and right averaged
    EXPECT_TRUE(fake->Writes().empty());  // reading writes nothing back
    // A mono microphone.
    auto mono = Mixer(MixerVolume{5, -1}, MixerVolume{1234, -1, true});
    TTalvaneMicrophoneVolumeControl monoMic(nullptr, mono);
    EXPECT_EQ(monoMic.Position(), 1234);
    EXPECT_TRUE(monoMic.Mute());
}

TEST_F(TrackBar, DraggingWritesTheVolumeAtEveryMove)
{
    auto fake = Mixer(MixerVolume{0, 0}, std::nullopt);
    fake->SetEchoWrites(true);
    TTalvaneMasterVolumeControl master(nullptr, fake);
    Drag(master, {3, 10}, {{51, 10}, {99, 10}, {99, 10}});
    ASSERT_EQ(fake->Writes().size(), 2u);  // the move that did not move writes nothing
    EXPECT_EQ(fake->Writes()[0].Left, 16384);
    EXPECT_EQ(fake->Writes()[1].Left, 32768);
    EXPECT_EQ(fake->Writes()[1].Right, -1);  // every channel
    uitest::PumpUntil([] { return false; }, 50);
    EXPECT_EQ(master.Position(), 32768);
    master.SetPosition(65535);
    EXPECT_EQ(fake->Writes().back().Left, 65535);
}

TEST_F(TrackBar, ChangesMadeElsewhereArriveThroughTheMixer)
{
    auto fake = Mixer(MixerVolume{100, 100}, MixerVolume{200, 200});
    TTalvaneMasterVolumeControl master(nullptr, fake);
    TTalvaneMicrophoneVolumeControl mic(nullptr, fake);
    fake->ChangeElsewhere(MixerLine::Master, {30000, 30000});
    ASSERT_TRUE(uitest::PumpUntil([&] { return master.Position() == 30000; }));
    EXPECT_EQ(mic.Position(), 200);
    EXPECT_TRUE(fake->Writes().empty());  // what the mixer says is not written back
    // While the thumb is held the user's value stays; it is read again at the release.
    Drag(master, master.ThumbRect().center(), {}, false);
    fake->ChangeElsewhere(MixerLine::Master, {500, 500});
    uitest::PumpUntil([] { return false; }, 50);
    EXPECT_EQ(master.Position(), 30000);
    uitest::SendMouse(master, QEvent::MouseButtonRelease, master.ThumbRect().center(), Qt::LeftButton);
    EXPECT_EQ(master.Position(), 500);
}

TEST_F(TrackBar, VolumeControlsWithoutAMixerOrLineAreDisabled)
{
    auto none = std::make_shared<FakeMixer>();
    none->SetState(MixerState::NoMixer, "no mixer");
    TTalvaneMasterVolumeControl master(nullptr, none);
    EXPECT_FALSE(master.isEnabled());
    EXPECT_EQ(master.Position(), 0);

    auto noMic = Mixer(MixerVolume{9, 9}, std::nullopt);
    TTalvaneMicrophoneVolumeControl mic(nullptr, noMic);
    EXPECT_FALSE(mic.isEnabled());
    noMic->ChangeElsewhere(MixerLine::Microphone, {7, 7});  // stays disabled for good
    uitest::PumpUntil([] { return false; }, 50);
    EXPECT_FALSE(mic.isEnabled());

    TTalvaneMasterVolumeControl nothing(nullptr, nullptr);
    EXPECT_FALSE(nothing.isEnabled());
}

TEST_F(TrackBar, ControlWaitsDisabledWhileTheMixerOpens)
{
    auto opening = Mixer(MixerVolume{4000, 4000}, std::nullopt);
    opening->SetState(MixerState::Opening);
    TTalvaneMasterVolumeControl master(nullptr, opening);
    EXPECT_FALSE(master.isEnabled());
    opening->FinishOpening(MixerState::Ready);
    ASSERT_TRUE(uitest::PumpUntil([&] { return master.isEnabled(); }));
    EXPECT_EQ(master.Position(), 4000);
}

TEST_F(TrackBar, FailedWriteShowsZero)
{
    auto fake = Mixer(MixerVolume{4000, 4000}, std::nullopt);
    TTalvaneMasterVolumeControl master(nullptr, fake);
    fake->SetLine(MixerLine::Master, std::nullopt);  // the line went away
    master.SetPosition(9000);
    EXPECT_EQ(master.Position(), 0);
    EXPECT_TRUE(fake->Writes().empty());
}

TEST_F(TrackBar, MachineWithoutASoundCardNeverWaitsForTheMixer)
{
    // The real backend on a card no machine has: the control is made at once, disabled while
    // the mixer opens on its own thread, and stays disabled once the mixer says there is none.
    std::shared_ptr<platform::Mixer> alsa = platform::OpenAlsaMixer("hw:99");
    TTalvaneMasterVolumeControl master(nullptr, alsa);
    TTalvaneMicrophoneVolumeControl mic(nullptr, alsa);
    ASSERT_TRUE(uitest::PumpUntil([&] { return alsa->State() == MixerState::NoMixer; }));
    uitest::PumpUntil([] { return false; }, 50);
    EXPECT_FALSE(master.isEnabled());
    EXPECT_FALSE(mic.isEnabled());
    EXPECT_EQ(master.Position(), 0);
    master.SetPeakValue(30000);
    EXPECT_EQ(master.PeakValue(), 0);
}
