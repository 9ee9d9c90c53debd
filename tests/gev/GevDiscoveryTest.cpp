// Discovery through the GigE Vision interface module: what the list holds, how it follows
// cameras that come, go and move, and what a failed discovery leaves behind.
#include "GevFixture.h"

#include "gev/CInterfaceGEV.h"

#include <algorithm>
#include <cstdlib>

using namespace gevtest;

namespace {

// These tests start simulated cameras on a private subnet and drive discovery through the
// interface handle that the fixture keeps in m_if. Each test first repeats discovery until the
// expected cameras are listed, because one round may miss an answer. It then changes something,
// such as a camera vanishing, moving or being opened, and discovers again. The results are read
// back as device IDs, device info and interface registers. Device IDs carry the serial number, so
// each test gives its cameras serials of its own and looks them up by the full ID.
constexpr const char* kSubnet = "10.14.1.0/24";

class GevDiscovery : public GevFixture {
protected:
    void SetUp() override {
        RG_REQUIRE_NETNS();
        StartRig(kSubnet, 2);
    }
};

TEST_F(GevDiscovery, TwoCamerasAreListedWithTheirRecords) {
    // The first camera's manufacturer name ends in blanks and a tab, which the ID leaves out;
    // the second has a user-defined name, which becomes its display name.
    StartCamera(0, {"--serial", "CS14A01", "--vendor", "Norvex \t ", "--user-name", " \t"});
    StartCamera(1, {"--serial", "CS14A02", "--user-name", "left arm"});
    auto ids = DiscoverUntil(2);
    // The checks below rely on ids[0] being the first camera. Sorting ensures this whatever the
    // discovery order, since the IDs differ only in the serial: CS14A01 comes before CS14A02.
    std::sort(ids.begin(), ids.end());
    ASSERT_EQ(ids, (std::vector<std::string>{"Norvex vireo-3d-640 (CS14A01)",
                                             "Norvex vireo-3d-640 (CS14A02)"}));

    struct Case {
        std::string id;
        DEVICE_INFO_CMD cmd;
        std::string expected;
    };
    const Case cases[] = {
        {ids[0], DEVICE_INFO_DISPLAYNAME, "vireo-3d-640 (CS14A01)"},
        {ids[1], DEVICE_INFO_DISPLAYNAME, "left arm"},
        {ids[0], DEVICE_INFO_VENDOR, "Norvex \t "},
        {ids[0], DEVICE_INFO_MODEL, "vireo-3d-640"},
        {ids[0], DEVICE_INFO_TLTYPE, "GEV"},
        {ids[0], DEVICE_INFO_SERIAL_NUMBER, "CS14A01"},
        {ids[0], DEVICE_INFO_USER_DEFINED_NAME, " \t"},
        {ids[0], static_cast<DEVICE_INFO_CMD>(DEVICE_INFO_IPADDR), "10.14.1.10"},
        {ids[1], static_cast<DEVICE_INFO_CMD>(DEVICE_INFO_IPADDR), "10.14.1.11"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DeviceText(c.id, c.cmd), c.expected) << c.id << " command " << c.cmd;
    }
    EXPECT_EQ(DeviceInt(ids[0], DEVICE_INFO_ACCESS_STATUS), DEVICE_ACCESS_STATUS_UNKNOWN);

    // The selected device's addresses, host byte order, in the interface's registers.
    ASSERT_EQ(WriteModuleRegister(m_if, 0x0484, 0), GC_ERR_SUCCESS);
    ASSERT_EQ(IFUpdateDeviceList(m_if, nullptr, 300), GC_ERR_SUCCESS);
    char selected[256] = {};
    size_t size = sizeof selected;
    ASSERT_EQ(GCReadPort(m_if, 0x0380, selected, &size), GC_ERR_SUCCESS);
    const uint32_t ip = ModuleRegister<uint32_t>(m_if, rg::gev::CInterfaceGEV::kRegDeviceIp);
    EXPECT_EQ(ip, std::string(selected) == ids[0] ? 0x0A0E010Au : 0x0A0E010Bu) << selected;
    EXPECT_EQ(ModuleRegister<uint32_t>(m_if, rg::gev::CInterfaceGEV::kRegDeviceSubnetMask),
              0xFFFFFF00u);
    EXPECT_NE(ModuleRegister<uint64_t>(m_if, rg::gev::CInterfaceGEV::kRegDeviceMac), 0u);
}

TEST_F(GevDiscovery, VanishedCameraLeavesTheListAnOpenOneStays) {
    StartCamera(0, {"--serial", "CS14B01"});
    StartCamera(1, {"--serial", "CS14B02"});
    ASSERT_EQ(DiscoverUntil(2).size(), 2u);
    DEV_HANDLE dev = nullptr;
    ASSERT_EQ(IFOpenDevice(m_if, "Norvex vireo-3d-640 (CS14B01)", DEVICE_ACCESS_CONTROL, &dev),
              GC_ERR_SUCCESS);

    m_cameras[1]->Command("vanish");
    m_cameras[0]->Command("vanish");
    std::vector<std::string> ids;
    bool8_t changed = 0;
    // Starting from an empty ids, the loop makes at least one round. It stops at the first round
    // that leaves one entry, so changed holds the answer of the very update that shortened the
    // list.
    for (int i = 0; i < 20 && ids.size() != 1; ++i) {
        ASSERT_EQ(IFUpdateDeviceList(m_if, &changed, 300), GC_ERR_SUCCESS);
        ids = DeviceIds();
    }
    EXPECT_EQ(ids, std::vector<std::string>{"Norvex vireo-3d-640 (CS14B01)"});
    EXPECT_TRUE(changed);

    ASSERT_EQ(DevClose(dev), GC_ERR_SUCCESS);
    // The camera has been silent since before the close, so a single update is enough to drop its
    // entry once the handle is gone.
    ASSERT_EQ(IFUpdateDeviceList(m_if, &changed, 300), GC_ERR_SUCCESS);
    EXPECT_TRUE(DeviceIds().empty());
    EXPECT_TRUE(changed);
}

TEST_F(GevDiscovery, RestartedCameraIsFoundAtItsNewAddress) {
    const std::string id = "Norvex vireo-3d-640 (CS14C01)";
    // Restarts the camera in the same namespace with the same serial, so that its ID stays equal
    // while its address differs. The old address is flushed first, otherwise the interface would
    // hold both.
    auto moveCamera = [&](const std::string& address) {
        m_cameras[0]->Stop();
        const std::string ns = m_rig->Camera(0);
        ASSERT_EQ(std::system(("ip -n " + ns + " addr flush dev eth0 && ip -n " + ns +
                               " addr add " + address + "/24 dev eth0")
                                  .c_str()),
                  0);
        m_cameras[0]->Start(ns, {"--serial", "CS14C01"});
    };
    auto listedAt = [&](const std::string& address) {
        for (int i = 0; i < 40; ++i) {
            EXPECT_EQ(IFUpdateDeviceList(m_if, nullptr, 300), GC_ERR_SUCCESS);
            const auto ids = DeviceIds();
            // Exactly one entry is required, so an old record listed beside the new one does not
            // count as a move.
            if (ids.size() == 1 && ids[0] == id &&
                DeviceText(id, static_cast<DEVICE_INFO_CMD>(DEVICE_INFO_IPADDR)) == address) {
                return true;
            }
        }
        return false;
    };
    StartCamera(0, {"--serial", "CS14C01"});
    ASSERT_TRUE(listedAt("10.14.1.10"));

    // Not open: the list takes the camera's new record, and opening uses the new address.
    moveCamera("10.14.1.20");
    ASSERT_TRUE(listedAt("10.14.1.20"));
    DEV_HANDLE dev = nullptr;
    ASSERT_EQ(IFOpenDevice(m_if, id.c_str(), DEVICE_ACCESS_CONTROL, &dev), GC_ERR_SUCCESS);
    EXPECT_EQ(CameraRegister(RemotePort(dev), 0x0024), 0x0A0E0114u);

    // Open: the entry keeps the record the device was opened with until it is closed.
    moveCamera("10.14.1.21");
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(IFUpdateDeviceList(m_if, nullptr, 300), GC_ERR_SUCCESS);
    EXPECT_EQ(DeviceText(id, static_cast<DEVICE_INFO_CMD>(DEVICE_INFO_IPADDR)), "10.14.1.20");
    ASSERT_EQ(DevClose(dev), GC_ERR_SUCCESS);
    EXPECT_TRUE(listedAt("10.14.1.21"));
}

TEST_F(GevDiscovery, FailedDiscoveryKeepsTheListAndSaysWhy) {
    StartCamera(0, {"--serial", "CS14D01"});
    StartCamera(1, {"--serial", "CS14D02"});
    ASSERT_EQ(DiscoverUntil(2).size(), 2u);
    GC_ERROR rc;
    {
        // The limit lasts only for this block, so the error text and the device list are read with
        // descriptors available again.
        NoNewDescriptors limit;
        bool8_t changed = 1;
        rc = IFUpdateDeviceList(m_if, &changed, 300);
    }
    EXPECT_EQ(rc, -10001);
    GC_ERROR code = 0;
    const std::string text = LastErrorText(&code);
    EXPECT_EQ(code, GC_ERR_ERROR);
    // A search with rfind from position 0 can match only at the start, so this checks the prefix
    // and leaves the rest of the message open.
    EXPECT_EQ(text.rfind("Error 0xc0072728: ", 0), 0u) << text;  // EMFILE
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
    EXPECT_EQ(DeviceIds().size(), 2u);
}

TEST_F(GevDiscovery, NoAdapterIsAnEmptyListAndSuccess) {
    StartCamera(0, {"--serial", "CS14E01"});
    ASSERT_EQ(DiscoverUntil(1).size(), 1u);
    // A namespace with loopback alone: discovery has no adapter to ask on.
    rgtest::NetnsRig empty;
    const std::string ns = rgtest::UniqueName("rg14e");
    ASSERT_TRUE(empty.AddNamespace(ns));
    // Declared after the rig, so it is destroyed before the namespace it entered.
    rgtest::NetnsEnter in(ns);
    ASSERT_TRUE(in.Ok());
    bool8_t changed = 0;
    EXPECT_EQ(IFUpdateDeviceList(m_if, &changed, 300), GC_ERR_SUCCESS);
    EXPECT_TRUE(DeviceIds().empty());
    // One camera was listed before the switch, so emptying the list has to count as a change.
    EXPECT_TRUE(changed);
    // The selector block shows that nothing is selected.
    EXPECT_EQ(ModuleRegister<uint32_t>(m_if, 0x0484), 0u);
    EXPECT_EQ(ModuleRegister<uint32_t>(m_if, 0x0290), 0u);
    struct Text {
        uint64_t address;
        const char* text;
    };
    for (const Text& t : {Text{0x0380, "No device selected"}, Text{0x0488, "No device selected"},
                          Text{0x04C8, "No device selected"}, Text{0x0550, "No Device selected"}}) {
        char text[64] = {};
        // One byte is held back from the zeroed buffer, so the text stays terminated for the
        // string comparison even if the port fills the whole size.
        size_t size = sizeof text - 1;
        ASSERT_EQ(GCReadPort(m_if, t.address, text, &size), GC_ERR_SUCCESS);
        EXPECT_STREQ(text, t.text) << std::hex << t.address;
    }
}

}  // namespace
