/*
 * Turns what the processor, sysfs and udev report into a few stable strings and bytes. The disk
 * and adapter readers share one pattern: list a directory in sorted order, filter the entries by
 * small attribute files, then take the first usable answer, so the same hardware gives the same
 * result on each run. A missing file or directory reads as empty text or an empty list, which lets
 * a reader move on to its next source without error handling. No state is kept between calls, and
 * the paths come from the roots passed in.
 */
#include "platform/MachineIdentity.h"

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#define TALVANE_HAVE_CPUID 1
#endif

#include <ifaddrs.h>
#include <net/if_arp.h>
#include <netpacket/packet.h>

namespace platform {
namespace {

// Reads a small sysfs or udev file; empty when missing. Bounded: these files are tiny.
std::string ReadSmallFile(const std::string& path, size_t limit = 4096)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    // Reads up to the limit and cuts to what arrived, since sysfs reports a nominal file size
    // rather than the length of the content. A short read sets the stream's fail bit, but gcount
    // still holds the right number.
    std::string s(limit, '\0');
    in.read(s.data(), std::streamsize(limit));
    s.resize(size_t(in.gcount()));
    return s;
}

std::string Trim(std::string s)
{
    // The unsigned parameter matters: with a signed char, bytes from 0x80 up would be negative and
    // count as blanks. NUL and newline count as blanks too, so padding and sysfs line ends go.
    auto isBlank = [](unsigned char c) { return c <= ' ' || c == 0x7f; };
    while (!s.empty() && isBlank(s.back()))
        s.pop_back();
    size_t i = 0;
    while (i < s.size() && isBlank(s[i]))
        ++i;
    return s.substr(i);
}

// Serial texts are printable ASCII; anything else is noise from a damaged page.
std::string CleanSerial(const std::string& raw)
{
    // Filters before trimming, so blanks that stood next to dropped bytes are trimmed as well.
    // Spaces inside the serial stay.
    std::string s;
    for (unsigned char c : raw)
        if (c >= 0x20 && c < 0x7f)
            s.push_back(char(c));
    return Trim(s);
}

std::vector<std::string> ListDir(const std::string& path)
{
    std::vector<std::string> names;
    if (DIR* d = ::opendir(path.c_str())) {
        while (dirent* e = ::readdir(d)) {
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                names.emplace_back(e->d_name);
        }
        ::closedir(d);
    }
    // readdir gives no fixed order; callers take the first match, so the sort decides which disk,
    // link or adapter wins.
    std::sort(names.begin(), names.end());
    return names;
}

bool StartsWith(const std::string& s, const char* prefix)
{
    return s.rfind(prefix, 0) == 0;
}

bool IsFixedDiskName(const std::string& name)
{
    static const char* const kSkip[] = {"loop", "ram", "zram", "sr", "fd", "dm-", "md", "nbd", "mtd"};
    for (const char* p : kSkip)
        if (StartsWith(name, p))
            return false;
    return true;
}

bool IsDigits(const std::string& s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string SerialFromUdev(const MachineRoots& roots, const std::string& blockDir)
{
    std::string dev = Trim(ReadSmallFile(blockDir + "/dev"));  // "major:minor"
    if (dev.empty())
        return {};
    std::istringstream in(ReadSmallFile(roots.udevData + "/b" + dev, 65536));
    std::string line, serial;
    while (std::getline(in, line)) {
        // The short serial wins at once, even after a SCSI serial was seen; that one is only kept
        // in case no short serial follows. 18 and 17 are the lengths of the two prefixes.
        if (StartsWith(line, "E:ID_SERIAL_SHORT="))
            return CleanSerial(line.substr(18));
        if (StartsWith(line, "E:ID_SCSI_SERIAL=") && serial.empty())
            serial = CleanSerial(line.substr(17));
    }
    return serial;
}

// /dev/disk/by-id names look like "ata-<model>_<serial>", "nvme-<model>_<serial>" or
// "virtio-<serial>"; the link that resolves to the disk names its serial last.
std::string SerialFromById(const MachineRoots& roots, const std::string& disk)
{
    for (const std::string& name : ListDir(roots.diskById)) {
        // Partition links and names built from a world-wide or EUI identifier carry no serial in
        // their last part.
        if (name.find("-part") != std::string::npos || StartsWith(name, "wwn-") ||
            StartsWith(name, "nvme-eui.") || StartsWith(name, "dm-"))
            continue;
        char target[4096];
        ssize_t n = ::readlink((roots.diskById + "/" + name).c_str(), target, sizeof target - 1);
        if (n <= 0)
            continue;
        // readlink writes no terminator, hence the byte held back in the size passed to it.
        target[n] = '\0';
        std::string t(target);
        size_t slash = t.rfind('/');
        // Compares only the last path component: "../../sda" matches the disk "sda".
        if ((slash == std::string::npos ? t : t.substr(slash + 1)) != disk)
            continue;
        size_t dash = name.find('-');
        if (dash == std::string::npos)
            continue;
        std::string rest = name.substr(dash + 1);
        // Splits at the last underscore because the model may contain some: "ata-AB_C_123" gives
        // "123". Without one, as in "virtio-xyz", the whole rest "xyz" is the serial.
        size_t us = rest.rfind('_');
        std::string serial = CleanSerial(us == std::string::npos ? rest : rest.substr(us + 1));
        if (!serial.empty())
            return serial;
    }
    return {};
}

// The SCSI unit serial number page: a 4-byte header, then the serial.
std::string SerialFromVpd80(const std::string& blockDir)
{
    std::string page = ReadSmallFile(blockDir + "/device/vpd_pg80");
    if (page.size() < 4 || uint8_t(page[1]) != 0x80)
        return {};
    // The length is big-endian: bytes 0x00 0x14 mean 20 characters. A length beyond the data read
    // is harmless, as substr stops at the end, and the size check above keeps offset 4 in range.
    size_t len = size_t(uint8_t(page[2])) << 8 | uint8_t(page[3]);
    return CleanSerial(page.substr(4, len));
}

bool ParseMac(const std::string& text, std::array<uint8_t, 6>& mac)
{
    unsigned v[6];
    char tail;
    // The extra %c catches trailing text: a longer address makes the count 7 and is refused. Trim
    // has to run first, or the line's own newline would be counted there.
    if (std::sscanf(Trim(text).c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &v[0], &v[1], &v[2], &v[3], &v[4],
                    &v[5], &tail) != 6)
        return false;
    for (int i = 0; i < 6; ++i)
        mac[i] = uint8_t(v[i]);
    return true;
}

bool IsZero(const std::array<uint8_t, 6>& mac)
{
    return std::all_of(mac.begin(), mac.end(), [](uint8_t b) { return b == 0; });
}

bool AdapterFromGetifaddrs(std::array<uint8_t, 6>& mac)
{
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return false;
    std::vector<std::pair<std::string, std::array<uint8_t, 6>>> found;
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        // Entries may have no address at all, so the null test comes before the family is read.
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_PACKET)
            continue;
        auto* ll = reinterpret_cast<sockaddr_ll*>(a->ifa_addr);
        if (ll->sll_hatype != ARPHRD_ETHER || ll->sll_halen != 6)
            continue;
        std::array<uint8_t, 6> m;
        std::memcpy(m.data(), ll->sll_addr, 6);
        if (!IsZero(m))
            found.emplace_back(a->ifa_name, m);
    }
    ::freeifaddrs(list);
    if (found.empty())
        return false;
    // Pairs sort by interface name first, which makes the choice independent of the order the
    // system lists them in.
    std::sort(found.begin(), found.end());
    mac = found.front().second;
    return true;
}

} // namespace

