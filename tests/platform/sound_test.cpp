/*
 * Checks how WAV headers are read and that playing a sound does not hold the caller. Wave files
 * are put together field by field in memory, which lets a test spoil a single field at a time. The
 * table test hands these bytes straight to ParseWavHeader, while the playing test writes them to a
 * temporary folder and plays them on a device that does not exist. Playing goes on after the call
 * returns, so that test waits for idle before it removes the folder.
 */
#include "platform/Sound.h"
#include "core/common/TalvaneUtils.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace platform;
namespace fs = std::filesystem;

namespace {

// RIFF numbers have their low byte first: 22050 is 0x5622 and is written as 22 56.
void Put16(std::string& s, uint16_t v) { s.append({char(v), char(v >> 8)}); }
void Put32(std::string& s, uint32_t v) { s.append({char(v), char(v >> 8), char(v >> 16), char(v >> 24)}); }

// The size after RIFF counts everything behind it. With 100 data bytes and no extra chunk that is
// 4 for WAVE, 24 for the format chunk, 8 for the data chunk's head and 100, together 136.
std::string Wave(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, uint32_t dataBytes,
                 const std::string& extraChunk = "")
{
    std::string fmt;
    Put16(fmt, tag);
    Put16(fmt, channels);
    Put32(fmt, rate);
    Put32(fmt, rate * channels * bits / 8);
    Put16(fmt, uint16_t(channels * bits / 8));
    Put16(fmt, bits);
    std::string body = "WAVE";
    body += "fmt ";
    Put32(body, uint32_t(fmt.size()));
    body += fmt;
    body += extraChunk;
    body += "data";
    Put32(body, dataBytes);
    body += std::string(dataBytes, '\0');
    std::string out = "RIFF";
    Put32(out, uint32_t(body.size()));
    return out + body;
}

} // namespace

TEST(WavHeader, Table)
{
    std::string list = "LIST";
    Put32(list, 5);
    // The length field says 5 although 6 bytes follow, so a reader that steps by the length alone
    // misses the data chunk.
    list += std::string(5, 'x') + '\0';  // odd chunk padded to even
    struct Case {
        const char* what;
        std::string bytes;
        bool ok;
        uint16_t channels, bits;
    } cases[] = {
        {"mono 16-bit", Wave(1, 1, 22050, 16, 100), true, 1, 16},
        {"stereo 8-bit", Wave(1, 2, 8000, 8, 10), true, 2, 8},
        {"chunk before data, odd size padded", Wave(1, 1, 44100, 16, 4, list), true, 1, 16},
        {"compressed (GSM)", Wave(0x31, 1, 8000, 16, 10), false, 0, 0},
        {"float", Wave(3, 1, 8000, 32, 10), false, 0, 0},
        {"12-bit", Wave(1, 1, 8000, 12, 10), false, 0, 0},
        {"no channels", Wave(1, 0, 8000, 16, 10), false, 0, 0},
        {"absurd rate", Wave(1, 1, 10, 16, 10), false, 0, 0},
        {"not RIFF", "RIFX" + Wave(1, 1, 8000, 16, 10).substr(4), false, 0, 0},
        {"truncated", Wave(1, 1, 8000, 16, 10).substr(0, 30), false, 0, 0},
        {"empty", "", false, 0, 0},
    };
    for (const auto& c : cases) {
        WavFormat f;
        EXPECT_EQ(ParseWavHeader(c.bytes, f), c.ok) << c.what;
        if (c.ok) {
            EXPECT_EQ(f.channels, c.channels) << c.what;
            EXPECT_EQ(f.bitsPerSample, c.bits) << c.what;
            // dataOffset points at the first sample, behind the chunk's four-letter name and
            // four-byte size. In a plain file it is 44, so the name is at 36.
            EXPECT_EQ(c.bytes.substr(f.dataOffset - 8, 4), "data") << c.what;
        }
    }
}

// Without the file, or without a sound device, playing does nothing and never holds the
// caller.
TEST(PlaySound, MissingFileAndMissingDevice)
{
    char tmpl[] = "/tmp/soundtestXXXXXX";
    std::string dir = mkdtemp(tmpl);
    std::string wav = dir + "/ding.wav";
    // One second of sound: 8000 samples of two bytes. Fifty of them played in turn would far
    // exceed the two seconds allowed below. The temporary stream closes at the end of the
    // statement, so the file is complete before it is played.
    std::ofstream(wav, std::ios::binary) << Wave(1, 1, 8000, 16, 16000);
    std::string junk = dir + "/junk.wav";
    std::ofstream(junk, std::ios::binary) << "not a wave";

    EXPECT_FALSE(PlayWaveFileAsync(dir + "/missing.wav"));
    EXPECT_FALSE(PlayWaveFileAsync(junk));
    talvane::PlaySoundFile(dir + "/missing.wav");

    SetSoundDevice("no_such_ostrelo_device");
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 50; ++i)
        EXPECT_TRUE(PlayWaveFileAsync(wav));
    talvane::PlaySoundFile(wav);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2)) << "the caller was held";
    EXPECT_TRUE(WaitSoundIdle(20000));
    StopSound();
    EXPECT_TRUE(WaitSoundIdle(1000));
    SetSoundDevice("");
    fs::remove_all(dir);
}
