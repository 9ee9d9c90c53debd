#pragma once
// Lists the cameras the producer finds, as the camera selector shows them.
#include <QString>
#include <list>

class DeviceLister {
public:
    struct DeviceDescriptor {
        QString uniqueName;   // the GenTL device id; the name Camera opens
        QString displayName;  // shown in the camera combo box
    };
    // Empties `devices` and fills it in the helper's order (by serial number). A failure is
    // traced and logged; the descriptors appended before it stay.
    void EnumerateDevices(std::list<DeviceDescriptor>& devices);
};
