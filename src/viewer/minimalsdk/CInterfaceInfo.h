#pragma once
#include "minimalsdk/CInfoBase.h"

namespace Lumen {

// Describes an interface of a transport layer.
class CInterfaceInfo : public CInfoBase {
public:
    ~CInterfaceInfo() override = default;
};

}  // namespace Lumen
