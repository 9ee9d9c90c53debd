// A stand-in for the producer: a shared object with the transport library linked in, so that a
// test can load it, run the library's threads (a control channel's heartbeat timer and its loss
// notice on the work pool) and unload it again.
#include "transport/gvcp/ControlChannel.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

struct Subscriber : Lx::ControlChannel::SurpriseRemovalCallback {
    std::mutex mutex;
    std::condition_variable cv;
    bool told = false;
    void OnSurpriseRemoval() override {
        std::lock_guard lock(mutex);
        told = true;
        cv.notify_all();
    }
};

}  // namespace

// Opens a channel to device, calls vanish(context) (the test makes the device refuse us), lets
// a read declare the device lost, waits for the notice and releases the channel. 0 on success.
extern "C" __attribute__((visibility("default"))) int RgProbeRunTransportThreads(
    const sockaddr_in* device, void (*vanish)(void*), void* context) {
    Lx::ControlChannel* channel = nullptr;
    if (Lx::ControlChannel::Create(*device, 0, 60000, &channel) != LX_OK) return 1;
    Subscriber sub;
    if (channel->AddSurpriseRemovalCallback(&sub) != LX_OK) {
        (void)channel->Release();  // the failed subscription is the answer
        return 4;
    }
    vanish(context);
    const uint32_t address = 0x1000;
    uint32_t value = 0;
    int result = channel->ReadReg(&address, &value, 1) == LX_OK ? 2 : 0;
    {
        std::unique_lock lock(sub.mutex);
        if (!sub.cv.wait_for(lock, std::chrono::seconds(5), [&] { return sub.told; })) result = 3;
    }
    // Teardown: the result is decided; what is left to check is that unloading goes well.
    (void)channel->RemoveSurpriseRemovalCallback(&sub);
    (void)channel->Release();
    return result;
}
