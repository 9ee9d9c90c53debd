#pragma once
// The default stream buffer: the memory a consumer announced (or the producer allocated for
// it), the consumer's user pointer, the buffer handle, and the description of the data last
// delivered into it. The acquisition side fills the description; the consumer reads it with
// DSGetBufferInfo and DSGetBufferPartInfo. No lock of its own: the stream's lock guards it.

#include "gentl/modules/CQueueableStreamBuffer.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace rg::gentl {

class CDefaultStreamBuffer : public CQueueableStreamBuffer {
public:
    static constexpr size_t kMaxParts = 10;

    struct PartRecord {
        void* base = nullptr;
        size_t dataSize = 0;
        int32_t dataType = 0;
        uint64_t sourceId = 0;
        uint64_t dataFormat = 0;
        size_t width = 0, height = 0, xOffset = 0, yOffset = 0, xPadding = 0;
    };

    // What the last delivery put into the buffer; ResetInfo returns it to these defaults.
    struct Description {
        size_t sizeFilled = 0;
        size_t dataSize = 0;
        uint64_t timestamp = 0;
        bool newData = false;
        bool incomplete = false;
        size_t width = 1, height = 1;
        size_t xOffset = 0, yOffset = 0, xPadding = 0, yPadding = 0;
        uint64_t frameId = 0;
        bool imagePresent = true;
        size_t imageOffset = 0;
        size_t payloadType = 0;
        uint64_t pixelFormat = 0;
        uint64_t pixelFormatNamespace = 0;
        int32_t pixelEndianness = 0;
        size_t deliveredImageHeight = 0;
        size_t deliveredChunkPayloadSize = 0;
        uint64_t chunkLayoutId = 0;
        bool containsChunkData = false;
        size_t numParts = 0;
        std::array<PartRecord, kMaxParts> parts{};
    };

    CDefaultStreamBuffer(uint64_t index, void* hParent);
    ~CDefaultStreamBuffer() override;

    // IPort and IEventSource: a buffer has neither registers nor events.
    GC_ERROR GetNumURLs(uint32_t* piNumURLs) override;
    GC_ERROR GetPortInfo(PORT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                         size_t* piSize) override;
    GC_ERROR GetURL(char* sURL, size_t* piSize) override;
    GC_ERROR GetURLInfo(uint32_t iURLIndex, URL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                        void* pBuffer, size_t* piSize) override;
    GC_ERROR WritePort(uint64_t iAddress, const void* pBuffer, size_t* piSize) override;
    GC_ERROR ReadPort(uint64_t iAddress, void* pBuffer, size_t* piSize) override;
    GC_ERROR RegisterEvent(EVENT_TYPE iEventID, EVENT_HANDLE* phEvent) override;
    GC_ERROR UnregisterEvent(EVENT_TYPE iEventID) override;
    void* GetParent() override;
    void* GetHandle() override;
    void SetHandle(void* handle) override;

    GC_ERROR Init(size_t size, void* pData, void* pPrivate) override;
    void Reset() override;
    GC_ERROR GetInfo(BUFFER_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                     size_t* piSize) override;
    GC_ERROR GetChunkData(SINGLE_CHUNK_DATA* pChunkData, size_t* piNumChunks) override;
    GC_ERROR GetNumParts(uint32_t* piNumParts) override;
    GC_ERROR GetBufferPartInfo(uint32_t iPartIndex, BUFFER_PART_INFO_CMD iInfoCmd,
                               INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) override;
    void* GetBase() override;
    void* GetUserPointer() override;
    bool IsProducerAllocated() override;
    void ResetInfo() override;

    // Whether the kernel receives frames into memory the producer allocates for this buffer
    // (the default); false for a buffer that only a conversion writes, whose memory is then
    // zeroed once, by the process, instead of both ways.
    void SetReceivedInto(bool receivedInto) { m_receivedInto = receivedInto; }
    // Whether the consumer reads the frames in the memory the producer allocates for this buffer
    // (the default), so that a child it forks can read them too; false for the stream's own frame
    // buffers, which stay out of forked children.
    void SetSeenByConsumer(bool seen) { m_seenByConsumer = seen; }

    // The announced size in bytes. Every writer of the buffer's memory stays inside it.
    size_t GetSize() const { return m_size; }

    // Copies delivered bytes into the buffer at offset, cut at the announced size: a frame
    // larger than the buffer is never written past its end. A cut copy marks the buffer
    // incomplete. Answers the number of bytes copied and raises size filled to cover them.
    size_t WriteData(size_t offset, const void* pSource, size_t length);

    // Describes part index of a multi-part delivery. Refused (false, nothing changed) when the
    // index is past the part table or the part's bytes do not lie inside the buffer's memory,
    // so a consumer following the part infos never reads past the buffer.
    bool SetPart(size_t index, const PartRecord& part);

    // Records an acquisition failure; answered by the two error-code buffer infos until the
    // buffer is reused.
    void SetError(uint32_t code, const std::string& message);

    Description& Desc() { return m_desc; }
    const Description& Desc() const { return m_desc; }

private:
    void* m_handle = nullptr;
    void* const m_parent;
    void* m_base = nullptr;
    bool m_producerAllocated = false;
    bool m_receivedInto = true;
    bool m_seenByConsumer = true;
    void* m_userPointer = nullptr;
    size_t m_size = 0;
    Description m_desc;
    uint32_t m_errorCode = 0;
    std::string m_errorMessage;
};

}  // namespace rg::gentl
