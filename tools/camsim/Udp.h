// Sending a datagram from one of the camera's sockets.
#pragma once

#include "Protocol.h"

namespace camsim {

// Sends `bytes` to ip:port (host order). The limited broadcast goes out on interface `ifindex`
// (when known), since a camera's namespace has no default route to carry it. A non-zero
// `source` (host order) is the sender's address, for a socket bound to every address. Errors
// are the network's business: a lost datagram, as on a wire; the result says whether it left.
bool SendDatagram(int fd, const Bytes& bytes, uint32_t ip, uint16_t port, int ifindex,
                  uint32_t source = 0);

}  // namespace camsim
