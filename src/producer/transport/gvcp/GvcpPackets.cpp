/*
 * Turns GVCP commands into bytes and received datagrams back into values, without any socket or
 * state of its own. A builder checks its counts, lets Begin check the room and write the 8-byte
 * header, then stores the body behind it at fixed offsets. The acknowledge parsers go the other
 * way: answer code first, then received size, then the header's length field, and only then is
 * output written. Parsed payloads and texts point into the caller's datagram, so that buffer must
 * outlive them.
 */
#include "transport/gvcp/GvcpPackets.h"

#include "transport/base/BigEndian.h"
#include "transport/base/LxTrace.h"

#include <cstring>

namespace Gvcp {

using BigEndian::Load16;
using BigEndian::Load32;
using BigEndian::Store16;
using BigEndian::Store32;

// Differs from the command header in the first two bytes only: here they form one 16-bit status,
// there a key byte and a flags byte. The other three fields sit at the same offsets.
std::optional<AckHeader> ParseAckHeader(std::span<const uint8_t> datagram) {
    if (datagram.size() < kHeaderSize) return std::nullopt;
    const uint8_t* d = datagram.data();
    return AckHeader{Load16(d), Load16(d + 2), Load16(d + 4), Load16(d + 6)};
}

std::optional<CommandHeader> ParseCommandHeader(std::span<const uint8_t> datagram) {
    if (datagram.size() < kHeaderSize) return std::nullopt;
    const uint8_t* d = datagram.data();
    return CommandHeader{d[0], d[1], Load16(d + 2), Load16(d + 4), Load16(d + 6)};
}

std::optional<EventRequest> ParseEventRequest(std::span<const uint8_t> message) {
    const std::optional<CommandHeader> header = ParseCommandHeader(message);
    // The null test comes first because the later tests dereference the header. The size test
    // guarantees 24 - 8 = 16 payload bytes, so the event identifier at payload offset 2 can be
    // read.
    if (!header || message.size() < kSmallestEventRequest || header->key != kKey ||
        (header->command != kEventCmd && header->command != kEventDataCmd))
        return std::nullopt;
    const std::span<const uint8_t> payload = message.subspan(kHeaderSize);
    return EventRequest{header->command, Load16(payload.data() + 2), payload};
}

// length counts the body alone, without these 8 bytes.
bool PutCommandHeader(std::span<uint8_t> out, uint8_t flags, uint16_t command, uint16_t length,
                      uint16_t requestId) {
    if (out.size() < kHeaderSize) return false;
    uint8_t* o = out.data();
    o[0] = kKey;
    o[1] = flags;
    Store16(o + 2, command);
    Store16(o + 4, length);
    Store16(o + 6, requestId);
    return true;
}

bool PutAckHeader(std::span<uint8_t> out, uint16_t status, uint16_t answer, uint16_t length,
                  uint16_t ackId) {
    if (out.size() < kHeaderSize) return false;
    uint8_t* o = out.data();
    Store16(o, status);
    Store16(o + 2, answer);
    Store16(o + 4, length);
    Store16(o + 6, ackId);
    return true;
}

namespace {
// The command's header when out holds `size` bytes: a pointer to write the body through, or
// null when the command does not fit.
uint8_t* Begin(std::span<uint8_t> out, size_t size, uint8_t flags, uint16_t command,
               uint16_t requestId) {
    // Tested before the first store, so a command that does not fit leaves out untouched. The
    // header's length is derived from size: a 16-byte READMEM command announces 8.
    if (out.size() < size) return nullptr;
    (void)PutCommandHeader(out, flags, command, static_cast<uint16_t>(size - kHeaderSize),
                           requestId);  // cannot fail: size >= kHeaderSize was checked
    return out.data();
}
}  // namespace

size_t BuildDiscoveryCommand(std::span<uint8_t> out, uint32_t options) {
    // Bit 0 has the value of Lx::Enumerator::kAllSubnets. With it the flags are 0x01 | 0x18 =
    // 0x19, without it 0x01.
    const uint8_t flags =
        (options & 0x1) ? (kFlagAckRequired | kFlagDiscoveryAllSubnets) : kFlagAckRequired;
    return Begin(out, kHeaderSize, flags, kDiscoveryCmd, kDiscoveryRequestId) ? kHeaderSize : 0;
}

size_t BuildReadRegCommand(std::span<uint8_t> out, uint16_t requestId,
                           std::span<const uint32_t> addresses) {
    const size_t count = addresses.size();
    // The upper limit fills a message exactly: 8 + 4 * 135 = 548 bytes, which is kMaxMessage.
    if (count == 0 || count > kMaxReadRegs) return 0;
    const size_t size = kHeaderSize + 4 * count;
    uint8_t* o = Begin(out, size, kFlagAckRequired, kReadRegCmd, requestId);
    if (o == nullptr) return 0;
    for (size_t i = 0; i < count; ++i)
        Store32(o + kHeaderSize + 4 * i, addresses[i]);
    return size;
}

size_t BuildWriteRegCommand(std::span<uint8_t> out, uint16_t requestId,
                            std::span<const uint32_t> addresses, std::span<const uint32_t> values) {
    const size_t count = addresses.size();
    // The loop indexes both spans with one counter, so unequal counts are refused here. The
    // largest command takes 8 + 8 * 67 = 544 bytes; a further pair would need 552 and exceed
    // kMaxMessage.
    if (count == 0 || count > kMaxWriteRegs || values.size() != count) return 0;
    const size_t size = kHeaderSize + 8 * count;
    uint8_t* o = Begin(out, size, kFlagAckRequired, kWriteRegCmd, requestId);
    if (o == nullptr) return 0;
    for (size_t i = 0; i < count; ++i) {
        // Address and value alternate: pair 0 lies at offsets 8 and 12, pair 1 at 16 and 20.
        Store32(o + kHeaderSize + 8 * i, addresses[i]);
        Store32(o + kHeaderSize + 8 * i + 4, values[i]);
    }
    return size;
}

size_t BuildReadMemCommand(std::span<uint8_t> out, uint16_t requestId, uint32_t address,
                           uint32_t count) {
    // The limit also keeps count within the 16-bit field it is narrowed to below.
    if (count == 0 || count > kMaxMemBytes) return 0;
    uint8_t* o = Begin(out, 16, kFlagAckRequired, kReadMemCmd, requestId);
    if (o == nullptr) return 0;
    Store32(o + 8, address);
    // Written explicitly because out may still hold bytes of an earlier message.
    Store16(o + 12, 0);
    Store16(o + 14, static_cast<uint16_t>(count));
    return 16;
}

size_t BuildWriteMemCommand(std::span<uint8_t> out, uint16_t requestId, uint32_t address,
                            std::span<const uint8_t> data) {
    const size_t count = data.size();
    if (count == 0 || count > kMaxMemBytes) return 0;
    // 12 is the header plus the 4-byte address. With the largest block the command has 12 + 536 =
    // 548 bytes, again kMaxMessage.
    const size_t size = 12 + count;
    uint8_t* o = Begin(out, size, kFlagAckRequired, kWriteMemCmd, requestId);
    if (o == nullptr) return 0;
    Store32(o + 8, address);
    std::memcpy(o + 12, data.data(), count);
    return size;
}

size_t BuildPacketResendCommand(std::span<uint8_t> out, uint16_t requestId, uint16_t channel,
                                uint16_t blockId, uint32_t firstPacket, uint32_t lastPacket) {
    // Flags of 0 leave out kFlagAckRequired, so this command asks for no acknowledge, unlike the
    // register and memory commands.
    uint8_t* o = Begin(out, 20, 0, kPacketResendCmd, requestId);
    if (o == nullptr) return 0;
    Store16(o + 8, channel);
    Store16(o + 10, blockId);
    // The mask drops the top byte: 0x01000005 goes out as 0x00000005.
    Store32(o + 12, firstPacket & 0x00FFFFFFu);
    Store32(o + 16, lastPacket & 0x00FFFFFFu);
    return 20;
}

size_t BuildPacketResendCommandExtended(std::span<uint8_t> out, uint16_t requestId,
                                        uint16_t channel, uint64_t blockId, uint32_t firstPacket,
                                        uint32_t lastPacket) {
    // kFlagExtendedId marks the longer layout. The packet ids stay at offsets 12 and 16 but use
    // all 32 bits, and the block id moves behind them to offset 20.
    uint8_t* o = Begin(out, 28, kFlagExtendedId, kPacketResendCmd, requestId);
    if (o == nullptr) return 0;
    Store16(o + 8, channel);
    // The standard layout has its 16-bit block id here; the extended one sends zero and carries
    // the id at the end.
    Store16(o + 10, 0);
    Store32(o + 12, firstPacket);
    Store32(o + 16, lastPacket);
    BigEndian::Store64(o + 20, blockId);
    return 28;
}

size_t BuildPacketResendCommand(uint8_t* out, uint16_t requestId, uint16_t channel,
                                uint16_t blockId, uint32_t firstPacket, uint32_t lastPacket) {
    // The span is built from the caller's promise alone: the size check behind it sees kMaxMessage
    // whatever out really holds.
    return BuildPacketResendCommand(std::span<uint8_t>(out, kMaxMessage), requestId, channel,
                                    blockId, firstPacket, lastPacket);
}

size_t BuildPacketResendCommandExtended(uint8_t* out, uint16_t requestId, uint16_t channel,
                                        uint64_t blockId, uint32_t firstPacket,
                                        uint32_t lastPacket) {
    return BuildPacketResendCommandExtended(std::span<uint8_t>(out, kMaxMessage), requestId,
                                            channel, blockId, firstPacket, lastPacket);
}

size_t BuildStopRequest(std::span<uint8_t> out) {
    return Begin(out, kHeaderSize, kFlagAckRequired, kStopRequest, 0) ? kHeaderSize : 0;
}

namespace {
// The header, when the datagram holds one and its answer code is the expected one.
std::optional<AckHeader> CheckAnswer(std::span<const uint8_t> ack, uint16_t expected,
                                     LxStatus* status) {
    // Both paths below set *status, which lets the callers pass an uninitialised variable. A
    // datagram shorter than a header counts as an unexpected answer and is traced as code 0.
    const std::optional<AckHeader> header = ParseAckHeader(ack);
    if (!header || header->answer != expected) {
        LX_TRACE(LX_TRACE_CONTROL, LX_GRADE_FAILURE, "Unexpected response encountered (%#hx).",
                 header ? header->answer : uint16_t{0});
        *status = LX_E_UNEXPECTED_RESPONSE;
        return std::nullopt;
    }
    *status = LX_OK;
    return header;
}

// The answer code, then whether all expected bytes arrived.
std::optional<AckHeader> CheckAnswerAndSize(std::span<const uint8_t> ack, uint16_t answer,
                                            size_t expected, LxStatus* status) {
    // The code is tested before the size, so a short answer of another kind is reported as
    // unexpected and not as incomplete.
    std::optional<AckHeader> header = CheckAnswer(ack, answer, status);
    if (!header) return std::nullopt;
    if (ack.size() < expected) {
        LX_TRACE(LX_TRACE_CONTROL, LX_GRADE_FAILURE,
                 "Incomplete message received. Expected %d received %d bytes.",
                 static_cast<int>(expected), static_cast<int>(ack.size()));
        *status = LX_E_INCOMPLETE_MESSAGE;
        return std::nullopt;
    }
    return header;
}
}  // namespace

LxStatus ParseReadRegAck(std::span<const uint8_t> ack, std::span<uint32_t> values) {
    const uint32_t count = static_cast<uint32_t>(values.size());
    LxStatus status;
    const std::optional<AckHeader> header =
        CheckAnswerAndSize(ack, kReadRegAck, ReadRegAckSize(count), &status);
    if (!header) return status;
    // The received size alone does not show how many values were sent, so the length field must
    // agree too. For 3 registers the datagram needs at least 20 bytes and a length of exactly 12.
    // On a mismatch values stays unwritten.
    if (header->length != 4 * count) {
        LX_TRACE(LX_TRACE_CONTROL, LX_GRADE_FAILURE,
                 "Unexpected read response size. Expected %d got %d items.",
                 static_cast<int>(count), static_cast<int>(header->length / 4));
        return LX_E_INCOMPLETE_MESSAGE;
    }
    for (uint32_t i = 0; i < count; ++i) {
        values[i] = BigEndian::Load32(ack.data() + kHeaderSize + 4 * i);
    }
    return LX_OK;
}

LxStatus ParseReadMemAck(std::span<const uint8_t> ack, std::span<uint8_t> out) {
    const uint32_t count = static_cast<uint32_t>(out.size());
    LxStatus status;
    const std::optional<AckHeader> header =
        CheckAnswerAndSize(ack, kReadMemAck, ReadMemAckSize(count), &status);
    if (!header) return status;
    // The length covers the 4 bytes ahead of the data as well: reading 8 bytes needs a length of
    // 12 and a datagram of at least 20 bytes, with the data from offset 12.
    if (header->length != count + 4) {
        LX_TRACE(LX_TRACE_CONTROL, LX_GRADE_FAILURE,
                 "Unexpected read memory response size. Expected %d got %d items.",
                 static_cast<int>(count + 4), static_cast<int>(header->length));
        return LX_E_INCOMPLETE_MESSAGE;
    }
    // An empty span may have no storage at all: memcpy must not see its null pointer.
    if (count != 0) std::memcpy(out.data(), ack.data() + 12, count);
    return LX_OK;
}

// Success rests on the answer code; the body of the acknowledge is not looked at.
LxStatus ParseWriteRegAck(std::span<const uint8_t> ack) {
    LxStatus status;
    (void)CheckAnswer(ack, kWriteRegAck, &status);  // the status says all
    return status;
}

LxStatus ParseWriteMemAck(std::span<const uint8_t> ack) {
    LxStatus status;
    (void)CheckAnswer(ack, kWriteMemAck, &status);  // the status says all
    return status;
}

LxStatus CheckDiscoveryAck(std::span<const uint8_t> datagram) {
    // The size test must come first: it guarantees a header, so the optional on the next line can
    // be dereferenced unchecked. A short datagram is therefore incomplete whatever its code.
    if (datagram.size() < kDiscoveryAckSize) return LX_E_INCOMPLETE_MESSAGE;
    if (ParseAckHeader(datagram)->answer != kDiscoveryAck) return LX_E_UNEXPECTED_RESPONSE;
    return LX_OK;
}

DiscoveryAnswer ParseDiscoveryPayload(DiscoveryPayload payload) {
    namespace f = DiscoveryField;
    const uint8_t* d = payload.data();
    // Without a NUL, find answers npos and substr keeps the full width, so a 16-character serial
    // number comes back whole.
    const auto text = [d](size_t offset, size_t width) {
        const std::string_view field(reinterpret_cast<const char*>(d + offset), width);
        return field.substr(0, field.find('\0'));
    };
    DiscoveryAnswer a;
    a.versionMajor = Load16(d + f::kVersion);
    a.versionMinor = Load16(d + f::kVersion + 2);
    a.deviceMode = Load32(d + f::kDeviceMode);
    // The upper two address bytes are the low half of the word at kMacHigh, hence the + 2. For
    // 00:11:22:33:44:55 this joins 0x0011 and 0x22334455 into 0x001122334455. The widening to 64
    // bits must precede the shift by 32.
    a.macAddress = uint64_t{Load16(d + f::kMacHigh + 2)} << 32 | Load32(d + f::kMacLow);
    a.ipConfigOptions = Load32(d + f::kIpConfigOptions);
    a.ipConfigCurrent = Load32(d + f::kIpConfigCurrent);
    a.currentIp = Load32(d + f::kCurrentIp);
    a.subnetMask = Load32(d + f::kSubnetMask);
    a.gateway = Load32(d + f::kGateway);
    a.manufacturer = text(f::kManufacturer, f::kManufacturerWidth);
    a.model = text(f::kModel, f::kModelWidth);
    a.deviceVersion = text(f::kDeviceVersion, f::kDeviceVersionWidth);
    a.manufacturerInfo = text(f::kManufacturerInfo, f::kManufacturerInfoWidth);
    a.serialNumber = text(f::kSerialNumber, f::kSerialNumberWidth);
    a.userDefinedName = text(f::kUserDefinedName, f::kUserDefinedNameWidth);
    return a;
}

}  // namespace Gvcp
