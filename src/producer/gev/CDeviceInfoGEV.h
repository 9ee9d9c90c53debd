#pragma once
// The record of one GigE Vision device, built from its DISCOVERY_ACK: the framework fields
// taken from the answer's text fields, the addresses the answer came from and went to, and a
// copy of the answer itself. Its ID (manufacturer, model, serial number) is the device's key in
// the interface's list, whatever its address.

#include <netinet/in.h>

#include <array>
#include <cstdint>
#include <string>

#include "CDefaultDeviceInfo.h"

namespace rg::gev {

// Size of the DISCOVERY_ACK body behind the 8-byte GVCP header. The discovery hands it over
// with its first 18 words in host order and the text fields unchanged.
inline constexpr size_t kDiscoveryPayloadSize = 248;

// Offsets of the fields used here within the payload.
namespace discovery {
inline constexpr size_t kMacHigh = 0x08, kMacLow = 0x0C, kCurrentIp = 0x24, kSubnet = 0x34,
                        kGateway = 0x44;
inline constexpr size_t kManufacturer = 0x48, kModel = 0x68, kVersion = 0x88,
                        kManufacturerInfo = 0xA8, kSerial = 0xD8, kUserName = 0xE8;
}  // namespace discovery

class CDeviceInfoGEV : public CDefaultDeviceInfo {
public:
    CDeviceInfoGEV(const sockaddr_in& deviceAddress, const uint8_t* payload,
                   const sockaddr_in& localAddress);
    CDeviceInfoGEV(const CDeviceInfoGEV& other) = default;

    // DEVICE_INFO_IPADDR (the IP text); everything else as the framework record.
    GC_ERROR GetInfo(uint32_t iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                     size_t* piSize) override;
    std::shared_ptr<IEnumerationInfo> Clone() const override;

    const sockaddr_in& GetDeviceAddress() const { return m_deviceAddress; }
    const sockaddr_in& GetLocalAddress() const { return m_localAddress; }
    // Host byte order, like every address accessor here.
    uint32_t GetIPAddress() const { return ntohl(m_deviceAddress.sin_addr.s_addr); }
    uint64_t GetMACAddress() const;
    uint32_t GetSubnetMask() const { return Word(discovery::kSubnet); }
    uint32_t GetGateway() const { return Word(discovery::kGateway); }
    const std::array<uint8_t, kDiscoveryPayloadSize>& Payload() const { return m_payload; }

private:
    uint32_t Word(size_t offset) const;

    sockaddr_in m_deviceAddress;
    sockaddr_in m_localAddress;
    std::array<uint8_t, kDiscoveryPayloadSize> m_payload;
    std::string m_ipText;
};

// A text field of the payload: up to its first zero byte, never beyond its width.
std::string PayloadText(const uint8_t* payload, size_t offset, size_t width);
// Manufacturer name (trailing blanks and tabs trimmed), " ", model name, " (", serial
// number, ")".
std::string MakeDeviceId(const uint8_t* payload);
// The user-defined name when it holds anything but blanks and tabs, else model name + " (" +
// serial number + ")".
std::string MakeDisplayName(const std::string& userDefinedName, const std::string& modelName,
                            const std::string& serialNumber);
// For trace lines: manufacturer + " " + model + "  (" + serial number + ")".
std::string DescribeDevice(IEnumerationInfo& info);

}  // namespace rg::gev
