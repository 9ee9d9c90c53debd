#pragma once
// One camera of the producer's first interface, opened exclusively with its three node maps
// (camera, device module, data stream), the continuous grab through a callback, and the
// producer's notice that the device is lost.
//
// Process-wide per instantiation: the producer proxy, the transport-layer and interface
// handles, the set of open cameras. InitProducer and TerminateProducer run on the program's
// main thread while no camera operation runs.
//
// Locking: every camera member takes the recursive per-camera lock, and a grab holds it while
// it waits for a buffer. StopGrabbing is the one member meant for another thread during a grab:
// it sets the atomic stop flag and kills the new-buffer event before it takes any lock, so a
// grab at full rate cannot starve it, and from the grab's own callback it returns at once.
// IsDeviceLost takes no camera lock either: it is asked while a grab holds it.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <cstdio>
#include <functional>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "GenApi/GenApi.h"
#include "GenICam.h"
#include "GenTL.h"
#include "consumer/BufferAllocator.h"
#include "consumer/CPort.h"
#include "consumer/Callback.h"
#include "consumer/DeviceInfo.h"
#include "consumer/GrabResources.h"
#include "consumer/RemovalCallbackT.h"
#include "consumer/GrabResult.h"
#include "consumer/HeapAllocator.h"
#include "consumer/ManualResetEvent.h"
#include "consumer/PartInfo.h"
#include "consumer/ProducerProxy.h"

namespace GenTLConsumerHelper {

using GrabCallback = std::function<bool(GrabResult, std::vector<PartInfo>)>;

template <const char* ProducerName>
class CGenTLCamera {
public:
    using Port = Internal::CPort<CGenTLCamera>;
    using Resources = GrabResources<CGenTLCamera>;

    enum Flags : uint32_t { FlagOpen = 1, FlagPrepared = 2, FlagGrabbing = 4 };

    CGenTLCamera() = default;
    virtual ~CGenTLCamera() {
        DeregisterRemovalCallback();
        if (IsOpen()) {
            try {
                Close();
            } catch (const GenICam::GenericException& e) {
                std::fprintf(stderr, "Caught exception in ~CGenTLCamera(): %s\n",
                             e.GetDescription());
            }
        }
        try {
            SetBufferAllocator(nullptr, false);
        } catch (...) {
        }
        m_resources.reset();
    }
    CGenTLCamera(const CGenTLCamera&) = delete;
    CGenTLCamera& operator=(const CGenTLCamera&) = delete;

    static ProducerProxy& Proxy() { return s_proxy; }

    // ---- producer ------------------------------------------------------------------------
    static void InitProducer() {
        if (s_proxy.IsLoaded())
            throw LOGICAL_ERROR_EXCEPTION("GenTL producer is already initialized.");
        s_proxy.Load(ProducerName);
        if (!s_tl) OpenTL();
        OpenInterface();
    }

    static void TerminateProducer() noexcept {
        if (s_proxy.IsLoaded() && !s_openCameras.empty()) {
            const auto cameras = s_openCameras;
            for (auto* c : cameras) {
                try {
                    c->Close();
                } catch (const GenICam::GenericException& e) {
                    std::fprintf(stderr, "Exception in TerminateProducer(): %s\n",
                                 e.GetDescription());
                }
            }
            s_openCameras.clear();
        }
        if (s_proxy.IsLoaded() && s_tl && s_if) {
            try {
                CloseInterface();
            } catch (const GenICam::GenericException& e) {
                std::fprintf(stderr, "Exception in TerminateProducer(): %s\n", e.GetDescription());
            }
        }
        if (s_proxy.IsLoaded() && s_tl) {
            try {
                CloseTL();
            } catch (const GenICam::GenericException& e) {
                std::fprintf(stderr, "Exception in TerminateProducer():%s\n", e.GetDescription());
            }
        }
        s_proxy.Unload();
        s_tl = nullptr;
        s_if = nullptr;
    }

    static void OpenTL() {
        if (s_proxy.IsLoaded() && s_tl) throw LOGICAL_ERROR_EXCEPTION("TL cannot be opened twice.");
        if (s_proxy.TLOpen(&s_tl) != GC_ERR_SUCCESS) {
            s_tl = nullptr;
            ThrowComposed("Failed to open the transport layer");
        }
    }

