/*
 * Holds one stream buffer, whose memory is either the caller's or allocated here, together with a
 * description of what was last delivered into it. Init sets up the memory, and a delivery then
 * goes through WriteData, SetPart and SetError. GetInfo, GetNumParts and GetBufferPartInfo answer
 * from the fields these leave behind. ResetInfo forgets the delivery but keeps the memory, so a
 * buffer can be refilled, while Reset also gives up the memory and the handle. The methods take no
 * lock of their own around these fields, so callers must keep deliveries, queries and resets
 * apart.
 */
#include "gentl/modules/DefaultStreamBuffer.h"

#include "gentl/core/HandleRegistry.h"
#include "gentl/info/InfoWriters.h"
#include "gentl/core/Trace.h"

#include <algorithm>
#include <cstring>

namespace rg::gentl {

// Stores just the index and the parent handle; the buffer has no memory to fill until Init has
// run.
CDefaultStreamBuffer::CDefaultStreamBuffer(uint64_t index, void* hParent)
    : CQueueableStreamBuffer(index), m_parent(hParent) {}

CDefaultStreamBuffer::~CDefaultStreamBuffer() {
    // Not virtual dispatch on purpose: a subclass is gone already; our own Reset frees what we
    // allocated and never touches consumer memory.
    CDefaultStreamBuffer::Reset();
}

// The port, URL and event calls below are plain refusals that leave their output parameters
// untouched.
GC_ERROR CDefaultStreamBuffer::GetNumURLs(uint32_t*) { return GC_ERR_NOT_IMPLEMENTED; }
GC_ERROR CDefaultStreamBuffer::GetPortInfo(PORT_INFO_CMD, INFO_DATATYPE*, void*, size_t*) {
    return GC_ERR_NOT_IMPLEMENTED;
}
GC_ERROR CDefaultStreamBuffer::GetURL(char*, size_t*) { return GC_ERR_NOT_IMPLEMENTED; }
GC_ERROR CDefaultStreamBuffer::GetURLInfo(uint32_t, URL_INFO_CMD, INFO_DATATYPE*, void*, size_t*) {
    return GC_ERR_NOT_IMPLEMENTED;
}
GC_ERROR CDefaultStreamBuffer::WritePort(uint64_t, const void*, size_t*) {
    return GC_ERR_NOT_IMPLEMENTED;
}
GC_ERROR CDefaultStreamBuffer::ReadPort(uint64_t, void*, size_t*) { return GC_ERR_NOT_IMPLEMENTED; }
GC_ERROR CDefaultStreamBuffer::RegisterEvent(EVENT_TYPE, EVENT_HANDLE*) {
    return GC_ERR_NOT_IMPLEMENTED;
}
GC_ERROR CDefaultStreamBuffer::UnregisterEvent(EVENT_TYPE) { return GC_ERR_NOT_IMPLEMENTED; }
void* CDefaultStreamBuffer::GetParent() { return m_parent; }
void* CDefaultStreamBuffer::GetHandle() { return m_handle; }
// Only stores the value; the matching removal from the registry happens in Reset.
void CDefaultStreamBuffer::SetHandle(void* handle) { m_handle = handle; }

GC_ERROR CDefaultStreamBuffer::Init(size_t size, void* pData, void* pPrivate) {
    // Frees an allocation left by an earlier Init before m_base is overwritten. It also drops the
    // handle, so SetHandle has to come after Init.
    Reset();
    m_userPointer = pPrivate;
    m_size = size;
    if (pData != nullptr) {
        // Only the pointer is kept, so the caller's memory must hold at least `size` bytes and
        // stay valid until the next Reset.
        m_base = pData;
        m_producerAllocated = false;
    } else {
        m_base = new unsigned char[size];  // std::bad_alloc leaves the buffer reset
        m_producerAllocated = true;
    }
    return GC_ERR_SUCCESS;
}

void CDefaultStreamBuffer::Reset() {
    // Only memory that Init allocated is deleted; a caller's pointer is merely forgotten. Clearing
    // the flag and the pointer makes a second Reset harmless, such as the one the destructor runs
    // after an explicit Reset.
    if (m_producerAllocated) delete[] static_cast<unsigned char*>(m_base);
    m_producerAllocated = false;
    m_base = nullptr;
    m_userPointer = nullptr;
    // A handle that IsBufferHandle recognises is not looked up in the registry, just cleared;
    // other handles are removed there so that they stop resolving to this object.
    if (m_handle != nullptr && !IsBufferHandle(m_handle)) CHandleRegistry::Instance().Remove(m_handle);
    m_handle = nullptr;
    ResetInfo();
}

void CDefaultStreamBuffer::ResetInfo() {
    m_desc = Description{};
    // A reused buffer must not report the failure of an earlier delivery.
    m_errorCode = 0;
    m_errorMessage.clear();
}

void* CDefaultStreamBuffer::GetBase() { return m_base; }
void* CDefaultStreamBuffer::GetUserPointer() { return m_userPointer; }
bool CDefaultStreamBuffer::IsProducerAllocated() { return m_producerAllocated; }

// GetInfo can still report containsChunkData, since that is a stored flag and needs no parsing of
// the chunks.
GC_ERROR CDefaultStreamBuffer::GetChunkData(SINGLE_CHUNK_DATA*, size_t*) {
    return GC_ERR_NOT_IMPLEMENTED;
}

GC_ERROR CDefaultStreamBuffer::GetNumParts(uint32_t* piNumParts) {
    if (m_desc.numParts == 0) return GC_ERR_NO_DATA;
    *piNumParts = static_cast<uint32_t>(m_desc.numParts);
    return GC_ERR_SUCCESS;
}

// Copies as much as fits and returns that count. With m_size 100, offset 80 and length 50 it
// copies 20 bytes, marks the buffer incomplete, raises sizeFilled to 100 and returns 20.
size_t CDefaultStreamBuffer::WriteData(size_t offset, const void* pSource, size_t length) {
    if (m_base == nullptr || pSource == nullptr) return 0;
    size_t n = 0;
    // The offset is tested first because m_size - offset is unsigned and would wrap to a huge
    // length for an offset beyond the end.
    if (offset < m_size) n = std::min(length, m_size - offset);
    if (n > 0) std::memcpy(static_cast<unsigned char*>(m_base) + offset, pSource, n);
    if (n < length) m_desc.incomplete = true;
    // This is the furthest end written, not a sum of lengths, so blocks may arrive in any order or
    // twice. A gap before the last block counts as filled.
    if (n > 0) m_desc.sizeFilled = std::max(m_desc.sizeFilled, offset + n);
    return n;
}

bool CDefaultStreamBuffer::SetPart(size_t index, const PartRecord& part) {
    if (index >= kMaxParts || m_base == nullptr) return false;
    const auto begin = reinterpret_cast<uintptr_t>(m_base);
    const auto p = reinterpret_cast<uintptr_t>(part.base);
    // The part must lie wholly inside the buffer. Each test keeps the next subtraction from
    // wrapping, and no sum is formed that could overflow. In a 100-byte buffer, a part at offset
    // 60 may have a dataSize of 40 but not 41.
    if (p < begin || p - begin > m_size || part.dataSize > m_size - (p - begin)) return false;
    m_desc.parts[index] = part;
    // Parts may be set in any order: setting index 2 first gives a count of 3, and indexes 0 and 1
    // are then readable before they have been set.
    m_desc.numParts = std::max(m_desc.numParts, index + 1);
    return true;
}

// Both values stay until ResetInfo and are read back through commands 1001 and 1002.
void CDefaultStreamBuffer::SetError(uint32_t code, const std::string& message) {
    m_errorCode = code;
    m_errorMessage = message;
}

GC_ERROR CDefaultStreamBuffer::GetInfo(BUFFER_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                                       void* pBuffer, size_t* piSize) {
    const int32_t cmd = static_cast<int32_t>(iInfoCmd);
    // Timestamp, frame ID, delivered image height and delivered chunk payload size have no meaning
    // before a delivery, so they are refused until newData is set. The other commands answer
    // regardless.
    if (!m_desc.newData && (cmd == 3 || cmd == 16 || cmd == 22 || cmd == 23))
        return GC_ERR_NOT_AVAILABLE;
    // In a multi-part payload each part has its own geometry and pixel format, so the whole-buffer
    // commands for these return GC_ERR_NO_DATA and the consumer asks GetBufferPartInfo instead.
    const bool multiPart = m_desc.payloadType == 10;
    auto sz = [&](size_t v, const char* name) {
        return WriteInfoSizeT(piType, pBuffer, piSize, v, name);
    };
    auto sizeNoMultiPart = [&](size_t v, const char* name) {
        return multiPart ? GC_ERR_NO_DATA : sz(v, name);
    };
    auto u64 = [&](uint64_t v, const char* name) {
        return WriteInfoUInt64(piType, pBuffer, piSize, v, name);
    };
    auto b8 = [&](bool v, const char* name) {
        return WriteInfoBool8(piType, pBuffer, piSize, v, name);
    };
    switch (cmd) {
    case 0: return WriteInfoPointer(piType, pBuffer, piSize, m_base, "-");
    case 1: return sz(m_size, "BUFFER_INFO_SIZE");
    case 2: return WriteInfoPointer(piType, pBuffer, piSize, m_userPointer, "-");
    case 3: return u64(m_desc.timestamp, "BUFFER_INFO_TIMESTAMP");
    case 4: return b8(m_desc.newData, "BUFFER_INFO_NEW_DATA");
    case 7: return b8(m_desc.incomplete, "BUFFER_INFO_IS_INCOMPLETE");
    case 9: return sz(m_desc.sizeFilled, "BUFFER_INFO_SIZE_FILLED");
    case 10: return sizeNoMultiPart(m_desc.width, "BUFFER_INFO_WIDTH");
    case 11: return sizeNoMultiPart(m_desc.height, "BUFFER_INFO_HEIGHT");
    case 12: return sizeNoMultiPart(m_desc.xOffset, "BUFFER_INFO_XOFFSET");
    case 13: return sizeNoMultiPart(m_desc.yOffset, "BUFFER_INFO_YOFFSET");
    case 14: return sizeNoMultiPart(m_desc.xPadding, "BUFFER_INFO_XPADDING");
    case 15: return sz(m_desc.yPadding, "BUFFER_INFO_YPADDING");
    case 16: return u64(m_desc.frameId, "BUFFER_INFO_FRAMEID");
    case 17: return b8(m_desc.imagePresent, "BUFFER_INFO_IMAGEPRESENT");
    case 18: return sz(m_desc.imageOffset, "BUFFER_INFO_IMAGEOFFSET");
    case 19: return sz(m_desc.payloadType, "BUFFER_INFO_PAYLOADTYPE");
    case 20:
        return multiPart ? GC_ERR_NO_DATA : u64(m_desc.pixelFormat, "BUFFER_INFO_PIXELFORMAT");
    case 21:
        return multiPart ? GC_ERR_NO_DATA
                         : u64(m_desc.pixelFormatNamespace, "BUFFER_INFO_PIXELFORMAT_NAMESPACE");
    case 22:
        return sizeNoMultiPart(m_desc.deliveredImageHeight, "BUFFER_INFO_DELIVERED_IMAGEHEIGHT");
    case 23:
        return sz(m_desc.deliveredChunkPayloadSize, "BUFFER_INFO_DELIVERED_CHUNKPAYLOADSIZE");
    case 24: return u64(m_desc.chunkLayoutId, "BUFFER_INFO_CHUNKLAYOUTID");
    case 26:
        return WriteInfoInt32(piType, pBuffer, piSize, m_desc.pixelEndianness,
                              "BUFFER_INFO_PIXEL_ENDIANNESS");
    case 27: return sz(m_desc.dataSize, "BUFFER_INFO_DATA_SIZE");
    case 30: return b8(m_desc.containsChunkData, "BUFFER_INFO_CONTAINS_CHUNKDATA");
    case 1001: return WriteInfoUInt32(piType, pBuffer, piSize, m_errorCode,
                                      "BUFFER_INFO_NVX_XAPI_ERROR_CODE");
    case 1002: return WriteInfoString(piType, pBuffer, piSize, m_errorMessage.c_str(),
                                      "BUFFER_INFO_NVX_XAPI_ERROR_MSG");
    // These two return the bare code and leave piType and piSize alone, whereas the default branch
    // hands both to AnswerNotImplemented.
    case 28:
    case 29:
        return GC_ERR_NOT_IMPLEMENTED;
    default:
        return AnswerNotImplemented(piType, piSize);
    }
}

GC_ERROR CDefaultStreamBuffer::GetBufferPartInfo(uint32_t iPartIndex,
                                                 BUFFER_PART_INFO_CMD iInfoCmd,
                                                 INFO_DATATYPE* piType, void* pBuffer,
                                                 size_t* piSize) {
    // A buffer without parts gives GC_ERR_NO_DATA whatever the index. With two parts, index 2
    // gives GC_ERR_INVALID_INDEX.
    if (m_desc.numParts == 0) return GC_ERR_NO_DATA;
    if (iPartIndex >= m_desc.numParts) return GC_ERR_INVALID_INDEX;
    const PartRecord& p = m_desc.parts[iPartIndex];
    auto sz = [&](size_t v, const char* name) {
        return WriteInfoSizeT(piType, pBuffer, piSize, v, name);
    };
    switch (static_cast<int32_t>(iInfoCmd)) {
    case 0: return WriteInfoPointer(piType, pBuffer, piSize, p.base, "-");
    case 1: return sz(p.dataSize, "BUFFER_PART_INFO_DATA_SIZE");
    case 2: return WriteInfoInt32(piType, pBuffer, piSize, p.dataType, "BUFFER_PART_INFO_DATA_TYPE");
    case 3:
        return WriteInfoUInt64(piType, pBuffer, piSize, p.dataFormat,
                               "BUFFER_PART_INFO_DATA_FORMAT");
    case 4:
        // Our parts always name their pixel format in the 32-bit naming convention.
        return WriteInfoUInt64(piType, pBuffer, piSize, 4,
                               "BUFFER_PART_INFO_DATA_FORMAT_NAMESPACE");
    case 5: return sz(p.width, "BUFFER_PART_INFO_WIDTH");
    case 6: return sz(p.height, "BUFFER_PART_INFO_HEIGHT");
    case 7: return sz(p.xOffset, "BUFFER_PART_INFO_XOFFSET");
    case 8: return sz(p.yOffset, "BUFFER_PART_INFO_YOFFSET");
    case 9: return sz(p.xPadding, "BUFFER_PART_INFO_XPADDING");
    case 10:
        return WriteInfoUInt64(piType, pBuffer, piSize, p.sourceId, "BUFFER_PART_INFO_SOURCE_ID");
    default:
        RG_TRACE(kTraceEntryExit, 5, "%s",
                 "<-- Exit from CDefaultStreamBuffer::GetBufferPartInfo: status = "
                 "GC_ERR_NOT_IMPLEMENTED,Info not implemented");
        return GC_ERR_NOT_IMPLEMENTED;
    }
}

}  // namespace rg::gentl
