/*
 * Builds a small producer out of fake modules, each level opening the next: system, interface,
 * device, stream. An open call constructs the child with its parent's handle, opens it, registers
 * it and stores it in the parent's list. Discovery results and several return codes come from one
 * process-wide script, which has its own lock and has to be reset between tests that must not
 * affect each other. Buffers travel from the input queue to the to-fill queue while grabbing, and
 * reach the output queue when a test calls Deliver. Queue work is done under the stream's
 * recursive lock.
 */
#include "tests/gentl/modules/FakeModules.h"

#include "gentl/info/CDefaultInterfaceInfo.h"
#include "gentl/info/CDefaultPortInfo.h"
#include "gentl/core/CHandleRegistry.h"
#include "gentl/info/InfoWriters.h"
#include "gentl/core/CRegisterMap.h"

#include <algorithm>

namespace fake {

namespace {

// The ID goes in twice, as the port's ID and as its last argument, the port name. Only the module
// type differs between callers.
std::shared_ptr<CDefaultPortInfo> PortInfoNamed(const std::string& id, const char* module) {
    return std::make_shared<CDefaultPortInfo>(CDefaultPortInfo::kLittleEndian, id, module, "Port",
                                              "Vendor", "Fake", "1.0.0.0", "Custom", id);
}

// The camera's side of a device: register 0 holds the device's ID, read-only.
class RemotePort : public CDefaultPort<IPort> {
public:
    explicit RemotePort(const std::string& deviceId) {
        // The register spans 64 bytes from 0x0, so for "CAM1" a read at 0x0 gives the text, while
        // a read at 0x40 is already past the end and answers GC_ERR_INVALID_ADDRESS.
        m_registers.DeclareString(0x0, kRegisterRead, deviceId.c_str(), 64, nullptr);
    }
    GC_ERROR Open() override {
        std::lock_guard lock(m_lock);
        CDefaultPort<IPort>::Open();
        m_open = true;
        return GC_ERR_SUCCESS;
    }
    GC_ERROR ReadPort(uint64_t iAddress, void* pBuffer, size_t* piSize) override {
        std::lock_guard lock(m_lock);
        // No result is checked here and the method goes on to answer success, so a refused access
        // has to leave ReadExternal as an exception to reach the caller as an error code.
        // WritePort relies on the same.
        m_registers.ReadExternal(iAddress, pBuffer, *piSize);
        return GC_ERR_SUCCESS;
    }
    GC_ERROR WritePort(uint64_t iAddress, const void* pBuffer, size_t* piSize) override {
        std::lock_guard lock(m_lock);
        m_registers.WriteExternal(iAddress, pBuffer, *piSize);
        return GC_ERR_SUCCESS;
    }

private:
    CRegisterMap m_registers;
};

}  // namespace

// The function-local static is built on first use and shared by the test and the modules, so its
// contents outlive a single test.
Script& TheScript() {
    static Script script;
    return script;
}

void ResetScript() {
    Script& s = TheScript();
    std::lock_guard<std::mutex> g(s.lock);
    s.discoveries.clear();
    // Must be cleared along with the queue: otherwise the next update, finding no scripted list,
    // would repeat the devices of the previous test.
    s.lastDiscovery.clear();
    s.prepareResult = GC_ERR_SUCCESS;
    s.startHookResult = GC_ERR_SUCCESS;
    s.stopHookCalls = 0;
    s.releaseCalls = 0;
    s.payloadSize = 64;
}

DeviceInfo::DeviceInfo(std::string id, int32_t accessStatus)
    : m_id(std::move(id)), m_accessStatus(accessStatus) {}

GC_ERROR DeviceInfo::GetInfo(uint32_t cmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) {
    switch (cmd) {
        case DEVICE_INFO_ID:
            return WriteInfoString(piType, pBuffer, piSize, m_id.c_str(), "DEVICE_INFO_ID");
        case DEVICE_INFO_VENDOR:
            return WriteInfoString(piType, pBuffer, piSize, "Vendor", "DEVICE_INFO_VENDOR");
        case DEVICE_INFO_MODEL:
            // The joined string is a temporary that lives until the end of the full expression, so
            // the pointer stays valid for the whole call. ID "CAM1" gives "Model-CAM1".
            return WriteInfoString(piType, pBuffer, piSize, ("Model-" + m_id).c_str(),
                                   "DEVICE_INFO_MODEL");
        case DEVICE_INFO_DISPLAYNAME:
            return WriteInfoString(piType, pBuffer, piSize, m_id.c_str(),
                                   "DEVICE_INFO_DISPLAYNAME");
        case DEVICE_INFO_ACCESS_STATUS:
            return WriteInfoInt32(piType, pBuffer, piSize, m_accessStatus,
                                  "DEVICE_INFO_ACCESS_STATUS");
        default:
            return AnswerNotImplemented(piType, piSize);
    }
}

GC_ERROR DeviceInfo::GetPrivateInfo(uint32_t cmd, INFO_DATATYPE* piType, void* pBuffer,
                                    size_t* piSize) {
    if (cmd == DEVICE_PRIVATE_INFO_SERIAL_NUMBER)
        return WriteInfoString(piType, pBuffer, piSize, ("SN-" + m_id).c_str(),
                               "DEVICE_PRIVATE_INFO_SERIAL_NUMBER");
    return AnswerNotImplemented(piType, piSize);
}

GC_ERROR StreamInfo::GetInfo(uint32_t cmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) {
    if (cmd == STREAM_INFO_ID)
        return WriteInfoString(piType, pBuffer, piSize, m_id.c_str(), "STREAM_INFO_ID");
    if (cmd == STREAM_INFO_TLTYPE)
        return WriteInfoString(piType, pBuffer, piSize, "Custom", "STREAM_INFO_TLTYPE");
    return AnswerNotImplemented(piType, piSize);
}

GC_ERROR StreamInfo::GetPrivateInfo(uint32_t cmd, INFO_DATATYPE* piType, void* pBuffer,
                                    size_t* piSize) {
    if (cmd == MODULE_PRIVATE_INFO_TL_TYPE_VALUE)
        return WriteInfoInt32(piType, pBuffer, piSize, 6, "MODULE_PRIVATE_INFO_TL_TYPE_VALUE");
    return AnswerNotImplemented(piType, piSize);
}

// ---- stream engine -----------------------------------------------------------------------------

GC_ERROR FakeBuffer::GetChunkData(SINGLE_CHUNK_DATA* pChunkData, size_t* piNumChunks) {
    // An unset list and an empty one differ: unset falls back to the default buffer's answer,
    // empty succeeds with a count of 0.
    if (!chunks) return CDefaultStreamBuffer::GetChunkData(pChunkData, piNumChunks);
    const size_t n = chunks->size();
    // A null pChunkData only asks for the count. With 3 chunks and room for 2 the call fails
    // before copying anything and leaves *piNumChunks at 2.
    if (pChunkData != nullptr) {
        if (*piNumChunks < n) return GC_ERR_BUFFER_TOO_SMALL;
        std::copy(chunks->begin(), chunks->end(), pChunkData);
    }
    *piNumChunks = n;
    return GC_ERR_SUCCESS;
}

void FakeStream::CreatePortInfo() {
    m_portInfo = PortInfoNamed(GetID(), "DataStream");
}

std::shared_ptr<CQueueableStreamBuffer> FakeStream::CreateBuffer(uint64_t index) {
    return std::make_shared<FakeBuffer>(index, GetHandle());
}

// Clears what the last fill left in the buffer's info and parks it in the input queue, even while
// grabbing; LowLevelUpdateQueues moves it on. The cast holds because CreateBuffer makes only
// FakeBuffers.
GC_ERROR FakeStream::QueueBufferHook(CQueueableStreamBuffer* b) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    static_cast<CDefaultStreamBuffer*>(b)->ResetInfo();
    m_input.MoveToBack(b);
    return GC_ERR_SUCCESS;
}

