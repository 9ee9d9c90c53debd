/*
 * Holds interface infos in the range-checked list that TList provides.
 */
#pragma once
#include "minimalsdk/CInterfaceInfo.h"
#include "minimalsdk/TList.h"

namespace Lumen {

class InterfaceInfoList : public TList<CInterfaceInfo> {
public:
    ~InterfaceInfoList() override = default;
};

}  // namespace Lumen
