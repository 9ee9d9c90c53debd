#pragma once
// Which module gets which embedded node map: the four host modules carry these port IDs, and
// their framework Open asks RegisterNodeMapUrl for the file bytes and the URL entry that
// GCGetPortURL reports. Every other port ID (the plain GigE Vision modules among them) has no
// node map here. The library's entry installs RegisterNodeMapUrl as the framework's node-map
// source (ProducerSeams).

#include <cstdint>
#include <vector>

#include "gentl/info/ProducerIdentity.h"
#include "gentl/interfaces/IEnumerationInfo.h"

namespace rg::host {

struct NodeMapSourceEntry {
    const char* moduleId;      // PORT_INFO_ID of the host module
    const char* embeddedFile;  // name in the embedded file table
    const char* urlFileName;   // file name the URL shows
    uint64_t registerAddress;  // where the module's Open places the file
};

inline constexpr NodeMapSourceEntry kNodeMapSources[] = {
    {gentl::kHostSystemPortId, "System.xml", "GenTLSystem.xml", 0x944},
    {gentl::kHostInterfacePortId, "Interface.xml", "GenTLInterface.xml", 0x700},
    {gentl::kHostDevicePortId, "DeviceGEV.xml", "GenTLDevice.xml", 0x1000},
    {gentl::kHostStreamPortId, "DataStreamGEV.xml", "GenTLStream.xml", 0x1000},
};

// True with the module's file bytes in `file` and a URL entry (schema 1.1, file version 0.1.0,
// the caller's register address, the file's size and SHA-1) in `urlEntry`; false with both
// untouched for a null or unknown module ID.
[[nodiscard]] bool RegisterNodeMapUrl(const char* moduleId, std::vector<uint8_t>& file,
                                      gentl::IEnumerationInfoPtr& urlEntry,
                                      uint64_t registerAddress);

}  // namespace rg::host
