/*
 * Implements the part of an interface that does not depend on the transport: a device list that
 * survives repeated discovery, opening and closing by device ID, and registers showing one
 * selected device. Discovery results enter through MergeDeviceList, which updates the list, drops
 * closed devices that were not found again and then refreshes the selector registers.
 * GetDeviceInfo and OpenDevice trigger a first update themselves if none has run, while
 * GetNumDevices refuses until then. Creating the device is left to OpenDeviceImpl. The list, the
 * selector and the m_listUpdated flag are guarded by the recursive m_lock.
 */
#include "gentl/modules/CDefaultInterface.h"

#include "gentl/core/CHandleRegistry.h"
#include "gentl/info/InfoWriters.h"

#include <algorithm>
#include <cstring>

namespace rg::gentl {

namespace {
constexpr uint64_t kUpdateDeviceListReg = 0x280;
constexpr uint64_t kDeviceSelectorReg = 0x484;
constexpr uint64_t kDeviceSelectorMaxReg = 0x290;
constexpr uint64_t kDeviceIdReg = 0x380;
constexpr uint64_t kDeviceVendorReg = 0x488;
constexpr uint64_t kDeviceModelReg = 0x4C8;
constexpr uint64_t kDeviceSerialReg = 0x550;
constexpr uint64_t kDeviceAccessStatusReg = 0x54C;
constexpr uint64_t kNodeMapReg = 0x700;
constexpr const char* kNoDevice = "No device selected";
constexpr const char* kNoDeviceCapital = "No Device selected";
// Limit passed on when a query by device ID has to run the first update itself; the
// UpdateDeviceList in this class ignores it, and only an override can make use of it.
constexpr uint64_t kImplicitUpdateTimeoutMs = 1000;
// Limit for an update started by a register write, which holds the module lock until the update
// returns.
constexpr uint64_t kRegisterUpdateTimeoutMs = 500;
}  // namespace

CDefaultInterface::CDefaultInterface(std::shared_ptr<IEnumerationInfo> interfaceInfo, void* hParent)
    : CDefaultModule<IInterface>(hParent), m_interfaceInfo(std::move(interfaceInfo)) {}

// Covers an interface destroyed without Close; after Close there are no entries left to destroy.
CDefaultInterface::~CDefaultInterface() {
    for (auto& e : m_devices)
        DestroyListEntry(e);
    m_devices.clear();
}

GC_ERROR CDefaultInterface::Open() {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    const GC_ERROR rc = CDefaultModule<IInterface>::Open();
    if (rc != GC_ERR_SUCCESS) return rc;
    CRegisterMap& regs = m_registers;
    // Write-only because it is a command: the write itself starts an update through
    // OnRegisterWrite, and the value written does not matter.
    regs.DeclareUInt32(kUpdateDeviceListReg, kRegisterWrite, 0, this);
    regs.DeclareString(0x0, kRegisterRead,
                       QueryInfoString(m_interfaceInfo, INTERFACE_INFO_ID, false).c_str(), 256,
                       nullptr);
    regs.DeclareString(0x100, kRegisterRead,
                       QueryInfoString(m_interfaceInfo, INTERFACE_INFO_DISPLAYNAME, false).c_str(),
                       256, nullptr);
    regs.DeclareUInt32(0x288, kRegisterRead, 1, this);
    regs.DeclareUInt32(0x28C, kRegisterRead, 5, this);
    regs.DeclareUInt32(0x284, kRegisterRead,
                       static_cast<uint32_t>(QueryInfoInt32(
                           m_interfaceInfo, MODULE_PRIVATE_INFO_TL_TYPE_VALUE, true)),
                       nullptr);
    regs.DeclareUInt32(0x480, kRegisterRead, 1, this);
    regs.DeclareUInt32(kDeviceSelectorReg, kRegisterReadWrite, 0, this);
    // The 0 declared here is only a start value, since OnRegisterRead puts in the highest index of
    // the current list before a read is answered.
    regs.DeclareUInt32(kDeviceSelectorMaxReg, kRegisterRead, 0, this);
    regs.DeclareString(kDeviceIdReg, kRegisterRead, kNoDevice, 256, nullptr);
    regs.DeclareString(kDeviceVendorReg, kRegisterRead, kNoDevice, 64, nullptr);
    regs.DeclareString(kDeviceModelReg, kRegisterRead, kNoDevice, 64, nullptr);
    regs.DeclareString(kDeviceSerialReg, kRegisterRead, kNoDeviceCapital, 64, nullptr);
    regs.DeclareString(0x508, kRegisterRead,
                       QueryInfoString(m_interfaceInfo, INTERFACE_INFO_TLTYPE, false).c_str(), 32,
                       nullptr);
    regs.DeclareUInt32(0x5A0, kRegisterRead, 1, this);
    regs.DeclareUInt32(0x5A4, kRegisterRead, 5, this);
    regs.DeclareUInt32(0x548, kRegisterRead, 0, nullptr);
    regs.DeclareUInt32(0x590, kRegisterRead, 0, nullptr);
    regs.DeclareUInt32(kDeviceAccessStatusReg, kRegisterRead, 0, nullptr);
    CreatePortInfo();
    InstallNodeMapUrl(kNodeMapReg);
    // Comes after the register setup, so an exception on the way does not end with the interface
    // marked open by this line.
    m_open = true;
    return GC_ERR_SUCCESS;
}

void CDefaultInterface::Close() {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    m_interfaceInfo.reset();
    m_selectedDevice = 0;
    // The list is emptied below, so the flag has to fall with it; otherwise ImplicitUpdate would
    // take the empty list for a finished discovery.
    m_listUpdated = false;
    for (auto& e : m_devices)
        DestroyListEntry(e);
    m_devices.clear();
    if (void* h = GetHandle()) CHandleRegistry::Instance().Remove(h);
    CDefaultModule<IInterface>::Close();
}

// Does no discovery: it reports no change, brings the selector into range and marks the list as
// updated. The call is virtual, so ImplicitUpdate and the update register reach an override if
// there is one.
GC_ERROR CDefaultInterface::UpdateDeviceList(bool8_t* pbChanged, uint64_t) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (!IsOpen()) return GC_ERR_NOT_INITIALIZED;
    if (pbChanged) *pbChanged = false;
    ClampDeviceSelector();
    m_listUpdated = true;
    return GC_ERR_SUCCESS;
}