    static void OpenInterface() {
        if (s_proxy.IsLoaded() && s_tl && s_if)
            throw LOGICAL_ERROR_EXCEPTION("Interface cannot be opened twice.");
        bool8_t changed = 0;
        if (s_proxy.TLUpdateInterfaceList(s_tl, &changed, 100) != GC_ERR_SUCCESS)
            ThrowComposed("Failed to update the interface list");
        uint32_t count = 0;
        if (s_proxy.TLGetNumInterfaces(s_tl, &count) != GC_ERR_SUCCESS)
            ThrowComposed("Failed to get number of interfaces");
        if (count == 0) ThrowComposed("The producer doesn't provide any interfaces");
        std::string id;
        if (QueryString([](char* b, size_t* s) { return s_proxy.TLGetInterfaceID(s_tl, 0, b, s); },
                        kStringQuerySize, id) != GC_ERR_SUCCESS)
            ThrowComposed("Failed to retrieve the interface ID");
        if (s_proxy.TLOpenInterface(s_tl, id.c_str(), &s_if) != GC_ERR_SUCCESS) {
            s_if = nullptr;
            ThrowComposed("Failed to open the interface");
        }
    }

    static void CloseInterface() {
        if (!s_proxy.IsLoaded() || !s_tl) throw LOGICAL_ERROR_EXCEPTION("TL is not open.");
        if (!s_if) throw LOGICAL_ERROR_EXCEPTION("Interface is not open.");
        const GC_ERROR rc = s_proxy.IFClose(s_if);
        s_if = nullptr;
        if (rc != GC_ERR_SUCCESS) ThrowComposed("Failed to close the interface");
    }

    static void CloseTL() {
        if (!s_proxy.IsLoaded() || !s_tl) throw LOGICAL_ERROR_EXCEPTION("TL is not open.");
        const GC_ERROR rc = s_proxy.TLClose(s_tl);
        s_tl = nullptr;
        if (rc != GC_ERR_SUCCESS) ThrowComposed("Failed to close the transport layer");
    }

    // ---- enumeration ---------------------------------------------------------------------
    static std::list<DeviceInfo> EnumerateDevices() {
        CheckProducer();
        bool8_t changed = 0;
        if (s_proxy.IFUpdateDeviceList(s_if, &changed, 500) != GC_ERR_SUCCESS)
            ThrowComposed("Failed to update device list");
        uint32_t count = 0;
        if (s_proxy.IFGetNumDevices(s_if, &count) != GC_ERR_SUCCESS)
            ThrowComposed("Failed to retrieve the number of devices");
        std::list<DeviceInfo> devices;
        for (uint32_t i = 0; i < count; ++i) {
            std::string id;
            if (QueryString(
                    [i](char* b, size_t* s) { return s_proxy.IFGetDeviceID(s_if, i, b, s); },
                    kStringQuerySize, id) != GC_ERR_SUCCESS) {
                std::fprintf(stderr, "%s\n",
                             s_proxy
                                 .ComposeErrorMessage("Failed to retrieve device ID for device " +
                                                      std::to_string(i))
                                 .c_str());
                continue;
            }
            DeviceInfo info;
            info.m_id = id;
            info.m_displayName = GetDeviceInfoString(id.c_str(), DEVICE_INFO_DISPLAYNAME);
            info.m_model = GetDeviceInfoString(id.c_str(), DEVICE_INFO_MODEL);
            info.m_serialNumber = GetDeviceInfoString(id.c_str(), DEVICE_INFO_SERIAL_NUMBER);
            info.m_userDefinedName = GetDeviceInfoString(id.c_str(), DEVICE_INFO_USER_DEFINED_NAME);
            info.m_ipAddress = GetDeviceInfoString(id.c_str(), DEVICE_INFO_IPADDR);
            devices.push_back(std::move(info));
        }
        devices.sort([](const DeviceInfo& a, const DeviceInfo& b) {
            return a.m_serialNumber < b.m_serialNumber;
        });
        return devices;
    }

    static std::string GetDeviceInfoString(const char* deviceId, DEVICE_INFO_CMD command) {
        CheckProducer();
        std::string value;
        INFO_DATATYPE type = 0;
        if (QueryString(
                [&](char* b, size_t* s) {
                    return s_proxy.IFGetDeviceInfo(s_if, deviceId, command, &type, b, s);
                },
                kStringQuerySize, value) != GC_ERR_SUCCESS)
            return kNotAvailable;
        return value;
    }

    // ---- camera --------------------------------------------------------------------------
    void Open(DeviceInfo info) {
        GenICam::AutoLock lock(m_lock);
        CheckProducer();
        if (IsOpen()) throw LOGICAL_ERROR_EXCEPTION("Device is already open.");
        if (info.m_id == kNotAssigned)
            throw RUNTIME_EXCEPTION("Specified device not found or invalid camera info.");
        m_info = info;
        DEV_HANDLE device = nullptr;
        if (s_proxy.IFOpenDevice(s_if, m_info.m_id.c_str(), DEVICE_ACCESS_EXCLUSIVE, &device) !=
            GC_ERR_SUCCESS)
            ThrowComposed("Failed to open device");
        m_device = device;
        s_openCameras.insert(this);
        try {
            OpenMaps();
        } catch (...) {
            try {
                Close();
            } catch (const GenICam::GenericException&) {
            }
            throw;
        }
        m_flags.store(FlagOpen);
    }

