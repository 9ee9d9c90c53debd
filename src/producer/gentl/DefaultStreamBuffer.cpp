/*
 * Holds one buffer of a stream: its memory, the description of the frame in it and the last
 * delivery error. Init attaches consumer memory or allocates its own, WriteData and SetPart fill
 * the memory and the description, and GetInfo, GetNumParts and GetBufferPartInfo report them
 * through the typed info writers. ResetInfo clears the description and error between deliveries,
 * while Reset also gives up the memory, user pointer and handle. No lock guards the fields here,
 * so callers must keep filling, querying and resetting apart.
 */
#include "DefaultStreamBuffer.h"

#include "HandleRegistry.h"
#include "InfoWriters.h"
#include "Trace.h"

#include <algorithm>
#include <cstring>

namespace rg::gentl {

CDefaultStreamBuffer::CDefaultStreamBuffer(uint64_t index, void* hParent)
    : CQueueableStreamBuffer(index), parent_(hParent) {}

CDefaultStreamBuffer::~CDefaultStreamBuffer() {
    // Not virtual dispatch on purpose: a subclass is gone already; our own Reset frees what we
    // allocated and never touches consumer memory.
    CDefaultStreamBuffer::Reset();
}

// The port and event calls inherited from the buffer interface all refuse at once. Their
// parameters are unnamed because none is read or written, so a caller's outputs keep their old
// values.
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
void* CDefaultStreamBuffer::GetParent() { return parent_; }
void* CDefaultStreamBuffer::GetHandle() { return handle_; }
void CDefaultStreamBuffer::SetHandle(void* handle) { handle_ = handle; }

// Can be called again on a buffer in use, because Reset first frees memory from an earlier Init.
// Reset also drops the handle, so SetHandle has to follow Init, not precede it.
GC_ERROR CDefaultStreamBuffer::Init(size_t size, void* pData, void* pPrivate) {
    Reset();
    userPointer_ = pPrivate;
    size_ = size;
    // The flag records who owns the memory: consumer memory is only borrowed and must outlive its
    // use here, while memory from the other branch is deleted by Reset.
    if (pData != nullptr) {
        base_ = pData;
        producerAllocated_ = false;
    } else {
        base_ = new unsigned char[size];  // std::bad_alloc leaves the buffer reset
        producerAllocated_ = true;
    }
    return GC_ERR_SUCCESS;
}

// Safe to repeat: after the first pass the flag is false and the pointers are null, so nothing is
// freed or removed twice.
void CDefaultStreamBuffer::Reset() {
    // Must run before base_ and the flag are cleared, since both are needed to decide on and
    // perform the delete. The cast restores the type Init used with new[].
    if (producerAllocated_) delete[] static_cast<unsigned char*>(base_);
    producerAllocated_ = false;
    base_ = nullptr;
    userPointer_ = nullptr;
    // Buffer handles are computed from the buffer's index and have no entry in the registry, so
    // only handles of another kind are removed there.
    if (handle_ != nullptr && !IsBufferHandle(handle_)) CHandleRegistry::Instance().Remove(handle_);
    handle_ = nullptr;
    ResetInfo();
}

// Memory, size, user pointer and handle survive, so the same buffer can be filled again without
// another Init.
void CDefaultStreamBuffer::ResetInfo() {
    desc_ = Description{};
    // A reused buffer must not report the failure of an earlier delivery.
    errorCode_ = 0;
    errorMessage_.clear();
}

void* CDefaultStreamBuffer::GetBase() { return base_; }
void* CDefaultStreamBuffer::GetUserPointer() { return userPointer_; }
bool CDefaultStreamBuffer::IsProducerAllocated() { return producerAllocated_; }

GC_ERROR CDefaultStreamBuffer::GetChunkData(SINGLE_CHUNK_DATA*, size_t*) {
    return GC_ERR_NOT_IMPLEMENTED;
}

// With no parts recorded the caller gets GC_ERR_NO_DATA and its count is left unwritten, rather
// than a successful zero.
GC_ERROR CDefaultStreamBuffer::GetNumParts(uint32_t* piNumParts) {
    if (desc_.numParts == 0) return GC_ERR_NO_DATA;
    *piNumParts = static_cast<uint32_t>(desc_.numParts);
    return GC_ERR_SUCCESS;
}

// Copies what fits and returns that count. With a size of 100, writing 20 bytes at offset 90
// copies 10, marks the buffer incomplete, raises sizeFilled to 100 and returns 10.
size_t CDefaultStreamBuffer::WriteData(size_t offset, const void* pSource, size_t length) {
    if (base_ == nullptr || pSource == nullptr) return 0;
    size_t n = 0;
    // The comparison keeps size_ - offset from wrapping around. An offset at or past the end
    // leaves n at zero, which still marks a non-empty write as incomplete.
    if (offset < size_) n = std::min(length, size_ - offset);
    if (n > 0) std::memcpy(static_cast<unsigned char*>(base_) + offset, pSource, n);
    if (n < length) desc_.incomplete = true;
    // The highest end reached, not a sum of lengths: rewriting an earlier range does not raise it,
    // and gaps between writes are counted as filled.
    if (n > 0) desc_.sizeFilled = std::max(desc_.sizeFilled, offset + n);
    return n;
}

// Records a part only if it lies wholly inside this buffer, so that the addresses later reported
// to the consumer stay within its memory.
bool CDefaultStreamBuffer::SetPart(size_t index, const PartRecord& part) {
    if (index >= kMaxParts || base_ == nullptr) return false;
    const auto begin = reinterpret_cast<uintptr_t>(base_);
    const auto p = reinterpret_cast<uintptr_t>(part.base);
    // Compares by subtraction, in this order, so nothing can wrap. For a base of 1000 and a size
    // of 100, a part at 1060 may hold up to 40 bytes; 41 is refused.
    if (p < begin || p - begin > size_ || part.dataSize > size_ - (p - begin)) return false;
    desc_.parts[index] = part;
    // Parts may arrive in any order. Setting index 2 first makes the count 3, and parts 0 and 1
    // then read back as default records until they are set.
    desc_.numParts = std::max(desc_.numParts, index + 1);
    return true;
}

// Kept until the next ResetInfo, so it must be called after that reset for the consumer to see it
// through commands 1001 and 1002.
void CDefaultStreamBuffer::SetError(uint32_t code, const std::string& message) {
    errorCode_ = code;
    errorMessage_ = message;
}

GC_ERROR CDefaultStreamBuffer::GetInfo(BUFFER_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                                       void* pBuffer, size_t* piSize) {
    const int32_t cmd = static_cast<int32_t>(iInfoCmd);
    // These four describe a delivered frame, so they are refused until newData is set, before any
    // output is written. The other commands answer regardless of it.
    if (!desc_.newData && (cmd == 3 || cmd == 16 || cmd == 22 || cmd == 23))
        return GC_ERR_NOT_AVAILABLE;
    // A multi-part buffer has no single width, height or pixel format. Such queries return
    // GC_ERR_NO_DATA, and the values are read for each part through GetBufferPartInfo.
    const bool multiPart = desc_.payloadType == 10;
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
    case 0: return WriteInfoPointer(piType, pBuffer, piSize, base_, "-");
    case 1: return sz(size_, "BUFFER_INFO_SIZE");
    case 2: return WriteInfoPointer(piType, pBuffer, piSize, userPointer_, "-");
    case 3: return u64(desc_.timestamp, "BUFFER_INFO_TIMESTAMP");
    case 4: return b8(desc_.newData, "BUFFER_INFO_NEW_DATA");
    case 7: return b8(desc_.incomplete, "BUFFER_INFO_IS_INCOMPLETE");
    case 9: return sz(desc_.sizeFilled, "BUFFER_INFO_SIZE_FILLED");
    case 10: return sizeNoMultiPart(desc_.width, "BUFFER_INFO_WIDTH");
    case 11: return sizeNoMultiPart(desc_.height, "BUFFER_INFO_HEIGHT");
    case 12: return sizeNoMultiPart(desc_.xOffset, "BUFFER_INFO_XOFFSET");
    case 13: return sizeNoMultiPart(desc_.yOffset, "BUFFER_INFO_YOFFSET");
    case 14: return sizeNoMultiPart(desc_.xPadding, "BUFFER_INFO_XPADDING");
    case 15: return sz(desc_.yPadding, "BUFFER_INFO_YPADDING");
    case 16: return u64(desc_.frameId, "BUFFER_INFO_FRAMEID");
    case 17: return b8(desc_.imagePresent, "BUFFER_INFO_IMAGEPRESENT");
    case 18: return sz(desc_.imageOffset, "BUFFER_INFO_IMAGEOFFSET");
    case 19: return sz(desc_.payloadType, "BUFFER_INFO_PAYLOADTYPE");
    case 20:
        return multiPart ? GC_ERR_NO_DATA : u64(desc_.pixelFormat, "BUFFER_INFO_PIXELFORMAT");
    case 21:
        return multiPart ? GC_ERR_NO_DATA
                         : u64(desc_.pixelFormatNamespace, "BUFFER_INFO_PIXELFORMAT_NAMESPACE");
    case 22:
        return sizeNoMultiPart(desc_.deliveredImageHeight, "BUFFER_INFO_DELIVERED_IMAGEHEIGHT");
    case 23:
        return sz(desc_.deliveredChunkPayloadSize, "BUFFER_INFO_DELIVERED_CHUNKPAYLOADSIZE");
    case 24: return u64(desc_.chunkLayoutId, "BUFFER_INFO_CHUNKLAYOUTID");
    case 26:
        return WriteInfoInt32(piType, pBuffer, piSize, desc_.pixelEndianness,
                              "BUFFER_INFO_PIXEL_ENDIANNESS");
    case 27: return sz(desc_.dataSize, "BUFFER_INFO_DATA_SIZE");
    case 30: return b8(desc_.containsChunkData, "BUFFER_INFO_CONTAINS_CHUNKDATA");
    case 1001: return WriteInfoUInt32(piType, pBuffer, piSize, errorCode_,
                                      "BUFFER_INFO_NVX_XAPI_ERROR_CODE");
    case 1002: return WriteInfoString(piType, pBuffer, piSize, errorMessage_.c_str(),
                                      "BUFFER_INFO_NVX_XAPI_ERROR_MSG");
    // Known commands without an answer leave the type and size outputs alone, whereas an unknown
    // command below sets them to unknown and zero.
    case 28:
    case 29:
        return GC_ERR_NOT_IMPLEMENTED;
    default:
        *piType = INFO_DATATYPE_UNKNOWN;
        *piSize = 0;
        return GC_ERR_NOT_IMPLEMENTED;
    }
}

GC_ERROR CDefaultStreamBuffer::GetBufferPartInfo(uint32_t iPartIndex,
                                                 BUFFER_PART_INFO_CMD iInfoCmd,
                                                 INFO_DATATYPE* piType, void* pBuffer,
                                                 size_t* piSize) {
    // Tested before the index, so a buffer without parts reports missing data instead of a bad
    // index. With 3 parts, indices 0 to 2 are valid.
    if (desc_.numParts == 0) return GC_ERR_NO_DATA;
    if (iPartIndex >= desc_.numParts) return GC_ERR_INVALID_INDEX;
    const PartRecord& p = desc_.parts[iPartIndex];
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
    // Unlike the default case of GetInfo, this one leaves the type and size outputs unwritten.
    default:
        if (TraceEnabled(0x400, 5))
            GenTLTrace("%s", "<-- Exit from CDefaultStreamBuffer::GetBufferPartInfo: status = "
                             "GC_ERR_NOT_IMPLEMENTED,Info not implemented");
        return GC_ERR_NOT_IMPLEMENTED;
    }
}

}  // namespace rg::gentl
