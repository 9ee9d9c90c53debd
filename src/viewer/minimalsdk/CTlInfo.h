#pragma once
#include "minimalsdk/CInfoBase.h"

namespace Lumen {

// Describes a transport layer.
class CTlInfo : public CInfoBase {
public:
    ~CTlInfo() override = default;
};

}  // namespace Lumen