// Pulls the selector back to the last entry when the list is shorter than its value: with two
// devices, 3 becomes 1. The register is written as well, so that its stored bytes agree with the
// member.
void CDefaultInterface::ClampDeviceSelector() {
    m_selectedDevice = std::min(m_selectedDevice, HighestListIndex(m_devices));
    m_registers.WriteUInt32(kDeviceSelectorReg, m_selectedDevice);
}

GC_ERROR CDefaultInterface::ImplicitUpdate() {
    // Only the first query pays for a discovery; later ones use the list as it is until an update
    // is asked for or Close clears the flag.
    if (m_listUpdated) return GC_ERR_SUCCESS;
    return UpdateDeviceList(nullptr, kImplicitUpdateTimeoutMs);
}

// Merges a discovery result by device ID. Suppose the list holds A, B and C, only B is open, and
// the result names A and D: A gets its newest record, D is added, C is removed, and B stays
// although it was not found, because its module is still in use.
void CDefaultInterface::MergeDeviceList(const std::vector<std::shared_ptr<IEnumerationInfo>>& found,
                                        bool8_t* pbChanged) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    // The flags describe one merge only. Without this reset, a device found earlier would still
    // count as present and could never be dropped.
    for (auto& e : m_devices)
        e.present = e.isNew = false;
    for (const auto& info : found) {
        if (!info) continue;
        const std::string id = info->GetID();
        size_t index;
        if (FindListEntry(m_devices, id.c_str(), index)) {
            m_devices[index].present = true;
            // A device that nobody has open may have moved (a new address after a restart):
            // its newest record is the one to open it by. An open device keeps the record it
            // was opened with.
            if (!m_devices[index].module) m_devices[index].info = info->Clone();
        } else {
            // The entry is searchable at once, so a second record with the same ID in the same
            // result updates it and adds no duplicate.
            ModuleListEntry<IDevice> entry;
            entry.info = info->Clone();
            entry.isNew = true;
            m_devices.push_back(std::move(entry));
        }
    }
    bool changed = false;
    for (const auto& e : m_devices) {
        // An open device that was not found does not count as a change, since it stays in the
        // list; it counts once it has been closed and a later merge still misses it.
        if (e.isNew || (!e.present && !e.module)) changed = true;
    }
    if (pbChanged) *pbChanged = changed;
    m_listUpdated = true;
    // Has to follow the loop above, which needs the vanished entries to detect the change, and
    // precede the selector steps, because removal shifts the indices of later devices.
    RemoveVanishedDevices();

    // The selector stays on a listed device (0 for an empty list) and the texts it selects are
    // refreshed, so they never show a device that has gone.
    ClampDeviceSelector();
    m_registers.WriteUInt32(kDeviceSelectorMaxReg, HighestListIndex(m_devices));
    UpdateDeviceSelectorRegisters(m_selectedDevice);
}

