// The ALSA mixer backend against a real ALSA mixer: the test card of the control plugin in
// tests/support/alsa, loaded through a configuration of this process's own. Lines found by
// role, volumes on the 0..65535 scale, writes reaching the card, and changes made through
// another handle arriving through the backend's descriptor.
#include <gtest/gtest.h>

#include <alsa/asoundlib.h>
#include <poll.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "platform/Mixer.h"

using platform::MixerLine;
using platform::MixerState;
using platform::MixerVolume;

namespace {

// ALSA reads its configuration once, at the first use in the process: point it at a file that
// names the test card before any test runs.
const bool kConfigured = [] {
    const std::string path = "/tmp/talvane-mixer-alsa-" + std::to_string(getpid()) + ".conf";
    std::ofstream(path) << "ctl.talvanetest { type talvanetest }\n"
                        << "ctl_type.talvanetest { lib \"" TALVANE_ALSA_TEST_PLUGIN "\" }\n";
    setenv("ALSA_CONFIG_PATH", path.c_str(), 1);
    std::atexit([] { std::remove(("/tmp/talvane-mixer-alsa-" + std::to_string(getpid()) + ".conf").c_str()); });
    return true;
}();

// Another program's handle on the card.
class Elsewhere {
public:
    Elsewhere()
    {
        if (snd_ctl_open(&ctl_, "talvanetest", 0) < 0) ctl_ = nullptr;
    }
    bool Open() const { return ctl_ != nullptr; }
    ~Elsewhere()
    {
        if (ctl_) snd_ctl_close(ctl_);
    }
    void Write(const char* name, long left, long right)
    {
        ASSERT_TRUE(ctl_);
        snd_ctl_elem_value_t* v;
        snd_ctl_elem_value_alloca(&v);
        snd_ctl_elem_value_set_interface(v, SND_CTL_ELEM_IFACE_MIXER);
        snd_ctl_elem_value_set_name(v, name);
        snd_ctl_elem_value_set_integer(v, 0, left);
        snd_ctl_elem_value_set_integer(v, 1, right);
        ASSERT_GE(snd_ctl_elem_write(ctl_, v), 0);
    }
    std::pair<long, long> Read(const char* name)
    {
        if (!ctl_) return {-1, -1};
        snd_ctl_elem_value_t* v;
        snd_ctl_elem_value_alloca(&v);
        snd_ctl_elem_value_set_interface(v, SND_CTL_ELEM_IFACE_MIXER);
        snd_ctl_elem_value_set_name(v, name);
        EXPECT_GE(snd_ctl_elem_read(ctl_, v), 0);
        return {snd_ctl_elem_value_get_integer(v, 0), snd_ctl_elem_value_get_integer(v, 1)};
    }

private:
    snd_ctl_t* ctl_ = nullptr;
};

bool Readable(platform::Mixer& mixer, int ms)
{
    pollfd p{mixer.ChangeDescriptor(), POLLIN, 0};
    return poll(&p, 1, ms) > 0;
}

bool WaitFor(const std::function<bool()>& pred, int ms = 5000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pred();
}

std::unique_ptr<platform::Mixer> OpenTestCard()
{
    auto mixer = platform::OpenAlsaMixer("talvanetest");
    EXPECT_TRUE(Readable(*mixer, 5000));
    mixer->TakeChanges();
    return mixer;
}

} // namespace

TEST(AlsaMixer, FindsTheLinesOfTheCardByRole)
{
    ASSERT_TRUE(kConfigured);
    Elsewhere card;
    ASSERT_TRUE(card.Open()) << "the test card's plugin did not load";
    card.Write("Master Playback Volume", 60, 30);
    card.Write("Capture Volume", 40, 20);
    card.Write("Master Playback Switch", 1, 1);
    auto mixer = OpenTestCard();
    ASSERT_EQ(mixer->State(), MixerState::Ready) << mixer->Error();
    // Master is the playback volume of "Master"; the microphone is the card's "Capture" level,
    // not the "Mic" monitor path into the mix.
    EXPECT_EQ(mixer->Read(MixerLine::Master), (MixerVolume{platform::MixerToScale(60, 0, 87), platform::MixerToScale(30, 0, 87), false}));
    EXPECT_EQ(mixer->Read(MixerLine::Microphone), (MixerVolume{platform::MixerToScale(40, 0, 63), platform::MixerToScale(20, 0, 63), false}));
}

TEST(AlsaMixer, WritesReachTheCardAndReadBackAsWritten)
{
    Elsewhere card;
    auto mixer = OpenTestCard();
    ASSERT_EQ(mixer->State(), MixerState::Ready);
    ASSERT_TRUE(mixer->Write(MixerLine::Master, 32768));
    EXPECT_EQ(mixer->Read(MixerLine::Master)->Left, 32768);  // at once, before the card has it
    EXPECT_TRUE(WaitFor([&] { return card.Read("Master Playback Volume") == std::pair<long, long>(44, 44); }));
    // The card's own report of that write changes nothing the window sees.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    mixer->TakeChanges();
    EXPECT_EQ(mixer->Read(MixerLine::Master), (MixerVolume{32768, 32768, false}));
    ASSERT_TRUE(mixer->Write(MixerLine::Microphone, 0, 65535));
    EXPECT_TRUE(WaitFor([&] { return card.Read("Capture Volume") == std::pair<long, long>(0, 63); }));
    // Many writes in a row (a drag) end with the last one on the card.
    for (int v = 0; v <= 65535; v += 1000) mixer->Write(MixerLine::Master, v);
    EXPECT_TRUE(WaitFor([&] { return card.Read("Master Playback Volume").first == platform::ScaleToMixer(65000, 0, 87); }));
}

TEST(AlsaMixer, ChangesMadeElsewhereAreReported)
{
    Elsewhere card;
    auto mixer = OpenTestCard();
    ASSERT_EQ(mixer->State(), MixerState::Ready);
    EXPECT_FALSE(Readable(*mixer, 50));
    card.Write("Master Playback Volume", 10, 20);
    ASSERT_TRUE(Readable(*mixer, 5000));
    mixer->TakeChanges();
    EXPECT_FALSE(Readable(*mixer, 0));
    EXPECT_TRUE(WaitFor([&] { return mixer->Read(MixerLine::Master)->Left == platform::MixerToScale(10, 0, 87); }));
    EXPECT_EQ(mixer->Read(MixerLine::Master)->Right, platform::MixerToScale(20, 0, 87));
    card.Write("Master Playback Switch", 0, 0);
    EXPECT_TRUE(WaitFor([&] { return mixer->Read(MixerLine::Master)->Mute; }));
    card.Write("Capture Switch", 0, 0);
    EXPECT_TRUE(WaitFor([&] { return mixer->Read(MixerLine::Microphone)->Mute; }));
    card.Write("Capture Switch", 1, 1);
    card.Write("Master Playback Switch", 1, 1);
}
