// The level meters of an audio talk and the naming of video snapshots.
#include "ui/conversation/logic/TalkGauges.h"

#include <gtest/gtest.h>

using namespace talvane::conversation;

// One TAudioMeters goes through a whole talk in order: levels before the connection, connected,
// one side switched off and on again, ended. The steps share that object, so moving one changes
// what the later expectations start from.
TEST(AudioMeters, LevelsShowOnlyWhileConnectedAndSwitchedOn)
{
    const struct {
        // MeterLevel keeps a level between 0 and 65535: -5 shows as 0, 1200 passes unchanged, and
        // 196605, three times the top, shows as 65535.
        int level, shown;
    } scale[] = { { -5, 0 }, { 0, 0 }, { 1200, 1200 }, { 65535, 65535 }, { 196605, 65535 } };
    for (const auto& c : scale)
        EXPECT_EQ(TAudioMeters::MeterLevel(c.level), c.shown) << c.level;

    TAudioMeters m;
    m.MicrophoneLevel(900);
    m.SpeakerLevel(900);
    EXPECT_EQ(m.Microphone(), 0) << "levels before the talk connects";
    EXPECT_EQ(m.Speaker(), 0);

    m.Connected();
    m.MicrophoneLevel(900);
    // 200000 lies above the scale, so the speaker's meter must stop at kMaxLevel.
    m.SpeakerLevel(200000);
    EXPECT_EQ(m.Microphone(), 900);
    EXPECT_EQ(m.Speaker(), TAudioMeters::kMaxLevel);

    // Switching a side off drops its meter at once and keeps it down while levels still come.
    m.SetMicrophoneOn(false);
    EXPECT_EQ(m.Microphone(), 0);
    m.MicrophoneLevel(5000);
    EXPECT_EQ(m.Microphone(), 0);
    EXPECT_EQ(m.Speaker(), TAudioMeters::kMaxLevel) << "the other side is not touched";
    m.SetMicrophoneOn(true);
    m.MicrophoneLevel(5000);
    EXPECT_EQ(m.Microphone(), 5000);

    m.Ended();
    EXPECT_EQ(m.Microphone(), 0);
    EXPECT_EQ(m.Speaker(), 0);
    m.SpeakerLevel(700);
    EXPECT_EQ(m.Speaker(), 0) << "a level late after the end";
}

TEST(VideoSnapshots, NamesAreSafeAndFormatsFollowTheChosenExtension)
{
    // A slash in the date becomes a dash, one in the word an underscore. In the last row the star
    // and the question mark give one underscore each and the joiner adds the third, hence
    // "a_b_c___d_e". An empty word falls back to 照片.
    const struct {
        const char* word;
        const char* date;
        const char* name;
    } names[] = {
        { "照片", "2026-12-15", "照片_2026-12-15.BMP" },
        { "照片", "2026/12/15", "照片_2026-12-15.BMP" },
        { "", "2026-12-15", "照片_2026-12-15.BMP" },
        { "../up", "15.12.2026", ".._up_15.12.2026.BMP" },
        { "a\\b:c*?", "d|e", "a_b_c___d_e.BMP" },
    };
    for (const auto& c : names) {
        const std::string name = SnapshotFileName(c.word, c.date);
        EXPECT_EQ(name, c.name) << c.word << " " << c.date;
        EXPECT_EQ(name.find('/'), std::string::npos) << name;
    }

    // Only a dot in the last path component counts, so "/tmp/x.png/a" has no extension and gets
    // BMP, as does an unlisted one such as ".gif".
    const struct {
        const char* path;
        const char* format;
    } formats[] = {
        { "/tmp/a.bmp", "BMP" }, { "/tmp/a.JPG", "JPG" }, { "/tmp/a.jpeg", "JPG" }, { "/tmp/a.Png", "PNG" },
        { "/tmp/a", "BMP" }, { "/tmp/x.png/a", "BMP" }, { "/tmp/a.gif", "BMP" },
    };
    for (const auto& c : formats)
        EXPECT_STREQ(SnapshotFormat(c.path), c.format) << c.path;
}
