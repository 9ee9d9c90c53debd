/*
 * Turns GVCP and GVSP datagrams into structs and back, with each field at a fixed byte offset. The
 * parsers return nullopt when the input is too short for the form it announces. A parsed command's
 * body is a view into the datagram, so that buffer must outlive it.
 */
#include "Protocol.h"

namespace camsim {

std::optional<GvcpCommand> ParseGvcpCommand(std::span<const uint8_t> d) {
    if (d.size() < kGvcpHeaderSize || d[0] != kGvcpKey) return std::nullopt;
    GvcpCommand c;
    c.flags = d[1];
    c.command = Get16(&d[2]);
    c.length = Get16(&d[4]);
    c.reqId = Get16(&d[6]);
    // The size check above keeps this subtraction from wrapping. Extra bytes are tolerated: 20
    // bytes with a length of 8 give an 8-byte body, and the last 4 are ignored.
    if (d.size() - kGvcpHeaderSize < c.length) return std::nullopt;
    c.body = d.subspan(kGvcpHeaderSize, c.length);
    return c;
}

Bytes BuildAck(uint16_t status, uint16_t answer, uint16_t ackId, std::span<const uint8_t> body) {
    Bytes a(kGvcpHeaderSize + body.size());
    Put16(&a[0], status);
    Put16(&a[2], answer);
    Put16(&a[4], uint16_t(body.size()));
    Put16(&a[6], ackId);
    std::copy(body.begin(), body.end(), a.begin() + kGvcpHeaderSize);
    return a;
}

Bytes BuildCommand(uint8_t flags, uint16_t command, uint16_t reqId, std::span<const uint8_t> body) {
    Bytes c(kGvcpHeaderSize + body.size());
    c[0] = kGvcpKey;
    c[1] = flags;
    Put16(&c[2], command);
    Put16(&c[4], uint16_t(body.size()));
    Put16(&c[6], reqId);
    std::copy(body.begin(), body.end(), c.begin() + kGvcpHeaderSize);
    return c;
}

std::optional<ResendRequest> ParseResend(const GvcpCommand& cmd) {
    ResendRequest r;
    r.extended = (cmd.flags & kFlagExtendedId) != 0;
    const auto& b = cmd.body;
    // The last field read ends at byte 20 (block id at 12) or at byte 12 (last packet at 8).
    if (b.size() < (r.extended ? 20u : 12u)) return std::nullopt;
    r.channel = Get16(&b[0]);
    if (r.extended) {
        r.firstPacket = Get32(&b[4]);
        r.lastPacket = Get32(&b[8]);
        r.blockId = Get64(&b[12]);
    } else {
        r.blockId = Get16(&b[2]);
        // Packet ids have 24 bits in this form; the mask drops the top byte, so 0xFFFFFFFF becomes
        // 0xFFFFFF.
        r.firstPacket = Get32(&b[4]) & 0xFFFFFF;
        r.lastPacket = Get32(&b[8]) & 0xFFFFFF;
    }
    return r;
}

Bytes BuildEventRecord(uint16_t eventId, uint16_t channel, uint64_t blockId, uint64_t timestamp,
                       bool extended, size_t dataSize) {
    if (!extended) {
        Bytes b(kEventRecordSize, 0);
        Put16(&b[2], eventId);
        Put16(&b[4], channel);
        // Keeps the low 16 bits: block 0x12345 is sent as 0x2345.
        Put16(&b[6], uint16_t(blockId));
        Put64(&b[8], timestamp);
        return b;
    }
    Bytes b(kEventRecordSizeExtended, 0);
    // Only the size is written here; the caller appends the data. With 516 data bytes the field
    // says 540.
    Put16(&b[0], uint16_t(kEventRecordSizeExtended + dataSize));
    Put16(&b[2], eventId);
    Put16(&b[4], channel);
    Put64(&b[8], blockId);
    Put64(&b[16], timestamp);
    return b;
}

void PutGvspHeader(uint8_t* out, bool extended, uint16_t status, uint64_t blockId, uint8_t format,
                   uint32_t packetId, uint16_t flags) {
    Put16(out, status);
    if (extended) {
        Put16(out + 2, flags);
        // The top bit marks the extended form: format 3 gives 0x83000000. The low bits stay zero
        // because the packet id has its own word at offset 16.
        Put32(out + 4, (uint32_t(0x80 | (format & 0x7F)) << 24));
        Put64(out + 8, blockId);
        Put32(out + 16, packetId);
    } else {
        Put16(out + 2, uint16_t(blockId));
        Put32(out + 4, (uint32_t(format & 0x7F) << 24) | (packetId & 0xFFFFFF));
    }
}

std::optional<GvspHeader> ParseGvspHeader(std::span<const uint8_t> d) {
    // The word that tells the form lies within the first 8 bytes, so this check comes first and
    // the 20-byte one follows once the form is known.
    if (d.size() < kGvspHeaderStandard) return std::nullopt;
    GvspHeader h;
    h.status = Get16(&d[0]);
    uint32_t w = Get32(&d[4]);
    h.extended = (w & 0x80000000u) != 0;
    h.format = uint8_t((w >> 24) & 0x7F);
    if (h.extended) {
        if (d.size() < kGvspHeaderExtended) return std::nullopt;
        h.flags = Get16(&d[2]);
        h.blockId = Get64(&d[8]);
        h.packetId = Get32(&d[16]);
    } else {
        h.blockId = Get16(&d[2]);
        h.packetId = w & 0xFFFFFF;
    }
    return h;
}

}  // namespace camsim
