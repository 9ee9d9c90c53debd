#pragma once
// The control devices of the two optional network drivers that can receive a GVSP stream in
// the kernel. Requests go through a backend: the default one finds no device (no such driver
// exists for this system on Linux, so the socket grabber serves); tests install a backend
// that emulates a driver.

#include <cstdint>
#include <memory>
#include <string>

#include "transport/base/LxStatus.h"

namespace LxImp::Posix {

// Win32 error numbers of the driver protocol.
constexpr LxWin32Error kErrorFileNotFound{2};
constexpr LxWin32Error kErrorMoreData{234};

// Request codes: device type 0x12, functions 0x201-0x20C, buffered, any access.
enum DriverRequest : uint32_t {
    kIoctlQueueBuffer = 0x120804,
    kIoctlRetrieveBuffer = 0x120808,
    kIoctlAttachBuffer = 0x12080C,
    kIoctlDetachBuffer = 0x120810,
    kIoctlFlush = 0x120814,
    kIoctlAllocateResources = 0x120818,
    kIoctlFreeResources = 0x12081C,
    kIoctlRegisterEvent = 0x120820,
    kIoctlListBindings = 0x120824,
    kIoctlOpenAdapter = 0x120828,
    kIoctlSetStreamParameter = 0x12082C,
    kIoctlGetStreamParameter = 0x120830,
};

// Record sizes of the requests.
constexpr uint32_t kAllocateRecordSize = 56;
constexpr uint32_t kAttachRecordSize = 56;
constexpr uint32_t kRetrieveRecordSize = 32;

class IControlDevice {
public:
    virtual ~IControlDevice() = default;
    // Completes one request; answers a Win32 error number (0 done) and the bytes written.
    virtual LxWin32Error IoControl(uint32_t code, const void* input, uint32_t inputSize,
                                   void* output, uint32_t outputSize, uint32_t* bytesReturned) = 0;
};

class IControlDeviceBackend {
public:
    virtual ~IControlDeviceBackend() = default;
    // Opens the device at a path such as "\\.\RadaRezu"; kErrorFileNotFound when absent.
    virtual LxWin32Error Open(const char* path, std::unique_ptr<IControlDevice>* device) = 0;
};

// The backend in use; SetControlDeviceBackend(nullptr) restores the default.
IControlDeviceBackend& ControlDeviceBackend();
void SetControlDeviceBackend(IControlDeviceBackend* backend);

// Opens "\\.\<name>", then "\\.\Global\<name>" when the first is not found. A missing
// device answers MapWin32Error(kErrorFileNotFound).
LxStatus OpenControlDevice(const char* name, std::unique_ptr<IControlDevice>* device);

// Opens a driver's control device to probe it: LX_I_NO_DATA when the driver is not installed
// or answers `absentStatus` (its way of saying it serves no adapter here), another status on
// errors.
LxStatus ProbeControlDevice(const char* name, LxStatus absentStatus,
                            std::unique_ptr<IControlDevice>* device);

// One request; failures are traced and mapped with MapWin32Error.
LxStatus DriverIoControl(IControlDevice* device, uint32_t code, const void* input,
                         uint32_t inputSize, void* output, uint32_t outputSize,
                         uint32_t* bytesReturned);

// The drivers name adapters in UTF-16; adapter names and MAC texts here are ASCII.
std::u16string ToDriverText(const std::string& text);

// Asks the driver for its adapter bindings with a buffer of `chunk` characters, growing by
// `chunk` while it answers ERROR_MORE_DATA, and looks for `wanted` (exact, case and all).
// 0 found; LX_I_NO_DATA not listed; LX_E_NOT_AVAILABLE for a list that breaks off mid-name.
LxStatus FindBinding(IControlDevice* device, size_t chunk, const std::u16string& wanted,
                     const char* driver);

}  // namespace LxImp::Posix
