#pragma once
#include "minimalsdk/CPropertyBag.h"

namespace Lumen {

// The property store behind every info object.
class CInfoImpl : public CPropertyBag {
public:
    ~CInfoImpl() override = default;
};

}  // namespace Lumen
