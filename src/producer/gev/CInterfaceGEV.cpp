/*
 * Runs device discovery for one interface and turns a chosen list entry into an open device
 * module. An answer travels from the enumerator through EnumCallee to OnDeviceDiscovered, which
 * filters it by model name, and on to AddOrUpdateDevice, which collects it in m_found; when the
 * run has succeeded, RunDiscovery merges that collection into the framework's list and publishes
 * the selected device's addresses in the registers. Discovery needs a successful Open first. The
 * recursive m_lock is held for the whole run, so the callbacks can lock it again on the same
 * thread.
 */
#include "gev/CInterfaceGEV.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <locale>
#include <string>

#include "gev/CDeviceGEV.h"
#include "gev/CDeviceInfoGEV.h"
#include "gentl/info/CDefaultPortInfo.h"
#include "transport/gvcp/Enumerator.h"
#include "gentl/core/ErrorText.h"
#include "gentl/core/CHandleRegistry.h"
#include "gentl/core/CLastError.h"
#include "transport/posix/LxSocket.h"
#include "gentl/core/Trace.h"
#include "gev/TransportError.h"

namespace rg::gev {

using namespace rg::gentl;

namespace {

// Selector texts of the framework's interface registers.
constexpr uint64_t kRegDeviceId = 0x0380;
constexpr uint64_t kRegDeviceVendor = 0x0488;
constexpr uint64_t kRegDeviceModel = 0x04C8;
constexpr uint64_t kRegDeviceSerial = 0x0550;
constexpr const char* kNoDevice = "No device selected";

constexpr uint32_t kRequiredLxMajor = 10;
constexpr uint32_t kRequiredLxMinor = 5;

// Works on its own copy of the text, with the character rules of the global locale at the time of
// the call.
std::string LowerCaseText(std::string text) {
    const auto& facet = std::use_facet<std::ctype<char>>(std::locale());
    facet.tolower(text.data(), text.data() + text.size());
    return text;
}

}  // namespace

// Hands every answer of one discovery run to the interface, on the discovering thread.
class CInterfaceGEV::EnumCallee : public Lx::Enumerator::Callee {
public:
    explicit EnumCallee(CInterfaceGEV& owner) : m_owner(owner) {}
    LxStatus OnDeviceFound(const sockaddr_in& sender, Gvcp::DiscoveryPayload payload,
                           const sockaddr_in& localAdapter) override {
        // An answer that the filter drops is still LX_OK to the enumerator: leaving a device out
        // is not an error of the run.
        m_owner.OnDeviceDiscovered(sender, payload, localAdapter);
        return LX_OK;
    }

private:
    // Not owned. UpdateDeviceList keeps the callee on its stack, so the reference lives no longer
    // than one discovery call.
    CInterfaceGEV& m_owner;
};

CInterfaceGEV::CInterfaceGEV(IEnumerationInfoPtr interfaceInfo, void* hParent)
    : CDefaultInterface(std::move(interfaceInfo), hParent) {}

CInterfaceGEV::~CInterfaceGEV() {
    // Harmless after an explicit Close as far as the library goes: m_libraryStarted is false by
    // then, so LxCleanup does not run a second time.
    CloseGev();
}

bool CInterfaceGEV::TofDevicesEnabled() {
    // The language runs this initializer once even when several threads arrive together; later
    // calls just read the stored result, which is cheap enough for one call per answer.
    static const bool enabled = [] {
        const char* value = std::getenv(kTofDevicesVariable);
        return value != nullptr && std::strcmp(value, kTofDevicesEnabledValue) == 0;
    }();
    return enabled;
}

GC_ERROR CInterfaceGEV::Open() {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (!m_libraryStarted) {
        // Declared already when an earlier Open stopped at the version check.
        if (m_registers.Empty()) {
            m_registers.DeclareUInt64(kRegDeviceMac, kRegisterReadWrite, 0, this);
            m_registers.DeclareUInt32(kRegDeviceIp, kRegisterReadWrite, 0, this);
            m_registers.DeclareUInt32(kRegDeviceSubnetMask, kRegisterReadWrite, 0, this);
        }
        uint32_t major = 0, minor = 0;
        const LxStatus status = LxGetVersion(&major, &minor);
        RG_TRACE(kTraceTransportStart, 4, ": Loaded lxapi version %u.%u", major, minor);
        // The major number must match and the minor may be higher: 10.5 and 10.7 pass, 10.4 and
        // 11.0 are refused. A refusal returns before LxStartup and before the framework's Open.
        if (major != kRequiredLxMajor || minor < kRequiredLxMinor || status != LX_OK) {
            RG_TRACE(kTraceTransportStart, 2,
                     ": Failed to initialize lxapi, mismatch of version of lxapi library (%u.%u) "
                     "and required (%u.%u), error code %#X.",
                     major, minor, kRequiredLxMajor, kRequiredLxMinor, LxValue(status));
            StoreLastError(GC_ERR_ERROR, "A required library has the wrong version.");
            return kErrorStoredByModule;
        }
        // A failed start is not fatal: discovery and channels then fail on their own.
        if (LxStartup() == LX_OK) m_libraryStarted = true;
    }
    // Reached after a failed LxStartup too. m_libraryStarted then stays false, so CloseGev skips
    // LxCleanup and a later Open tries the start again.
    return CDefaultInterface::Open();
}

void CInterfaceGEV::Close() {
    CloseGev();
}

// Balances the one successful LxStartup with one LxCleanup. The framework part closes first, while
// the library is still started.
void CInterfaceGEV::CloseGev() {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    CDefaultInterface::Close();
    if (m_libraryStarted) {
        (void)LxCleanup();
        m_libraryStarted = false;
    }
}

void CInterfaceGEV::CreatePortInfo() {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    m_portInfo =
        std::make_shared<CDefaultPortInfo>(CDefaultPortInfo::kLittleEndian, kGevInterfacePortId,
                                           "TLInterface", "InterfacePort", kGevIdentity);
}

GC_ERROR CInterfaceGEV::UpdateDeviceList(bool8_t* pbChanged, uint64_t iTimeout) {
    EnumCallee callee(*this);
    return RunDiscovery(callee, pbChanged, iTimeout);
}

GC_ERROR CInterfaceGEV::RunDiscovery(Lx::Enumerator::Callee& callee, bool8_t* pbChanged,
                                     uint64_t iTimeout) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (!IsOpen()) return GC_ERR_NOT_INITIALIZED;
    m_found.clear();
    // Clamped before narrowing: 5000000000 ms becomes 4294967295, where a bare cast would wrap it
    // to 705032704.
    const uint32_t timeoutMs = static_cast<uint32_t>(std::min<uint64_t>(iTimeout, 0xFFFFFFFFu));
    const LxStatus status = Lx::Enumerator::Enumerate(&callee, timeoutMs, 0, nullptr);
    std::vector<IEnumerationInfoPtr> found;
    // Emptied before the status is looked at, so the failure returns below leave no records behind
    // in m_found.
    found.swap(m_found);
    // LX_I_NO_DATA: no adapter could send the request, so silence says nothing about the
    // devices; the status's own text ("no data") would not say that. Either way the list stays
    // as it was.
    if (status == LX_I_NO_DATA) {
        return StoreTransportError(status, kTraceDevice,
                                   "No network adapter could send the discovery request.");
    }
    if (LxFailed(status)) return StoreTransportError(status, kTraceDevice);
    MergeDeviceList(found, pbChanged);
    if (m_devices.empty()) {
        m_registers.WriteString(kRegDeviceId, kNoDevice);
        m_registers.WriteString(kRegDeviceVendor, kNoDevice);
        m_registers.WriteString(kRegDeviceModel, kNoDevice);
        m_registers.WriteString(kRegDeviceSerial, "No Device selected");
        return GC_ERR_SUCCESS;
    }
    // The merge has already taken effect here; an entry of another record class only keeps the
    // addresses from being published.
    if (!dynamic_cast<CDeviceInfoGEV*>(m_devices[SelectedDevice()].info.get())) {
        return GC_ERR_NOT_AVAILABLE;
    }
    PublishSelectedDeviceAddresses();
    return GC_ERR_SUCCESS;
}

