/*
 * Turns the leader, trailer and record of a grabbed frame into the buffer's description, and
 * answers queries from it. A cycle starts with ResetInfo, which wipes the traces of the previous
 * frame; the grabber then fills the areas and the payload memory, and SetGrabResult interprets
 * them. GetInfo and GetChunkData read that description, so what they answer depends on how far the
 * cycle has come: m_delivered and the kNotAvailable marks keep an unfilled buffer from passing for
 * a frame.
 */
#include "gev/CStreamBufferGEV.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <span>

#include "gentl/info/InfoWriters.h"
#include "transport/base/BigEndian.h"
#include "transport/base/LxStatus.h"
#include "transport/vedevov/GvspLeader.h"
#include "gentl/core/Trace.h"

namespace rg::gev {

using rg::gentl::kTraceStream;

CStreamBufferGEV::CStreamBufferGEV(uint64_t index, void* hParent)
    : CDefaultStreamBuffer(index, hParent) {
    ResetInfo();
}

CStreamBufferGEV::~CStreamBufferGEV() = default;

// Called by the constructor and for each queueing. Zeroing both areas keeps an old leader or
// trailer from being parsed as part of the next frame. The marks are set after the framework's
// reset, so they are the values that remain.
void CStreamBufferGEV::ResetInfo() {
    m_leader.fill(0);
    m_trailer.fill(0);
    m_grabResult = Lx::GrabbedBufferInfo{};
    m_delivered = false;
    m_fileName.clear();
    CDefaultStreamBuffer::ResetInfo();
    Description& d = Desc();
    d.imagePresent = false;
    d.width = d.height = d.xOffset = d.yOffset = d.xPadding = d.yPadding = kNotAvailable;
    d.payloadType = kNotAvailable;
    d.sizeFilled = kNotAvailable;
}

void CStreamBufferGEV::SetGrabResult(const Lx::GrabbedBufferInfo& record) {
    m_grabResult = record;
    const auto area = [](const std::array<uint32_t, kAreaWords>& words, uint64_t bytes) {
        // The view is capped at the area's 568 bytes: a record that claims 600 leader bytes still
        // lets the parser see just 568.
        return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(words.data()),
                                        static_cast<size_t>(std::min<uint64_t>(bytes, kAreaBytes)));
    };
    const std::optional<Gvsp::Leader> leader =
        Gvsp::ParseLeader(area(m_leader, record.leaderBytes));
    const std::optional<Gvsp::Trailer> trailer =
        Gvsp::ParseTrailer(area(m_trailer, record.trailerBytes));
    // Taken before the status check, but GetInfo serves the name only for payload type 3, which a
    // failed delivery does not keep.
    if (leader && leader->payloadType == Gvsp::kPayloadFile) m_fileName = leader->fileName;

    Description& d = Desc();
    d.incomplete = false;
    if (LxFailed(record.status)) {
        // A failed delivery describes nothing: whatever an earlier frame left in the
        // description is not this frame's.
        d.incomplete = true;
        d.newData = false;
        d.imagePresent = false;
        d.width = d.height = d.xOffset = d.yOffset = d.xPadding = d.yPadding = kNotAvailable;
        d.sizeFilled = d.payloadType = kNotAvailable;
        d.dataSize = 0;
        // The buffer info answers the status by its number.
        SetError(LxValue(record.status), LxStatusDescription(record.status));
        return;
    }
    // Without a readable leader the payload cannot be described: the values from ResetInfo stay,
    // and m_delivered is not set.
    if (!leader) return;

    const uint16_t rawType = leader->payloadType;
    // True for types 0x0001 and 0x4001, which differ in bit 0x4000 alone: 0x4001 - 1 = 0x4000, and
    // the mask clears it. Type 0 wraps to 0xFFFFFFFF in unsigned arithmetic and so does not match.
    const bool image = ((rawType - 1u) & ~0x4000u) == 0;
    switch (rawType) {
        case Gvsp::kPayloadImage:
            d.payloadType = 1;
            d.imagePresent = true;
            break;
        case Gvsp::kPayloadRawData:
            d.payloadType = 2;
            break;
        case Gvsp::kPayloadFile:
            d.payloadType = 3;
            break;
        case Gvsp::kPayloadChunkData:
            d.payloadType = 4;
            d.containsChunkData = true;
            break;
        case Gvsp::kPayloadImageExtendedChunk:
            d.imagePresent = true;
            d.containsChunkData = true;
            d.payloadType = 0;
            break;
        default:
            d.payloadType = 0;
            break;
    }
    // The size comes from the grabber's record, not from the leader; GetChunkData later limits it
    // to the announced memory.
    d.dataSize = d.sizeFilled = record.payloadBytes;
    d.frameId = record.blockId;
    d.timestamp = leader->timestamp;
    RG_TRACE(kTraceStream, 4, "Acquired #%d timestamp %u : %u", static_cast<int>(record.blockId),
             static_cast<uint32_t>(leader->timestamp >> 32),
             static_cast<uint32_t>(leader->timestamp));
    d.newData = true;
    m_delivered = true;
    if (d.imagePresent) {
        // An image leader too short for its geometry describes none.
        const Gvsp::ImageGeometry g = leader->image.value_or(Gvsp::ImageGeometry{});
        const bool whole = leader->image.has_value();
        d.height = whole ? g.height : kNotAvailable;
        d.width = whole ? g.width : kNotAvailable;
        d.xOffset = whole ? g.xOffset : kNotAvailable;
        d.yOffset = whole ? g.yOffset : kNotAvailable;
        d.xPadding = whole ? g.xPadding : kNotAvailable;
        d.yPadding = whole ? g.yPadding : kNotAvailable;
        // The trailer supplies the height really delivered, which can differ from the height in
        // the leader. Without a trailer the field is left as it was.
        if (image && trailer) d.deliveredImageHeight = trailer->sizeY;
        d.pixelFormat = g.pixelFormat;
        d.pixelFormatNamespace = 1;  // PIXELFORMAT_NAMESPACE_GEV
        d.pixelEndianness = 1;       // PIXELENDIANNESS_LITTLE
    }
}

