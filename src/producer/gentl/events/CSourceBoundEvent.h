#pragma once
// An event that draws its data from a source object it does not own (a data stream, a device's
// event message stream). The source is held weakly and taken strongly only for one call, so a
// source closed and destroyed while a consumer waits leaves that waiter with
// GC_ERR_NOT_INITIALIZED, never with a dangling pointer. Close forgets the source.
// Each kind of source names its event after it (CEventNewBuffer for a data stream) and defines
// the event's info, data and flush in its own file, where the class is instantiated once. The
// template itself defines none of them, so every other file links to those definitions.

#include "gentl/events/CDefaultEvent.h"

#include <memory>
#include <mutex>

namespace rg::gentl {

template <class Source>
class CSourceBoundEvent : public CDefaultEvent {
public:
    // Binds the source and the handles the event waits on.
    GC_ERROR InitWithSource(const std::weak_ptr<Source>& source,
                            const std::vector<rg::ManualResetEventPtr>& handles) {
        {
            std::lock_guard<std::mutex> g(m_sourceLock);
            m_source = source;
        }
        return Init(handles);
    }

    GC_ERROR GetInfo(EVENT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                     size_t* piSize) override;
    GC_ERROR GetDataInfo(const void* pInBuffer, size_t iInSize, EVENT_DATA_INFO_CMD iInfoCmd,
                         INFO_DATATYPE* piType, void* pOutBuffer, size_t* piOutSize) override;
    GC_ERROR Flush() override;

    bool Close() override {
        {
            std::lock_guard<std::mutex> g(m_sourceLock);
            m_source.reset();
        }
        return CDefaultEvent::Close();
    }

protected:
    GC_ERROR GetDataImpl(void* pBuffer, size_t* piSize) override;

    // The source for the length of one call; empty once it is gone or the event closed.
    std::shared_ptr<Source> LockSource() const {
        std::lock_guard<std::mutex> g(m_sourceLock);
        return m_source.lock();
    }

private:
    mutable std::mutex m_sourceLock;
    std::weak_ptr<Source> m_source;
};

}  // namespace rg::gentl
