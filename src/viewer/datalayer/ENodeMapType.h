#pragma once
// The kind of node map a node belongs to, kept as user data of each map's "Root" node.
enum class ENodeMapType : int {
    nmtDevice = 0,        // remote device
    nmtDeviceModule = 1,  // GenTL device module
    nmtDataStream = 2,    // first data stream
    nmtUnknown = 4,
};