GC_ERROR CStreamBufferGEV::GetInfo(BUFFER_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                                   size_t* piSize) {
    const int32_t cmd = static_cast<int32_t>(iInfoCmd);
    if (cmd == BUFFER_INFO_FILENAME && Desc().payloadType == 3) {
        return rg::gentl::WriteInfoString(piType, pBuffer, piSize, m_fileName.c_str(),
                                          "BUFFER_INFO_FILENAME");
    }
    const GC_ERROR rc = CDefaultStreamBuffer::GetInfo(iInfoCmd, piType, pBuffer, piSize);
    // A null pBuffer is a question about type and size, so it succeeds even when the value itself
    // is not available.
    if (rc != GC_ERR_SUCCESS || pBuffer == nullptr) return rc;
    // The value has been written; whether it is a real one the buffer itself knows.
    const Description& d = Desc();
    size_t field = 0;
    switch (cmd) {
        case BUFFER_INFO_SIZE_FILLED:
            field = d.sizeFilled;
            break;
        case BUFFER_INFO_WIDTH:
            field = d.width;
            break;
        case BUFFER_INFO_HEIGHT:
            field = d.height;
            break;
        case BUFFER_INFO_XOFFSET:
            field = d.xOffset;
            break;
        case BUFFER_INFO_YOFFSET:
            field = d.yOffset;
            break;
        case BUFFER_INFO_XPADDING:
            field = d.xPadding;
            break;
        case BUFFER_INFO_YPADDING:
            field = d.yPadding;
            break;
        case BUFFER_INFO_PAYLOADTYPE:
            field = d.payloadType;
            break;
        case BUFFER_INFO_IMAGEPRESENT:
            return d.imagePresent ? rc : GC_ERR_NOT_AVAILABLE;
        default:
            return rc;
    }
    // The caller gets GC_ERR_NOT_AVAILABLE although the SIZE_MAX mark has been written to pBuffer;
    // the code, not the buffer's content, decides.
    return field == kNotAvailable ? GC_ERR_NOT_AVAILABLE : rc;
}

// With a null pChunkData it counts the chunks; otherwise *piNumChunks is the array's capacity on
// entry and the number of entries written on return. Entries come in walk order, the last chunk in
// memory first, and their offsets are relative to the buffer's base.
GC_ERROR CStreamBufferGEV::GetChunkData(SINGLE_CHUNK_DATA* pChunkData, size_t* piNumChunks) {
    if (piNumChunks == nullptr) return GC_ERR_INVALID_PARAMETER;
    const Description& d = Desc();
    auto* base = static_cast<const uint8_t*>(GetBase());
    if (d.incomplete || base == nullptr) return GC_ERR_INVALID_HANDLE;
    // A buffer the grabber has not delivered holds no frame (and may be written right now).
    if (!m_delivered) {
        *piNumChunks = 0;
        return GC_ERR_NO_DATA;
    }
    // Never beyond the memory the consumer announced, whatever the record says.
    const size_t filled = std::min(d.sizeFilled, GetSize());
    if (filled < 8) {
        *piNumChunks = 0;
        return GC_ERR_SUCCESS;
    }
    if ((d.payloadType == 1 || d.payloadType == 10) && !d.containsChunkData) {
        *piNumChunks = 0;
        return GC_ERR_NO_DATA;
    }
    // Chunks are laid out back to front: each one's tag (id, length; big-endian) follows its
    // data, so the walk starts at the end of the filled bytes.
    const size_t capacity = pChunkData != nullptr ? *piNumChunks : 0;
    size_t found = 0, written = 0, end = filled;
    while (end > 8) {
        const uint32_t id = BigEndian::Load32(base + end - 8);
        const uint32_t length = BigEndian::Load32(base + end - 4);
        RG_TRACE(kTraceStream, 5, "Chunk id=%x, %d Bytes", id, static_cast<int>(length));
        // Added in 64 bits, so that a length near 4 GiB cannot wrap past the test. With end = 100
        // and length = 20 the data starts at 72, which is the next end; a length of 93 would need
        // 101 bytes and stops the walk, keeping the chunks found so far.
        if (uint64_t{length} + 8 > end) break;
        const size_t start = end - 8 - length;
        ++found;
        if (written < capacity) {
            pChunkData[written++] = SINGLE_CHUNK_DATA{id, static_cast<ptrdiff_t>(start), length};
        }
        end = start;
    }
    if (pChunkData == nullptr) {
        *piNumChunks = found;
        return GC_ERR_SUCCESS;
    }
    *piNumChunks = written;
    // The walk goes on counting when the array is full, so a short array is still filled and the
    // error tells that more chunks exist.
    return found > written ? GC_ERR_BUFFER_TOO_SMALL : GC_ERR_SUCCESS;
}

}  // namespace rg::gev
