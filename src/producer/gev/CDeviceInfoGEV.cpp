#include "gev/CDeviceInfoGEV.h"

#include <arpa/inet.h>

#include <cstring>

#include "gentl/info/InfoQueries.h"
#include "gentl/info/InfoWriters.h"

namespace rg::gev {

using namespace rg::gentl;

namespace {

using namespace discovery;

std::string TrimTrailingBlanks(std::string text) {
    const size_t end = text.find_last_not_of(" \t");
    text.erase(end == std::string::npos ? 0 : end + 1);
    return text;
}

uint32_t HostWord(const uint8_t* payload, size_t offset) {
    uint32_t value;
    std::memcpy(&value, payload + offset, 4);
    return value;
}

std::string DottedText(uint32_t networkOrder) {
    in_addr address{};
    address.s_addr = networkOrder;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

}  // namespace

std::string PayloadText(const uint8_t* payload, size_t offset, size_t width) {
    const char* text = reinterpret_cast<const char*>(payload + offset);
    return std::string(text, strnlen(text, width));
}

std::string MakeDeviceId(const uint8_t* payload) {
    return TrimTrailingBlanks(PayloadText(payload, kManufacturer, 32)) + " " +
           PayloadText(payload, kModel, 32) + " (" + PayloadText(payload, kSerial, 16) + ")";
}

std::string MakeDisplayName(const std::string& userDefinedName, const std::string& modelName,
                            const std::string& serialNumber) {
    if (userDefinedName.find_first_not_of(" \t") != std::string::npos) return userDefinedName;
    return modelName + " (" + serialNumber + ")";
}

std::string DescribeDevice(IEnumerationInfo& info) {
    IEnumerationInfoPtr shared(&info, [](IEnumerationInfo*) {});
    return QueryInfoString(shared, DEVICE_INFO_VENDOR, false) + " " +
           QueryInfoString(shared, DEVICE_INFO_MODEL, false) + "  (" +
           QueryInfoString(shared, DEVICE_INFO_SERIAL_NUMBER, false) + ")";
}

CDeviceInfoGEV::CDeviceInfoGEV(const sockaddr_in& deviceAddress, const uint8_t* payload,
                               const sockaddr_in& localAddress)
    : CDefaultDeviceInfo(
          MakeDeviceId(payload).c_str(), PayloadText(payload, kManufacturer, 32).c_str(),
          PayloadText(payload, kModel, 32).c_str(), "GEV",
          MakeDisplayName(PayloadText(payload, kUserName, 16), PayloadText(payload, kModel, 32),
                          PayloadText(payload, kSerial, 16))
              .c_str(),
          DEVICE_ACCESS_STATUS_UNKNOWN, 0, "", PayloadText(payload, kManufacturerInfo, 48).c_str(),
          PayloadText(payload, kSerial, 16).c_str(), PayloadText(payload, kVersion, 32).c_str(),
          PayloadText(payload, kUserName, 16).c_str()),
      m_deviceAddress(deviceAddress),
      m_localAddress(localAddress) {
    std::memcpy(m_payload.data(), payload, kDiscoveryPayloadSize);
    const uint32_t current = HostWord(payload, kCurrentIp);
    m_ipText = DottedText(current != 0 ? htonl(current) : deviceAddress.sin_addr.s_addr);
}

GC_ERROR CDeviceInfoGEV::GetInfo(uint32_t iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                                 size_t* piSize) {
    if (static_cast<int32_t>(iInfoCmd) == DEVICE_INFO_IPADDR) {
        return WriteInfoString(piType, pBuffer, piSize, m_ipText.c_str(), "DEVICE_INFO_IPADDR");
    }
    return CDefaultDeviceInfo::GetInfo(iInfoCmd, piType, pBuffer, piSize);
}

std::shared_ptr<IEnumerationInfo> CDeviceInfoGEV::Clone() const {
    return std::make_shared<CDeviceInfoGEV>(*this);
}

uint64_t CDeviceInfoGEV::GetMACAddress() const {
    return (static_cast<uint64_t>(Word(kMacHigh) & 0xFFFF) << 32) | Word(kMacLow);
}

uint32_t CDeviceInfoGEV::Word(size_t offset) const {
    return HostWord(m_payload.data(), offset);
}

}  // namespace rg::gev
