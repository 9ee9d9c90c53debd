#pragma once
// The record of one GigE Vision device, built from its DISCOVERY_ACK: the framework fields
// taken from the answer's text fields, the addresses the answer came from and went to, and a
// copy of the answer itself. Its ID (manufacturer, model, serial number) is the device's key in
// the interface's list, whatever its address.

#include <netinet/in.h>

#include <array>
#include <cstdint>
#include <string>

#include "gev/CDefaultDeviceInfo.h"
#include "transport/gvcp/GvcpPackets.h"

namespace rg::gev {

class CDeviceInfoGEV : public CDefaultDeviceInfo {
public:
    CDeviceInfoGEV(const sockaddr_in& deviceAddress, Gvcp::DiscoveryPayload payload,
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
    uint64_t GetMACAddress() const { return Answer().macAddress; }
    uint32_t GetSubnetMask() const { return Answer().subnetMask; }
    uint32_t GetGateway() const { return Answer().gateway; }
    // The answer's payload as received.
    const std::array<uint8_t, Gvcp::kDiscoveryPayloadSize>& Payload() const { return m_payload; }

private:
    CDeviceInfoGEV(const sockaddr_in& deviceAddress, const Gvcp::DiscoveryAnswer& answer,
                   Gvcp::DiscoveryPayload payload, const sockaddr_in& localAddress);
    Gvcp::DiscoveryAnswer Answer() const { return Gvcp::ParseDiscoveryPayload(m_payload); }

    sockaddr_in m_deviceAddress;
    sockaddr_in m_localAddress;
    std::array<uint8_t, Gvcp::kDiscoveryPayloadSize> m_payload;
    std::string m_ipText;
};

// Manufacturer name (trailing blanks and tabs trimmed), " ", model name, " (", serial
// number, ")".
std::string MakeDeviceId(const Gvcp::DiscoveryAnswer& answer);
// The user-defined name when it holds anything but blanks and tabs, else model name + " (" +
// serial number + ")".
std::string MakeDisplayName(const std::string& userDefinedName, const std::string& modelName,
                            const std::string& serialNumber);
// For trace lines: manufacturer + " " + model + "  (" + serial number + ")".
std::string DescribeDevice(IEnumerationInfo& info);

}  // namespace rg::gev
