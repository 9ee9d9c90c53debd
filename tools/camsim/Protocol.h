// GigE Vision wire formats as the simulated camera reads and writes them: GVCP commands and
// acknowledges, GVSP packet headers. Every reader checks the datagram size before it reads a
// field; every multi-byte field is big-endian on the wire.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace camsim {

using Bytes = std::vector<uint8_t>;

constexpr uint16_t kGvcpPort = 3956;
constexpr uint8_t kGvcpKey = 0x42;
constexpr size_t kGvcpHeaderSize = 8;
constexpr size_t kGvcpMaxMessage = 548;  // 576-byte datagram less IP and UDP headers
constexpr size_t kMaxMemAccess = 536;    // READMEM/WRITEMEM data bytes per command
constexpr size_t kIpUdpHeaders = 28;

// Command flags
constexpr uint8_t kFlagAckRequired = 0x01;
constexpr uint8_t kFlagExtendedId = 0x10;    // PACKETRESEND and EVENT: 64-bit block ids
constexpr uint8_t kFlagBroadcastAck = 0x10;  // DISCOVERY: the answer may be broadcast

enum Command : uint16_t {
    kDiscoveryCmd = 0x0002,
    kDiscoveryAck = 0x0003,
    kForceIpCmd = 0x0004,
    kForceIpAck = 0x0005,
    kPacketResendCmd = 0x0040,
    kReadRegCmd = 0x0080,
    kReadRegAck = 0x0081,
    kWriteRegCmd = 0x0082,
    kWriteRegAck = 0x0083,
    kReadMemCmd = 0x0084,
    kReadMemAck = 0x0085,
    kWriteMemCmd = 0x0086,
    kWriteMemAck = 0x0087,
    kEventCmd = 0x00C0,
    kEventAck = 0x00C1,
    kEventDataCmd = 0x00C2,
    kEventDataAck = 0x00C3,
};

enum Status : uint16_t {
    kStatusSuccess = 0x0000,
    kStatusNotImplemented = 0x8001,
    kStatusInvalidParameter = 0x8002,
    kStatusInvalidAddress = 0x8003,
    kStatusWriteProtect = 0x8004,
    kStatusBadAlignment = 0x8005,
    kStatusAccessDenied = 0x8006,
    kStatusBusy = 0x8007,
    kStatusPacketUnavailable = 0x800C,
    kStatusInvalidHeader = 0x800E,
    kStatusError = 0x8FFF,
};

// Big-endian field access. The callers have checked the size.
inline uint16_t Get16(const uint8_t* p) {
    return uint16_t((p[0] << 8) | p[1]);
}
inline uint32_t Get32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
inline uint64_t Get64(const uint8_t* p) {
    return (uint64_t(Get32(p)) << 32) | Get32(p + 4);
}
inline void Put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
inline void Put32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}
inline void Put64(uint8_t* p, uint64_t v) {
    Put32(p, uint32_t(v >> 32));
    Put32(p + 4, uint32_t(v));
}

// ---- GVCP command (as received by the camera) ----
struct GvcpCommand {
    uint8_t flags = 0;
    uint16_t command = 0;
    uint16_t length = 0;  // length field as sent
    uint16_t reqId = 0;
    std::span<const uint8_t> body;  // bytes behind the header, at most `length` of them
};

// A command needs the key and a whole header; its body is cut to the length field, and a body
// shorter than the length field is refused (nullopt), as is a missing key.
std::optional<GvcpCommand> ParseGvcpCommand(std::span<const uint8_t> datagram);

// Acknowledge header plus body.
Bytes BuildAck(uint16_t status, uint16_t answer, uint16_t ackId, std::span<const uint8_t> body);

// Command header plus body (used for events the camera sends).
Bytes BuildCommand(uint8_t flags, uint16_t command, uint16_t reqId, std::span<const uint8_t> body);

// ---- PACKETRESEND ----
struct ResendRequest {
    uint16_t channel = 0;
    uint64_t blockId = 0;
    uint32_t firstPacket = 0;
    uint32_t lastPacket = 0;  // 0xFFFFFF (16-bit form) or 0xFFFFFFFF: to the end of the block
    bool extended = false;
};
std::optional<ResendRequest> ParseResend(const GvcpCommand& cmd);

// ---- EVENT / EVENTDATA ----
// One event as EVENT and EVENTDATA carry it, without its data. The 16-bit form holds the low 16
// bits of the block id; the extended form (64-bit block ids, sent with kFlagExtendedId) holds the
// whole id behind a reserved word and starts with the event's size in bytes, data included, so a
// host can walk several events of one message.
constexpr size_t kEventRecordSize = 16;
constexpr size_t kEventRecordSizeExtended = 24;
Bytes BuildEventRecord(uint16_t eventId, uint16_t channel, uint64_t blockId, uint64_t timestamp,
                       bool extended, size_t dataSize = 0);

// ---- GVSP ----
enum PacketFormat : uint8_t { kFormatLeader = 1, kFormatTrailer = 2, kFormatPayload = 3 };
constexpr uint16_t kPayloadTypeImage = 0x0001;
constexpr uint32_t kPixelMono16 = 0x01100007;
constexpr size_t kGvspHeaderStandard = 8;
constexpr size_t kGvspHeaderExtended = 20;
constexpr uint16_t kGvspFlagResent = 0x0001;  // extended-id header flags: packet was resent
constexpr size_t kLeaderImageSize = 36;
constexpr size_t kTrailerImageSize = 8;

inline size_t GvspHeaderSize(bool extended) {
    return extended ? kGvspHeaderExtended : kGvspHeaderStandard;
}

// Writes a GVSP header at out (GvspHeaderSize bytes).
void PutGvspHeader(uint8_t* out, bool extended, uint16_t status, uint64_t blockId, uint8_t format,
                   uint32_t packetId, uint16_t flags);

struct GvspHeader {
    uint16_t status = 0;
    bool extended = false;
    uint8_t format = 0;
    uint64_t blockId = 0;
    uint32_t packetId = 0;
    uint16_t flags = 0;
};
std::optional<GvspHeader> ParseGvspHeader(std::span<const uint8_t> datagram);

}  // namespace camsim
