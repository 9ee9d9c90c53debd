#pragma once
// Names the common stream parameters and maps them onto the property tags of whichever
// grabber kind is attached.

#include <cstdint>

#include "transport/gvsp/StreamGrabber.h"

namespace Lx {

enum StreamParameter : uint32_t {
    StatisticTotalBufferCount = 0,
    StatisticFailedBufferCount = 1,
    StatisticBufferUnderrunCount = 2,
    StatisticTotalPacketCount = 3,
    StatisticFailedPacketCount = 4,
    StatisticResendRequestCount = 5,
    StatisticResendPacketCount = 6,
    EnableResend = 7,
    FrameRetention = 8,
    PacketTimeout = 9,
    ResendRequestThreshold = 10,
    ResendRequestBatching = 11,
    ResendTimeout = 12,
    ResendRequestResponseTimeout = 13,
    MaximumNumberResendRequests = 14,
    SocketBufferSize = 15,
    StreamParameterCount = 16,
};

class StreamParamHelper {
public:
    virtual LxStatus Release() = 0;
    virtual LxStatus GetParameter64(StreamParameter parameter, uint64_t* value) = 0;
    virtual LxStatus GetParameter32(StreamParameter parameter, uint32_t* value) = 0;
    virtual LxStatus SetParameter(StreamParameter parameter, uint32_t value) = 0;
    virtual LxStatus SetStreamGrabber(StreamGrabber* grabber) = 0;

    // The helper neither counts nor releases the grabber.
    static LxStatus Create(StreamGrabber* grabber, StreamParamHelper** helper);

protected:
    ~StreamParamHelper() = default;
};

}  // namespace Lx