    // Opens the first camera listed: the one with the lowest serial number.
    void Open() {
        GenICam::AutoLock lock(m_lock);
        if (!s_proxy.IsLoaded())
            throw LOGICAL_ERROR_EXCEPTION("GenTL producer must be initialized first.");
        if (IsOpen()) throw LOGICAL_ERROR_EXCEPTION("Device is already open.");
        const auto devices = EnumerateDevices();
        if (devices.empty()) throw RUNTIME_EXCEPTION("No cameras found.");
        Open(devices.front());
    }

    void Close() {
        CheckProducer();
        // A grab from another thread is stopped before the lock is taken: at full rate the grab
        // holds the lock for nearly all of its time.
        if ((m_flags.load() & FlagGrabbing) && m_grabThread.load() != std::this_thread::get_id())
            StopGrabbing();
        GenICam::AutoLock lock(m_lock);
        if (!IsOpen()) std::fprintf(stderr, "Close(): Device is not open.\n");
        if (m_flags.load() & FlagGrabbing) {
            m_lock.Unlock();
            try {
                StopGrabbing();
            } catch (...) {
                m_lock.Lock();
                throw;
            }
            m_lock.Lock();
        }
        if (m_flags.load() & FlagPrepared) FinishAcquisition();
        {
            std::lock_guard<std::mutex> turn(m_lostEventTurn);
            if (m_lostEvent) (void)s_proxy.GCUnregisterEvent(m_device, EVENT_MODULE);
            m_lostEvent = nullptr;
            m_lost.store(false);
        }
        m_remotePort.SetPortHandle(nullptr);
        RemoteDeviceNodeMap._Destroy();
        DeviceModuleNodeMap._Destroy();
        DataStreamNodeMap._Destroy();
        if (m_stream) {
            if (s_proxy.DSClose(m_stream) != GC_ERR_SUCCESS)
                std::fprintf(
                    stderr, "%s\n",
                    s_proxy.ComposeErrorMessage("Failed to close the data stream").c_str());
            m_stream = nullptr;
        }
        const GC_ERROR rc = s_proxy.DevClose(m_device);
        s_openCameras.erase(this);
        m_device = nullptr;
        m_flags.store(0);
        if (rc != GC_ERR_SUCCESS)
            std::fprintf(stderr, "%s\n",
                         s_proxy.ComposeErrorMessage("Failed to close device").c_str());
    }

    // Lock-free: the ports ask it under the node map's lock.
    bool IsOpen() const { return s_proxy.IsLoaded() && (m_flags.load() & FlagOpen); }

    // Asks the camera itself: the probe feature is read past the node map's cache, and a read
    // that fails means the camera is gone. A producer that loses a camera answers port reads
    // with an I/O failure rather than "not available", so the removed flag alone never sees a
    // camera that went silent.
    bool IsDevicePresent() {
        GenICam::AutoLock lock(m_lock);
        if (!IsOpen() || m_remotePort.IsRemoved()) return false;
        if (s_probeFeature.empty()) return true;
        try {
            GenApi::CValuePtr v = RemoteDeviceNodeMap._GetNode(s_probeFeature.c_str());
            // A camera without the feature, or with it unreadable now, cannot be asked.
            if (!v.IsValid() || !GenApi::IsReadable(v->GetAccessMode())) return true;
            (void)v->ToString(false, true);
        } catch (const GenICam::GenericException&) {
            return false;
        }
        return true;
    }

    // ---- loss of the device ---------------------------------------------------------------
    // Asks the producer to report the loss of the device as its device-module event (the
    // module's "EventSelector" "DeviceLost" with "EventNotification" "On"). The producer learns
    // of a loss from its heartbeat, whether or not anything else talks to the camera, so an
    // idle client hears of it too. False when the producer or its device module offers no such
    // event; Close ends the watch.
    bool WatchDeviceLost() {
        GenICam::AutoLock lock(m_lock);
        CheckOpen();
        std::lock_guard<std::mutex> turn(m_lostEventTurn);
        if (m_lostEvent) return true;
        EVENT_HANDLE event = nullptr;
        if (s_proxy.GCRegisterEvent(m_device, EVENT_MODULE, &event) != GC_ERR_SUCCESS) return false;
        try {
            GenApi::CEnumerationPtr selector = DeviceModuleNodeMap._GetNode("EventSelector");
            GenApi::CEnumerationPtr notification =
                DeviceModuleNodeMap._GetNode("EventNotification");
            if (selector.IsValid() && notification.IsValid() &&
                GenApi::IsWritable(selector->GetAccessMode())) {
                selector->FromString("DeviceLost", true);
                if (GenApi::IsWritable(notification->GetAccessMode())) {
                    notification->FromString("On", true);
                    m_lostEvent = event;
                    return true;
                }
            }
        } catch (const GenICam::GenericException&) {
        }
        (void)s_proxy.GCUnregisterEvent(m_device, EVENT_MODULE);
        return false;
    }

