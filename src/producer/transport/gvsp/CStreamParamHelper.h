#pragma once

#include "transport/gvsp/StreamParamHelper.h"

namespace LxImp {

class CStreamParamHelper final : public Lx::StreamParamHelper {
public:
    explicit CStreamParamHelper(Lx::StreamGrabber* grabber) : m_grabber(grabber) {}
    virtual ~CStreamParamHelper() = default;

    uint32_t Release() override;
    uint32_t GetParameter64(Lx::StreamParameter parameter, uint64_t* value) override;
    uint32_t GetParameter32(Lx::StreamParameter parameter, uint32_t* value) override;
    uint32_t SetParameter(Lx::StreamParameter parameter, uint32_t value) override;
    uint32_t SetStreamGrabber(Lx::StreamGrabber* grabber) override;

    struct Entry {
        uint32_t tag;
        uint64_t size;  // 0: the grabber kind has no such parameter
    };
    static Entry Lookup(Lx::StreamGrabberType type, Lx::StreamParameter parameter);

private:
    // The entry for the attached grabber, or the status that stops the access.
    uint32_t Find(Lx::StreamParameter parameter, Entry* entry);

    Lx::StreamGrabber* m_grabber;
};

}  // namespace LxImp
