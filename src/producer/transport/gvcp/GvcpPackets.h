#pragma once
// GVCP messages the transport library builds and parses. All fields are big-endian on the
// wire (transport/base/BigEndian.h). Headers are read through typed views decoded from a
// checked span; builders write into a span and never past it; the parsers answer a transport
// status and never read beyond what was received.

#include "transport/base/LxStatus.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace Gvcp {

constexpr uint16_t kPort = 3956;
constexpr uint8_t kKey = 0x42;
constexpr uint8_t kFlagAckRequired = 0x01;
constexpr uint8_t kFlagDiscoveryAllSubnets = 0x18;  // with kFlagAckRequired: 0x19
constexpr uint8_t kFlagExtendedId = 0x10;

constexpr uint16_t kDiscoveryCmd = 0x0002;
constexpr uint16_t kDiscoveryAck = 0x0003;
constexpr uint16_t kPacketResendCmd = 0x0040;
constexpr uint16_t kReadRegCmd = 0x0080;
constexpr uint16_t kReadRegAck = 0x0081;
constexpr uint16_t kWriteRegCmd = 0x0082;
constexpr uint16_t kWriteRegAck = 0x0083;
constexpr uint16_t kReadMemCmd = 0x0084;
constexpr uint16_t kReadMemAck = 0x0085;
constexpr uint16_t kWriteMemCmd = 0x0086;
constexpr uint16_t kWriteMemAck = 0x0087;
constexpr uint16_t kPendingAck = 0x0089;
constexpr uint16_t kEventCmd = 0x00C0;
constexpr uint16_t kEventAck = 0x00C1;
constexpr uint16_t kEventDataCmd = 0x00C2;
constexpr uint16_t kEventDataAck = 0x00C3;
constexpr uint16_t kStopRequest = 0x00FE;
constexpr uint16_t kStopAck = 0x00FF;

constexpr size_t kHeaderSize = 8;
// 576-byte datagrams less the IP and UDP headers.
constexpr size_t kMaxMessage = 548;
constexpr size_t kMaxDatagram = 576;
constexpr uint32_t kMaxReadRegs = 135;
constexpr uint32_t kMaxWriteRegs = 67;
constexpr uint32_t kMaxMemBytes = 536;
constexpr uint32_t kEmulatedWriteMemBytes = 268;  // 67 words through WRITEREG
constexpr size_t kDiscoveryAckSize = 256;
constexpr size_t kDiscoveryPayloadSize = 248;
constexpr uint16_t kDiscoveryRequestId = 0xFFFF;

// Typed views of the 8-byte headers, decoded from a span that is checked first: nothing when
// the datagram is shorter than a header.
struct AckHeader {
    uint16_t status = 0;
    uint16_t answer = 0;
    uint16_t length = 0;
    uint16_t ackId = 0;
};
std::optional<AckHeader> ParseAckHeader(std::span<const uint8_t> datagram);

struct CommandHeader {
    uint8_t key = 0;
    uint8_t flags = 0;
    uint16_t command = 0;
    uint16_t length = 0;
    uint16_t requestId = 0;
};
std::optional<CommandHeader> ParseCommandHeader(std::span<const uint8_t> datagram);

// A camera's EVENT or EVENTDATA request as the message listener keeps it: its command, the
// payload behind the header, and the event identifier of its first record (payload offset 2).
// Nothing when it is shorter than the smallest event request, its key is not kKey or its
// command is neither of the two.
constexpr size_t kSmallestEventRequest = 24;
struct EventRequest {
    uint16_t command = 0;
    uint16_t eventId = 0;
    std::span<const uint8_t> payload;
};
std::optional<EventRequest> ParseEventRequest(std::span<const uint8_t> message);

// Header writers: false (nothing written) when out holds less than kHeaderSize bytes.
[[nodiscard]] bool PutCommandHeader(std::span<uint8_t> out, uint8_t flags, uint16_t command,
                                    uint16_t length, uint16_t requestId);
[[nodiscard]] bool PutAckHeader(std::span<uint8_t> out, uint16_t status, uint16_t answer,
                                uint16_t length, uint16_t ackId);

// Builders answer the number of bytes written, 0 (and nothing written) when the count is out of
// range or the command does not fit out.
size_t BuildDiscoveryCommand(std::span<uint8_t> out, uint32_t options);
size_t BuildReadRegCommand(std::span<uint8_t> out, uint16_t requestId,
                           std::span<const uint32_t> addresses);
// addresses and values have the same count.
size_t BuildWriteRegCommand(std::span<uint8_t> out, uint16_t requestId,
                            std::span<const uint32_t> addresses, std::span<const uint32_t> values);
