#include "transport/gvcp/GvcpPackets.h"

#include "transport/base/LxTrace.h"

#include <cstring>

namespace Gvcp {

bool Read16(const uint8_t* data, size_t size, size_t offset, uint16_t* out) {
    if (data == nullptr || offset > size || size - offset < 2) return false;
    *out = static_cast<uint16_t>((data[offset] << 8) | data[offset + 1]);
    return true;
}

bool Read32(const uint8_t* data, size_t size, size_t offset, uint32_t* out) {
    if (data == nullptr || offset > size || size - offset < 4) return false;
    *out = (uint32_t{data[offset]} << 24) | (uint32_t{data[offset + 1]} << 16) |
           (uint32_t{data[offset + 2]} << 8) | uint32_t{data[offset + 3]};
    return true;
}

void Put16(uint8_t* data, size_t offset, uint16_t value) {
    data[offset] = static_cast<uint8_t>(value >> 8);
    data[offset + 1] = static_cast<uint8_t>(value);
}

void Put32(uint8_t* data, size_t offset, uint32_t value) {
    data[offset] = static_cast<uint8_t>(value >> 24);
    data[offset + 1] = static_cast<uint8_t>(value >> 16);
    data[offset + 2] = static_cast<uint8_t>(value >> 8);
    data[offset + 3] = static_cast<uint8_t>(value);
}

namespace {
uint16_t Field16(const uint8_t* data, size_t size, size_t offset) {
    uint16_t v = 0;
    Read16(data, size, offset, &v);
    return v;
}
}  // namespace

uint16_t AckStatus(const uint8_t* d, size_t n) { return Field16(d, n, 0); }
uint16_t AckAnswer(const uint8_t* d, size_t n) { return Field16(d, n, 2); }
uint16_t AckLength(const uint8_t* d, size_t n) { return Field16(d, n, 4); }
uint16_t AckId(const uint8_t* d, size_t n) { return Field16(d, n, 6); }

uint8_t CmdKey(const uint8_t* d, size_t n) { return n >= 1 ? d[0] : 0; }
uint8_t CmdFlags(const uint8_t* d, size_t n) { return n >= 2 ? d[1] : 0; }
uint16_t CmdCommand(const uint8_t* d, size_t n) { return Field16(d, n, 2); }
uint16_t CmdLength(const uint8_t* d, size_t n) { return Field16(d, n, 4); }
uint16_t CmdRequestId(const uint8_t* d, size_t n) { return Field16(d, n, 6); }

void PutCommandHeader(uint8_t* out, uint8_t flags, uint16_t command, uint16_t length,
                      uint16_t requestId) {
    out[0] = kKey;
    out[1] = flags;
    Put16(out, 2, command);
    Put16(out, 4, length);
    Put16(out, 6, requestId);
}

void PutAckHeader(uint8_t* out, uint16_t status, uint16_t answer, uint16_t length,
                  uint16_t ackId) {
    Put16(out, 0, status);
    Put16(out, 2, answer);
    Put16(out, 4, length);
    Put16(out, 6, ackId);
}

void BuildDiscoveryCommand(uint8_t out[8], uint32_t options) {
    std::memset(out, 0, 8);
    const uint8_t flags = (options & 0x1) ? (kFlagAckRequired | kFlagDiscoveryAllSubnets)
                                          : kFlagAckRequired;
    PutCommandHeader(out, flags, kDiscoveryCmd, 0, kDiscoveryRequestId);
}

size_t BuildReadRegCommand(uint8_t* out, uint16_t requestId, const uint32_t* addresses,
                           uint32_t count) {
    if (count == 0 || count > kMaxReadRegs) return 0;
    PutCommandHeader(out, kFlagAckRequired, kReadRegCmd, static_cast<uint16_t>(4 * count),
                     requestId);
    for (uint32_t i = 0; i < count; ++i) Put32(out, kHeaderSize + 4 * i, addresses[i]);
    return kHeaderSize + 4 * count;
}

size_t BuildWriteRegCommand(uint8_t* out, uint16_t requestId, const uint32_t* addresses,
                            const uint32_t* values, uint32_t count) {
    if (count == 0 || count > kMaxWriteRegs) return 0;
    PutCommandHeader(out, kFlagAckRequired, kWriteRegCmd, static_cast<uint16_t>(8 * count),
                     requestId);
    for (uint32_t i = 0; i < count; ++i) {
        Put32(out, kHeaderSize + 8 * i, addresses[i]);
        Put32(out, kHeaderSize + 8 * i + 4, values[i]);
    }
    return kHeaderSize + 8 * count;
}

size_t BuildReadMemCommand(uint8_t* out, uint16_t requestId, uint32_t address, uint32_t count) {
    if (count == 0 || count > kMaxMemBytes) return 0;
    PutCommandHeader(out, kFlagAckRequired, kReadMemCmd, 8, requestId);
    Put32(out, 8, address);
    Put16(out, 12, 0);
    Put16(out, 14, static_cast<uint16_t>(count));
    return 16;
}

size_t BuildWriteMemCommand(uint8_t* out, uint16_t requestId, uint32_t address,
                            const uint8_t* data, uint32_t count) {
    if (count == 0 || count > kMaxMemBytes) return 0;
    PutCommandHeader(out, kFlagAckRequired, kWriteMemCmd, static_cast<uint16_t>(count + 4),
                     requestId);
    Put32(out, 8, address);
    std::memcpy(out + 12, data, count);
    return 12 + count;
}

size_t BuildPacketResendCommand(uint8_t* out, uint16_t requestId, uint16_t channel,
                                uint16_t blockId, uint32_t firstPacket, uint32_t lastPacket) {
    PutCommandHeader(out, 0, kPacketResendCmd, 12, requestId);
    Put16(out, 8, channel);
    Put16(out, 10, blockId);
    Put32(out, 12, firstPacket & 0x00FFFFFFu);
    Put32(out, 16, lastPacket & 0x00FFFFFFu);
    return 20;
}

size_t BuildPacketResendCommandExtended(uint8_t* out, uint16_t requestId, uint16_t channel,
                                        uint64_t blockId, uint32_t firstPacket,
                                        uint32_t lastPacket) {
    PutCommandHeader(out, kFlagExtendedId, kPacketResendCmd, 20, requestId);
    Put16(out, 8, channel);
    Put16(out, 10, 0);
    Put32(out, 12, firstPacket);
    Put32(out, 16, lastPacket);
    Put32(out, 20, static_cast<uint32_t>(blockId >> 32));
    Put32(out, 24, static_cast<uint32_t>(blockId));
    return 28;
}

size_t BuildStopRequest(uint8_t* out) {
    PutCommandHeader(out, kFlagAckRequired, kStopRequest, 0, 0);
    return kHeaderSize;
}

namespace {
LxStatus CheckAnswer(const uint8_t* data, size_t size, uint16_t expected) {
    const uint16_t answer = AckAnswer(data, size);
    if (size < kHeaderSize || answer != expected) {
        LX_TRACE(LX_TRACE_CONTROL, LX_GRADE_FAILURE, "Unexpected response encountered (%#hx).",
                 answer);
        return LX_E_UNEXPECTED_RESPONSE;
    }
    return LX_OK;
}

// The answer code, then whether all expected bytes arrived.
LxStatus CheckAnswerAndSize(const uint8_t* data, size_t size, uint16_t answer, size_t expected) {
    const LxStatus status = CheckAnswer(data, size, answer);
    if (status != LX_OK) return status;
    if (size < expected) {
        LX_TRACE(LX_TRACE_CONTROL, LX_GRADE_FAILURE,
                 "Incomplete message received. Expected %d received %d bytes.",
                 static_cast<int>(expected), static_cast<int>(size));
        return LX_E_INCOMPLETE_MESSAGE;
    }
    return LX_OK;
}
}  // namespace

LxStatus ParseReadRegAck(const uint8_t* data, size_t size, uint32_t count, uint32_t* values) {
    const LxStatus status = CheckAnswerAndSize(data, size, kReadRegAck, ReadRegAckSize(count));
    if (status != LX_OK) return status;
    const uint16_t length = AckLength(data, size);
    if (length != 4 * count) {
        LX_TRACE(LX_TRACE_CONTROL, LX_GRADE_FAILURE,
                 "Unexpected read response size. Expected %d got %d items.",
                 static_cast<int>(count), static_cast<int>(length / 4));
        return LX_E_INCOMPLETE_MESSAGE;
    }
    for (uint32_t i = 0; i < count; ++i) Read32(data, size, kHeaderSize + 4 * i, &values[i]);
    return LX_OK;
}

LxStatus ParseReadMemAck(const uint8_t* data, size_t size, uint32_t count, uint8_t* out) {
    const LxStatus status = CheckAnswerAndSize(data, size, kReadMemAck, ReadMemAckSize(count));
    if (status != LX_OK) return status;
    const uint16_t length = AckLength(data, size);
    if (length != count + 4) {
        LX_TRACE(LX_TRACE_CONTROL, LX_GRADE_FAILURE,
                 "Unexpected read memory response size. Expected %d got %d items.",
                 static_cast<int>(count + 4), static_cast<int>(length));
        return LX_E_INCOMPLETE_MESSAGE;
    }
    std::memcpy(out, data + 12, count);
    return LX_OK;
}

LxStatus ParseWriteRegAck(const uint8_t* data, size_t size) {
    return CheckAnswer(data, size, kWriteRegAck);
}

LxStatus ParseWriteMemAck(const uint8_t* data, size_t size) {
    return CheckAnswer(data, size, kWriteMemAck);
}

LxStatus CheckDiscoveryAck(const uint8_t* data, size_t size) {
    if (size < kDiscoveryAckSize) return LX_E_INCOMPLETE_MESSAGE;
    if (AckAnswer(data, size) != kDiscoveryAck) return LX_E_UNEXPECTED_RESPONSE;
    return LX_OK;
}

void DiscoveryPayloadToHostOrder(uint8_t* payload) {
    for (size_t i = 0; i < kDiscoveryHostOrderWords; ++i) {
        uint32_t v;
        Read32(payload, kDiscoveryPayloadSize, 4 * i, &v);
        std::memcpy(payload + 4 * i, &v, 4);
    }
}

}  // namespace Gvcp
