/*
 * Holds device infos in the range-checked list that TList provides.
 */
#pragma once
#include "minimalsdk/CDeviceInfo.h"
#include "minimalsdk/TList.h"

namespace Lumen {

class DeviceInfoList : public TList<CDeviceInfo> {
public:
    ~DeviceInfoList() override = default;
};

}  // namespace Lumen
