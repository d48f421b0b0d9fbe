/*
 * Builds a text from disk serial, CPU vendor and CPU signature, and hashes it together with the
 * network adapter's address text into a machine code. The platform readers supply the raw values.
 * The parts are joined without separators, so any change to their format or order changes the
 * resulting code.
 */
#include "core/session/HardwareID.h"

#include "core/net/Wmd5.h"

#include <cstdio>

namespace talvane {

std::array<uint32_t, 4> GetCPUSignature()
{
    platform::CpuIdWords w;
    platform::ReadCpuSignature(w);
    return {w.eax, w.ebx, w.ecx, w.edx};
}

std::string GetCPUVendor() { return platform::ReadCpuVendor(); }

// An empty serial stays empty; any other becomes exactly 20 characters, cut or padded with spaces.
std::string FormatDiskSerial(const std::string& serial)
{
    if (serial.empty())
        return {};
    std::string s = serial.substr(0, 20);
    s.resize(20, ' ');
    return s;
}

std::string GetIdeDiskSerial(const platform::MachineRoots& roots)
{
    return FormatDiskSerial(platform::ReadFirstDiskSerial(roots));
}

// Bytes 00 11 22 33 44 55 give 332211005544: both parts are read low byte first. %X drops leading
// zeros, so the length varies, up to 12 digits.
std::string FormatAdapterAddress(const std::array<uint8_t, 6>& m)
{
    uint32_t low = uint32_t(m[0]) | uint32_t(m[1]) << 8 | uint32_t(m[2]) << 16 | uint32_t(m[3]) << 24;
    unsigned high = unsigned(m[4]) | unsigned(m[5]) << 8;
    char text[24];
    std::snprintf(text, sizeof text, "%X%X", low, high);
    return text;
}

std::string GetAdapterAddressText(const platform::MachineRoots& roots)
{
    std::array<uint8_t, 6> mac;
    if (!platform::ReadFirstAdapterAddress(mac, roots))
        return {};
    return FormatAdapterAddress(mac);
}

std::string BuildMachineString(const std::string& diskSerial, const std::string& vendor,
                               const std::array<uint32_t, 4>& signature)
{
    std::string s = kMachineStringPrefix;
    s += diskSerial;
    s += vendor;
    // The words are appended in decimal: {1, 2, 3, 4} adds "1234".
    for (uint32_t w : signature)
        s += std::to_string(w);
    return s;
}

std::string BuildMachineString()
{
    return BuildMachineString(GetIdeDiskSerial(), GetCPUVendor(), GetCPUSignature());
}

std::string BuildMachineCode(const std::string& machineString, const std::string& adapterText)
{
    return MD5HexUpper(machineString + adapterText);
}

} // namespace talvane
