#pragma once
// The stream buffer of a GigE Vision data stream: the consumer's memory (from the framework
// buffer), the two areas into which the stream grabber stores the GVSP leader and trailer of
// the frame, the grabber's handle of the buffer and the record of the last retrieval. At
// retrieval SetGrabResult turns leader and trailer into the buffer's description; the buffer
// also walks the chunk data of a delivered frame and names the file of a file payload.
//
// Every answer comes from the buffer's own state: a queued or failed buffer reports its
// geometry as not available and never walks memory it does not know to be filled.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "gentl/modules/CDefaultStreamBuffer.h"
#include "transport/gvsp/StreamGrabber.h"

namespace rg::gev {

class CStreamBufferGEV : public rg::gentl::CDefaultStreamBuffer {
public:
    // Bytes of each area handed to the grabber (the GVSP leader/trailer data behind the header).
    static constexpr uint32_t kAreaBytes = 568;
    static constexpr size_t kAreaWords = kAreaBytes / 4;
    // The "not available" mark of the size-typed description fields.
    static constexpr size_t kNotAvailable = SIZE_MAX;

    CStreamBufferGEV(uint64_t index, void* hParent);
    ~CStreamBufferGEV() override;

    GC_ERROR GetInfo(BUFFER_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                     size_t* piSize) override;
    GC_ERROR GetChunkData(SINGLE_CHUNK_DATA* pChunkData, size_t* piNumChunks) override;
    void ResetInfo() override;

    // Describes the buffer from the grabber's record and the areas it filled.
    void SetGrabResult(const Lx::GrabbedBufferInfo& record);

    void* LeaderArea() { return m_leader.data(); }
    void* TrailerArea() { return m_trailer.data(); }
    const Lx::GrabbedBufferInfo& GrabResult() const { return m_grabResult; }
    Lx::StreamGrabber::AttachedBuffer* Attached() const { return m_attached; }
    void SetAttached(Lx::StreamGrabber::AttachedBuffer* attached) { m_attached = attached; }
    const std::string& FileName() const { return m_fileName; }

private:
    alignas(8) std::array<uint32_t, kAreaWords> m_leader{};
    alignas(8) std::array<uint32_t, kAreaWords> m_trailer{};
    Lx::GrabbedBufferInfo m_grabResult{};
    Lx::StreamGrabber::AttachedBuffer* m_attached = nullptr;
    // Set by a delivery without error status: only then do the filled bytes mean anything.
    bool m_delivered = false;
    std::string m_fileName;
};

}  // namespace rg::gev
