#pragma once
// One part of a retrieved buffer; valid only during the grab callback.
#include <cstddef>
#include <cstdint>

namespace GenTLConsumerHelper {

enum PartType : int { PartRange = 0, PartIntensity = 1, PartConfidence = 2, PartOther = 3 };

struct PartInfo {
    void* m_data = nullptr;
    size_t m_size = 0;
    size_t m_width = 0;
    size_t m_height = 0;
    int m_partType = PartOther;
    uint64_t m_pixelFormat = 0;  // PFNC
};

}  // namespace GenTLConsumerHelper
