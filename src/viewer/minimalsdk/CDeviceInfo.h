#pragma once
// Describes a camera: the common info properties plus the device's own.
#include "minimalsdk/CInfoBase.h"

namespace Lumen {

class CDeviceInfo : public CInfoBase {
public:
    ~CDeviceInfo() override = default;

#define LUMEN_DEVICE_INFO_ACCESSORS(Name)              \
    [[nodiscard]] GenICam::gcstring Get##Name() const; \
    [[nodiscard]] bool Is##Name##Available() const;    \
    CDeviceInfo& Set##Name(const GenICam::gcstring& value);

    LUMEN_DEVICE_INFO_ACCESSORS(DeviceFactory)
    LUMEN_DEVICE_INFO_ACCESSORS(DeviceVersion)
    LUMEN_DEVICE_INFO_ACCESSORS(ModelName)
    LUMEN_DEVICE_INFO_ACCESSORS(SerialNumber)
    LUMEN_DEVICE_INFO_ACCESSORS(UserDefinedName)
    LUMEN_DEVICE_INFO_ACCESSORS(XMLSource)
#undef LUMEN_DEVICE_INFO_ACCESSORS

    // The common setters, answering the device info so that calls chain.
    CDeviceInfo& SetDeviceClass(const GenICam::gcstring& value);
    CDeviceInfo& SetFriendlyName(const GenICam::gcstring& value);
    CDeviceInfo& SetFullName(const GenICam::gcstring& value);
    CDeviceInfo& SetVendorName(const GenICam::gcstring& value);
};

}  // namespace Lumen
