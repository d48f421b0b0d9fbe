// The four machine facts (processor signature and vendor, first disk's serial, first
// adapter's address) and the machine string and machine code the client object builds from
// them. The machine string is also the key of the saved password, so every piece must read
// the same on every run and on every core. Any thread.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "platform/MachineIdentity.h"

namespace talvane {

// Leaf 1 words EAX, EBX, ECX, EDX; EBX without the per-core APIC ID. All 0 off x86.
std::array<uint32_t, 4> GetCPUSignature();
// 12 characters, or empty off x86.
std::string GetCPUVendor();
// The first fixed disk's serial as 20 characters (cut or blank-padded on the right), or
// empty when no disk reports one.
std::string GetIdeDiskSerial(const platform::MachineRoots& roots = {});
// The first adapter's address as upper-case hex without leading zeros: the first four
// bytes as a little-endian 32-bit number, then the last two as a little-endian 16-bit one.
// Empty without an adapter.
std::string GetAdapterAddressText(const platform::MachineRoots& roots = {});

std::string FormatDiskSerial(const std::string& serial);
std::string FormatAdapterAddress(const std::array<uint8_t, 6>& mac);

// The fixed two-letter prefix of the machine string.
inline constexpr const char* kMachineStringPrefix = "OS";

// Prefix, disk serial, vendor, then the four signature words as unsigned decimal text, run
// together.
std::string BuildMachineString(const std::string& diskSerial, const std::string& vendor,
                               const std::array<uint32_t, 4>& signature);
std::string BuildMachineString();
// Upper-case MD5 hex of the machine string followed by the adapter text.
std::string BuildMachineCode(const std::string& machineString, const std::string& adapterText);

} // namespace talvane