GC_ERROR FakeStream::LowLevelUpdateQueues() {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    // When not grabbing, the buffers simply wait in the input queue and the call still succeeds.
    if (IsGrabbing()) m_toFill.TakeAllToBack(m_input);
    return GC_ERR_SUCCESS;
}

GC_ERROR FakeStream::FlushToFillQueue(uint32_t targetBit, int mode) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    BufferQueue& target = GetQueue(targetBit);
    // Mode 1 puts the unfilled buffers behind those already in the target queue; any other value
    // puts them ahead.
    if (mode == 1)
        target.TakeAllToBack(m_toFill);
    else
        target.TakeAllToFront(m_toFill);
    return GC_ERR_SUCCESS;
}

GC_ERROR FakeStream::ReleaseAcquisition() {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    // Counted before the open check, so calls on a closed stream count too. The counter is atomic
    // and needs no script lock.
    ++TheScript().releaseCalls;
    if (!IsOpen()) return GC_ERR_SUCCESS;
    // Buffers that were never filled go back to the input queue, where the next update during
    // grabbing can pick them up again.
    return MoveQueues(kToFill, kInput, 0);
}

size_t FakeStream::Deliver(size_t n, const std::vector<uint8_t>& bytes) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    size_t done = 0;
    // The head is read afresh on each pass, so the loop advances only because MoveToBack takes the
    // buffer out of the to-fill queue. With n = 3 and two buffers waiting it delivers two and
    // returns 2.
    while (done < n && !m_toFill.Empty()) {
        auto* b = static_cast<CDefaultStreamBuffer*>(m_toFill.first);
        // Has to come before the write and the descriptor fields below, which it would otherwise
        // wipe.
        b->ResetInfo();
        b->WriteData(0, bytes.data(), bytes.size());
        b->Desc().newData = true;
        // Numbers start at 1 and run on for the life of the stream object; a new acquisition does
        // not restart them.
        b->Desc().frameId = m_nextFrameId++;
        // Taken from what was actually written, not from bytes.size(), since a small buffer cuts
        // the data short.
        b->Desc().dataSize = b->Desc().sizeFilled;
        m_output.MoveToBack(b);
        ++done;
    }
    return done;
}

