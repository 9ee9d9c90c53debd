#pragma once
// The GenApi port of one GenTL port handle. It takes no lock: the node map calls it with its
// own lock held, and the access mode comes from the camera's atomic open state, so the port
// never waits for the camera lock while another thread holds it and waits for the node map.
#include <atomic>
#include <string>

#include "GenApi/GenApi.h"
#include "GenTL.h"
#include "consumer/Callback.h"
#include "consumer/ProducerProxy.h"

namespace GenTLConsumerHelper::Internal {

template <class Camera>
class CPort : public GenApi::IPort {
public:
    explicit CPort(Camera* owner) : m_owner(owner) {}

    void Read(void* buffer, int64_t address, int64_t length) override {
        Access(buffer, address, length, false);
    }
    void Write(const void* buffer, int64_t address, int64_t length) override {
        Access(const_cast<void*>(buffer), address, length, true);
    }
    GenApi::EAccessMode GetAccessMode() const override {
        return m_owner->IsOpen() ? GenApi::RW : GenApi::NA;
    }

    void SetPortHandle(PORT_HANDLE port) {
        m_port.store(port);
        m_removed.store(false);
    }
    PORT_HANDLE GetPortHandle() const { return m_port.load(); }
    void SetRemovalCallback(Callback* callback) { m_callback.store(callback); }
    bool IsRemoved() const { return m_removed.load(); }

private:
    void Access(void* buffer, int64_t address, int64_t length, bool write) {
        const ProducerProxy& proxy = Camera::Proxy();
        size_t size = static_cast<size_t>(length);
        const GC_ERROR rc =
            write ? proxy.GCWritePort(m_port.load(), static_cast<uint64_t>(address), buffer, &size)
                  : proxy.GCReadPort(m_port.load(), static_cast<uint64_t>(address), buffer, &size);
        if (rc == GC_ERR_NOT_AVAILABLE) {
            if (!m_removed.exchange(true))
                if (Callback* cb = m_callback.load()) (*cb)();
            throw RUNTIME_EXCEPTION("Device has been removed.");
        }
        if (rc != GC_ERR_SUCCESS || size != static_cast<size_t>(length)) {
            const std::string what = std::string(write ? "Unable to write " : "Unable to read ") +
                                     std::to_string(length) +
                                     (write ? " bytes to address " : " bytes from address ") +
                                     ToHex(uint64_t(address));
            throw RUNTIME_EXCEPTION("%s", proxy.ComposeErrorMessage(what).c_str());
        }
    }

    Camera* m_owner;
    std::atomic<PORT_HANDLE> m_port{nullptr};
    std::atomic<bool> m_removed{false};
    std::atomic<Callback*> m_callback{nullptr};
};

}  // namespace GenTLConsumerHelper::Internal