// Indexes the list without a check of its own, so the list must not be empty and m_lock must be
// held; RunDiscovery sees to both.
void CInterfaceGEV::PublishSelectedDeviceAddresses() {
    const auto* info = dynamic_cast<CDeviceInfoGEV*>(m_devices[SelectedDevice()].info.get());
    if (info == nullptr) return;
    m_registers.WriteUInt64(kRegDeviceMac, info->GetMACAddress());
    m_registers.WriteUInt32(kRegDeviceIp, info->GetIPAddress());
    m_registers.WriteUInt32(kRegDeviceSubnetMask, info->GetSubnetMask());
}

void CInterfaceGEV::OnDeviceDiscovered(const sockaddr_in& deviceAddress,
                                       Gvcp::DiscoveryPayload payload,
                                       const sockaddr_in& localAddress) {
    const bool tofEnabled = TofDevicesEnabled();
    const std::string model =
        LowerCaseText(std::string(Gvcp::ParseDiscoveryPayload(payload).model));
    // The match may sit anywhere in the name: "ABC-ToF2" is lowered to "abc-tof2" and dropped. It
    // happens before a record is made, so such a device never reaches m_found.
    if (!tofEnabled && model.find("tof") != std::string::npos) return;
    AddOrUpdateDevice(std::make_shared<CDeviceInfoGEV>(deviceAddress, payload, localAddress));
}

// The first answer of a run wins: a device heard through two adapters keeps the record, and so the
// local address, of the earlier one. A device that is already listed is still collected, because
// the merge works from m_found; only the return value tells it from a new one.
bool CInterfaceGEV::AddOrUpdateDevice(const IEnumerationInfoPtr& info) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    for (const auto& f : m_found) {
        if (std::strcmp(f->GetID(), info->GetID()) == 0) return false;
    }
    m_found.push_back(info);
    size_t index = 0;
    return !FindListEntry(m_devices, info->GetID(), index);
}

GC_ERROR CInterfaceGEV::OpenDeviceImpl(uint32_t index, DEVICE_ACCESS_FLAGS iOpenFlags,
                                       DEV_HANDLE* phDevice) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return OpenDeviceModule(
        index, std::make_shared<CDeviceGEV>(GetDeviceInfoAt(index), GetHandle(), iOpenFlags),
        phDevice);
}

// Opening comes before registering and storing. When Open fails, no handle exists, the list entry
// is unchanged and *phDevice is not written.
GC_ERROR CInterfaceGEV::OpenDeviceModule(uint32_t index, const std::shared_ptr<CDeviceGEV>& device,
                                         DEV_HANDLE* phDevice) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    const GC_ERROR rc = device->Open();
    if (rc != GC_ERR_SUCCESS) return rc;
    void* handle = RegisterDeviceHandle(device);
    device->SetHandle(handle);
    SetDeviceModuleAt(index, device);
    *phDevice = handle;
    return GC_ERR_SUCCESS;
}

}  // namespace rg::gev
