/*
 * Checks how a machine is identified: the first fixed disk's serial, the CPU's vendor and
 * signature, and one network adapter's address. Choices among disks and adapters are tested on a
 * fake directory tree whose roots are handed to the readers, so the results do not hang on the
 * hardware at hand. Tests on the real machine can check only the form and steadiness of the
 * answers. The last test joins the pieces: serial, vendor and signature make the machine string,
 * which is hashed together with the adapter text into the machine code.
 */
#include "core/session/HardwareID.h"
#include "platform/MachineIdentity.h"
#include "core/net/Wmd5.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sched.h>
#include <unistd.h>

using namespace talvane;
namespace fs = std::filesystem;

namespace {

// A throwaway tree standing in for /sys, the udev database and /dev/disk/by-id.
class FakeMachine {
public:
    FakeMachine()
    {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/fakesysXXXXXX";
        root_ = mkdtemp(tmpl);
        roots.sys = root_ + "/sys";
        roots.udevData = root_ + "/udev";
        roots.diskById = root_ + "/by-id";
        // The directories exist even when empty, so the cases without disks or adapters meet an
        // empty listing and not a missing path.
        fs::create_directories(roots.sys + "/block");
        fs::create_directories(roots.sys + "/class/net");
        fs::create_directories(roots.udevData);
        fs::create_directories(roots.diskById);
    }
    // Deletes the whole tree. Pass the object by reference: a copy would share the root, and
    // whichever went first would delete it under the other.
    ~FakeMachine() { fs::remove_all(root_); }

    // Paths are relative to the temporary root. A second write replaces the content, which is how
    // a case turns a disk from Disk() into a removable one.
    void Write(const std::string& rel, const std::string& content)
    {
        fs::path p = root_ + "/" + rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << content;
    }
    // The target need not exist, and those used here dangle, so a reader can learn only from the
    // link's name and its target text.
    void Link(const std::string& rel, const std::string& target)
    {
        fs::path p = root_ + "/" + rel;
        fs::create_directories(p.parent_path());
        fs::create_symlink(target, p);
    }
    // A fixed disk with no serial; each case adds the source it wants to test. dev is the
    // major:minor pair that names the disk's udev record.
    void Disk(const std::string& name, const std::string& dev = "8:0")
    {
        Write("sys/block/" + name + "/removable", "0\n");
        Write("sys/block/" + name + "/size", "1000\n");
        Write("sys/block/" + name + "/dev", dev + "\n");
    }
    // The defaults describe an Ethernet adapter (type 1) with a permanent address (assign 0).
    // device adds the entry that sysfs shows for adapters backed by hardware.
    void Adapter(const std::string& name, const std::string& mac, bool device, int assign = 0,
                 int type = 1)
    {
        std::string d = "sys/class/net/" + name;
        Write(d + "/address", mac + "\n");
        Write(d + "/type", std::to_string(type) + "\n");
        Write(d + "/addr_assign_type", std::to_string(assign) + "\n");
        if (device)
            fs::create_directories(root_ + "/" + d + "/device");
    }

    platform::MachineRoots roots;

private:
    std::string root_;
};

} // namespace

