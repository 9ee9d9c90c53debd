/*
 * Holds the memory of one stream buffer together with a description of the frame last delivered
 * into it, and answers the GenTL buffer queries from the two. Init sets the memory up, either
 * adopting the consumer's or allocating pages, and Reset gives it back; ResetInfo clears just the
 * per-frame state, so that the same memory can take another frame. Between those calls the
 * acquisition side copies bytes with WriteData and fills the description directly or through
 * SetPart and SetError. GetInfo, GetNumParts and GetBufferPartInfo read that state without
 * changing it, and what they refuse depends on newData, payloadType and numParts.
 */
#include "gentl/modules/CDefaultStreamBuffer.h"

#include "gentl/core/CHandleRegistry.h"
#include "gentl/info/InfoWriters.h"
#include "gentl/core/Trace.h"
#include "platform/ReceiveMemory.h"

#include <algorithm>
#include <cstring>

namespace rg::gentl {

// Leaves the buffer without memory: m_base stays null and the size 0 until Init runs, and
// WriteData and SetPart refuse to work in that state.
CDefaultStreamBuffer::CDefaultStreamBuffer(uint64_t index, void* hParent)
    : CQueueableStreamBuffer(index), m_parent(hParent) {}

CDefaultStreamBuffer::~CDefaultStreamBuffer() {
    // Not virtual dispatch on purpose: a subclass is gone already; our own Reset frees what we
    // allocated and never touches consumer memory.
    CDefaultStreamBuffer::Reset();
}

// This and the port and event methods below leave their arguments unread, so a caller's output
// variables keep whatever they held.
GC_ERROR CDefaultStreamBuffer::GetNumURLs(uint32_t*) {
    return GC_ERR_NOT_IMPLEMENTED;
}
GC_ERROR CDefaultStreamBuffer::GetPortInfo(PORT_INFO_CMD, INFO_DATATYPE*, void*, size_t*) {
    return GC_ERR_NOT_IMPLEMENTED;
}
GC_ERROR CDefaultStreamBuffer::GetURL(char*, size_t*) {
    return GC_ERR_NOT_IMPLEMENTED;
}
GC_ERROR CDefaultStreamBuffer::GetURLInfo(uint32_t, URL_INFO_CMD, INFO_DATATYPE*, void*, size_t*) {
    return GC_ERR_NOT_IMPLEMENTED;
}
GC_ERROR CDefaultStreamBuffer::WritePort(uint64_t, const void*, size_t*) {
    return GC_ERR_NOT_IMPLEMENTED;
}
GC_ERROR CDefaultStreamBuffer::ReadPort(uint64_t, void*, size_t*) {
    return GC_ERR_NOT_IMPLEMENTED;
}
GC_ERROR CDefaultStreamBuffer::RegisterEvent(EVENT_TYPE, EVENT_HANDLE*) {
    return GC_ERR_NOT_IMPLEMENTED;
}
GC_ERROR CDefaultStreamBuffer::UnregisterEvent(EVENT_TYPE) {
    return GC_ERR_NOT_IMPLEMENTED;
}
void* CDefaultStreamBuffer::GetParent() {
    return m_parent;
}
void* CDefaultStreamBuffer::GetHandle() {
    return m_handle;
}
void CDefaultStreamBuffer::SetHandle(void* handle) {
    m_handle = handle;
}

// SetReceivedInto and SetSeenByConsumer steer the allocation below, so they have an effect only
// when called before this.
GC_ERROR CDefaultStreamBuffer::Init(size_t size, void* pData, void* pPrivate) {
    // Has to come before m_size is overwritten, because Reset frees the earlier pages with the
    // size they were allocated with.
    Reset();
    m_userPointer = pPrivate;
    m_size = size;
    if (pData != nullptr) {
        // Consumer memory is taken as it is, neither cleared nor owned; Reset will just forget the
        // pointer.
        m_base = pData;
        m_producerAllocated = false;
    } else {
        // Zeroed now, the ways a receive, a conversion and the consumer reach it, so that its
        // pages are in memory before the first frame: a receive or a conversion that waits
        // for a page fault per page falls behind the camera and frames are lost.
        // Pages of its own, which leave the process a few seconds after the buffer is freed;
        // memory freed by a buffer of the same size within those seconds is in memory already
        // and is only cleared, so that the buffer reads as zero as a fresh one does.
        // std::bad_alloc leaves the buffer reset.
        bool fresh = true;
        m_base = AllocateBufferPages(size, &fresh, m_seenByConsumer);
        if (!fresh) {
            std::memset(m_base, 0, size);
        } else if (m_receivedInto) {
            ZeroForFrames(m_base, size);
        } else {
            ZeroForConversion(m_base, size);
        }
        // Set only once the allocation has succeeded. If it throws, the flag is still false from
        // Reset, so no later Reset tries to free a null base.
        m_producerAllocated = true;
    }
    return GC_ERR_SUCCESS;
}

// m_size keeps its old value here, so afterwards m_base, not the size, tells whether there is
// memory. A second call finds the flag false and the handle null and releases nothing twice.
void CDefaultStreamBuffer::Reset() {
    if (m_producerAllocated) FreeBufferPages(m_base, m_size);
    m_producerAllocated = false;
    m_base = nullptr;
    m_userPointer = nullptr;
    // Only a handle that IsBufferHandle does not recognise is taken out of the registry; the other
    // kind is simply forgotten.
    if (m_handle != nullptr && !IsBufferHandle(m_handle))
        CHandleRegistry::Instance().Remove(m_handle);
    m_handle = nullptr;
    // Dispatched virtually, so a subclass that extends ResetInfo has its own state cleared here
    // too, except when the call comes from the destructor.
    ResetInfo();
}

// Leaves memory, size and handle alone. Not every default is zero: width and height return to 1
// and imagePresent to true. newData turns false, which makes GetInfo withhold the timestamp and
// frame ID again.
void CDefaultStreamBuffer::ResetInfo() {
    m_desc = Description{};
    // A reused buffer must not report the failure of an earlier delivery.
    m_errorCode = 0;
    m_errorMessage.clear();
}

void* CDefaultStreamBuffer::GetBase() {
    return m_base;
}
void* CDefaultStreamBuffer::GetUserPointer() {
    return m_userPointer;
}
// Also false before Init and after Reset, so false alone does not mean that consumer memory is
// attached.
bool CDefaultStreamBuffer::IsProducerAllocated() {
    return m_producerAllocated;
}

GC_ERROR CDefaultStreamBuffer::GetChunkData(SINGLE_CHUNK_DATA*, size_t*) {
    return GC_ERR_NOT_IMPLEMENTED;
}

// A buffer without part records answers GC_ERR_NO_DATA rather than a count of zero.
GC_ERROR CDefaultStreamBuffer::GetNumParts(uint32_t* piNumParts) {
    if (m_desc.numParts == 0) return GC_ERR_NO_DATA;
    *piNumParts = static_cast<uint32_t>(m_desc.numParts);
    return GC_ERR_SUCCESS;
}

size_t CDefaultStreamBuffer::WriteData(size_t offset, const void* pSource, size_t length) {
    if (m_base == nullptr || pSource == nullptr) return 0;
    size_t n = 0;
    // The comparison keeps m_size - offset from wrapping. With a size of 100, writing 20 bytes at
    // offset 90 copies 10 and marks the buffer incomplete; at offset 100 nothing is copied, and it
    // is marked as well.
    if (offset < m_size) n = std::min(length, m_size - offset);
    if (n > 0) std::memcpy(static_cast<unsigned char*>(m_base) + offset, pSource, n);
    if (n < length) m_desc.incomplete = true;
    // A high-water mark, not a sum: pieces may arrive in any order or twice, and a gap below the
    // highest byte written counts as filled.
    if (n > 0) m_desc.sizeFilled = std::max(m_desc.sizeFilled, offset + n);
    return n;
}

bool CDefaultStreamBuffer::SetPart(size_t index, const PartRecord& part) {
    if (index >= kMaxParts || m_base == nullptr) return false;
    const auto begin = reinterpret_cast<uintptr_t>(m_base);
    const auto p = reinterpret_cast<uintptr_t>(part.base);
    // Compares by subtraction so that no sum can overflow. In a buffer of 1000 bytes, a part
    // starting at 600 may hold up to 400 bytes and is refused at 401. A null part base lies below
    // begin and is refused too.
    if (p < begin || p - begin > m_size || part.dataSize > m_size - (p - begin)) return false;
    m_desc.parts[index] = part;
    // Grows to cover the highest index. Setting part 2 first gives a count of 3, with parts 0 and
    // 1 at their defaults until they are set. payloadType is not touched, so the filling side sets
    // it separately.
    m_desc.numParts = std::max(m_desc.numParts, index + 1);
    return true;
}

// Touches neither newData nor incomplete; a failed delivery shows in those flags only if the
// caller sets them as well.
void CDefaultStreamBuffer::SetError(uint32_t code, const std::string& message) {
    m_errorCode = code;
    m_errorMessage = message;
}

// Works in three passes: infos that need a delivered frame, infos that a multi-part buffer leaves
// to its parts, then the answer itself. The order decides which error wins: without new data, the
// delivered image height is GC_ERR_NOT_AVAILABLE even for a multi-part buffer.
GC_ERROR CDefaultStreamBuffer::GetInfo(BUFFER_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                                       void* pBuffer, size_t* piSize) {
    switch (iInfoCmd) {
        case BUFFER_INFO_TIMESTAMP:
        case BUFFER_INFO_FRAMEID:
        case BUFFER_INFO_DELIVERED_IMAGEHEIGHT:
        case BUFFER_INFO_DELIVERED_CHUNKPAYLOADSIZE:
            if (!m_desc.newData) return GC_ERR_NOT_AVAILABLE;
            break;
        default:
            break;
    }
    // The image geometry and format of a multi-part buffer belong to its parts.
    if (m_desc.payloadType == 10) {
        // The vertical padding is not in this list, so it is still answered from the description.
        switch (iInfoCmd) {
            case BUFFER_INFO_WIDTH:
            case BUFFER_INFO_HEIGHT:
            case BUFFER_INFO_XOFFSET:
            case BUFFER_INFO_YOFFSET:
            case BUFFER_INFO_XPADDING:
            case BUFFER_INFO_PIXELFORMAT:
            case BUFFER_INFO_PIXELFORMAT_NAMESPACE:
            case BUFFER_INFO_DELIVERED_IMAGEHEIGHT:
                return GC_ERR_NO_DATA;
            default:
                break;
        }
    }
    switch (iInfoCmd) {
        case BUFFER_INFO_BASE:
            return WriteInfoPointer(piType, pBuffer, piSize, m_base, "-");
            RG_INFO_CASE(BUFFER_INFO_SIZE, SizeT, m_size);
        case BUFFER_INFO_USER_PTR:
            return WriteInfoPointer(piType, pBuffer, piSize, m_userPointer, "-");
            RG_INFO_CASE(BUFFER_INFO_TIMESTAMP, UInt64, m_desc.timestamp);
            RG_INFO_CASE(BUFFER_INFO_NEW_DATA, Bool8, m_desc.newData);
            RG_INFO_CASE(BUFFER_INFO_IS_INCOMPLETE, Bool8, m_desc.incomplete);
            RG_INFO_CASE(BUFFER_INFO_SIZE_FILLED, SizeT, m_desc.sizeFilled);
            RG_INFO_CASE(BUFFER_INFO_WIDTH, SizeT, m_desc.width);
            RG_INFO_CASE(BUFFER_INFO_HEIGHT, SizeT, m_desc.height);
            RG_INFO_CASE(BUFFER_INFO_XOFFSET, SizeT, m_desc.xOffset);
            RG_INFO_CASE(BUFFER_INFO_YOFFSET, SizeT, m_desc.yOffset);
            RG_INFO_CASE(BUFFER_INFO_XPADDING, SizeT, m_desc.xPadding);
            RG_INFO_CASE(BUFFER_INFO_YPADDING, SizeT, m_desc.yPadding);
            RG_INFO_CASE(BUFFER_INFO_FRAMEID, UInt64, m_desc.frameId);
            RG_INFO_CASE(BUFFER_INFO_IMAGEPRESENT, Bool8, m_desc.imagePresent);
            RG_INFO_CASE(BUFFER_INFO_IMAGEOFFSET, SizeT, m_desc.imageOffset);
            RG_INFO_CASE(BUFFER_INFO_PAYLOADTYPE, SizeT, m_desc.payloadType);
            RG_INFO_CASE(BUFFER_INFO_PIXELFORMAT, UInt64, m_desc.pixelFormat);
            RG_INFO_CASE(BUFFER_INFO_PIXELFORMAT_NAMESPACE, UInt64, m_desc.pixelFormatNamespace);
            RG_INFO_CASE(BUFFER_INFO_DELIVERED_IMAGEHEIGHT, SizeT, m_desc.deliveredImageHeight);
            RG_INFO_CASE(BUFFER_INFO_DELIVERED_CHUNKPAYLOADSIZE, SizeT,
                         m_desc.deliveredChunkPayloadSize);
            RG_INFO_CASE(BUFFER_INFO_CHUNKLAYOUTID, UInt64, m_desc.chunkLayoutId);
            RG_INFO_CASE(BUFFER_INFO_PIXEL_ENDIANNESS, Int32, m_desc.pixelEndianness);
            RG_INFO_CASE(BUFFER_INFO_DATA_SIZE, SizeT, m_desc.dataSize);
            RG_INFO_CASE(BUFFER_INFO_CONTAINS_CHUNKDATA, Bool8, m_desc.containsChunkData);
            RG_INFO_CASE(BUFFER_INFO_NVX_XAPI_ERROR_CODE, UInt32, m_errorCode);
            RG_INFO_CASE(BUFFER_INFO_NVX_XAPI_ERROR_MSG, String, m_errorMessage.c_str());
        // These two return the bare status and leave the type and size outputs untouched. Data cut
        // by WriteData is reported through BUFFER_INFO_IS_INCOMPLETE instead.
        case BUFFER_INFO_TIMESTAMP_NS:
        case BUFFER_INFO_DATA_LARGER_THAN_BUFFER:
            return GC_ERR_NOT_IMPLEMENTED;
        default:
            return AnswerNotImplemented(piType, piSize);
    }
}

// Goes by numParts alone, not by payloadType. With no parts, even index 0 gives GC_ERR_NO_DATA;
// with 3 parts, index 3 gives GC_ERR_INVALID_INDEX.
GC_ERROR CDefaultStreamBuffer::GetBufferPartInfo(uint32_t iPartIndex, BUFFER_PART_INFO_CMD iInfoCmd,
                                                 INFO_DATATYPE* piType, void* pBuffer,
                                                 size_t* piSize) {
    if (m_desc.numParts == 0) return GC_ERR_NO_DATA;
    if (iPartIndex >= m_desc.numParts) return GC_ERR_INVALID_INDEX;
    const PartRecord& p = m_desc.parts[iPartIndex];
    switch (iInfoCmd) {
        case BUFFER_PART_INFO_BASE:
            return WriteInfoPointer(piType, pBuffer, piSize, p.base, "-");
            RG_INFO_CASE(BUFFER_PART_INFO_DATA_SIZE, SizeT, p.dataSize);
            RG_INFO_CASE(BUFFER_PART_INFO_DATA_TYPE, Int32, p.dataType);
            RG_INFO_CASE(BUFFER_PART_INFO_DATA_FORMAT, UInt64, p.dataFormat);
            // Our parts always name their pixel format in the 32-bit naming convention.
            RG_INFO_CASE(BUFFER_PART_INFO_DATA_FORMAT_NAMESPACE, UInt64, 4);
            RG_INFO_CASE(BUFFER_PART_INFO_WIDTH, SizeT, p.width);
            RG_INFO_CASE(BUFFER_PART_INFO_HEIGHT, SizeT, p.height);
            RG_INFO_CASE(BUFFER_PART_INFO_XOFFSET, SizeT, p.xOffset);
            RG_INFO_CASE(BUFFER_PART_INFO_YOFFSET, SizeT, p.yOffset);
            RG_INFO_CASE(BUFFER_PART_INFO_XPADDING, SizeT, p.xPadding);
            RG_INFO_CASE(BUFFER_PART_INFO_SOURCE_ID, UInt64, p.sourceId);
        default:
            RG_TRACE(kTraceEntryExit, 5, "%s",
                     "<-- Exit from CDefaultStreamBuffer::GetBufferPartInfo: status = "
                     "GC_ERR_NOT_IMPLEMENTED,Info not implemented");
            return GC_ERR_NOT_IMPLEMENTED;
    }
}

}  // namespace rg::gentl
