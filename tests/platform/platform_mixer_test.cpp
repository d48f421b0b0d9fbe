// The mixer layer: lines found by what they do, the volume scale, the ALSA backend on a machine
// without a sound card (and on one with a card, where there is one), and the fake's descriptor.
#include <gtest/gtest.h>

#include <poll.h>

#include <chrono>
#include <thread>

#include "platform/Mixer.h"

using platform::MixerElementInfo;
using platform::MixerLine;
using platform::MixerState;

namespace {

MixerElementInfo Play(const char* name) { return {name, 0, true, false}; }
MixerElementInfo Rec(const char* name) { return {name, 0, false, true}; }
MixerElementInfo Both(const char* name) { return {name, 0, true, true}; }
MixerElementInfo Switch(const char* name) { return {name, 0, false, false}; }

// Waits until the backend reports something on its descriptor and the state is settled.
bool WaitSettled(platform::Mixer& mixer, int ms = 10000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{mixer.ChangeDescriptor(), POLLIN, 0};
        if (poll(&p, 1, 50) > 0) mixer.TakeChanges();
        if (mixer.State() != MixerState::Opening) return true;
    }
    return false;
}

} // namespace

TEST(Mixer, LinesAreFoundByWhatTheyDo)
{
    struct Case {
        const char* card;
        std::vector<MixerElementInfo> elements;
        int master, microphone;
    } cases[] = {
        // A laptop's HDA codec: "Mic" there is the monitor path into the mix, the recording
        // level is "Capture"; boost stages are never the level.
        {"hda", {Play("Master"), Play("Headphone"), Play("Speaker"), Play("PCM"), Play("Mic"), Rec("Mic Boost"),
                 Rec("Capture"), Play("Beep")}, 0, 6},
        {"sound server", {Play("Master"), Rec("Capture")}, 0, 1},
        {"usb headset", {Play("PCM"), Both("Mic")}, 0, 1},
        {"speaker and headset mic", {Rec("Headset Mic Boost"), Play("Speaker"), Rec("Headset Mic")}, 1, 2},
        {"upper-case names", {Rec("CAPTURE"), Play("MASTER")}, 1, 0},
        {"master without a volume", {Switch("Master"), Play("PCM"), Rec("Digital")}, 1, 2},
        {"unusual names", {Play("Line"), Play("DAC"), Rec("ADC")}, 1, 2},
        {"sources only", {Play("Line"), Play("CD"), Rec("Mic Boost")}, -1, -1},
        {"no elements", {}, -1, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::ChooseMixerElement(MixerLine::Master, c.elements), c.master) << c.card;
        EXPECT_EQ(platform::ChooseMixerElement(MixerLine::Microphone, c.elements), c.microphone) << c.card;
    }
}

TEST(Mixer, VolumeScaleMapsTheElementsRange)
{
    struct Case {
        long raw, min, max;
        int scaled;
    } cases[] = {
        {0, 0, 87, 0}, {87, 0, 87, 65535}, {44, 0, 87, 33144}, {-6400, -6400, 0, 0}, {0, -6400, 0, 65535},
        {-3200, -6400, 0, 32768}, {100, 0, 87, 65535}, {-5, 0, 87, 0}, {5, 5, 5, 0}, {3, 0, 1, 65535},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::MixerToScale(c.raw, c.min, c.max), c.scaled) << c.raw << " in " << c.min << ".." << c.max;

    EXPECT_EQ(platform::ScaleToMixer(0, 0, 87), 0);
    EXPECT_EQ(platform::ScaleToMixer(65535, 0, 87), 87);
    EXPECT_EQ(platform::ScaleToMixer(70000, 0, 87), 87);
    EXPECT_EQ(platform::ScaleToMixer(-1, -6400, 0), -6400);
    EXPECT_EQ(platform::ScaleToMixer(100, 5, 5), 5);
    // Every raw step survives the trip through the scale.
    for (long raw = -20; raw <= 20; ++raw)
        EXPECT_EQ(platform::ScaleToMixer(platform::MixerToScale(raw, -20, 20), -20, 20), raw);
}

TEST(Mixer, MissingCardEndsInNoMixer)
{
    // No machine has a 100th card: the backend settles in NoMixer, says why, and refuses writes.
    auto mixer = platform::OpenAlsaMixer("hw:99");
    ASSERT_GE(mixer->ChangeDescriptor(), 0);
    ASSERT_TRUE(WaitSettled(*mixer));
    EXPECT_EQ(mixer->State(), MixerState::NoMixer);
    EXPECT_NE(mixer->Error().find("no mixer"), std::string::npos) << mixer->Error();
    EXPECT_FALSE(mixer->HasLine(MixerLine::Master));
    EXPECT_FALSE(mixer->Read(MixerLine::Microphone).has_value());
    EXPECT_FALSE(mixer->Write(MixerLine::Master, 1000));
}

TEST(Mixer, ClosingWhileOpeningNeverWaitsForever)
{
    for (int i = 0; i < 20; ++i) {
        auto mixer = platform::OpenAlsaMixer(i % 2 ? "default" : "hw:99");
        EXPECT_NE(mixer->State(), MixerState::Ready);  // opening is never done in the caller
    }
}

TEST(Mixer, RealCardReadsAndWritesTheMasterVolume)
{
    auto mixer = platform::OpenAlsaMixer("default");
    ASSERT_TRUE(WaitSettled(*mixer));
    if (mixer->State() != MixerState::Ready || !mixer->HasLine(MixerLine::Master))
        GTEST_SKIP() << "this machine has no mixer with a master volume: " << mixer->Error();
    const auto before = mixer->Read(MixerLine::Master);
    ASSERT_TRUE(before.has_value());
    EXPECT_GE(before->Left, 0);
    EXPECT_LE(before->Left, platform::kMixerMaxVolume);
    // Writing the volume it has changes nothing for whoever listens, and reads back unchanged.
    ASSERT_TRUE(mixer->Write(MixerLine::Master, before->Left, before->Right));
    EXPECT_EQ(mixer->Read(MixerLine::Master)->Left, before->Left);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    mixer->TakeChanges();
    EXPECT_EQ(mixer->Read(MixerLine::Master)->Left, before->Left);
}

TEST(Mixer, FakeReportsChangesThroughItsDescriptor)
{
    platform::FakeMixer fake;
    auto readable = [&] {
        pollfd p{fake.ChangeDescriptor(), POLLIN, 0};
        return poll(&p, 1, 0) > 0;
    };
    fake.SetLine(MixerLine::Master, platform::MixerVolume{100, 200});
    EXPECT_FALSE(readable());
    EXPECT_TRUE(fake.Write(MixerLine::Master, 300));
    EXPECT_EQ(fake.Read(MixerLine::Master), (platform::MixerVolume{300, 300}));
    EXPECT_FALSE(readable());
    fake.ChangeElsewhere(MixerLine::Master, {5, 6});
    EXPECT_TRUE(readable());
    fake.TakeChanges();
    EXPECT_FALSE(readable());
    EXPECT_FALSE(fake.Write(MixerLine::Microphone, 1));
    fake.FinishOpening(MixerState::NoMixer, "no mixer");
    EXPECT_TRUE(readable());
    EXPECT_FALSE(fake.Read(MixerLine::Master).has_value());
}
