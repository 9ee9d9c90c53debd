/*
 * Specialises the GigE Vision device for this host: it registers the start and stop commands,
 * tightens the command time-outs and creates the host's own port info and streams. The constructor
 * fills the record of carried commands, and each stream created later receives that same record.
 * The time-outs are applied only after the base class has opened successfully, since they are set
 * on its control channel.
 */
#include "host/CDeviceVireoHost.h"

#include "host/CStreamVireoHost.h"
#include "gentl/info/CDefaultPortInfo.h"
#include "gentl/core/Trace.h"
#include "gev/TransportError.h"
#include "registerlayer/Registers.h"

namespace rg::host {

using rg::gentl::CDefaultPortInfo;

namespace {

uint32_t RegisterAddress(std::string_view name) {
    // A linear search by exact name; the first matching row wins and an unknown name yields 0.
    for (const Producer::RegisterRow& row : Producer::Registers::Rows())
        if (row.name == name) return static_cast<uint32_t>(row.address);
    return 0;
}

}  // namespace

CDeviceVireoHost::CDeviceVireoHost(rg::gentl::IEnumerationInfoPtr deviceInfo, void* hParent,
                                   DEVICE_ACCESS_FLAGS accessFlags)
    : CDeviceGEV(std::move(deviceInfo), hParent, accessFlags) {
    // The camera's register table names its acquisition commands, each written with 1 in the
    // camera's byte order (little-endian): the streams learn of every start and stop carried
    // through the remote device port. The camera's description, where it tells them, has the
    // last word before a stream of the opening listens.
    const std::vector<uint8_t> one = {1, 0, 0, 0};
    Carried()->SetAcquisitionCommands({RegisterAddress("AcquisitionStart_Reg"), one},
                                      {RegisterAddress("AcquisitionStop_Reg"), one});
}

CDeviceVireoHost::~CDeviceVireoHost() {
    // The qualified call names the base version explicitly; during destruction, virtual calls no
    // longer reach a more derived class anyway.
    CDeviceGEV::Close();
}

GC_ERROR CDeviceVireoHost::Open() {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    const GC_ERROR rc = CDeviceGEV::Open();
    if (rc != GC_ERR_SUCCESS) return rc;
    // Without a control channel there is nothing to configure, and the opening still counts as a
    // success.
    return ControlChannel() ? ApplyCommandTimeouts(*ControlChannel()) : GC_ERR_SUCCESS;
}

GC_ERROR CDeviceVireoHost::ApplyCommandTimeouts(Lx::ControlChannel& channel) {
    const uint32_t timeouts[] = {
        Lx::ControlChannel::WriteRegTimeout, Lx::ControlChannel::WriteMemTimeout,
        Lx::ControlChannel::ReadRegTimeout, Lx::ControlChannel::ReadMemTimeout};
    LxStatus failure = LX_OK;
    for (const uint32_t tag : timeouts) {
        const uint32_t value = kCommandTimeoutMs;
        const LxStatus s = channel.SetProperty(tag, &value, sizeof value);
        // Keeps the first failure while the loop goes on: if the second and fourth settings fail,
        // the second's status is reported.
        if (LxFailed(s) && failure == LX_OK) failure = s;
    }
    if (failure != LX_OK) return rg::gev::StoreTransportError(failure, rg::gentl::kTraceDevice);
    return GC_ERR_SUCCESS;
}

void CDeviceVireoHost::CreatePortInfo() {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    m_portInfo = std::make_shared<CDefaultPortInfo>(CDefaultPortInfo::kBigEndian,
                                                    rg::gentl::kHostDevicePortId, "TLDevice",
                                                    "DevicePort", rg::gentl::kHostIdentity);
}

std::shared_ptr<rg::gentl::IStream> CDeviceVireoHost::CreateDataStream(
    uint32_t index, const std::shared_ptr<rg::gev::CDeviceInfoGEV>& deviceInfo) {
    auto stream = std::make_shared<CStreamVireoHost>(m_streams.at(index).info, GetHandle(),
                                                     *deviceInfo, index, ControlChannel(),
                                                     RemotePortObject(), GetAccessStatus());
    // Attached before the stream is handed out, so the caller never receives one without the
    // record.
    stream->SetCarriedCommands(Carried());
    return stream;
}

}  // namespace rg::host
