/*
 * Reads one string or int32 from an info record into local storage, turning each failure into a
 * default value.
 */
#include "gentl/info/InfoQueries.h"

#include <cstring>

namespace rg::gentl {

std::string QueryInfoString(const IEnumerationInfoPtr& info, uint32_t iInfoCmd, bool privateQuery) {
    if (!info) {
        return {};
    }
    char buffer[1024] = {};
    size_t size = sizeof buffer;
    INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
    const GC_ERROR r = privateQuery ? info->GetPrivateInfo(iInfoCmd, &type, buffer, &size)
                                    : info->GetInfo(iInfoCmd, &type, buffer, &size);
    // The type check rejects numbers written into the buffer. A text needing more than 1024 bytes
    // with its NUL is refused by WriteInfoString and so reads as empty.
    if (r != GC_ERR_SUCCESS || type != INFO_DATATYPE_STRING || size == 0) {
        return {};
    }
    return std::string(buffer, strnlen(buffer, sizeof buffer));
}

int32_t QueryInfoInt32(const IEnumerationInfoPtr& info, uint32_t iInfoCmd, bool privateQuery) {
    if (!info) {
        return 0;
    }
    int32_t value = 0;
    size_t size = sizeof value;
    INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
    const GC_ERROR r = privateQuery ? info->GetPrivateInfo(iInfoCmd, &type, &value, &size)
                                    : info->GetInfo(iInfoCmd, &type, &value, &size);
    // A UInt32 answer also fits 4 bytes but fails the type check. A result of 0 may therefore be a
    // real value or a failure.
    if (r != GC_ERR_SUCCESS || type != INFO_DATATYPE_INT32 || size == 0) {
        return 0;
    }
    return value;
}

}  // namespace rg::gentl
