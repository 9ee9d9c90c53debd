#pragma once
// The port half of every module (node-map URLs and port info) together with the open state
// and the module lock. T is the module interface (ISystem, IInterface, IDevice, IStream) or a
// bare IPort for the remote device port. Every operation takes the module lock for its whole
// duration; the lock is recursive, so operations may call each other and register callbacks
// run with it held.

#include <memory>
#include <mutex>

#include "gentl/info/CDefaultPortInfo.h"
#include "gentl/info/CUrlInfoVector.h"

namespace rg::gentl {

// Open and Close override the module interface's own for T = ISystem, IInterface, IDevice and
// IStream and are new virtual operations for a bare IPort, so they cannot carry `override`.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Winconsistent-missing-override"
#endif

template <class T>
class CDefaultPort : public T {
public:
    CDefaultPort() = default;
    ~CDefaultPort() override { CDefaultPort::Close(); }
    CDefaultPort(const CDefaultPort&) = delete;
    CDefaultPort& operator=(const CDefaultPort&) = delete;

    GC_ERROR GetNumURLs(uint32_t* piNumURLs) override {
        std::lock_guard lock(m_lock);
        if (!m_open) {
            return GC_ERR_NOT_INITIALIZED;
        }
        *piNumURLs = static_cast<uint32_t>(m_urls.Size());
        return GC_ERR_SUCCESS;
    }

    GC_ERROR GetPortInfo(PORT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                         size_t* piSize) override {
        std::lock_guard lock(m_lock);
        if (!m_open || !m_portInfo) {
            return GC_ERR_NOT_INITIALIZED;
        }
        return m_portInfo->GetInfo(static_cast<uint32_t>(iInfoCmd), piType, pBuffer, piSize);
    }

    GC_ERROR GetURL(char* sURL, size_t* piSize) override {
        std::lock_guard lock(m_lock);
        if (!m_open) {
            return GC_ERR_NOT_INITIALIZED;
        }
        return m_urls.GetURL(sURL, piSize);
    }

    GC_ERROR GetURLInfo(uint32_t iURLIndex, URL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                        void* pBuffer, size_t* piSize) override {
        std::lock_guard lock(m_lock);
        if (!m_open) {
            return GC_ERR_NOT_INITIALIZED;
        }
        return m_urls.GetURLInfo(iURLIndex, iInfoCmd, piType, pBuffer, piSize);
    }

    // Makes the port info (through the virtual table, so the subclass's record is used). The
    // concrete module's Open declares its registers and URL and sets the open flag itself.
    virtual GC_ERROR Open() {
        std::lock_guard lock(m_lock);
        this->CreatePortInfo();
        return GC_ERR_SUCCESS;
    }

    // The record of a port whose module supplies none of its own.
    virtual void CreatePortInfo() {
        std::lock_guard lock(m_lock);
        m_portInfo = std::make_shared<CDefaultPortInfo>(
            CDefaultPortInfo::kLittleEndian, "DefaultPort", "PortModule", "Port", "OEM",
            "GenTL Producer", "1.0.0.0", "Custom", "Custom");
    }

    // Empties the URL list and clears the open flag; the port info stays.
    virtual void Close() {
        std::lock_guard lock(m_lock);
        m_urls.Clear();
        m_open = false;
    }

    bool IsOpen() {
        std::lock_guard lock(m_lock);
        return m_open;
    }

protected:
    std::recursive_mutex m_lock;
    CUrlInfoVector m_urls;
    bool m_open = false;
    std::shared_ptr<CDefaultPortInfo> m_portInfo;
};

#if defined(__clang__)
#pragma clang diagnostic pop
#endif

}  // namespace rg::gentl
