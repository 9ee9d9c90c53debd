#pragma once
// One acquisition buffer of a prepared acquisition.
#include "GenTL.h"

namespace GenTLConsumerHelper {

struct BufferEntry {
    void* m_buffer = nullptr;
    BUFFER_HANDLE m_handle = nullptr;  // null until announced
    bool m_queued = false;
};

}  // namespace GenTLConsumerHelper
