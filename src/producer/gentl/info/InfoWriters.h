#pragma once
// The typed writers through which every info query answers. Each sets *piType first, answers
// the size alone when pBuffer is null, refuses a short buffer with GC_ERR_BUFFER_TOO_SMALL
// (leaving *piSize and the buffer alone), and traces the answer under kTraceResult at level 5.

#include <cstddef>
#include <cstdint>

#include "GenTL.h"

namespace rg::gentl {

GC_ERROR WriteInfoString(INFO_DATATYPE* piType, void* pBuffer, size_t* piSize, const char* value,
                         const char* name);
GC_ERROR WriteInfoInt32(INFO_DATATYPE* piType, void* pBuffer, size_t* piSize, int32_t value,
                        const char* name);
GC_ERROR WriteInfoUInt32(INFO_DATATYPE* piType, void* pBuffer, size_t* piSize, uint32_t value,
                         const char* name);
GC_ERROR WriteInfoUInt64(INFO_DATATYPE* piType, void* pBuffer, size_t* piSize, uint64_t value,
                         const char* name);
GC_ERROR WriteInfoSizeT(INFO_DATATYPE* piType, void* pBuffer, size_t* piSize, size_t value,
                        const char* name);
GC_ERROR WriteInfoPointer(INFO_DATATYPE* piType, void* pBuffer, size_t* piSize, const void* value,
                          const char* name);
GC_ERROR WriteInfoBool8(INFO_DATATYPE* piType, void* pBuffer, size_t* piSize, bool value,
                        const char* name);

// The answer of every info object to a command it does not know.
GC_ERROR AnswerNotImplemented(INFO_DATATYPE* piType, size_t* piSize);

}  // namespace rg::gentl

// One case of an info switch: `RG_INFO_CASE(PORT_INFO_ID, String, m_id.c_str());` answers the
// command with WriteInfoString, and the trace names the command as it is spelt in the case.
// For use in functions whose out-parameters carry the GenTL names piType, pBuffer and piSize
// (RG_DATA_INFO_CASE: piType, pOutBuffer and piOutSize, as in GetDataInfo).
#define RG_INFO_CASE(command, kind, ...) \
    case command:                        \
        return ::rg::gentl::WriteInfo##kind(piType, pBuffer, piSize, __VA_ARGS__, #command)
#define RG_DATA_INFO_CASE(command, kind, ...) \
    case command:                             \
        return ::rg::gentl::WriteInfo##kind(piType, pOutBuffer, piOutSize, __VA_ARGS__, #command)
