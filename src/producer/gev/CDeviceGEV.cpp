/*
 * Runs one opened camera: Open creates the control channel and builds the remote port, the stream
 * list and the camera event stream on it, and CloseGev takes them down before releasing the
 * channel. Accesses to the module's link registers become channel properties in OnRegisterWrite
 * and OnRegisterRead. EVENT_MODULE is served here through the channel's surprise-removal callback,
 * while other events go to the camera event stream. m_lock guards the module's state;
 * m_moduleEventLock guards the module event alone, so a loss notice never needs m_lock.
 */
#include "gev/CDeviceGEV.h"

#include <cstdio>
#include <stdexcept>

#include "gev/AcquisitionCommands.h"
#include "gev/CCameraDevicePortGEV.h"
#include "gev/CDefaultStaticStreamInfo.h"
#include "gev/CStreamGEV.h"
#include "gentl/info/CDefaultPortInfo.h"
#include "gentl/core/CHandleRegistry.h"
#include "gentl/core/CLastError.h"
#include "gev/HeartbeatTimeout.h"
#include "gentl/core/Trace.h"

namespace rg::gev {

using namespace rg::gentl;

namespace {

constexpr uint32_t kLinkCommandTimeoutAtOpenMs = 1200;
constexpr uint32_t kLinkCommandRetryCountAtOpen = 2;
// Must equal the size of the uint32_t that OnSurpriseRemoval pushes.
constexpr size_t kDeviceLostPayloadSize = 4;

// Control privilege (CCP bits) for the GenTL access flags.
uint32_t PrivilegeFor(DEVICE_ACCESS_FLAGS flags) {
    // Exclusive access sets both low bits (3), control only the upper of them (2). Every other
    // flag gives 0, which LearnAcquisitionCommands also reads as an opening that does not control
    // the camera.
    switch (flags) {
        case DEVICE_ACCESS_EXCLUSIVE:
            return 3;
        case DEVICE_ACCESS_CONTROL:
            return 2;
        default:
            return 0;
    }
}

}  // namespace

// The cast leaves m_info null when the record is of another class. The constructor accepts that;
// Open then answers GC_ERR_NOT_AVAILABLE.
CDeviceGEV::CDeviceGEV(IEnumerationInfoPtr deviceInfo, void* hParent,
                       DEVICE_ACCESS_FLAGS accessFlags)
    : CDefaultDevice(deviceInfo, hParent, accessFlags),
      m_info(std::dynamic_pointer_cast<CDeviceInfoGEV>(deviceInfo)),
      m_accessFlags(accessFlags) {}

// Virtual calls made from a destructor stop at this class, so a subclass's BeforeClose does not
// run from here. A subclass that needs it must be closed before it is destroyed.
CDeviceGEV::~CDeviceGEV() {
    CloseGev();
}

GC_ERROR CDeviceGEV::Open() {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    GC_ERROR rc = CDefaultDevice::Open();
    if (rc != GC_ERR_SUCCESS) return rc;
    // An unknown status is refused just like no access, and before a channel to the camera is
    // created.
    const uint32_t accessStatus = GetAccessStatus();
    if (accessStatus == DEVICE_ACCESS_STATUS_UNKNOWN ||
        accessStatus == DEVICE_ACCESS_STATUS_NOACCESS) {
        return GC_ERR_ACCESS_DENIED;
    }
    if (!m_info) return GC_ERR_NOT_AVAILABLE;

    const uint32_t heartbeat = GetHeartbeatTimeout();
    const LxStatus status = Lx::ControlChannel::Create(
        m_info->GetDeviceAddress(), PrivilegeFor(m_accessFlags), heartbeat, &m_controlChannel);
    if (status != LX_OK) {
        // Keeps CloseGev from releasing a channel that was never made.
        m_controlChannel = nullptr;
        // The consumer reads the cause with the code, through GCGetLastError, not only in the
        // trace.
        const bool inUse = status == LX_E_GVCP_ACCESS_DENIED;
        // The text takes 11 bytes for a 32-bit value: "0x", eight digits and the terminator.
        char code[16];
        std::snprintf(code, sizeof code, "0x%08X", LxValue(status));
        const std::string text =
            "Failed to open '" + DescribeDevice(*m_info) + "'. " +
            (inUse ? "The device is controlled by another application."
                   : "The device is not reachable or controlled by another application.") +
            " Err: " + LxStatusDescription(status) + " (" + code + ")";
        RG_TRACE(kTraceDevice, 2, "%s", text.c_str());
        // Only a refused privilege is reported as in use, so the consumer can tell a camera held
        // by someone else from one that did not answer as needed.
        const GC_ERROR result = inUse ? GC_ERR_RESOURCE_IN_USE : GC_ERR_NOT_AVAILABLE;
        StoreLastError(result, text.c_str());
        return result;
    }

    m_registers.DeclareUInt32(kRegLinkCommandTimeout, kRegisterReadWrite, 0, this);
    m_registers.DeclareUInt32(kRegLinkCommandRetryCount, kRegisterReadWrite, 0, this);
    m_registers.DeclareUInt32(kRegCommandDuplication, kRegisterReadWrite, 0, this);
    m_registers.DeclareUInt32(kRegReadWriteTimeoutCount, kRegisterRead, 0, this);
    // Internal writes: the channel keeps its own defaults until a consumer writes.
    m_registers.WriteUInt32(kRegLinkCommandTimeout, kLinkCommandTimeoutAtOpenMs);
    m_registers.WriteUInt32(kRegLinkCommandRetryCount, kLinkCommandRetryCountAtOpen);
    m_registers.WriteUInt32(kRegCommandDuplication, 0);
    m_registers.WriteUInt32(kRegEndianessMechanism, 0);

    // The port is built on m_controlChannel, so this must follow the channel's creation.
    // CreateRemotePort is virtual and may return another port class, which is why later code casts
    // to CCameraDevicePortGEV and checks the result.
    m_remotePort = CreateRemotePort();
    rc = m_remotePort->Open();
    if (rc != GC_ERR_SUCCESS) return rc;
    // The handle is made only after the port has opened, so GetPort has none to give out for a
    // port that failed.
    m_remotePortHandle = CHandleRegistry::Instance().AddPort(m_remotePort);
    // Makes the first stream of this opening read the description again, even if an earlier
    // opening already did.
    m_commandsLearnt = false;
    AfterOpen();

    // The list gets its entry first because the value for register 0x0004 is computed from the
    // list.
    AddOrUpdateStream(CreateStaticStreamInfo());
    m_registers.WriteUInt32(0x0000, 0);
    m_registers.WriteUInt32(0x0004, HighestListIndex(m_streams));

    m_eventStream = std::make_shared<CCameraEventStreamGEV>();
    rc = m_eventStream->Open(m_controlChannel, m_info->GetDeviceAddress(),
                             m_info->GetLocalAddress());
    if (rc != GC_ERR_SUCCESS) return rc;

    // The starting values come from the device record, not from a read of the camera.
    m_registers.DeclareUInt64(kRegDeviceMac, kRegisterReadWrite, m_info->GetMACAddress(), this);
    m_registers.DeclareUInt32(kRegDeviceIp, kRegisterReadWrite, m_info->GetIPAddress(), this);
    m_registers.DeclareUInt32(kRegDeviceSubnetMask, kRegisterReadWrite, m_info->GetSubnetMask(),
                              this);
    m_registers.DeclareUInt32(kRegDeviceGateway, kRegisterReadWrite, m_info->GetGateway(), this);
    return GC_ERR_SUCCESS;
}

void CDeviceGEV::Close() {
    CloseGev();
}

void CDeviceGEV::LearnAcquisitionCommands() {
    // A controller's streams tell old frames by the acquisition commands it carries; a
    // read-only monitor carries none.
    if (m_commandsLearnt || PrivilegeFor(m_accessFlags) == 0) return;
    // Set before the attempt, so a description that is missing or tells no commands is not read
    // again for each further stream of this opening.
    m_commandsLearnt = true;
    auto* port = dynamic_cast<CCameraDevicePortGEV*>(m_remotePort.get());
    if (port == nullptr) return;
    const std::string xml = port->ReadDescription();
    CarriedCommands::Command start, stop;
    // ReadPort takes the size by pointer, so it gets a local copy and the requested length stays
    // untouched.
    const CameraRead read = [port](uint64_t address, void* data, size_t length) {
        size_t size = length;
        return port->ReadPort(address, data, &size) == GC_ERR_SUCCESS;
    };
    // The learnt commands are handed over only when the description yields them; otherwise
    // m_carried keeps what it had.
    if (!xml.empty() && DescribedAcquisitionCommands(xml, read, start, stop)) {
        m_carried->SetAcquisitionCommands(std::move(start), std::move(stop));
        return;
    }
    RG_TRACE(kTraceDevice, 3, "%s",
             "The camera's description tells no acquisition commands: the device module's own "
             "are taken, if any.");
}

// Each part is tested and cleared, so this copes with a partly completed Open and with Close
// followed by the destructor. The order follows the dependencies: streams hold raw pointers to the
// port and the channel, and the port and event stream use the channel, so the channel is released
// after all of them.
void CDeviceGEV::CloseGev() {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    for (auto& e : m_streams)
        DestroyListEntry(e);
    m_streams.clear();
    // Called when the streams are gone but the port and channel still exist, so a subclass can
    // still use both. The module event is unregistered next because removing its callback needs
    // the channel.
    BeforeClose();
    (void)UnregisterModuleEvent();
    // The handle leaves the registry before the port closes, so a later lookup cannot find a
    // closed port.
    if (m_remotePortHandle != nullptr) {
        CHandleRegistry::Instance().Remove(m_remotePortHandle);
        m_remotePortHandle = nullptr;
    }
    if (m_remotePort) {
        m_remotePort->Close();
        m_remotePort.reset();
    }
    if (m_eventStream) {
        m_eventStream->Close();
        m_eventStream.reset();
    }
    if (m_controlChannel != nullptr) {
        (void)m_controlChannel->Release();
        m_controlChannel = nullptr;
    }
    {
        std::lock_guard<std::mutex> eg(m_moduleEventLock);
        if (m_moduleEvent) m_moduleEvent->Close();
    }
    CDefaultDevice::Close();
}

GC_ERROR CDeviceGEV::GetPort(PORT_HANDLE* phRemoteDevice) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (!IsOpen()) return GC_ERR_NOT_INITIALIZED;
    if (m_remotePortHandle == nullptr) return GC_ERR_NOT_IMPLEMENTED;
    *phRemoteDevice = m_remotePortHandle;
    return GC_ERR_SUCCESS;
}

