#pragma once
// The generic transport-layer module behind TL_HANDLE: the interface list, the TL_INFO
// answers, opening and closing interfaces by ID, and the system node map's registers. It does
// not discover interfaces: a subclass fills the list in UpdateInterfaceList and creates the
// interface modules in OpenInterfaceImpl.

#include "gentl/modules/CDefaultModule.h"
#include "gentl/interfaces/IInterface.h"
#include "gentl/interfaces/ISystem.h"
#include "gentl/modules/ModuleListEntry.h"

namespace rg::gentl {

class CDefaultSystem : public CDefaultModule<ISystem>, public IRegisterSpace {
public:
    // Register addresses of the system node map.
    enum Register : uint64_t {
        kRegInterfaceCountAtOpen = 0x4,
        kRegInterfaceSelector = 0x8,
        kRegInterfaceSelectorMax = 0xC,
        kRegInterfaceUpdateList = 0x44,
        kRegVendorName = 0x48,
        kRegModelName = 0x88,
        kRegVersion = 0xC8,
        kRegGenTLVersionMinor = 0xD8,
        kRegGenTLVersionMajor = 0xDC,
        kRegSFNCVersionMinor = 0xE8,
        kRegSFNCVersionMajor = 0xEC,
        kRegID = 0x100,  // also TLFileName
        kRegPath = 0x200,
        kRegDisplayName = 0x600,
        kRegTLTypeText = 0x700,
        kRegInterfaceID = 0x740,
        kRegInterfaceDisplayName = 0x840,
        kRegTLType = 0x940,
        kRegNodeMap = 0x944,
    };
    static constexpr uint64_t kUpdateListTimeoutMs = 500;     // InterfaceUpdateList command
    static constexpr uint64_t kOpenInterfaceUpdateMs = 1000;  // implicit update of OpenInterface

    explicit CDefaultSystem(IEnumerationInfoPtr systemInfo);
    ~CDefaultSystem() override;

    GC_ERROR Open() override;
    void Close() override;
    GC_ERROR GetInfo(TL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                     size_t* piSize) override;
    GC_ERROR UpdateInterfaceList(bool8_t* pbChanged, uint64_t iTimeout) override;
    GC_ERROR GetNumInterfaces(uint32_t* piNumIfaces) override;
    GC_ERROR GetInterfaceID(uint32_t iIndex, char* sID, size_t* piSize) override;
    GC_ERROR GetInterfaceInfo(const char* sIfaceID, INTERFACE_INFO_CMD iInfoCmd,
                              INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) override;
    GC_ERROR OpenInterface(const char* sIfaceID, IF_HANDLE* phIface) override;
    GC_ERROR CloseInterface(const char* sIfaceID) override;

    // Every instantiated system supplies its own port info.
    void CreatePortInfo() override = 0;

    bool OnRegisterWrite(uint64_t address, uint8_t* data, size_t size) override;
    bool OnRegisterRead(uint64_t address, uint8_t* data, size_t size) override;

protected:
    // Creates, opens and registers the interface module of list entry `index`, stores it in
    // the entry and writes its handle (called with the module lock held).
    virtual GC_ERROR OpenInterfaceImpl(size_t index, IF_HANDLE* phIface) = 0;

    // Fills the InterfaceID and InterfaceDisplayName registers from the entry `value` selects.
    void UpdateInterfaceSelectorRegisters(uint32_t value);
    // Clamps the selector to the last list index (0 for an empty list) and publishes it.
    void ClampInterfaceSelector();

    bool AddOrUpdateInterface(IEnumerationInfoPtr info) {
        return AddOrUpdateListEntry(m_interfaces, std::move(info));
    }
    IEnumerationInfoPtr GetInterfaceInfoAt(size_t index) {
        return GetListEntryInfo(m_interfaces, index);
    }
    void AssignInterfaceListEntry(size_t index, std::shared_ptr<IInterface> module) {
        AssignListEntryModule(m_interfaces, index, std::move(module));
    }
    void* RegisterInterfaceHandle(const std::shared_ptr<IInterface>& module) {
        return RegisterModuleHandle(module);
    }

    ModuleList<IInterface> m_interfaces;
    uint32_t m_selectedInterface = 0;
    IEnumerationInfoPtr m_systemInfo;

private:
    void WriteTextRegister(uint64_t address, size_t length, const std::string& text);
};

}  // namespace rg::gentl