bool ReadCpuSignature(CpuIdWords& words)
{
    // Cleared first so that a failed query leaves zeros, not the caller's old values.
    words = {};
#ifdef TALVANE_HAVE_CPUID
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d))
        return false;
    words.eax = a;
    words.ebx = b & 0x00FFFFFFu;  // bits 31..24 are the initial APIC ID of the running core
    words.ecx = c;
    words.edx = d;
    return true;
#else
    return false;
#endif
}

std::string ReadCpuVendor()
{
#ifdef TALVANE_HAVE_CPUID
    unsigned a, b, c, d;
    if (!__get_cpuid(0, &a, &b, &c, &d))
        return {};
    char text[12];
    std::memcpy(text, &b, 4);  // x86 is little-endian: lowest byte first
    std::memcpy(text + 4, &d, 4);
    std::memcpy(text + 8, &c, 4);
    // The length is passed explicitly because the 12 bytes have no terminator.
    return std::string(text, 12);
#else
    return {};
#endif
}

std::string ReadFirstDiskSerial(const MachineRoots& roots)
{
    const std::string blockRoot = roots.sys + "/block";
    for (const std::string& disk : ListDir(blockRoot)) {
        if (!IsFixedDiskName(disk))
            continue;
        const std::string dir = blockRoot + "/" + disk;
        // A missing attribute reads as empty and does not exclude the disk; only an explicit "1"
        // does.
        if (Trim(ReadSmallFile(dir + "/removable")) == "1" || Trim(ReadSmallFile(dir + "/hidden")) == "1")
            continue;
        std::string size = Trim(ReadSmallFile(dir + "/size"));
        if (IsDigits(size) && size == "0")
            continue;
        // Each further source is tried only while the serial is still empty; a disk that yields
        // none gives way to the next name.
        std::string serial = CleanSerial(ReadSmallFile(dir + "/device/serial"));
        if (serial.empty())
            serial = CleanSerial(ReadSmallFile(dir + "/serial"));
        if (serial.empty())
            serial = SerialFromVpd80(dir);
        if (serial.empty())
            serial = SerialFromUdev(roots, dir);
        if (serial.empty())
            serial = SerialFromById(roots, disk);
        if (!serial.empty())
            return serial;
    }
    return {};
}

