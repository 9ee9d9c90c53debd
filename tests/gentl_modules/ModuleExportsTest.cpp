// The exports that every module handle answers alike (ports, event sources, parents), across
// the interface, device and stream modules and the handles that are none of them.

#include "ProducerFixture.h"

namespace {

using ModuleExportsTest = StreamFixture;

TEST_F(ModuleExportsTest, ParentsOfEachModule) {
    TL_HANDLE system = nullptr;
    EXPECT_EQ(IFGetParentTL(m_if, &system), GC_ERR_SUCCESS);
    EXPECT_EQ(system, m_tl);
    IF_HANDLE iface = nullptr;
    EXPECT_EQ(DevGetParentIF(m_dev, &iface), GC_ERR_SUCCESS);
    EXPECT_EQ(iface, m_if);
    DEV_HANDLE device = nullptr;
    EXPECT_EQ(DSGetParentDev(m_ds, &device), GC_ERR_SUCCESS);
    EXPECT_EQ(device, m_dev);
    // A handle of another module type is not accepted.
    EXPECT_EQ(DSGetParentDev(m_dev, &device), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(DevGetParentIF(m_ds, &iface), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(IFGetParentTL(m_dev, &system), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(DSGetParentDev(m_ds, nullptr), GC_ERR_INVALID_PARAMETER);

    // Interface and device infos are answered by the parent's list.
    char text[64];
    INFO_DATATYPE type = 0;
    size_t size = sizeof text;
    EXPECT_EQ(IFGetInfo(m_if, INTERFACE_INFO_DISPLAYNAME, &type, text, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(text, "Fake interface");
    size = sizeof text;
    EXPECT_EQ(DevGetInfo(m_dev, DEVICE_INFO_MODEL, &type, text, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(text, "Model-CAM1");
    // The default buffer carries no chunks.
    auto hs = Announce(1);
    size_t chunks = 1;
    EXPECT_EQ(DSGetBufferChunkData(m_ds, hs[0], nullptr, &chunks), GC_ERR_NOT_IMPLEMENTED);
}

TEST_F(ModuleExportsTest, EveryModuleIsAPortAndAnEventSource) {
    EVENT_HANDLE ev = RegisterNewBuffer();
    struct Case {
        const char* name;
        void* handle;
        GC_ERROR port;          // GCGetPortInfo
        GC_ERROR registerNew;   // GCRegisterEvent(EVENT_NEW_BUFFER)
    };
    const Case cases[] = {
        {"interface", m_if, GC_ERR_SUCCESS, GC_ERR_NOT_IMPLEMENTED},
        {"device", m_dev, GC_ERR_SUCCESS, GC_ERR_NOT_IMPLEMENTED},
        {"stream", m_ds, GC_ERR_SUCCESS, GC_ERR_RESOURCE_IN_USE},  // registered above
        {"event", ev, GC_ERR_INVALID_HANDLE, GC_ERR_INVALID_HANDLE},
        {"buffer", reinterpret_cast<void*>(0x6), GC_ERR_NOT_IMPLEMENTED, GC_ERR_NOT_IMPLEMENTED},
    };
    for (const auto& c : cases) {
        char text[64];
        INFO_DATATYPE type = 0;
        size_t size = sizeof text;
        EXPECT_EQ(GCGetPortInfo(c.handle, PORT_INFO_MODULE, &type, text, &size), c.port) << c.name;
        EVENT_HANDLE other = nullptr;
        EXPECT_EQ(GCRegisterEvent(c.handle, EVENT_NEW_BUFFER, &other), c.registerNew) << c.name;
        uint32_t urls = 99;
        EXPECT_EQ(GCGetNumPortURLs(c.handle, &urls), c.port) << c.name;
        if (c.port == GC_ERR_SUCCESS) {  // no node-map files here
            EXPECT_EQ(urls, 0u) << c.name;
        }
    }
    // Reading a stream register through GCReadPortStacked, entry by entry.
    uint32_t minimum = 0, alignment = 0;
    PORT_REGISTER_STACK_ENTRY entries[2] = {{0x10C, &minimum, 4}, {0x130, &alignment, 4}};
    size_t n = 2;
    EXPECT_EQ(GCReadPortStacked(m_ds, entries, &n), GC_ERR_SUCCESS);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(minimum, 1u);
    EXPECT_EQ(alignment, 1u);
    uint32_t v = 0;
    size_t size = 4;
    EXPECT_EQ(GCReadPort(m_ds, 0x114, &v, &size), GC_ERR_INVALID_ADDRESS);  // undeclared
    EXPECT_EQ(GCWritePort(m_ds, 0x104, &v, &size), GC_ERR_ACCESS_DENIED);  // read-only
    char id[256];
    size = sizeof id;
    EXPECT_EQ(GCReadPort(m_ds, 0x0, id, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(id, "Stream0");
}

}  // namespace
