/*
 * Implements the part of a device that does not depend on the transport: a list of streams, the
 * registers describing the device, and the switch for device-lost events. Open fills the register
 * map from the device's info record, and register accesses come back through OnRegisterWrite and
 * OnRegisterRead, which keep the members and the register bytes in step. Stream calls look up the
 * ID in m_streams and leave the creation to OpenDataStreamImpl. The members are guarded by the
 * recursive m_lock, except for the atomic notification state, which CheckEventNotification uses
 * without it.
 */
#include "gentl/modules/CDefaultDevice.h"

#include "gentl/core/CHandleRegistry.h"

namespace rg::gentl {

namespace {
constexpr uint64_t kStreamSelectorReg = 0x0;
constexpr uint64_t kStreamSelectorMaxReg = 0x4;
constexpr uint64_t kStreamIdReg = 0x8;
constexpr uint64_t kEventSelectorReg = 0x9A0;
constexpr uint64_t kEventNotificationReg = 0x9A4;
constexpr uint64_t kNodeMapReg = 0x1000;
constexpr const char* kNoStream = "No Stream selected";
}  // namespace

CDefaultDevice::CDefaultDevice(std::shared_ptr<IEnumerationInfo> deviceInfo, void* hParent,
                               DEVICE_ACCESS_FLAGS accessFlags)
    : CDefaultModule<IDevice>(hParent),
      m_deviceInfo(std::move(deviceInfo)),
      m_accessStatus(AccessStatusFromFlags(accessFlags)),
      m_accessFlags(static_cast<uint32_t>(accessFlags)) {}

// Covers a device destroyed without Close; after Close the list is already empty and the loop does
// nothing.
CDefaultDevice::~CDefaultDevice() {
    for (auto& e : m_streams)
        DestroyListEntry(e);
    m_streams.clear();
}

// Control and exclusive access both allow writing, so they share one status; a flag value not
// listed here gives UNKNOWN instead of an error.
uint32_t CDefaultDevice::AccessStatusFromFlags(DEVICE_ACCESS_FLAGS flags) {
    switch (flags) {
        case DEVICE_ACCESS_NONE:
            return DEVICE_ACCESS_STATUS_NOACCESS;
        case DEVICE_ACCESS_READONLY:
            return DEVICE_ACCESS_STATUS_READONLY;
        case DEVICE_ACCESS_CONTROL:
        case DEVICE_ACCESS_EXCLUSIVE:
            return DEVICE_ACCESS_STATUS_READWRITE;
        default:
            return DEVICE_ACCESS_STATUS_UNKNOWN;
    }
}

GC_ERROR CDefaultDevice::Open() {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    CRegisterMap& regs = m_registers;
    // priv must match the command: true sends it to the record's private query, which handles the
    // DEVICE_PRIVATE_INFO values. No callback is attached, so these texts stay as they are read
    // here.
    auto text = [&](uint64_t address, int32_t cmd, bool priv, size_t length) {
        regs.DeclareString(address, kRegisterRead, QueryInfoString(m_deviceInfo, cmd, priv).c_str(),
                           length, nullptr);
    };
    text(0x108, DEVICE_INFO_ID, false, 256);
    text(0x208, DEVICE_PRIVATE_INFO_SERIAL_NUMBER, true, 256);
    text(0x308, DEVICE_INFO_VENDOR, false, 256);
    text(0x408, DEVICE_INFO_MODEL, false, 256);
    text(0x508, DEVICE_PRIVATE_INFO_PRODUCT, true, 256);
    text(0x608, DEVICE_PRIVATE_INFO_VERSION, true, 256);
    text(0x708, DEVICE_PRIVATE_INFO_MANUFACTURER, true, 256);
    regs.DeclareUInt32(0x808, kRegisterRead,
                       static_cast<uint32_t>(
                           QueryInfoInt32(m_deviceInfo, MODULE_PRIVATE_INFO_TL_TYPE_VALUE, true)),
                       nullptr);
    text(0x840, DEVICE_INFO_DISPLAYNAME, false, 256);
    text(0x950, DEVICE_INFO_USER_DEFINED_NAME, false, 64);
    // Passing this makes accesses to the register reach OnRegisterWrite and OnRegisterRead;
    // registers declared with nullptr simply return their stored bytes.
    regs.DeclareUInt32(kEventSelectorReg, kRegisterReadWrite, 0, this);
    regs.DeclareUInt32(kEventNotificationReg, kRegisterReadWrite, m_lostNotification.load(), this);
    regs.DeclareUInt32(0x940, kRegisterRead, 1, nullptr);
    regs.DeclareUInt32(0x944, kRegisterRead, 2, nullptr);
    regs.DeclareUInt32(0x948, kRegisterRead, 2, nullptr);
    regs.DeclareUInt32(0x94C, kRegisterReadWrite, 1, this);
    regs.DeclareUInt32(kStreamSelectorReg, kRegisterReadWrite, m_selectedStream, this);
    // The highest selector value is the module's to say, never the consumer's to write.
    regs.DeclareUInt32(kStreamSelectorMaxReg, kRegisterRead, HighestListIndex(m_streams), this);
    regs.DeclareString(kStreamIdReg, kRegisterRead, kNoStream, 256, nullptr);
    CreatePortInfo();
    InstallNodeMapUrl(kNodeMapReg);
    // Set last, so that an exception from one of the steps above does not leave a half-built
    // device marked as open.
    m_open = true;
    return GC_ERR_SUCCESS;
}

void CDefaultDevice::Close() {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    // The streams go first, while the device's own record, registers and handle still exist.
    for (auto& e : m_streams)
        DestroyListEntry(e);
    m_streams.clear();
    m_deviceInfo.reset();
    m_selectedStream = 0;
    m_accessStatus = 0;
    if (void* h = GetHandle()) CHandleRegistry::Instance().Remove(h);
    CDefaultModule<IDevice>::Close();
}

GC_ERROR CDefaultDevice::GetNumDataStreams(uint32_t* piNumDataStreams) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (!IsOpen()) return GC_ERR_NOT_INITIALIZED;
    *piNumDataStreams = static_cast<uint32_t>(m_streams.size());
    return GC_ERR_SUCCESS;
}