// Compacts the list in place and keeps the survivors in order. For [A, X, B] with X gone, B is
// swapped into slot 1 and X ends up in slot 2, where it is destroyed before the list is cut to two
// entries.
void CDefaultInterface::RemoveVanishedDevices() {
    size_t write = 0;
    for (size_t read = 0; read < m_devices.size(); ++read) {
        ModuleListEntry<IDevice>& e = m_devices[read];
        if (e.isNew || e.present || e.module) {
            if (read != write) std::swap(m_devices[write], e);
            ++write;
        }
    }
    for (size_t i = write; i < m_devices.size(); ++i)
        DestroyListEntry(m_devices[i]);
    m_devices.resize(write);
}

// Fills the texts and the access status for the device at index value. An index outside the list,
// which includes 0 when the list is empty, shows the placeholder texts and status 0. A listed
// device without a module also has status 0.
void CDefaultInterface::UpdateDeviceSelectorRegisters(uint32_t value) {
    CRegisterMap& regs = m_registers;
    if (value < m_devices.size()) {
        const ModuleListEntry<IDevice>& e = m_devices[value];
        regs.WriteString(kDeviceVendorReg,
                         QueryInfoString(e.info, DEVICE_INFO_VENDOR, false).c_str());
        regs.WriteString(kDeviceModelReg,
                         QueryInfoString(e.info, DEVICE_INFO_MODEL, false).c_str());
        regs.WriteString(kDeviceIdReg, QueryInfoString(e.info, DEVICE_INFO_ID, false).c_str());
        regs.WriteString(kDeviceSerialReg,
                         QueryInfoString(e.info, DEVICE_PRIVATE_INFO_SERIAL_NUMBER, true).c_str());
        auto device = e.module;
        regs.WriteUInt32(kDeviceAccessStatusReg, device ? device->GetAccessStatus() : 0);
    } else {
        regs.WriteString(kDeviceVendorReg, kNoDeviceCapital);
        regs.WriteString(kDeviceModelReg, kNoDeviceCapital);
        regs.WriteString(kDeviceIdReg, kNoDeviceCapital);
        regs.WriteString(kDeviceSerialReg, kNoDeviceCapital);
        regs.WriteUInt32(kDeviceAccessStatusReg, 0);
    }
}

GC_ERROR CDefaultInterface::GetNumDevices(uint32_t* piNumDevices) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (!IsOpen()) return GC_ERR_NOT_INITIALIZED;
    // Unlike the queries by ID, the count does not start an update; the caller has to run one
    // first.
    if (!m_listUpdated) return GC_ERR_NOT_AVAILABLE;
    *piNumDevices = static_cast<uint32_t>(m_devices.size());
    return GC_ERR_SUCCESS;
}

GC_ERROR CDefaultInterface::GetDeviceID(uint32_t iIndex, char* sDeviceID, size_t* piSize) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (!IsOpen()) return GC_ERR_NOT_INITIALIZED;
    return CopyListEntryID(m_devices, iIndex, sDeviceID, piSize);
}

GC_ERROR CDefaultInterface::GetDeviceInfo(const char* sDeviceID, DEVICE_INFO_CMD iInfoCmd,
                                          INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (!IsOpen()) return GC_ERR_NOT_INITIALIZED;
    const GC_ERROR rc = ImplicitUpdate();
    if (rc != GC_ERR_SUCCESS) return rc;
    // An empty list is answered with its own code, so GC_ERR_INVALID_ID here means that devices
    // are listed but none has this ID.
    if (m_devices.empty()) return GC_ERR_NOT_INITIALIZED;
    size_t index;
    if (!FindListEntry(m_devices, sDeviceID, index)) return GC_ERR_INVALID_ID;
    const ModuleListEntry<IDevice>& e = m_devices[index];
    // An open device knows its real access status, which the record made at discovery does not, so
    // that one command is answered by the module. Other commands, and closed devices, are answered
    // from the record.
    if (auto device = e.module) {
        switch (iInfoCmd) {
            RG_INFO_CASE(DEVICE_INFO_ACCESS_STATUS, Int32,
                         static_cast<int32_t>(device->GetAccessStatus()));
            default:
                break;
        }
    }
    return e.info->GetInfo(iInfoCmd, piType, pBuffer, piSize);
}

