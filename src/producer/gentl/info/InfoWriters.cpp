/*
 * Puts info answers into caller buffers under one size protocol. Numbers of every kind go through
 * WriteNumber, which takes the width from the value's C++ type, while strings are measured and
 * copied with their NUL. Callers may first pass a null buffer to learn the size, then call again
 * with storage. Neither piType nor piSize may be null, as both are used unchecked.
 */
#include "gentl/info/InfoWriters.h"

#include <cstring>

#include "gentl/core/Trace.h"

namespace rg::gentl {

namespace {

// T is deduced from value, so the writer's parameter type fixes the byte count and must match the
// type code passed beside it.
template <class T>
GC_ERROR WriteNumber(INFO_DATATYPE* piType, void* pBuffer, size_t* piSize, T value,
                     INFO_DATATYPE type) {
    *piType = type;
    if (pBuffer == nullptr) {
        *piSize = sizeof(T);
        return GC_ERR_SUCCESS;
    }
    // On entry *piSize is the buffer's capacity. For a uint64_t, 4 is refused and 8 or 16 is
    // accepted, with 8 reported back.
    if (*piSize < sizeof(T)) {
        return GC_ERR_BUFFER_TOO_SMALL;
    }
    // memcpy is used because pBuffer carries no alignment guarantee for T.
    std::memcpy(pBuffer, &value, sizeof(T));
    *piSize = sizeof(T);
    return GC_ERR_SUCCESS;
}

bool TraceAnswers() {
    return TraceEnabled(kTraceResult, 5);
}

}  // namespace

GC_ERROR WriteInfoString(INFO_DATATYPE* piType, void* pBuffer, size_t* piSize, const char* value,
                         const char* name) {
    *piType = INFO_DATATYPE_STRING;
    // The terminator counts towards the size: "GEV" needs 4 bytes, so a capacity of 3 is refused
    // rather than cut short.
    const size_t needed = std::strlen(value) + 1;
    if (pBuffer == nullptr) {
        *piSize = needed;
        return GC_ERR_SUCCESS;
    }
    if (*piSize < needed) {
        return GC_ERR_BUFFER_TOO_SMALL;
    }
    std::memcpy(pBuffer, value, needed);
    *piSize = needed;
    // Reached only after a real copy, so size probes and refusals leave no trace line.
    if (TraceAnswers()) {
        GenTLTrace("Identifier '%s' (INFO_DATATYPE_STRING type, %llu size) : %s ", name,
                   static_cast<unsigned long long>(needed), value);
    }
    return GC_ERR_SUCCESS;
}

GC_ERROR WriteInfoInt32(INFO_DATATYPE* piType, void* pBuffer, size_t* piSize, int32_t value,
                        const char* name) {
    GC_ERROR r = WriteNumber(piType, pBuffer, piSize, value, INFO_DATATYPE_INT32);
    // WriteNumber also succeeds for a size probe, so pBuffer is tested again to trace only values
    // actually delivered.
    if (r == GC_ERR_SUCCESS && pBuffer != nullptr && TraceAnswers()) {
        GenTLTrace("Identifier '%s' (INFO_DATATYPE_INT32 type, %llu size) : %d ", name, 4ULL,
                   value);
    }
    return r;
}

GC_ERROR WriteInfoUInt32(INFO_DATATYPE* piType, void* pBuffer, size_t* piSize, uint32_t value,
                         const char* name) {
    GC_ERROR r = WriteNumber(piType, pBuffer, piSize, value, INFO_DATATYPE_UINT32);
    if (r == GC_ERR_SUCCESS && pBuffer != nullptr && TraceAnswers()) {
        GenTLTrace("Identifier '%s' (INFO_DATATYPE_UINT32 type, %llu size) : %u ", name, 4ULL,
                   value);
    }
    return r;
}

GC_ERROR WriteInfoUInt64(INFO_DATATYPE* piType, void* pBuffer, size_t* piSize, uint64_t value,
                         const char* name) {
    GC_ERROR r = WriteNumber(piType, pBuffer, piSize, value, INFO_DATATYPE_UINT64);
    if (r == GC_ERR_SUCCESS && pBuffer != nullptr && TraceAnswers()) {
        GenTLTrace("Identifier '%s' (INFO_DATATYPE_UINT64 type, %llu size) : %llu ", name, 8ULL,
                   static_cast<unsigned long long>(value));
    }
    return r;
}

GC_ERROR WriteInfoSizeT(INFO_DATATYPE* piType, void* pBuffer, size_t* piSize, size_t value,
                        const char* name) {
    GC_ERROR r = WriteNumber(piType, pBuffer, piSize, value, INFO_DATATYPE_SIZET);
    if (r == GC_ERR_SUCCESS && pBuffer != nullptr && TraceAnswers()) {
        // size_t varies in width between platforms, so the size is computed here; the casts match
        // the %llu format.
        GenTLTrace("Identifier '%s' (INFO_DATATYPE_SIZET type, %llu size) : %llu ", name,
                   static_cast<unsigned long long>(sizeof(size_t)),
                   static_cast<unsigned long long>(value));
    }
    return r;
}

GC_ERROR WriteInfoPointer(INFO_DATATYPE* piType, void* pBuffer, size_t* piSize, const void* value,
                          const char* name) {
    // The address itself is copied, not what it points to, so the caller gains no ownership.
    GC_ERROR r = WriteNumber(piType, pBuffer, piSize, value, INFO_DATATYPE_PTR);
    if (r == GC_ERR_SUCCESS && pBuffer != nullptr && TraceAnswers()) {
        GenTLTrace("Identifier '%s' (INFO_DATATYPE_PTR type, %llu size) : %p ", name,
                   static_cast<unsigned long long>(sizeof(void*)), value);
    }
    return r;
}

GC_ERROR WriteInfoBool8(INFO_DATATYPE* piType, void* pBuffer, size_t* piSize, bool value,
                        const char* name) {
    // Converted to bool8_t first, so the byte written is exactly 1 or 0 and the width is that of
    // the GenTL type, not of C++ bool.
    const bool8_t byte = value ? 1 : 0;
    GC_ERROR r = WriteNumber(piType, pBuffer, piSize, byte, INFO_DATATYPE_BOOL8);
    if (r == GC_ERR_SUCCESS && pBuffer != nullptr && TraceAnswers()) {
        GenTLTrace("Identifier '%s' (INFO_DATATYPE_BOOL8 type, %llu size) : %d", name, 1ULL, byte);
    }
    return r;
}

// Clearing both out-parameters keeps a caller from taking its own input capacity for the size of
// an answer.
GC_ERROR AnswerNotImplemented(INFO_DATATYPE* piType, size_t* piSize) {
    *piType = INFO_DATATYPE_UNKNOWN;
    *piSize = 0;
    return GC_ERR_NOT_IMPLEMENTED;
}

}  // namespace rg::gentl
