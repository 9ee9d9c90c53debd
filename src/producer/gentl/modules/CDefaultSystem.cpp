/*
 * Keeps the system module's list of interfaces and mirrors it, along with the producer's own
 * identity, into a register map. Open declares the registers: those given a null handler hold
 * values fixed at that moment, while those given this object pass through OnRegisterRead and
 * OnRegisterWrite, which work on the live list and on m_selectedInterface. Consumers reach the
 * same list through the GenTL calls, which look entries up by ID. The methods called from outside
 * take m_lock, and some call one another while holding it, so the lock has to allow re-entry by
 * the same thread.
 */
#include "gentl/modules/CDefaultSystem.h"

#include <algorithm>

#include "gentl/info/InfoQueries.h"
#include "gentl/core/Trace.h"

namespace rg::gentl {

namespace {

// Used both to declare the two interface text registers and to pad what is written to them, so
// each write covers the whole register.
constexpr size_t kInterfaceTextLength = 256;
constexpr const char* kNoInterfaceSelected = "No Interface selected";

}  // namespace

CDefaultSystem::CDefaultSystem(IEnumerationInfoPtr systemInfo)
    : CDefaultModule<ISystem>(nullptr), m_systemInfo(std::move(systemInfo)) {}

// Covers a system destroyed without Close; after Close the list is already empty and the loop does
// nothing.
CDefaultSystem::~CDefaultSystem() {
    std::lock_guard lock(m_lock);
    for (auto& entry : m_interfaces) {
        DestroyListEntry(entry);
    }
    m_interfaces.clear();
}

// Holds the lock throughout, so no other thread works with a half-declared register map. If the
// base class fails to open, its error is returned before any register is declared.
GC_ERROR CDefaultSystem::Open() {
    std::lock_guard lock(m_lock);
    const GC_ERROR r = CDefaultModule<ISystem>::Open();
    if (r != GC_ERR_SUCCESS) {
        return r;
    }
    // Each call returns a temporary string that dies at the end of its statement, so the pointer
    // from c_str() is good only while DeclareString runs.
    const auto text = [this](uint32_t cmd) { return QueryInfoString(m_systemInfo, cmd, false); };
    // A snapshot: with no handler, this count does not follow later list changes, unlike the
    // selector maximum below.
    m_registers.DeclareUInt32(kRegInterfaceCountAtOpen, kRegisterRead,
                              static_cast<uint32_t>(m_interfaces.size()), nullptr);
    // Passing this object as the handler routes accesses to the two OnRegister methods at the end
    // of the file. An address declared this way needs a case there if it is to have live
    // behaviour.
    m_registers.DeclareUInt32(kRegInterfaceSelector, kRegisterReadWrite, 0, this);
    // Read-only in the register map and in the node map alike: the maximum follows the list.
    m_registers.DeclareUInt32(kRegInterfaceSelectorMax, kRegisterRead, 0, this);
    m_registers.DeclareUInt32(kRegInterfaceUpdateList, kRegisterReadWrite, 0, this);
    m_registers.DeclareString(kRegVendorName, kRegisterRead, text(TL_INFO_VENDOR).c_str(), 64,
                              nullptr);
    m_registers.DeclareString(kRegModelName, kRegisterRead, text(TL_INFO_MODEL).c_str(), 64,
                              nullptr);
    m_registers.DeclareString(kRegVersion, kRegisterRead, text(TL_INFO_VERSION).c_str(), 16,
                              nullptr);
    m_registers.DeclareString(kRegTLTypeText, kRegisterRead, text(TL_INFO_TLTYPE).c_str(), 64,
                              nullptr);
    m_registers.DeclareUInt32(kRegTLType, kRegisterRead,
                              static_cast<uint32_t>(QueryInfoInt32(
                                  m_systemInfo, MODULE_PRIVATE_INFO_TL_TYPE_VALUE, true)),
                              nullptr);
    m_registers.DeclareString(kRegDisplayName, kRegisterRead, text(TL_INFO_DISPLAYNAME).c_str(),
                              256, nullptr);
    m_registers.DeclareUInt32(kRegGenTLVersionMinor, kRegisterRead, 5, nullptr);
    m_registers.DeclareUInt32(kRegGenTLVersionMajor, kRegisterRead, 1, nullptr);
    m_registers.DeclareUInt32(kRegSFNCVersionMinor, kRegisterRead, 1, nullptr);
    m_registers.DeclareUInt32(kRegSFNCVersionMajor, kRegisterRead, 1, nullptr);
    // The selected interface's texts are refreshed on every read, so they never lag behind a
    // list update or a selector write.
    m_registers.DeclareString(kRegInterfaceID, kRegisterRead, kNoInterfaceSelected,
                              kInterfaceTextLength, this);
    m_registers.DeclareString(kRegInterfaceDisplayName, kRegisterRead, "No interface selected",
                              kInterfaceTextLength, this);
    m_registers.DeclareString(kRegPath, kRegisterRead, GetModulePath(1).c_str(), 1024, nullptr);
    m_registers.DeclareString(kRegID, kRegisterRead, GetModulePath(3).c_str(), 256, nullptr);
    m_registers.WriteUInt32(kRegInterfaceSelector, 0);
    CreatePortInfo();
    InstallNodeMapUrl(kRegNodeMap);
    // Set as the last step, once the registers, the port info and the node map URL are in place;
    // the list methods and both register handlers test it.
    m_open = true;
    return GC_ERR_SUCCESS;
}

// Tears down from the inside out: the interfaces go first, while the system's handle is still
// registered, then the info object and the handle, and the base class closes last.
void CDefaultSystem::Close() {
    std::lock_guard lock(m_lock);
    m_selectedInterface = 0;
    for (auto& entry : m_interfaces) {
        DestroyListEntry(entry);
    }
    m_interfaces.clear();
    m_systemInfo.reset();
    CHandleRegistry::Instance().Remove(m_handle);
    CDefaultModule<ISystem>::Close();
}

GC_ERROR CDefaultSystem::GetInfo(TL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                                 size_t* piSize) {
    std::lock_guard lock(m_lock);
    // Close drops the info object, hence the second test.
    if (!m_open || !m_systemInfo) {
        return GC_ERR_NOT_INITIALIZED;
    }
    return m_systemInfo->GetInfo(static_cast<uint32_t>(iInfoCmd), piType, pBuffer, piSize);
}

// Brings the selector back into the list after an update and keeps member and register equal. If
// the highest index is 2, a selector of 5 becomes 2 and a selector of 1 stays.
void CDefaultSystem::ClampInterfaceSelector() {
    m_selectedInterface = std::min(m_selectedInterface, HighestListIndex(m_interfaces));
    m_registers.WriteUInt32(kRegInterfaceSelector, m_selectedInterface);
}

// Searches for nothing itself: the timeout is ignored, the list stays as it is and the change
// flag, which may be null, is set to 0. What remains is the selector correction, so a selector
// written beyond the list lasts only until the next update.
GC_ERROR CDefaultSystem::UpdateInterfaceList(bool8_t* pbChanged, uint64_t) {
    std::lock_guard lock(m_lock);
    if (!m_open) {
        return GC_ERR_NOT_INITIALIZED;
    }
    if (pbChanged != nullptr) {
        *pbChanged = 0;
    }
    ClampInterfaceSelector();
    return GC_ERR_SUCCESS;
}

// Counts the list as it stands, without updating it first.
GC_ERROR CDefaultSystem::GetNumInterfaces(uint32_t* piNumIfaces) {
    std::lock_guard lock(m_lock);
    if (!m_open) {
        return GC_ERR_NOT_INITIALIZED;
    }
    *piNumIfaces = static_cast<uint32_t>(m_interfaces.size());
    return GC_ERR_SUCCESS;
}

GC_ERROR CDefaultSystem::GetInterfaceID(uint32_t iIndex, char* sID, size_t* piSize) {
    std::lock_guard lock(m_lock);
    if (!m_open) {
        return GC_ERR_NOT_INITIALIZED;
    }
    // The index is not checked here; the range check is left to CopyListEntryID.
    return CopyListEntryID(m_interfaces, iIndex, sID, piSize);
}

// Reads the entry's info object, so the interface need not be open. An empty list answers
// GC_ERR_NOT_INITIALIZED, whereas an unknown ID in a filled list answers GC_ERR_INVALID_ID.
GC_ERROR CDefaultSystem::GetInterfaceInfo(const char* sIfaceID, INTERFACE_INFO_CMD iInfoCmd,
                                          INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) {
    std::lock_guard lock(m_lock);
    if (!m_open || m_interfaces.empty()) {
        return GC_ERR_NOT_INITIALIZED;
    }
    size_t index = 0;
    if (!FindListEntry(m_interfaces, sIfaceID, index)) {
        return GC_ERR_INVALID_ID;
    }
    return m_interfaces[index].info->GetInfo(static_cast<uint32_t>(iInfoCmd), piType, pBuffer,
                                             piSize);
}

GC_ERROR CDefaultSystem::OpenInterface(const char* sIfaceID, IF_HANDLE* phIface) {
    std::lock_guard lock(m_lock);
    if (!m_open) {
        return GC_ERR_NOT_INITIALIZED;
    }
    if (sIfaceID == nullptr || phIface == nullptr) {
        return GC_ERR_INVALID_PARAMETER;
    }
    size_t index = 0;
    if (!FindListEntry(m_interfaces, sIfaceID, index)) {
        // An unknown ID gets one list update and a second lookup. The update's status is not
        // examined, since the lookup decides the outcome. The lookup also sets index afresh, so no
        // position from before the update is used.
        UpdateInterfaceList(nullptr, kOpenInterfaceUpdateMs);
        if (!FindListEntry(m_interfaces, sIfaceID, index)) {
            return GC_ERR_INVALID_ID;
        }
    }
    // A module in the entry means the interface is already open; a second open is refused rather
    // than shared.
    if (m_interfaces[index].module) {
        return GC_ERR_RESOURCE_IN_USE;
    }
    return OpenInterfaceImpl(index, phIface);
}

GC_ERROR CDefaultSystem::CloseInterface(const char* sIfaceID) {
    std::lock_guard lock(m_lock);
    if (!m_open) {
        return GC_ERR_NOT_INITIALIZED;
    }
    size_t index = 0;
    // The lookup must come first, as index means something only if it succeeds. An unknown ID and
    // an entry that CloseListEntry turns down give the same GC_ERR_INVALID_PARAMETER.
    if (FindListEntry(m_interfaces, sIfaceID, index) && CloseListEntry(m_interfaces, index)) {
        return GC_ERR_SUCCESS;
    }
    return GC_ERR_INVALID_PARAMETER;
}

// The length must be that of the declared register and at least 1. For a length of 256, a
// 300-character text keeps 255 characters and a final zero, and "abc" is followed by 253 zeros.
void CDefaultSystem::WriteTextRegister(uint64_t address, size_t length, const std::string& text) {
    // Zero-padded and cut to the register, so a long ID cannot make the read fail and no
    // tail of a longer previous text survives.
    std::string bytes = text.substr(0, length - 1);
    bytes.resize(length, '\0');
    m_registers.Write(address, bytes.data(), bytes.size());
}

void CDefaultSystem::UpdateInterfaceSelectorRegisters(uint32_t value) {
    // Covers the empty list too: with no interfaces even selector 0 is out of range, and with two
    // interfaces the first such value is 2.
    if (value >= m_interfaces.size()) {
        WriteTextRegister(kRegInterfaceID, kInterfaceTextLength, kNoInterfaceSelected);
        WriteTextRegister(kRegInterfaceDisplayName, kInterfaceTextLength, kNoInterfaceSelected);
        return;
    }
    const IEnumerationInfoPtr info = m_interfaces[value].info;
    WriteTextRegister(kRegInterfaceID, kInterfaceTextLength,
                      QueryInfoString(info, INTERFACE_INFO_ID, false));
    WriteTextRegister(kRegInterfaceDisplayName, kInterfaceTextLength,
                      QueryInfoString(info, INTERFACE_INFO_DISPLAYNAME, false));
}

// Answers true for the addresses it handles and false for others. While the module is not open it
// answers true for every address and does nothing.
bool CDefaultSystem::OnRegisterWrite(uint64_t address, uint8_t* data, size_t size) {
    std::lock_guard lock(m_lock);
    if (!m_open) {
        return true;
    }
    switch (address) {
        case kRegInterfaceSelector:
            // Unchecked on purpose: a selector beyond the list reads back as written and the
            // texts say that nothing is selected.
            m_selectedInterface = GetRegisterDataUInt32(data, size);
            UpdateInterfaceSelectorRegisters(m_selectedInterface);
            return true;
        // The write itself is the command; the value written is not looked at.
        case kRegInterfaceUpdateList:
            UpdateInterfaceList(nullptr, kUpdateListTimeoutMs);
            return true;
        default:
            return false;
    }
}

// Numbers are placed straight into the caller's data, but the texts are not: they are written to
// the register map, so the caller sees the fresh text only if its bytes are taken from the map
// after this returns.
bool CDefaultSystem::OnRegisterRead(uint64_t address, uint8_t* data, size_t size) {
    std::lock_guard lock(m_lock);
    if (!m_open) {
        return true;
    }
    switch (address) {
        case kRegInterfaceSelector:
            SetRegisterDataUInt32(m_selectedInterface, data, size);
            return true;
        // Computed from the list on each read, which is why no update has to store it.
        case kRegInterfaceSelectorMax:
            SetRegisterDataUInt32(HighestListIndex(m_interfaces), data, size);
            return true;
        case kRegInterfaceID:
        case kRegInterfaceDisplayName:
            UpdateInterfaceSelectorRegisters(m_selectedInterface);
            return true;
        default:
            return false;
    }
}

}  // namespace rg::gentl
