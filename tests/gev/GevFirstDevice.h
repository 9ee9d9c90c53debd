#pragma once
// For the stand-alone programs of the tests and benchmarks: the producer with the GigE
// Vision test system, the first camera that discovery finds on "GEV0" opened with the given
// access, and its stream "Stream0", started with buffers of its own.

#include "GenTL.h"
#include "GevTestSystem.h"

namespace gevtest {

struct GevFirstDevice {
    TL_HANDLE tl = nullptr;
    IF_HANDLE iface = nullptr;
    DEV_HANDLE dev = nullptr;
    DS_HANDLE ds = nullptr;
};

// Null when all is open; otherwise the step that failed, with its result in `rc`.
// Discovery tries for about twelve seconds, cameras need a moment to start.
inline const char* OpenGevFirstDevice(DEVICE_ACCESS_FLAGS access, GevFirstDevice& d, GC_ERROR& rc) {
    InstallGevTestSystem();
    if ((rc = GCInitLib()) != GC_ERR_SUCCESS) return "GCInitLib";
    if ((rc = TLOpen(&d.tl)) != GC_ERR_SUCCESS) return "TLOpen";
    if ((rc = TLUpdateInterfaceList(d.tl, nullptr, 0)) != GC_ERR_SUCCESS) return "list";
    if ((rc = TLOpenInterface(d.tl, "GEV0", &d.iface)) != GC_ERR_SUCCESS) return "IF";
    uint32_t devices = 0;
    for (int i = 0; i < 40 && devices == 0; ++i) {
        IFUpdateDeviceList(d.iface, nullptr, 300);
        IFGetNumDevices(d.iface, &devices);
    }
    if (devices == 0) {
        rc = GC_ERR_NOT_AVAILABLE;
        return "discovery";
    }
    char id[256] = {};
    size_t size = sizeof id;
    IFGetDeviceID(d.iface, 0, id, &size);
    if ((rc = IFOpenDevice(d.iface, id, access, &d.dev)) != GC_ERR_SUCCESS) return "IFOpenDevice";
    if ((rc = DevOpenDataStream(d.dev, "Stream0", &d.ds)) != GC_ERR_SUCCESS)
        return "DevOpenDataStream";
    return nullptr;
}

// Announces and queues `buffers` buffers of `size` bytes on the stream, registers the new-buffer
// event and starts the stream's acquisition. Null when all went well; otherwise the step that
// failed, with its result in `rc`.
inline const char* StartGevStream(DS_HANDLE ds, size_t size, int buffers, EVENT_HANDLE& event,
                                  GC_ERROR& rc) {
    for (int i = 0; i < buffers; ++i) {
        BUFFER_HANDLE h = nullptr;
        if ((rc = DSAllocAndAnnounceBuffer(ds, size, nullptr, &h)) != GC_ERR_SUCCESS)
            return "announce";
        if ((rc = DSQueueBuffer(ds, h)) != GC_ERR_SUCCESS) return "queue";
    }
    if ((rc = GCRegisterEvent(ds, EVENT_NEW_BUFFER, &event)) != GC_ERR_SUCCESS) return "event";
    if ((rc = DSStartAcquisition(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE)) != GC_ERR_SUCCESS)
        return "start";
    return nullptr;
}

}  // namespace gevtest
