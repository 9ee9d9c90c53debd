#pragma once
// One retrieved buffer as the grab callback sees it. Data pointers are valid only during the
// callback; the buffer is queued again afterwards.
#include <cstddef>
#include <cstdint>

#include "GenTL.h"

namespace GenTLConsumerHelper {

enum GrabStatus : int { GrabComplete = 0, GrabIncomplete = 1, GrabTimeout = 2 };

struct GrabResult {
    void* m_data = nullptr;
    size_t m_filledSize = 0;
    size_t m_payloadType = 0;
    uint64_t m_pixelFormat = 0;  // 0 for a multi-part payload
    BUFFER_HANDLE m_buffer = nullptr;  // null after a failed wait
    uint64_t m_frameId = 0;
    uint64_t m_timestamp = 0;
    int m_status = GrabComplete;
};

enum PartType : int { PartRange = 0, PartIntensity = 1, PartConfidence = 2, PartOther = 3 };

struct PartInfo {
    void* m_data = nullptr;
    size_t m_size = 0;
    size_t m_width = 0;
    size_t m_height = 0;
    int m_partType = PartOther;
    uint64_t m_pixelFormat = 0;
};

} // namespace GenTLConsumerHelper
