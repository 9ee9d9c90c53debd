/*
 * Opens driver control devices through a replaceable backend, sends them requests and turns Win32
 * error numbers into LxStatus. A device is opened by name under up to two paths, and a probe turns
 * absence into LX_I_NO_DATA so that it does not count as an error. An opened device then takes
 * requests through DriverIoControl, which FindBinding uses to fetch and search the driver's list
 * of adapters.
 */
#include "transport/gvsp/IControlDevice.h"

#include <atomic>
#include <algorithm>
#include <cstdio>
#include <string_view>
#include <vector>

#include "transport/base/LxTrace.h"

namespace LxImp::Posix {

namespace {

class AbsentDrivers final : public IControlDeviceBackend {
public:
    LxWin32Error Open(const char*, std::unique_ptr<IControlDevice>*) override {
        return kErrorFileNotFound;
    }
};

AbsentDrivers g_absent;
// Holds a pointer it does not own: an installed backend must outlive its installation and any call
// still running in it. The atomic covers the swap of the pointer only.
std::atomic<IControlDeviceBackend*> g_backend{&g_absent};

}  // namespace

IControlDeviceBackend& ControlDeviceBackend() {
    return *g_backend.load();
}

void SetControlDeviceBackend(IControlDeviceBackend* backend) {
    g_backend = backend ? backend : &g_absent;
}

LxStatus OpenControlDevice(const char* name, std::unique_ptr<IControlDevice>* device) {
    char path[260];
    // snprintf answers the length it needed without the terminator, so a result of 260 or more
    // means the path was cut. The 4-character prefix leaves room for a name of 255 characters.
    if (std::snprintf(path, sizeof path, "\\\\.\\%s", name) >= static_cast<int>(sizeof path)) {
        LX_TRACE(LX_TRACE_STREAM, LX_GRADE_FAILURE,
                 "Internal buffer overflow while formatting device path (I). hr = 0x%08X.",
                 LxValue(LX_E_BUFFER_OVERFLOW));
        return LX_E_BUFFER_OVERFLOW;
    }
    LxWin32Error err = ControlDeviceBackend().Open(path, device);
    // Only "not found" leads to the second path; any other error is kept as the answer. The longer
    // prefix takes 11 characters, so a name of 249 to 255 characters passes the first format but
    // overflows here.
    if (err == kErrorFileNotFound) {
        if (std::snprintf(path, sizeof path, "\\\\.\\Global\\%s", name) >=
            static_cast<int>(sizeof path)) {
            LX_TRACE(LX_TRACE_STREAM, LX_GRADE_FAILURE,
                     "Internal buffer overflow while formatting device path (II). hr = 0x%08X.",
                     LxValue(LX_E_BUFFER_OVERFLOW));
            return LX_E_BUFFER_OVERFLOW;
        }
        err = ControlDeviceBackend().Open(path, device);
        if (err != 0 && err != kErrorFileNotFound)
            LX_TRACE(LX_TRACE_STREAM, LX_GRADE_FAILURE,
                     "Failed to open control device handle (II). Error = 0x%08x.", err.value);
    } else if (err != 0) {
        LX_TRACE(LX_TRACE_STREAM, LX_GRADE_FAILURE,
                 "Failed to open control device handle (I). Error = 0x%08x.", err.value);
    }
    return MapWin32Error(err);
}

LxStatus ProbeControlDevice(const char* name, LxStatus absentStatus,
                            std::unique_ptr<IControlDevice>* device) {
    const LxStatus s = OpenControlDevice(name, device);
    // An absentStatus of LX_OK means the driver has no such status; without that check a
    // successful open would be taken for absence.
    if (s == MapWin32Error(kErrorFileNotFound) || (absentStatus != LX_OK && s == absentStatus)) {
        LX_TRACE(LX_TRACE_STREAM, LX_GRADE_INFO, "Control device %s not found. Status = 0x%08x.",
                 name, LxValue(s));
        return LX_I_NO_DATA;
    }
    if (s != LX_OK)
        LX_TRACE(LX_TRACE_STREAM, LX_GRADE_FAILURE,
                 "Failed to open control device. Status = 0x%08x.", LxValue(s));
    return s;
}

LxStatus DriverIoControl(IControlDevice* device, uint32_t code, const void* input,
                         uint32_t inputSize, void* output, uint32_t outputSize,
                         uint32_t* bytesReturned) {
    uint32_t bytes = 0;
    // A null device fails with kInvalidParameter before any request is sent, and the byte count
    // stays 0.
    const LxWin32Error err =
        device ? device->IoControl(code, input, inputSize, output, outputSize, &bytes)
               : LxWin32::kInvalidParameter;
    if (bytesReturned) *bytesReturned = bytes;
    if (err != 0)
        LX_TRACE(LX_TRACE_STREAM, LX_GRADE_FAILURE,
                 "Failed to complete ioctrl 0x%08X, input = %p/%llu, output = %p/%llu.", code,
                 input, static_cast<unsigned long long>(inputSize), output,
                 static_cast<unsigned long long>(outputSize));
    return MapWin32Error(err);
}

// Widens char by char without decoding, which is right for ASCII only.
std::u16string ToDriverText(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

LxStatus FindBinding(IControlDevice* device, size_t chunk, const std::u16string& wanted,
                     const char* driver) {
    std::vector<char16_t> list;
    uint32_t bytes = 0;
    // Each round asks again for the whole list with a larger zeroed buffer. The chunk must not be
    // 0, or the buffer would never grow.
    for (size_t chars = chunk;; chars += chunk) {
        list.assign(chars, 0);
        const LxStatus s = DriverIoControl(device, kIoctlListBindings, nullptr, 0, list.data(),
                                           static_cast<uint32_t>(chars * sizeof(char16_t)), &bytes);
        // Growth stops once the buffer holds 1048576 characters; from there kErrorMoreData is
        // reported as a failure like any other.
        if (s == MapWin32Error(kErrorMoreData) && chars < (1u << 20)) continue;
        if (s != LX_OK) {
            LX_TRACE(LX_TRACE_STREAM, LX_GRADE_FAILURE,
                     "Failed to enumerate bindings of %s. Status = 0x%08x.", driver, LxValue(s));
            return s;
        }
        break;
    }
    // The driver counts bytes, the list holds 2-byte characters; the minimum keeps the scan inside
    // the buffer whatever count comes back.
    const size_t total = std::min<size_t>(bytes / 2, list.size());
    // With "A", 0, "BC", 0, 0 the total is 6: the names span 0-1 and 2-4, then the empty string at
    // 5 ends the scan. An empty wanted text is therefore never found.
    for (size_t at = 0; at < total;) {
        size_t end = at;
        while (end < total && list[end] != 0)
            ++end;
        if (end == total) {
            LX_TRACE(LX_TRACE_STREAM, LX_GRADE_FAILURE,
                     "Consistency problem in binding buffer. hr = 0x%08x.",
                     LxValue(LX_E_NOT_AVAILABLE));
            return LX_E_NOT_AVAILABLE;
        }
        if (end == at) break;  // an empty string ends the list
        if (std::u16string_view(list.data() + at, end - at) == wanted) return LX_OK;
        at = end + 1;
    }
    return LX_I_NO_DATA;
}

}  // namespace LxImp::Posix
