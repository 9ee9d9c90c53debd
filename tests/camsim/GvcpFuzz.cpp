// Arbitrary datagrams at the camera's control port: the command parser, the register and memory
// handlers and the resend parser must take anything without reading past the datagram.
#include "Device.h"
#include "Protocol.h"

#include <cstddef>
#include <cstdint>

using namespace camsim;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Device* device = [] {
        Config c;
        c.width = 64;
        c.height = 32;
        return new Device(c, NetworkIdentity{});
    }();
    auto cmd = ParseGvcpCommand({data, size});
    if (!cmd) return 0;
    if (cmd->command == kPacketResendCmd) {
        (void)ParseResend(*cmd);
        return 0;
    }
    Effects fx;
    // Two peers, so that privilege changes hands now and then.
    Peer peer{0x0A000001, uint16_t(size & 1 ? 5000 : 5001)};
    Bytes ack = device->Handle(*cmd, peer, Device::Clock::now(), fx);
    if (ack.size() < kGvcpHeaderSize || ack.size() > kGvcpMaxMessage) __builtin_trap();
    (void)ParseGvspHeader({data, size});
    return 0;
}