TEST(MachineIdentity, DiskSerialSources)
{
    struct Case {
        const char* what;
        std::function<void(FakeMachine&)> setup;
        const char* serial;
    } cases[] = {
        {"no disks at all (container)", [](FakeMachine&) {}, ""},
        {"disk without any serial source", [](FakeMachine& m) { m.Disk("vda"); }, ""},
        {"device serial, blanks trimmed",
         [](FakeMachine& m) { m.Disk("sda"); m.Write("sys/block/sda/device/serial", "   WD-12345  \n"); },
         "WD-12345"},
        {"virtio serial",
         [](FakeMachine& m) { m.Disk("vda"); m.Write("sys/block/vda/serial", "overlayblk0"); },
         "overlayblk0"},
        {"SCSI serial page",
         [](FakeMachine& m) {
             m.Disk("sda");
             // The explicit length is needed because the data starts with a zero byte, at which a
             // plain literal would end. Four header bytes, the last two giving the length 6, and
             // six characters make 10.
             m.Write("sys/block/sda/device/vpd_pg80", std::string("\0\x80\0\x06ZX9876", 10));
         },
         "ZX9876"},
        {"udev database",
         [](FakeMachine& m) {
             m.Disk("sda", "8:16");
             m.Write("udev/b8:16", "S:disk/by-id/x\nE:ID_MODEL=Disk\nE:ID_SERIAL_SHORT=S3Z9NB0K\n");
         },
         "S3Z9NB0K"},
        {"by-id link name",
         [](FakeMachine& m) {
             m.Disk("sda");
             // The serial is what follows the last underscore. The partition's link and the wwn
             // link are decoys, to be passed over in whatever order the directory lists them.
             m.Link("by-id/ata-Samsung_SSD_860_S3Z9NB0K123-part1", "../../sda1");
             m.Link("by-id/wwn-0x5002538e", "../../sda");
             m.Link("by-id/ata-Samsung_SSD_860_S3Z9NB0K123", "../../sda");
         },
         "S3Z9NB0K123"},
        {"loop, RAM, optical and removable disks are skipped",
         [](FakeMachine& m) {
             // Each skipped disk has a serial of its own, so taking any of them would show up as a
             // wrong text and not as an empty one.
             for (const char* d : {"loop0", "zram0", "sr0", "dm-0", "md0"}) {
                 m.Disk(d);
                 m.Write(std::string("sys/block/") + d + "/serial", "WRONG");
             }
             m.Disk("sda");
             m.Write("sys/block/sda/removable", "1\n");
             m.Write("sys/block/sda/device/serial", "USBSTICK");
             m.Disk("sdb");
             m.Write("sys/block/sdb/device/serial", "FIXED1");
         },
         "FIXED1"},
        {"first disk in name order wins",
         [](FakeMachine& m) {
             m.Disk("sdb");
             m.Write("sys/block/sdb/device/serial", "SECOND");
             // Created second but first by name, so the order of creation cannot decide.
             m.Disk("nvme0n1");
             m.Write("sys/block/nvme0n1/device/serial", "FIRST");
         },
         "FIRST"},
        {"control characters of a damaged page dropped",
         [](FakeMachine& m) { m.Disk("sda"); m.Write("sys/block/sda/device/serial", "AB\x01" "C\xff"); },
         "ABC"},
    };
    for (const auto& c : cases) {
        FakeMachine m;
        c.setup(m);
        EXPECT_EQ(platform::ReadFirstDiskSerial(m.roots), c.serial) << c.what;
    }
}

TEST(MachineIdentity, DiskSerialTextIsTwentyCharacters)
{
    EXPECT_EQ(FormatDiskSerial(""), "");
    // Eight characters get twelve blanks; the 24 of the next case lose their last four. An empty
    // serial stays empty and is not padded, which keeps "no disk" apart from a blank serial.
    EXPECT_EQ(FormatDiskSerial("WD-12345"), "WD-12345            ");
    EXPECT_EQ(FormatDiskSerial("0123456789ABCDEFGHIJKLMN"), "0123456789ABCDEFGHIJ");

    FakeMachine m;
    m.Disk("sda");
    m.Write("sys/block/sda/device/serial", "S1");
    EXPECT_EQ(GetIdeDiskSerial(m.roots).size(), 20u);
}

TEST(MachineIdentity, AdapterChoice)
{
    struct Case {
        const char* what;
        std::function<void(FakeMachine&)> setup;
        const char* text;
    } cases[] = {
        {"no adapter", [](FakeMachine&) {}, ""},
        {"only loopback and zero addresses",
         [](FakeMachine& m) {
             m.Adapter("lo", "00:00:00:00:00:00", false, 0, 772);
             m.Adapter("eth0", "00:00:00:00:00:00", true);
         },
         ""},
        {"a device-backed adapter beats a virtual one earlier in name order",
         [](FakeMachine& m) {
             m.Adapter("br0", "02:42:ac:11:00:02", false);
             m.Adapter("enp3s0", "00:1a:2b:3c:4d:5e", true);
         },
         "3C2B1A005E4D"},
        {"a permanent address beats a random one (ifb, veth)",
         [](FakeMachine& m) {
             // Neither has a device entry, so the assign type decides: 3 is preferred to the
             // random 1, although ifb0 comes first by name.
             m.Adapter("ifb0", "ae:47:95:2b:a4:28", false, 1);
             m.Adapter("veth9", "02:fc:00:00:00:01", false, 3);
         },
         "FC02100"},
        {"non-Ethernet adapters skipped",
         [](FakeMachine& m) {
             m.Adapter("ib0", "00:11:22:33:44:55", true, 0, 32);
             m.Adapter("wlan0", "10:20:30:40:50:60", true);
         },
         "403020106050"},
    };
    for (const auto& c : cases) {
        FakeMachine m;
        c.setup(m);
        EXPECT_EQ(GetAdapterAddressText(m.roots), c.text) << c.what;
    }
}

