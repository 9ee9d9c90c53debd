#pragma once
// The exported functions a benchmark's consumer calls, taken from a producer file loaded with
// dlopen (as a GenTL consumer loads it), and the first steps every such consumer takes: the
// library, the system and its first interface open, and a device list with the cameras wanted.

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include "GenTL.h"

namespace rgbench {

struct CtiConsumer {
    void* lib = nullptr;
#define RG_CTI_FUNCTION(name) decltype(&::name) name = nullptr;
    RG_CTI_FUNCTION(GCInitLib)
    RG_CTI_FUNCTION(GCCloseLib)
    RG_CTI_FUNCTION(TLOpen)
    RG_CTI_FUNCTION(TLClose)
    RG_CTI_FUNCTION(TLUpdateInterfaceList)
    RG_CTI_FUNCTION(TLGetInterfaceID)
    RG_CTI_FUNCTION(TLOpenInterface)
    RG_CTI_FUNCTION(IFClose)
    RG_CTI_FUNCTION(IFUpdateDeviceList)
    RG_CTI_FUNCTION(IFGetNumDevices)
    RG_CTI_FUNCTION(IFGetDeviceID)
    RG_CTI_FUNCTION(IFOpenDevice)
    RG_CTI_FUNCTION(DevGetPort)
    RG_CTI_FUNCTION(DevClose)
    RG_CTI_FUNCTION(DevOpenDataStream)
    RG_CTI_FUNCTION(DSClose)
    RG_CTI_FUNCTION(DSGetInfo)
    RG_CTI_FUNCTION(DSAllocAndAnnounceBuffer)
    RG_CTI_FUNCTION(DSQueueBuffer)
    RG_CTI_FUNCTION(DSStartAcquisition)
    RG_CTI_FUNCTION(DSStopAcquisition)
    RG_CTI_FUNCTION(DSFlushQueue)
    RG_CTI_FUNCTION(DSGetBufferInfo)
    RG_CTI_FUNCTION(GCRegisterEvent)
    RG_CTI_FUNCTION(EventGetData)
    RG_CTI_FUNCTION(GCWritePort)
    RG_CTI_FUNCTION(GCReadPort)
    RG_CTI_FUNCTION(GCGetPortURLInfo)
#undef RG_CTI_FUNCTION
    TL_HANDLE tl = nullptr;
    IF_HANDLE iface = nullptr;

    // Loads the file and takes every function; a missing one ends the program with its name.
    bool Load(const char* path, const char* program) {
        lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr) {
            std::fprintf(stderr, "%s: %s\n", program, dlerror());
            return false;
        }
        auto take = [&](auto& f, const char* name) {
            f = reinterpret_cast<std::remove_reference_t<decltype(f)>>(dlsym(lib, name));
            if (f != nullptr) return;
            std::fprintf(stderr, "%s: %s missing\n", program, name);
            std::exit(1);
        };
#define RG_CTI_TAKE(name) take(name, #name);
        RG_CTI_TAKE(GCInitLib)
        RG_CTI_TAKE(GCCloseLib)
        RG_CTI_TAKE(TLOpen)
        RG_CTI_TAKE(TLClose)
        RG_CTI_TAKE(TLUpdateInterfaceList)
        RG_CTI_TAKE(TLGetInterfaceID)
        RG_CTI_TAKE(TLOpenInterface)
        RG_CTI_TAKE(IFClose)
        RG_CTI_TAKE(IFUpdateDeviceList)
        RG_CTI_TAKE(IFGetNumDevices)
        RG_CTI_TAKE(IFGetDeviceID)
        RG_CTI_TAKE(IFOpenDevice)
        RG_CTI_TAKE(DevGetPort)
        RG_CTI_TAKE(DevClose)
        RG_CTI_TAKE(DevOpenDataStream)
        RG_CTI_TAKE(DSClose)
        RG_CTI_TAKE(DSGetInfo)
        RG_CTI_TAKE(DSAllocAndAnnounceBuffer)
        RG_CTI_TAKE(DSQueueBuffer)
        RG_CTI_TAKE(DSStartAcquisition)
        RG_CTI_TAKE(DSStopAcquisition)
        RG_CTI_TAKE(DSFlushQueue)
        RG_CTI_TAKE(DSGetBufferInfo)
        RG_CTI_TAKE(GCRegisterEvent)
        RG_CTI_TAKE(EventGetData)
        RG_CTI_TAKE(GCWritePort)
        RG_CTI_TAKE(GCReadPort)
        RG_CTI_TAKE(GCGetPortURLInfo)
#undef RG_CTI_TAKE
        return true;
    }

    // Opens the library, the system and its first interface, and updates the device list
    // until it holds `cameras` devices (40 tries). The number found, 0 when nothing opened.
    uint32_t OpenAndDiscover(uint32_t cameras, const char* program) {
        if (GCInitLib()) {
            std::fprintf(stderr, "%s: producer does not open\n", program);
            return 0;
        }
        return Discover(cameras, program);
    }

    // The system and its first interface opened on an initialised library, and the device
    // list updated (each try waiting `timeoutMs`) until it holds `cameras` devices (40 tries).
    uint32_t Discover(uint32_t cameras, const char* program, uint64_t timeoutMs = 300) {
        char id[256] = {};
        size_t size = sizeof id;
        if (TLOpen(&tl) || TLUpdateInterfaceList(tl, nullptr, 0) ||
            TLGetInterfaceID(tl, 0, id, &size) || TLOpenInterface(tl, id, &iface)) {
            std::fprintf(stderr, "%s: producer does not open\n", program);
            return 0;
        }
        uint32_t devices = 0;
        for (int i = 0; i < 40 && devices < cameras; ++i) {
            (void)IFUpdateDeviceList(iface, nullptr, timeoutMs);
            (void)IFGetNumDevices(iface, &devices);
        }
        if (devices < cameras)
            std::fprintf(stderr, "%s: %u of %u cameras found\n", program, devices, cameras);
        return devices;
    }

    // Closes the interface and the system Discover opened; the library stays initialised.
    bool CloseSystem() {
        const bool ok = IFClose(iface) == GC_ERR_SUCCESS && TLClose(tl) == GC_ERR_SUCCESS;
        iface = nullptr;
        tl = nullptr;
        return ok;
    }

    void Close() {
        (void)GCCloseLib();
        dlclose(lib);
        lib = nullptr;
    }
};

}  // namespace rgbench
