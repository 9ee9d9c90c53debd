#include "gev/CStreamBufferGEV.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "gentl/info/InfoWriters.h"
#include "transport/base/LxStatus.h"
#include "gentl/core/Trace.h"

namespace rg::gev {

using rg::gentl::kTraceStream;

namespace {

// GVSP payload types of the leader.
constexpr uint32_t kGvspImage = 0x0001;
constexpr uint32_t kGvspRawData = 0x0002;
constexpr uint32_t kGvspFile = 0x0003;
constexpr uint32_t kGvspChunkData = 0x0004;
constexpr uint32_t kGvspImageExtendedChunk = 0x4001;

// Bytes of the leader before the file name of a file payload.
constexpr size_t kFileNameOffset = 20;

uint32_t Be32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

CStreamBufferGEV::CStreamBufferGEV(uint64_t index, void* hParent)
    : CDefaultStreamBuffer(index, hParent) {
    ResetInfo();
}

CStreamBufferGEV::~CStreamBufferGEV() = default;

void CStreamBufferGEV::ResetInfo() {
    m_leader.fill(0);
    m_trailer.fill(0);
    m_grabResult = Lx::GrabbedBufferInfo{};
    m_converted = false;
    m_delivered = false;
    m_fileName.clear();
    CDefaultStreamBuffer::ResetInfo();
    Description& d = Desc();
    d.imagePresent = false;
    d.width = d.height = d.xOffset = d.yOffset = d.xPadding = d.yPadding = kNotAvailable;
    d.payloadType = kNotAvailable;
    d.sizeFilled = kNotAvailable;
}

void CStreamBufferGEV::ConvertLeaderAndTrailer() {
    if (m_converted) return;
    for (auto& w : m_leader)
        w = ntohl(w);
    for (auto& w : m_trailer)
        w = ntohl(w);
    m_converted = true;
}

void CStreamBufferGEV::SetGrabResult(const Lx::GrabbedBufferInfo& record) {
    m_grabResult = record;
    // The grabber has just filled the areas in network order, whatever an earlier query did.
    m_converted = false;
    const uint64_t leaderBytes = std::min<uint64_t>(record.leaderBytes, kAreaBytes);
    const bool hasLeader = leaderBytes >= 12;
    const uint32_t rawType = hasLeader ? ntohl(m_leader[0]) & 0xFFFF : 0;
    // The file name is text: it is taken before the areas become host-order words.
    if (rawType == kGvspFile && leaderBytes > kFileNameOffset) {
        const char* text = reinterpret_cast<const char*>(m_leader.data()) + kFileNameOffset;
        m_fileName.assign(text, strnlen(text, leaderBytes - kFileNameOffset));
    }
    ConvertLeaderAndTrailer();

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
    if (!hasLeader) return;

    const uint32_t* l = m_leader.data();
    const bool image = ((rawType - 1) & ~0x4000u) == 0;
    const bool hasTrailer = image && record.trailerBytes >= 8;
    switch (rawType) {
        case kGvspImage:
            d.payloadType = 1;
            d.imagePresent = true;
            break;
        case kGvspRawData:
            d.payloadType = 2;
            break;
        case kGvspFile:
            d.payloadType = 3;
            break;
        case kGvspChunkData:
            d.payloadType = 4;
            d.containsChunkData = true;
            break;
        case kGvspImageExtendedChunk:
            d.imagePresent = true;
            d.containsChunkData = true;
            d.payloadType = 0;
            break;
        default:
            d.payloadType = 0;
            break;
    }
    d.dataSize = d.sizeFilled = record.payloadBytes;
    d.frameId = record.blockId;
    d.timestamp = (uint64_t{l[1]} << 32) + l[2];
    RG_TRACE(kTraceStream, 4, "Acquired #%d timestamp %u : %u", static_cast<int>(record.blockId),
             l[1], l[2]);
    d.newData = true;
    m_delivered = true;
    if (d.imagePresent) {
        d.height = l[5];
        d.width = l[4];
        d.xOffset = l[6];
        d.yOffset = l[7];
        d.xPadding = l[8] >> 16;
        d.yPadding = l[8] & 0xFFFF;
        if (hasTrailer) d.deliveredImageHeight = m_trailer[1];
        d.pixelFormat = l[3];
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
    return field == kNotAvailable ? GC_ERR_NOT_AVAILABLE : rc;
}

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
    ConvertLeaderAndTrailer();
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
        const uint32_t id = Be32(base + end - 8);
        const uint32_t length = Be32(base + end - 4);
        RG_TRACE(kTraceStream, 5, "Chunk id=%x, %d Bytes", id, static_cast<int>(length));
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
    return found > written ? GC_ERR_BUFFER_TOO_SMALL : GC_ERR_SUCCESS;
}

}  // namespace rg::gev
