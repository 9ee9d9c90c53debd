#pragma once
// Lists the cameras the producer finds, as the camera selector shows them.
#include <QString>
#include <list>

#include "consumer/DeviceInfo.h"

class DeviceLister {
public:
    struct DeviceDescriptor {
        QString uniqueName;   // the GenTL device id; the name Camera opens
        QString displayName;  // shown in the camera combo box: shownDeviceName
    };
    // Empties `devices` and fills it in the helper's order (by serial number). A failure is
    // traced and logged; the descriptors appended before it stay.
    void EnumerateDevices(std::list<DeviceDescriptor>& devices);
};

// The name a camera is shown by: the producer's display name, followed by the serial number in
// parentheses when the display name does not hold it already. Cameras of one model, or with one
// user-defined name, are told apart by it.
[[nodiscard]] QString shownDeviceName(const GenTLConsumerHelper::DeviceInfo& info);