void CDeviceGEV::CreatePortInfo() {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    m_portInfo = std::make_shared<CDefaultPortInfo>(
        CDefaultPortInfo::kLittleEndian, kGevDevicePortId, "TLDevice", "DevicePort", kGevIdentity);
}

IEnumerationInfoPtr CDeviceGEV::CreateStaticStreamInfo() {
    return std::make_shared<CDefaultStaticStreamInfo>("Stream0", kProducerTlType, 0);
}

std::shared_ptr<CDefaultPort<IPort>> CDeviceGEV::CreateRemotePort() {
    auto port = std::make_shared<CCameraDevicePortGEV>(m_controlChannel, m_info, GetAccessStatus());
    port->SetCarriedCommands(m_carried);
    return port;
}

// An index outside the list makes at() throw std::out_of_range. deviceInfo is dereferenced and
// must not be null, which OpenDataStreamImpl ensures. The stream receives raw pointers to the
// channel and port, so it must be destroyed before them.
std::shared_ptr<IStream> CDeviceGEV::CreateDataStream(
    uint32_t index, const std::shared_ptr<CDeviceInfoGEV>& deviceInfo) {
    return std::make_shared<CStreamGEV>(m_streams.at(index).info, GetHandle(), *deviceInfo, index,
                                        m_controlChannel, m_remotePort.get(), GetAccessStatus());
}