void FakeStream::Place(BUFFER_HANDLE h, uint32_t bit) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    // A handle with no announced buffer behind it is ignored silently.
    if (auto* b = BufferAt(BufferIndexFromHandle(h))) GetQueue(bit).MoveToBack(b);
}

std::vector<BUFFER_HANDLE> FakeStream::Queue(uint32_t bit) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    // The result is a snapshot taken under the lock; the queue may change as soon as the call
    // returns.
    std::vector<BUFFER_HANDLE> out;
    BufferQueue& q = GetQueue(bit);
    for (auto* b = q.first; b != nullptr; b = b->NextInQueue())
        out.push_back(b->GetHandle());
    return out;
}

FakeBuffer* FakeStream::Buffer(BUFFER_HANDLE h) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return static_cast<FakeBuffer*>(BufferAt(BufferIndexFromHandle(h)));
}

rg::ManualResetEventPtr FakeStream::OutputSignal() {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return m_output.signal;
}

// ---- device, interface, system ---------------------------------------------------------------

FakeDevice::FakeDevice(IEnumerationInfoPtr info, void* hParent, DEVICE_ACCESS_FLAGS flags)
    : CDefaultDevice(std::move(info), hParent, flags) {
    // The stream is listed from construction on but not opened; OpenDataStreamImpl fills in the
    // entry's module later.
    ModuleListEntry<IStream> e;
    e.info = std::make_shared<StreamInfo>("Stream0");
    m_streams.push_back(std::move(e));
}

void FakeDevice::CreatePortInfo() {
    m_portInfo = PortInfoNamed(GetID(), "Device");
}

GC_ERROR FakeDevice::GetPort(PORT_HANDLE* phRemoteDevice) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    // Refusing here keeps a closed device from registering a port that no Close would be due to
    // remove.
    if (!IsOpen()) return GC_ERR_NOT_INITIALIZED;
    // The stored handle doubles as the "already made" mark, so repeated calls answer the same
    // port.
    if (m_remotePort == nullptr) {
        auto port = std::make_shared<RemotePort>(GetID());
        port->Open();
        m_remotePort = CHandleRegistry::Instance().AddPort(port);
    }
    *phRemoteDevice = m_remotePort;
    return GC_ERR_SUCCESS;
}

void FakeDevice::Close() {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    // The port has its own registry entry, so it is removed here explicitly. Nulling the handle
    // afterwards makes a second Close skip this step and lets a reopened device make a new port.
    if (m_remotePort != nullptr) CHandleRegistry::Instance().Remove(m_remotePort);
    m_remotePort = nullptr;
    CDefaultDevice::Close();
}