    // True once the producer has reported the device lost (WatchDeviceLost) or the remote port
    // found it removed. Never waits and takes no camera lock, so that a thread may ask while
    // another one grabs. The watched event carries nothing but the loss: any record is it.
    bool IsDeviceLost() {
        if (m_lost.load() || m_remotePort.IsRemoved()) return true;
        std::lock_guard<std::mutex> turn(m_lostEventTurn);
        if (!m_lostEvent) return false;
        unsigned char record[64];
        size_t size = sizeof record;
        if (s_proxy.EventGetData(m_lostEvent, record, &size, 0) == GC_ERR_SUCCESS)
            m_lost.store(true);
        return m_lost.load();
    }

    DeviceInfo GetDeviceInfo() {
        GenICam::AutoLock lock(m_lock);
        CheckProducer();
        if (!IsOpen()) throw LOGICAL_ERROR_EXCEPTION("Camera must be opened first.");
        return m_info;
    }

    template <class Client>
    void RegisterRemovalCallback(Client* client, void (Client::*function)(CGenTLCamera*)) {
        GenICam::AutoLock lock(m_lock);
        DeregisterRemovalCallback();
        if (!client) return;
        m_removalCallback.reset(new RemovalCallbackT<Client, CGenTLCamera>(client, function, this));
        m_remotePort.SetRemovalCallback(m_removalCallback.get());
    }

    void DeregisterRemovalCallback() {
        GenICam::AutoLock lock(m_lock);
        m_remotePort.SetRemovalCallback(nullptr);
        m_removalCallback.reset();
    }

    // ---- acquisition ---------------------------------------------------------------------
    void SetBufferAllocator(BufferAllocator* allocator, bool owns) {
        GenICam::AutoLock lock(m_lock);
        if (m_flags.load() & FlagPrepared)
            throw LOGICAL_ERROR_EXCEPTION(
                "Acquisition already prepared. Call FinishAcquisition() first.");
        if (m_allocator && m_ownsAllocator) m_allocator->Delete();
        m_allocator = allocator;
        m_ownsAllocator = owns;
    }

    void PrepareAcquisition(size_t count) {
        GenICam::AutoLock lock(m_lock);
        CheckOpen();
        if (m_flags.load() & FlagPrepared)
            throw LOGICAL_ERROR_EXCEPTION(
                "Acquisition already prepared. Call FinishAcquisition() first.");
        if (!m_allocator) SetBufferAllocator(new HeapAllocator, true);
        auto resources = std::make_unique<Resources>(count, this, m_allocator);
        GenApi::CIntegerPtr payload = RemoteDeviceNodeMap._GetNode("PayloadSize");
        if (!payload)
            throw RUNTIME_EXCEPTION(
                "Failed to grab images: Camera doesn't provide payload size parameter.");
        if (!GenApi::IsReadable(payload))
            throw RUNTIME_EXCEPTION("Failed to grab image. Camera's payload size is not readable.");
        resources->m_level = 1;
        const int64_t payloadSize = payload->GetValue();
        if (payloadSize <= 0 || uint64_t(payloadSize) > kMaxPayloadSize)
            throw RUNTIME_EXCEPTION(
                "Failed to grab images: the camera's payload size %lld is out of range.",
                static_cast<long long>(payloadSize));
        for (auto& e : resources->m_entries)
            e.m_buffer = m_allocator->AllocateBuffer(size_t(payloadSize));
        resources->m_level = 2;
        for (auto& e : resources->m_entries)
            if (s_proxy.DSAnnounceBuffer(m_stream, e.m_buffer, size_t(payloadSize), nullptr,
                                         &e.m_handle) != GC_ERR_SUCCESS) {
                e.m_handle = nullptr;
                ThrowComposed("Failed to announce buffer");
            }
        if (s_proxy.GCRegisterEvent(m_stream, EVENT_NEW_BUFFER, &resources->m_event) !=
            GC_ERR_SUCCESS) {
            resources->m_event = nullptr;
            ThrowComposed("Failed to register new buffer event");
        }
        m_newBufferEvent.store(resources->m_event);
        resources->m_level = 3;
        m_resources = std::move(resources);
        m_flags.fetch_or(FlagPrepared);
    }

    void QueueBuffer(size_t index) {
        GenICam::AutoLock lock(m_lock);
        CheckPrepared();
        if (index >= m_resources->m_entries.size())
            throw LOGICAL_ERROR_EXCEPTION("Invalid buffer index passed to QueueBuffer");
        if (m_resources->m_level < 4 && !m_resources->m_releasing) m_resources->m_level = 4;
        auto& e = m_resources->m_entries[index];
        if (s_proxy.DSQueueBuffer(m_stream, e.m_handle) != GC_ERR_SUCCESS)
            ThrowComposed("Failed to queue buffer");
        e.m_queued = true;
    }

