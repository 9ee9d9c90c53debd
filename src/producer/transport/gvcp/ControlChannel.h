#pragma once
// The host's GVCP connection to one device: register and memory access as numbered
// command/acknowledge transactions with time-outs and retries, the control privilege with its
// heartbeat, the stream- and message-channel registers, and a notice when the device is lost.

#include "transport/base/LxStatus.h"

#include <cstdint>
#include <netinet/in.h>

namespace Lx {

class ControlChannel {
public:
    // Told once, on a pool thread, when the device stops answering, takes the privilege away
    // or the connection fails; a subscriber added after that is told as well.
    class SurpriseRemovalCallback {
    public:
        virtual void OnSurpriseRemoval() = 0;

    protected:
        ~SurpriseRemovalCallback() = default;
    };

    // Property tags (4-byte values each, none read-only).
    enum Property : uint32_t {
        ReadRegTimeout = 0,
        WriteRegTimeout = 1,
        ReadMemTimeout = 2,
        WriteMemTimeout = 3,
        MaxRetryCountRead = 4,
        MaxRetryCountWrite = 5,
        StatisticReadWriteTimeoutCount = 6,
        PropertyCount = 7,
    };

    // Access flags: 1 exclusive, 2 control, 0 none (monitor). deviceAddress is the address that
    // answered discovery (port 3956, or 0 for it).
    static LxStatus Create(const sockaddr_in& deviceAddress, uint32_t accessFlags,
                           uint32_t heartbeatTimeoutMs, ControlChannel** channel);

    // Ends the caller's use; the object goes when its last reference goes.
    virtual LxStatus Release() = 0;
    virtual LxStatus GetProperty(uint32_t tag, void* buffer, uint32_t bufferSize,
                                 uint32_t* size) = 0;
    virtual LxStatus SetProperty(uint32_t tag, const void* buffer, uint32_t size) = 0;
    virtual LxStatus ReadReg(const uint32_t* addresses, uint32_t* values, uint32_t count) = 0;
    virtual LxStatus WriteReg(const uint32_t* addresses, const uint32_t* values,
                              uint32_t count) = 0;
    virtual LxStatus ReadMem(uint32_t address, void* buffer, uint32_t size) = 0;
    virtual LxStatus WriteMem(uint32_t address, const void* data, uint32_t size) = 0;
    virtual LxStatus OpenStreamChannel(uint32_t index, const sockaddr_in& hostAddress) = 0;
    virtual LxStatus CloseStreamChannel(uint32_t index) = 0;
    virtual LxStatus SetHeartbeatTimeout(uint32_t milliseconds) = 0;
    virtual LxStatus SetCommandDuplication(bool on) = 0;
    // Subscribers of the loss notice. Each owner adds itself and removes itself before it goes;
    // a removal waits for a notice that is running on another thread.
    virtual LxStatus AddSurpriseRemovalCallback(SurpriseRemovalCallback* callback) = 0;
    virtual LxStatus RemoveSurpriseRemovalCallback(SurpriseRemovalCallback* callback) = 0;
    virtual LxStatus OpenMessageChannel(const sockaddr_in& hostAddress,
                                        uint32_t transmissionTimeoutMs, uint16_t retryCount) = 0;
    virtual LxStatus CloseMessageChannel() = 0;

protected:
    virtual ~ControlChannel() = default;
};

}  // namespace Lx
