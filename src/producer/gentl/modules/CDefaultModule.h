#pragma once
// What the system, interface, device and data-stream modules have in common on top of the
// port: the module's own register map behind ReadPort/WritePort, its parent and own handle,
// and the event-source answers of a module without events.

#include <cstdint>
#include <vector>

#include "gentl/modules/CDefaultPort.h"
#include "gentl/modules/ProducerSeams.h"
#include "gentl/core/CRegisterMap.h"

namespace rg::gentl {

template <class T>
class CDefaultModule : public CDefaultPort<T> {
public:
    explicit CDefaultModule(void* parentHandle) : m_parent(parentHandle) {}
    ~CDefaultModule() override { CDefaultModule::Close(); }

    // The size argument is read, never changed. Refusals of the register map pass on as
    // exceptions; the port exports turn them into GenTL codes.
    GC_ERROR WritePort(uint64_t iAddress, const void* pBuffer, size_t* piSize) override {
        std::lock_guard lock(this->m_lock);
        if (!this->m_open) {
            return GC_ERR_NOT_INITIALIZED;
        }
        m_registers.WriteExternal(iAddress, pBuffer, *piSize);
        return GC_ERR_SUCCESS;
    }

    GC_ERROR ReadPort(uint64_t iAddress, void* pBuffer, size_t* piSize) override {
        std::lock_guard lock(this->m_lock);
        if (!this->m_open) {
            return GC_ERR_NOT_INITIALIZED;
        }
        m_registers.ReadExternal(iAddress, pBuffer, *piSize);
        return GC_ERR_SUCCESS;
    }

    void* GetParent() override {
        std::lock_guard lock(this->m_lock);
        return m_parent;
    }

    void* GetHandle() override {
        std::lock_guard lock(this->m_lock);
        return m_handle;
    }

    void SetHandle(void* handle) override {
        std::lock_guard lock(this->m_lock);
        m_handle = handle;
    }

    GC_ERROR RegisterEvent(EVENT_TYPE, EVENT_HANDLE*) override {
        std::lock_guard lock(this->m_lock);
        return this->m_open ? GC_ERR_NOT_IMPLEMENTED : GC_ERR_NOT_INITIALIZED;
    }

    GC_ERROR UnregisterEvent(EVENT_TYPE) override {
        std::lock_guard lock(this->m_lock);
        return this->m_open ? GC_ERR_NOT_IMPLEMENTED : GC_ERR_NOT_INITIALIZED;
    }

    GC_ERROR Open() override { return CDefaultPort<T>::Open(); }

    void Close() override {
        std::lock_guard lock(this->m_lock);
        m_registers.Clear();
        CDefaultPort<T>::Close();
    }

protected:
    // Publishes the module's node map: asks for the file that belongs to the port info's ID
    // and, when there is one, declares it read-only at `address` and adds its URL entry. A
    // port without a file simply has no node map. Call after the port info exists.
    void InstallNodeMapUrl(uint64_t address) {
        std::lock_guard lock(this->m_lock);
        if (!this->m_portInfo) {
            return;
        }
        std::vector<uint8_t> file;
        IEnumerationInfoPtr entry;
        if (!RegisterNodeMapUrl(this->m_portInfo->GetID(), file, entry, address)) {
            return;
        }
        m_registers.Declare(address, kRegisterRead, file.data(), file.size(), nullptr);
        this->m_urls.Append(std::move(entry));
    }

    CRegisterMap m_registers;
    void* m_parent;
    void* m_handle = nullptr;
};

}  // namespace rg::gentl
