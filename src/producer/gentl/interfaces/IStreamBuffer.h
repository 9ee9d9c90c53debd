#pragma once
#include "gentl/interfaces/IModule.h"

namespace rg::gentl {

// A stream buffer seen as a module, so that it can be held, looked up and cast like one.
class IStreamBuffer : public IModule {};

}  // namespace rg::gentl
