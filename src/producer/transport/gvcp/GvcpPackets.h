#pragma once
// GVCP messages the transport library builds and parses. All fields are big-endian on the
// wire. Every accessor checks the datagram's size before it reads a field; the parsers answer
// a transport status and never read beyond what was received.

#include "transport/base/LxStatus.h"

#include <cstddef>
#include <cstdint>

namespace Gvcp {

constexpr uint16_t kPort = 3956;
constexpr uint8_t kKey = 0x42;
constexpr uint8_t kFlagAckRequired = 0x01;
constexpr uint8_t kFlagDiscoveryAllSubnets = 0x18;   // with kFlagAckRequired: 0x19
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
constexpr uint32_t kEmulatedWriteMemBytes = 268;   // 67 words through WRITEREG
constexpr size_t kDiscoveryAckSize = 256;
constexpr size_t kDiscoveryPayloadSize = 248;
constexpr size_t kDiscoveryHostOrderWords = 18;     // bootstrap 0x0000-0x0047
constexpr uint16_t kDiscoveryRequestId = 0xFFFF;

// Big-endian field access with a size check: false when the field lies beyond size.
bool Read16(const uint8_t* data, size_t size, size_t offset, uint16_t* out);
bool Read32(const uint8_t* data, size_t size, size_t offset, uint32_t* out);
void Put16(uint8_t* data, size_t offset, uint16_t value);
void Put32(uint8_t* data, size_t offset, uint32_t value);

// Acknowledge header fields (0 when the datagram is too short to hold them).
uint16_t AckStatus(const uint8_t* data, size_t size);
uint16_t AckAnswer(const uint8_t* data, size_t size);
uint16_t AckLength(const uint8_t* data, size_t size);
uint16_t AckId(const uint8_t* data, size_t size);

// Command header fields.
uint8_t CmdKey(const uint8_t* data, size_t size);
uint8_t CmdFlags(const uint8_t* data, size_t size);
uint16_t CmdCommand(const uint8_t* data, size_t size);
uint16_t CmdLength(const uint8_t* data, size_t size);
uint16_t CmdRequestId(const uint8_t* data, size_t size);

void PutCommandHeader(uint8_t* out, uint8_t flags, uint16_t command, uint16_t length,
                      uint16_t requestId);
void PutAckHeader(uint8_t* out, uint16_t status, uint16_t answer, uint16_t length, uint16_t ackId);

// Builders answer the number of bytes written (0 when the count is out of range). The output
// must hold kMaxMessage bytes.
void BuildDiscoveryCommand(uint8_t out[8], uint32_t options);
size_t BuildReadRegCommand(uint8_t* out, uint16_t requestId, const uint32_t* addresses,
                           uint32_t count);
size_t BuildWriteRegCommand(uint8_t* out, uint16_t requestId, const uint32_t* addresses,
                            const uint32_t* values, uint32_t count);
size_t BuildReadMemCommand(uint8_t* out, uint16_t requestId, uint32_t address, uint32_t count);
size_t BuildWriteMemCommand(uint8_t* out, uint16_t requestId, uint32_t address,
                            const uint8_t* data, uint32_t count);
// 20 bytes; packet ids keep their low 24 bits.
size_t BuildPacketResendCommand(uint8_t* out, uint16_t requestId, uint16_t channel,
                                uint16_t blockId, uint32_t firstPacket, uint32_t lastPacket);
// 28 bytes, 64-bit block id and 32-bit packet ids.
size_t BuildPacketResendCommandExtended(uint8_t* out, uint16_t requestId, uint16_t channel,
                                        uint64_t blockId, uint32_t firstPacket,
                                        uint32_t lastPacket);
size_t BuildStopRequest(uint8_t* out);

// Sizes of the acknowledge each command expects (the receive buffer of its transaction).
constexpr size_t ReadRegAckSize(uint32_t count) { return kHeaderSize + 4 * count; }
constexpr size_t WriteRegAckSize() { return kHeaderSize + 4; }
constexpr size_t ReadMemAckSize(uint32_t count) { return kHeaderSize + 4 + count; }
constexpr size_t WriteMemAckSize() { return kHeaderSize + 4; }

// Acknowledge parsers: run after the transaction checked id, header size and status.
[[nodiscard]] LxStatus ParseReadRegAck(const uint8_t* data, size_t size, uint32_t count, uint32_t* values);
[[nodiscard]] LxStatus ParseReadMemAck(const uint8_t* data, size_t size, uint32_t count, uint8_t* out);
[[nodiscard]] LxStatus ParseWriteRegAck(const uint8_t* data, size_t size);
[[nodiscard]] LxStatus ParseWriteMemAck(const uint8_t* data, size_t size);

// A discovery answer: LX_OK when it is a whole DISCOVERY_ACK, LX_E_INCOMPLETE_MESSAGE when it
// is shorter, LX_E_UNEXPECTED_RESPONSE for another answer code.
[[nodiscard]] LxStatus CheckDiscoveryAck(const uint8_t* data, size_t size);
// Turns the first 18 words of a 248-byte payload into host order, in place.
void DiscoveryPayloadToHostOrder(uint8_t* payload);

}  // namespace Gvcp
