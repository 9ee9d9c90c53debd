#pragma once
// An interface module with nothing behind it: the module base's port, registers and handles,
// and interface operations that answer trivially. Tests derive what they need to observe.

#include <string>

#include "gentl/modules/CDefaultModule.h"
#include "gentl/core/CHandleRegistry.h"
#include "gentl/interfaces/IInterface.h"

namespace rg::gentl::testing {

class StubInterface : public CDefaultModule<IInterface> {
public:
    explicit StubInterface(std::string id = "stub", void* parent = nullptr)
        : CDefaultModule<IInterface>(parent), m_id(std::move(id)) {}

    // Open with one read-write register at 0 holding 3, the way concrete modules open.
    GC_ERROR Open() override {
        std::lock_guard lock(m_lock);
        CDefaultModule<IInterface>::Open();
        m_registers.DeclareUInt32(0x0, kRegisterReadWrite, 3, nullptr);
        m_open = true;
        return GC_ERR_SUCCESS;
    }
    // Closing removes the module's own handle, as every concrete module does.
    void Close() override {
        std::lock_guard lock(m_lock);
        CHandleRegistry::Instance().Remove(m_handle);
        CDefaultModule<IInterface>::Close();
    }

    GC_ERROR UpdateDeviceList(bool8_t* pbChanged, uint64_t) override {
        if (pbChanged != nullptr) {
            *pbChanged = 0;
        }
        return GC_ERR_SUCCESS;
    }
    GC_ERROR GetNumDevices(uint32_t* piNumDevices) override {
        *piNumDevices = 0;
        return GC_ERR_SUCCESS;
    }
    GC_ERROR GetDeviceID(uint32_t, char*, size_t*) override { return GC_ERR_INVALID_INDEX; }
    GC_ERROR GetDeviceInfo(const char*, DEVICE_INFO_CMD, INFO_DATATYPE*, void*, size_t*) override {
        return GC_ERR_INVALID_ID;
    }
    GC_ERROR OpenDevice(const char*, DEVICE_ACCESS_FLAGS, DEV_HANDLE*) override {
        return GC_ERR_INVALID_ID;
    }
    GC_ERROR CloseDevice(const char*) override { return GC_ERR_INVALID_ID; }
    std::string GetID() override { return m_id; }

private:
    std::string m_id;
};

}  // namespace rg::gentl::testing
