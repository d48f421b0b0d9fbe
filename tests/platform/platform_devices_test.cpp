// Device lists: a machine without cameras or sound cards is normal.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/Devices.h"

namespace fs = std::filesystem;

TEST(Devices, NodesThatAreNotCamerasAreSkipped)
{
    char tmpl[] = "/tmp/talvane-dev-XXXXXX";
    // mkdtemp writes the final name over the X's, so tmpl must be a writable array.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string dir = tmpl;
    EXPECT_TRUE(platform::VideoCaptureDevices(dir).empty());
    // The name fits a camera node, but this is a regular file, so the name alone must not be
    // enough.
    std::ofstream(dir + "/video0") << "not a device";
    EXPECT_TRUE(platform::VideoCaptureDevices(dir).empty());
    EXPECT_TRUE(platform::VideoCaptureDevices(dir + "/missing").empty());
    fs::remove_all(dir);
}

TEST(Devices, EnumerationNeverThrows)
{
    EXPECT_NO_THROW(platform::VideoCaptureDevices());
    EXPECT_NO_THROW(platform::AudioCaptureDevices());
    EXPECT_NO_THROW(platform::AudioPlaybackDevices());
    // rfind from position 0 is a prefix test. Without sound cards the loop checks nothing.
    for (const auto& d : platform::AudioCaptureDevices()) EXPECT_EQ(d.Id.rfind("hw:", 0), 0u);
}
