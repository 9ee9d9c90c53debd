#pragma once

#include "transport/gvsp/StreamParamHelper.h"

namespace LxImp {

class CStreamParamHelper final : public Lx::StreamParamHelper {
public:
    explicit CStreamParamHelper(Lx::StreamGrabber* grabber) : m_grabber(grabber) {}
    virtual ~CStreamParamHelper() = default;

    LxStatus Release() override;
    LxStatus GetParameter64(Lx::StreamParameter parameter, uint64_t* value) override;
    LxStatus GetParameter32(Lx::StreamParameter parameter, uint32_t* value) override;
    LxStatus SetParameter(Lx::StreamParameter parameter, uint32_t value) override;
    LxStatus SetStreamGrabber(Lx::StreamGrabber* grabber) override;

    struct Entry {
        uint32_t tag;
        uint64_t size;  // 0: the grabber kind has no such parameter
    };
    static Entry Lookup(Lx::StreamGrabberType type, Lx::StreamParameter parameter);

private:
    // The entry for the attached grabber, or the status that stops the access.
    LxStatus Find(Lx::StreamParameter parameter, Entry* entry);

    Lx::StreamGrabber* m_grabber;
};

}  // namespace LxImp
