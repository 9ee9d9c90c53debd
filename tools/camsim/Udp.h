// Sending a datagram from one of the camera's sockets.
#pragma once

#include "Protocol.h"

namespace camsim {

// Sends `bytes` to ip:port (host order). The limited broadcast goes out on interface `ifindex`
// (when known), since a camera's namespace has no default route to carry it. Errors are the
// network's business: a lost datagram, as on a wire.
void SendDatagram(int fd, const Bytes& bytes, uint32_t ip, uint16_t port, int ifindex);

} // namespace camsim