GC_ERROR CDefaultDevice::GetDataStreamID(uint32_t iIndex, char* sDataStreamID, size_t* piSize) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (!IsOpen()) return GC_ERR_NOT_INITIALIZED;
    return CopyListEntryID(m_streams, iIndex, sDataStreamID, piSize);
}

GC_ERROR CDefaultDevice::OpenDataStream(const char* sDataStreamID, DS_HANDLE* phDataStream) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (!IsOpen()) return GC_ERR_NOT_INITIALIZED;
    size_t index;
    if (!FindListEntry(m_streams, sDataStreamID, index)) return GC_ERR_INVALID_PARAMETER;
    // A stream has at most one module at a time; a second open is refused and does not return the
    // existing handle.
    if (m_streams[index].module) return GC_ERR_RESOURCE_IN_USE;
    return OpenDataStreamImpl(static_cast<uint32_t>(index), phDataStream);
}

GC_ERROR CDefaultDevice::CloseDataStream(const char* sDataStreamID) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (!IsOpen()) return GC_ERR_NOT_INITIALIZED;
    size_t index;
    if (!FindListEntry(m_streams, sDataStreamID, index)) return GC_ERR_INVALID_PARAMETER;
    if (!CloseListEntry(m_streams, index)) return GC_ERR_INVALID_PARAMETER;
    return GC_ERR_SUCCESS;
}

uint32_t CDefaultDevice::GetAccessStatus() {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return m_accessStatus;
}

std::string CDefaultDevice::GetID() {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return QueryInfoString(m_deviceInfo, DEVICE_INFO_ID, false);
}

std::shared_ptr<IEnumerationInfo> CDefaultDevice::GetStreamInfoAt(size_t index) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return GetListEntryInfo(m_streams, index);
}

// Selects the ID text by list index. An index past the end is not an error: with one stream,
// selector 0 shows its ID and selector 3 shows the placeholder.
void CDefaultDevice::WriteSelectedStreamId() {
    if (m_selectedStream < m_streams.size()) {
        m_registers.WriteString(
            kStreamIdReg,
            QueryInfoString(m_streams[m_selectedStream].info, STREAM_INFO_ID, false).c_str());
    } else {
        m_registers.WriteString(kStreamIdReg, kNoStream);
    }
}

bool CDefaultDevice::OnRegisterWrite(uint64_t address, uint8_t* pData, size_t size) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    switch (address) {
        case kStreamSelectorReg:
            // The value is stored without a range check; WriteSelectedStreamId deals with an index
            // that has no stream.
            m_selectedStream = GetRegisterDataUInt32(pData, size);
            WriteSelectedStreamId();
            return true;
        case kEventNotificationReg:
            // The notification register is shared by the events the selector can name, and only
            // selector 0 has state here. With another selector the write is still acknowledged,
            // but the device-lost switch keeps its value.
            if (m_registers.ReadUInt32(kEventSelectorReg) == 0)
                m_lostNotification.store(GetRegisterDataUInt32(pData, size));
            return true;
        default:
            return false;
    }
}

bool CDefaultDevice::OnRegisterRead(uint64_t address, uint8_t* pData, size_t size) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    switch (address) {
        case kStreamSelectorReg:
            SetRegisterDataUInt32(m_selectedStream, pData, size);
            return true;
        case kStreamSelectorMaxReg:
            // Worked out at the time of the read, so the answer follows the current list and not
            // the value declared in Open.
            SetRegisterDataUInt32(HighestListIndex(m_streams), pData, size);
            return true;
        case kEventNotificationReg:
            // The stored bytes may be out of date, because CheckEventNotification changes only the
            // atomic. After 2 (Once) was written and one loss reported, this refresh makes the
            // register read 0.
            if (m_registers.ReadUInt32(kEventSelectorReg) == 0)
                SetRegisterDataUInt32(m_lostNotification.load(), pData, size);
            return true;
        default:
            return false;
    }
}

bool CDefaultDevice::CheckEventNotification(uint32_t eventIndex) {
    if (eventIndex != 0) return false;
    uint32_t current = m_lostNotification.load();
    // A failed exchange reloads current, so the next turn judges the new value. If two threads
    // both see 2, one changes it to 0 and returns true; the other then reads 0 and returns false.
    // A spurious failure just tries again with 2.
    for (;;) {
        if (current == kNotificationOn) return true;
        if (current != kNotificationOnce) return false;
        // Only the thread that turns "Once" off reports the loss.
        if (m_lostNotification.compare_exchange_weak(current, kNotificationOff)) return true;
    }
}

}  // namespace rg::gentl