bool ReadFirstAdapterAddress(std::array<uint8_t, 6>& mac, const MachineRoots& roots)
{
    mac.fill(0);
    const std::string netRoot = roots.sys + "/class/net";
    struct Candidate {
        int rank;
        std::string name;
        std::array<uint8_t, 6> mac;
    };
    std::vector<Candidate> found;
    std::vector<std::string> names = ListDir(netRoot);
    for (const std::string& name : names) {
        const std::string dir = netRoot + "/" + name;
        if (name == "lo" || Trim(ReadSmallFile(dir + "/type")) != "1")  // ARPHRD_ETHER
            continue;
        std::array<uint8_t, 6> m;
        if (!ParseMac(ReadSmallFile(dir + "/address"), m) || IsZero(m))
            continue;
        struct stat st {};
        // Lower is better: 0 has a device behind it, 1 is virtual with an address not marked
        // random, 2 is virtual and random. A missing addr_assign_type counts as 1.
        int rank = 2;
        if (::stat((dir + "/device").c_str(), &st) == 0)
            rank = 0;
        else if (Trim(ReadSmallFile(dir + "/addr_assign_type")) != "1")  // 1: random each boot
            rank = 1;
        found.push_back({rank, name, m});
    }
    if (!found.empty()) {
        // The sort must be stable: names arrive sorted, and equal ranks keep that order.
        std::stable_sort(found.begin(), found.end(),
                         [](const Candidate& a, const Candidate& b) { return a.rank < b.rank; });
        mac = found.front().mac;
        return true;
    }
    // Adapters that were listed but all rejected do not lead to the fallback, and a substituted
    // tree never picks up the real machine's address.
    if (names.empty() && roots.sys == MachineRoots{}.sys)
        return AdapterFromGetifaddrs(mac);
    return false;
}

} // namespace platform