bool CDeviceGEV::AddOrUpdateStream(const IEnumerationInfoPtr& info) {
    return AddOrUpdateListEntry(m_streams, info);
}

GC_ERROR CDeviceGEV::OpenDataStreamImpl(uint32_t index, DS_HANDLE* phDataStream) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (!m_info) return GC_ERR_NOT_AVAILABLE;
    // Must come before the stream is created and opened, so that the commands are in place when it
    // starts to use them.
    LearnAcquisitionCommands();
    auto stream = CreateDataStream(index, m_info);
    if (!stream) return GC_ERR_NOT_IMPLEMENTED;
    // A stream that fails to open gets no handle and no list entry, and is destroyed when the
    // local pointer goes out of scope.
    const GC_ERROR rc = stream->Open();
    if (rc != GC_ERR_SUCCESS) return rc;
    void* handle = RegisterModuleHandle(stream);
    stream->SetHandle(handle);
    AssignListEntryModule(m_streams, index, stream);
    *phDataStream = handle;
    return GC_ERR_SUCCESS;
}

GC_ERROR CDeviceGEV::RegisterEvent(EVENT_TYPE iEventID, EVENT_HANDLE* phEvent) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (!IsOpen()) return GC_ERR_NOT_INITIALIZED;
    if (iEventID == EVENT_MODULE) return RegisterModuleEvent(phEvent);
    if (!m_eventStream) return GC_ERR_NOT_IMPLEMENTED;
    return m_eventStream->RegisterEvent(iEventID, phEvent);
}

