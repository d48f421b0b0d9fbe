// Device changes from kernel uevents: the datagram parser, and the monitor against real
// kernel events (a "change" written to /dev/null's uevent file, where the test may) and
// against a process that pretends to be the kernel.
#include <gtest/gtest.h>

#include <fstream>
#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/DeviceMonitor.h"
#include "platform/MainThread.h"

using platform::DeviceMonitor;
using platform::ParseUevent;

namespace {

// Ends each part with a NUL, the last one included, as in a kernel uevent: a header, then
// KEY=value pairs. The parts "a" and "b" give four bytes.
std::string Datagram(std::initializer_list<std::string> parts)
{
    std::string s;
    for (auto& p : parts) {
        s += p;
        s.push_back('\0');
    }
    return s;
}

} // namespace

TEST(UeventParse, Table)
{
    // Rows that must be refused stop at ok and leave the other fields at their defaults. Data with
    // embedded NULs needs an explicit length: 17 bytes of header, a NUL and 13 bytes of
    // "SUBSYSTEM=mem" make the 31 that leave out the final NUL.
    struct Case {
        const char* name;
        std::string data;
        bool ok;
        const char* action = "";
        const char* subsystem = "";
        const char* devname = "";
    } cases[] = {
        { "camera plugged in",
            Datagram({ "add@/devices/pci0000:00/usb1/1-1/video4linux/video0", "ACTION=add",
                "DEVPATH=/devices/pci0000:00/usb1/1-1/video4linux/video0", "SUBSYSTEM=video4linux",
                "MAJOR=81", "MINOR=0", "DEVNAME=video0", "SEQNUM=2231" }),
            true, "add", "video4linux", "video0" },
        { "sound card removed", Datagram({ "remove@/devices/virtual/sound/card1", "ACTION=remove", "SUBSYSTEM=sound" }),
            true, "remove", "sound", "" },
        { "last pair without its NUL", std::string("change@/devices/x\0SUBSYSTEM=mem", 31), true, "change", "mem", "" },
        { "pairs without = are skipped", Datagram({ "add@/devices/x", "garbage", "SUBSYSTEM=sound" }), true, "add", "sound", "" },
        { "udev's own message", std::string("libudev\0\xfe\xed\xca\xfe", 12), false },
        { "no @", Datagram({ "add/devices/x", "SUBSYSTEM=sound" }), false },
        { "empty action", Datagram({ "@/devices/x" }), false },
        { "path not absolute", Datagram({ "add@devices/x" }), false },
        { "empty path", Datagram({ "add@" }), false },
        { "body disagrees with header", Datagram({ "add@/devices/x", "ACTION=remove" }), false },
        { "nothing", std::string(), false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto ev = ParseUevent(c.data.data(), c.data.size());
        // Must be fatal, because ev is dereferenced below.
        ASSERT_EQ(ev.has_value(), c.ok);
        if (!c.ok)
            continue;
        EXPECT_EQ(ev->Action, c.action);
        EXPECT_EQ(ev->Subsystem, c.subsystem);
        EXPECT_EQ(ev->DevName, c.devname);
        EXPECT_EQ(ev->DevPath.front(), '/');
    }
}

class DeviceMonitorTest : public ::testing::Test {
protected:
    // Makes the test's thread the one that receives reports when it processes messages. TearDown
    // drains what is left, so nothing queued reaches the next test.
    void SetUp() override { platform::SetMainThread(); }
    void TearDown() override { platform::ProcessMessages(); }

    // Makes the kernel announce a change of /dev/null (subsystem "mem").
    static bool KernelChange()
    {
        std::ofstream f("/sys/devices/virtual/mem/null/uevent");
        if (!f)
            return false;
        f << "change";
        // The stream buffers the word, so the kernel may see it only at close. The result is
        // therefore taken afterwards, when a refused write has set the stream's error state.
        f.close();
        return bool(f);
    }

    int Reports(DeviceMonitor& monitor, int expect)
    {
        int count = 0;
        monitor.OnChanged = [&] { ++count; };
        // When a report is expected, the wait ends as soon as it arrives, or after 3000 ms. With
        // expect 0 the condition stays false and the full 300 ms pass, so that a stray report has
        // time to show up.
        platform::ProcessMessagesFor(expect ? 3000 : 300, [&] { return expect && count >= expect; });
        return count;
    }
};

// Kernel events go to every listener on the machine: the cases that make them run one
// after the other in one test, so that they cannot see each other's events.
TEST_F(DeviceMonitorTest, KernelEvents)
{
    {
        SCOPED_TRACE("events of the subsystem are reported once per round");
        DeviceMonitor monitor({ "mem" });
        // A skip leaves the whole test, not just this block. The later blocks can therefore assert
        // that KernelChange() works.
        if (!monitor.Active())
            GTEST_SKIP() << "no netlink uevent socket here";
        if (!KernelChange())
            GTEST_SKIP() << "cannot make the kernel send an event here";
        KernelChange();
        KernelChange();
        usleep(200 * 1000);   // the thread reads all three before the main thread looks
        EXPECT_EQ(Reports(monitor, 1), 1);
        // Catches a second or third report trailing behind the first.
        EXPECT_EQ(Reports(monitor, 0), 0);
        ASSERT_TRUE(KernelChange());
        EXPECT_EQ(Reports(monitor, 1), 1) << "a later event is reported again";
    }
    {
        SCOPED_TRACE("other subsystems are ignored");
        DeviceMonitor monitor({ "video4linux" });
        ASSERT_TRUE(KernelChange());
        EXPECT_EQ(Reports(monitor, 0), 0);
    }
    {
        SCOPED_TRACE("destroyed with a report queued");
        // Declared outside the inner block because the handler refers to it and messages are
        // processed after the monitor is gone.
        bool called = false;
        {
            DeviceMonitor monitor({ "mem" });
            monitor.OnChanged = [&] { called = true; };
            ASSERT_TRUE(KernelChange());
            // Gives the thread time to queue its report. No messages are processed before the
            // monitor is destroyed, so the report is still pending then.
            usleep(200 * 1000);
        }
        platform::ProcessMessagesFor(100);
        EXPECT_FALSE(called);
    }
}

TEST_F(DeviceMonitorTest, AProcessPretendingToBeTheKernelIsIgnored)
{
    DeviceMonitor monitor({ "sound" });
    if (!monitor.Active())
        GTEST_SKIP() << "no netlink uevent socket here";
    int s = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT);
    ASSERT_GE(s, 0);
    sockaddr_nl self {};
    self.nl_family = AF_NETLINK;
    // With nl_pid left at 0 the kernel picks a port for this socket. That port, not the kernel's
    // 0, is what the receiver sees as the sender.
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&self), sizeof self), 0);
    sockaddr_nl to {};
    to.nl_family = AF_NETLINK;
    to.nl_pid = monitor.Port();
    // Well formed and of the subsystem the monitor listens for, so only its sender can be the
    // reason to ignore it.
    std::string fake = Datagram({ "add@/devices/virtual/sound/card9", "ACTION=add", "SUBSYSTEM=sound" });
    // A complete send is required, or the silence checked below would prove nothing.
    ASSERT_EQ(sendto(s, fake.data(), fake.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to), ssize_t(fake.size()));
    close(s);
    EXPECT_EQ(Reports(monitor, 0), 0);
}
