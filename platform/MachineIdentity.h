// The machine facts behind the client's machine identity, read from the processor, sysfs
// and udev in place of CPUID, the IDE identify request and NetBIOS. Each source answers with
// a defined fallback when the machine lacks it (containers, virtual disks, no adapter).
// Every function may run in any thread.
#pragma once
#include <array>
#include <cstdint>
#include <string>

namespace platform {

struct CpuIdWords {
    uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
};

// Leaf 1 of the processor identification instruction with the initial APIC ID (EBX bits
// 31..24) cleared, so the value is the same on every core. Returns false, all words 0, on a
// processor without the instruction.
bool ReadCpuSignature(CpuIdWords& words);

// The 12-character vendor text of leaf 0 (EBX, EDX, ECX, each from its lowest byte);
// empty on a processor without the instruction.
std::string ReadCpuVendor();

// Where the disk and adapter facts are read; tests point these at a fake tree.
struct MachineRoots {
    std::string sys = "/sys";
    std::string udevData = "/run/udev/data";
    std::string diskById = "/dev/disk/by-id";
};

// Serial number of the first fixed disk (whole disks of /sys/block in name order, without
// loop, RAM, optical, device-mapper, software RAID and removable devices), trimmed of
// blanks. Read from the device's sysfs serial, its SCSI serial-number page, the udev
// database or the disk's /dev/disk/by-id name, in that order. Empty when no disk has one.
std::string ReadFirstDiskSerial(const MachineRoots& roots = {});

// Hardware address of the first network adapter: adapters backed by a device come first,
// then those with a permanent address, then the rest, each group in name order; loopback,
// non-Ethernet and all-zero addresses are skipped. Falls back to getifaddrs when sysfs has
// no net class (only with the default roots). Returns false when there is none.
bool ReadFirstAdapterAddress(std::array<uint8_t, 6>& mac, const MachineRoots& roots = {});

} // namespace platform
