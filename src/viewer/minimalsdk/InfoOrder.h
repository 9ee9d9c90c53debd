#pragma once
// The order in which infos are listed: by transport device class (the SDK's own classes by
// rank, other classes by name, the camera emulator last), then, within a class, cameras by
// serial number (numeric ones first, by value).
#include "minimalsdk/CDeviceInfo.h"

namespace Lumen {

// Device classes of the SDK's transports.
inline constexpr const char* kGigEDeviceClass = "LumenGigE";
inline constexpr const char* kUsb3DeviceClass = "LumenUsb3";
inline constexpr const char* kCoaXPressDeviceClass = "LumenCxp";
inline constexpr const char* kCameraLinkDeviceClass = "LumenCameraLink";
inline constexpr const char* kGenTLDeviceClass = "LumenGenTL";
inline constexpr const char* kCameraEmulatorDeviceClass = "LumenCamEmu";

// 5 for GigE down to 1 for GenTL; 0 for any other class.
[[nodiscard]] int deviceClassRank(const GenICam::gcstring& deviceClass);

// Strict weak orders for std::sort.
[[nodiscard]] bool infoLess(const CInfoBase& a, const CInfoBase& b);
[[nodiscard]] bool infoLess(const CDeviceInfo& a, const CDeviceInfo& b);

}  // namespace Lumen