    void QueueBuffer(BUFFER_HANDLE handle) {
        GenICam::AutoLock lock(m_lock);
        CheckPrepared();
        QueueBuffer(m_resources->IndexOf(handle));
    }

    void StartAcquisition() {
        GenICam::AutoLock lock(m_lock);
        CheckPrepared();
        SetParamsLocked(1);
        if (s_proxy.DSStartAcquisition(m_stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE) !=
            GC_ERR_SUCCESS) {
            const auto text = s_proxy.ComposeErrorMessage(
                "Failed to start the acquisition (DSStartAcquisition failed)");
            // The stream never started: the camera's parameters are unlocked again.
            try {
                SetParamsLocked(0);
            } catch (const GenICam::GenericException& e) {
                std::fprintf(stderr, "%s\n", e.GetDescription());
            }
            throw RUNTIME_EXCEPTION("%s", text.c_str());
        }
        SetLevel(5);
    }

    void ExecuteAcquisitionStart() {
        GenICam::AutoLock lock(m_lock);
        CheckOpen();
        GenApi::CCommandPtr cmd = RemoteDeviceNodeMap._GetNode("AcquisitionStart");
        cmd->Execute(true);
        SetLevel(6);
    }

    void ExecuteAcquisitionStop() {
        GenICam::AutoLock lock(m_lock);
        CheckOpen();
        GenApi::CCommandPtr cmd = RemoteDeviceNodeMap._GetNode("AcquisitionStop");
        cmd->Execute(true);
        if (m_resources && !m_resources->m_releasing && m_resources->m_level > 5)
            m_resources->m_level = 5;
    }

    void StopAcquisition() {
        GenICam::AutoLock lock(m_lock);
        CheckPrepared();
        const GC_ERROR rc = s_proxy.DSStopAcquisition(m_stream, ACQ_STOP_FLAGS_DEFAULT);
        const auto text = rc != GC_ERR_SUCCESS
                              ? s_proxy.ComposeErrorMessage(
                                    "Failed to stop the acquisition (DSStoptAcquisition failed)")
                              : GenICam::gcstring();
        if (m_resources && !m_resources->m_releasing) m_resources->m_level = 4;
        SetParamsLocked(0);
        if (rc != GC_ERR_SUCCESS) throw RUNTIME_EXCEPTION("%s", text.c_str());
    }

    void FinishAcquisition() {
        GenICam::AutoLock lock(m_lock);
        CheckPrepared();
        // Released while still marked prepared: the stop steps check for it.
        std::unique_ptr<Resources> r = std::move(m_resources);
        if (r) r->Release();
        r.reset();
        m_flags.fetch_and(~uint32_t(FlagPrepared));
    }

    void RetrieveResult(GrabResult& result, uint32_t timeoutMs) {
        GenICam::AutoLock lock(m_lock);
        CheckOpen();
        result = GrabResult{};
        if (!m_resources) throw LOGICAL_ERROR_EXCEPTION("Acquisition must be prepared first.");
        EVENT_NEW_BUFFER_DATA data{};
        size_t size = sizeof data;
        const GC_ERROR rc =
            s_proxy.EventGetData(m_resources->m_event, &data, &size, uint64_t(timeoutMs));
        if (rc != GC_ERR_SUCCESS) {
            result.m_status = rc == GC_ERR_TIMEOUT ? GrabTimeout : GrabIncomplete;
            // Composed at once: the producer's last error is per thread and the next call in
            // this thread replaces it.
            if (rc != GC_ERR_TIMEOUT)
                m_waitFailure = s_proxy.ComposeErrorMessage("Failed to wait for a new buffer");
            return;
        }
        m_resources->m_entries[m_resources->IndexOf(data.BufferHandle)].m_queued = false;
        FillGrabResult(result, data.BufferHandle);
    }

    void FillGrabResult(GrabResult& result, BUFFER_HANDLE buffer) {
        result = GrabResult{};
        result.m_buffer = buffer;
        bool8_t incomplete = 0;
        GetBufferInfo(buffer, BUFFER_INFO_IS_INCOMPLETE, incomplete);
        if (incomplete) {
            result.m_status = GrabIncomplete;
            return;
        }
        result.m_status = GrabComplete;
        GetBufferInfo(buffer, BUFFER_INFO_PAYLOADTYPE, result.m_payloadType);
        GetBufferInfo(buffer, BUFFER_INFO_SIZE_FILLED, result.m_filledSize);
        if (result.m_payloadType != PAYLOAD_TYPE_MULTI_PART)
            GetBufferInfo(buffer, BUFFER_INFO_PIXELFORMAT, result.m_pixelFormat);
        GetBufferInfo(buffer, BUFFER_INFO_BASE, result.m_data);
        GetBufferInfo(buffer, BUFFER_INFO_FRAMEID, result.m_frameId);
        GetBufferInfo(buffer, BUFFER_INFO_TIMESTAMP, result.m_timestamp);
    }

