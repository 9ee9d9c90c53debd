#pragma once
// The control side a stream test needs: the transport's own control channel (control access,
// heartbeat) on a camera, with one-register reads and writes and the stream channel pointed
// at a grabber.

#include <chrono>
#include <thread>

#include "transport/gvcp/ControlChannel.h"
#include "transport/base/LxStatus.h"

namespace grabbertest {

class CameraControl {
public:
    // Retries for a while: the camera may still be starting.
    explicit CameraControl(const sockaddr_in& camera, int waitMs = 5000) {
        for (int t = 0; t <= waitMs; t += 200) {
            if (Lx::ControlChannel::Create(camera, 2, 3000, &cc_) == LX_OK) break;
            cc_ = nullptr;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }
    ~CameraControl() {
        if (cc_) (void)cc_->Release();  // teardown: the channel traces what fails
    }
    bool Ok() const { return cc_ != nullptr; }
    bool Write(uint32_t address, uint32_t value) {
        return cc_ && cc_->WriteReg(&address, &value, 1) == LX_OK;
    }
    bool Read(uint32_t address, uint32_t* value) {
        return cc_ && cc_->ReadReg(&address, value, 1) == LX_OK;
    }
    bool OpenStream(const sockaddr_in& destination, uint16_t packetSize) {
        return Write(0x0D04, packetSize) && cc_->OpenStreamChannel(0, destination) == LX_OK;
    }
    bool CloseStream() { return cc_ && cc_->CloseStreamChannel(0) == LX_OK; }

private:
    Lx::ControlChannel* cc_ = nullptr;
};

}  // namespace grabbertest