GC_ERROR CDeviceGEV::UnregisterEvent(EVENT_TYPE iEventID) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (!IsOpen()) return GC_ERR_NOT_INITIALIZED;
    if (iEventID == EVENT_MODULE) return UnregisterModuleEvent();
    if (!m_eventStream) return GC_ERR_NOT_IMPLEMENTED;
    return m_eventStream->UnregisterEvent(iEventID);
}

// Stores the event, adds the loss callback and then creates the handle, undoing the earlier steps
// if a later one fails. Only one module event can exist at a time; a second registration gets
// GC_ERR_RESOURCE_IN_USE.
GC_ERROR CDeviceGEV::RegisterModuleEvent(EVENT_HANDLE* phEvent) {
    std::shared_ptr<CNodemapDeliveredEvent> event;
    {
        std::lock_guard<std::mutex> eg(m_moduleEventLock);
        if (m_moduleEvent) return GC_ERR_RESOURCE_IN_USE;
        event = std::make_shared<CNodemapDeliveredEvent>(kDeviceLostPayloadSize);
        const GC_ERROR rc = event->CreateSignal();
        if (rc != GC_ERR_SUCCESS) return rc;
        // Stored before the callback is added, so a loss reported at once already finds the event.
        // The lock is released first because OnSurpriseRemoval takes it on another thread.
        m_moduleEvent = event;
    }
    // Takes the event out of reach of new loss notices under the lock, then closes it outside the
    // lock.
    auto drop = [&] {
        {
            std::lock_guard<std::mutex> eg(m_moduleEventLock);
            m_moduleEvent.reset();
        }
        event->Close();
    };
    if (m_controlChannel == nullptr ||
        m_controlChannel->AddSurpriseRemovalCallback(this) != LX_OK) {
        drop();
        return GC_ERR_NOT_AVAILABLE;
    }
    // If making the handle throws, the callback is removed before the event is dropped, so the
    // channel keeps no pointer to this device for an event that does not exist.
    try {
        EVENT_HANDLE handle = RegisterEventHandle(event);
        event->SetHandle(handle);
        *phEvent = handle;
    } catch (...) {
        (void)m_controlChannel->RemoveSurpriseRemovalCallback(this);
        drop();
        throw;
    }
    return GC_ERR_SUCCESS;
}

// Works in three steps: check under the lock, remove the callback without it, take the event under
// it again. Holding the lock during the removal could deadlock, since the removal waits for a
// running notice and that notice takes the same lock. Both callers hold m_lock, so no second
// unregistration can slip in between.
GC_ERROR CDeviceGEV::UnregisterModuleEvent() {
    std::shared_ptr<CNodemapDeliveredEvent> event;
    {
        std::lock_guard<std::mutex> eg(m_moduleEventLock);
        if (!m_moduleEvent) return GC_ERR_INVALID_PARAMETER;
    }
    // Once removed, no loss notice is running or can start: the event may go.
    if (m_controlChannel != nullptr &&
        m_controlChannel->RemoveSurpriseRemovalCallback(this) != LX_OK) {
        // The event stays registered here, because the callback may still be active and use it.
        return GC_ERR_NOT_AVAILABLE;
    }
    {
        std::lock_guard<std::mutex> eg(m_moduleEventLock);
        event.swap(m_moduleEvent);
    }
    event->Close();
    return GC_ERR_SUCCESS;
}