    void GetParts(const GrabResult& result, std::vector<PartInfo>& parts) {
        CheckOpen();
        parts.clear();
        if (result.m_payloadType != PAYLOAD_TYPE_MULTI_PART) {
            PartInfo p;
            p.m_data = result.m_data;
            p.m_size = result.m_filledSize;
            p.m_pixelFormat = result.m_pixelFormat;
            p.m_partType = PartIntensity;
            GetBufferInfo(result.m_buffer, BUFFER_INFO_WIDTH, p.m_width);
            GetBufferInfo(result.m_buffer, BUFFER_INFO_HEIGHT, p.m_height);
            parts.push_back(p);
            return;
        }
        uint32_t count = 0;
        if (s_proxy.DSGetNumBufferParts(m_stream, result.m_buffer, &count) != GC_ERR_SUCCESS)
            ThrowComposed("Failed to get number of buffer parts");
        for (uint32_t i = 0; i < count; ++i) {
            PartInfo p;
            int32_t dataType = 0;  // the producer answers a 32-bit integer
            GetBufferPartInfo(result.m_buffer, i, BUFFER_PART_INFO_BASE, p.m_data);
            GetBufferPartInfo(result.m_buffer, i, BUFFER_PART_INFO_DATA_SIZE, p.m_size);
            GetBufferPartInfo(result.m_buffer, i, BUFFER_PART_INFO_WIDTH, p.m_width);
            GetBufferPartInfo(result.m_buffer, i, BUFFER_PART_INFO_HEIGHT, p.m_height);
            GetBufferPartInfo(result.m_buffer, i, BUFFER_PART_INFO_DATA_FORMAT, p.m_pixelFormat);
            GetBufferPartInfo(result.m_buffer, i, BUFFER_PART_INFO_DATA_TYPE, dataType);
            if (dataType == PART_DATATYPE_2D_IMAGE)
                p.m_partType = p.m_pixelFormat == 0x02180014 ? PartRange : PartIntensity;
            else if (dataType == PART_DATATYPE_3D_IMAGE)
                p.m_partType = PartRange;
            else if (dataType == PART_DATATYPE_CONFIDENCE_MAP)
                p.m_partType = PartConfidence;
            else
                p.m_partType = PartOther;
            parts.push_back(p);
        }
    }

    template <class T>
    void GetBufferInfo(BUFFER_HANDLE buffer, BUFFER_INFO_CMD command, T& value) {
        CheckProducer();
        INFO_DATATYPE type = 0;
        size_t size = sizeof(T);
        if (s_proxy.DSGetBufferInfo(m_stream, buffer, command, &type, &value, &size) !=
            GC_ERR_SUCCESS)
            ThrowComposed("Failed to get buffer part info (cmd=" + std::to_string(command) + ")");
    }

    template <class T>
    void GetBufferPartInfo(BUFFER_HANDLE buffer, uint32_t part, BUFFER_PART_INFO_CMD command,
                           T& value) {
        CheckProducer();
        INFO_DATATYPE type = 0;
        size_t size = sizeof(T);
        if (s_proxy.DSGetBufferPartInfo(m_stream, buffer, part, command, &type, &value, &size) !=
            GC_ERR_SUCCESS)
            ThrowComposed("Failed to get buffer part info (cmd=" + std::to_string(command) +
                          ", partIdx=" + std::to_string(part) + ")");
    }

    // Grabs in the calling thread until the callback returns false or StopGrabbing is called.
    // A failed wait (status 1, no buffer) is handed to the callback once and then ends the grab
    // with a RuntimeException carrying the producer's reason: a wait that failed fails again at
    // once, so going on would only spin, reporting the same failure without end.
    void GrabContinuous(size_t count, uint32_t timeoutMs, GrabCallback callback) {
        if (m_flags.load() & FlagGrabbing)
            throw LOGICAL_ERROR_EXCEPTION(
                "Continuous grabbing already has been started. Stop it first.");
        m_grabStopped.Reset();
        m_lock.Lock();
        try {
            PrepareAcquisition(count);
        } catch (...) {
            m_lock.Unlock();
            throw;
        }
        GrabGuard guard(this);
        for (size_t i = 0; i < count; ++i)
            QueueBuffer(i);
        StartAcquisition();
        ExecuteAcquisitionStart();
        m_stop.store(false);
        m_grabThread.store(std::this_thread::get_id());
        m_flags.fetch_or(FlagGrabbing);
        guard.m_takeLock = true;
        m_lock.Unlock();

        std::vector<PartInfo> parts;
        parts.reserve(4);
        while (!m_stop.load()) {
            GrabResult result;
            RetrieveResult(result, timeoutMs);
            // The wait that StopGrabbing ended is no grab error.
            if (result.m_status == GrabIncomplete && !result.m_buffer && m_stop.load()) break;
            if (result.m_status == GrabComplete)
                GetParts(result, parts);
            else
                parts.clear();
            const bool goOn = callback(result, parts);
            if (!goOn || m_stop.load()) break;
            if (result.m_status == GrabIncomplete && !result.m_buffer)
                throw RUNTIME_EXCEPTION("%s", m_waitFailure.c_str());
            if (result.m_status != GrabTimeout) QueueBuffer(result.m_buffer);
        }
    }