TEST(MachineIdentity, AdapterTextFormat)
{
    // The text is two little-endian numbers in hex without leading zeros: bytes 0 to 3, then 4 and
    // 5. 02:00:00:00:00:01 gives 0x00000002 and 0x0100, hence "2" and "100". An all-zero address
    // formats as "00", though the adapter choice above never picks one.
    struct Case {
        std::array<uint8_t, 6> mac;
        const char* text;
    } cases[] = {
        {{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}, "3C2B1A005E4D"},
        {{0x02, 0x00, 0x00, 0x00, 0x00, 0x01}, "2100"},
        {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, "00"},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "FFFFFFFFFFFF"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatAdapterAddress(c.mac), c.text);
}

TEST(MachineIdentity, ThisMachineAnswers)
{
    // Whatever the machine lacks, every piece answers and none throws.
    std::string serial = GetIdeDiskSerial();
    EXPECT_TRUE(serial.empty() || serial.size() == 20u) << serial;
    std::string mac = GetAdapterAddressText();
    for (char c : mac)
        EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(c)) && !std::islower(c)) << mac;
#if defined(__x86_64__) || defined(__i386__)
    // CPUID returns the vendor as three registers of four characters each.
    EXPECT_EQ(GetCPUVendor().size(), 12u);
    EXPECT_NE(GetCPUSignature()[0], 0u);
#endif
}

// The saved password is keyed on the machine string: it must read the same on every core.
TEST(MachineIdentity, CpuSignatureIsTheSameOnEveryCore)
{
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    std::map<int, std::array<uint32_t, 4>> seen;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &allowed))
            continue;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        // Once pinned, the thread runs on that core, so the next call reads that core's own CPUID.
        // Cores that refuse the pinning are left out.
        if (sched_setaffinity(0, sizeof one, &one) != 0)
            continue;
        seen[cpu] = GetCPUSignature();
        // CPUID puts the core's own APIC ID in the top byte of EBX. Left in, it would change the
        // machine string with whichever core the thread happened to run on.
        EXPECT_EQ(seen[cpu][1] >> 24, 0u) << "APIC ID bits left in EBX on cpu " << cpu;
    }
    // Done before the assertions, since an early return would leave the tests that follow tied to
    // the last core.
    sched_setaffinity(0, sizeof allowed, &allowed);
    ASSERT_FALSE(seen.empty());
    for (const auto& [cpu, sig] : seen)
        EXPECT_EQ(sig, seen.begin()->second) << "cpu " << cpu;
    EXPECT_EQ(BuildMachineString(), BuildMachineString());
}

TEST(MachineIdentity, MachineStringAndCode)
{
    std::array<uint32_t, 4> sig = {0x000906EA, 0x00100800, 0x7FFAFBBF, 0xBFEBFBFF};
    // The signature words are appended in decimal with no separator: 0x000906EA becomes 591594.
    // The serial keeps its padding blanks, so trimming them would give a different string and
    // code.
    std::string s = BuildMachineString("WD-12345            ", "GenuineIntel", sig);
    EXPECT_EQ(s, "OSWD-12345            GenuineIntel" "591594" "1050624" "2147154879" "3219913727");
    // Without a disk serial the other pieces still make the string.
    EXPECT_EQ(BuildMachineString("", "AuthenticAMD", {1, 2, 3, 4}), "OSAuthenticAMD1234");

    std::string code = BuildMachineCode(s, "3C2B1A005E4D");
    EXPECT_EQ(code, MD5HexUpper(s + "3C2B1A005E4D"));
    EXPECT_EQ(code.size(), 32u);
    for (char c : code)
        EXPECT_FALSE(std::islower(static_cast<unsigned char>(c)));
}
