#pragma once
// What the driver grabbers need to know about the machine's network: the adapter that owns
// a local address, its hardware address, and the hardware address behind a camera address.

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

#include "transport/base/LxStatus.h"

namespace LxImp::Posix {

// The name of the adapter that owns the local IPv4 address; LX_I_NO_DATA when none does,
// LX_E_BUFFER_TOO_SMALL when the name does not fit with its NUL.
LxStatus FindAdapterName(const sockaddr_in& local, char* name, size_t size, size_t* length);
// The adapter's hardware address as lower-case hex without separators (at most 8 bytes);
// LX_I_NO_DATA when there is no such adapter.
LxStatus GetAdapterMacText(const char* adapter, char (&text)[17]);
// The MAC address to which packets for `address` go on the wire: its neighbour entry, else
// the next hop's (a router's) when the address lies beyond one, else the adapter's own for a
// local address.
LxStatus GetCameraMac(in_addr address, uint8_t (&mac)[6]);
// The gateway towards `address`, or INADDR_ANY when it is on a directly attached network.
LxStatus RetrieveNextHop(in_addr address, in_addr* nextHop, int* interfaceIndex, bool* local);

}  // namespace LxImp::Posix
