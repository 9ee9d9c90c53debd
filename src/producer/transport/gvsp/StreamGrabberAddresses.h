#pragma once
// Address handling shared by the three grabber kinds.

#include <netinet/in.h>

#include "transport/posix/CUdpSocket.h"
#include "transport/base/LxStatus.h"

namespace LxImp {

// LX_E_UNSUPPORTED_ADDRESS (traced) unless all three are IPv4.
LxStatus CheckStreamAddresses(const sockaddr_in& camera, const sockaddr_in& local,
                              const sockaddr_in& multicast);
// Joins the multicast group on the interface of the local address; 255.255.255.255 means no
// group and joins nothing.
LxStatus JoinStreamGroup(CUdpSocket& socket, const sockaddr_in& multicast,
                         const sockaddr_in& local);

}  // namespace LxImp
