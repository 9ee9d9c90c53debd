#pragma once
// The device IDs an open interface lists now, in list order, read through the exported
// functions. Shared by the producer fixtures, fake or rig-backed alike.

#include "GenTL.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace rgtest {

inline std::vector<std::string> InterfaceDeviceIds(IF_HANDLE iface) {
    std::vector<std::string> ids;
    uint32_t n = 0;
    EXPECT_EQ(IFGetNumDevices(iface, &n), GC_ERR_SUCCESS);
    for (uint32_t i = 0; i < n; ++i) {
        char id[256];
        size_t size = sizeof id;
        EXPECT_EQ(IFGetDeviceID(iface, i, id, &size), GC_ERR_SUCCESS);
        ids.emplace_back(id);
    }
    return ids;
}

}  // namespace rgtest
