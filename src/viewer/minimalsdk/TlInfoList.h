/*
 * Holds transport layer infos in the range-checked list TList provides.
 */
#pragma once
#include "minimalsdk/CTlInfo.h"
#include "minimalsdk/TList.h"

namespace Lumen {

class TlInfoList : public TList<CTlInfo> {
public:
    ~TlInfoList() override = default;
};

}  // namespace Lumen
