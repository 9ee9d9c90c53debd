#pragma once
// Who the producer says it is, for every layer in one table: the texts of its system info record
// and of the port info records of its modules. The library's own modules (the camera host's
// system, interface, device and stream) carry the host identity; the plain GigE Vision modules
// they build on carry the GigE Vision identity when they are opened on their own. The port IDs
// also key the embedded node maps (host/NodeMapSource.h).

namespace rg::gentl {

// What a port info record answers besides its ID, module and port name.
struct ProducerIdentity {
    const char* vendor;
    const char* model;
    const char* version;
    const char* tlType;
    const char* displayName;
};

inline constexpr const char* kProducerVendor = "Norvex";
inline constexpr const char* kProducerVersion = "1.0.0.0";
inline constexpr const char* kProducerTlType = "GEV";

inline constexpr ProducerIdentity kHostIdentity = {kProducerVendor, "QeL 2 GenTL Producer",
                                                   kProducerVersion, kProducerTlType, "vireo"};
inline constexpr ProducerIdentity kGevIdentity = {kProducerVendor, "GEV GenTL Producer",
                                                  kProducerVersion, kProducerTlType,
                                                  "Norvex GEV GenTL Producer"};

// The system info record (TL_INFO_ID and TL_INFO_MODEL; the rest is the host identity's).
inline constexpr const char* kSystemInfoId = "GenTLProducerVireoSystem";
inline constexpr const char* kSystemInfoModel = "ToF GenTL Producer 2nd generation";

// PORT_INFO_ID of each module's port.
inline constexpr const char* kHostSystemPortId = "Norvex vireo System Module";
inline constexpr const char* kHostInterfacePortId = "Norvex vireo GenTL Interface Module";
inline constexpr const char* kHostDevicePortId = "Norvex vireo GenTL Device Port";
inline constexpr const char* kHostStreamPortId = "Norvex vireo GenTL Stream Port";
inline constexpr const char* kGevInterfacePortId = "Norvex GEV GenTL Interface Module";
inline constexpr const char* kGevDevicePortId = "Norvex GEV GenTL Device Port";
inline constexpr const char* kGevStreamPortId = "Norvex GEV GenTL Stream Port";
// The remote device's port; its vendor and model are the camera's own.
inline constexpr const char* kGevCameraPortId = "Norvex GEV Device Port";

}  // namespace rg::gentl
