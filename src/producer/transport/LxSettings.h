#pragma once
// The transport library's tunables: each environment variable next to its default.

#include <cstdint>

namespace LxSettings {

// Category bits of the trace (0 = no trace) and the grade up to which messages are written.
inline constexpr const char* kTraceFlagsVariable = "LXAPI_TRACE_FLAGS";
inline constexpr int32_t kTraceFlagsDefault = 0;
inline constexpr const char* kTraceLevelVariable = "LXAPI_TRACE_LEVEL";
inline constexpr int32_t kTraceLevelDefault = 0;

// Receive buffer of each discovery socket, so that a burst of answers from many devices is
// not dropped before it is read. Only a positive value replaces the default.
inline constexpr const char* kBroadcastRecvBufVariable = "LUMEN_BROADCAST_RECV_BUF_SIZE";
inline constexpr int32_t kBroadcastRecvBufDefault = 65536;

}  // namespace LxSettings