    template <class Client>
    void GrabContinuous(size_t count, uint32_t timeoutMs, Client* client,
                        bool (Client::*function)(GrabResult, std::vector<PartInfo>)) {
        if (m_flags.load() & FlagGrabbing)
            throw LOGICAL_ERROR_EXCEPTION(
                "Continuous grabbing already has been started. Stop it first.");
        if (!client)
            throw INVALID_ARGUMENT_EXCEPTION(
                "GrabContinuous(): Pointer to class instance must not be nullptr!");
        if (!function)
            throw INVALID_ARGUMENT_EXCEPTION(
                "GrabContinuous(): Pointer to member function must not be nullptr!");
        GrabContinuous(count, timeoutMs, [client, function](GrabResult r, std::vector<PartInfo> p) {
            return (client->*function)(std::move(r), std::move(p));
        });
    }

    // Ends a running continuous grab and returns once it has ended; from the grab's own
    // callback it only asks the loop to end after the callback.
    void StopGrabbing() {
        CheckOpen();
        if (!(m_flags.load() & FlagGrabbing)) return;
        m_stop.store(true);
        {
            // The grab may be ending by itself and unregistering the event right now: the kill
            // and the unregistering take turns, so the event is never killed once it is gone.
            std::lock_guard<std::mutex> turn(m_newBufferEventTurn);
            if (EVENT_HANDLE ev = m_newBufferEvent.load()) (void)s_proxy.EventKill(ev);
        }
        if (m_grabThread.load() == std::this_thread::get_id()) return;
        m_grabStopped.Wait();
        GenICam::AutoLock lock(m_lock);
        m_flags.fetch_and(~uint32_t(FlagGrabbing));
    }

    bool IsGrabbing() const { return m_flags.load() & FlagGrabbing; }
    uint32_t GetFlags() const { return m_flags.load(); }
    int GetResourceLevel() {
        GenICam::AutoLock lock(m_lock);
        return m_resources ? m_resources->m_level : 0;
    }

    // Used by the grab resources while they release.
    DS_HANDLE StreamHandle() const { return m_stream; }
    // Forgets the event and holds off StopGrabbing's kill until the returned lock is released,
    // which the caller does once the event is unregistered.
    [[nodiscard]] std::unique_lock<std::mutex> ForgetNewBufferEvent() {
        std::unique_lock<std::mutex> turn(m_newBufferEventTurn);
        m_newBufferEvent.store(nullptr);
        return turn;
    }

    GenApi::CNodeMapRef DeviceModuleNodeMap{"Device"};
    GenApi::CNodeMapRef RemoteDeviceNodeMap{"Device"};
    GenApi::CNodeMapRef DataStreamNodeMap{"Device"};

    // Largest acquisition buffer the helper allocates from a camera's "PayloadSize".
    static constexpr uint64_t kMaxPayloadSize = 1ull << 30;

protected:
    // The feature IsDevicePresent reads: one every camera of the system has and that reads a
    // camera register ("PayloadSize", which the acquisition needs anyway).
    static inline const std::string s_probeFeature{"PayloadSize"};

private:
    // Ends one continuous grab whatever way it leaves; never throws.
    struct GrabGuard {
        explicit GrabGuard(CGenTLCamera* camera) : m_camera(camera) {}
        ~GrabGuard() {
            if (m_takeLock) m_camera->m_lock.Lock();
            try {
                m_camera->FinishAcquisition();
            } catch (const GenICam::GenericException& e) {
                std::fprintf(stderr, "%s\n", e.GetDescription());
            } catch (const std::exception& e) {
                std::fprintf(stderr, "%s\n", e.what());
            }
            m_camera->m_flags.fetch_and(~uint32_t(FlagGrabbing));
            m_camera->m_grabThread.store(std::thread::id());
            m_camera->m_grabStopped.Set();
            m_camera->m_lock.Unlock();
        }
        bool m_takeLock = false;
        CGenTLCamera* m_camera;
    };

