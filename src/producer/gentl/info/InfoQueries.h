#pragma once
// Reading single answers out of an info record. A failing or missing answer reads as the
// empty text or 0; these never raise.

#include <string>

#include "gentl/interfaces/IEnumerationInfo.h"

namespace rg::gentl {

std::string QueryInfoString(const IEnumerationInfoPtr& info, uint32_t iInfoCmd, bool privateQuery);
int32_t QueryInfoInt32(const IEnumerationInfoPtr& info, uint32_t iInfoCmd, bool privateQuery);

}  // namespace rg::gentl