size_t BuildReadMemCommand(std::span<uint8_t> out, uint16_t requestId, uint32_t address,
                           uint32_t count);
size_t BuildWriteMemCommand(std::span<uint8_t> out, uint16_t requestId, uint32_t address,
                            std::span<const uint8_t> data);
// 20 bytes; packet ids keep their low 24 bits.
size_t BuildPacketResendCommand(std::span<uint8_t> out, uint16_t requestId, uint16_t channel,
                                uint16_t blockId, uint32_t firstPacket, uint32_t lastPacket);
// 28 bytes, 64-bit block id and 32-bit packet ids.
size_t BuildPacketResendCommandExtended(std::span<uint8_t> out, uint16_t requestId,
                                        uint16_t channel, uint64_t blockId, uint32_t firstPacket,
                                        uint32_t lastPacket);
// The stream grabber's form: out holds kMaxMessage bytes.
size_t BuildPacketResendCommand(uint8_t* out, uint16_t requestId, uint16_t channel,
                                uint16_t blockId, uint32_t firstPacket, uint32_t lastPacket);
size_t BuildPacketResendCommandExtended(uint8_t* out, uint16_t requestId, uint16_t channel,
                                        uint64_t blockId, uint32_t firstPacket,
                                        uint32_t lastPacket);
size_t BuildStopRequest(std::span<uint8_t> out);

// Sizes of the acknowledge each command expects (the receive buffer of its transaction).
constexpr size_t ReadRegAckSize(uint32_t count) {
    return kHeaderSize + 4 * count;
}
constexpr size_t WriteRegAckSize() {
    return kHeaderSize + 4;
}
constexpr size_t ReadMemAckSize(uint32_t count) {
    return kHeaderSize + 4 + count;
}
constexpr size_t WriteMemAckSize() {
    return kHeaderSize + 4;
}

// Acknowledge parsers: run after the transaction checked id, header size and status. The
// output holds count values (bytes for READMEM).
LxStatus ParseReadRegAck(std::span<const uint8_t> ack, std::span<uint32_t> values);
LxStatus ParseReadMemAck(std::span<const uint8_t> ack, std::span<uint8_t> out);
LxStatus ParseWriteRegAck(std::span<const uint8_t> ack);
LxStatus ParseWriteMemAck(std::span<const uint8_t> ack);

// A discovery answer: LX_OK when it is a whole DISCOVERY_ACK, LX_E_INCOMPLETE_MESSAGE when it
// is shorter, LX_E_UNEXPECTED_RESPONSE for another answer code.
LxStatus CheckDiscoveryAck(std::span<const uint8_t> datagram);

// The DISCOVERY_ACK payload: the camera's bootstrap registers 0x0000-0x00F7 behind the header.
// Offsets and widths of its fields; the gaps between the numbers are reserved.
namespace DiscoveryField {
constexpr size_t kVersion = 0x00, kDeviceMode = 0x04, kMacHigh = 0x08, kMacLow = 0x0C,
                 kIpConfigOptions = 0x10, kIpConfigCurrent = 0x14, kCurrentIp = 0x24,
                 kSubnetMask = 0x34, kGateway = 0x44;
constexpr size_t kManufacturer = 0x48, kModel = 0x68, kDeviceVersion = 0x88,
                 kManufacturerInfo = 0xA8, kSerialNumber = 0xD8, kUserDefinedName = 0xE8;
constexpr size_t kManufacturerWidth = 32, kModelWidth = 32, kDeviceVersionWidth = 32,
                 kManufacturerInfoWidth = 48, kSerialNumberWidth = 16, kUserDefinedNameWidth = 16;
}  // namespace DiscoveryField

// The payload's size is its type: the discovery hands it on only from a whole answer.
using DiscoveryPayload = std::span<const uint8_t, kDiscoveryPayloadSize>;

// Typed view of a DISCOVERY_ACK payload as received: the numbers decoded from their big-endian
// fields, each text up to its first NUL and never beyond its field (a full field has no NUL).
// The texts point into the payload.
struct DiscoveryAnswer {
    uint16_t versionMajor = 0, versionMinor = 0;
    uint32_t deviceMode = 0;
    uint64_t macAddress = 0;  // 48 bits; the upper 16 bits of the word at kMacHigh are reserved
    uint32_t ipConfigOptions = 0, ipConfigCurrent = 0;
    uint32_t currentIp = 0, subnetMask = 0, gateway = 0;
    std::string_view manufacturer, model, deviceVersion, manufacturerInfo, serialNumber,
        userDefinedName;
};
DiscoveryAnswer ParseDiscoveryPayload(DiscoveryPayload payload);

}  // namespace Gvcp
