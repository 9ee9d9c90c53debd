/*
 * Adds the device's own properties to the common ones by generating a getter, an availability test
 * and a setter for each name. Values live in the property set inside CInfoBase, so this class
 * holds no data of its own. The common setters are wrapped to return CDeviceInfo&, which lets
 * common and device setters mix in one chain.
 */
#include "minimalsdk/CDeviceInfo.h"

namespace Lumen {

// The macro argument is also the property key: ModelName yields GetModelName() and the key
// "ModelName", so renaming an argument changes both.
#define LUMEN_DEVICE_INFO_ACCESSORS(Name)                                 \
    GenICam::gcstring CDeviceInfo::Get##Name() const {                    \
        return valueOrNA(#Name);                                          \
    }                                                                     \
    bool CDeviceInfo::Is##Name##Available() const {                       \
        return IsPropertyAvailable(#Name);                                \
    }                                                                     \
    CDeviceInfo& CDeviceInfo::Set##Name(const GenICam::gcstring& value) { \
        SetPropertyValue(#Name, value);                                   \
        return *this;                                                     \
    }

LUMEN_DEVICE_INFO_ACCESSORS(DeviceFactory)
LUMEN_DEVICE_INFO_ACCESSORS(DeviceVersion)
LUMEN_DEVICE_INFO_ACCESSORS(ModelName)
LUMEN_DEVICE_INFO_ACCESSORS(SerialNumber)
LUMEN_DEVICE_INFO_ACCESSORS(UserDefinedName)
LUMEN_DEVICE_INFO_ACCESSORS(XMLSource)
#undef LUMEN_DEVICE_INFO_ACCESSORS

#define LUMEN_DEVICE_INFO_SETTER(Name)                                    \
    CDeviceInfo& CDeviceInfo::Set##Name(const GenICam::gcstring& value) { \
        CInfoBase::Set##Name(value);                                      \
        return *this;                                                     \
    }

LUMEN_DEVICE_INFO_SETTER(DeviceClass)
LUMEN_DEVICE_INFO_SETTER(FriendlyName)
LUMEN_DEVICE_INFO_SETTER(FullName)
LUMEN_DEVICE_INFO_SETTER(VendorName)
#undef LUMEN_DEVICE_INFO_SETTER

}  // namespace Lumen
