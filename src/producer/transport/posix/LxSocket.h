#pragma once
// Thin IPv4 UDP helpers of the transport library and its start-up. Every call answers a
// transport status; system errors are traced under LX_TRACE_OS and mapped with MapErrno.
// Every receive detects a datagram longer than the caller's buffer (the kernel cuts it
// silently) and answers LX_E_MESSAGE_TOO_LONG; the datagram is lost.

#include "transport/posix/AdapterEntry.h"
#include "transport/base/LxStatus.h"

#include <cstddef>
#include <cstdint>
#include <netinet/in.h>
#include <sys/socket.h>

using LxSocketHandle = int;
constexpr LxSocketHandle LX_INVALID_SOCKET = -1;
// A time-out meaning "do not wait for readiness, block in the receive".
constexpr uint32_t LX_NO_WAIT = 0xFFFFFFFFu;

struct LxBuffer {
    void* data;
    size_t length;
};

// Start-up reads LUMEN_BROADCAST_RECV_BUF_SIZE; pairs with LxCleanup (nesting is fine).
LxStatus LxStartup();
LxStatus LxCleanup();
LxStatus LxGetVersion(uint32_t* major, uint32_t* minor);
// The receive-buffer size of discovery sockets (65536 unless overridden by a positive value).
int32_t LxBroadcastRecvBufSize();

LxStatus LxSocketOpen(const sockaddr_in* bindAddress, LxSocketHandle* out);
LxStatus LxSocketClose(LxSocketHandle s);
// Waits up to timeoutMs for a datagram (LX_E_TIMEOUT), then receives one. A zero-length
// datagram is delivered with length 0; callers decide what it means.
LxStatus LxSocketRecv(LxSocketHandle s, void* buffer, size_t size, uint32_t timeoutMs,
                      size_t* length, sockaddr_in* sender, socklen_t* senderLength);
LxStatus LxSocketRecvBuffers(LxSocketHandle s, const LxBuffer* buffers, uint32_t count,
                             uint32_t timeoutMs, size_t* bytes);
LxStatus LxSocketSend(LxSocketHandle s, const LxBuffer* buffers, uint32_t count, size_t* sent);
LxStatus LxSocketSendTo(LxSocketHandle s, const LxBuffer* buffers, uint32_t count, size_t* sent,
                        const sockaddr_in* destination, socklen_t destinationLength);

using LxAdapterCallback = LxStatus (*)(void* context, const Lx::AdapterEntry& entry);
// Calls back once per local IPv4 interface that is up; a non-zero callback status ends the walk
// and is answered.
LxStatus LxEnumerateAdapters(LxAdapterCallback callback, void* context);

// "a.b.c.d" of an address in network order.
const char* LxAddressText(uint32_t addressNetworkOrder, char (&text)[16]);
