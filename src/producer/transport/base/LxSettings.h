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

namespace LxSettings {

// Discovery waits until the network has been quiet for the caller's idle time-out, but never
// longer in all than this: a peer that keeps answering cannot hold it forever. The cap is
// kDiscoveryCapFactor idle time-outs, and at least the idle time-out plus kDiscoveryCapMinExtraMs
// so that a short time-out still lets every camera's delayed answer in.
inline constexpr uint64_t kDiscoveryCapFactor = 4;
inline constexpr uint64_t kDiscoveryCapMinExtraMs = 2000;

}  // namespace LxSettings
