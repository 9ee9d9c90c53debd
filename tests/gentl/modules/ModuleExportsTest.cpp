// The exports that every module handle answers alike (ports, event sources, parents), across
// the interface, device and stream modules and the handles that are none of them.

#include "tests/gentl/modules/ProducerFixture.h"

#include <cinttypes>
#include <cstdio>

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
        GC_ERROR port;         // GCGetPortInfo
        GC_ERROR registerNew;  // GCRegisterEvent(EVENT_NEW_BUFFER)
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
    EXPECT_EQ(GCWritePort(m_ds, 0x104, &v, &size), GC_ERR_ACCESS_DENIED);   // read-only
    char id[256];
    size = sizeof id;
    EXPECT_EQ(GCReadPort(m_ds, 0x0, id, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(id, "Stream0");
}

// Each module's node-map file is named by one URL, describes where it lies in the module's own
// register space and reads back from there through the module's port, read-only.
TEST_F(ModuleExportsTest, EachModulePublishesItsNodeMap) {
    struct Case {
        void* handle;
        const char* id;
        uint64_t address;
    };
    const Case cases[] = {
        {m_if, "IF0", 0x700},
        {m_dev, "CAM1", 0x1000},
        {m_ds, "Stream0", 0x1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const std::string file = NodeMapFile(c.id);
        uint32_t count = 0;
        ASSERT_EQ(GCGetNumPortURLs(c.handle, &count), GC_ERR_SUCCESS);
        EXPECT_EQ(count, 1u);

        char where[64];
        std::snprintf(where, sizeof where, ";%" PRIx64 ";%zx", c.address, file.size());
        const std::string url = "local:///" + std::string(c.id) + ".xml" + where;
        char list[128];
        size_t size = sizeof list;
        ASSERT_EQ(GCGetPortURL(c.handle, list, &size), GC_ERR_SUCCESS);
        EXPECT_EQ(std::string(list), url);
        EXPECT_EQ(size, url.size() + 2);  // the list ends with an empty entry

        struct Info {
            URL_INFO_CMD cmd;
            uint64_t value;
        };
        for (const Info& info : {Info{URL_INFO_FILE_REGISTER_ADDRESS, c.address},
                                 Info{URL_INFO_FILE_SIZE, file.size()}}) {
            uint64_t value = 0;
            INFO_DATATYPE type = 0;
            size = sizeof value;
            ASSERT_EQ(GCGetPortURLInfo(c.handle, 0, info.cmd, &type, &value, &size),
                      GC_ERR_SUCCESS);
            EXPECT_EQ(type, INFO_DATATYPE_UINT64);
            EXPECT_EQ(value, info.value) << "command " << info.cmd;
        }
        INFO_DATATYPE type = 0;
        size = sizeof list;
        EXPECT_EQ(GCGetPortURLInfo(c.handle, 1, URL_INFO_URL, &type, list, &size),
                  GC_ERR_INVALID_INDEX);

        std::string read(file.size(), '\0');
        size = read.size();
        ASSERT_EQ(GCReadPort(c.handle, c.address, read.data(), &size), GC_ERR_SUCCESS);
        EXPECT_EQ(read, file);
        EXPECT_EQ(GCWritePort(c.handle, c.address, read.data(), &size), GC_ERR_ACCESS_DENIED);
    }
}

// DevGetPort answers the camera's port, a port of its own next to the device module's.
TEST_F(ModuleExportsTest, DevGetPortAnswersTheRemoteDevicePort) {
    PORT_HANDLE port = nullptr, again = nullptr;
    ASSERT_EQ(DevGetPort(m_dev, &port), GC_ERR_SUCCESS);
    ASSERT_EQ(DevGetPort(m_dev, &again), GC_ERR_SUCCESS);
    EXPECT_EQ(again, port);
    EXPECT_NE(port, m_dev);
    EXPECT_EQ(ReadText(port, 0x0, 64), "CAM1");
    uint32_t v = 0;
    size_t size = 4;
    EXPECT_EQ(GCWritePort(port, 0x0, &v, &size), GC_ERR_ACCESS_DENIED);
    EXPECT_EQ(GCReadPort(port, 0x40, &v, &size), GC_ERR_INVALID_ADDRESS);
    // The port is no device, and only a device has one.
    INFO_DATATYPE type = 0;
    EXPECT_EQ(DevGetInfo(port, DEVICE_INFO_ID, &type, &v, &size), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(DevGetPort(m_ds, &again), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(DevGetPort(m_dev, nullptr), GC_ERR_INVALID_PARAMETER);
}

}  // namespace