    [[noreturn]] static void ThrowComposed(const std::string& message) {
        throw RUNTIME_EXCEPTION("%s", s_proxy.ComposeErrorMessage(message).c_str());
    }
    static void CheckProducer() {
        if (!s_proxy.IsLoaded())
            throw LOGICAL_ERROR_EXCEPTION("GenTL producer must be initialized first.");
    }
    void CheckOpen() const {
        CheckProducer();
        if (!(m_flags.load() & FlagOpen))
            throw LOGICAL_ERROR_EXCEPTION("Camera must be opened first.");
    }
    void CheckPrepared() const {
        CheckOpen();
        if (!(m_flags.load() & FlagPrepared))
            throw LOGICAL_ERROR_EXCEPTION("Acquisition must be prepared first.");
    }
    void SetLevel(int level) {
        if (m_resources && !m_resources->m_releasing) m_resources->m_level = level;
    }
    void SetParamsLocked(int64_t value) {
        GenApi::CIntegerPtr locked = RemoteDeviceNodeMap._GetNode("TLParamsLocked");
        if (locked && GenApi::IsWritable(locked)) locked->SetValue(value, true);
    }

    void OpenMaps() {
        PORT_HANDLE remote = nullptr;
        if (s_proxy.DevGetPort(m_device, &remote) != GC_ERR_SUCCESS)
            ThrowComposed("Failed to retrieve port from producer");
        LoadMap(RemoteDeviceNodeMap, m_remotePort, remote, "Device",
                "Failed to create node map from device XML: ");
        LoadMap(DeviceModuleNodeMap, m_devicePort, m_device, "DevicePort",
                "Failed to create node map from device module XML: ");
        uint32_t streams = 0;
        if (s_proxy.DevGetNumDataStreams(m_device, &streams) != GC_ERR_SUCCESS)
            ThrowComposed("Failed to retrieve the number of data streams");
        if (streams == 0) throw RUNTIME_EXCEPTION("Device doesn't provide a data stream.");
        std::string id;
        if (QueryString([this](char* b,
                               size_t* s) { return s_proxy.DevGetDataStreamID(m_device, 0, b, s); },
                        kStreamIdQuerySize, id) != GC_ERR_SUCCESS)
            ThrowComposed("Failed to get the ID of the first data stream");
        DS_HANDLE stream = nullptr;
        if (s_proxy.DevOpenDataStream(m_device, id.c_str(), &stream) != GC_ERR_SUCCESS)
            ThrowComposed("Failed to open the first data stream");
        m_stream = stream;
        LoadMap(DataStreamNodeMap, m_streamPort, m_stream, "StreamPort",
                "Failed to create node map from data stream XML: ");
    }

    // The XML is read before the port is bound; a node map built from it reaches the port only
    // once connected.
    void LoadMap(GenApi::CNodeMapRef& map, Port& port, PORT_HANDLE handle, const char* portName,
                 const char* failure) {
        bool zipped = false;
        const std::vector<char> xml = s_proxy.GetXmlFromPort(handle, &zipped);
        try {
            if (zipped)
                map._LoadXMLFromZIPData(xml.data(), xml.size() - 1);
            else
                map._LoadXMLFromString(GenICam::gcstring(xml.data(), xml.size() - 1));
            port.SetPortHandle(handle);
            map._Connect(&port, portName);
        } catch (const GenICam::GenericException& e) {
            throw RUNTIME_EXCEPTION("%s%s", failure, e.GetDescription());
        }
    }

    static inline ProducerProxy s_proxy;
    static inline TL_HANDLE s_tl = nullptr;
    static inline IF_HANDLE s_if = nullptr;
    static inline std::set<CGenTLCamera*> s_openCameras;

    DeviceInfo m_info;
    DEV_HANDLE m_device = nullptr;
    DS_HANDLE m_stream = nullptr;
    std::atomic<uint32_t> m_flags{0};
    Port m_remotePort{this};
    Port m_devicePort{this};
    Port m_streamPort{this};
    BufferAllocator* m_allocator = nullptr;
    std::unique_ptr<Resources> m_resources;
    bool m_ownsAllocator = false;
    std::unique_ptr<Callback> m_removalCallback;
    GenICam::CLock m_lock;
    std::atomic<bool> m_stop{false};
    GenICam::gcstring m_waitFailure;  // why the last failed wait failed
    std::atomic<EVENT_HANDLE> m_newBufferEvent{nullptr};
    std::mutex m_newBufferEventTurn;
    // The device-lost event (WatchDeviceLost) and whether it has fired; the turn keeps Close
    // from unregistering the event while IsDeviceLost reads it.
    EVENT_HANDLE m_lostEvent = nullptr;
    std::atomic<bool> m_lost{false};
    std::mutex m_lostEventTurn;
    std::atomic<std::thread::id> m_grabThread{};
    ManualResetEvent m_grabStopped;
};

}  // namespace GenTLConsumerHelper