void CDeviceGEV::OnSurpriseRemoval() {
    std::shared_ptr<CNodemapDeliveredEvent> event;
    {
        std::lock_guard<std::mutex> eg(m_moduleEventLock);
        // The copied pointer keeps the event alive after the lock is released, even if the member
        // is cleared meanwhile.
        event = m_moduleEvent;
    }
    // Without a registered event, or with notification switched off, the loss is dropped.
    // Otherwise event 1234 is pushed with the four-byte value 1.
    if (event && CheckEventNotification(0)) {
        const uint32_t lost = 1;
        event->PushEvent(kDeviceLostEventId, &lost, sizeof lost);
    }
}

// The base class gets the write first. True means the address was handled; false means it is not
// one of these registers or there is no channel to set.
bool CDeviceGEV::OnRegisterWrite(uint64_t address, uint8_t* pData, size_t size) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (CDefaultDevice::OnRegisterWrite(address, pData, size)) return true;
    const uint32_t value = GetRegisterDataUInt32(pData, size);
    LxStatus status = LX_OK;
    switch (address) {
        case kRegEndianessMechanism:
            if (auto* port = dynamic_cast<CCameraDevicePortGEV*>(m_remotePort.get())) {
                // Other values are ignored, yet the write still counts as handled.
                if (value == 0 || value == 1)
                    port->SetEndianessMechanism(static_cast<uint8_t>(value));
            }
            return true;
        case kRegLinkCommandTimeout:
            if (m_controlChannel == nullptr) return false;
            // One register drives all four timeouts: writing 500 sends 500 to each property.
            for (uint32_t tag :
                 {Lx::ControlChannel::ReadRegTimeout, Lx::ControlChannel::ReadMemTimeout,
                  Lx::ControlChannel::WriteRegTimeout, Lx::ControlChannel::WriteMemTimeout}) {
                status = m_controlChannel->SetProperty(tag, &value, sizeof value);
            }
            break;
        case kRegLinkCommandRetryCount:
            if (m_controlChannel == nullptr) return false;
            (void)m_controlChannel->SetProperty(Lx::ControlChannel::MaxRetryCountRead, &value,
                                                sizeof value);
            status = m_controlChannel->SetProperty(Lx::ControlChannel::MaxRetryCountWrite, &value,
                                                   sizeof value);
            break;
        case kRegCommandDuplication:
            if (m_controlChannel == nullptr) return false;
            status = m_controlChannel->SetCommandDuplication(value != 0);
            break;
        default:
            return false;
    }
    // The return value only tells whether the address was handled, so a channel failure is
    // reported as an exception.
    if (LxFailed(status)) {
        throw std::runtime_error(
            FormatText("Failed to set control channel property (%llu): %s (0x%08X)",
                       static_cast<unsigned long long>(address),
                       LxStatusDescription(status).c_str(), LxValue(status)));
    }
    return true;
}

bool CDeviceGEV::OnRegisterRead(uint64_t address, uint8_t* pData, size_t size) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (CDefaultDevice::OnRegisterRead(address, pData, size)) return true;
    uint32_t tag;
    switch (address) {
        case kRegLinkCommandTimeout:
            // One property stands for the four timeouts, since OnRegisterWrite gives them all the
            // same value.
            tag = Lx::ControlChannel::ReadRegTimeout;
            break;
        case kRegLinkCommandRetryCount:
            tag = Lx::ControlChannel::MaxRetryCountRead;
            break;
        case kRegReadWriteTimeoutCount:
            tag = Lx::ControlChannel::StatisticReadWriteTimeoutCount;
            break;
        default:
            return false;
    }
    if (m_controlChannel == nullptr) return false;
    uint32_t value = 0;
    uint32_t got = 0;
    const LxStatus status = m_controlChannel->GetProperty(tag, &value, sizeof value, &got);
    if (LxFailed(status)) {
        throw std::runtime_error(
            FormatText("Failed to get control channel property (%llu): %s (0x%08X)",
                       static_cast<unsigned long long>(address),
                       LxStatusDescription(status).c_str(), LxValue(status)));
    }
    // A property that returns no bytes is answered as 0.
    SetRegisterDataUInt32(got == 0 ? 0 : value, pData, size);
    return true;
}

}  // namespace rg::gev