GC_ERROR FakeDevice::OpenDataStreamImpl(uint32_t index, DS_HANDLE* phDataStream) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    // GetStreamInfoAt throws for an index past the list, which also guards the unchecked
    // m_streams[index] below.
    auto stream = std::make_shared<FakeStream>(GetStreamInfoAt(index), GetHandle());
    const GC_ERROR rc = stream->Open();
    // Opening comes before registration, so a failed open leaves neither a handle nor a list
    // entry, and the stream dies with the local pointer.
    if (rc != GC_ERR_SUCCESS) return rc;
    void* h = RegisterModuleHandle(stream);
    // The stream must know its handle before it creates buffers, because CreateBuffer passes it to
    // each one.
    stream->SetHandle(h);
    m_streams[index].module = stream;
    *phDataStream = h;
    return GC_ERR_SUCCESS;
}

void FakeInterface::CreatePortInfo() {
    m_portInfo = PortInfoNamed(GetID(), "Interface");
}

GC_ERROR FakeInterface::UpdateDeviceList(bool8_t* pbChanged, uint64_t) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    // Checked before the script is touched, so an update on a closed interface uses up no scripted
    // list.
    if (!IsOpen()) return GC_ERR_NOT_INITIALIZED;
    std::vector<std::string> ids;
    {
        // With {A,B} and {A} scripted, successive updates see {A,B}, {A}, {A}. The IDs are copied
        // out so that the script lock is released before the merge; it is taken inside the
        // interface lock, an order to keep.
        Script& s = TheScript();
        std::lock_guard<std::mutex> sg(s.lock);
        if (!s.discoveries.empty()) {
            s.lastDiscovery = s.discoveries.front();
            s.discoveries.pop_front();
        }
        ids = s.lastDiscovery;
    }
    std::vector<IEnumerationInfoPtr> found;
    for (const auto& id : ids)
        found.push_back(std::make_shared<DeviceInfo>(id));
    // The found list is merged rather than assigned: a device that is still open stays listed even
    // when discovery no longer reports it.
    MergeDeviceList(found, pbChanged);
    return GC_ERR_SUCCESS;
}

GC_ERROR FakeInterface::OpenDeviceImpl(uint32_t index, DEVICE_ACCESS_FLAGS flags,
                                       DEV_HANDLE* phDevice) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    auto device = std::make_shared<FakeDevice>(GetDeviceInfoAt(index), GetHandle(), flags);
    const GC_ERROR rc = device->Open();
    if (rc != GC_ERR_SUCCESS) return rc;
    void* h = RegisterDeviceHandle(device);
    // Streams opened later receive this handle as their parent, so it is set before the device is
    // handed out.
    device->SetHandle(h);
    SetDeviceModuleAt(index, device);
    *phDevice = h;
    return GC_ERR_SUCCESS;
}

GC_ERROR FakeSystem::UpdateInterfaceList(bool8_t* pbChanged, uint64_t) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (!IsOpen()) return GC_ERR_NOT_INITIALIZED;
    const bool added = AddOrUpdateInterface(
        std::make_shared<CDefaultInterfaceInfo>("IF0", "Custom", "Fake interface", 6));
    if (pbChanged) *pbChanged = added;
    // Runs after the list has been updated, because the selector's limit depends on it.
    ClampInterfaceSelector();
    return GC_ERR_SUCCESS;
}

GC_ERROR FakeSystem::OpenInterfaceImpl(size_t index, IF_HANDLE* phIface) {
    auto iface = std::make_shared<FakeInterface>(GetInterfaceInfoAt(index), GetHandle());
    const GC_ERROR rc = iface->Open();
    if (rc != GC_ERR_SUCCESS) return rc;
    void* h = RegisterInterfaceHandle(iface);
    iface->SetHandle(h);
    AssignInterfaceListEntry(index, iface);
    *phIface = h;
    return GC_ERR_SUCCESS;
}

std::shared_ptr<FakeStream> StreamOf(DS_HANDLE h) {
    // The dynamic cast yields null for a module of another type, so tests can check the result
    // before use.
    return std::dynamic_pointer_cast<FakeStream>(CHandleRegistry::Instance().FindModule(h));
}

std::shared_ptr<FakeDevice> DeviceOf(DEV_HANDLE h) {
    return std::dynamic_pointer_cast<FakeDevice>(CHandleRegistry::Instance().FindModule(h));
}

}  // namespace fake