GC_ERROR CDefaultInterface::OpenDevice(const char* sDeviceID, DEVICE_ACCESS_FLAGS iOpenFlags,
                                       DEV_HANDLE* phDevice) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (!IsOpen()) return GC_ERR_NOT_INITIALIZED;
    // Must come before the lookup: an update can add, remove and reorder entries, so an index
    // found earlier might name another device.
    GC_ERROR rc = ImplicitUpdate();
    if (rc != GC_ERR_SUCCESS) return rc;
    size_t index;
    if (!FindListEntry(m_devices, sDeviceID, index)) return GC_ERR_INVALID_ID;
    if (m_devices[index].module) return GC_ERR_RESOURCE_IN_USE;
    rc = OpenDeviceImpl(static_cast<uint32_t>(index), iOpenFlags, phDevice);
    // Runs after a failed open too. The module is read again from the list, so the status register
    // shows 0 if the entry has none and the device's own status otherwise.
    if (index == m_selectedDevice && index < m_devices.size()) {
        auto device = m_devices[index].module;
        m_registers.WriteUInt32(kDeviceAccessStatusReg, device ? device->GetAccessStatus() : 0);
    }
    return rc;
}

GC_ERROR CDefaultInterface::CloseDevice(const char* sDeviceID) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (!IsOpen()) return GC_ERR_NOT_INITIALIZED;
    size_t index;
    if (!FindListEntry(m_devices, sDeviceID, index)) return GC_ERR_INVALID_ID;
    if (!CloseListEntry(m_devices, index)) return GC_ERR_INVALID_PARAMETER;
    // A closed device is no longer ours: the selected device's status must not stay "open".
    if (index == m_selectedDevice) m_registers.WriteUInt32(kDeviceAccessStatusReg, 0);
    return GC_ERR_SUCCESS;
}

std::string CDefaultInterface::GetID() {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return QueryInfoString(m_interfaceInfo, INTERFACE_INFO_ID, false);
}

std::shared_ptr<IEnumerationInfo> CDefaultInterface::GetDeviceInfoAt(size_t index) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return GetListEntryInfo(m_devices, index);
}

// Once the entry holds a module it counts as open: MergeDeviceList keeps it and its record even if
// discovery misses it, and OpenDevice refuses a second open.
void CDefaultInterface::SetDeviceModuleAt(size_t index, std::shared_ptr<IDevice> module) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    AssignListEntryModule(m_devices, index, std::move(module));
}

bool CDefaultInterface::OnRegisterWrite(uint64_t address, uint8_t* pData, size_t size) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    switch (address) {
        case kUpdateDeviceListReg:
            // The register access already holds m_lock and UpdateDeviceList locks it again, which
            // works only because the mutex is recursive.
            UpdateDeviceList(nullptr, kRegisterUpdateTimeoutMs);
            return true;
        case kDeviceSelectorReg:
            // Stored as written, even beyond the list. With two devices, 7 shows the placeholder
            // texts and stays selected until the next update brings it down to 1.
            m_selectedDevice = GetRegisterDataUInt32(pData, size);
            UpdateDeviceSelectorRegisters(m_selectedDevice);
            return true;
        default:
            return false;
    }
}

bool CDefaultInterface::OnRegisterRead(uint64_t address, uint8_t* pData, size_t size) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    switch (address) {
        case kDeviceSelectorMaxReg:
            // Taken from the list at each read, so it is right even if the list changed without
            // the register being rewritten.
            SetRegisterDataUInt32(HighestListIndex(m_devices), pData, size);
            return true;
        case kDeviceSelectorReg:
            SetRegisterDataUInt32(m_selectedDevice, pData, size);
            return true;
        default:
            return false;
    }
}

}  // namespace rg::gentl
