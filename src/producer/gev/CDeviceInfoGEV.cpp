/*
 * Builds the device record of a GigE Vision camera from its discovery answer. The constructor
 * parses the payload, derives the id, display name and IP text from it and passes the common
 * fields to CDefaultDeviceInfo. GetInfo adds the IP address to the queries the base class answers.
 */
#include "gev/CDeviceInfoGEV.h"

#include <arpa/inet.h>

#include <algorithm>

#include "gentl/info/InfoQueries.h"
#include "gentl/info/InfoWriters.h"

namespace rg::gev {

using namespace rg::gentl;

namespace {

// "ACME \t" becomes "ACME". For text that is all blanks the search gives npos, and erasing from 0
// leaves an empty string.
std::string TrimTrailingBlanks(std::string text) {
    const size_t end = text.find_last_not_of(" \t");
    text.erase(end == std::string::npos ? 0 : end + 1);
    return text;
}

std::string DottedText(uint32_t networkOrder) {
    in_addr address{};
    // inet_ntop expects network byte order, so callers convert host-order values first.
    address.s_addr = networkOrder;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

}  // namespace

std::string MakeDeviceId(const Gvcp::DiscoveryAnswer& answer) {
    return TrimTrailingBlanks(std::string(answer.manufacturer)) + " " + std::string(answer.model) +
           " (" + std::string(answer.serialNumber) + ")";
}

std::string MakeDisplayName(const std::string& userDefinedName, const std::string& modelName,
                            const std::string& serialNumber) {
    // A name made only of blanks counts as unset: model "M1" with serial "42" then shows as "M1
    // (42)". A name that is used keeps its blanks.
    if (userDefinedName.find_first_not_of(" \t") != std::string::npos) return userDefinedName;
    return modelName + " (" + serialNumber + ")";
}

std::string DescribeDevice(IEnumerationInfo& info) {
    // The query helper takes a shared pointer, but the caller keeps ownership, so the deleter does
    // nothing. The pointer must not be kept beyond this call.
    IEnumerationInfoPtr shared(&info, [](IEnumerationInfo*) {});
    return QueryInfoString(shared, DEVICE_INFO_VENDOR, false) + " " +
           QueryInfoString(shared, DEVICE_INFO_MODEL, false) + "  (" +
           QueryInfoString(shared, DEVICE_INFO_SERIAL_NUMBER, false) + ")";
}

// Parsing in the delegation lets the other constructor use one parsed answer throughout its base
// initializer.
CDeviceInfoGEV::CDeviceInfoGEV(const sockaddr_in& deviceAddress, Gvcp::DiscoveryPayload payload,
                               const sockaddr_in& localAddress)
    : CDeviceInfoGEV(deviceAddress, Gvcp::ParseDiscoveryPayload(payload), payload, localAddress) {}

CDeviceInfoGEV::CDeviceInfoGEV(const sockaddr_in& deviceAddress,
                               const Gvcp::DiscoveryAnswer& answer, Gvcp::DiscoveryPayload payload,
                               const sockaddr_in& localAddress)
    : CDefaultDeviceInfo(
          MakeDeviceId(answer).c_str(), std::string(answer.manufacturer).c_str(),
          std::string(answer.model).c_str(), "GEV",
          MakeDisplayName(std::string(answer.userDefinedName), std::string(answer.model),
                          std::string(answer.serialNumber))
              .c_str(),
          DEVICE_ACCESS_STATUS_UNKNOWN, 0, "", std::string(answer.manufacturerInfo).c_str(),
          std::string(answer.serialNumber).c_str(), std::string(answer.deviceVersion).c_str(),
          std::string(answer.userDefinedName).c_str()),
      m_deviceAddress(deviceAddress),
      m_localAddress(localAddress) {
    std::copy(payload.begin(), payload.end(), m_payload.begin());
    // The answer's address is in host order and needs htonl; the socket address used when it is 0
    // is already in network order.
    m_ipText =
        DottedText(answer.currentIp != 0 ? htonl(answer.currentIp) : deviceAddress.sin_addr.s_addr);
}

GC_ERROR CDeviceInfoGEV::GetInfo(uint32_t iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                                 size_t* piSize) {
    if (static_cast<int32_t>(iInfoCmd) == DEVICE_INFO_IPADDR) {
        return WriteInfoString(piType, pBuffer, piSize, m_ipText.c_str(), "DEVICE_INFO_IPADDR");
    }
    return CDefaultDeviceInfo::GetInfo(iInfoCmd, piType, pBuffer, piSize);
}

// Copies the full type, so the cast in CDeviceGEV's constructor also succeeds on a clone.
std::shared_ptr<IEnumerationInfo> CDeviceInfoGEV::Clone() const {
    return std::make_shared<CDeviceInfoGEV>(*this);
}

}  // namespace rg::gev
