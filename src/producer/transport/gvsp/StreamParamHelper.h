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
    [[nodiscard]] virtual uint32_t Release() = 0;
    virtual uint32_t GetParameter64(StreamParameter parameter, uint64_t* value) = 0;
    virtual uint32_t GetParameter32(StreamParameter parameter, uint32_t* value) = 0;
    [[nodiscard]] virtual uint32_t SetParameter(StreamParameter parameter, uint32_t value) = 0;
    [[nodiscard]] virtual uint32_t SetStreamGrabber(StreamGrabber* grabber) = 0;

    // The helper neither counts nor releases the grabber.
    [[nodiscard]] static uint32_t Create(StreamGrabber* grabber, StreamParamHelper** helper);

protected:
    ~StreamParamHelper() = default;
};

}  // namespace Lx
