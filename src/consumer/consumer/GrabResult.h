#pragma once
// One retrieved buffer as the grab callback sees it. Its data are valid only during the
// callback; the buffer is queued again afterwards. A result of status 1 or 2 carries no
// description: every field but the buffer handle and the status is 0.
#include <cstddef>
#include <cstdint>

#include "GenTL.h"

namespace GenTLConsumerHelper {

enum GrabStatus : int { GrabComplete = 0, GrabIncomplete = 1, GrabTimeout = 2 };

struct GrabResult {
    void* m_data = nullptr;
    size_t m_filledSize = 0;
    size_t m_payloadType = 0;
    uint64_t m_pixelFormat = 0;        // 0 for a multi-part payload
    BUFFER_HANDLE m_buffer = nullptr;  // null after a failed wait
    uint64_t m_frameId = 0;
    uint64_t m_timestamp = 0;
    int m_status = GrabComplete;
};

}  // namespace GenTLConsumerHelper
